/*
 * Drives the simulator's handle and provider on a fake clock and checks the frames that come out.
 * The handle sets inputs and scenarios, the provider is connected and polled, and time moves only
 * when a test advances the clock. A poll has side effects, as it counts packets and clears ended
 * scenarios, so the order of polls and progress checks matters in these tests. The last suite
 * replays each built-in scenario against its own table.
 */
#include <chrono>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "bv/telemetry/mock/simulator.hpp"

namespace bv::telemetry::mock {
namespace {

using std::chrono::milliseconds;

class SimulatorTest : public ::testing::Test {
 protected:
  // Members are built in this order and the handle refers to the clock, so the clock has to come
  // first. The provider records its creation time here, which makes the clock's initial value
  // timestamp 0.
  core::FakeMonotonicClock clock;
  SimulatorHandle handle{clock};
  SimulatorProvider provider{handle};

  // A poll can fail in two ways, with an error or with a result that holds no frame. Both are
  // recorded as failures and an empty frame is returned, so the test goes on without dereferencing
  // nothing.
  core::TelemetryFrame poll_frame() {
    auto r = provider.poll();
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    if (!r || !*r) {
      ADD_FAILURE() << "no frame";
      return {};
    }
    return **r;
  }
};

TEST_F(SimulatorTest, NewHandleHasDefaultInputsAndNoScenario) {
  const SimulatorInputs in = handle.inputs();
  EXPECT_EQ(in, SimulatorInputs{});
  EXPECT_EQ(in.session, core::SessionState::practice);
  EXPECT_EQ(in.location, core::CarLocation::track);
  EXPECT_FALSE(handle.scenario_progress().has_value());
}

TEST_F(SimulatorTest, DescribesItselfAndIsNeverReady) {
  const ProviderInfo info = provider.info();
  EXPECT_EQ(info.id, "simulator");
  EXPECT_EQ(info.name, "Telemetry Simulator");
  EXPECT_EQ(info.interface, "Virtual channels driven from the Simulator page");
  EXPECT_EQ(info.interfaceKey, "games.interface.simulator");
  EXPECT_EQ(info.platforms, (std::vector<std::string>{"windows", "macos", "ios"}));
  EXPECT_EQ(info.channels, (core::ChannelSupport{true, true, true, true, true, true, true, true}));
  EXPECT_FALSE(info.setupRequired.has_value());
  EXPECT_EQ(provider.availability(), ProviderAvailability{availability::GameNotRunning{}});
}

// The name in the error is the provider's own. The log text starts in lower case without a full
// stop, and the user's sentence has both.
TEST_F(SimulatorTest, PollBeforeConnectFailsNamingTheSimulator) {
  auto r = provider.poll();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), TelemetryError{ConnectionLost{"Telemetry Simulator"}});
  EXPECT_EQ(r.error().text(), "the connection to Telemetry Simulator was lost");
  EXPECT_EQ(r.error().user_message(), "The connection to Telemetry Simulator was lost.");
}

TEST_F(SimulatorTest, DisconnectIsHarmlessAndTornReadsStayZero) {
  // Disconnecting before any connection, and twice in a row, must do nothing.
  provider.disconnect();
  provider.disconnect();
  EXPECT_FALSE(provider.is_connected());
  ASSERT_TRUE(provider.connect());
  EXPECT_TRUE(provider.is_connected());
  provider.disconnect();
  EXPECT_FALSE(provider.is_connected());
  EXPECT_EQ(provider.torn_reads(), 0U);
}

TEST_F(SimulatorTest, PacketCounterRestartsOnConnectWhileTimestampsKeepCounting) {
  clock.advance(milliseconds(250));
  ASSERT_TRUE(provider.connect());
  auto first = poll_frame();
  EXPECT_EQ(first.packetId, 1U);
  EXPECT_EQ(first.timestampMs, 250U);
  // 250 plus 10.999 ms is 260.999, which truncates to 260. The lost fraction is not dropped from
  // the clock, only from the timestamp.
  clock.advance(std::chrono::microseconds(10999));
  auto second = poll_frame();
  EXPECT_EQ(second.packetId, 2U);
  EXPECT_EQ(second.timestampMs, 260U);  // whole milliseconds, truncated

  provider.disconnect();
  clock.advance(milliseconds(1000));
  ASSERT_TRUE(provider.connect());
  auto again = poll_frame();
  EXPECT_EQ(again.packetId, 1U);
  // The second spent disconnected counts, because timestamps are measured from the provider's
  // creation: 260.999 + 1000 truncates to 1260.
  EXPECT_EQ(again.timestampMs, 1260U);
}

