// borvane: the desktop application. This build opens the window with the embedded page, answers
// the page's first commands itself and feeds it the snapshot of an engine that has not started;
// the background runtime takes those parts over later.

#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include "bv/app/gtk/application.hpp"
#include "bv/app/logging/logging.hpp"
#include "bv/app/page/embedded_page.hpp"
#include "bv/app/shell/autostart.hpp"
#include "bv/app/shell/ui_tasks.hpp"
#include "bv/core/log.hpp"
#include "bv/daemon/persistence.hpp"
#include "bv/daemon/ui_snapshot_json.hpp"
#include "bv/json/json.hpp"
#include "starter_commands.hpp"

namespace {

namespace persistence = bv::daemon::persistence;
using namespace std::chrono_literals;

constexpr std::string_view kLogTarget = "borvane";
// The window is up and its page loading by then, so the notice finds a listener.
constexpr auto kNoticeDelay = 400ms;

int run(std::span<char* const> arguments) {
  const auto options = bv::app::gtk::parse_arguments(arguments);
  const std::filesystem::path config_dir = persistence::default_config_dir();
  // Dropped last, after everything that logs.
  std::optional<bv::app::logging::LogGuard> log_guard =
      bv::app::logging::init(config_dir, bv::app::shell::app_config().identity.version);

  auto context = bv::app::shell::build_app_context_on_own_thread(bv::app::page::embedded_page());
  if (!context) {
    std::fprintf(stderr, "the generated application context failed during creation: %s\n", context.error().c_str());
    bv::log::error(kLogTarget, "the application's configuration could not be built", {{"error", context.error()}});
    return 101;
  }

  bv::app::StarterCommands commands(options.automation);
  persistence::Loaded loaded;
  bool loaded_here = false;
  // Nothing changes the engine in this build: every tick carries the snapshot of one that has
  // not started.
  const std::string idle_snapshot = bv::json::to_compact(bv::daemon::UiSnapshot{});

  bv::app::gtk::Application::Hooks hooks;
  std::optional<bv::app::shell::UiTasks> tasks;
  // In the first copy only: a second launch hands over without touching the settings.
  hooks.start_hidden = [&] {
    loaded = persistence::load(config_dir);
    loaded_here = true;
    if (loaded.notice) bv::log::warn(kLogTarget, "settings file notice", {{"notice", *loaded.notice}});
    commands.set_settings(loaded.state.app);
    return loaded.state.app.startMinimised;
  };
  hooks.exiting = [&] {
    if (tasks) tasks->stop();
    if (!loaded_here) return;
    if (auto saved = persistence::save(config_dir, loaded.state); !saved) {
      bv::log::error(kLogTarget, "the settings could not be saved at exit", {{"error", saved.error().display()}});
    }
  };

  hooks.ready = [&] {
    const auto& settings = loaded.state.app;
    bv::app::shell::sync_autostart(settings.startWithOs);
    tasks->start_ticks(bv::app::shell::ui_tick_period(settings.uiRateHz), [&] { return idle_snapshot; });
    if (loaded.notice) tasks->notice_after(kNoticeDelay, *loaded.notice);
  };

  bv::app::gtk::Application application(*context, commands, options, std::move(hooks));
  commands.set_emitter(&application);
  tasks.emplace(application);
  const int status = application.run();
  tasks.reset();
  bv::log::info(kLogTarget, "Borvane stopped", {{"status", status}});
  return status;
}

}  // namespace

int main(int argc, char** argv) { return run(std::span<char* const>(argv, static_cast<std::size_t>(argc))); }
