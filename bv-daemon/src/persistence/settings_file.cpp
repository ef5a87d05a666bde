// Loading and saving borvane.json.

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "bv/core/clock.hpp"
#include "bv/core/log.hpp"
#include "bv/daemon/persisted_state_json.hpp"
#include "bv/daemon/persistence.hpp"
#include "bv/json/json.hpp"
#include "bv/json/salvage.hpp"
#include "bv/support/file.hpp"
#include "settings_notice.hpp"
#include "settings_repair.hpp"

namespace bv::daemon::persistence {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "bv_daemon::persistence";

// Saves run one at a time, so the newer-version copy is made once and the file ends as the last
// save left it; the same lock guards the set of settings files that must not be overwritten
// because they could be neither read nor set aside.
std::mutex& save_mutex() {
  static std::mutex m;
  return m;
}
std::set<fs::path>& protected_files() {
  static std::set<fs::path> files;
  return files;
}

fs::path settings_path(const fs::path& folder) { return folder / kSettingsFileName; }

PersistedState defaults() {
  return PersistedState{kCurrentSettingsVersion, AppSettings::defaults(),
                        core::ProfileStore::with_defaults()};
}

// Renames `from` to `to` unless `to` exists.
bool rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the flag: check, then rename (one process owns the folder).
  std::error_code ec;
  if (fs::exists(fs::symlink_status(to, ec)) || ec) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// Moves a damaged settings file aside under the first free name; an earlier set-aside file is
// never replaced. Returns the new path.
std::optional<fs::path> set_aside(const fs::path& path) {
  for (int n = 0; n < 1000; ++n) {
    fs::path target = path;
    target += n == 0 ? std::string(".unreadable") : fmt::format(".unreadable.{}", n);
    if (rename_no_replace(path, target)) return target;
    if (errno != EEXIST) {
      std::error_code ec;
      if (!fs::exists(fs::symlink_status(target, ec))) return std::nullopt;
    }
  }
  return std::nullopt;
}

// Keeps the file as it was: set aside (its new path), or where that fails protected from being
// overwritten for the rest of the run (nothing). `what` says what went wrong, for the log.
std::optional<fs::path> keep_as_it_was(const fs::path& path, const std::string& what) {
  auto moved = set_aside(path);
  if (moved) {
    bv::log::error(kTarget, fmt::format("{}; moved to \"{}\"", what, moved->string()));
    return moved;
  }
  {
    std::lock_guard lock(save_mutex());
    protected_files().insert(path);
  }
  bv::log::error(kTarget, fmt::format("{}; it could not be set aside and will not be overwritten", what),
                 {{"path", path.string()}});
  return std::nullopt;
}

// `what` is "read" for a file that could not be read as text, "parsed" for one that could.
Loaded recover(const fs::path& path, std::string_view what, const std::string& reason) {
  if (auto moved = keep_as_it_was(path, fmt::format("settings file could not be {}: {}", what, reason))) {
    return {defaults(),
            fmt::format("Your settings could not be read and have been reset. The previous file "
                        "was kept as {}.",
                        moved->string())};
  }
  return {defaults(),
          fmt::format("Your settings could not be read and have been reset for this session. The "
                      "file {} was left untouched and will not be overwritten.",
                      path.string())};
}

// A file whose form is sound but some of whose values could not be read: each of those takes its
// default or what a new element of its kind holds, an element that cannot stand without it is
// left out, and the rest of the file is used. The file as it was is kept as for one that could
// not be read at all, the notice names what became of each value, and the repaired settings are
// written at once: a crash or a logout before the next save must not cost them.
Loaded recover_in_part(const fs::path& folder, PersistedState state, const std::vector<bv::json::Dropped>& dropped,
                       const bv::json::Value& document, const bv::json::Fallback& fallbacks) {
  const fs::path path = settings_path(folder);
  std::string paths;
  std::string names;
  for (const auto& value : dropped) {
    bv::log::warn(kTarget, fmt::format("settings value {} could not be read: {}; {}", value.path, value.error.text(),
                                       what_became_of(value.fate)));
    paths += paths.empty() ? value.path : ", " + value.path;
    // The page translates the names one by one between these separators.
    names += (names.empty() ? "" : "; ") + notice_name(value, document, fallbacks);
  }
  const std::string what = fmt::format("settings file held values that could not be read: {}", paths);
  if (auto moved = keep_as_it_was(path, what)) {
    if (auto saved = save(folder, state); !saved) {
      bv::log::error(kTarget, fmt::format("the repaired settings could not be written: {}", saved.error().display()));
    }
    return {std::move(state),
            fmt::format("Some of your settings could not be read: {}. Everything else was loaded as it was. The "
                        "previous file was kept as {}.",
                        names, moved->string())};
  }
  return {std::move(state),
          fmt::format("Some of your settings could not be read: {}. Everything else was loaded as it was, for this "
                      "session: the file {} was left untouched and will not be overwritten.",
                      names, path.string())};
}

// Keeps one copy of a file written by a newer version before this version first replaces it, so
// that the newer version's data survive. The copy holds the same settings, so it is as private.
std::expected<void, std::string> keep_newer_version_copy(const fs::path& path, std::uint32_t version) {
  fs::path copy = path;
  copy += fmt::format(".v{}.bak", version);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(copy, ec))) return {};
  auto current = support::read_file(path, kMaxSettingsFileBytes);
  if (!current) {
    if (current.error().kind == support::ReadFailure::Kind::Missing) return {};
    return std::unexpected(current.error().text);
  }
  return support::replace_file(copy, *current, {.mode = 0600});
}

}  // namespace