TEST_F(SimulatorTest, FixedChannelsAndIdentityFromInputs) {
  SimulatorInputs in;
  in.carModel = "bmw_m4_gt3";
  in.track = "nurburgring";
  in.drsActive = true;
  in.gear = 4;
  in.session = core::SessionState::qualifying;
  in.location = core::CarLocation::pitLane;
  handle.set_inputs(in);
  ASSERT_TRUE(provider.connect());
  const auto f = poll_frame();
  EXPECT_EQ(f.maxRpm, 9000.0F);
  EXPECT_EQ(f.vertG, 1.0F);
  EXPECT_EQ(f.clutch, 0.0F);
  EXPECT_EQ(f.ignition, true);
  EXPECT_EQ(f.drsAvailable, true);
  EXPECT_EQ(f.drsActive, true);
  EXPECT_EQ(f.gear, 4);
  EXPECT_EQ(f.session, core::SessionState::qualifying);
  EXPECT_EQ(f.location, core::CarLocation::pitLane);
  // The second and fourth identity fields stay empty, as the inputs have nothing to fill them
  // with.
  EXPECT_EQ(f.identity, (core::SessionIdentity{"bmw_m4_gt3", std::nullopt, "nurburgring", std::nullopt}));
  EXPECT_EQ(f.environment, (core::Environment{0.0F, 22.0F, 30.0F}));
}

TEST(SimulatorFrame, ClampsPedalsSteeringAndRaisesNegativeOrNaNSpeed) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float speed, rpm, throttle, brake, steering;
    float e_speed, e_rpm, e_throttle, e_brake, e_steering;
    bool running;
  };
  // Each row gives five inputs, the five expected outputs and whether the engine runs. In the
  // second row 0.5 rpm passes through unchanged yet counts as not running, and the last two rows
  // sit on and just above the limit of 1 rpm.
  const Case cases[] = {
      {-10.0F, 800.0F, 1.5F, -0.2F, -3.0F, 0.0F, 800.0F, 1.0F, 0.0F, -1.0F, true},
      {nan, 0.5F, 0.3F, 2.0F, 3.0F, 0.0F, 0.5F, 0.3F, 1.0F, 1.0F, false},
      {120.0F, -50.0F, nan, nan, nan, 120.0F, 0.0F, 0.0F, 0.0F, 0.0F, false},
      {50.0F, nan, 0.0F, 1.0F, 0.25F, 50.0F, 0.0F, 0.0F, 1.0F, 0.25F, false},
      {50.0F, 1.0F, 0.0F, 0.0F, 0.0F, 50.0F, 1.0F, 0.0F, 0.0F, 0.0F, false},
      {50.0F, 1.0001F, 0.0F, 0.0F, 0.0F, 50.0F, 1.0001F, 0.0F, 0.0F, 0.0F, true},
  };
  for (const Case& c : cases) {
    SimulatorInputs in;
    in.speedKmh = c.speed;
    in.rpm = c.rpm;
    in.throttle = c.throttle;
    in.brake = c.brake;
    in.steering = c.steering;
    in.latG = 7.5F;
    in.longG = -9.0F;
    const auto f = frame_from_inputs(in, 0, 1);
    EXPECT_EQ(f.speedKmh, c.e_speed);
    EXPECT_EQ(f.rpm, c.e_rpm);
    EXPECT_EQ(f.throttle, c.e_throttle);
    EXPECT_EQ(f.brake, c.e_brake);
    EXPECT_EQ(f.steering, c.e_steering);
    EXPECT_EQ(f.engineRunning, c.running) << c.rpm;
    EXPECT_EQ(f.latG, 7.5F);  // accelerations pass through unchanged
    EXPECT_EQ(f.longG, -9.0F);
  }
}

