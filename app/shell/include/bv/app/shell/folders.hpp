#pragma once
// Where the window's web view keeps its data: the page's web storage in the user's data folder,
// its caches in the user's cache folder, each in a "borvane/webview" folder of its own.

#include <filesystem>
#include <optional>

namespace bv::app::shell {

struct WebViewFolders {
  std::filesystem::path data;   // $XDG_DATA_HOME/borvane/webview, else ~/.local/share/borvane/webview
  std::filesystem::path cache;  // $XDG_CACHE_HOME/borvane/webview, else ~/.cache/borvane/webview
};

// Nothing when HOME is unset and an XDG variable does not name an absolute folder.
std::optional<WebViewFolders> web_view_folders();

}  // namespace bv::app::shell
