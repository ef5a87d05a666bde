// Loading and saving borvane.json.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "bv/core/log.hpp"
#include "bv/daemon/persisted_state_json.hpp"
#include "bv/daemon/persistence.hpp"
#include "bv/json/json.hpp"

namespace bv::daemon::persistence {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "bv_daemon::persistence";
// Far beyond any real settings file; a larger one is treated as damaged rather than read whole.
constexpr std::size_t kMaxSettingsFileBytes = 16u * 1024 * 1024;

// Saves write one temporary name, so they must not overlap; the same lock guards the set of
// settings files that must not be overwritten because they could be neither read nor set aside.
std::mutex& save_mutex() {
  static std::mutex m;
  return m;
}
std::set<fs::path>& protected_files() {
  static std::set<fs::path> files;
  return files;
}

std::string errno_text(int err) { return std::strerror(err); }

fs::path settings_path(const fs::path& folder) { return folder / kSettingsFileName; }

PersistedState defaults() {
  return PersistedState{kCurrentSettingsVersion, AppSettings::defaults(),
                        core::ProfileStore::with_defaults()};
}

enum class ReadOutcome { Text, Missing, Unreadable };

struct FileText {
  ReadOutcome outcome;
  std::string text;
  std::string problem;  // why an existing file could not be read
};

FileText read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    // No file, or a plain file standing where the folder should be: nothing to protect.
    if (err == ENOENT || err == ENOTDIR) return {ReadOutcome::Missing, {}, {}};
    return {ReadOutcome::Unreadable, {}, errno_text(err)};
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {ReadOutcome::Unreadable, {}, "not a regular file"};
  }
  std::string text;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return {ReadOutcome::Unreadable, {}, errno_text(err)};
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > kMaxSettingsFileBytes) {
      ::close(fd);
      return {ReadOutcome::Unreadable, {}, "the file is too large"};
    }
  }
  ::close(fd);
  return {ReadOutcome::Text, std::move(text), {}};
}

// Renames `from` to `to` unless `to` exists.
bool rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the flag: check, then rename (one process owns the folder).
  std::error_code ec;
  if (fs::exists(to, ec) || ec) return false;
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
      if (!fs::exists(target, ec)) return std::nullopt;
    }
  }
  return std::nullopt;
}

Loaded recover(const fs::path& path, const std::string& reason) {
  auto moved = set_aside(path);
  if (moved) {
    bv::log::error(kTarget, fmt::format("settings file could not be parsed: {}; moved to \"{}\"", reason,
                                        moved->string()));
    return {defaults(),
            fmt::format("Your settings could not be read and have been reset. The previous file "
                        "was kept as {}.",
                        moved->string())};
  }
  {
    std::lock_guard lock(save_mutex());
    protected_files().insert(path);
  }
  bv::log::error(kTarget, fmt::format("settings file could not be read: {}; it could not be set aside "
                                      "and will not be overwritten",
                                      reason),
                 {{"path", path.string()}});
  return {defaults(),
          fmt::format("Your settings could not be read and have been reset for this session. The "
                      "file {} was left untouched and will not be overwritten.",
                      path.string())};
}

// Creates the folder and its missing parents, private to the user (it also holds the
// heartbeat's token).
std::expected<void, std::string> make_folder(const fs::path& folder) {
  if (folder.empty()) return {};
  fs::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    int err = errno;
    if (err != EEXIST) return std::unexpected(errno_text(err));
    struct stat st {};
    if (::stat(partial.c_str(), &st) != 0) return std::unexpected(errno_text(errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{} is not a folder", partial.string()));
  }
  return {};
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes `bytes` to `path`, flushed to disk before returning.
std::expected<void, std::string> write_durably(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text(errno));
  auto written = write_all(fd, bytes);
  if (written && ::fsync(fd) != 0) written = std::unexpected(errno_text(errno));
  if (::close(fd) != 0 && written) written = std::unexpected(errno_text(errno));
  return written;
}

void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Keeps one copy of a file written by a newer version before this version first replaces it, so
// that the newer version's data survive.
std::expected<void, std::string> keep_newer_version_copy(const fs::path& path, std::uint32_t version) {
  fs::path copy = path;
  copy += fmt::format(".v{}.bak", version);
  std::error_code ec;
  if (fs::exists(copy, ec)) return {};
  auto current = read_file(path);
  if (current.outcome == ReadOutcome::Missing) return {};
  if (current.outcome == ReadOutcome::Unreadable) return std::unexpected(current.problem);
  fs::path tmp = copy;
  tmp += ".tmp";
  if (auto w = write_durably(tmp, current.text); !w) return w;
  if (::rename(tmp.c_str(), copy.c_str()) != 0) return std::unexpected(errno_text(errno));
  return {};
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
  auto file = read_file(path);
  if (file.outcome == ReadOutcome::Missing) return {defaults(), std::nullopt};
  if (file.outcome == ReadOutcome::Unreadable) return recover(path, file.problem);

  auto parsed = bv::json::from_text<PersistedState>(file.text);
  if (!parsed) return recover(path, parsed.error().text());

  PersistedState state = std::move(*parsed);
  if (state.version == 0) state.version = kCurrentSettingsVersion;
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
  if (auto made = make_folder(folder); !made) {
    return std::unexpected(PersistenceError::write(made.error()));
  }
  const std::string text = bv::json::to_pretty(state);
  if (state.version > kCurrentSettingsVersion) {
    if (auto kept = keep_newer_version_copy(path, state.version); !kept) {
      return std::unexpected(PersistenceError::write(
          fmt::format("the copy of the newer version's file could not be made: {}", kept.error())));
    }
  }
  fs::path tmp = path;
  tmp += ".tmp";
  if (auto written = write_durably(tmp, text); !written) {
    return std::unexpected(PersistenceError::write(written.error()));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return std::unexpected(PersistenceError::write(errno_text(errno)));
  }
  sync_folder(folder);
  return {};
}

}  // namespace bv::daemon::persistence