TEST_F(SimulatorTest, ScenarioOverridesInputsAndEndsBackOnThem) {
  SimulatorInputs in;
  in.speedKmh = 33.0F;
  in.carModel = "car";
  in.session = core::SessionState::hotlap;
  handle.set_inputs(in);
  ASSERT_TRUE(provider.connect());
  handle.play(*scenario::by_id("braking"));
  // The progress is optional, and an empty one never equals a value, so this also proves that a
  // scenario is present.
  EXPECT_EQ(handle.scenario_progress(), 0.0F);

  // Exactly the duration of the scenario: the poll still gets the last keyframe, and the scenario
  // stays in place with progress 1.
  clock.advance(milliseconds(3200));
  auto last = poll_frame();
  EXPECT_EQ(last.speedKmh, 72.0F);
  EXPECT_EQ(last.session, core::SessionState::race);
  EXPECT_EQ(last.location, core::CarLocation::track);
  EXPECT_FALSE(last.identity.carModel.has_value());
  EXPECT_EQ(handle.scenario_progress(), 1.0F);
  EXPECT_EQ(handle.inputs(), in);  // hand-set inputs untouched

  // One more millisecond puts the scenario past its end, so this poll removes it and takes the
  // hand-set inputs within the same call, with no empty frame in between.
  clock.advance(milliseconds(1));
  auto after = poll_frame();
  EXPECT_EQ(after.speedKmh, 33.0F);
  EXPECT_EQ(after.session, core::SessionState::hotlap);
  EXPECT_EQ(after.identity.carModel, "car");
  EXPECT_FALSE(handle.scenario_progress().has_value());
}

TEST_F(SimulatorTest, UnsampledScenarioProgressStaysAtOneUntilSampled) {
  handle.play(scenario::braking_zone());
  // Half of the 3200 ms duration. No poll has happened yet, so after a further minute the progress
  // is still there, capped at 1.
  clock.advance(milliseconds(1600));
  EXPECT_EQ(handle.scenario_progress(), 0.5F);
  clock.advance(milliseconds(60000));
  EXPECT_EQ(handle.scenario_progress(), 1.0F);
  ASSERT_TRUE(provider.connect());
  const auto f = poll_frame();  // the scenario is found over at once
  EXPECT_EQ(f.session, core::SessionState::practice);
  EXPECT_FALSE(handle.scenario_progress().has_value());
}

TEST_F(SimulatorTest, PlayReplacesAndStopRemovesTheScenario) {
  ASSERT_TRUE(provider.connect());
  handle.play(scenario::braking_zone());
  clock.advance(milliseconds(1600));
  EXPECT_EQ(handle.playing(), (ScenarioPlay{"braking", 0.5F}));
  // The new scenario starts from 0 and does not inherit the 1600 ms already played by the one it
  // replaces.
  handle.play(scenario::corner_sequence());  // starts now
  EXPECT_EQ(poll_frame().speedKmh, 150.0F);
  EXPECT_EQ(handle.scenario_progress(), 0.0F);
  EXPECT_EQ(handle.playing(), (ScenarioPlay{"corners", 0.0F}));
  handle.stop_scenario();
  EXPECT_FALSE(handle.scenario_progress().has_value());
  EXPECT_FALSE(handle.playing().has_value());
  // No inputs were set in this test, so after the stop the frame shows the default speed of 0.
  EXPECT_EQ(poll_frame().speedKmh, 0.0F);
}

// A copy points to the same shared blocks, so what is set through one handle can be read through
// the other.
TEST_F(SimulatorTest, HandleCopiesShareInputsAndScenario) {
  SimulatorHandle copy = handle;
  SimulatorInputs in;
  in.speedKmh = 99.0F;
  copy.set_inputs(in);
  EXPECT_EQ(handle.inputs().speedKmh, 99.0F);
  copy.play(scenario::gear_sweep());
  EXPECT_TRUE(handle.scenario_progress().has_value());
}

// Each built-in, played on fake time, yields its table's keyframes at their instants and the
// interpolated values halfway between them.
class ScenarioFrames : public ::testing::TestWithParam<std::string> {};

