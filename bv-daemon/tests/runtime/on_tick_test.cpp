/*
 * Feeds hand-made tick reports to Daemon::on_tick and checks what reaches the devices and the UI
 * snapshot. A tick offers its fan levels to the devices, refreshes the snapshot if its number is a
 * multiple of N, and then moves the counter. N comes from the report's measured rate and the
 * configured UI rate. A refresh gathers the report, the engine inputs, the telemetry hub and the
 * device state into one snapshot, which the tests read back. One test lets a real engine loop
 * produce the report.
 */
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_rig.hpp"

namespace bv::daemon::testing {
namespace {

using namespace std::chrono_literals;

TickReport report_at(float rate, core::FanOutput fans = {}) {
  TickReport r;
  // The levels are carried twice, in the report and in its engine output, and are kept equal here
  // as in a real tick.
  r.fans = fans;
  r.measuredRateHz = rate;
  r.output.fans = fans;
  return r;
}

// Which of the first `ticks` ticks refreshed the snapshot, at an engine rate of 100 Hz.
std::vector<std::uint64_t> refreshed_ticks(float ui_rate, int ticks) {
  // Declared first so that it is destroyed last: the daemon saves its settings into this folder.
  TempFolder tmp;
  Rig rig;
  auto [daemon, warning] = rig.create(tmp.path());
  EXPECT_TRUE(daemon->update_app_settings([&](AppSettings& a) { a.uiRateHz = ui_rate; }));
  std::vector<std::uint64_t> refreshed;
  for (int i = 0; i < ticks; ++i) {
    // The tick number doubles as the left level in tenths of a percent, so tick 12 shows as 1.2 in
    // the snapshot.
    daemon->on_tick(report_at(100.0F, core::FanOutput{static_cast<std::uint16_t>(i), 0, {}}));
    const UiSnapshot s = daemon->snapshot();
    // A refresh carries the tick number and that tick's fan level.
    if (s.fanOutputs[0] == static_cast<float>(i) / 10.0F && s.tick == static_cast<std::uint64_t>(i)) {
      // On a skipped tick the snapshot still holds the previous refresh: with N = 4, tick 5 finds
      // tick 4 there and is not listed.
      refreshed.push_back(s.tick);
    }
  }
  EXPECT_EQ(daemon->ticks(), static_cast<std::uint64_t>(ticks));
  return refreshed;
}

// At 100 Hz the UI rates 25, 40, 100 and 2 give N = 4, 3, 2 and 20. As the number is tested before
// it is incremented, tick 0 is a refresh for any N.
TEST(OnTick, TheSnapshotIsRefreshedEveryNthTickCountedBeforeTheIncrement) {
  EXPECT_EQ(refreshed_ticks(25.0F, 13), (std::vector<std::uint64_t>{0, 4, 8, 12}));
  EXPECT_EQ(refreshed_ticks(40.0F, 10), (std::vector<std::uint64_t>{0, 3, 6, 9}));
  EXPECT_EQ(refreshed_ticks(100.0F, 7), (std::vector<std::uint64_t>{0, 2, 4, 6}));
  EXPECT_EQ(refreshed_ticks(2.0F, 41), (std::vector<std::uint64_t>{0, 20, 40}));
}

TEST(OnTick, FansAreOfferedOnEveryTickBeforeTheCounterMoves) {
  TempFolder tmp;
  Rig rig;
  auto [daemon, warning] = rig.create(tmp.path());
  for (std::uint16_t i = 0; i < 6; ++i) daemon->on_tick(report_at(100.0F, {i, i, {}}));
  // The mutex guards what the device double records, so it is held while the records are read.
  std::lock_guard lock(rig.devices->mutex_);
  ASSERT_EQ(rig.devices->sent.size(), 6U);
  EXPECT_EQ(rig.devices->sent[5], (core::FanOutput{5, 5, {}}));
  // The counter as the devices saw it during the send. Had it moved first, the list would start at
  // 1.
  EXPECT_EQ(rig.devices->ticks_at_send, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5}));
}

TEST(OnTick, TheFirstTickOfTheEngineLoopRefreshesWithTheClampedConfiguredRate) {
  TempFolder tmp;
  Rig rig;
  auto [daemon, warning] = rig.create(tmp.path());
  EngineLoop loop = daemon->make_engine_loop(1000.0F);
  // The loop's callback leads to on_tick, so this one call also refreshes the snapshot. No
  // measuring window has passed yet, so the reported rate is the configured one, clamped from 1000
  // to 500.
  loop.tick();
  const UiSnapshot s = daemon->snapshot();
  EXPECT_EQ(s.tick, 0U);
  EXPECT_EQ(s.engineHz, 500.0F);
  EXPECT_EQ(s.engineMode, EngineModeDto::Idle);  // telemetry mode without a frame
  EXPECT_EQ(rig.sleeper.sleeps(), 1U);
}

