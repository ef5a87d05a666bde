// Loading and saving borvane.json.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "bv/core/clock.hpp"
#include "bv/core/log.hpp"
#include "bv/daemon/persisted_state_json.hpp"
#include "bv/daemon/persistence.hpp"
#include "bv/json/json.hpp"
#include "bv/json/salvage.hpp"
#include "bv/support/file.hpp"
#include "settings_aside.hpp"
#include "settings_notice.hpp"
#include "settings_repair.hpp"

namespace bv::daemon::persistence {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "bv_daemon::persistence";

// Saves run one at a time, so the newer-version copy is made once and the file ends as the last
// save left it; the same lock guards the set of settings files that must not be overwritten in
// this session: they could not be read and could not be set aside, or their repair could not be
// written.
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

void protect(const fs::path& path) {
  std::lock_guard lock(save_mutex());
  protected_files().insert(path);
}

// Each load starts a session afresh: whether its file must be protected is decided anew.
void forget_protection(const fs::path& path) {
  std::lock_guard lock(save_mutex());
  protected_files().erase(path);
}

// The state's text, unless the next start could not read it.
std::expected<std::string, std::string> settings_text(const PersistedState& state) {
  std::string text = bv::json::to_pretty(state);
  if (text.size() > kMaxSettingsFileBytes) {
    return std::unexpected(fmt::format("the settings take {} bytes, more than the {} bytes a settings file may hold",
                                       text.size(), kMaxSettingsFileBytes));
  }
  return text;
}

// A file that cannot be used at all: `what` is "read" for one that could not be read as text,
// "parsed" for one that could (its `content`). The session starts from the defaults; the file is
// kept aside, and stays in place until the first save replaces it.
Loaded recover(const fs::path& path, std::string_view what, const std::string& reason,
               std::optional<std::string_view> content) {
  const std::string problem = fmt::format("settings file could not be {}: {}", what, reason);
  std::optional<fs::path> aside;
  if (auto kept = keep_aside(path, content)) {
    aside = std::move(*kept);
    bv::log::error(kTarget, fmt::format("{}; a copy was kept as \"{}\"", problem, aside->string()));
  } else if ((aside = move_aside(path))) {
    bv::log::error(kTarget, fmt::format("{}; moved to \"{}\"", problem, aside->string()));
  }
  if (aside) {
    return {defaults(), Notice{fmt::format("Your settings could not be read and have been reset. The previous file "
                                           "was kept as {}.",
                                           aside->string()),
                               {}}};
  }
  protect(path);
  bv::log::error(kTarget, fmt::format("{}; it could not be set aside and will not be overwritten", problem),
                 {{"path", path.string()}});
  return {defaults(), Notice{fmt::format("Your settings could not be read and have been reset for this session. "
                                         "The file {} was left untouched and will not be overwritten.",
                                         path.string()),
                             {}}};
}

// Writes the repaired `state` in place of the file that held `content`: the repaired file first,
// synced; then the file as it was kept under a set-aside name, without moving it; only then the
// repaired file takes its place. A crash at any point leaves the one or the other in place, and
// a failure leaves the file as it was (with no sibling). The set-aside name.
std::expected<fs::path, std::string> write_repair(const fs::path& folder, const PersistedState& state,
                                                  std::string_view content) {
  std::lock_guard lock(save_mutex());
  const fs::path path = settings_path(folder);
  auto text = settings_text(state);
  if (!text) return std::unexpected(text.error());
  if (auto made = support::make_folder(folder, 0700); !made) return std::unexpected(made.error());
  std::optional<fs::path> aside;
  // The file set aside keeps what a newer version wrote: no copy of its own is made here.
  auto written = support::replace_file(path, *text,
                                       {.mode = 0600, .before_rename = [&]() -> std::expected<void, std::string> {
                                          auto kept = keep_aside(path, content);
                                          if (!kept) {
                                            return std::unexpected("the file as it was could not be set aside: " +
                                                                   kept.error());
                                          }
                                          aside = std::move(*kept);
                                          return {};
                                        }});
  if (!written) return std::unexpected(written.error());
  return *aside;
}

// A file whose form is sound but some of whose values could not be read (or whose store lacked
// what the runtime relies on): each of those takes its default or what a new element of its kind
// holds, an element that cannot stand without it is left out, and the rest of the file is used.
// The repair is written at once, with the file as it was kept aside: a crash or a logout before
// the next save must not cost it. Where it cannot be written, the file stays as it was and is
// not overwritten in this session.
Loaded recover_in_part(const fs::path& folder, PersistedState state, const std::vector<Repair>& repairs,
                       std::string_view content) {
  const fs::path path = settings_path(folder);
  std::string paths;
  std::vector<std::string> names;
  for (const auto& repair : repairs) {
    bv::log::warn(kTarget, repair.log);
    paths += paths.empty() ? repair.path : ", " + repair.path;
    names.push_back(repair.name);
  }
  const std::string listed = fmt::format("{}", fmt::join(names, "; "));
  const std::string what = fmt::format("settings file held values that could not be read: {}", paths);
  auto repaired = write_repair(folder, state, content);
  if (repaired) {
    bv::log::error(kTarget, fmt::format("{}; a copy was kept as \"{}\"", what, repaired->string()));
    return {std::move(state),
            Notice{fmt::format("Some of your settings could not be read: {}. Everything else was loaded as it was. "
                               "The previous file was kept as {}.",
                               listed, repaired->string()),
                   std::move(names)}};
  }
  protect(path);
  bv::log::error(kTarget,
                 fmt::format("{}; the repaired settings could not be written: {}; the file is kept as it was and "
                             "will not be overwritten",
                             what, repaired.error()),
                 {{"path", path.string()}});
  return {std::move(state),
          Notice{fmt::format("Some of your settings could not be read: {}. Everything else was loaded as it was, for "
                             "this session: the file {} was left untouched and will not be overwritten.",
                             listed, path.string()),
                 std::move(names)}};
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
  forget_protection(path);
  support::remove_stale_siblings(path);
  // Anything but a regular file within the bound (a pipe, a device, a huge file) is refused
  // before it is opened, so start-up neither blocks nor runs out of memory on it. A file an
  // older install left readable by others is made private as it is read, not at the next save.
  auto text = support::read_file(path, kMaxSettingsFileBytes, {.keep_only = 0600});
  if (!text) {
    // No file, or a plain file standing where the folder should be: nothing to protect.
    if (text.error().kind == support::ReadFailure::Kind::Missing) return {defaults(), std::nullopt};
    return recover(path, "read", text.error().text, std::nullopt);
  }

  auto document = bv::json::parse(*text);
  if (!document) return recover(path, "parsed", document.error().text(), *text);
  // A profile store of the wrong form costs the profiles, not the application settings.
  const auto wrong_store = store_of_wrong_form(*document);
  const bv::json::Value readable = wrong_store ? with_empty_store(*document, wrong_store->at) : *document;
  // One value of the wrong type (or beyond its range) costs that value, not every setting.
  const bv::json::Fallback fallbacks = settings_fallbacks(static_cast<std::uint64_t>(core::now_ms()));
  auto parsed = bv::json::read_salvaging<PersistedState>(readable, fallbacks);
  if (!parsed) return recover(path, "parsed", parsed.error().text(), *text);

  PersistedState state = std::move(parsed->value);
  std::vector<bv::json::Dropped> dropped = std::move(parsed->dropped);
  if (wrong_store) {
    state.profiles = core::ProfileStore::with_defaults();
    dropped.push_back({wrong_store->at, bv::json::path_text(wrong_store->at), wrong_store->reason,
                       bv::json::Fate::FellBack});
  }
  const StoreMends mends = mend_store(state.profiles);
  if (state.version == 0) state.version = kCurrentSettingsVersion;
  // A file that lost values is told as such, also where a newer version wrote it: the file set
  // aside keeps what that version wrote.
  if (!dropped.empty() || mends.any()) {
    return recover_in_part(folder, std::move(state), repairs_of(dropped, mends, *document, fallbacks), *text);
  }
  if (state.version > kCurrentSettingsVersion) {
    return {std::move(state),
            Notice{"These settings were written by a newer version of Borvane. Some options may not appear.", {}}};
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
  // A file the next start would refuse to read must not replace one it can read.
  auto text = settings_text(state);
  if (!text) return std::unexpected(PersistenceError::write(text.error()));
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
  if (auto written = support::replace_file(path, *text, {.mode = 0600}); !written) {
    return std::unexpected(PersistenceError::write(written.error()));
  }
  return {};
}

}  // namespace bv::daemon::persistence
