// borvane: the desktop application: the window with the embedded page in front of the running
// Daemon, the page's commands answered by the command layer.

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bv/app/commands/app_state.hpp"
#include "bv/app/commands/async_runtime.hpp"
#include "bv/app/commands/background_tasks.hpp"
#include "bv/app/commands/dispatcher.hpp"
#include "bv/app/commands/startup.hpp"
#include "bv/app/gtk/application.hpp"
#include "bv/app/logging/logging.hpp"
#include "bv/app/page/embedded_page.hpp"
#include "bv/app/shell/autostart.hpp"
#include "bv/app/shell/restart.hpp"
#include "bv/app/shell/ui_tasks.hpp"
#include "bv/app/tray/tray_host.hpp"
#include "bv/core/log.hpp"
#include "bv/daemon/daemon.hpp"
#include "bv/daemon/persistence.hpp"
#include "bv/daemon/ui_snapshot_json.hpp"
#include "bv/heartbeat/heartbeat.hpp"
#include "bv/json/json.hpp"
#include "bv/update/updater.hpp"
#include "page_commands.hpp"
#include "tray_setup.hpp"

namespace {

namespace persistence = bv::daemon::persistence;
using namespace std::chrono_literals;

constexpr std::string_view kLogTarget = "borvane";
// The window is up and its page loading by then, so the notice finds a listener.
constexpr auto kNoticeDelay = 400ms;
constexpr auto kUnchangedTickResend = 1s;

// The window as the update paths reach it from their own threads: events, and the quit that
// starts a restart. Empty before the window exists and once it is gone.
class WindowLink {
 public:
  void set(bv::app::gtk::Application* application) {
    std::lock_guard lock(mutex_);
    application_ = application;
  }
  void emit(std::string_view event, std::string payload) {
    std::lock_guard lock(mutex_);
    if (application_ != nullptr) application_->emit(event, std::move(payload));
  }
  // Remembers what to start once the application has ended, and ends it.
  void restart_into(std::filesystem::path program) {
    std::lock_guard lock(mutex_);
    restart_ = std::move(program);
    if (application_ != nullptr) application_->quit_soon();
  }
  std::optional<std::filesystem::path> restart_program() {
    std::lock_guard lock(mutex_);
    return restart_;
  }

