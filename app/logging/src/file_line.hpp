#pragma once
// The layout of a line in the day's files, for the writer's lines and the note a full file ends with.

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace bv::app::logging {

// The writer thread's name, which the lines it formats carry.
inline constexpr const char* kWriterThread = "bv-log-writer";

// Time, level, `thread` (by default the formatting thread's name), target, text; the time is UTC.
inline std::string file_pattern(std::string_view thread = "%N") {
  return fmt::format("%Y-%m-%dT%H:%M:%S.%eZ %l {} %n: %v", thread);
}

}  // namespace bv::app::logging
