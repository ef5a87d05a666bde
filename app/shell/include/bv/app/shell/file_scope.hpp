#pragma once
// The files the page may touch: exactly those the user chose in a dialog during this run. A file
// chosen in an open dialog may be read, one chosen in a save dialog may be written; each by its
// canonical path, so another name for the same file (a link, "..") is checked as that file and
// a link planted later in its place is not followed to somewhere else. Safe from any thread.

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

namespace bv::app::shell {

class FileScope {
 public:
  enum class Access { Read, Write };

  // Adds `path` for `access`; false when it is not absolute or cannot be resolved.
  bool grant(const std::filesystem::path& path, Access access);

  // The canonical path to use when `path` (an absolute path from the page) was granted for
  // `access`; nothing otherwise.
  std::optional<std::filesystem::path> check(std::string_view path, Access access) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> readable_;
  std::set<std::filesystem::path> writable_;
};

}  // namespace bv::app::shell
