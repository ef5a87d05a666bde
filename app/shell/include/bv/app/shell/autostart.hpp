#pragma once
// Launch at login as an XDG autostart entry, "borvane.desktop" in the autostart folder of the
// user's configuration home, starting the program with "--minimised".

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bv::app::shell {

inline constexpr std::string_view kAutostartFileName = "borvane.desktop";

// $XDG_CONFIG_HOME/autostart/borvane.desktop when XDG_CONFIG_HOME is an absolute path, else
// $HOME/.config/autostart/borvane.desktop; nothing when neither is usable.
std::optional<std::filesystem::path> autostart_entry_path();

// The real path of the running program (/proc/self/exe).
std::optional<std::filesystem::path> running_program();

// One argument of a desktop entry's Exec key, written so that the entry's reader gets it back
// exactly: quoted when it holds a reserved character (with '"', '`', '$' and '\' escaped inside
// the quotes), '%' doubled, and then every backslash doubled for the key file's own escaping.
// An error for text that an Exec key cannot carry (control characters, invalid UTF-8).
std::expected<std::string, std::string> exec_argument(std::string_view argument);

// The whole entry that starts `program` with "--minimised".
std::expected<std::string, std::string> autostart_entry(const std::filesystem::path& program);

enum class AutostartChange { Unchanged, Written, Removed, Failed };

// Makes the entry at `entry` exist, starting `program`, exactly when `enabled`: an entry that
// is already as it should be (or already absent) is left alone; one that names another program
// is rewritten. A failure is logged as a warning ("the login item could not be updated: …").
AutostartChange sync_autostart(bool enabled, const std::filesystem::path& program, const std::filesystem::path& entry);

// The same for the running program and the user's autostart folder.
AutostartChange sync_autostart(bool enabled);

}  // namespace bv::app::shell
