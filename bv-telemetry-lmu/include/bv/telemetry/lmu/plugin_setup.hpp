#pragma once
// Set-up of the legacy rFactor 2 shared-memory plug-in for older Le Mans Ultimate versions:
// inspect a game folder, copy the downloaded plug-in into it, and switch the plug-in on in the
// game's plug-in variables file. Works on any folder; keeps no state.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bv::telemetry::lmu {

inline constexpr std::string_view kPluginFileName = "rFactor2SharedMemoryMapPlugin64.dll";
inline constexpr std::string_view kPluginFolder = "Plugins";
inline constexpr std::string_view kPluginVariablesFile = "UserData/player/CustomPluginVariables.JSON";
inline constexpr std::string_view kEnabledKey = "  Enabled";  // two spaces, as the game writes it
inline constexpr std::string_view kLegacyEnabledKey = "Enabled";
inline constexpr std::string_view kBackupSuffix = ".borvane.bak";
// The variables file holds a few settings per plug-in; a larger one is refused, not read whole.
inline constexpr std::size_t kMaxVariablesFileBytes = 4u * 1024 * 1024;
inline constexpr std::string_view kDownloadUrl =
    "https://github.com/TheIronWolfModding/rF2SharedMemoryMapPlugin/releases";

struct SetupStep {
  std::string id;  // "install", "dll", "enabled", "restart"
  std::string title;
  std::string detail;
  bool satisfied = false;
  bool fixable = false;
  friend bool operator==(const SetupStep&, const SetupStep&) = default;
};

struct PluginStatus {
  std::optional<std::string> installPath;
  std::vector<SetupStep> steps;
  bool ready = false;
  std::string downloadUrl;
  friend bool operator==(const PluginStatus&, const PluginStatus&) = default;
};

using SetupResult = std::expected<void, std::string>;

// Folders where the game may be installed; none on this platform.
std::vector<std::filesystem::path> candidate_install_paths();

// The given folder as is, or else the first existing candidate.
PluginStatus inspect(const std::optional<std::filesystem::path>& game_folder);
PluginStatus inspect(const std::optional<std::filesystem::path>& game_folder,
                     const std::vector<std::filesystem::path>& candidates);

// Copies the downloaded plug-in into the game's Plugins folder (through a sibling file renamed
// into place, keeping the permissions of a copy already there). The source must be a regular
// file named exactly like the plug-in.
SetupResult install_plugin_from(const std::filesystem::path& game_folder,
                                const std::filesystem::path& source);

// Sets the plug-in's "  Enabled" to 1 in the plug-in variables file, keeping everything else.
// A file that exists but cannot be read or parsed (not a regular file, or larger than
// kMaxVariablesFileBytes, included) is an error and nothing is written; an existing file is
// backed up beside itself first; the new content replaces the file by rename and keeps its
// permissions.
SetupResult enable_plugin(const std::filesystem::path& game_folder);

// True or false from the plug-in's entry; nothing when the file cannot be read, is not JSON, or
// has no entry for the plug-in.
std::optional<bool> plugin_enabled(const std::filesystem::path& variables_file);

std::filesystem::path plugin_variables_path(const std::filesystem::path& game_folder);
std::filesystem::path backup_path(const std::filesystem::path& variables_file);

}  // namespace bv::telemetry::lmu
