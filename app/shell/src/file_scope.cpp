#include "bv/app/shell/file_scope.hpp"

#include <system_error>

namespace bv::app::shell {
namespace {

// The path with every link and "." or ".." resolved as far as it exists; nothing for a relative
// path or one that cannot be resolved.
std::optional<std::filesystem::path> resolve(const std::filesystem::path& path) {
  if (path.empty() || !path.is_absolute()) return std::nullopt;
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
  if (ec || resolved.empty()) return std::nullopt;
  return resolved;
}

}  // namespace

bool FileScope::grant(const std::filesystem::path& path, Access access) {
  auto resolved = resolve(path);
  if (!resolved) return false;
  std::lock_guard lock(mutex_);
  (access == Access::Read ? readable_ : writable_).insert(std::move(*resolved));
  return true;
}

std::optional<std::filesystem::path> FileScope::check(std::string_view path, Access access) const {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  auto resolved = resolve(std::filesystem::path(path));
  if (!resolved) return std::nullopt;
  std::lock_guard lock(mutex_);
  const auto& granted = access == Access::Read ? readable_ : writable_;
  if (!granted.contains(*resolved)) return std::nullopt;
  return resolved;
}

}  // namespace bv::app::shell
