// Application settings, profiles, saving and its failures, the restart check, connecting.

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "bv/core/log.hpp"
#include "daemon_rig.hpp"

namespace bv::daemon::testing {
namespace {

using namespace std::chrono_literals;

// A configuration folder that cannot be made: its parent is a regular file.
fs::path unwritable_folder(const TempFolder& tmp) {
  // Creating a folder below a regular file fails whatever rights the user has, which taking away
  // permissions would not ensure.
  const fs::path blocker = tmp.path() / "not-a-folder";
  // The temporary stream is closed at the end of this statement, so the file exists before the
  // path is returned.
  std::ofstream(blocker) << "x";
  return blocker / "borvane";
}

TEST(AppSettings, TheSettingsPageKeepsTheRememberedControllerAndNormalisesTheLayout) {
  TempFolder tmp;
  Rig rig;
  auto [daemon, warning] = rig.create(tmp.path());
  ASSERT_TRUE(daemon->update_app_settings([](AppSettings& a) {
    a.lastDeviceAddress = "/dev/ttyUSB0";
    a.lastDeviceTransport = core::TransportKind::Serial;
    a.deviceConfig.failsafeTimeoutMs = 1500;
  }));

  // A copy, as the settings page would send it back. The controller address, transport and device
  // configuration are changed on purpose to show that the page cannot overwrite them.
  AppSettings page = daemon->app_settings();
  page.lastDeviceAddress = "10.0.0.9";
  page.lastDeviceTransport = core::TransportKind::Tcp;
  page.deviceConfig.failsafeTimeoutMs = 9;
  page.uiRateHz = 60.0F;
  // One channel more than the six a layout keeps, so the normalising has something to cut.
  page.fanLayout.channels.assign(7, core::FanChannel{"Fan", true, 0.0F, 100.0F, std::nullopt});
  const std::uint64_t revision = daemon->settings_revision();
  ASSERT_TRUE(daemon->apply_ui_app_settings(page));

  const AppSettings now = daemon->app_settings();
  EXPECT_EQ(now.lastDeviceAddress, "/dev/ttyUSB0");
  EXPECT_EQ(now.lastDeviceTransport, core::TransportKind::Serial);
  EXPECT_EQ(now.deviceConfig.failsafeTimeoutMs, 1500U);
  EXPECT_EQ(now.uiRateHz, 60.0F);
  EXPECT_EQ(now.fanLayout.channels.size(), 6U);
  EXPECT_EQ(now.fanLayout, core::FanLayout::normalised(page.fanLayout));
  // The engine reads its layout from the inputs, so the normalised one has to arrive there as well
  // as in the settings.
  EXPECT_EQ(daemon->inputs().layout.get(), now.fanLayout);
  // Application settings do not take part in the profile resolution, so the revision stays.
  EXPECT_EQ(daemon->settings_revision(), revision);
  // The file must hold the merged and normalised settings, not the page as it was sent.
  EXPECT_EQ(read_back(tmp.path()).app, now);
}

TEST(Profiles, AChangeThatFindsNothingStillResolvesAndSaves) {
  TempFolder tmp;
  Rig rig;
  auto [daemon, warning] = rig.create(tmp.path());
  ASSERT_TRUE(daemon->update_profiles([](core::ProfileStore& store) {
    (void)store.rename_profile("no-such-profile", "x", 5);
  }));
  // The callback's own result is not looked at: running it is enough for one resolution and one
  // write.
  EXPECT_EQ(daemon->settings_revision(), 1U);
  EXPECT_EQ(daemon->settings_writes(), 1U);
  EXPECT_TRUE(fs::exists(tmp.path() / "borvane.json"));
}

TEST(Profiles, APinTakesEffectThroughTheResolution) {
  TempFolder tmp;
  Rig rig;
  auto [daemon, warning] = rig.create(tmp.path());
  std::string id;
  ASSERT_TRUE(daemon->update_profiles([&](core::ProfileStore& store) {
    // The profile is scoped to a game, but no session is running. It can become active only
    // through the pin.
    id = store.create_profile("Quiet", core::GameScope{"acc"}, "quiet", 5)->id;
    store.pinnedProfileId = id;
  }));
  EXPECT_EQ(daemon->snapshot().activeProfileId, id);
  EXPECT_EQ(daemon->snapshot().profileChain, (std::vector<std::string>{"global", id}));
  EXPECT_EQ(daemon->wind_settings(), daemon->resolve_settings(std::nullopt, std::nullopt, std::nullopt).settings);
}

TEST(Save, AFailedSaveIsReturnedLoggedAndTheChangeKept) {
  TempFolder tmp;
  Rig rig;
  // The daemon can still be created on such a folder; the failure shows only when something is
  // saved.
  auto [daemon, warning] = rig.create(unwritable_folder(tmp));
  bv::log::Capture capture;

  auto result = daemon->update_profiles([](core::ProfileStore& store) {
    (void)store.rename_profile("global", "Everything", 5);
  });
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("could not write the settings file: ")) << result.error();
  // The message must go on after the prefix with a reason.
  EXPECT_GT(result.error().size(), std::string_view("could not write the settings file: ").size());
  // Nothing is rolled back: the new name stays in memory although the file was not written.
  EXPECT_EQ(daemon->profiles().get("global")->name, "Everything");

