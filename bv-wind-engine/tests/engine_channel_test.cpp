// The channel stage of the tick: rest, limits by channel index, gain mapping, layouts shorter than
// six channels, dt handling, and the difference between a fresh and a reset engine.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "bv/wind/engine.hpp"
#include "engine_test_support.hpp"

namespace bv::wind {
namespace {

using namespace bv::wind::test;

// The rows below fill this struct by position, so the order of the fields matters. PrintTo makes
// gtest show the name of a case in place of its raw bytes.
struct GainCase {
  std::string name;
  friend void PrintTo(const GainCase& c, std::ostream* os) { *os << c.name; }
  float minOutput;
  float maxOutput;
  float gain;
  float target;
  float output;
};

class EngineLimitsAndGain : public ::testing::TestWithParam<GainCase> {};

// The gain shortens the range above the minimum, and the target is then spread over what remains.
// For limits 20 to 80, gain 50 and target 50 the top is 20 + 60 x 0.5 = 50 and the output 20 + 30
// x 0.5 = 35. A target of 0 skips this and gives 0, not the minimum.
TEST_P(EngineLimitsAndGain, MapsTheTargetOntoLoToTop) {
  const GainCase& c = GetParam();
  core::WindSettings s = exact_settings();
  s.limits.left = {c.minOutput, c.maxOutput};
  core::FanLayout layout = layout_at({0.0F});
  layout.channels[0].gain = c.gain;
  WindEngine engine;
  const EngineOutput out =
      engine.tick_with_layout(fans({c.target}), core::default_frame(), s, layout, 0.01F);
  EXPECT_NEAR(out.leftPercent, c.output, 1e-4);
}

// Limits are clamped to 0..100 and then put in order: 120 and -5 become 0 to 100, so target 40
// stays 40. The names turn into test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, EngineLimitsAndGain,
    ::testing::Values(GainCase{"HalfGainHalvesAFullTarget", 0.0F, 100.0F, 50.0F, 100.0F, 50.0F},
                      GainCase{"OnePercentStartsAtTheMinimum", 20.0F, 80.0F, 100.0F, 1.0F, 20.6F},
                      GainCase{"ZeroTargetIsOff", 20.0F, 80.0F, 100.0F, 0.0F, 0.0F},
                      GainCase{"FullTargetIsTheMaximum", 20.0F, 80.0F, 100.0F, 100.0F, 80.0F},
                      GainCase{"GainShortensOnlyTheRangeAboveTheMinimum", 20.0F, 80.0F, 50.0F,
                               100.0F, 50.0F},
                      GainCase{"HalfTargetHalfGain", 20.0F, 80.0F, 50.0F, 50.0F, 35.0F},
                      GainCase{"InvertedLimitsAreOrdered", 80.0F, 20.0F, 100.0F, 50.0F, 50.0F},
                      GainCase{"LimitsClampedToTheRange", 120.0F, -5.0F, 100.0F, 40.0F, 40.0F},
                      GainCase{"NaNMinimumIsZero", kNaN, 50.0F, 100.0F, 100.0F, 50.0F},
                      GainCase{"GainAboveHundredIsHundred", 20.0F, 80.0F, 150.0F, 100.0F, 80.0F},
                      GainCase{"EqualLimitsGiveOneLevel", 30.0F, 30.0F, 100.0F, 5.0F, 30.0F}),
    [](const auto& info) { return info.param.name; });

// Index 1 is the one channel that takes the right pair. At a target of 1 the left pair gives 10 +
// 40 x 0.01 = 10.4, or 104 permille, and the right pair 60 + 30 x 0.01 = 60.3, or 603.
TEST(EngineChannels, LeftLimitsForAllButChannelOneUnlessOwnLimits) {
  core::WindSettings s = exact_settings();
  s.limits.linked = false;
  s.limits.left = {10.0F, 50.0F};
  s.limits.right = {60.0F, 90.0F};
  core::FanLayout layout = layout_at({0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F});
  WindEngine engine;

  const EngineOutput full =
      engine.tick_with_layout(ManualInput{100.0F, 100.0F}, core::default_frame(), s, layout, 0.01F);
  EXPECT_EQ(permille(full), (std::array<std::uint16_t, 6>{500, 900, 500, 500, 500, 500}));
  const EngineOutput low =
      engine.tick_with_layout(ManualInput{1.0F, 1.0F}, core::default_frame(), s, layout, 0.01F);
  EXPECT_EQ(permille(low), (std::array<std::uint16_t, 6>{104, 603, 104, 104, 104, 104}));

  layout.channels[1].limits = core::ChannelLimits{5.0F, 15.0F};
  // The pair 30 and 0 is put in order as 0 to 30, so a full target gives 300 permille.
  layout.channels[3].limits = core::ChannelLimits{30.0F, 0.0F};  // own limits are normalised too
  const EngineOutput own =
      engine.tick_with_layout(ManualInput{100.0F, 100.0F}, core::default_frame(), s, layout, 0.01F);
  EXPECT_EQ(permille(own), (std::array<std::uint16_t, 6>{500, 150, 500, 300, 500, 500}));

  s.limits.linked = true;  // the stored right pair is ignored
  // Channel 1 has to lose its own limits here, since they would win over the linked pair. Channel
  // 3 keeps its own and stays at 300.
  layout.channels[1].limits.reset();
  const EngineOutput linked =
      engine.tick_with_layout(ManualInput{100.0F, 100.0F}, core::default_frame(), s, layout, 0.01F);
  EXPECT_EQ(permille(linked), (std::array<std::uint16_t, 6>{500, 500, 500, 300, 500, 500}));
}

TEST(EngineChannels, TwoChannelLayoutLeavesTheRestAtZero) {
  core::WindSettings s = exact_settings();
  s.startupBoost.enabled = true;
  WindEngine engine;
  const EngineOutput out =
      engine.tick_with_layout(fans({30.0F, 30.0F, 30.0F, 30.0F, 30.0F, 30.0F}),
                              core::default_frame(), s, core::FanLayout::defaults(), 0.01F);
  // The two channels of the layout show the boost floor of 45, not the commanded 30. The other
  // four stay at 0 although the input has a value for them.
  EXPECT_EQ(permille(out), (std::array<std::uint16_t, 6>{450, 450, 0, 0, 0, 0}));
  EXPECT_EQ(out.boosting, (std::array<bool, 6>{true, true, false, false, false, false}));
  for (std::size_t i = 2; i < kEngineChannels; ++i) {
    EXPECT_EQ(engine.boosts()[i], BoostState{}) << i;
    // The unused smoothers are held at zero and count as initialised, so a channel added later
    // rises from 0 and does not jump to its command.
    EXPECT_TRUE(engine.smoothers()[i].initialised) << i;
    EXPECT_EQ(engine.smoothers()[i].limited, 0.0F) << i;
  }
}

TEST(EngineChannels, EmptyLayoutDrivesNothing) {
  WindEngine engine;
  const EngineOutput out = engine.tick_with_layout(
      ManualInput{100.0F, 100.0F}, core::default_frame(), exact_settings(), core::FanLayout{}, 0.01F);
  // The mode follows the input, so it reads manual even with no channel to drive.
  EXPECT_EQ(out.mode, EngineMode::manual);
  EXPECT_EQ(permille(out), (std::array<std::uint16_t, 6>{}));
}

struct RestCase {
  std::string name;
  friend void PrintTo(const RestCase& c, std::ostream* os) { *os << c.name; }
  bool enabled;
  float gain;
  float minOutput;  // a minimum above 0 would show through a channel that is not at rest
};

class EngineRestingChannel : public ::testing::TestWithParam<RestCase> {};

// A channel at rest has its smoother set to zero in every tick, not just its output hidden.
// Otherwise the smoother would follow the command unseen, and the fan would jump to 100 when the
// channel came back.
TEST_P(EngineRestingChannel, HeldAtZeroThenRisesFromZero) {
  const RestCase& c = GetParam();
  core::WindSettings s = exact_settings();
  s.smoothing = rate_limit_only(100.0F, 100.0F);
  s.limits.left.minOutput = c.minOutput;
  core::FanLayout layout = layout_at({-90.0F, 90.0F});
  layout.channels[1].enabled = c.enabled;
  layout.channels[1].gain = c.gain;
  WindEngine engine;  // fresh: its first step would adopt the command at once

  const EngineOutput resting =
      engine.tick_with_layout(ManualInput{100.0F, 100.0F}, core::default_frame(), s, layout, 0.01F);
  EXPECT_FLOAT_EQ(resting.leftPercent, 100.0F) << "the fresh running channel adopts at once";
  EXPECT_EQ(resting.rightPercent, 0.0F);
  EXPECT_FALSE(resting.boosting[1]);
  EXPECT_TRUE(engine.smoothers()[1].initialised);

  // Puts a plain running channel in place of the resting one while the engine keeps its state.
  layout.channels[1] = channel_at(90.0F);
  // The full range takes 100 ms, so each 10 ms tick adds 10 points and the tenth one arrives at
  // 100.
  for (int tick = 1; tick <= 10; ++tick) {
    const EngineOutput out = engine.tick_with_layout(ManualInput{100.0F, 100.0F},
                                                     core::default_frame(), s, layout, 0.01F);
    EXPECT_NEAR(out.rightPercent, 10.0F * static_cast<float>(tick), 1e-3) << tick;
  }
}

// A channel rests when it is disabled or when its gain is zero, negative or NaN.
INSTANTIATE_TEST_SUITE_P(Table, EngineRestingChannel,
                         ::testing::Values(RestCase{"Disabled", false, 100.0F, 0.0F},
                                           RestCase{"GainZero", true, 0.0F, 0.0F},
                                           RestCase{"GainZeroWithAMinimum", true, 0.0F, 20.0F},
                                           RestCase{"GainNegative", true, -10.0F, 20.0F},
                                           RestCase{"GainNaN", true, kNaN, 20.0F}),
                         [](const auto& info) { return info.param.name; });

struct DtCase {
  std::string name;
  friend void PrintTo(const DtCase& c, std::ostream* os) { *os << c.name; }
  float dt;
  float output;  // after one tick from rest towards 100 with a 2 s full-range rise
};

class EngineDt : public ::testing::TestWithParam<DtCase> {};

// With a rise of 2000 ms over the full range, 0.1 s moves 100 x 100 / 2000 = 5 points. A gap of 5
// s counts as 1 s and moves 50, while a negative, NaN or infinite dt moves nothing.
TEST_P(EngineDt, IsZeroWhenNotFiniteAndClampedToOneSecond) {
  const DtCase& c = GetParam();
  core::WindSettings s = exact_settings();
  s.smoothing = rate_limit_only(2000.0F, 2000.0F);
  WindEngine engine;
  // Needed because a fresh smoother takes over the command in its first step whatever dt is, and
  // each case would then read 100.
  engine.reset();
  const EngineOutput out =
      engine.tick_with_layout(fans({100.0F}), core::default_frame(), s, layout_at({0.0F}), c.dt);
  EXPECT_NEAR(out.leftPercent, c.output, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Table, EngineDt,
                         ::testing::Values(DtCase{"Tenth", 0.1F, 5.0F}, DtCase{"One", 1.0F, 50.0F},
                                           DtCase{"FiveCountsAsOne", 5.0F, 50.0F},
                                           DtCase{"Negative", -1.0F, 0.0F},
                                           DtCase{"NaN", kNaN, 0.0F},
                                           DtCase{"Infinite", kInf, 0.0F},
                                           DtCase{"MinusInfinite", -kInf, 0.0F}),
                         [](const auto& info) { return info.param.name; });

TEST(EngineChannels, ZeroDtStopsBoostAndEffectClocks) {
  core::WindSettings s = exact_settings();
  s.startupBoost = {true, 45.0F, 2000};
  s.effects.accelerationBoost = {true, 8.0F, 400, 0.45F};
  const core::FanLayout layout = layout_at({0.0F});
  core::TelemetryFrame f = on_track(20.0F);
  f.longG = 0.8F;
  WindEngine engine;

  // A dt of NaN counts as 0, yet this tick still starts both the impulse and the boost; it only
  // takes no time off them.
  engine.tick_with_layout(TelemetryInput{}, f, s, layout, kNaN);
  // With longG back at 0 the impulse cannot be triggered again, so the 2.8 seen below is the one
  // from the first tick.
  f.longG = 0.0F;
  for (int tick = 0; tick < 5; ++tick) {
    const EngineOutput out = engine.tick_with_layout(TelemetryInput{}, f, s, layout, -0.5F);
    EXPECT_NEAR(out.contributions[0], 2.8F, 1e-5) << "the impulse does not decay";
    EXPECT_FLOAT_EQ(out.leftPercent, 45.0F);
  }
  EXPECT_EQ(engine.boosts()[0].remainingMs, 2000.0F);

  // A 5 s gap counts as 1 s: half the boost remains.
  const EngineOutput late = engine.tick_with_layout(TelemetryInput{}, f, s, layout, 5.0F);
  EXPECT_TRUE(late.boosting[0]);
  EXPECT_EQ(engine.boosts()[0].remainingMs, 1000.0F);
}

// A fresh smoother returns its first target unchanged, while a reset one starts from 0. Under
// medium, one 10 ms tick allows 10 / 150 x 100 = 6.7 points, and the filter has already reached
// about 25, so the rate limit decides and the output stays well below the bound of 20.
TEST(EngineChannels, FreshEngineAdoptsAtOnceResetEngineRises) {
  core::WindSettings s = exact_settings();
  s.smoothing.preset = core::SmoothingPreset::medium;
  const core::FanLayout layout = layout_at({-90.0F, 90.0F});

  WindEngine fresh;
  EXPECT_EQ(fresh.smoothers()[0], Smoother{});
  EXPECT_FLOAT_EQ(fresh.tick_with_layout(ManualInput{80.0F, 80.0F}, core::default_frame(), s,
                                         layout, 0.01F)
                      .leftPercent,
                  80.0F);

  WindEngine reset;
  reset.reset();
  const EngineOutput rising =
      reset.tick_with_layout(ManualInput{80.0F, 80.0F}, core::default_frame(), s, layout, 0.01F);
  EXPECT_GT(rising.leftPercent, 0.0F);
  EXPECT_LT(rising.leftPercent, 80.0F * 0.25F);
}

TEST(EngineChannels, ResetReturnsEveryPieceOfStateToRest) {
  core::WindSettings s = core::WindSettings::defaults();
  // A step map is used because the test needs step_memory() to hold a value before the reset.
  s.speedMap = core::StepMap{{{0.0F, 50.0F}}, 0.0F};
  s.effects.accelerationBoost = {true, 8.0F, 400, 0.45F};
  core::TelemetryFrame f = on_track(120.0F);
  f.longG = 1.0F;
  const core::FanLayout layout = layout_at({-90.0F, 90.0F, 0.0F, 0.0F, 0.0F, 0.0F});
  WindEngine engine;
  const EngineOutput before = engine.tick_with_layout(TelemetryInput{}, f, s, layout, 0.01F);
  // These three checks make sure that boost, step memory and effects have left their rest state;
  // the comparisons after the reset would prove little otherwise.
  ASSERT_TRUE(before.boosting[0]);
  ASSERT_TRUE(engine.step_memory().has_value());
  ASSERT_NE(engine.effects(), EffectEngine{});

  engine.reset();
  EXPECT_EQ(engine.step_memory(), StepMemory{});
  EXPECT_EQ(engine.effects(), EffectEngine{});
  // The smoothers are compared with one set to 0, not with Smoother{}: after a reset they count as
  // initialised, which makes the next command ramp up from zero.
  Smoother at_zero;
  at_zero.reset_to(0.0F);
  for (std::size_t i = 0; i < kEngineChannels; ++i) {
    EXPECT_EQ(engine.boosts()[i], BoostState{}) << i;
    EXPECT_EQ(engine.smoothers()[i], at_zero) << i;
  }
}

}  // namespace
}  // namespace bv::wind
