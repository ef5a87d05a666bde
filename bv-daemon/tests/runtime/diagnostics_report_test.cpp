/*
 * Checks how a Daemon gathers its diagnostics report from the wall clock, the controller state,
 * the event ring, the settings and the engine loop. The first test leaves the rig almost untouched
 * and pins the values of an idle daemon. The second fills the sources through the rig and looks
 * for each value in the report. A report shows the state at the moment of the call, so the sources
 * have to be set before it.
 */
#include <gtest/gtest.h>

#include "daemon_rig.hpp"

namespace bv::daemon::testing {
namespace {

using namespace std::chrono_literals;

TEST(DaemonDiagnosticsReport, WithNoControllerEverConnected) {
  TempFolder tmp;
  Rig rig;
  rig.wall.set_ms(-5);  // a clock before the epoch reads as 0
  auto daemon = rig.create(tmp.path()).daemon;
  const DiagnosticsReport report = daemon->diagnostics_report("0.6.0");
  EXPECT_EQ(report.generatedAtMs, 0U);
  EXPECT_EQ(report.appVersion, "0.6.0");
  EXPECT_EQ(report.connectionState, core::ConnectionState::Disconnected);
  EXPECT_FALSE(report.transport);
  EXPECT_FALSE(report.device);
  EXPECT_FALSE(report.deviceStatus);
  EXPECT_FALSE(report.telemetryConnected);
  EXPECT_FALSE(report.activeGame);
  EXPECT_EQ(report.activeProfile, std::optional<std::string>("global"));
  EXPECT_EQ(report.engineOverruns, 0U);
  // Creating the daemon must not leave entries in the ring by itself.
  EXPECT_TRUE(report.events.empty());
  // The default settings: the seven-point curve.
  EXPECT_EQ(report.windSettingsSummary,
            "curve, 7 points, Linear; limits L 0–100% R 0–100%; deadzone 10 km/h; smoothing Medium; "
            "directional off; master 100%");
}

TEST(DaemonDiagnosticsReport, ReportsTheRunningSystemTheControllerAndTheRing) {
  TempFolder tmp;
  Rig rig;
  auto daemon = rig.create(tmp.path()).daemon;
  {
    // state() on the fake takes the same mutex. The inner block releases it before the report is
    // requested, which would otherwise block on this thread.
    std::lock_guard lock(rig.devices->mutex_);
    DeviceState& state = rig.devices->device_state;
    state.connection = core::ConnectionState::Reconnecting;
    state.transport = core::TransportKind::Ble;
    state.identity = core::DeviceIdentity{};
    state.identity->deviceId = "BV-77";
    state.status = core::DeviceStatus{};
    state.status->freeHeap = 4096;
    state.stats.packetsSent = 42;
  }
  // Reaches the report as reconnectAttempts.
  rig.devices->reconnect_count = 9;
  daemon->diagnostics().record("info", "device", "connecting to /home/racer/dev");
  daemon->diagnostics().record("warn", "remote", "refused 192.168.0.3");

  // Real engine overruns: one tick that runs 25 ms into a 10 ms period, one on time.
  EngineLoop loop = daemon->make_engine_loop(100.0F);
  loop.compute_and_report();
  rig.clock.advance(25ms);
  // The first deadline was at 10 ms and the clock already stands at 25 ms, so this tick counts as
  // an overrun. Although the 20 ms mark has passed too, the late tick counts once, as the expected
  // total of 1 shows.
  loop.wait_for_deadline();
  loop.compute_and_report();
  // The clock has not moved since the last wait, so this tick is on time and adds nothing to the
  // count.
  loop.wait_for_deadline();

  // The wall clock is separate from the monotonic one, so setting it does not disturb the overruns
  // just measured.
  rig.wall.set_ms(1'765'886'400'123);
  const DiagnosticsReport report = daemon->diagnostics_report("9.9.9");
  EXPECT_EQ(report.generatedAtMs, 1'765'886'400'123U);
  EXPECT_EQ(report.appVersion, "9.9.9");
  EXPECT_EQ(report.platform, "linux");
#if defined(__x86_64__)
  EXPECT_EQ(report.architecture, "x86_64");
#elif defined(__aarch64__)
  EXPECT_EQ(report.architecture, "aarch64");
#else
  // On other processors the exact name is left open and only has to be present.
  EXPECT_FALSE(report.architecture.empty());
#endif
  EXPECT_EQ(report.connectionState, core::ConnectionState::Reconnecting);
  EXPECT_EQ(report.transport, core::TransportKind::Ble);
  ASSERT_TRUE(report.device);
  EXPECT_EQ(report.device->deviceId, std::optional<std::string>("BV-77"));
  ASSERT_TRUE(report.deviceStatus);
  EXPECT_EQ(report.deviceStatus->freeHeap, 4096U);
  EXPECT_EQ(report.link.packetsSent, 42U);
  EXPECT_EQ(report.reconnectAttempts, 9U);
  EXPECT_EQ(report.engineOverruns, 1U);
  // The checks below index into the events, so a wrong count has to stop the test here.
  ASSERT_EQ(report.events.size(), 2U);
  // The record keeps the messages as recorded; only the text form masks them.
  EXPECT_EQ(report.events[0].message, "connecting to /home/racer/dev");
  EXPECT_EQ(report.events[1].level, "warn");
  EXPECT_NE(to_text(report).find("[ WARN] remote       refused <ip>\n"), std::string::npos);

  daemon->diagnostics().clear();
  // A new report reads the ring again, so the cleared events are gone from it.
  EXPECT_TRUE(daemon->diagnostics_report("9.9.9").events.empty());
}

}  // namespace
}  // namespace bv::daemon::testing
