// The real status-bar icon on a private session bus with the testkit's StatusNotifier watcher and
// a host, under Xvfb: the item registers, shows the icon, the tooltip as its title and
// the menu over dbusmenu in the interface language, and a click sent over the bus reaches the
// menu handler. Every wait has a deadline, none is a measure of speed.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "bv/app/commands/app_state.hpp"
#include "bv/app/tray/tray_indicator.hpp"
#include "bv/daemon/daemon.hpp"
#include "bv/heartbeat/heartbeat.hpp"
#include "bv/testkit/fake_tray_watcher.hpp"
#include "main_loop.hpp"

namespace bv::app::tray {
namespace {

namespace fs = std::filesystem;
using bv::app::tray::testing::run_until;

// What the tests below ask of the item over the bus: the test's own connection, and the item
// as the watcher has it.
struct ItemOnBus {
  GDBusConnection* bus = nullptr;
  std::string item_sender;  // the bus name of the item's connection
  std::string item_path;    // the object path it registered (or the default one)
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

std::string string_property(const ItemOnBus& on_bus, const char* property) {
  GVariant* reply = call(on_bus.bus, on_bus.item_sender, on_bus.item_path, "org.freedesktop.DBus.Properties", "Get",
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

Entry menu_layout_over_bus(const ItemOnBus& on_bus, const std::string& menu_path) {
  GVariant* reply = call(on_bus.bus, on_bus.item_sender, menu_path, "com.canonical.dbusmenu", "GetLayout",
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
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(address, nullptr) << "no session bus";
  auto panel = testkit::FakeTrayWatcher::start(address, {.host = true});
  ASSERT_TRUE(panel) << panel.error();
  ItemOnBus on_bus;
  on_bus.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(on_bus.bus, nullptr);

  Headless h;
  h.state->set_language("de-AT");
  int shown = 0;
  TrayActions actions(h.daemon, TrayActions::Shell{[&] { ++shown; }, [](std::function<void()>) {}, [](int) {}});
  auto tray = TrayIndicator::install(h.state, std::move(actions), IndicatorSetup{"borvane-main", "borvane"});
  ASSERT_TRUE(tray) << tray.error();

  std::optional<testkit::FakeTrayWatcher::Item> item;
  ASSERT_TRUE(run_until([&] { return (item = (*panel)->item()).has_value(); })) << "the item never registered";
  on_bus.item_sender = item->sender;
  on_bus.item_path = item->path;
  EXPECT_EQ(string_property(on_bus, "Id"), "borvane-main");
  EXPECT_EQ(string_property(on_bus, "Status"), "Active");
  EXPECT_EQ(string_property(on_bus, "IconName"), "borvane");
  // The status task's first update comes at once: the tooltip becomes the title.
  ASSERT_TRUE(run_until([&] { return string_property(on_bus, "Title") == "Borvane — L 0%  R 0%"; }))
      << string_property(on_bus, "Title");

  const std::string menu_path = string_property(on_bus, "Menu");
  ASSERT_FALSE(menu_path.empty());
  const Entry root = menu_layout_over_bus(on_bus, menu_path);
  ASSERT_EQ(root.children.size(), 7U);
  const auto& top = root.children;
  EXPECT_EQ(top[0].label, "○ Warte auf Simulation …");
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
  GVariant* clicked = call(on_bus.bus, on_bus.item_sender, menu_path, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", disable_id, "clicked", g_variant_new_int32(0), 0U));
  if (clicked != nullptr) g_variant_unref(clicked);
  EXPECT_TRUE(run_until([&] { return h.daemon->control_mode() == daemon::ControlMode(daemon::control::Disabled{}); }));
  // And on "Borvane öffnen".
  clicked = call(on_bus.bus, on_bus.item_sender, menu_path, "com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", top[3].id, "clicked", g_variant_new_int32(0), 0U));
  if (clicked != nullptr) g_variant_unref(clicked);
  EXPECT_TRUE(run_until([&] { return shown == 1; }));

  // The page switches to English: the fixed texts follow at the next status update.
  h.state->set_language("en");
  EXPECT_TRUE(run_until([&] {
    const Entry now = menu_layout_over_bus(on_bus, menu_path);
    return now.children.size() == 7 && now.children[3].label == "Open Borvane" &&
           now.children[6].label == "Quit Borvane" && now.children[0].label == "○ Waiting for simulator…";
  }));

  (*tray)->stop();
  tray->reset();
  h.daemon->shutdown();
  g_object_unref(on_bus.bus);
}

}  // namespace
}  // namespace bv::app::tray
