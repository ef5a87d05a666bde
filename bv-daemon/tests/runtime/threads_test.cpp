// The two threads on the real clock, and a scenario played through the simulator into the
// snapshot on fake time.

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "bv/core/log.hpp"
#include "bv/telemetry/mock/scenario.hpp"
#include "daemon_rig.hpp"

namespace bv::daemon::testing {
namespace {

using namespace std::chrono_literals;

std::set<std::string> thread_names() {
  std::set<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  return names;
}

// Polls `done` until it holds or a generous real-time limit passes (a busy machine is slow, but
// never this slow).
template <class F>
bool eventually(F done) {
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(DaemonThreads, ScenarioFramesDriveTheSnapshotsFansOnFakeTime) {
  TempFolder tmp;
  Rig rig;
  auto [daemon, warning] = rig.create(tmp.path());
  ASSERT_TRUE(daemon->hub().use_simulator());
  telemetry::mock::SimulatorHandle sim = daemon->hub().simulator();
  sim.play(*telemetry::mock::scenario::by_id("acceleration"));

  // The two loops interleaved by hand: a poll, then an engine round that sleeps to its deadline.
  EngineLoop loop = daemon->make_engine_loop(100.0F);
  float previous_left = 0.0F;
  int rises = 0;
  for (int i = 0; i < 300; ++i) {
    daemon->poll_telemetry();
    loop.tick();
    const UiSnapshot s = daemon->snapshot();
    if (s.fanLeftPercent > previous_left) ++rises;
    previous_left = s.fanLeftPercent;
  }
  const UiSnapshot s = daemon->snapshot();
  ASSERT_TRUE(s.telemetry);
  EXPECT_GT(s.telemetry->speedKmh, 50.0F);
  EXPECT_EQ(s.engineMode, EngineModeDto::Telemetry);
  EXPECT_GT(s.fanLeftPercent, 10.0F);
  EXPECT_EQ(s.fanLeftPercent, s.fanRightPercent);  // no directional wind by default
  EXPECT_EQ(s.fanOutputs[0], static_cast<float>(core::pct_to_permille(s.fanLeftPercent)) / 10.0F);
  EXPECT_GT(rises, 20);
  EXPECT_EQ(s.activeGameId, "simulator");
  EXPECT_EQ(s.detection, daemon->hub().detection());
  ASSERT_TRUE(s.scenarioProgress);
  EXPECT_GT(*s.scenarioProgress, 0.0F);
  EXPECT_EQ(s.scenarioId, "acceleration");
  EXPECT_EQ(s.tick, 296U);  // every 4th tick at 100 Hz and 25 Hz
  EXPECT_EQ(s.telemetryAgeMs, 0U);  // polled just before the tick on the same fake instant
  std::lock_guard lock(rig.devices->mutex_);
  EXPECT_EQ(rig.devices->sent.size(), 300U);
  // The last refresh showed what that tick offered the controller.
  EXPECT_EQ(rig.devices->sent.at(s.tick), s.fans());
}

TEST(DaemonThreads, StartRunsNamedThreadsThatFeedTheSnapshotUntilStopped) {
  TempFolder tmp;
  bv::log::Capture capture;
  auto [daemon, warning] = Daemon::create(tmp.path());
  ASSERT_TRUE(daemon->hub().use_simulator());
  telemetry::mock::SimulatorHandle sim = daemon->hub().simulator();
  sim.play(*telemetry::mock::scenario::by_id("acceleration"));

  daemon->start();
  // Each thread names itself as it begins.
  EXPECT_TRUE(eventually([] {
    const auto names = thread_names();
    return names.contains("bv-engine") && names.contains("bv-telemetry");
  }));
  const auto started = capture.find("engine loop started", Daemon::kLogTarget);
  ASSERT_EQ(started.size(), 1U);
  EXPECT_EQ(started[0].field("rate_hz"), "100");

  EXPECT_TRUE(eventually([&] {
    const UiSnapshot s = daemon->snapshot();
    return s.telemetry && s.fanLeftPercent > 0.0F && s.tick > 0;
  }));
  daemon->start();  // a second start changes nothing
  EXPECT_EQ(capture.find("engine loop started").size(), 1U);

  daemon->stop_loops();
  const std::uint64_t ticks = daemon->ticks();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(daemon->ticks(), ticks);
  EXPECT_FALSE(thread_names().contains("bv-engine"));
  daemon->stop_loops();  // again: nothing to join
}

TEST(DaemonThreads, AServerThatCannotStartAtLaunchIsLoggedAndRecorded) {
  TempFolder tmp;
  Rig rig;
  rig.server->failure = "address already in use";
  auto [daemon, warning] = Daemon::create(tmp.path(), [&] {
    DaemonParts parts = rig.parts();
    parts.monotonic = &core::system_monotonic_clock();  // the threads run on the real clock
    parts.sleeper = &core::system_sleeper();
    return parts;
  }());
  ASSERT_TRUE(daemon->update_app_settings([](AppSettings& a) {
    a.remoteEnabled = true;
    a.remotePort = 4567;
  }));
  bv::log::Capture capture;
  daemon->start();
  daemon->stop_loops();
  EXPECT_EQ(rig.server->started_on, (std::vector<std::uint16_t>{4567}));
  const auto warnings = capture.find("remote server could not start: address already in use");
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_EQ(warnings[0].level, bv::log::Level::Warn);
  const auto events = daemon->diagnostics().events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].level, "warn");
  EXPECT_EQ(events[0].source, "remote");
  EXPECT_EQ(events[0].message, "address already in use");
}

TEST(DaemonThreads, ManyDaemonsComeAndGoWithoutLeakingThreads) {
  TempFolder tmp;
  for (int i = 0; i < 20; ++i) {
    auto [daemon, warning] = Daemon::create(tmp.path());
    daemon->start();
    daemon->apply_wind_settings_local(core::WindSettings::defaults(), std::nullopt);
    daemon->stop_loops();
  }
  EXPECT_TRUE(eventually([] {
    const auto names = thread_names();
    return !names.contains("bv-engine") && !names.contains("bv-telemetry") &&
           !names.contains("bv-settings");
  }));
}

}  // namespace
}  // namespace bv::daemon::testing
