/*
 * Puts an icon with a menu on the desktop's status bar through AppIndicator and GTK and keeps its
 * texts current. install builds the menu from the shared layout, gives it to the indicator and
 * starts a task that asks TrayStatus for changed texts once a second. Changes travel from that
 * task through the main loop into the widgets, while clicks travel from GTK's activate signal to
 * TrayActions by entry id. The widgets belong to the main thread, so installing and destroying the
 * icon belong there too.
 */
#include "bv/app/tray/tray_indicator.hpp"

#include <libayatana-appindicator/app-indicator.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <stop_token>
#include <thread>
#include <utility>

#include "bv/app/commands/app_state.hpp"
#include "bv/app/main_thread.hpp"
#include "bv/app/shell/folders.hpp"
#include "bv/core/log.hpp"
#include "bv/core/sleeper.hpp"
#include "bv/support/file.hpp"

namespace bv::app::tray {
namespace embedded {
extern const char icon_svg[];
}
namespace {

constexpr std::string_view kLogTarget = "bv_app::tray";
constexpr auto kStatusPeriod = std::chrono::seconds(1);
constexpr const char* kIdKey = "bv-tray-id";

}  // namespace

// Widgets and posted updates hold the plain address of this object, so it must stay where it was
// allocated; install keeps it behind a unique_ptr for that reason.
struct TrayIndicator::Impl final : TrayView {
  Impl(std::shared_ptr<const commands::AppState> state, TrayActions actions, Language applied)
      : actions(std::move(actions)), status(std::move(state), applied) {}

  ~Impl() override {
    // The task is joined before life goes, so no further update can be posted once the weak
    // pointers have expired.
    stop();
    life.reset();  // updates still queued for the main loop find nothing to touch
    // Either pointer may still be null here, when install gave up halfway and dropped the object.
    if (indicator != nullptr) g_object_unref(indicator);
    if (menu != nullptr) {
      gtk_widget_destroy(menu);
      // Gives back the reference that install took with g_object_ref_sink.
      g_object_unref(menu);
    }
  }

  void set_text(std::string_view id, std::string_view text) override {
    // Separators are never entered in the map, and an id without an entry is passed over silently.
    const auto found = items.find(std::string(id));
    if (found == items.end()) return;
    gtk_menu_item_set_label(GTK_MENU_ITEM(found->second), std::string(text).c_str());
  }

  void set_tooltip(std::string_view text) override {
    // The copy supplies the terminating zero that a string_view does not promise.
    if (indicator != nullptr) app_indicator_set_title(indicator, std::string(text).c_str());
  }

  // Appends the nodes in order and calls itself for each submenu. On an error the widgets made so
  // far stay attached to the shell; install then drops the Impl, whose destructor destroys them
  // with the menu.
  std::expected<void, std::string> build(const std::vector<MenuNode>& layout, GtkMenuShell* shell) {
    for (const MenuNode& node : layout) {
      GtkWidget* widget = node.kind == MenuNode::Kind::Separator ? gtk_separator_menu_item_new()
                                                                  : gtk_menu_item_new_with_label(node.text.c_str());
      if (widget == nullptr) {
        return std::unexpected("the tray menu entry " + (node.id.empty() ? std::string("separator") : node.id) +
                               " could not be created");
      }
      gtk_menu_shell_append(shell, widget);
      if (node.kind == MenuNode::Kind::Separator) continue;
      gtk_widget_set_sensitive(widget, node.enabled ? TRUE : FALSE);
      // Entries of all levels share this one map, so an id must be unique across the whole menu; a
      // second use would replace the first widget and leave it without updates.
      items[node.id] = widget;
      if (node.kind == MenuNode::Kind::Submenu) {
        GtkWidget* submenu = gtk_menu_new();
        if (submenu == nullptr) return std::unexpected("the tray submenu " + node.id + " could not be created");
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
        if (auto built = build(node.children, GTK_MENU_SHELL(submenu)); !built) return built;
        // A submenu's own entry can be relabelled through the map but gets no click handler,
        // because opening it is no action.
        continue;
      }
      // The widget keeps its own copy of the id, since the layout is a temporary in install and is
      // gone before the first click; g_free releases the copy with the widget.
      g_object_set_data_full(G_OBJECT(widget), kIdKey, g_strdup(node.id.c_str()), g_free);
      // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK can cast.
      // It can capture nothing, so the Impl travels as user data.
      g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer self) {
                         const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
                         if (id != nullptr) static_cast<Impl*>(self)->actions.on_menu(id);
                       }),
                       this);
    }
    return {};
  }

  // The status task: an update at once, then every second while the texts change, each applied
  // on the main thread.
  void start() {
    task = std::jthread([this, weak = std::weak_ptr<int>(life)](std::stop_token stop) {
      auto due = std::chrono::steady_clock::now();
      while (!stop.stop_requested()) {
        // Nothing comes back while the texts are unchanged, so the main loop is not woken for it.
        if (auto update = status.next()) post(weak, std::move(*update));
        // Counting from the last due time, not from now, keeps the work of each round from adding
        // up as drift.
        due += kStatusPeriod;
        // If a round due at 0 s ends at 3.5 s, due would be 1 s; it becomes 3.5 s, giving one late
        // round and then 4.5 s, instead of a run of missed ones.
        if (const auto now = std::chrono::steady_clock::now(); due < now) due = now;  // no bursts
        if (!core::system_sleeper().sleep_until(due, stop)) return;
      }
    });
  }

  // Queued on the main thread, never applied on the status task's own: the indicator and the
  // menu are the main thread's alone.
  void post(std::weak_ptr<int> weak, TrayUpdate update) {
    post_to_main([this, weak = std::move(weak), update = std::move(update)] {
      // Checking without locking is enough because the destructor runs on the same thread and
      // cannot come between the check and the update.
      if (!weak.expired()) apply(update, *this);
    });
  }

  // May be called again: after the join the task is no longer joinable, so the destructor's call
  // does nothing.
  void stop() {
    if (task.joinable()) {
      task.request_stop();
      task.join();
    }
  }

  TrayActions actions;
  TrayStatus status;  // the status task's only
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  // Borrowed pointers; the menu tree owns the widgets.
  std::map<std::string, GtkWidget*> items;
  // The number is never read. Only the lifetime counts, as the sign that the Impl still exists.
  std::shared_ptr<int> life = std::make_shared<int>(0);
  // Declared last and so destroyed first, before the members that the task uses.
  std::jthread task;
};