  auto app = daemon->update_app_settings([](AppSettings& a) { a.language = "de"; });
  ASSERT_FALSE(app);
  EXPECT_EQ(daemon->app_settings().language, "de");
  EXPECT_FALSE(daemon->apply_ui_app_settings(daemon->app_settings()));

  const auto warnings = capture.find("settings could not be saved", Daemon::kLogTarget);
  // One warning for each of the three failed calls above.
  ASSERT_EQ(warnings.size(), 3U);
  EXPECT_EQ(warnings[0].level, bv::log::Level::Warn);
  EXPECT_EQ(warnings[0].field("error"), result.error());
}

TEST(Save, AFailedCoalescedSaveIsLoggedThoughNobodyIsTold) {
  TempFolder tmp;
  Rig rig;
  auto [daemon, warning] = rig.create(unwritable_folder(tmp));
  bv::log::Capture capture;
  daemon->apply_wind_settings_local(core::WindSettings::defaults(), std::nullopt);
  // The writer thread may already have taken the request. Then the flush finds nothing pending and
  // wait_idle() waits for that write; otherwise the flush writes on this thread. In both cases
  // there is one attempt and one warning.
  daemon->flush_pending_save();
  daemon->pending_save().wait_idle();
  const auto warnings = capture.find("settings could not be saved", Daemon::kLogTarget);
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_TRUE(warnings[0].field("error")->starts_with("could not write the settings file: "));
}

TEST(Save, WritesTheStateAsItIsAtTheWrite) {
  TempFolder tmp;
  Rig rig;
  // Neither folder exists yet, so the save has to create both levels.
  auto [daemon, warning] = rig.create(tmp.path() / "new" / "borvane");
  ASSERT_TRUE(daemon->update_app_settings([](AppSettings& a) { a.remotePort = 4000; }));
  const PersistedState back = read_back(tmp.path() / "new" / "borvane");
  EXPECT_EQ(back.app.remotePort, 4000);
  EXPECT_EQ(back.profiles, daemon->profiles());
  EXPECT_EQ(back.version, kCurrentSettingsVersion);
}

TEST(SafeToRestart, QuietTelemetryAQuietModeStillFansAndNoFirmwareWork) {
  TempFolder tmp;
  Rig rig;
  auto [daemon, warning] = rig.create(tmp.path());
  EXPECT_TRUE(daemon->safe_to_restart());  // no frame yet, telemetry mode, fans at 0

  daemon->inputs().frame_at.set(rig.clock.now());
  // Telemetry must have been quiet for 30 s, limit included: 29.999 s is too early, and one
  // millisecond more is enough.
  rig.clock.advance(29s + 999ms);
  EXPECT_FALSE(daemon->safe_to_restart());
  rig.clock.advance(1ms);
  EXPECT_TRUE(daemon->safe_to_restart());

  daemon->set_control_mode(control::Disabled{});
  EXPECT_TRUE(daemon->safe_to_restart());
  // Manual mode blocks a restart even with both levels at zero; the mode counts, not the speed.
  daemon->set_control_mode(control::Manual{0.0F, 0.0F, false});
  EXPECT_FALSE(daemon->safe_to_restart());
  daemon->set_control_mode(control::Telemetry{});

  // Fans still turning in the local snapshot.
  TickReport r;
  // Only the last of the extra outputs turns, at 0.1 percent, so looking at left and right alone
  // would miss it.
  r.fans = {0, 0, {0, 0, 0, 1}};
  r.output.fans = r.fans;
  r.measuredRateHz = 100.0F;
  // Tick 0 refreshes the snapshot, which is where the check reads the fan levels.
  daemon->on_tick(r);
  EXPECT_FALSE(daemon->safe_to_restart());
  r.fans = {};
  // Stopped fans are noticed only at the next refresh, so several ticks are needed; the fourth of
  // them has number 4.
  for (int i = 0; i < 4; ++i) daemon->on_tick(r);
  EXPECT_TRUE(daemon->safe_to_restart());

  rig.devices->ota = true;  // a wireless update runs
  EXPECT_FALSE(daemon->safe_to_restart());
  rig.devices->ota = false;
  // The update permit is checked apart from the devices' own update flag; either one alone blocks
  // the restart.
  rig.permit_held = true;  // a USB flash, or an update being started
  EXPECT_FALSE(daemon->safe_to_restart());
  rig.permit_held = false;
  EXPECT_TRUE(daemon->safe_to_restart());
}

TEST(ConnectDevice, RecordsTheAttemptAndHandsTheDeviceOn) {
  TempFolder tmp;
  Rig rig;
  auto [daemon, warning] = rig.create(tmp.path());
  core::DiscoveredDevice device;
  device.address = "/dev/ttyACM0";
  device.label = "Borvane Controller (USB)";
  daemon->connect_device(device);
  const auto events = daemon->diagnostics().events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].level, "info");
  EXPECT_EQ(events[0].source, "device");
  // The event names the device by its label, not by its address.
  EXPECT_EQ(events[0].message, "connecting to Borvane Controller (USB)");
  // Event times come from the rig's wall clock, not from the monotonic clock that measures ages.
  EXPECT_EQ(events[0].timestamp, static_cast<std::uint64_t>(rig.wall.now_ms()));
  std::lock_guard lock(rig.devices->mutex_);
  // The device is passed on whole, and once.
  EXPECT_EQ(rig.devices->connected, (std::vector<core::DiscoveredDevice>{device}));
}

}  // namespace
}  // namespace bv::daemon::testing
