/*
 * Builds the tray's actions from callbacks into the window and the runtime, then installs the
 * indicator with them; the callbacks keep a reference to the application, which must outlive them.
 */
#include "tray_setup.hpp"

#include <asio/post.hpp>

#include "bv/app/main_thread.hpp"

namespace bv::app {

std::expected<std::unique_ptr<tray::TrayIndicator>, std::string> install_tray(
    gtk::Application& application, std::shared_ptr<commands::AppState> state, commands::AsyncRuntime& runtime,
    const shell::AppConfig& config) {
  tray::TrayActions::Shell shell;
  shell.show_main_window = [&application] { application.show_main_window(); };
  shell.spawn = [executor = runtime.executor()](std::function<void()> work) { asio::post(executor, std::move(work)); };
  // The main loop's end gives the exit status 0.
  shell.exit = [&application](int) { post_to_main([&application] { application.quit(); }); };
  // The Daemon is taken from `state` here, before `state` is moved away below.
  tray::TrayActions actions(state->shared_daemon(), std::move(shell));
  tray::IndicatorSetup setup{std::string(config.identity.package_name) + "-" + std::string(config.tray.id),
                             std::string(config.tray.icon_name)};
  return tray::TrayIndicator::install(std::move(state), std::move(actions), std::move(setup));
}

}  // namespace bv::app
