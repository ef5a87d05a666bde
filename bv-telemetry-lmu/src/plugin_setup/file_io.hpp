#pragma once
// Whole-file reads and replacements for the plug-in set-up. A replacement is written to a
// sibling file, flushed, and renamed over the target, so the target is never half-written.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace bv::telemetry::lmu {

enum class ReadFailure { Missing, Other };

struct ReadError {
  ReadFailure kind;
  std::string message;  // the system's error text
};

std::expected<std::string, ReadError> read_whole_file(const std::filesystem::path& path);

// Replaces `target` with `content`; the error is the system's error text.
std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view content);

// Copies `source` over `target` through a sibling of `target`.
std::expected<void, std::string> replace_file_with_copy(const std::filesystem::path& target,
                                                        const std::filesystem::path& source);

}  // namespace bv::telemetry::lmu
