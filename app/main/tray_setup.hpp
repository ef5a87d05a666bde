#pragma once
// The application's tray: the status-bar icon with its menu, wired to the window and to the
// shell's asynchronous runtime.

#include <expected>
#include <memory>
#include <string>

#include "bv/app/commands/app_state.hpp"
#include "bv/app/commands/async_runtime.hpp"
#include "bv/app/gtk/application.hpp"
#include "bv/app/shell/app_config.hpp"
#include "bv/app/tray/tray_indicator.hpp"

namespace bv::app {

// On the GTK main thread, once the window exists. The quit item's shutdown runs on `runtime`,
// then the application is asked to end (status 0).
std::expected<std::unique_ptr<tray::TrayIndicator>, std::string> install_tray(
    gtk::Application& application, std::shared_ptr<commands::AppState> state, commands::AsyncRuntime& runtime,
    const shell::AppConfig& config);

}  // namespace bv::app
