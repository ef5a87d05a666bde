#include "main_window.hpp"

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "bv/app/assets/page_server.hpp"
#include "bv/app/shell/event_emitter.hpp"
#include "bv/app/shell/navigation.hpp"
#include "bv/core/log.hpp"
#include "bv/support/utf8.hpp"
#include "embedded_text.hpp"
#include "open_outside.hpp"
#include "bv/app/main_thread.hpp"

namespace bv::app::gtk {
namespace {

constexpr std::string_view kLogTarget = "bv_app::window";
constexpr const char* kChannel = "borvane";
// The script world that alone holds the channel to the shell, and the bridge's relay to it.
constexpr const char* kBridgeWorld = "borvane-bridge";
constexpr const char* kEventCall = "window.__BORVANE_EVENT__(event, payload);";
constexpr const char* kEventSource = "borvane://localhost/bridge-event";
constexpr std::int64_t kCrashWindowUs = 60'000'000;
constexpr int kMaxReloadsAfterCrash = 3;

// Two of WebKit's switches, for the cost of a page whose read-outs tick many times a second:
// - the main area scrolls on the main thread: a scroller composited for scrolling on the
//   compositor's thread adds its layers to every frame the compositor draws (on a software GL
//   driver a fifth to nearly half of each frame of a ticking page), and the page's main thread has
//   little else to do;
// - the compositor draws again only what the page repainted (its damage) rather than the whole
//   window for every frame: a tick changes a few small read-outs, and on a software GL driver
//   drawing the whole window 25 times a second was the largest cost of a ticking page.
// A build of WebKit without one of them keeps its default.
struct FeatureSetting {
  std::string_view identifier;
  bool enabled;
};
constexpr std::array kFeatureSettings{
    FeatureSetting{"AsyncOverflowScrolling", false},
    FeatureSetting{"UseDamagingInformationForCompositing", true},
};

void apply_feature_settings(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const std::string_view identifier(webkit_feature_get_identifier(feature));
    for (const FeatureSetting& setting : kFeatureSettings) {
      if (identifier == setting.identifier) webkit_settings_set_feature_enabled(settings, feature, setting.enabled ? TRUE : FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

std::string valid_utf8(std::string text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  return support::lossy_utf8({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// One pending answer to a page's bridge call. It is given exactly once, on the main thread; a
// reply function dropped unanswered (on any thread) still answers, with a plain refusal.
class PageReply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PageReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  void answer(const shell::Reply& reply) {
    if (answered_) return;
    answered_ = true;
    std::string text = shell::encode_reply(reply);
    if (text.find('\0') != std::string::npos || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
      log::error(kLogTarget, "a reply to the page was not valid text");
      text = shell::encode_reply(shell::Reply::rejection("the shell could not send its answer"));
    }
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool answered_ = false;
};

shell::ReplyFn page_reply_fn(WebKitScriptMessageReply* reply, JSCContext* context) {
  std::shared_ptr<PageReply> state(new PageReply(reply, context), [](PageReply* pending) {
    post_to_main([pending] {
      pending->answer(shell::Reply::rejection("the command ended without an answer"));
      delete pending;
    });
  });
  return [state = std::move(state)](shell::Reply reply) mutable {
    if (!state) return;  // answered already
    post_to_main([state = std::move(state), reply = std::move(reply)] { state->answer(reply); });
  };
}

void open_outside(GtkWindow* window, const char* uri) {
  log::info(kLogTarget, "opening a link in the default application", {{"uri", uri}});
  GAppInfo* app = default_handler(uri);
  GError* error = nullptr;
  bool opened = false;
  if (app != nullptr) {
    GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(window)));
    opened = launch_with_starting_limit(app, uri, G_APP_LAUNCH_CONTEXT(launch), &error);
    g_object_unref(launch);
    g_object_unref(app);
  }
  if (!opened) {
    log::warn(kLogTarget, "the link could not be opened",
              {{"uri", uri}, {"error", error != nullptr ? error->message : "no application opens it"}});
    if (error != nullptr) g_error_free(error);
  }
}

// The context menu keeps editing and copying, and the inspector where developer extras are on;
// the browser's own navigation, download and new-window entries have no place in the window.
bool keep_menu_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION:  // separators and custom items
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return true;
    default:
      return false;
  }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  bool previous_separator = true;  // no separator first
  for (GList* it = items; it != nullptr; it = it->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
    const bool separator = webkit_context_menu_item_is_separator(item);
    if (!keep_menu_action(webkit_context_menu_item_get_stock_action(item)) || (separator && previous_separator)) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    previous_separator = separator;
  }
  g_list_free(items);
  const guint count = webkit_context_menu_get_n_items(menu);
  if (count > 0) {
    WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, count - 1);
    if (webkit_context_menu_item_is_separator(last)) webkit_context_menu_remove(menu, last);
  }
  return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: no menu
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  log::info(kLogTarget, "page permission request denied", {{"kind", G_OBJECT_TYPE_NAME(request)}});
  webkit_permission_request_deny(request);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

MainWindow::MainWindow(Setup setup) : setup_(std::move(setup)) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string origin_pattern = std::string(assets::kPageOrigin) + "/*";
  const std::array<const char*, 2> allowed{origin_pattern.c_str(), nullptr};
  // Only the top frame of the page gets the bridge, and the channel lives in a world of its own:
  // a frame inside the page (which the policy lets hold only what the page writes into it) finds
  // neither.
  WebKitUserScript* scripts[] = {
      webkit_user_script_new_for_world(embedded::bridge_channel, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allowed.data(), nullptr),
      webkit_user_script_new(embedded::bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed.data(), nullptr),
  };
  for (WebKitUserScript* script : scripts) {
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  g_signal_connect(content, "script-message-with-reply-received::borvane", G_CALLBACK(&MainWindow::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel, kBridgeWorld);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", setup_.developer_extras ? TRUE : FALSE,            //
      "enable-write-console-messages-to-stdout", setup_.developer_extras ? TRUE : FALSE,
      "javascript-can-open-windows-automatically", FALSE,                           //
      "javascript-can-access-clipboard", FALSE,                                     //
      "enable-back-forward-navigation-gestures", FALSE,                             //
      "allow-file-access-from-file-urls", FALSE,                                    //
      "allow-universal-access-from-file-urls", FALSE,                               //
      "enable-html5-database", FALSE,                                               //
      nullptr);
  apply_feature_settings(settings);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,                        //
                                       "web-context", setup_.context,               //
                                       "user-content-manager", content,             //
                                       "settings", settings,                        //
                                       "is-controlled-by-automation", setup_.controlled_by_automation ? TRUE : FALSE,
                                       nullptr));
  g_object_unref(content);
  g_object_unref(settings);

  const shell::WindowConfig& config = *setup_.config;
  window_ = GTK_WINDOW(gtk_application_window_new(setup_.application));
  const std::string title(config.title);
  gtk_window_set_title(window_, title.c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  gtk_window_set_resizable(window_, config.resizable ? TRUE : FALSE);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&MainWindow::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&MainWindow::on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&MainWindow::on_web_process_terminated), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&MainWindow::on_delete), this);
  // Shown again: the page catches up with the newest snapshot at once. Hidden: ticks stop, and
  // the one held back would be out of date by the time the window shows again.
  g_signal_connect(window_, "show", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* window = static_cast<MainWindow*>(self);
                     window->send_pending_tick();
                     window->update_watched();
                   }),
                   this);
  g_signal_connect(window_, "hide", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* window = static_cast<MainWindow*>(self);
                     window->pending_tick_.reset();
                     window->update_watched();
                   }),
                   this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&MainWindow::on_window_state), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&MainWindow::on_destroy), this);
  update_watched();
}