namespace {

// A build folder has no installed icon: the image goes where the host can read it by name.
void use_own_icon(AppIndicator* indicator, const IndicatorSetup& setup) {
  // An icon that the theme already knows by this name is used as it is. The failures below only
  // leave the indicator without its own folder; they do not fail the installation.
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), setup.icon_name.c_str())) return;
  const auto folders = shell::web_view_folders();
  if (!folders) return;
  const std::filesystem::path folder = folders->cache.parent_path() / "icons";
  if (auto made = support::make_folder(folder, 0700); !made) {
    log::warn(kLogTarget, "the tray icon's folder could not be made", {{"error", made.error()}});
    return;
  }
  // The file is named after the icon, because the host looks for that name in the folder set
  // below.
  if (auto written = support::replace_file(folder / (setup.icon_name + ".svg"), embedded::icon_svg); !written) {
    log::warn(kLogTarget, "the tray icon could not be written", {{"error", written.error()}});
    return;
  }
  app_indicator_set_icon_theme_path(indicator, folder.c_str());
}

}  // namespace

std::expected<std::unique_ptr<TrayIndicator>, std::string> TrayIndicator::install(
    std::shared_ptr<const commands::AppState> state, TrayActions actions, IndicatorSetup setup) {
  // Read before state is moved away. The menu and TrayStatus start from this same language, so the
  // first update relabels only if the language has changed since.
  const Language language = language_for(state->language());
  auto impl = std::make_unique<Impl>(std::move(state), std::move(actions), language);

  impl->menu = gtk_menu_new();
  if (impl->menu == nullptr) return std::unexpected("the tray menu could not be created");
  // A new menu carries a floating reference; sinking it makes the Impl an owner, whatever the
  // indicator does with its own.
  g_object_ref_sink(impl->menu);
  if (auto built = impl->build(menu_layout(language), GTK_MENU_SHELL(impl->menu)); !built) {
    return std::unexpected(built.error());
  }
  // GTK 3 creates widgets hidden, so the entries must be shown explicitly.
  gtk_widget_show_all(impl->menu);

  impl->indicator = app_indicator_new(setup.id.c_str(), setup.icon_name.c_str(),
                                      APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (impl->indicator == nullptr) return std::unexpected("the status-bar icon could not be created");
  use_own_icon(impl->indicator, setup);
  app_indicator_set_title(impl->indicator, std::string(kInitialTooltip).c_str());
  app_indicator_set_menu(impl->indicator, GTK_MENU(impl->menu));
  // The indicator reports no left click of its own (its host opens the menu); a middle click
  // opens the window, as the open item does.
  app_indicator_set_secondary_activate_target(impl->indicator, impl->items.at(std::string(id_text(ItemId::open))));
  app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_ACTIVE);

  // Started last, so the early returns above never have a running task to end, and the first
  // update finds the menu and indicator complete.
  impl->start();
  log::info(kLogTarget, "tray installed", {{"german", language == Language::German}});
  return std::unique_ptr<TrayIndicator>(new TrayIndicator(std::move(impl)));
}

TrayIndicator::TrayIndicator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here because the unique_ptr needs the complete Impl to delete it.
TrayIndicator::~TrayIndicator() = default;

void TrayIndicator::stop() { impl_->stop(); }

}  // namespace bv::app::tray
