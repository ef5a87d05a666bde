/*
 * Runs the engine loop on a fake clock and sleeper, so that tick starts, dt and overruns can be
 * checked exactly. A test writes settings, mode, layout or telemetry into the shared LoopInputs;
 * the loop picks them up at its next tick and hands a TickReport to the rig's callback. A tick is
 * compute_and_report() followed by wait_for_deadline(), and some tests call the halves separately
 * to hold time still in between. The mode table and the snapshot divisor are plain functions and
 * are tested without a loop.
 */
#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "bv/daemon/engine_loop.hpp"

namespace bv::daemon {
namespace {

using namespace std::chrono_literals;
using core::Nanos;

// The engine loop alone on fake time: the ticks it reports and when they started.
struct LoopRig {
  // Must stay before the sleeper, which is built on it. Sleeping moves this clock forward, so
  // ticks follow each other without real waiting.
  core::FakeMonotonicClock clock;
  core::FakeSleeper sleeper{clock};
  LoopInputs inputs{core::FanLayout::defaults(), core::WindSettings::defaults()};
  std::vector<TickReport> reports;
  std::vector<core::MonoTime> starts;
  // Runs inside the tick, after its report is stored: in the third tick reports.size() is already
  // 3. Advancing the clock here makes the tick take that long.
  std::function<void()> during_tick;