TEST_P(ScenarioFrames, SimulatorProducesTheTableFrames) {
  core::FakeMonotonicClock clock;
  SimulatorHandle handle(clock);
  SimulatorProvider provider(handle);
  ASSERT_TRUE(provider.connect());
  const auto s = scenario::by_id(GetParam());
  ASSERT_TRUE(s);
  handle.play(*s);
  const core::MonoTime start = clock.now();
  std::uint64_t packet = 0;
  // Moves the clock to an offset from the scenario's start, polls once and counts the packet, so
  // that packet can be compared with the frame's id. Offsets have to rise from call to call,
  // because a poll past the end removes or wraps the scenario.
  auto frame_at = [&](std::uint32_t at) {
    clock.set(start + milliseconds(at));
    auto r = provider.poll();
    EXPECT_TRUE(r && *r);
    ++packet;
    return r && *r ? **r : core::TelemetryFrame{};
  };
  for (std::size_t i = 0; i < s->keyframes.size(); ++i) {
    const Keyframe& k = s->keyframes[i];
    // Keyframes 1 ms apart or less have no whole millisecond between them, so the midpoint check
    // is skipped.
    if (i > 0 && s->keyframes[i - 1].atMs + 1 < k.atMs) {
      const Keyframe& a = s->keyframes[i - 1];
      const std::uint32_t mid = a.atMs + (k.atMs - a.atMs) / 2;
      const auto f = frame_at(mid);
      // The fraction is computed from the rounded midpoint and not assumed to be one half: between
      // 300 and 1200 it is 450 / 900 = 0.5, but between 0 and 5 the midpoint is 2 and the fraction
      // 0.4.
      const float t = static_cast<float>(mid - a.atMs) / static_cast<float>(k.atMs - a.atMs);
      EXPECT_EQ(f.speedKmh, a.speedKmh + (k.speedKmh - a.speedKmh) * t) << s->id << " @" << mid;
      EXPECT_EQ(f.rpm, a.rpm + (k.rpm - a.rpm) * t);
      EXPECT_EQ(f.gear, a.gear);
    }
    const auto f = frame_at(k.atMs);
    EXPECT_EQ(f.packetId, packet);
    EXPECT_EQ(f.timestampMs, k.atMs);  // the provider was made when the scenario started
    // This needs distinct times within a table. Of two keyframes at one instant the later would be
    // returned, and the check on the earlier one would fail.
    EXPECT_EQ(f.speedKmh, k.speedKmh) << s->id << " @" << k.atMs;
    EXPECT_EQ(f.rpm, k.rpm);
    EXPECT_EQ(f.throttle, k.throttle);
    EXPECT_EQ(f.brake, k.brake);
    EXPECT_EQ(f.steering, k.steering);
    EXPECT_EQ(f.latG, k.latG);
    EXPECT_EQ(f.longG, k.longG);
    EXPECT_EQ(f.gear, k.gear);
    EXPECT_EQ(f.drsActive, false);
    EXPECT_EQ(f.engineRunning, k.rpm > 1.0F);
    EXPECT_EQ(f.session, core::SessionState::race);
    EXPECT_EQ(f.location, core::CarLocation::track);
  }
  // One millisecond past the end: a non-looping scenario is over, a looping one wraps to 1 ms.
  const auto past = frame_at(s->duration_ms() + 1);
  // The session tells the source of the frame: sampled scenarios report race, while the untouched
  // default inputs report practice and speed 0.
  if (s->loops) {
    EXPECT_TRUE(handle.scenario_progress().has_value());
    EXPECT_EQ(past.session, core::SessionState::race);
  } else {
    EXPECT_FALSE(handle.scenario_progress().has_value());
    EXPECT_EQ(past.session, core::SessionState::practice);
    EXPECT_EQ(past.speedKmh, 0.0F);
  }
}

// The ids are listed by hand, so a new built-in scenario is covered only once it is added here.
INSTANTIATE_TEST_SUITE_P(BuiltIns, ScenarioFrames,
                         ::testing::Values("acceleration", "braking", "fast_lap", "corners", "gears"));

}  // namespace
}  // namespace bv::telemetry::mock
