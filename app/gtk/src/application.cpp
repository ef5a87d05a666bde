#include "bv/app/gtk/application.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "bv/app/shell/bridge.hpp"
#include "bv/app/shell/folders.hpp"
#include "bv/app/shell/instance_lock.hpp"
#include "bv/core/log.hpp"
#include "bv/support/file.hpp"
#include "embedded_text.hpp"
#include "bv/app/main_thread.hpp"
#include "main_window.hpp"
#include "page_scheme.hpp"
#include "shell_platform.hpp"

namespace bv::app::gtk {
namespace {

constexpr std::string_view kLogTarget = "bv_app::window";

// What a second copy says: where the running copy's settings folder is unknown, and where it is
// another than this copy's (the folder follows).
constexpr std::string_view kAlreadyRunning = "Borvane is already running.";
constexpr std::string_view kAlreadyRunningWithSettings = "Borvane is already running with the settings in ";

// The running copy's action whose state is its settings folder (bytes: a path need not be
// UTF-8); a copy on another settings folder reads it from the session bus.
constexpr const char* kSettingsFolderAction = "settings-folder";

constexpr int kRegisterAttempts = 10;
constexpr gulong kRegisterRetryUs = 300'000;

bool session_bus_reachable() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  g_object_unref(bus);
  return true;
}

#ifdef NDEBUG
constexpr bool kDeveloperExtras = false;
#else
constexpr bool kDeveloperExtras = true;
#endif

// The web view's storage, private to the user: web storage of the page survives restarts.
WebKitWebsiteDataManager* make_data_manager(bool persistent) {
  if (!persistent) return webkit_website_data_manager_new_ephemeral();
  const auto folders = shell::web_view_folders();
  if (!folders) {
    log::warn(kLogTarget, "no home folder for the page's storage; it is kept in memory only");
    return webkit_website_data_manager_new_ephemeral();
  }
  for (const auto& folder : {folders->data, folders->cache}) {
    if (auto made = support::make_folder(folder, 0700); !made) {
      log::warn(kLogTarget, "the page's storage folder could not be made; it is kept in memory only",
                {{"folder", folder.string()}, {"error", made.error()}});
      return webkit_website_data_manager_new_ephemeral();
    }
  }
  return WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER,               //
                                                  "base-data-directory", folders->data.c_str(),   //
                                                  "base-cache-directory", folders->cache.c_str(),  //
                                                  nullptr));
}

void use_icon(std::string_view icon_name) {
  const std::string name(icon_name);
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), name.c_str())) {
    gtk_window_set_default_icon_name(name.c_str());
    return;
  }
  // Not installed (a build folder): the icon the program carries.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
  if (loader == nullptr) return;
  const auto* svg = reinterpret_cast<const guchar*>(embedded::icon_svg);
  if (gdk_pixbuf_loader_write(loader, svg, std::strlen(embedded::icon_svg), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

// Exported on the session bus: a copy on another settings folder that finds this one there says
// which folder this one runs with. Its state cannot be changed from outside.
void export_settings_folder(GtkApplication* application, const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::path whole = std::filesystem::absolute(folder, ec);
  if (ec) whole = folder;
  GSimpleAction* action =
      g_simple_action_new_stateful(kSettingsFolderAction, nullptr, g_variant_new_bytestring(whole.c_str()));
  g_signal_connect(action, "change-state", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer) {}), nullptr);
  g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
  g_object_unref(action);
}

// The settings folder of the copy that `remote` reaches on the session bus; none from a copy
// that does not tell it. Read from what registering fetched already: no wait.
std::optional<std::filesystem::path> running_copy_settings_folder(GApplication* remote) {
  GVariant* state = g_action_group_get_action_state(G_ACTION_GROUP(remote), kSettingsFolderAction);
  if (state == nullptr) return std::nullopt;
  std::optional<std::filesystem::path> folder;
  // An array without its terminating zero reads as empty: told nothing, then.
  if (g_variant_is_of_type(state, G_VARIANT_TYPE_BYTESTRING)) {
    if (const gchar* bytes = g_variant_get_bytestring(state); bytes[0] != '\0') folder = bytes;
  }
  g_variant_unref(state);
  return folder;
}