TEST(OnTick, TheRefreshCopiesTheTickTheInputsTheTelemetryAndTheDeviceState) {
  TempFolder tmp;
  Rig rig;
  auto [daemon, warning] = rig.create(tmp.path());
  // Forces a source, so that the snapshot has an active game to show.
  ASSERT_TRUE(daemon->hub().use_simulator());

  DeviceState device;
  device.connection = core::ConnectionState::Failed;
  device.transport = core::TransportKind::Tcp;
  device.identity = core::DeviceIdentity{};
  device.identity->firmwareVersion = "1.4.0";
  device.error = "Your Borvane controller stopped responding.";
  device.error_remedy = "Unplug the controller, wait a moment and plug it back in.";
  device.error_key = "err.transport.timeout";
  device.error_remedy_key = "err.transport.timeout.fix";
  device.stats.packetsSent = 77;
  device.wifi_networks = {core::WifiNetwork{"Home", -50, true}};
  device.ota = core::OtaProgress::verifying();
  {
    std::lock_guard lock(rig.devices->mutex_);
    rig.devices->device_state = device;
  }

  core::TelemetryFrame frame;
  frame.speedKmh = 123.0F;
  daemon->inputs().frame.set(frame);
  // Set directly instead of through a poll, so the age starts from a known moment.
  daemon->inputs().frame_at.set(rig.clock.now());
  daemon->set_control_mode_local(control::Manual{10.0F, 20.0F, false});
  // 7.9 ms have passed by the refresh and are reported as 7, not 8.
  rig.clock.advance(7ms + 900us);  // the age is taken at the refresh, truncated

  // The six outputs in the snapshot are left, right and the four extra levels, each divided by
  // ten: 5 becomes 0.5 and 999 becomes 99.9.
  TickReport r = report_at(87.5F, core::FanOutput{415, 208, {1000, 0, 5, 999}});
  r.output.leftPercent = 41.5F;
  r.output.rightPercent = 20.8F;
  r.output.basePercent = 33.0F;
  r.output.demandPercent = 36.0F;
  r.output.directionalBias = -0.25F;
  r.output.contributions = {1.0F, 2.0F, 3.0F, 4.0F};
  r.output.boosting = {true, false, false, false, false, true};
  r.output.mode = wind::EngineMode::manual;
  const UiSnapshot before = daemon->snapshot();
  // This is tick 0, which refreshes whatever N the 87.5 Hz gives.
  daemon->on_tick(r);
  const UiSnapshot s = daemon->snapshot();

  EXPECT_EQ(s.tick, 0U);
  EXPECT_EQ(s.fanOutputs, (std::array<float, 6>{41.5F, 20.8F, 100.0F, 0.0F, 0.5F, 99.9F}));
  EXPECT_EQ(s.fanLeftPercent, 41.5F);
  EXPECT_EQ(s.fanRightPercent, 20.8F);
  EXPECT_EQ(s.basePercent, 33.0F);
  EXPECT_EQ(s.demandPercent, 36.0F);
  EXPECT_EQ(s.directionalBias, -0.25F);
  EXPECT_EQ(s.effectAcceleration, 1.0F);
  EXPECT_EQ(s.effectBraking, 2.0F);
  EXPECT_EQ(s.effectGearShift, 3.0F);
  EXPECT_EQ(s.effectDrs, 4.0F);
  EXPECT_EQ(s.fanBoosting, r.output.boosting);
  EXPECT_EQ(s.engineMode, EngineModeDto::Manual);
  EXPECT_EQ(s.controlMode, ControlMode(control::Manual{10.0F, 20.0F, false}));
  EXPECT_EQ(s.engineHz, 87.5F);
  EXPECT_EQ(s.telemetry, frame);
  EXPECT_EQ(s.telemetryAgeMs, 7U);
  EXPECT_EQ(s.detection, daemon->hub().detection());
  EXPECT_EQ(s.activeGameId, "simulator");
  EXPECT_FALSE(s.scenarioProgress);
  EXPECT_FALSE(s.scenarioId);
  EXPECT_EQ(s.settingsRevision, daemon->settings_revision());
  EXPECT_EQ(s.connection, core::ConnectionState::Failed);
  EXPECT_EQ(s.transport, core::TransportKind::Tcp);
  EXPECT_EQ(s.device, device.identity);
  EXPECT_EQ(s.deviceError, device.error);
  EXPECT_EQ(s.deviceErrorRemedy, device.error_remedy);
  EXPECT_EQ(s.deviceErrorKey, device.error_key);
  EXPECT_EQ(s.deviceErrorRemedyKey, device.error_remedy_key);
  EXPECT_EQ(s.link.packetsSent, 77U);
  EXPECT_EQ(s.wifiNetworks, device.wifi_networks);
  EXPECT_EQ(s.otaProgress, device.ota);
  // The profile keys belong to the resolutions.
  EXPECT_EQ(s.activeProfileId, before.activeProfileId);
  EXPECT_EQ(s.profileChain, before.profileChain);

  // Without a frame time the age is absent again.
  daemon->inputs().frame.set(std::nullopt);
  daemon->inputs().frame_at.set(std::nullopt);
  // The snapshot changes only on a refresh, so one tick is not enough. These are ticks 1 to 4, and
  // the last is a multiple of 4.
  for (int i = 0; i < 4; ++i) daemon->on_tick(report_at(100.0F));
  EXPECT_FALSE(daemon->snapshot().telemetry);
  EXPECT_FALSE(daemon->snapshot().telemetryAgeMs);
}

}  // namespace
}  // namespace bv::daemon::testing
