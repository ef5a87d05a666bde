/*
 * Picks the web view's data and cache folders from the environment; paths are computed and nothing
 * is created on disk.
 */
#include "bv/app/shell/folders.hpp"

#include <cstdlib>
#include <string>

namespace bv::app::shell {
namespace {

// $<variable> when it is an absolute path, else $HOME/<fallback>.
std::optional<std::filesystem::path> xdg_folder(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value != nullptr && std::filesystem::path(value).is_absolute()) {
    return std::filesystem::path(value);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::filesystem::path(home) / fallback;
}

}  // namespace

std::optional<WebViewFolders> web_view_folders() {
  auto data = xdg_folder("XDG_DATA_HOME", ".local/share");
  auto cache = xdg_folder("XDG_CACHE_HOME", ".cache");
  // One missing folder refuses the pair. Without HOME, both XDG variables must therefore hold
  // absolute paths.
  if (!data || !cache) return std::nullopt;
  return WebViewFolders{*data / "borvane" / "webview", *cache / "borvane" / "webview"};
}

}  // namespace bv::app::shell
