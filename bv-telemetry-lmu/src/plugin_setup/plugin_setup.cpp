#include "bv/telemetry/lmu/plugin_setup.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "bv/json/tree.hpp"
#include "bv/support/errno_text.hpp"
#include "bv/support/file.hpp"

namespace bv::telemetry::lmu {
namespace fs = std::filesystem;
namespace {

bool plugin_installed(const fs::path& game_folder) {
  std::error_code ec;
  return fs::is_regular_file(game_folder / kPluginFolder / kPluginFileName, ec);
}

bool is_integer_one(const nlohmann::json& v) {
  return (v.is_number_unsigned() && v.get<std::uint64_t>() == 1) ||
         (v.is_number_integer() && v.get<std::int64_t>() == 1);
}

std::expected<std::string, support::ReadFailure> read_variables(const fs::path& file) {
  return support::read_file(file, kMaxVariablesFileBytes);
}

// Why the variables file could not be read; a folder in its place is told the way the system
// tells it.
std::string read_problem(const fs::path& file, const support::ReadFailure& failure) {
  std::error_code ec;
  if (failure.kind == support::ReadFailure::Kind::NotRegular && fs::is_directory(file, ec)) {
    return support::errno_text(EISDIR);
  }
  return failure.text;
}

std::expected<void, std::string> create_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("could not create {}: {}", folder.string(), ec.message()));
  return {};
}

}  // namespace

std::vector<fs::path> candidate_install_paths() { return {}; }

fs::path plugin_variables_path(const fs::path& game_folder) {
  return game_folder / fs::path(kPluginVariablesFile);
}

fs::path backup_path(const fs::path& variables_file) {
  return fs::path(variables_file.string() + std::string(kBackupSuffix));
}

PluginStatus inspect(const std::optional<fs::path>& game_folder) {
  return inspect(game_folder, candidate_install_paths());
}

PluginStatus inspect(const std::optional<fs::path>& game_folder, const std::vector<fs::path>& candidates) {
  std::optional<fs::path> folder = game_folder;
  if (!folder) {
    for (const fs::path& candidate : candidates) {
      std::error_code ec;
      if (fs::exists(candidate, ec)) {
        folder = candidate;  // the first existing one; later duplicates cannot come first
        break;
      }
    }
  }
  PluginStatus status;
  status.downloadUrl = std::string(kDownloadUrl);
  if (!folder) {
    status.steps.push_back(SetupStep{
        "install", "Find Le Mans Ultimate",
        "Borvane could not find a Le Mans Ultimate installation. Choose the game folder manually.",
        false, false});
    return status;
  }

  const bool installed = plugin_installed(*folder);
  const bool enabled = installed && plugin_enabled(plugin_variables_path(*folder)) == true;
  status.installPath = folder->string();
  status.steps.push_back(SetupStep{
      "dll", "Install the telemetry plugin",
      installed ? fmt::format("{} is installed.", kPluginFileName)
                : fmt::format("This version of Le Mans Ultimate does not publish telemetry itself, so "
                              "it needs {}. Download it from the official releases page and choose the "
                              "file — Borvane will copy it into the game's Plugins folder.",
                              kPluginFileName),
      installed, false});
  status.steps.push_back(SetupStep{
      "enabled", "Enable the plugin",
      enabled ? "The plugin is enabled."
              : "Le Mans Ultimate has no plugin settings screen, so the plugin has to be switched on "
                "in a configuration file. Borvane can do that for you.",
      enabled, installed});
  status.steps.push_back(SetupStep{
      "restart", "Restart the game",
      "Plugins are loaded at start-up, so Le Mans Ultimate must be restarted after enabling one.",
      enabled, false});
  status.ready = enabled;
  return status;
}

SetupResult install_plugin_from(const fs::path& game_folder, const fs::path& source) {
  if (source.filename() != fs::path(kPluginFileName)) {
    return std::unexpected(fmt::format("Expected a file named {}.", kPluginFileName));
  }
  const fs::path folder = game_folder / kPluginFolder;
  if (auto created = create_folders(folder); !created) return created;
  const fs::path target = folder / kPluginFileName;

  // Choosing the installed plug-in itself: it is already in place, and copying a file onto
  // itself must not touch it. A link in its place is not the plug-in's own file.
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(target, ec)) && fs::equivalent(source, target, ec)) return {};

  // The plug-in becomes a file of the Plugins folder: a link there is replaced, never written
  // through into the file it points to.
  if (auto copied = support::replace_file_with_copy(target, source, {.at_link = support::AtLink::ReplaceLink});
      !copied) {
    return std::unexpected(fmt::format("could not copy the plugin: {}", copied.error()));
  }
  return {};
}

SetupResult enable_plugin(const fs::path& game_folder) {
  const fs::path file = plugin_variables_path(game_folder);

  // Only a file that is not there starts the edit from an empty object; one that exists but
  // cannot be read or parsed is left alone, since rewriting it would drop the other plug-ins'
  // settings.
  nlohmann::json root = nlohmann::json::object();
  std::optional<std::string> existing;
  auto content = read_variables(file);
  if (content) {
    auto parsed = json::parse_tree(*content);
    if (!parsed) {
      return std::unexpected(fmt::format("{} could not be read: {}", file.string(), parsed.error().text()));
    }
    root = std::move(*parsed);
    existing = std::move(*content);
  } else if (content.error().kind != support::ReadFailure::Kind::Missing) {
    return std::unexpected(
        fmt::format("{} could not be read: {}", file.string(), read_problem(file, content.error())));
  }
  if (!root.is_object()) return std::unexpected(std::string("CustomPluginVariables.JSON is not in the expected format."));

  if (existing) {
    // The backup is Borvane's own file: a link in its place is replaced, not written through.
    if (auto saved = support::replace_file(backup_path(file), *existing, {.at_link = support::AtLink::ReplaceLink});
        !saved) {
      return std::unexpected(fmt::format("could not create a backup: {}", saved.error()));
    }
  }

  nlohmann::json& entry = root[std::string(kPluginFileName)];
  if (!entry.is_object()) entry = nlohmann::json::object();
  entry[std::string(kEnabledKey)] = 1;

  if (auto created = create_folders(file.parent_path()); !created) return created;

  std::string text;
  try {
    text = root.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(fmt::format("could not serialise the configuration: {}", e.what()));
  }
  if (auto written = support::replace_file(file, text); !written) {
    return std::unexpected(fmt::format("could not write {}: {}", file.string(), written.error()));
  }
  return {};
}

std::optional<bool> plugin_enabled(const fs::path& variables_file) {
  auto content = read_variables(variables_file);
  if (!content) return std::nullopt;
  auto root = json::parse_tree(*content);
  if (!root || !root->is_object()) return std::nullopt;
  const auto entry = root->find(std::string(kPluginFileName));
  if (entry == root->end()) return std::nullopt;
  if (!entry->is_object()) return false;
  if (const auto on = entry->find(std::string(kEnabledKey)); on != entry->end()) return is_integer_one(*on);
  if (const auto on = entry->find(std::string(kLegacyEnabledKey)); on != entry->end()) return is_integer_one(*on);
  return false;
}

}  // namespace bv::telemetry::lmu
