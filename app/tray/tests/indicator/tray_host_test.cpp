// The watch for a tray host, on the test's session bus against the testkit's fake watcher: no
// watcher means no host, told as the first answer; the watcher's host is seen when it comes and
// when it goes, whether the panel's own or one that registers over the bus and then leaves it.
// Every wait has a deadline, none is a measure of speed.

#include <cstdlib>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "bv/app/tray/tray_host.hpp"
#include "bv/testkit/fake_tray_watcher.hpp"
#include "main_loop.hpp"

namespace bv::app::tray {
namespace {

using bv::app::tray::testing::run_until;

std::string session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address == nullptr ? std::string() : std::string(address);
}

// Whether the name has an owner on the bus, asked of the bus itself.
bool name_owned(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 30'000, nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

TEST(TrayHostWatch, SeesThePanelsHostComeAndGoAndTheWatcherLeave) {
  ASSERT_FALSE(session_bus().empty()) << "no session bus";
  std::vector<bool> changes;
  TrayHostWatch watch([&](bool present) { changes.push_back(present); });
  // No watcher on the bus: no host, and that first answer is told.
  EXPECT_FALSE(watch.host_present());
  ASSERT_TRUE(run_until([&] { return !changes.empty(); })) << "the first answer was never told";
  EXPECT_EQ(changes, std::vector<bool>{false});

  auto watcher = testkit::FakeTrayWatcher::start(session_bus(), {.host = true});
  ASSERT_TRUE(watcher) << watcher.error();
  ASSERT_TRUE(run_until([&] { return watch.host_present(); })) << "the watcher's host was never seen";
  (*watcher)->set_host(false);
  ASSERT_TRUE(run_until([&] { return !watch.host_present(); })) << "the host's leaving was never seen";
  (*watcher)->set_host(true);
  ASSERT_TRUE(run_until([&] { return watch.host_present(); }));
  watcher->reset();
  ASSERT_TRUE(run_until([&] { return !watch.host_present(); })) << "the watcher's leaving was never seen";
  EXPECT_EQ(changes, (std::vector<bool>{false, true, false, true, false}));
}

TEST(TrayHostWatch, SeesAHostThatRegistersOverTheBusUntilItsConnectionLeaves) {
  ASSERT_FALSE(session_bus().empty()) << "no session bus";
  auto watcher = testkit::FakeTrayWatcher::start(session_bus(), {.host = false});
  ASSERT_TRUE(watcher) << watcher.error();
  std::vector<bool> changes;
  TrayHostWatch watch([&](bool present) { changes.push_back(present); });

  // The panel: a connection of its own that registers as the host.
  GDBusConnection* panel = g_dbus_connection_new_for_address_sync(
      session_bus().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(name_owned(panel, "org.kde.StatusNotifierWatcher"));
  // The watch has read the watcher's answer (no host); a host only now registers.
  ASSERT_TRUE(run_until([&] { return !changes.empty(); })) << "the watcher's first answer was never told";
  EXPECT_FALSE(watch.host_present());
  GVariant* registered = g_dbus_connection_call_sync(
      panel, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
      "RegisterStatusNotifierHost", g_variant_new("(s)", g_dbus_connection_get_unique_name(panel)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 30'000, nullptr, nullptr);
  ASSERT_NE(registered, nullptr);
  g_variant_unref(registered);
  ASSERT_TRUE(run_until([&] { return watch.host_present(); })) << "the registered host was never seen";

  g_dbus_connection_close_sync(panel, nullptr, nullptr);
  g_object_unref(panel);
  ASSERT_TRUE(run_until([&] { return !watch.host_present(); })) << "the host's leaving the bus was never seen";
  EXPECT_EQ(changes, (std::vector<bool>{false, true, false}));
}

}  // namespace
}  // namespace bv::app::tray
