#pragma once
// Keeping a settings file that could not be read whole beside it, under the first free name of
// "borvane.json.unreadable", "borvane.json.unreadable.1", …; an earlier set-aside file is never
// replaced.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bv::daemon::persistence {

// Keeps what `path` holds now under a set-aside name without moving it: a second name of the same
// file, or where none can be made a copy of `content` (when given). The file itself stays in
// place until a replace takes it, so that it is never missing. A set-aside name that holds it
// already (left by a start that was cut short) is used again. The set-aside name, or why none
// could be made.
std::expected<std::filesystem::path, std::string> keep_aside(const std::filesystem::path& path,
                                                             std::optional<std::string_view> content);

// Moves `path` to a set-aside name: for what can be neither linked nor copied (a folder in the
// file's place). The new name, or nothing.
std::optional<std::filesystem::path> move_aside(const std::filesystem::path& path);

}  // namespace bv::daemon::persistence