gboolean MainWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  window->iconified_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  window->update_watched();
  return FALSE;
}

void MainWindow::update_watched() {
  const bool watched = window_ != nullptr && gtk_widget_get_visible(GTK_WIDGET(window_)) && !iconified_;
  if (watched_ == watched) return;
  watched_ = watched;
  if (setup_.watched_changed) setup_.watched_changed(watched);
}

void MainWindow::load_page() {
  if (view_ == nullptr) return;
  const std::string uri(assets::kPageStartUri);
  webkit_web_view_load_uri(view_, uri.c_str());
}

gboolean MainWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  shell::ReplyFn answer = page_reply_fn(reply, jsc_value_get_context(value));
  const char* page = window->view_ != nullptr ? webkit_web_view_get_uri(window->view_) : nullptr;
  if (!jsc_value_is_string(value)) {
    answer(shell::Reply::rejection("the shell received a malformed request"));
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  window->setup_.bridge->handle(page != nullptr ? page : "", text != nullptr ? text : "", std::move(answer));
  g_free(text);
  window->send_held_notices();
  return TRUE;
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Nothing is downloaded: a response the view cannot show is dropped.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
      log::info(kLogTarget, "download refused");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  const shell::NavigationRequest request{
      uri != nullptr ? uri : "",
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
      webkit_navigation_action_is_user_gesture(action) != FALSE,
      (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0,
  };
  switch (shell::decide_navigation(request)) {
    case shell::NavigationVerdict::Allow:
      webkit_policy_decision_use(decision);
      break;
    case shell::NavigationVerdict::OpenOutside:
      webkit_policy_decision_ignore(decision);
      if (window->window_ != nullptr) open_outside(window->window_, uri);
      break;
    case shell::NavigationVerdict::Refuse:
      log::info(kLogTarget, "navigation away from the page refused", {{"uri", request.uri}});
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // A new document: its listeners start afresh and no tick of the old one is outstanding.
  window->setup_.bridge->reset_page();
  window->tick_in_flight_ = false;
  window->pending_tick_.reset();
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  switch (window->setup_.close_action ? window->setup_.close_action() : CloseAction::Close) {
    case CloseAction::Close:
      return FALSE;
    case CloseAction::Hide:
      gtk_widget_hide(GTK_WIDGET(window->window_));
      return TRUE;
    case CloseAction::Minimise:
      gtk_window_iconify(window->window_);
      return TRUE;
  }
  return FALSE;
}

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  window->window_ = nullptr;
  window->view_ = nullptr;
}

void MainWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                         : "was ended";
  const std::int64_t now = g_get_monotonic_time();
  if (now - window->last_crash_us_ > kCrashWindowUs) window->crashes_ = 0;
  window->last_crash_us_ = now;
  if (++window->crashes_ > kMaxReloadsAfterCrash) {
    log::error(kLogTarget, "the page's web process ended again; not reloading", {{"reason", why}});
    return;
  }
  log::warn(kLogTarget, "the page's web process ended; reloading the page", {{"reason", why}});
  window->load_page();
}