// The program's own arguments are read already; GApplication sees none of them. A copy that
// hands over to a running one sends its request before this returns.
int run_without_arguments(GApplication* application) {
  char program[] = "borvane";
  char* arguments[] = {program, nullptr};
  return g_application_run(application, 1, arguments);
}

}  // namespace

void prepare_web_view_environment() { g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE); }

Options parse_arguments(std::span<char* const> arguments) {
  Options options;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == nullptr) continue;
    const std::string_view argument(arguments[i]);
    if (argument == "--minimised") options.minimised = true;
    if (argument == "--automation") options.automation = true;
  }
  return options;
}

struct Application::Impl {
  Impl(const shell::AppContext& context, shell::CommandSink& sink, Options options, Hooks hooks)
      : context(context), options(options), hooks(std::move(hooks)), bridge(sink, platform) {}

  ~Impl() {
    window.reset();
    scheme.reset();
    if (web != nullptr) g_object_unref(web);
    if (app != nullptr) g_object_unref(app);
  }

  void connect(GtkApplication* application) {
    app = application;
    g_signal_connect(app, "startup", G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<Impl*>(self)->startup(); }),
                     this);
    g_signal_connect(app, "activate",
                     G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<Impl*>(self)->activate(); }), this);
    g_signal_connect(app, "shutdown",
                     G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<Impl*>(self)->shutdown(); }), this);
  }

  // The first copy only, before any window.
  void startup() {
    const auto& config = context.config.main_window;
    if (config.dark) g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    g_set_application_name(std::string(context.config.identity.product_name).c_str());
    use_icon(context.config.identity.icon_name);

    WebKitWebsiteDataManager* data = make_data_manager(config.persistent_storage);
    web = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    g_signal_connect(web, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                       log::info(kLogTarget, "download refused");
                       webkit_download_cancel(download);
                     }),
                     nullptr);
    scheme = std::make_unique<PageScheme>(web, *context.page, context.config.policy);
    if (options.automation) {
      log::info(kLogTarget, "automation allowed on this run");
      webkit_web_context_set_automation_allowed(web, TRUE);
      g_signal_connect(web, "automation-started", G_CALLBACK(&Impl::on_automation_started), this);
    }
    // The desktop's usual Quit, Ctrl+Q in the window. The window handles accelerators before
    // the web view sees the key, so the page cannot keep it. It ends the application as every
    // other way out does: the exiting hook shuts the runtime down and saves.
    GSimpleAction* quit_action = g_simple_action_new("quit", nullptr);
    g_signal_connect(quit_action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) {
                       log::info(kLogTarget, "quit from the window");
                       static_cast<Impl*>(self)->quit();
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(quit_action));
    g_object_unref(quit_action);
    export_settings_folder(app, options.config_dir);
    const char* const quit_keys[] = {"<Primary>q", nullptr};
    gtk_application_set_accels_for_action(app, "app.quit", quit_keys);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      g_unix_signal_add(signal, +[](gpointer self) -> gboolean {
        log::info(kLogTarget, "asked to stop");
        static_cast<Impl*>(self)->quit();
        return G_SOURCE_CONTINUE;
      }, this);
    }
  }

  MainWindow& ensure_window() {
    if (!window) {
      window = std::make_unique<MainWindow>(MainWindow::Setup{
          app, web, &context.config.main_window, &bridge, options.automation, kDeveloperExtras, hooks.close_action,
          hooks.window_watched});
      platform.set_parent(window->window());
      scheme->serve_only(window->view());
      window->load_page();
    }
    return *window;
  }

  void activate() {
    if (activated) {
      // Another launch of the application: bring the window forward.
      log::info(kLogTarget, "launched again; showing the window");
      show();
      return;
    }
    activated = true;
    const bool hidden = (hooks.start_hidden && hooks.start_hidden()) || options.minimised;
    MainWindow& main = ensure_window();
    if (hidden) {
      log::info(kLogTarget, "starting with the window hidden");
    } else {
      gtk_window_present(main.window());
    }
    if (hooks.ready) hooks.ready();
    log::info(kLogTarget, "Borvane is ready", {{"hidden", hidden}});
  }

  void shutdown() {
    if (hooks.exiting) hooks.exiting();
  }

  void show() {
    if (!window || !window->exists()) return;
    gtk_window_deiconify(window->window());
    gtk_window_present(window->window());
  }

  void quit() {
    if (app != nullptr) g_application_quit(G_APPLICATION(app));
  }

  // Another copy holds the lock on the settings folder. Where the session bus reaches it, it
  // brings its window forward; this copy ends either way, having started nothing of its own.
  int defer_to_running_copy(const std::string& id, const shell::InstanceLock::Refusal& refusal) {
    log::info(kLogTarget, "Borvane is already running; this copy ends", {{"lock", refusal.text}});
    std::fprintf(stderr, "%s\n", std::string(kAlreadyRunning).c_str());
    // Without a bus GApplication would register the launcher as a copy of its own and start it.
    if (!session_bus_reachable()) {
      log::info(kLogTarget, "no session bus reaches the running copy");
      return 0;
    }
    // On a bus a launcher never becomes the primary copy: it only reaches one that runs there.
    GApplication* launcher = G_APPLICATION(gtk_application_new(id.c_str(), G_APPLICATION_IS_LAUNCHER));
    GError* error = nullptr;
    if (g_application_register(launcher, nullptr, &error)) {
      log::info(kLogTarget, "showing the running copy's window");
      run_without_arguments(launcher);
    } else {
      // The running copy is on another bus, or on none.
      log::info(kLogTarget, "the running copy is not on this session bus", {{"error", error->message}});
      g_clear_error(&error);
    }
    g_object_unref(launcher);
    return 0;
  }

  // Registers the application's name on the session bus; false when that failed. Without a bus
  // GApplication registers a copy on its own, and that counts as done. A copy that is just ending
  // may still hold the name without answering: tried again for a moment while the bus itself is
  // there.
  bool register_on_bus(const std::string& id) {
    for (int attempt = 1; attempt <= kRegisterAttempts; ++attempt) {
      connect(gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
      GError* error = nullptr;
      if (g_application_register(G_APPLICATION(app), nullptr, &error)) return true;
      const bool bus = session_bus_reachable();
      log::warn(kLogTarget, "the session bus registration failed", {{"error", error->message}, {"attempt", attempt}});
      g_clear_error(&error);
      g_object_unref(app);
      app = nullptr;
      if (!bus) break;
      g_usleep(kRegisterRetryUs);
    }
    return false;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    log::info(kLogTarget, "automation session started");
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(impl->context.config.identity.product_name).c_str());
    webkit_application_info_set_version(info, static_cast<guint64>(impl->context.version.major),
                                        static_cast<guint64>(impl->context.version.minor),
                                        static_cast<guint64>(impl->context.version.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                       // The session drives the one main view; the application makes no other.
                       return static_cast<Impl*>(self)->ensure_window().view();
                     }),
                     self);
  }

  const shell::AppContext& context;
  Options options;
  Hooks hooks;
  GtkShellPlatform platform;
  shell::Bridge bridge;
  GtkApplication* app = nullptr;
  WebKitWebContext* web = nullptr;
  std::unique_ptr<PageScheme> scheme;
  std::unique_ptr<MainWindow> window;
  bool activated = false;
  // Held while the application runs; given back before a restart starts the next copy.
  std::optional<shell::InstanceLock> instance_lock;
  // Emits from other threads check it on the main thread before they touch the window.
  std::shared_ptr<int> life = std::make_shared<int>(0);
};

