#pragma once
// The window "main": a GtkApplicationWindow holding the web view that shows the embedded page.
// It keeps the page on the application's own origin, carries the page's bridge messages to the
// bridge and their replies back, and delivers the back end's events to the page's listeners.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bv/app/gtk/application.hpp"

#include "bv/app/shell/app_config.hpp"
#include "bv/app/shell/bridge.hpp"

namespace bv::app::gtk {

class MainWindow {
 public:
  struct Setup {
    GtkApplication* application;
    WebKitWebContext* context;
    const shell::WindowConfig* config;
    shell::Bridge* bridge;
    bool controlled_by_automation;
    bool developer_extras;
    std::function<CloseAction()> close_action;
    // Whether the window can be seen (shown and not minimised), on each change; false at first.
    std::function<void(bool)> watched_changed;
  };

  explicit MainWindow(Setup setup);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  bool exists() const { return window_ != nullptr; }

  void load_page();
  // On the main thread: hands one event to the page's listeners.
  void deliver(std::string_view event, std::string payload_json);

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  // Tells `watched_changed` when being seen changed.
  void update_watched();
  void send_event(std::string_view event, const std::string& payload_json);
  // The newest tick held back, when the page can take it.
  void send_pending_tick();
  // The notices that came while the page had no listener for them, once it has one.
  void send_held_notices();

  Setup setup_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool iconified_ = false;
  std::optional<bool> watched_;
  bool tick_in_flight_ = false;
  std::optional<std::string> pending_tick_;
  static constexpr std::size_t kMaxHeldNotices = 16;
  std::vector<std::string> held_notices_;
  std::int64_t last_crash_us_ = 0;
  int crashes_ = 0;
};

}  // namespace bv::app::gtk
