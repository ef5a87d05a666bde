// The source stage of the tick: speed map, effects, master scale, deadzone, directional bias, and
// the manual, fan, off and stale inputs.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "bv/wind/engine.hpp"
#include "engine_test_support.hpp"

namespace bv::wind {
namespace {

using namespace bv::wind::test;
using core::CarLocation;
using core::DirectionalSource;
using core::SessionState;

// Follows single engine ticks from control input to fan levels and checks each stage on the way.
// With telemetry, the speed map gives the base, effects are added, the master scale multiplies the
// sum and a clamp yields the demand; the deadzone may then replace that level, and the directional
// bias shares it between fans by angle. Manual and per-fan inputs bypass the telemetry stages,
// while off and stale inputs ask for nothing. Most tests use a new engine and one tick, but the
// later ones keep an engine across ticks, because effects, smoothers, boosts and the held step
// carry over.
TEST(EngineSource, DirectionalWorkedExampleSplitsTheLevel) {
  core::WindSettings s = exact_settings();
  s.directional.enabled = true;
  s.directional.source = DirectionalSource::lateralG;
  s.directional.referenceLatG = 2.0F;
  s.directional.strength = 25.0F;
  s.directional.invert = false;
  core::TelemetryFrame f = on_track(60.0F);
  // Lateral load over reference gives the bias, 1.0 / 2.0 = 0.5. At strength 25 each side fan
  // moves by 60 x 0.25 x 0.5 = 7.5 points: 67.5 on the left and 52.5 on the right.
  f.latG = 1.0F;

  WindEngine engine;
  const EngineOutput out =
      engine.tick_with_layout(TelemetryInput{}, f, s, layout_at({-90.0F, 90.0F, 0.0F}), 0.01F);

  EXPECT_EQ(out.mode, EngineMode::telemetry);
  EXPECT_FLOAT_EQ(out.basePercent, 60.0F);
  EXPECT_FLOAT_EQ(out.demandPercent, 60.0F);
  EXPECT_FLOAT_EQ(out.directionalBias, 0.5F);
  EXPECT_NEAR(out.leftPercent, 67.5F, 1e-4);
  EXPECT_NEAR(out.rightPercent, 52.5F, 1e-4);
  // The front fan keeps the plain level, and the three channels the layout does not list stay at
  // 0.
  EXPECT_EQ(permille(out), (std::array<std::uint16_t, 6>{675, 525, 600, 0, 0, 0}));
}

// One row of the directional table. A row fixes all inputs to the bias, including those its source
// does not use, so it also shows which ones are ignored.
struct DirectionalCase {
  std::string name;
  friend void PrintTo(const DirectionalCase& c, std::ostream* os) { *os << c.name; }
  DirectionalSource source;
  // Only the magnitude counts: -2.0 works like 2.0. At 0, at 0.009 or at NaN the lateral part is
  // dropped instead of dividing by it.
  float referenceLatG;
  // Percent, held to 0..100, with NaN counting as 0. It sets how far the fans move and leaves the
  // reported bias alone.
  float strength;
  // Share of steering in the blended source, held to 0..1; the rest goes to the lateral part. NaN
  // leaves the lateral part alone.
  float steeringWeight;
  bool invert;
  float steering;
  float latG;
  float bias;   // expected
  float left;   // expected output of the fan at -90 deg with a level of 60
  float right;  // expected output of the fan at +90 deg
};

class EngineDirectional : public ::testing::TestWithParam<DirectionalCase> {};

// Speed 60 gives a level of 60, so the expected fan values are 60 x (1 + strength x bias) on the
// left and 60 x (1 - strength x bias) on the right, with strength as a fraction and the results
// held to 0..100.
TEST_P(EngineDirectional, BiasAndSplit) {
  const DirectionalCase& c = GetParam();
  core::WindSettings s = exact_settings();
  s.directional.enabled = true;
  s.directional.source = c.source;
  s.directional.referenceLatG = c.referenceLatG;
  s.directional.strength = c.strength;
  s.directional.steeringWeight = c.steeringWeight;
  s.directional.invert = c.invert;
  core::TelemetryFrame f = on_track(60.0F);
  f.steering = c.steering;
  f.latG = c.latG;

  WindEngine engine;
  const EngineOutput out =
      engine.tick_with_layout(TelemetryInput{}, f, s, layout_at({-90.0F, 90.0F, 0.0F}), 0.01F);
  EXPECT_NEAR(out.directionalBias, c.bias, 1e-6);
  EXPECT_NEAR(out.leftPercent, c.left, 1e-4);
  EXPECT_NEAR(out.rightPercent, c.right, 1e-4);
  // The sine of 0 degrees is 0, so neither bias nor strength reaches this fan.
  EXPECT_EQ(out.fans.extra[0], 600) << "a fan in front is never moved";
}

// The blended row with weight 0.4, steering 1 and lateral load -2 over 2 gives 0.4 x 1 + 0.6 x -1
// = -0.2; at strength 50 the left fan gets 60 x 0.9 = 54 and the right 60 x 1.1 = 66. Full
// steering at strength 100 would ask for 120 on one side, which is capped at 100 while the other
// side drops to 0. An infinite load over an infinite reference is NaN and counts as 0.
INSTANTIATE_TEST_SUITE_P(
    Table, EngineDirectional,
    ::testing::Values(
        DirectionalCase{"ReferenceZeroHasNoLateralPart", DirectionalSource::lateralG, 0.0F, 25.0F,
                        0.4F, false, 0.0F, 1.0F, 0.0F, 60.0F, 60.0F},
        DirectionalCase{"ReferenceBelowMinimumHasNoLateralPart", DirectionalSource::lateralG,
                        0.009F, 25.0F, 0.4F, false, 0.0F, 1.0F, 0.0F, 60.0F, 60.0F},
        DirectionalCase{"ReferenceNaNHasNoLateralPart", DirectionalSource::lateralG, kNaN, 25.0F,
                        0.4F, false, 0.0F, 1.0F, 0.0F, 60.0F, 60.0F},
        DirectionalCase{"NegativeReferenceActsAsMagnitude", DirectionalSource::lateralG, -2.0F,
                        25.0F, 0.4F, false, 0.0F, 1.0F, 0.5F, 67.5F, 52.5F},
        DirectionalCase{"InvertFlipsTheFavouredSide", DirectionalSource::lateralG, 2.0F, 25.0F,
                        0.4F, true, 0.0F, 1.0F, -0.5F, 52.5F, 67.5F},
        DirectionalCase{"LateralClampedToOne", DirectionalSource::lateralG, 2.0F, 50.0F, 0.4F,
                        false, 0.0F, 10.0F, 1.0F, 90.0F, 30.0F},
        DirectionalCase{"LateralNaNCountsAsZero", DirectionalSource::lateralG, 2.0F, 25.0F, 0.4F,
                        false, 0.0F, kNaN, 0.0F, 60.0F, 60.0F},
        DirectionalCase{"LateralInfiniteOverInfiniteReferenceCountsAsZero",
                        DirectionalSource::lateralG, kInf, 25.0F, 0.4F, false, 0.0F, kInf, 0.0F,
                        60.0F, 60.0F},
        DirectionalCase{"SteeringFullStrengthDoublesAndEmpties", DirectionalSource::steering, 2.0F,
                        100.0F, 0.4F, false, -1.0F, 2.0F, -1.0F, 0.0F, 100.0F},
        DirectionalCase{"SteeringClampedAndTargetCappedAtFull", DirectionalSource::steering, 2.0F,
                        100.0F, 0.4F, false, 3.0F, 0.0F, 1.0F, 100.0F, 0.0F},
        DirectionalCase{"SteeringNaNCountsAsZero", DirectionalSource::steering, 2.0F, 100.0F,
                        0.4F, false, kNaN, 0.0F, 0.0F, 60.0F, 60.0F},
        DirectionalCase{"BlendedWeighsSteeringAgainstLateral", DirectionalSource::blended, 2.0F,
                        50.0F, 0.4F, false, 1.0F, -2.0F, -0.2F, 54.0F, 66.0F},
        DirectionalCase{"BlendedWeightNaNIsLateralOnly", DirectionalSource::blended, 2.0F, 50.0F,
                        kNaN, false, 1.0F, -2.0F, -1.0F, 30.0F, 90.0F},
        DirectionalCase{"BlendedWeightClampedToOneIsSteeringOnly", DirectionalSource::blended,
                        2.0F, 50.0F, 7.0F, false, 1.0F, -2.0F, 1.0F, 90.0F, 30.0F},
        DirectionalCase{"StrengthAboveHundredCountsAsHundred", DirectionalSource::steering, 2.0F,
                        400.0F, 0.4F, false, 0.5F, 0.0F, 0.5F, 90.0F, 30.0F},
        DirectionalCase{"StrengthNaNMovesNothing", DirectionalSource::steering, 2.0F, kNaN, 0.4F,
                        false, 0.5F, 0.0F, 0.5F, 60.0F, 60.0F}),
    [](const auto& info) { return info.param.name; });

TEST(EngineSource, DirectionalOffReportsNoBias) {
  core::WindSettings s = exact_settings();
  s.directional.enabled = false;
  core::TelemetryFrame f = on_track(60.0F);
  // Load and steering are both set, so a bias that ignored the enabled flag would show up.
  f.latG = 2.0F;
  f.steering = 1.0F;
  WindEngine engine;
  const EngineOutput out =
      engine.tick_with_layout(TelemetryInput{}, f, s, layout_at({-90.0F, 90.0F}), 0.01F);
  EXPECT_EQ(out.directionalBias, 0.0F);
  EXPECT_FLOAT_EQ(out.leftPercent, 60.0F);
  EXPECT_FLOAT_EQ(out.rightPercent, 60.0F);
}

// One row of the deadzone table.
struct DeadzoneCase {
  std::string name;
  friend void PrintTo(const DeadzoneCase& c, std::ostream* os) { *os << c.name; }
  // Also the base level, since these settings map speed straight to percent; a row outside the
  // deadzone therefore expects its own speed back.
  float speed;
  float startSpeed;
  bool idleEnabled;
  float idleOutput;
  float output;  // expected on every channel
};

class EngineDeadzone : public ::testing::TestWithParam<DeadzoneCase> {};

// Inside means strictly below the start speed: 20.0 against 20.0 is outside and gives 20, while
// 19.9 is inside and gives the idle output, or 0 with idle wind off.
TEST_P(EngineDeadzone, LevelBelowTheStartSpeed) {
  const DeadzoneCase& c = GetParam();
  core::WindSettings s = exact_settings();
  s.deadzone.startSpeedKmh = c.startSpeed;
  s.deadzone.idleWindEnabled = c.idleEnabled;
  // Held to 0..100 before use: 150 gives 100, and -5 and NaN both give 0.
  s.deadzone.idleOutput = c.idleOutput;
  WindEngine engine;
  const EngineOutput out = engine.tick_with_layout(TelemetryInput{}, on_track(c.speed), s,
                                                   layout_at({-90.0F, 90.0F}), 0.01F);
  // Standing in the deadzone is still live telemetry; only the level changes, not the mode.
  EXPECT_EQ(out.mode, EngineMode::telemetry);
  EXPECT_NEAR(out.leftPercent, c.output, 1e-4);
  EXPECT_NEAR(out.rightPercent, c.output, 1e-4);
}

// A comparison with NaN is false, so neither a NaN start speed nor a NaN speed counts as inside.
// The first leaves the normal level of 5, the second a level of 0, and the idle output of 12
// appears in neither.
INSTANTIATE_TEST_SUITE_P(
    Table, EngineDeadzone,
    ::testing::Values(DeadzoneCase{"SpeedEqualToStartIsOutside", 20.0F, 20.0F, false, 0.0F, 20.0F},
                      DeadzoneCase{"JustBelowStartIsInside", 19.9F, 20.0F, false, 0.0F, 0.0F},
                      DeadzoneCase{"InsideWithIdleWind", 19.9F, 20.0F, true, 12.0F, 12.0F},
                      DeadzoneCase{"IdleWindOffIgnoresIdleOutput", 5.0F, 20.0F, false, 12.0F,
                                   0.0F},
                      DeadzoneCase{"IdleOutputClampedToHundred", 5.0F, 20.0F, true, 150.0F,
                                   100.0F},
                      DeadzoneCase{"IdleOutputNegativeIsZero", 5.0F, 20.0F, true, -5.0F, 0.0F},
                      DeadzoneCase{"IdleOutputNaNIsZero", 5.0F, 20.0F, true, kNaN, 0.0F},
                      DeadzoneCase{"StartSpeedNaNIsNeverBelow", 5.0F, kNaN, true, 12.0F, 5.0F},
                      DeadzoneCase{"SpeedNaNIsNeverBelow", kNaN, 20.0F, true, 12.0F, 0.0F}),
    [](const auto& info) { return info.param.name; });

TEST(EngineSource, IdleWindIgnoresMasterScaleEffectsAndBiasButDemandIsReported) {
  core::WindSettings s = exact_settings();
  s.deadzone.startSpeedKmh = 10.0F;
  s.deadzone.idleWindEnabled = true;
  s.deadzone.idleOutput = 12.0F;
  // Would halve the idle 12 to 6 if the scale reached it; it must show up only in the demand.
  s.masterScale = 50.0F;
  // At 0.8 G the load is 0.35 above the 0.45 given here, which yields 0.35 of the full 8 points,
  // or 2.8.
  s.effects.accelerationBoost = {true, 8.0F, 400, 0.45F};
  s.directional.enabled = true;
  s.directional.source = DirectionalSource::steering;
  s.directional.strength = 100.0F;
  core::TelemetryFrame f = on_track(8.0F);
  f.longG = 0.8F;
  // Full steering at strength 100 would empty one side fan if the bias were applied to the idle
  // level.
  f.steering = 1.0F;
  core::FanLayout layout = layout_at({-90.0F, 90.0F, 0.0F});
  layout.channels[2].gain = 50.0F;

  WindEngine engine;
  const EngineOutput out = engine.tick_with_layout(TelemetryInput{}, f, s, layout, 0.01F);
  EXPECT_FLOAT_EQ(out.leftPercent, 12.0F);
  EXPECT_FLOAT_EQ(out.rightPercent, 12.0F);
  EXPECT_EQ(out.fans.extra[0], 60) << "the idle level goes through the gain: 12 % at half gain";
  // The bias is reported as 0, not merely left unapplied, while the idle level is in force.
  EXPECT_EQ(out.directionalBias, 0.0F);
  EXPECT_FLOAT_EQ(out.basePercent, 8.0F);
  EXPECT_NEAR(out.contributions[0], 2.8F, 1e-5) << "effects run inside the deadzone";
  // The demand is what the wind would have been without the deadzone, (8 + 2.8) x 0.5 = 5.4,
  // although the fans get 12.
  EXPECT_NEAR(out.demandPercent, (8.0F + 2.8F) * 0.5F, 1e-5);
}

// One row of the master scale table.
struct MasterScaleCase {
  std::string name;
  friend void PrintTo(const MasterScaleCase& c, std::ostream* os) { *os << c.name; }
  float masterScale;
  // Doubles as the base level, because speed maps straight to percent here.
  float speed;
  bool accelerating;  // longG 0.8 with the acceleration boost on: +2.8 points
  float demand;
};

class EngineMasterScale : public ::testing::TestWithParam<MasterScaleCase> {};

// The single fan sits in front with bias, limits and smoothing out of play, so its output must
// equal the demand.
TEST_P(EngineMasterScale, ScalesBasePlusEffectsBeforeTheClamp) {
  const MasterScaleCase& c = GetParam();
  core::WindSettings s = exact_settings();
  s.masterScale = c.masterScale;
  s.effects.accelerationBoost = {true, 8.0F, 400, 0.45F};
  core::TelemetryFrame f = on_track(c.speed);
  f.longG = c.accelerating ? 0.8F : 0.0F;
  WindEngine engine;
  const EngineOutput out =
      engine.tick_with_layout(TelemetryInput{}, f, s, layout_at({0.0F}), 0.01F);
  // The base is reported before scaling, so it stays at the speed even when the scale takes the
  // demand to 0.
  EXPECT_FLOAT_EQ(out.basePercent, c.speed);
  EXPECT_NEAR(out.demandPercent, c.demand, 1e-4);
  EXPECT_NEAR(out.leftPercent, c.demand, 1e-4);
}

// The scale applies to base and effects together: (30 + 2.8) x 2 = 65.6. It has no ceiling of its
// own, so 1000 turns 5 into 50, and only the result is clamped: 60 x 2 = 120 becomes 100. Infinity
// times a base of 0 is NaN and ends as no demand, while infinity times 50 ends at 100.
INSTANTIATE_TEST_SUITE_P(
    Table, EngineMasterScale,
    ::testing::Values(MasterScaleCase{"ZeroGivesNoDemand", 0.0F, 50.0F, true, 0.0F},
                      MasterScaleCase{"HundredKeepsBasePlusEffects", 100.0F, 30.0F, true, 32.8F},
                      MasterScaleCase{"TwoHundredDoublesBasePlusEffects", 200.0F, 30.0F, true,
                                      65.6F},
                      MasterScaleCase{"TwoHundredClampedToHundred", 200.0F, 60.0F, false, 100.0F},
                      MasterScaleCase{"NoUpperBound", 1000.0F, 5.0F, false, 50.0F},
                      MasterScaleCase{"NegativeCountsAsZero", -50.0F, 50.0F, true, 0.0F},
                      MasterScaleCase{"NaNCountsAsZero", kNaN, 50.0F, true, 0.0F},
                      MasterScaleCase{"InfiniteGivesFullDemand", kInf, 50.0F, false, 100.0F},
                      MasterScaleCase{"InfiniteTimesNothingIsNoDemand", kInf, 0.0F, false, 0.0F}),
    [](const auto& info) { return info.param.name; });

// The array order is acceleration boost, braking, gear shift pulse, DRS. Readers of the
// contributions depend on these positions.
TEST(EngineSource, ContributionsComeInEffectOrder) {
  core::WindSettings s = exact_settings();
  s.effects.braking.enabled = true;
  s.effects.braking.behaviour = core::BrakingBehaviour::dip;
  s.effects.braking.strength = 15.0F;
  s.effects.braking.referenceDecelG = 1.5F;
  s.effects.drs = {true, 6.0F, 0, 0.0F};
  core::TelemetryFrame f = on_track(50.0F);
  // Half the reference deceleration, 0.75 / 1.5, so the dip takes half of its 15 points. The
  // negative sign marks braking and also keeps the acceleration boost at 0.
  f.longG = -0.75F;
  f.drsActive = true;
  WindEngine engine;
  // A step of 0.25 s instead of the usual 0.01 lets the DRS ramp finish within this one tick.
  const EngineOutput out =
      engine.tick_with_layout(TelemetryInput{}, f, s, layout_at({0.0F}), 0.25F);
  EXPECT_FLOAT_EQ(out.contributions[0], 0.0F);
  EXPECT_FLOAT_EQ(out.contributions[1], -7.5F);
  EXPECT_FLOAT_EQ(out.contributions[2], 0.0F);
  EXPECT_FLOAT_EQ(out.contributions[3], 6.0F) << "DRS ramps to full strength in 0.25 s";
  // The dip is subtracted and the DRS gain added in the same sum: 50 - 7.5 + 6 = 48.5.
  EXPECT_NEAR(out.demandPercent, 50.0F - 7.5F + 6.0F, 1e-4);
}

// One row of the liveness table: a session and a location, which must both allow driving for the
// tick to be live.
struct LiveCase {
  std::string name;
  friend void PrintTo(const LiveCase& c, std::ostream* os) { *os << c.name; }
  SessionState session;
  CarLocation location;
  bool live;
};

class EngineLiveness : public ::testing::TestWithParam<LiveCase> {};

// A tick that is not live must look as if no telemetry came in, even though the frame still shows
// 50 km/h and strong acceleration.
TEST_P(EngineLiveness, OnlyDrivingSessionsAwayFromThePitsAreLive) {
  const LiveCase& c = GetParam();
  core::WindSettings s = exact_settings();
  // Switched on so that live rows get an effect on top of the base, and so that the other rows
  // would show a leftover contribution if the effects still ran.
  s.effects.accelerationBoost = {true, 8.0F, 400, 0.45F};
  core::TelemetryFrame f = on_track(50.0F);
  f.session = c.session;
  f.location = c.location;
  f.longG = 0.8F;
  WindEngine engine;
  const EngineOutput out =
      engine.tick_with_layout(TelemetryInput{}, f, s, layout_at({-90.0F, 90.0F}), 0.01F);
  if (c.live) {
    EXPECT_EQ(out.mode, EngineMode::telemetry);
    EXPECT_FLOAT_EQ(out.basePercent, 50.0F);
    // Strictly more than 500 because the boost lifts the base of 50 by 2.8 points.
    EXPECT_GT(out.fans.left, 500);
  } else {
    EXPECT_EQ(out.mode, EngineMode::idle);
    EXPECT_EQ(out.basePercent, 0.0F);
    EXPECT_EQ(out.demandPercent, 0.0F);
    EXPECT_EQ(out.contributions, (std::array<float, 4>{}));
    EXPECT_EQ(permille(out), (std::array<std::uint16_t, 6>{}));
    // Equal to a newly made EffectEngine: the effects are cleared, not just hidden from the
    // output.
    EXPECT_EQ(engine.effects(), EffectEngine{});
  }
}

// The live sessions are race, practice, qualifying and hotlap, and the locations that keep them
// live are on track, off track and unknown. An unknown location counts as driving; pit lane and
// garage do not, even in a race.
INSTANTIATE_TEST_SUITE_P(
    Table, EngineLiveness,
    ::testing::Values(LiveCase{"RaceOnTrack", SessionState::race, CarLocation::track, true},
                      LiveCase{"PracticeOffTrack", SessionState::practice, CarLocation::offTrack,
                               true},
                      LiveCase{"QualifyingUnknown", SessionState::qualifying,
                               CarLocation::unknown, true},
                      LiveCase{"HotlapOnTrack", SessionState::hotlap, CarLocation::track, true},
                      LiveCase{"RaceInPitLane", SessionState::race, CarLocation::pitLane, false},
                      LiveCase{"PracticeInGarage", SessionState::practice, CarLocation::garage,
                               false},
                      LiveCase{"Paused", SessionState::paused, CarLocation::track, false},
                      LiveCase{"Finished", SessionState::finished, CarLocation::track, false},
                      LiveCase{"Replay", SessionState::replay, CarLocation::track, false},
                      LiveCase{"Loading", SessionState::loading, CarLocation::track, false},
                      LiveCase{"Off", SessionState::off, CarLocation::track, false}),
    [](const auto& info) { return info.param.name; });

TEST(EngineSource, PitLaneRunsTheFansDownAtTheFallRate) {
  core::WindSettings s = exact_settings();
  // A rise of 0 ms is instant. A fall of 200 ms covers the full range, so a 10 ms tick may drop
  // 100 x 10 / 200 = 5 points.
  s.smoothing = rate_limit_only(0.0F, 200.0F);
  WindEngine engine;
  const core::FanLayout layout = layout_at({0.0F});
  // Has to run first: it brings the smoother to 100, the level from which the next tick falls.
  ASSERT_FLOAT_EQ(engine.tick_with_layout(TelemetryInput{}, on_track(100.0F), s, layout, 0.01F)
                      .leftPercent,
                  100.0F);
  core::TelemetryFrame pit = on_track(100.0F);
  pit.location = CarLocation::pitLane;
  const EngineOutput out = engine.tick_with_layout(TelemetryInput{}, pit, s, layout, 0.01F);
  EXPECT_EQ(out.mode, EngineMode::idle);
  // Idle sets the target to 0 but does not cut the fan, because the smoother still limits the
  // drop, here from 100 to 95.
  EXPECT_FLOAT_EQ(out.leftPercent, 95.0F);
}

// The enabled flag stops only the wind computed from telemetry; direct control must keep working
// with it off.
TEST(EngineSource, WindDisabledIdlesTelemetryButManualAndFansStillDrive) {
  core::WindSettings s = exact_settings();
  s.enabled = false;
  const core::FanLayout layout = layout_at({-90.0F, 90.0F});
  WindEngine engine;

  const EngineOutput telemetry =
      engine.tick_with_layout(TelemetryInput{}, on_track(80.0F), s, layout, 0.01F);
  EXPECT_EQ(telemetry.mode, EngineMode::idle);
  EXPECT_EQ(permille(telemetry), (std::array<std::uint16_t, 6>{}));

  // Changed only after the telemetry tick, so the next two ticks show the limits acting on direct
  // inputs.
  s.limits.left = {10.0F, 60.0F};
  const EngineOutput manual =
      engine.tick_with_layout(ManualInput{100.0F, 100.0F}, on_track(80.0F), s, layout, 0.01F);
  EXPECT_EQ(manual.mode, EngineMode::manual);
  EXPECT_FLOAT_EQ(manual.leftPercent, 60.0F) << "manual goes through the limits";

  const EngineOutput fan_levels =
      engine.tick_with_layout(fans({50.0F, 50.0F}), on_track(80.0F), s, layout, 0.01F);
  EXPECT_EQ(fan_levels.mode, EngineMode::manual);
  // Limits rescale the level instead of cutting it off: 10 + 0.5 x (60 - 10) = 35.
  EXPECT_FLOAT_EQ(fan_levels.leftPercent, 35.0F);
}

// Each fan mixes the two levels by its angle: left x (1 - sin) / 2 plus right x (1 + sin) / 2. At
// -90 and 90 degrees one of the two weights is 0, so those fans take a single level.
TEST(EngineSource, ManualSplitsLeftAndRightBySine) {
  WindEngine engine;
  const EngineOutput out =
      engine.tick_with_layout(ManualInput{100.0F, 0.0F}, core::default_frame(), exact_settings(),
                              layout_at({-90.0F, 90.0F, 0.0F, 45.0F, 180.0F, kNaN}), 0.01F);
  EXPECT_EQ(out.mode, EngineMode::manual);
  // Base and demand report the higher of the two levels, not their mean.
  EXPECT_FLOAT_EQ(out.basePercent, 100.0F);
  EXPECT_FLOAT_EQ(out.demandPercent, 100.0F);
  EXPECT_FLOAT_EQ(out.leftPercent, 100.0F);
  EXPECT_FLOAT_EQ(out.rightPercent, 0.0F);
  // Front: the mean; 45 deg to the right: 100 x (1 - sin 45) / 2 = 14.64; behind: the mean; an
  // angle that is not a number counts as front.
  EXPECT_EQ(permille(out), (std::array<std::uint16_t, 6>{1000, 0, 500, 146, 500, 500}));
  EXPECT_EQ(out.contributions, (std::array<float, 4>{}));
  EXPECT_EQ(out.directionalBias, 0.0F);
}

// Each level is cleaned up before it is mixed or reported, so a NaN on one side cannot spread to
// the other.
TEST(EngineSource, ManualLevelsAreClampedAndNaNIsZero) {
  WindEngine engine;
  const EngineOutput out =
      engine.tick_with_layout(ManualInput{150.0F, -5.0F}, core::default_frame(), exact_settings(),
                              layout_at({-90.0F, 90.0F}), 0.01F);
  // Taken from the clamped level, hence 100 and not 150.
  EXPECT_FLOAT_EQ(out.basePercent, 100.0F);
  EXPECT_FLOAT_EQ(out.leftPercent, 100.0F);
  EXPECT_FLOAT_EQ(out.rightPercent, 0.0F);

  const EngineOutput nan =
      engine.tick_with_layout(ManualInput{kNaN, 30.0F}, core::default_frame(), exact_settings(),
                              layout_at({-90.0F, 90.0F}), 0.01F);
  // The NaN side counts as 0, which leaves 30 as the higher level.
  EXPECT_FLOAT_EQ(nan.basePercent, 30.0F);
  EXPECT_FLOAT_EQ(nan.leftPercent, 0.0F);
  EXPECT_FLOAT_EQ(nan.rightPercent, 30.0F);
}

// The six fans share one angle yet get six different levels: with per-fan input each value goes to
// the channel at the same index and the angle plays no part.
TEST(EngineSource, FanLevelsDriveEachChannel) {
  WindEngine engine;
  const EngineOutput out = engine.tick_with_layout(
      fans({10.0F, 20.0F, 150.0F, kNaN, -4.0F, 60.0F}), core::default_frame(), exact_settings(),
      layout_at({0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F}), 0.01F);
  EXPECT_EQ(out.mode, EngineMode::manual);
  // The highest level after clamping, here the 150 cut to 100.
  EXPECT_FLOAT_EQ(out.basePercent, 100.0F);
  EXPECT_FLOAT_EQ(out.demandPercent, 100.0F);
  EXPECT_EQ(permille(out), (std::array<std::uint16_t, 6>{100, 200, 1000, 0, 0, 600}));
}

TEST(EngineSource, RawFanLevelsBypassLimitsSmoothingAndBoost) {
  core::WindSettings s = core::WindSettings::defaults();  // medium smoothing, boost 45 % / 250 ms
  s.speedMap = core::LinearMap{100.0F};
  core::FanLayout layout = layout_at({0.0F});
  // A range of 20 to 30 that the raw 55.5 lies above, so any use of the limits would show in the
  // output.
  layout.channels[0].limits = core::ChannelLimits{20.0F, 30.0F};
  WindEngine engine;
  engine.reset();  // smoother held at 0

  const EngineOutput raw =
      engine.tick_with_layout(fans({55.5F}, true), core::default_frame(), s, layout, 0.01F);
  EXPECT_FLOAT_EQ(raw.leftPercent, 55.5F);
  EXPECT_EQ(raw.fans.left, 555);
  EXPECT_FALSE(raw.boosting[0]);
  // The fan goes from standstill to 55.5 without starting a boost, so the raw tick leaves the
  // boost state untouched.
  EXPECT_EQ(engine.boosts()[0], BoostState{});
  EXPECT_FLOAT_EQ(engine.smoothers()[0].limited, 55.5F) << "the smoother is set to the raw value";

  // Without raw the same level goes through limits (20 + 0.555 x 10 = 25.55), and the boost
  // floor of 45 % is capped by the channel's top of 30 %.
  s.smoothing.preset = core::SmoothingPreset::off;
  const EngineOutput limited =
      engine.tick_with_layout(fans({55.5F}), core::default_frame(), s, layout, 0.01F);
  EXPECT_FLOAT_EQ(limited.leftPercent, 30.0F);
  // The boost starts now, on the first tick that is not raw.
  EXPECT_TRUE(limited.boosting[0]);

  // Disabling the boost ends the one already running, and the next tick shows the limited level by
  // itself.
  s.startupBoost.enabled = false;
  const EngineOutput plain =
      engine.tick_with_layout(fans({55.5F}), core::default_frame(), s, layout, 0.01F);
  EXPECT_NEAR(plain.leftPercent, 25.55F, 1e-4);
}

// Leaving raw control must not make the fan jump, which works because a raw tick also sets the
// smoother.
TEST(EngineSource, SmoothingContinuesFromTheLastRawValue) {
  core::WindSettings s = exact_settings();
  s.smoothing = rate_limit_only(0.0F, 200.0F);
  const core::FanLayout layout = layout_at({0.0F});
  WindEngine engine;
  // Holds the smoother at 0, so the 80 it later falls from can only have come from the raw tick.
  engine.reset();
  engine.tick_with_layout(fans({80.0F}, true), core::default_frame(), s, layout, 0.01F);
  const EngineOutput out =
      engine.tick_with_layout(fans({0.0F}), core::default_frame(), s, layout, 0.01F);
  // One 10 ms tick at a 200 ms fall time takes off 5 points: 80 - 5 = 75. A smoother still at 0
  // would have given 0 at once.
  EXPECT_FLOAT_EQ(out.leftPercent, 75.0F);
}

TEST(EngineSource, StaleIsFailsafeAndFallsAtTheFallRate) {
  core::WindSettings s = exact_settings();
  // Falls 5 points per 10 ms tick, so the 20 ticks below cover the whole way from 100 to 0.
  s.smoothing = rate_limit_only(0.0F, 200.0F);
  s.startupBoost.enabled = true;
  // Long enough to outlast the 200 ms fall, so the boost can only be off below because the stale
  // input cancelled it.
  s.startupBoost.durationMs = 1000;
  s.effects.accelerationBoost = {true, 8.0F, 400, 0.45F};
  const core::FanLayout layout = layout_at({-90.0F, 90.0F});
  core::TelemetryFrame f = on_track(92.0F);
  f.longG = 1.45F;  // full strength: demand 92 + 8 = 100

  WindEngine engine;
  const EngineOutput live = engine.tick_with_layout(TelemetryInput{}, f, s, layout, 0.01F);
  // These asserts make sure that level, boost and effect are all active first; without them the
  // checks in the loop would prove little.
  ASSERT_FLOAT_EQ(live.leftPercent, 100.0F);
  ASSERT_TRUE(live.boosting[0]);
  ASSERT_FLOAT_EQ(live.contributions[0], 8.0F);

  for (int tick = 1; tick <= 20; ++tick) {
    // Passes the same fast, accelerating frame as before, which shows that the engine ignores
    // frame contents once the input is stale.
    const EngineOutput out = engine.tick_with_layout(StaleInput{}, f, s, layout, 0.01F);
    ASSERT_EQ(out.mode, EngineMode::failsafe);
    EXPECT_EQ(out.contributions, (std::array<float, 4>{}));
    EXPECT_EQ(out.boosting, (std::array<bool, 6>{}));
    EXPECT_EQ(out.basePercent, 0.0F);
    EXPECT_EQ(out.demandPercent, 0.0F);
    // The tolerance is wider than elsewhere because rounding errors add up over the repeated
    // subtractions.
    EXPECT_NEAR(out.leftPercent, 100.0F - 5.0F * static_cast<float>(tick), 1e-3) << tick;
    EXPECT_NEAR(out.rightPercent, 100.0F - 5.0F * static_cast<float>(tick), 1e-3) << tick;
  }
  // Boost and effect state are cleared inside the engine too, so nothing resumes when telemetry
  // returns.
  EXPECT_EQ(engine.boosts()[0], BoostState{});
  EXPECT_EQ(engine.effects(), EffectEngine{});
}

// The gentle fall comes from the smoother alone; with smoothing off, failsafe goes from 700 to 0
// permille in one tick.
TEST(EngineSource, StaleWithSmoothingOffDropsAtOnce) {
  core::WindSettings s = exact_settings();
  const core::FanLayout layout = layout_at({-90.0F, 90.0F});
  WindEngine engine;
  ASSERT_EQ(engine.tick_with_layout(TelemetryInput{}, on_track(70.0F), s, layout, 0.01F).fans.left,
            700);
  const EngineOutput out =
      engine.tick_with_layout(StaleInput{}, on_track(70.0F), s, layout, 0.01F);
  EXPECT_EQ(out.mode, EngineMode::failsafe);
  EXPECT_EQ(permille(out), (std::array<std::uint16_t, 6>{}));
}

TEST(EngineSource, OffIsIdleWithNothingDriven) {
  WindEngine engine;
  const EngineOutput out = engine.tick_with_layout(OffInput{}, on_track(70.0F), exact_settings(),
                                                   layout_at({-90.0F, 90.0F}), 0.01F);
  EXPECT_EQ(out.mode, EngineMode::idle);
  // Comparing with a default output covers all fields at once, so a value left over from the 70
  // km/h frame would fail here.
  EXPECT_EQ(out, EngineOutput{});
}

// Two engines get the same accelerating tick; one stays on telemetry and the other takes a manual
// tick in between.
TEST(EngineSource, LeavingLiveTelemetryClearsTheEffects) {
  core::WindSettings s = exact_settings();
  s.effects.accelerationBoost = {true, 8.0F, 400, 0.45F};
  const core::FanLayout layout = layout_at({0.0F});
  core::TelemetryFrame accelerating = on_track(50.0F);
  accelerating.longG = 0.8F;
  const core::TelemetryFrame cruising = on_track(50.0F);

  // The control case: the boost fades in a straight line over 400 ms, so after 10 ms at steady
  // speed 390/400 of 2.8 is left. This proves there was something to clear.
  WindEngine staying;
  staying.tick_with_layout(TelemetryInput{}, accelerating, s, layout, 0.01F);
  EXPECT_NEAR(staying.tick_with_layout(TelemetryInput{}, cruising, s, layout, 0.01F)
                  .contributions[0],
              2.8F * 390.0F / 400.0F, 1e-5);

  WindEngine leaving;
  leaving.tick_with_layout(TelemetryInput{}, accelerating, s, layout, 0.01F);
  const EngineOutput manual =
      leaving.tick_with_layout(ManualInput{20.0F, 20.0F}, cruising, s, layout, 0.01F);
  EXPECT_EQ(manual.contributions, (std::array<float, 4>{}));
  EXPECT_EQ(leaving.effects(), EffectEngine{});
  // Back on telemetry at steady speed, a fade that had only been paused would reappear here as a
  // value above 0.
  EXPECT_EQ(leaving.tick_with_layout(TelemetryInput{}, cruising, s, layout, 0.01F).contributions,
            (std::array<float, 4>{}));
}

// The held step belongs to live driving: other ticks must neither move nor clear it, or the fan
// level would change when the driver resumes.
TEST(EngineSource, StepMemoryChangesOnlyOnLiveTicks) {
  core::WindSettings s = exact_settings();
  s.speedMap = core::StepMap{{{20.0F, 15.0F}, {50.0F, 30.0F}}, 2.0F};
  const core::FanLayout layout = layout_at({0.0F});
  WindEngine engine;

  EXPECT_FLOAT_EQ(
      engine.tick_with_layout(TelemetryInput{}, on_track(55.0F), s, layout, 0.01F).basePercent,
      30.0F);
  // Index 1 is the step that starts at 50 km/h, reached at 55.
  ASSERT_EQ(engine.step_memory(), StepMemory{1});

  // Neither a manual tick nor a paused session touches the held step.
  engine.tick_with_layout(ManualInput{0.0F, 0.0F}, on_track(10.0F), s, layout, 0.01F);
  core::TelemetryFrame paused = on_track(10.0F);
  paused.session = SessionState::paused;
  engine.tick_with_layout(TelemetryInput{}, paused, s, layout, 0.01F);
  // Both ticks passed a speed of 10 km/h, well below either step, so evaluating the map on them
  // would have released the held one.
  EXPECT_EQ(engine.step_memory(), StepMemory{1});

  // Back live inside the hysteresis band: still held.
  EXPECT_FLOAT_EQ(
      engine.tick_with_layout(TelemetryInput{}, on_track(49.0F), s, layout, 0.01F).basePercent,
      30.0F);

  // After a reset there is no memory, so no hysteresis applies.
  engine.reset();
  // The same 49 km/h now gives 15 where it gave 30 before: the held step was kept down to 50 - 2 =
  // 48, but without memory the plain threshold of 50 decides.
  EXPECT_EQ(engine.step_memory(), StepMemory{});
  EXPECT_FLOAT_EQ(
      engine.tick_with_layout(TelemetryInput{}, on_track(49.0F), s, layout, 0.01F).basePercent,
      15.0F);
}

}  // namespace
}  // namespace bv::wind