Application::Application(const shell::AppContext& context, shell::CommandSink& sink, Options options, Hooks hooks)
    : impl_(std::make_unique<Impl>(context, sink, options, std::move(hooks))) {}

Application::~Application() = default;

int Application::run() {
  const std::string id(impl_->context.config.identity.identifier);
  g_set_prgname(std::string(impl_->context.config.identity.package_name).c_str());
  // The lock guards the settings folder, so it lies there whatever the environment says, and it
  // is taken whether or not the session bus is there: copies on different buses, or with
  // different runtime folders, still share the settings. Taken first, so that a second copy
  // says that Borvane is already running even where it could not open a window itself.
  const std::string lock_name = std::string(impl_->context.config.identity.package_name) + ".lock";
  auto lock = shell::InstanceLock::take(impl_->options.config_dir / lock_name);
  if (!lock && lock.error().held_elsewhere) return impl_->defer_to_running_copy(id, lock.error());
  if (lock) {
    impl_->instance_lock.emplace(std::move(*lock));
  } else {
    // The window still opens; the session bus alone keeps the one copy.
    log::warn(kLogTarget, "running without the single-instance lock", {{"error", lock.error().text}});
  }
  // Registering starts GTK, which would end the process with a bare message of its own where
  // there is no display.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* x11 = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    const std::string error = "cannot open the display";
    log::error(kLogTarget, "failed to start Borvane",
               {{"error", error}, {"DISPLAY", x11 != nullptr ? x11 : ""}, {"WAYLAND_DISPLAY", wayland != nullptr ? wayland : ""}});
    std::fprintf(stderr, "failed to start Borvane: %s\n", error.c_str());
    return 1;
  }
  // The bus is there to bring the running copy's window forward on a second launch.
  const bool registered = impl_->register_on_bus(id);
  if (!registered) impl_->connect(gtk_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE));
  GApplication* application = G_APPLICATION(impl_->app);
  if (registered && g_application_get_is_remote(application)) {
    // A copy on another settings folder holds the name on this bus: it shows its window, and
    // this one says where that copy's settings are.
    const auto folder = running_copy_settings_folder(application);
    log::info(kLogTarget, "Borvane is already running with other settings; showing its window",
              {{"settings", folder ? folder->string() : std::string("unknown")}});
    const std::string said =
        folder ? std::string(kAlreadyRunningWithSettings) + folder->string() + "." : std::string(kAlreadyRunning);
    std::fprintf(stderr, "%s\n", said.c_str());
  } else if (!registered || g_application_get_dbus_connection(application) == nullptr) {
    log::info(kLogTarget, "no session bus; a second launch cannot bring this window forward");
  }
  return run_without_arguments(application);
}