void MainWindow::deliver(std::string_view event, std::string payload_json) {
  if (view_ == nullptr) return;
  if (!setup_.bridge->has_listeners(event)) {
    // A notice that comes before the page listens (a slow start) waits for it: the user must
    // still see it. Other events are out of date by then.
    if (event == shell::kNoticeEvent && held_notices_.size() < kMaxHeldNotices) held_notices_.push_back(std::move(payload_json));
    return;
  }
  if (event == shell::kTickEvent) {
    // Ticks are snapshots: while one is on its way, or while the window is hidden and nobody
    // sees the page, only the newest waiting one is kept.
    if (tick_in_flight_ || !gtk_widget_get_visible(GTK_WIDGET(window_))) {
      pending_tick_ = std::move(payload_json);
      return;
    }
    tick_in_flight_ = true;
  }
  send_event(event, payload_json);
}

void MainWindow::send_pending_tick() {
  if (!pending_tick_ || tick_in_flight_ || view_ == nullptr || !gtk_widget_get_visible(GTK_WIDGET(window_))) return;
  std::string next = std::move(*pending_tick_);
  pending_tick_.reset();
  tick_in_flight_ = true;
  send_event(shell::kTickEvent, next);
}

void MainWindow::send_held_notices() {
  // After the reply that gave the page its listener, so the page knows the listener's id first.
  if (held_notices_.empty() || view_ == nullptr || !setup_.bridge->has_listeners(shell::kNoticeEvent)) return;
  for (const auto& notice : std::exchange(held_notices_, {})) send_event(shell::kNoticeEvent, notice);
}

void MainWindow::send_event(std::string_view event, const std::string& payload_json) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  const std::string name = valid_utf8(std::string(event));
  const std::string payload = valid_utf8(payload_json);
  g_variant_dict_insert_value(&arguments, "event", g_variant_new_string(name.c_str()));
  g_variant_dict_insert_value(&arguments, "payload", g_variant_new_string(payload.c_str()));
  const bool tick = event == shell::kTickEvent;
  webkit_web_view_call_async_javascript_function(
      view_, kEventCall, -1, g_variant_dict_end(&arguments), nullptr, kEventSource, nullptr,
      tick ? +[](GObject* source, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
          g_object_unref(value);
        } else {
          log::debug(kLogTarget, "a tick did not reach the page", {{"error", error->message}});
          g_error_free(error);
        }
        auto* window = static_cast<MainWindow*>(self);
        window->tick_in_flight_ = false;
        window->send_pending_tick();
      }
           : +[](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
          g_object_unref(value);
        } else {
          log::warn(kLogTarget, "an event did not reach the page", {{"error", error->message}});
          g_error_free(error);
        }
      },
      this);
}

}  // namespace bv::app::gtk
