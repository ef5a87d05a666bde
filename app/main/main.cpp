// borvane: the desktop application. This build opens the window with the embedded page and
// answers the page's first commands itself; the background runtime joins it later.

#include <cstdio>
#include <span>

#include "bv/app/gtk/application.hpp"
#include "bv/app/page/embedded_page.hpp"
#include "bv/app/shell/autostart.hpp"
#include "bv/core/log.hpp"
#include "bv/daemon/persistence.hpp"
#include "starter_commands.hpp"

int main(int argc, char** argv) {
  const auto options = bv::app::gtk::parse_arguments(std::span<char* const>(argv, static_cast<std::size_t>(argc)));
  auto context = bv::app::shell::build_app_context_on_own_thread(bv::app::page::embedded_page());
  if (!context) {
    std::fprintf(stderr, "the generated application context failed during creation: %s\n", context.error().c_str());
    return 101;
  }

  bv::app::StarterCommands commands(options.automation);
  bv::daemon::AppSettings settings;
  bv::app::gtk::Application::Hooks hooks;
  hooks.start_hidden = [&] {
    auto loaded = bv::daemon::persistence::load(bv::daemon::persistence::default_config_dir());
    if (loaded.notice) bv::log::warn("borvane", "settings file notice", {{"notice", *loaded.notice}});
    settings = loaded.state.app;
    commands.set_settings(settings);
    return settings.startMinimised;
  };
  hooks.ready = [&] { bv::app::shell::sync_autostart(settings.startWithOs); };

  bv::app::gtk::Application application(*context, commands, options, std::move(hooks));
  commands.set_emitter(&application);
  return application.run();
}
