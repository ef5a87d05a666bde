// The real status-bar icon on a private session bus with a StatusNotifier watcher and host of
// the test's own, under Xvfb: the item registers, shows the icon, the tooltip as its title and
// the menu over dbusmenu in the interface language, and a click sent over the bus reaches the
// menu handler. Every wait has a deadline, none is a measure of speed.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "bv/app/commands/app_state.hpp"
#include "bv/app/tray/tray_indicator.hpp"
#include "bv/daemon/daemon.hpp"
#include "bv/heartbeat/heartbeat.hpp"

namespace bv::app::tray {
namespace {

namespace fs = std::filesystem;
constexpr auto kDeadline = std::chrono::seconds(60);

// Runs the main loop until `done` or the deadline; true when done.
bool run_until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) g_usleep(2000);
  }
  return true;
}

constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// The watcher a desktop's panel runs, with a host registered: it records the items.
class Watcher {
 public:
  Watcher() {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus_ == nullptr) {
      ADD_FAILURE() << "no session bus: " << error->message;
      g_clear_error(&error);
      return;
    }
    node_ = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&Watcher::on_call, &Watcher::on_get, nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable,
                                                      this, nullptr, &error);
    if (registration_ == 0) {
      ADD_FAILURE() << error->message;
      g_clear_error(&error);
    }
    owner_ = g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                          &Watcher::on_acquired, nullptr, this, nullptr);
  }
  ~Watcher() {
    if (owner_ != 0) g_bus_unown_name(owner_);
    if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
    if (node_ != nullptr) g_dbus_node_info_unref(node_);
    if (bus_ != nullptr) g_object_unref(bus_);
  }

  GDBusConnection* bus() const { return bus_; }
  bool owned = false;
  std::string item_sender;  // the bus name of the item's connection
  std::string item_path;    // the object path it registered (or the default one)

 private:
  static void on_acquired(GDBusConnection*, const gchar*, gpointer self) { static_cast<Watcher*>(self)->owned = true; }

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Watcher*>(data);
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      // An item names either its object path (on the caller's connection) or a bus name.
      self->item_sender = sender;
      self->item_path = service[0] == '/' ? service : "/StatusNotifierItem";
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                          gpointer data) {
    auto* self = static_cast<Watcher*>(data);
    const std::string_view name(property);
    if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (name == "ProtocolVersion") return g_variant_new_int32(0);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    if (!self->item_sender.empty()) {
      g_variant_builder_add(&items, "s", (self->item_sender + self->item_path).c_str());
    }
    return g_variant_builder_end(&items);
  }

  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
};

// A method call on the bus, the reply run through the main loop; null on an error.
GVariant* call(GDBusConnection* bus, const std::string& name, const std::string& path, const char* interface,
               const char* method, GVariant* parameters) {
  GVariant* reply = nullptr;
  bool finished = false;
  struct Pending {
    GVariant** reply;
    bool* finished;
  } pending{&reply, &finished};
  g_dbus_connection_call(
      bus, name.c_str(), path.c_str(), interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 30'000,
      nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        GError* error = nullptr;
        *p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (error != nullptr) {
          ADD_FAILURE() << error->message;
          g_clear_error(&error);
        }
        *p->finished = true;
      },
      &pending);
  EXPECT_TRUE(run_until([&] { return finished; }));
  return reply;
}

std::string string_property(const Watcher& watcher, const char* property) {
  GVariant* reply = call(watcher.bus(), watcher.item_sender, watcher.item_path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", property));
  if (reply == nullptr) return "<no reply>";
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr)
                                                                         : g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                                                                               ? g_variant_get_string(value, nullptr)
                                                                               : "<not text>";
  g_variant_unref(value);
  g_variant_unref(reply);
  return text;
}

// One menu entry as the host sees it over dbusmenu.
struct Entry {
  std::int32_t id = 0;
  std::string label;
  std::string type;  // "separator" or empty
  bool enabled = true;
  std::vector<Entry> children;
};

Entry read_entry(GVariant* node) {
  Entry entry;
  GVariant* properties = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &entry.id, &properties, &children);
  const gchar* text = nullptr;
  if (g_variant_lookup(properties, "label", "&s", &text)) entry.label = text;
  if (g_variant_lookup(properties, "type", "&s", &text)) entry.type = text;
  gboolean enabled = TRUE;
  if (g_variant_lookup(properties, "enabled", "b", &enabled)) entry.enabled = enabled != FALSE;
  GVariantIter iter;
  g_variant_iter_init(&iter, children);
  GVariant* child = nullptr;
  while (g_variant_iter_next(&iter, "v", &child)) {
    entry.children.push_back(read_entry(child));
    g_variant_unref(child);
  }
  g_variant_unref(properties);
  g_variant_unref(children);
  return entry;
}