std::string PersistenceError::display() const {
  return fmt::format("could not {} the settings file: {}", kind == Kind::Read ? "read" : "write",
                     text);
}

fs::path default_config_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return fs::path(xdg) / "borvane";
  const char* home = std::getenv("HOME");
  if (home == nullptr) return fs::path(".") / ".config" / "borvane";
  return fs::path(home) / ".config" / "borvane";
}

Loaded load(const fs::path& folder) {
  const fs::path path = settings_path(folder);
  // Anything but a regular file within the bound (a pipe, a device, a huge file) is refused
  // before it is opened, so start-up neither blocks nor runs out of memory on it. A file an
  // older install left readable by others is made private as it is read, not at the next save.
  auto text = support::read_file(path, kMaxSettingsFileBytes, {.keep_only = 0600});
  if (!text) {
    // No file, or a plain file standing where the folder should be: nothing to protect.
    if (text.error().kind == support::ReadFailure::Kind::Missing) return {defaults(), std::nullopt};
    return recover(path, "read", text.error().text);
  }

  auto document = bv::json::parse(*text);
  if (!document) return recover(path, "parsed", document.error().text());
  // A profile store of the wrong form costs the profiles, not the application settings.
  const auto wrong_store = store_of_wrong_form(*document);
  const bv::json::Value readable = wrong_store ? with_empty_store(*document, wrong_store->at) : *document;
  // One value of the wrong type (or beyond its range) costs that value, not every setting.
  const bv::json::Fallback fallbacks = settings_fallbacks(static_cast<std::uint64_t>(core::now_ms()));
  auto parsed = bv::json::read_salvaging<PersistedState>(readable, fallbacks);
  if (!parsed) return recover(path, "parsed", parsed.error().text());

  PersistedState state = std::move(parsed->value);
  std::vector<bv::json::Dropped> dropped = std::move(parsed->dropped);
  if (wrong_store) {
    state.profiles = core::ProfileStore::with_defaults();
    dropped.push_back({wrong_store->at, bv::json::path_text(wrong_store->at), wrong_store->reason,
                       bv::json::Fate::FellBack});
  }
  if (state.version == 0) state.version = kCurrentSettingsVersion;
  // A file that lost values is told as such, also where a newer version wrote it: the file set
  // aside keeps what that version wrote.
  if (!dropped.empty()) return recover_in_part(folder, std::move(state), dropped, *document, fallbacks);
  if (state.version > kCurrentSettingsVersion) {
    return {std::move(state),
            "These settings were written by a newer version of Borvane. Some options may not appear."};
  }
  return {std::move(state), std::nullopt};
}

std::expected<void, PersistenceError> save(const fs::path& folder, const PersistedState& state) {
  std::lock_guard lock(save_mutex());
  const fs::path path = settings_path(folder);
  if (protected_files().contains(path)) {
    return std::unexpected(PersistenceError::write(
        fmt::format("{} could not be read at start-up and is kept unchanged", path.string())));
  }
  const std::string text = bv::json::to_pretty(state);
  // A file the next start would refuse to read must not replace one it can read.
  if (text.size() > kMaxSettingsFileBytes) {
    return std::unexpected(PersistenceError::write(
        fmt::format("the settings take {} bytes, more than the {} bytes a settings file may hold", text.size(),
                    kMaxSettingsFileBytes)));
  }
  // Private to the user (the folder also holds the heartbeat's token); an existing folder that
  // allows more is tightened.
  if (auto made = support::make_folder(folder, 0700); !made) {
    return std::unexpected(PersistenceError::write(made.error()));
  }
  if (state.version > kCurrentSettingsVersion) {
    if (auto kept = keep_newer_version_copy(path, state.version); !kept) {
      return std::unexpected(PersistenceError::write(
          fmt::format("the copy of the newer version's file could not be made: {}", kept.error())));
    }
  }
  // A link in place of the file (dotfile set-ups) is kept and its target replaced.
  if (auto written = support::replace_file(path, text, {.mode = 0600}); !written) {
    return std::unexpected(PersistenceError::write(written.error()));
  }
  return {};
}

}  // namespace bv::daemon::persistence
