/*
 * Sets a settings file aside under numbered names beside it, trying them in order until one is
 * free. One way keeps the original in place and reuses a name that already holds the same content;
 * the other renames the original. Both leave existing files under those names alone and give up
 * when the names run out.
 */
#include "settings_aside.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "bv/support/file.hpp"

namespace bv::daemon::persistence {
namespace fs = std::filesystem;

namespace {

constexpr int kAsideNames = 1000;

// 0 gives ".unreadable", 1 gives ".unreadable.1", and the last one tried is ".unreadable.999".
fs::path aside_name(const fs::path& path, int n) {
  fs::path name = path;
  name += n == 0 ? std::string(".unreadable") : fmt::format(".unreadable.{}", n);
  return name;
}

bool is_taken(const fs::path& path) {
  // Looks at the name itself without following a link, so a dangling link also counts as taken.
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Whether the set-aside file `aside` holds what `path` holds: the same file, or the same bytes.
bool holds_already(const fs::path& aside, const fs::path& path, std::optional<std::string_view> content) {
  std::error_code ec;
  if (fs::equivalent(aside, path, ec)) return true;
  if (!content) return false;
  // The limit is the size of `content`, since a longer file cannot be equal to it.
  auto kept = support::read_file(aside, content->size());
  return kept && *kept == *content;
}

// Renames `from` to `to` unless `to` exists.
bool rename_no_replace(const fs::path& from, const fs::path& to) {
  // The kernel checks and renames in one step, so a file appearing in between is not replaced.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the flag: check, then rename (one process owns the folder).
  if (is_taken(to)) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

std::expected<fs::path, std::string> keep_aside(const fs::path& path, std::optional<std::string_view> content) {
  for (int n = 0; n < kAsideNames; ++n) {
    const fs::path aside = aside_name(path, n);
    if (is_taken(aside)) {
      if (holds_already(aside, path, content)) return aside;
      continue;
    }
    auto kept = support::keep_copy(path, aside, content);
    if (kept) return aside;
    // The name was taken after the check above: go on to the next number.
    if (!kept.error().name_taken) return std::unexpected(kept.error().text);
  }
  return std::unexpected(fmt::format("every name from \"{}\" to \"{}\" is taken", aside_name(path, 0).string(),
                                     aside_name(path, kAsideNames - 1).string()));
}

std::optional<fs::path> move_aside(const fs::path& path) {
  for (int n = 0; n < kAsideNames; ++n) {
    const fs::path aside = aside_name(path, n);
    if (rename_no_replace(path, aside)) return aside;
    // The fallback rename can refuse a taken name without EEXIST, so the name is checked again.
    // Other failures end the search.
    if (errno != EEXIST && !is_taken(aside)) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace bv::daemon::persistence
