#pragma once
// The process's limit on open descriptors.

#include <cstdint>
#include <expected>

namespace bv::support {

// Raises the soft limit on open descriptors to the hard one (a desktop session starts programs
// at 1024, which a few hundred connections use up) and returns the limit now in force; the
// error is the errno value. Made only of system calls, so a child may call it after fork. The
// first call remembers the limit the process started with.
std::expected<std::uint64_t, int> raise_descriptor_limit();

// Puts back the soft limit the process started with, if it was raised; for a child between fork
// and exec (programs that use select() or close every descriptor up to their limit go wrong or
// slow with a raised one). Only system calls, and no error: the child runs on either way.
void restore_starting_descriptor_limit() noexcept;

}  // namespace bv::support