Entry menu_layout_over_bus(const Watcher& watcher, const std::string& menu_path) {
  GVariant* reply = call(watcher.bus(), watcher.item_sender, menu_path, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (reply == nullptr) return {};
  guint revision = 0;
  GVariant* root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  Entry entry = read_entry(root);
  g_variant_unref(root);
  g_variant_unref(reply);
  return entry;
}

struct Headless {
  std::string folder = [] {
    std::string pattern = (fs::temp_directory_path() / "bv-tray-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    return pattern;
  }();
  std::shared_ptr<daemon::Daemon> daemon = daemon::Daemon::create(fs::path(folder) / "borvane").daemon;
  std::shared_ptr<commands::AppState> state = std::make_shared<commands::AppState>(
      "0.6.0", daemon, heartbeat::Heartbeat::create("0.6.0", std::nullopt));
  ~Headless() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

TEST(TrayIndicator, RegistersWithTheHostAndShowsItsMenuTitleAndIconOverTheBus) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  Watcher watcher;
  ASSERT_TRUE(run_until([&] { return watcher.owned; }));

  Headless h;
  h.state->set_language("de-AT");
  int shown = 0;
  TrayActions actions(h.daemon, TrayActions::Shell{[&] { ++shown; }, [](std::function<void()>) {}, [](int) {}});
  auto tray = TrayIndicator::install(h.state, std::move(actions), IndicatorSetup{"borvane-main", "borvane"});
  ASSERT_TRUE(tray) << tray.error();

  ASSERT_TRUE(run_until([&] { return !watcher.item_sender.empty(); })) << "the item never registered";
  EXPECT_EQ(string_property(watcher, "Id"), "borvane-main");
  EXPECT_EQ(string_property(watcher, "Status"), "Active");
  EXPECT_EQ(string_property(watcher, "IconName"), "borvane");
  // The status task's first update comes at once: the tooltip becomes the title.
  ASSERT_TRUE(run_until([&] { return string_property(watcher, "Title") == "Borvane — L 0%  R 0%"; }))
      << string_property(watcher, "Title");

  const std::string menu_path = string_property(watcher, "Menu");
  ASSERT_FALSE(menu_path.empty());
  const Entry root = menu_layout_over_bus(watcher, menu_path);
  ASSERT_EQ(root.children.size(), 7U);
  const auto& top = root.children;
  EXPECT_EQ(top[0].label, "○ Warte auf Simulator …");
  EXPECT_FALSE(top[0].enabled);
  EXPECT_EQ(top[1].label, "○ Controller getrennt");
  EXPECT_FALSE(top[1].enabled);
  EXPECT_EQ(top[2].type, "separator");
  EXPECT_EQ(top[3].label, "Borvane öffnen");
  EXPECT_TRUE(top[3].enabled);
  EXPECT_EQ(top[4].label, "Wind");
  ASSERT_EQ(top[4].children.size(), 3U);
  EXPECT_EQ(top[4].children[0].label, "Wind einschalten");
  EXPECT_EQ(top[4].children[1].label, "Wind ausschalten");
  EXPECT_EQ(top[4].children[2].label, "Manueller Modus");
  EXPECT_EQ(top[5].type, "separator");
  EXPECT_EQ(top[6].label, "Borvane beenden");

  // A click on "Wind ausschalten" as the host sends it.
  const std::int32_t disable_id = top[4].children[1].id;
  GVariant* clicked = call(watcher.bus(), watcher.item_sender, menu_path, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", disable_id, "clicked", g_variant_new_int32(0), 0U));
  if (clicked != nullptr) g_variant_unref(clicked);
  EXPECT_TRUE(run_until([&] { return h.daemon->control_mode() == daemon::ControlMode(daemon::control::Disabled{}); }));
  // And on "Borvane öffnen".
  clicked = call(watcher.bus(), watcher.item_sender, menu_path, "com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", top[3].id, "clicked", g_variant_new_int32(0), 0U));
  if (clicked != nullptr) g_variant_unref(clicked);
  EXPECT_TRUE(run_until([&] { return shown == 1; }));

  // The page switches to English: the fixed texts follow at the next status update.
  h.state->set_language("en");
  EXPECT_TRUE(run_until([&] {
    const Entry now = menu_layout_over_bus(watcher, menu_path);
    return now.children.size() == 7 && now.children[3].label == "Open Borvane" &&
           now.children[6].label == "Quit Borvane" && now.children[0].label == "○ Waiting for simulator…";
  }));

  (*tray)->stop();
  tray->reset();
  h.daemon->shutdown();
}

}  // namespace
}  // namespace bv::app::tray