 private:
  std::mutex mutex_;
  bv::app::gtk::Application* application_ = nullptr;
  std::optional<std::filesystem::path> restart_;
};

int run(std::span<char* const> arguments) {
  auto options = bv::app::gtk::parse_arguments(arguments);
  const std::filesystem::path config_dir = persistence::default_config_dir();
  options.config_dir = config_dir;
  // Dropped last, after everything that logs.
  std::optional<bv::app::logging::LogGuard> log_guard =
      bv::app::commands::begin_start_up(config_dir, bv::app::shell::app_config().identity.version);

  auto context = bv::app::shell::build_app_context_on_own_thread(bv::app::page::embedded_page());
  if (!context) {
    std::fprintf(stderr, "the generated application context failed during creation: %s\n", context.error().c_str());
    bv::log::error(kLogTarget, "the application's configuration could not be built", {{"error", context.error()}});
    return 101;
  }

  bv::app::PageCommands commands(options.automation);
  // The asynchronous commands and their replies run here; it outlives the window.
  bv::app::commands::AsyncRuntime runtime(2);
  std::shared_ptr<bv::daemon::Daemon> daemon;
  std::optional<bv::daemon::persistence::Notice> load_warning;

  // The application's own updates and the heartbeat reach the window through this.
  WindowLink window;
  bv::app::commands::Platform platform;
  platform.emit = [&window](std::string_view event, std::string payload) { window.emit(event, std::move(payload)); };
  platform.restart = [&window](const bv::update::RestartRequest& request) { window.restart_into(request.executable); };
  std::shared_ptr<bv::app::commands::AppState> app_state;
  bv::app::commands::BackgroundTasks background;

  bv::app::gtk::Application::Hooks hooks;
  std::optional<bv::app::shell::UiTasks> tasks;
  std::unique_ptr<bv::app::tray::TrayIndicator> tray;
  std::optional<bv::app::tray::TrayHostWatch> tray_host;
  int failed_status = 0;
  bv::app::gtk::Application* application_ptr = nullptr;  // set before the main loop runs
  // In the first copy only: a second launch hands over without touching the settings.
  hooks.start_hidden = [&] {
    auto created = bv::app::commands::create_daemon(config_dir);
    daemon = std::move(created.daemon);
    load_warning = std::move(created.warning);
    if (load_warning) bv::log::warn(kLogTarget, "settings file notice", {{"notice", load_warning->message}});
    // The heartbeat's endpoint comes from BORVANE_HEARTBEAT_URL when that is set.
    app_state = std::make_shared<bv::app::commands::AppState>(
        std::string(bv::app::commands::kAppVersion), daemon,
        bv::heartbeat::Heartbeat::create(std::string(bv::app::commands::kAppVersion)));
    commands.set_commands(std::make_unique<bv::app::commands::Dispatcher>(app_state, runtime.executor(), platform));
    return daemon->app_settings().startMinimised;
  };
  // With "minimiseToTray" closing the window hides it; the tray and a new launch bring it back.
  // A desktop with no tray host would show no icon to bring it back with: there the window goes
  // to the taskbar instead, and the fans go on all the same.
  hooks.close_action = [&] {
    using bv::app::gtk::CloseAction;
    if (!daemon || !daemon->app_settings().minimiseToTray) return CloseAction::Close;
    return tray_host && tray_host->host_present() ? CloseAction::Hide : CloseAction::Minimise;
  };
  // Nobody sees the page while the window is hidden or minimised: no snapshot is made for it. The
  // Daemon's engine and the fans go on.
  hooks.window_watched = [&](bool watched) {
    if (tasks) tasks->set_watched(watched);
  };
  hooks.exiting = [&] {
    // The update work and the heartbeat first: none may act on a Daemon shutting down.
    if (app_state) app_state->begin_closing();
    background.stop();
    if (tray) tray->stop();
    if (tasks) tasks->stop();
    if (daemon) bv::app::commands::shut_down(*daemon);
  };

  hooks.ready = [&] {
    const auto settings = daemon->app_settings();
    bv::app::shell::sync_autostart(settings.startWithOs);
    bv::app::commands::start_daemon(*daemon);
    // The period follows the rate set at start-up, not later changes. A snapshot that differs
    // from the last one sent only in its tick count shows nothing new: the page is not woken
    // for it (but hears from the tick at least every kUnchangedTickResend).
    tasks->start_ticks(
        bv::app::shell::ui_tick_period(settings.uiRateHz),
        [daemon = daemon, last = std::optional<bv::daemon::UiSnapshot>()](bool even_unchanged) mutable
        -> std::optional<std::string> {
          bv::daemon::UiSnapshot now = daemon->snapshot();
          if (!even_unchanged && last) {
            last->tick = now.tick;
            if (*last == now) return std::nullopt;
          }
          std::string payload = bv::json::to_compact(now);
          last = std::move(now);
          return payload;
        },
        kUnchangedTickResend);
    if (load_warning) tasks->notice_after(kNoticeDelay, load_warning->message, load_warning->parts);
    background = bv::app::commands::BackgroundTasks::start(
        app_state, std::make_shared<const bv::app::commands::Platform>(platform));

    auto installed = bv::app::install_tray(*application_ptr, app_state, runtime, context->config);
    if (!installed) {
      // Without its tray the application cannot be reached once hidden: the start fails.
      bv::log::error(kLogTarget, "failed to start Borvane", {{"error", installed.error()}});
      std::fprintf(stderr, "failed to start Borvane: %s\n", installed.error().c_str());
      failed_status = 1;
      application_ptr->quit();
      return;
    }
    tray = std::move(*installed);
    // A hidden window needs a tray icon to come back from: where the desktop has no tray host
    // (at start-up with "--minimised", or once the panel has gone) it waits in the taskbar.
    tray_host.emplace([&application_ptr](bool present) {
      if (!present) application_ptr->minimise_hidden_main_window();
    });
    commands.set_tray_host([&tray_host] { return tray_host->host_present(); });
  };

  int status = 0;
  {
    bv::app::gtk::Application application(*context, commands, options, std::move(hooks));
    application_ptr = &application;
    commands.set_emitter(&application);
    commands.set_quit([&application] {
      bv::log::info(kLogTarget, "quit from the page");
      application.quit_soon();
    });
    window.set(&application);
    tasks.emplace(application);
    const int ran = application.run();
    status = failed_status != 0 ? failed_status : ran;
    commands.set_tray_host({});
    commands.set_quit({});
    tray_host.reset();
    tray.reset();
    tasks.reset();
    window.set(nullptr);
    commands.set_emitter(nullptr);
  }  // the single-instance name is given up with the application
  bv::log::info(kLogTarget, "Borvane stopped", {{"status", status}});

  // After an installed update: the new version, started once this copy has let everything go.
  if (const auto program = window.restart_program(); program && status == 0) {
    const std::vector<std::string> again(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
    if (auto started = bv::app::shell::start_detached(*program, again); !started) {
      bv::log::error(kLogTarget, "the new version could not be started", {{"error", started.error()}});
      std::fprintf(stderr, "borvane: the new version could not be started: %s\n", started.error().c_str());
      return 1;
    }
    bv::log::info(kLogTarget, "the new version is starting", {{"program", program->string()}});
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  bv::app::gtk::prepare_web_view_environment();
  return run(std::span<char* const>(argv, static_cast<std::size_t>(argc)));
}
