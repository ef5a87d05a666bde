// Control modes: forwarding to a watched computer, the local form, muting for firmware work; and
// which snapshot the interface is shown.

#include <gtest/gtest.h>

#include "bv/core/log.hpp"
#include "daemon_rig.hpp"

namespace bv::daemon::testing {
namespace {

// Member order matters: creating the daemon uses both the folder and the rig, so they must be
// declared first, and they are then destroyed after the daemon reference. The create call also
// fills rig.client, which is why watch() can use it without a check. The startup warning is
// dropped here.
struct ModeRig {
  TempFolder tmp;
  Rig rig;
  std::shared_ptr<Daemon> daemon = rig.create(tmp.path()).daemon;
  void watch(bool fresh = true) {
    rig.client->watching = true;
    rig.client->fresh = fresh;
  }
};

TEST(ControlMode, LocallyTheModeIsStoredAsGivenWithoutSaveOrRevision) {
  ModeRig m;
  // The mode change is logged at Debug level, so the filter has to let that level through for the
  // capture to see it.
  bv::log::ScopedFilter filter("debug");
  bv::log::Capture capture;
  // The values lie outside 0 to 100 on purpose: they are stored unclamped. The revision and the
  // write count stay at 0 because a mode change does not count as a settings change.
  m.daemon->set_control_mode(control::Manual{150.0F, -3.0F, false});
  EXPECT_EQ(m.daemon->control_mode(), ControlMode(control::Manual{150.0F, -3.0F, false}));
  EXPECT_EQ(m.daemon->settings_revision(), 0U);
  EXPECT_EQ(m.daemon->settings_writes(), 0U);
  const auto records = capture.find("control mode changed", Daemon::kLogTarget);
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].level, bv::log::Level::Debug);
  EXPECT_EQ(records[0].field("mode"), "Manual { left: 150, right: -3, linked: false }");
}

TEST(ControlMode, WhileWatchingTelemetryManualAndDisabledAreForwarded) {
  ModeRig m;
  m.watch();
  // This call bypasses forwarding even while watching. It gives the daemon a recognisable local
  // mode, so the check after the three forwarded calls can show that none of them replaced it.
  m.daemon->set_control_mode_local(control::Test{"sweep", 0.25F});
  m.daemon->set_control_mode(control::Telemetry{});
  m.daemon->set_control_mode(control::Manual{40.0F, 60.0F, true});
  m.daemon->set_control_mode(control::Disabled{});
  // Telemetry goes out as unmute, Manual as setManual and Disabled as mute, in call order. The six
  // decimals come from std::to_string in the fake client.
  EXPECT_EQ(m.rig.client->requests,
            (std::vector<std::string>{"unmute", "setManual 40.000000 60.000000 linked", "mute"}));
  EXPECT_EQ(m.daemon->control_mode(), ControlMode(control::Test{"sweep", 0.25F}));

  // Test, calibration and fans stay local.
  const ControlMode local[] = {control::Test{"sweep", 0.5F}, control::Calibration{"Fan 1", 30.0F},
                               control::Fans{{1, 2, 3, 4, 5, 6}, false}};
  for (const ControlMode& mode : local) {
    m.daemon->set_control_mode(mode);
    EXPECT_EQ(m.daemon->control_mode(), mode);
  }
  EXPECT_EQ(m.rig.client->requests.size(), 3U);
}

TEST(ControlMode, AWatchedComputerWhoseSnapshotIsStaleIsNotSteered) {
  ModeRig m;
  m.watch(/*fresh=*/false);
  // The client still reports that it is watching and only the freshness differs, so this mode has
  // to land on the local daemon.
  m.daemon->set_control_mode(control::Disabled{});
  EXPECT_TRUE(m.rig.client->requests.empty());
  EXPECT_EQ(m.daemon->control_mode(), ControlMode(control::Disabled{}));
}

TEST(ControlMode, MutingForFirmwareRemembersWhetherTheWindWasOn) {
  {
    ModeRig m;  // already off: stays off
    m.daemon->set_control_mode(control::Disabled{});
    // The wind is already off, so there is nothing to remember, and the resume below must not
    // switch it on.
    m.daemon->mute_for_firmware();
    m.daemon->resume_after_firmware();
    EXPECT_EQ(m.daemon->control_mode(), ControlMode(control::Disabled{}));
  }
  ModeRig m;  // manual: resumes in telemetry, once
  m.daemon->set_control_mode(control::Manual{30.0F, 30.0F, true});
  m.daemon->mute_for_firmware();
  EXPECT_EQ(m.daemon->control_mode(), ControlMode(control::Disabled{}));
  // The manual 30/30 is not restored: the wind comes back in Telemetry.
  m.daemon->resume_after_firmware();
  EXPECT_EQ(m.daemon->control_mode(), ControlMode(control::Telemetry{}));
  m.daemon->set_control_mode(control::Disabled{});
  // The first resume used up the memory, so this one must leave the wind off.
  m.daemon->resume_after_firmware();
  EXPECT_EQ(m.daemon->control_mode(), ControlMode(control::Disabled{}));
  EXPECT_FALSE(m.daemon->take_muted_for_firmware());
}

TEST(ControlMode, MutingForFirmwareStopsTheLocalFansAlsoWhileWatching) {
  ModeRig m;
  m.watch();
  // No mode was set before, so the daemon is in its initial Telemetry mode and the wind counts as
  // on. That is why the resume below brings Telemetry back.
  m.daemon->mute_for_firmware();
  EXPECT_EQ(m.daemon->control_mode(), ControlMode(control::Disabled{}));
  EXPECT_TRUE(m.rig.client->requests.empty());  // the watched computer's wind is not touched
  m.daemon->resume_after_firmware();
  EXPECT_EQ(m.daemon->control_mode(), ControlMode(control::Telemetry{}));
  EXPECT_TRUE(m.rig.client->requests.empty());
}

TEST(Snapshot, TheWatchedComputersSnapshotWhileItIsFresh) {
  ModeRig m;
  UiSnapshot watched;
  watched.tick = 4242;
  watched.activeGameId = "acc";
  m.rig.client->snapshot = watched;
  m.watch(/*fresh=*/true);
  // Equality covers the whole snapshot, so the watched one has to be passed on unchanged.
  EXPECT_EQ(m.daemon->snapshot(), watched);
  // The fake now returns no snapshot, so the daemon falls back to its own, which still has tick 0
  // because no engine tick has run.
  m.rig.client->fresh = false;  // two seconds old or older, or none yet
  EXPECT_EQ(m.daemon->snapshot().tick, 0U);
  EXPECT_EQ(m.daemon->snapshot().activeProfileId, "global");
}

}  // namespace
}  // namespace bv::daemon::testing
