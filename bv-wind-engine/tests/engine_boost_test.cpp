// The startup boost, tick by tick.

#include <gtest/gtest.h>

#include "bv/wind/engine.hpp"
#include "engine_test_support.hpp"

namespace bv::wind {
namespace {

using namespace bv::wind::test;

// Default boost (45 % for 250 ms), no smoothing, one fan in front.
class EngineBoost : public ::testing::Test {
 protected:
  EngineBoost() {
    settings_ = exact_settings();
    settings_.startupBoost = core::StartupBoost{};
  }

  // State carries over from call to call in engine_, while settings and layout are passed anew
  // each time, so a test can change them between two ticks.
  EngineOutput tick(float level, float dt = 0.01F) {
    return engine_.tick_with_layout(fans({level}), core::default_frame(), settings_, layout_, dt);
  }

  core::WindSettings settings_;
  core::FanLayout layout_ = layout_at({0.0F});
  WindEngine engine_;
};

TEST_F(EngineBoost, DefaultBoostHoldsTheFloorForTwentyFiveTicks) {
  ASSERT_EQ(settings_.startupBoost.boostOutput, 45.0F);
  ASSERT_EQ(settings_.startupBoost.durationMs, 250u);
  // The floor is applied before the tick's time is taken off, and the flag tells what is left
  // afterwards. After tick 24 there are 10 ms left; tick 25 still gives 45 but ends at 0 ms, so
  // its flag is already false.
  for (int t = 1; t <= 25; ++t) {
    const EngineOutput out = tick(10.0F);
    EXPECT_FLOAT_EQ(out.leftPercent, 45.0F) << "tick " << t;
    EXPECT_EQ(out.boosting[0], t <= 24) << "tick " << t;
  }
  const EngineOutput after = tick(10.0F);
  EXPECT_FLOAT_EQ(after.leftPercent, 10.0F);
  EXPECT_FALSE(after.boosting[0]);
  EXPECT_EQ(engine_.boosts()[0], (BoostState{0.0F, true})) << "spent until the command drops";
}

TEST_F(EngineBoost, FloorNeverExceedsTheChannelTop) {
  // A gain of 40 puts the top of the channel at 40, below the boost's 45, so the lower value wins.
  // Without a boost the target 10 would give only 4.
  layout_.channels[0].gain = 40.0F;
  const EngineOutput out = tick(10.0F);
  EXPECT_FLOAT_EQ(out.leftPercent, 40.0F);
  EXPECT_TRUE(out.boosting[0]);
}

TEST_F(EngineBoost, BoostDoesNotLowerAHigherOutput) {
  EXPECT_FLOAT_EQ(tick(70.0F).leftPercent, 70.0F);
}

// A command of zero ends the boost early, with 200 ms left, and returns the state to its initial
// value. The next rise gets the full 250 ms again, of which its first tick uses 10.
TEST_F(EngineBoost, CommandDroppingToZeroEndsItAndTheNextRiseStartsANewOne) {
  for (int t = 0; t < 5; ++t) ASSERT_TRUE(tick(10.0F).boosting[0]);
  const EngineOutput off = tick(0.0F);
  EXPECT_FLOAT_EQ(off.leftPercent, 0.0F);
  EXPECT_FALSE(off.boosting[0]);
  EXPECT_EQ(engine_.boosts()[0], BoostState{});

  const EngineOutput again = tick(10.0F);
  EXPECT_FLOAT_EQ(again.leftPercent, 45.0F);
  EXPECT_TRUE(again.boosting[0]);
  EXPECT_FLOAT_EQ(engine_.boosts()[0].remainingMs, 240.0F);
}

TEST_F(EngineBoost, ZeroDurationNeverBoosts) {
  settings_.startupBoost.durationMs = 0;
  const EngineOutput out = tick(10.0F);
  EXPECT_FLOAT_EQ(out.leftPercent, 10.0F);
  EXPECT_FALSE(out.boosting[0]);
}

// The tick with the boost off already marks the fan as started. Turning the boost on later finds
// no rise from zero, so the output stays at 10.
TEST_F(EngineBoost, TurningTheBoostOffAndOnWhileRunningStartsNoNewBoost) {
  settings_.startupBoost.enabled = false;
  EXPECT_FLOAT_EQ(tick(10.0F).leftPercent, 10.0F);
  EXPECT_EQ(engine_.boosts()[0], (BoostState{0.0F, true}));
  settings_.startupBoost.enabled = true;
  const EngineOutput out = tick(10.0F);
  EXPECT_FLOAT_EQ(out.leftPercent, 10.0F);
  EXPECT_FALSE(out.boosting[0]);
}

TEST_F(EngineBoost, BoostOutputIsClampedToTheRange) {
  settings_.startupBoost.boostOutput = 250.0F;
  EXPECT_FLOAT_EQ(tick(10.0F).leftPercent, 100.0F);
  // A second engine is needed because the first has already begun its boost. A NaN boost output
  // acts as no floor, so the plain 10 comes through.
  WindEngine other;
  settings_.startupBoost.boostOutput = kNaN;
  EXPECT_FLOAT_EQ(
      other.tick_with_layout(fans({10.0F}), core::default_frame(), settings_, layout_, 0.01F)
          .leftPercent,
      10.0F);
}

TEST_F(EngineBoost, IdleAndFailsafeEndTheBoostAndMakeItReady) {
  ASSERT_TRUE(tick(10.0F).boosting[0]);
  // The second round starts from the boost that the last tick of the first round began, so both
  // kinds of rest input interrupt a running boost.
  for (const EngineInput& rest : {EngineInput{StaleInput{}}, EngineInput{OffInput{}}}) {
    const EngineOutput out =
        engine_.tick_with_layout(rest, core::default_frame(), settings_, layout_, 0.01F);
    EXPECT_FALSE(out.boosting[0]);
    EXPECT_EQ(engine_.boosts()[0], BoostState{});
    const EngineOutput back = tick(10.0F);
    EXPECT_TRUE(back.boosting[0]);
    EXPECT_FLOAT_EQ(back.leftPercent, 45.0F);
  }
}

TEST_F(EngineBoost, BoostRidesOnTopOfTheSmoothingWithoutChangingIt) {
  settings_.smoothing = rate_limit_only(100.0F, 100.0F);
  // The reset makes the smoother start from 0; a fresh one would take over 100 at once. A
  // full-range time of 100 ms then allows 10 points per 10 ms tick, so the sixth tick reaches 60
  // and rises above the floor.
  engine_.reset();
  const EngineOutput first = tick(100.0F);
  EXPECT_FLOAT_EQ(first.leftPercent, 45.0F);
  // The smoother holds its own 10 while the fan gets 45: the floor is not fed back into the
  // smoothing.
  EXPECT_FLOAT_EQ(engine_.smoothers()[0].limited, 10.0F);
  for (int t = 2; t <= 5; ++t) tick(100.0F);
  EXPECT_FLOAT_EQ(tick(100.0F).leftPercent, 60.0F) << "the smoothing passes the floor";
}

// Each channel decides by its own command: the left one at 0 stays off, while the right one is
// lifted from 40 to 45 in the same tick.
TEST(EngineBoostLive, StartsOnLiveTelemetryWithDirectionalWind) {
  core::WindSettings s = exact_settings();
  s.startupBoost = core::StartupBoost{};
  s.directional.enabled = true;
  s.directional.source = core::DirectionalSource::steering;
  s.directional.strength = 100.0F;
  core::TelemetryFrame f = on_track(20.0F);
  f.steering = -1.0F;  // bias -1: left fan 0, right fan 40
  WindEngine engine;
  const EngineOutput out =
      engine.tick_with_layout(TelemetryInput{}, f, s, layout_at({-90.0F, 90.0F}), 0.01F);
  EXPECT_FLOAT_EQ(out.leftPercent, 0.0F);
  EXPECT_FALSE(out.boosting[0]) << "no command, no boost";
  EXPECT_FLOAT_EQ(out.rightPercent, 45.0F);
  EXPECT_TRUE(out.boosting[1]);
}

}  // namespace
}  // namespace bv::wind
