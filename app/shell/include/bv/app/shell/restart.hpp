#pragma once
// Starting the new version after an update: a program of its own, in a session of its own (so it
// outlives the process that starts it), standard input on /dev/null, standard output and error
// inherited, every other descriptor closed, the environment inherited.
// The caller has run its shutdown sequence and given up its single-instance name before.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace bv::app::shell {

// The new process's id, or why it could not be started (a lower-case text).
std::expected<pid_t, std::string> start_detached(const std::filesystem::path& program,
                                                 std::span<const std::string> arguments);

}  // namespace bv::app::shell