  EngineLoop loop(float rate_hz) {
    // The callback captures this and the loop is given the rig's own inputs, clock and sleeper, so
    // the rig must outlive the loop and stay where it is.
    return EngineLoop(
        inputs,
        [this](const TickReport& r) {
          reports.push_back(r);
          if (during_tick) during_tick();
        },
        rate_hz, clock, sleeper);
  }
  void tick(EngineLoop& loop) {
    loop.tick();
    // By now the clock has slept on to the deadline, so the start has to come from the loop and
    // not from clock.now().
    starts.push_back(loop.last_tick_start());
  }
};

core::TelemetryFrame driving_frame(core::SessionState session = core::SessionState::race,
                                   core::CarLocation location = core::CarLocation::track) {
  core::TelemetryFrame f;
  f.speedKmh = 180.0F;
  f.session = session;
  f.location = location;
  return f;
}

TEST(EngineLoop, RateIsClampedAndThePeriodRoundedToTheNanosecond) {
  struct Case {
    float configured;
    float rate;
    std::int64_t period_ns;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // Rates are held to 20..500 Hz, infinities included, and NaN falls back to 100 Hz. The period is
  // 1e9 / rate: 30 Hz gives 33'333'333.3 ns and 70 Hz gives 14'285'714.3 ns, both rounded down.
  const Case cases[] = {
      {100.0F, 100.0F, 10'000'000}, {1000.0F, 500.0F, 2'000'000}, {5.0F, 20.0F, 50'000'000},
      {inf, 500.0F, 2'000'000},     {-inf, 20.0F, 50'000'000},    {30.0F, 30.0F, 33'333'333},
      {70.0F, 70.0F, 14'285'714},   {300.0F, 300.0F, 3'333'333},  {0.0F, 20.0F, 50'000'000},
      {std::numeric_limits<float>::quiet_NaN(), 100.0F, 10'000'000},
  };
  for (const Case& c : cases) {
    LoopRig rig;
    EngineLoop loop = rig.loop(c.configured);
    EXPECT_EQ(loop.rate_hz(), c.rate) << c.configured;
    EXPECT_EQ(loop.period(), Nanos(c.period_ns)) << c.configured;
    EXPECT_EQ(loop.measured_rate_hz(), c.rate) << c.configured;
    // The first deadline is set when the loop is built, one period ahead, and not at the first
    // tick.
    EXPECT_EQ(loop.deadline(), rig.clock.now() + Nanos(c.period_ns));
  }
  // 2/3 ns rounds up, 1/3 ns down.
  EXPECT_EQ(engine_period(300.0F), Nanos(3'333'333));
  EXPECT_EQ(engine_period(150.0F), Nanos(6'666'667));
}

TEST(EngineLoop, FixedDeadlinesWithoutCatchUp) {
  LoopRig rig;
  const core::MonoTime t0 = rig.clock.now();
  EngineLoop loop = rig.loop(100.0F);
  // The third tick stalls for 35 ms.
  rig.during_tick = [&] {
    // The tick starts at 20 ms and ends at 55 ms, past its 30 ms deadline. The next one starts at
    // once, and deadlines then count from 55 ms: 65, 75. The ticks missed at 30, 40 and 50 ms are
    // not made up.
    if (rig.reports.size() == 3) rig.clock.advance(35ms);
  };
  for (int i = 0; i < 6; ++i) rig.tick(loop);
  const std::vector<core::MonoTime> expected = {t0, t0 + 10ms, t0 + 20ms,
                                                t0 + 55ms, t0 + 65ms, t0 + 75ms};
  EXPECT_EQ(rig.starts, expected);
  // dt between tick starts; the first one from the set-up.
  EXPECT_EQ(loop.last_dt(), 0.01F);
}

TEST(EngineLoop, DtIsMeasuredBetweenTickStarts) {
  LoopRig rig;
  EngineLoop loop = rig.loop(100.0F);
  rig.clock.advance(3ms);  // the first tick comes a little after the set-up
  loop.compute_and_report();
  EXPECT_EQ(loop.last_dt(), std::chrono::duration<float>(3ms).count());
  // The set-up at 0 put the deadline at 10 ms. The tick at 3 ms does not move it, so the second
  // tick starts at 10 ms and its dt is 7 ms, not a full period.
  loop.wait_for_deadline();
  loop.compute_and_report();
  EXPECT_EQ(loop.last_dt(), std::chrono::duration<float>(7ms).count());
}

TEST(EngineLoop, OnlyTicksThatStartAfterTheirDeadlineCountAsOverruns) {
  LoopRig rig;
  EngineLoop loop = rig.loop(100.0F);  // 10 ms period
  // Each entry: how long the tick takes. 10 ms ends exactly on the deadline (on time), 11 ms
  // and 25 ms run past it, and after an overrun the next period starts from the late tick.
  const Nanos took[] = {2ms, 10ms, 11ms, 3ms, 25ms, 9ms, 10ms};
  // Starts are 0, 10, 20, 31, 41, 66 and 76 ms. Tick 2 ends at 31 against a deadline of 30, tick 4
  // at 66 against 51. The overrun is counted in the wait that ends the late tick, so it shows as
  // soon as tick() returns. Tick 5 ends at 75 and is on time only because its deadline moved to
  // 76.
  const std::uint64_t overruns_after[] = {0, 0, 1, 1, 2, 2, 2};
  for (std::size_t i = 0; i < std::size(took); ++i) {
    rig.during_tick = [&, i] { rig.clock.advance(took[i]); };
    rig.tick(loop);
    EXPECT_EQ(rig.inputs.engine_overruns.load(), overruns_after[i]) << "tick " << i;
  }
}

TEST(EngineLoop, RunEndsAtTheStopFlagAndDoesNotTickWhenStoppedBefore) {
  {
    LoopRig rig;
    rig.inputs.stop = true;
    EngineLoop loop = rig.loop(100.0F);
    loop.run();
    EXPECT_TRUE(rig.reports.empty());
  }
  LoopRig rig;
  EngineLoop loop = rig.loop(100.0F);
  rig.during_tick = [&] {
    // run() blocks this thread, so the flag has to be raised from inside a tick; otherwise run()
    // would not return.
    if (rig.reports.size() == 5) rig.inputs.stop = true;
  };
  loop.run();
  EXPECT_EQ(rig.reports.size(), 5U);
  EXPECT_EQ(rig.sleeper.sleeps(), 5U);  // the last tick's sleep comes before the flag is seen
}

TEST(EngineLoop, TheRateIsMeasuredOverWholeSecondWindows) {
  LoopRig rig;
  EngineLoop loop = rig.loop(100.0F);
  // Until the first window has passed, the configured rate.
  for (int i = 0; i < 100; ++i) {
    rig.tick(loop);
    EXPECT_EQ(rig.reports.back().measuredRateHz, 100.0F) << i;
  }
  // Both ends of the window count: 101 tick starts over 1.000 s give 101 Hz, not 100.
  rig.tick(loop);  // at 1.000 s: ticks 0..100 in the first window
  EXPECT_EQ(rig.reports.back().measuredRateHz, 101.0F);
  // Ticks that take 20 ms each run at 50 Hz.
  rig.during_tick = [&] { rig.clock.advance(20ms); };
  // Sixty ticks of 20 ms cover 1.2 s, enough to close another window made up of slow ticks. The
  // tolerance allows for the extra tick at a window's edge.
  for (int i = 0; i < 60; ++i) rig.tick(loop);
  EXPECT_NEAR(rig.reports.back().measuredRateHz, 50.0F, 1.0F);
}

TEST(EngineLoop, OnlyResettingSettingsChangesRestartTheEngine) {
  LoopRig rig;
  EngineLoop loop = rig.loop(100.0F);
  rig.tick(loop);
  EXPECT_EQ(loop.resets(), 0U);  // no previous settings at the first tick

  auto change = [&](auto&& edit) {
    // get() returns a copy, so the edit reaches the loop only through set(). The tick is needed
    // too, because the loop compares settings with those of the tick before.
    core::WindSettings s = rig.inputs.settings.get();
    edit(s);
    rig.inputs.settings.set(s);
    rig.tick(loop);
  };
  change([](core::WindSettings& s) { s.masterScale = 40.0F; });
  change([](core::WindSettings& s) { s.smoothing.riseMs = 900.0F; });
  change([](core::WindSettings& s) { s.telemetryTimeoutMs = 900; });
  // A change of control mode is not a settings change and leaves the reset count alone.
  rig.inputs.mode.set(control::Manual{20.0F, 20.0F, true});
  rig.tick(loop);
  EXPECT_EQ(loop.resets(), 0U);

  // The preset, the enabled flag, the linked flag and the speed map each restart the engine, once
  // per change.
  change([](core::WindSettings& s) { s.smoothing.preset = core::SmoothingPreset::high; });
  EXPECT_EQ(loop.resets(), 1U);
  change([](core::WindSettings& s) { s.enabled = false; });
  EXPECT_EQ(loop.resets(), 2U);
  change([](core::WindSettings& s) { s.limits.linked = !s.limits.linked; });
  EXPECT_EQ(loop.resets(), 3U);
  change([](core::WindSettings& s) { s.speedMap = core::SpeedMap(core::LinearMap{250.0F}); });
  EXPECT_EQ(loop.resets(), 4U);
  rig.tick(loop);
  EXPECT_EQ(loop.resets(), 4U);
}

TEST(EngineInputFor, TheModeTable) {
  using wind::EngineInput;
  const std::uint32_t timeout = 500;
  const core::TelemetryFrame race = driving_frame();
  const core::TelemetryFrame empty;
  struct Case {
    const char* name;
    ControlMode mode;
    // Absent means that no frame time is stored, which gives off rather than stale.
    std::optional<Nanos> age;
    Nanos elapsed;
    core::TelemetryFrame frame;
    EngineInput expected;
  };
  // The telemetry time-out is inclusive (500 ms is still fresh), while the ten seconds of the fans
  // mode are exclusive (10 s is off). Once telemetry is too old, the last frame decides: a driving
  // session on track, off track or at an unknown location is stale; pit lane, garage, replay,
  // paused and the empty frame are off. Test and calibration give manual zero whatever level they
  // carry.
  const Case cases[] = {
      {"telemetry without a frame time", control::Telemetry{}, std::nullopt, 0s, empty,
       wind::OffInput{}},
      {"telemetry fresh", control::Telemetry{}, 20ms, 0s, race, wind::TelemetryInput{}},
      {"telemetry aged exactly the time-out", control::Telemetry{}, 500ms, 0s, race,
       wind::TelemetryInput{}},
      {"telemetry a nanosecond older", control::Telemetry{}, 500ms + 1ns, 0s, race,
       wind::StaleInput{}},
      {"stale in practice", control::Telemetry{}, 2s, 0s, driving_frame(core::SessionState::practice),
       wind::StaleInput{}},
      {"stale in qualifying off track", control::Telemetry{}, 2s, 0s,
       driving_frame(core::SessionState::qualifying, core::CarLocation::offTrack), wind::StaleInput{}},
      {"stale in a hot lap, location unknown", control::Telemetry{}, 2s, 0s,
       driving_frame(core::SessionState::hotlap, core::CarLocation::unknown), wind::StaleInput{}},
      {"stale in the pit lane is off", control::Telemetry{}, 2s, 0s,
       driving_frame(core::SessionState::race, core::CarLocation::pitLane), wind::OffInput{}},
      {"stale in the garage is off", control::Telemetry{}, 2s, 0s,
       driving_frame(core::SessionState::race, core::CarLocation::garage), wind::OffInput{}},
      {"stale in a replay is off", control::Telemetry{}, 2s, 0s,
       driving_frame(core::SessionState::replay), wind::OffInput{}},
      {"stale while paused is off", control::Telemetry{}, 2s, 0s,
       driving_frame(core::SessionState::paused), wind::OffInput{}},
      {"stale on the empty frame is off", control::Telemetry{}, 2s, 0s, empty, wind::OffInput{}},
      {"manual", control::Manual{30.0F, 60.0F, false}, std::nullopt, 0s, empty,
       wind::ManualInput{30.0F, 60.0F}},
      {"manual linked", control::Manual{30.0F, 60.0F, true}, std::nullopt, 0s, empty,
       wind::ManualInput{30.0F, 30.0F}},
      {"test", control::Test{"sweep", 0.5F}, 20ms, 0s, race, wind::ManualInput{0.0F, 0.0F}},
      {"calibration", control::Calibration{"Fan 1", 80.0F}, 20ms, 0s, race,
       wind::ManualInput{0.0F, 0.0F}},
      {"disabled", control::Disabled{}, 20ms, 0s, race, wind::OffInput{}},
      {"fans within 10 s", control::Fans{{10, 20, 30, 40, 50, 60}, true}, std::nullopt,
       9999ms, empty, wind::FansInput{{10, 20, 30, 40, 50, 60}, true}},
      {"fans after 10 s", control::Fans{{10, 20, 30, 40, 50, 60}, true}, std::nullopt, 10s,
       empty, wind::OffInput{}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engine_input_for(c.mode, c.age, timeout, c.elapsed, c.frame), c.expected) << c.name;
  }
}

TEST(EngineLoop, TelemetryAgeEqualToTheTimeoutStillDrivesAndOneMillisecondMoreIsStale) {
  LoopRig rig;
  EngineLoop loop = rig.loop(100.0F);
  rig.inputs.frame.set(driving_frame());
  const core::MonoTime first_tick = rig.clock.now();
  rig.inputs.frame_at.set(first_tick - 500ms);
  // Without the wait the clock stands still, so the age the loop sees is exactly 500 ms.
  loop.compute_and_report();
  EXPECT_EQ(loop.last_input(), wind::EngineInput(wind::TelemetryInput{}));
  EXPECT_EQ(rig.reports.back().output.mode, wind::EngineMode::telemetry);

  rig.inputs.frame_at.set(rig.clock.now() - 501ms);
  loop.compute_and_report();
  EXPECT_EQ(loop.last_input(), wind::EngineInput(wind::StaleInput{}));
  EXPECT_EQ(rig.reports.back().output.mode, wind::EngineMode::failsafe);

  core::TelemetryFrame in_pits = driving_frame(core::SessionState::race, core::CarLocation::pitLane);
  // The age is still 501 ms; the location alone turns stale into off.
  rig.inputs.frame.set(in_pits);
  loop.compute_and_report();
  EXPECT_EQ(loop.last_input(), wind::EngineInput(wind::OffInput{}));

  // The copied settings' own time-out counts.
  core::WindSettings patient = rig.inputs.settings.get();
  patient.telemetryTimeoutMs = 2000;
  rig.inputs.settings.set(patient);
  // At 501 ms of 2000 the frame is fresh again, and it drives although the car is in the pit lane:
  // the location matters only once the frame is too old.
  loop.compute_and_report();
  EXPECT_EQ(loop.last_input(), wind::EngineInput(wind::TelemetryInput{}));
}

TEST(EngineLoop, AFansModeDrivesForTenSecondsAndTheSameModeDoesNotRestartIt) {
  LoopRig rig;
  EngineLoop loop = rig.loop(100.0F);
  const control::Fans fans{{50, 50, 50, 50, 50, 50}, true};
  rig.inputs.mode.set(fans);
  const core::MonoTime set_at = rig.clock.now();
  int fans_ticks = 0;
  // Runs two seconds past the limit, so that both the driving and the expired part are seen.
  while (rig.clock.now() < set_at + 12s) {
    rig.tick(loop);
    const bool driving = std::holds_alternative<wind::FansInput>(loop.last_input());
    EXPECT_EQ(driving, loop.last_tick_start() - set_at < 10s);
    if (driving) ++fans_ticks;
  }
  EXPECT_EQ(fans_ticks, 1000);  // ticks at 0, 10 ms, ..., 9.99 s
  EXPECT_EQ(rig.reports.back().fans, core::FanOutput{});
  EXPECT_EQ(rig.inputs.mode.get(), ControlMode(fans));  // the control mode still says fans

  rig.inputs.mode.set(fans);  // the same again: no change
  rig.tick(loop);
  EXPECT_EQ(loop.last_input(), wind::EngineInput(wind::OffInput{}));

  control::Fans other = fans;
  // Modes are compared by value, so one changed level makes a new mode and starts a new ten
  // seconds. Levels are percent here and tenths of a percent in FanOutput: 60.0 becomes 600.
  other.outputs[0] = 60.0F;
  rig.inputs.mode.set(other);
  rig.tick(loop);
  EXPECT_EQ(loop.last_input(), wind::EngineInput(wind::FansInput{other.outputs, true}));
  EXPECT_EQ(rig.reports.back().fans.left, 600);  // raw levels reach the fan at once
}

TEST(EngineLoop, TheFirstTickInTelemetryModeCountsAsAModeChange) {
  LoopRig rig;
  rig.inputs.mode.set(control::Fans{{40, 40, 0, 0, 0, 0}, true});
  rig.clock.advance(30s);  // long before the loop started: the mode counts from the first tick
  EngineLoop loop = rig.loop(100.0F);
  rig.tick(loop);
  EXPECT_TRUE(std::holds_alternative<wind::FansInput>(loop.last_input()));
}

TEST(EngineLoop, ManualLevelsAndTheLayoutReachTheEngine) {
  LoopRig rig;
  EngineLoop loop = rig.loop(100.0F);
  rig.inputs.mode.set(control::Manual{40.0F, 70.0F, true});
  // At 100 Hz this is 3 s of fake time, enough for the smoothed level to settle before it is kept
  // for comparison.
  for (int i = 0; i < 300; ++i) rig.tick(loop);  // past the smoothing
  const core::FanOutput linked = rig.reports.back().fans;
  EXPECT_GT(linked.left, 0);
  EXPECT_EQ(linked.right, linked.left);  // linked: the right level follows the left
  EXPECT_EQ(rig.reports.back().output.mode, wind::EngineMode::manual);

  core::FanLayout one = core::FanLayout::defaults();
  // Channel 1 is the right fan. Switching it off must silence that side and leave the left level
  // as it was.
  one.channels[1].enabled = false;
  rig.inputs.layout.set(one);
  for (int i = 0; i < 300; ++i) rig.tick(loop);
  EXPECT_EQ(rig.reports.back().fans.left, linked.left);
  EXPECT_EQ(rig.reports.back().fans.right, 0);
}

TEST(SnapshotEvery, RoundsHalfAwayFromZeroAndNeverBelowOne) {
  struct Case {
    float rate;
    float ui;
    std::uint64_t n;
  };
  // The result is rate / ui, rounded. 100 / 40 = 2.5 gives 3, where rounding half to even would
  // give 2. The UI rate is limited first: 2 Hz gives 20, as 5 Hz would, and 100 Hz gives 2, as 60
  // Hz does. A NaN UI rate gives the same 4 as 25 Hz. A zero or NaN engine rate gives 1, and an
  // infinite one is capped at 1e9.
  const Case cases[] = {
      {100.0F, 25.0F, 4},  {100.0F, 40.0F, 3},  {100.0F, 100.0F, 2}, {100.0F, 2.0F, 20},
      {100.0F, 60.0F, 2},  {500.0F, 5.0F, 100}, {20.0F, 60.0F, 1},   {10.0F, 25.0F, 1},
      {0.0F, 25.0F, 1},    {std::numeric_limits<float>::quiet_NaN(), 5.0F, 1},
      {30.0F, 20.0F, 2},   {50.0F, 20.0F, 3},   {100.0F, std::numeric_limits<float>::quiet_NaN(), 4},
      {std::numeric_limits<float>::infinity(), 25.0F, 1'000'000'000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(snapshot_every(c.rate, c.ui), c.n) << c.rate << " / " << c.ui;
  }
}

}  // namespace
}  // namespace bv::daemon