void Application::emit(std::string_view event, std::string payload_json) {
  post_to_main([impl = impl_.get(), life = std::weak_ptr<int>(impl_->life), event = std::string(event),
                payload = std::move(payload_json)]() mutable {
    if (life.expired() || !impl->window) return;
    impl->window->deliver(event, std::move(payload));
  });
}

void Application::show_main_window() { impl_->show(); }

void Application::hide_main_window() {
  if (impl_->window && impl_->window->exists()) gtk_widget_hide(GTK_WIDGET(impl_->window->window()));
}

void Application::minimise_hidden_main_window() {
  if (!impl_->window || !impl_->window->exists() || main_window_visible()) return;
  // Iconified before it is mapped, the window is mapped straight into the taskbar.
  gtk_window_iconify(impl_->window->window());
  gtk_widget_show(GTK_WIDGET(impl_->window->window()));
}

bool Application::main_window_visible() const {
  return impl_->window && impl_->window->exists() && gtk_widget_get_visible(GTK_WIDGET(impl_->window->window()));
}

void Application::quit() { impl_->quit(); }

void Application::quit_soon() {
  post_to_main([impl = impl_.get(), life = std::weak_ptr<int>(impl_->life)] {
    if (!life.expired()) impl->quit();
  });
}

}  // namespace bv::app::gtk
