#pragma once
// The application's fixed configuration: who it is, its one window and the policy of its page.
// Built once at start-up, before the window exists, and only read afterwards.

#include <expected>
#include <string>
#include <string_view>

#include "bv/app/assets/asset_table.hpp"
#include "bv/firmware/semver.hpp"

namespace bv::app::shell {

struct AppIdentity {
  std::string_view product_name = "Borvane";
  std::string_view version = "0.6.0";
  // The GApplication id: one running copy per user session.
  std::string_view identifier = "com.borvane.app";
  std::string_view description = "Speed-based airflow for sim racing";
  std::string_view package_name = "borvane";
  std::string_view icon_name = "borvane";
};

struct WindowConfig {
  std::string_view label = "main";
  std::string_view title = "Borvane";
  std::string_view url = "index.html";  // an application path, served from the embedded page
  int width = 1280;
  int height = 840;
  int min_width = 1040;
  int min_height = 700;
  bool resizable = true;
  bool dark = true;        // dark whatever the system's theme
  bool persistent_storage = true;  // the page's web storage survives restarts
};

// The status-bar icon: its id and image; the tray gives it its menu, tooltip and handlers.
struct TrayIconConfig {
  std::string_view id = "main";
  std::string_view icon_name = "borvane";
};

struct AppConfig {
  AppIdentity identity;
  WindowConfig main_window;
  TrayIconConfig tray;
  std::string_view policy;  // the page's base content security policy
};

AppConfig app_config();

// The configuration with the embedded page, checked once: the version parses and the page's
// document can be produced.
struct AppContext {
  AppConfig config;
  firmware::SemVer version;
  const assets::AssetTable* page = nullptr;
};

std::expected<AppContext, std::string> build_app_context(const assets::AssetTable& page);

// The same on a thread of its own with an 8 MiB stack, waited for; an error when the thread
// cannot be started or building fails.
std::expected<AppContext, std::string> build_app_context_on_own_thread(const assets::AssetTable& page);

}  // namespace bv::app::shell
