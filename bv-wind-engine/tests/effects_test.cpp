// The wind effects: scripted frames against the contributions each step returns.

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "bv/wind/effects.hpp"
#include "engine_test_support.hpp"

namespace {

using bv::core::BrakingBehaviour;
using bv::core::EffectsConfig;
using bv::core::TelemetryFrame;
using bv::wind::EffectContributions;
using bv::wind::EffectEngine;

using bv::wind::test::kInf;
using bv::wind::test::kNaN;
constexpr float kTick = 0.01F;  // 100 ticks a second

// Builds a frame on track in a race session. Leaving drs out gives a frame without a DRS state,
// which differs from false in the type but has to act like closed.
TelemetryFrame frame(float long_g, std::int8_t gear = 0, std::optional<bool> drs = std::nullopt) {
  TelemetryFrame f;
  f.longG = long_g;
  f.gear = gear;
  f.drsActive = drs;
  f.session = bv::core::SessionState::race;
  f.location = bv::core::CarLocation::track;
  return f;
}

// Strength counts points per g above the threshold: with these defaults 0.8 g gives (0.8 - 0.45) x
// 8 = 2.8.
EffectsConfig only_acceleration(float strength = 8, std::uint32_t duration = 400, float threshold = 0.45F) {
  EffectsConfig c;
  c.accelerationBoost = {true, strength, duration, threshold};
  return c;
}

EffectsConfig only_braking(BrakingBehaviour behaviour, float strength = 15, float reference = 1.5F) {
  EffectsConfig c;
  c.braking = {true, behaviour, strength, reference};
  return c;
}

EffectsConfig only_gear_shift(float strength = 5, std::uint32_t duration = 120) {
  EffectsConfig c;
  c.gearShiftPulse = {true, strength, duration, 0};
  return c;
}

EffectsConfig only_drs(float strength = 6) {
  EffectsConfig c;
  c.drs = {true, strength, 0, 0};
  return c;
}

bool all_finite(const EffectContributions& c) {
  return std::isfinite(c.acceleration) && std::isfinite(c.braking) && std::isfinite(c.gearShift) &&
         std::isfinite(c.drs);
}

// The triggering step returns the full amplitude and the decay starts with the next one. After k
// more ticks 400 - 10k ms are left, so k = 20 gives 2.8 x 200 / 400 = 1.4.
TEST(AccelerationBoost, FiresAtOnceAndFallsLinearlyOverItsDuration) {
  EffectEngine e;
  const EffectsConfig c = only_acceleration();
  const float amplitude = (0.8F - 0.45F) * 8.0F;
  EXPECT_FLOAT_EQ(e.step(frame(0.8F), c, kTick).acceleration, 2.8F);
  for (int k = 1; k < 40; ++k) {
    EXPECT_NEAR(e.step(frame(0), c, kTick).acceleration, amplitude * (400.0F - 10.0F * k) / 400.0F, 1e-5F)
        << k;
  }
  // At k = 40 the whole 400 ms are used up, and the level must then be exactly zero, not just near
  // it.
  for (int k = 40; k < 45; ++k) EXPECT_EQ(e.step(frame(0), c, kTick).acceleration, 0.0F) << k;
}

TEST(AccelerationBoost, ThresholdIsStrictAndOneGAboveGivesFullStrength) {
  struct Case {
    float long_g;
    float expected;
  };
  // The excess over the threshold is capped at 1 g: 1.45 g gives 1 x 8, and 3 g or infinity give
  // no more. Exactly 0.45 g does not fire, nor does NaN.
  const Case cases[] = {{0.45F, 0}, {0.2F, 0}, {1.45F, 8}, {3.0F, 8}, {kNaN, 0}, {kInf, 8}, {-kInf, 0}};
  for (const auto& c : cases) {
    // A new engine for each case, because an impulse left from the case before would hide a weaker
    // result.
    EffectEngine e;
    EXPECT_FLOAT_EQ(e.step(frame(c.long_g), only_acceleration(), kTick).acceleration, c.expected) << c.long_g;
  }
}

// A duration of 0 is stored as a length of 1 ms. The impulse still shows at full amplitude in the
// step that fires it, and the next 10 ms tick outlasts it.
TEST(AccelerationBoost, ZeroDurationLastsOneMillisecond) {
  EffectEngine e;
  const EffectsConfig c = only_acceleration(8, 0);
  EXPECT_FLOAT_EQ(e.step(frame(0.8F), c, kTick).acceleration, 2.8F);
  EXPECT_EQ(e.step(frame(0), c, kTick).acceleration, 0.0F);
  EXPECT_EQ(e.acceleration().lengthMs, 1.0F);
}

TEST(AccelerationBoost, RestartsOnlyWhenAtLeastAsStrongAsWhatIsLeft) {
  EffectEngine e;
  // Threshold 0 and strength 10 make the amplitude ten times longG, and a duration of 100 ms takes
  // off a tenth of that amplitude per tick.
  const EffectsConfig c = only_acceleration(10, 100, 0);
  EXPECT_FLOAT_EQ(e.step(frame(1.0F), c, kTick).acceleration, 10);    // full impulse
  EXPECT_FLOAT_EQ(e.step(frame(0.5F), c, kTick).acceleration, 9);     // 5 < 9 left: decays
  EXPECT_FLOAT_EQ(e.step(frame(0.85F), c, kTick).acceleration, 8.5F); // 8.5 >= 8: restarts
  // A steady trigger keeps the impulse at full amplitude.
  for (int k = 0; k < 20; ++k) EXPECT_FLOAT_EQ(e.step(frame(0.85F), c, kTick).acceleration, 8.5F);
}

TEST(AccelerationBoost, NoTimeNoDecay) {
  EffectEngine e;
  const EffectsConfig c = only_acceleration();
  e.step(frame(0.8F), c, kTick);
  const float level = e.acceleration().level();
  // The level is read after the triggering step, so repeated steps with dt 0 must return that same
  // value however often they run.
  for (int k = 0; k < 5; ++k) EXPECT_FLOAT_EQ(e.step(frame(0), c, 0).acceleration, level);
}

TEST(Braking, NaturalAddsNothingAndDipLowersTheWind) {
  struct Case {
    BrakingBehaviour behaviour;
    float reference;
    float long_g;
    float expected;
  };
  // The dip is the strength times longG over the reference, capped at one: -0.75 / 1.5 x 15 =
  // -7.5. A reference of 0, -2 or NaN acts as 0.1, so 0.05 g already gives half the strength.
  // Positive longG is no braking, and infinity over infinity must end as 0, not NaN.
  const Case cases[] = {
      {BrakingBehaviour::natural, 1.5F, -1.2F, 0}, {BrakingBehaviour::dip, 1.5F, -0.75F, -7.5F},
      {BrakingBehaviour::dip, 1.5F, 0.6F, 0},      {BrakingBehaviour::dip, 1.5F, -3.0F, -15},
      {BrakingBehaviour::dip, 0.0F, -0.05F, -7.5F}, {BrakingBehaviour::dip, -2.0F, -0.05F, -7.5F},
      {BrakingBehaviour::dip, kNaN, -0.05F, -7.5F}, {BrakingBehaviour::dip, 1.5F, kNaN, 0},
      {BrakingBehaviour::dip, 1.5F, -kInf, -15},    {BrakingBehaviour::dip, kInf, -kInf, 0},
  };
  for (const auto& c : cases) {
    EffectEngine e;
    EXPECT_FLOAT_EQ(e.step(frame(c.long_g), only_braking(c.behaviour, 15, c.reference), kTick).braking,
                    c.expected)
        << static_cast<int>(c.behaviour) << " ref " << c.reference << " longG " << c.long_g;
  }
}

// The trigger is strict: 0.05 g against a reference of 1 is a share of exactly five percent and
// stays silent. At 0.5 g the share is one half, so strength 10 gives 5, which then falls linearly
// to zero over 200 ms.
TEST(Braking, PulseFiresAboveFivePercentAndLastsTwoHundredMilliseconds) {
  {
    EffectEngine e;
    EXPECT_EQ(e.step(frame(-0.05F), only_braking(BrakingBehaviour::pulse, 15, 1.0F), kTick).braking, 0.0F);
  }
  EffectEngine e;
  const EffectsConfig c = only_braking(BrakingBehaviour::pulse, 10, 1.0F);
  EXPECT_FLOAT_EQ(e.step(frame(-0.5F), c, kTick).braking, 5.0F);
  for (int k = 1; k < 20; ++k) {
    EXPECT_NEAR(e.step(frame(0), c, kTick).braking, 5.0F * (200.0F - 10.0F * k) / 200.0F, 1e-5F) << k;
  }
  EXPECT_EQ(e.step(frame(0), c, kTick).braking, 0.0F);
  EXPECT_EQ(e.braking_pulse().lengthMs, 200.0F);
}

TEST(GearShiftPulse, FiresOnUpshiftsOnly) {
  struct Case {
    std::vector<std::int8_t> gears;
    std::vector<float> expected;
  };
  // A shift counts only when both gears are forward ones, so 0 to 1 and -1 to 1 give nothing.
  // Skipping a gear still gives one pulse of plain strength, and a lone first frame has no earlier
  // gear to compare with. The pairs with -128 and 127 cover the ends of the int8_t range.
  const Case cases[] = {
      {{2, 3}, {0, 5}},   {{3, 2}, {0, 0}},       {{0, 1}, {0, 0}},   {{-1, 1}, {0, 0}},
      {{2, 4}, {0, 5}},   {{5}, {0}},             {{1, 2, 1, 2}, {0, 5, 0, 5}},
      {{-128, 127}, {0, 0}}, {{1, 127}, {0, 5}},
  };
  for (const auto& c : cases) {
    EffectEngine e;
    for (std::size_t i = 0; i < c.gears.size(); ++i) {
      // Long enough between shifts that a pulse has run out.
      EXPECT_EQ(e.step(frame(0, c.gears[i]), only_gear_shift(5, 1), kTick).gearShift, c.expected[i])
          << "step " << i;
    }
  }
}

// The step with all effects off still stores gear 2. That is why gear 3 fires in the very first
// step with the effect on.
TEST(GearShiftPulse, PreviousGearIsTrackedWhileTheEffectIsOff) {
  EffectEngine e;
  e.step(frame(0, 2), EffectsConfig{}, kTick);
  EXPECT_EQ(e.previous_gear(), std::optional<std::int8_t>{2});
  const EffectsConfig c = only_gear_shift(5, 120);
  EXPECT_FLOAT_EQ(e.step(frame(0, 3), c, kTick).gearShift, 5);
  EXPECT_NEAR(e.step(frame(0, 3), c, kTick).gearShift, 5.0F * 110 / 120, 1e-5F);
  // Turning the effect off clears the running pulse.
  e.step(frame(0, 3), EffectsConfig{}, kTick);
  EXPECT_EQ(e.gear_shift(), bv::wind::ImpulseState{});
  // The gear has not changed since the last frame, so turning the effect on again must not bring
  // the cleared pulse back.
  EXPECT_EQ(e.step(frame(0, 3), c, kTick).gearShift, 0);
}

// The ramp covers the full strength in 0.25 s: 6 points are 24 a second, or 0.24 per 10 ms tick,
// and 25 ticks reach the end.
TEST(Drs, RampsTowardsTheStrengthAndBackInAQuarterSecond) {
  EffectEngine e;
  const EffectsConfig c = only_drs(6);
  for (int k = 1; k <= 25; ++k) EXPECT_NEAR(e.step(frame(0, 0, true), c, kTick).drs, 0.24F * k, 1e-4F) << k;
  EXPECT_FLOAT_EQ(e.step(frame(0, 0, true), c, kTick).drs, 6);
  EXPECT_FLOAT_EQ(e.step(frame(0, 0, true), c, 0).drs, 6);  // no time, no movement
  // Absent behaves as closed.
  for (int k = 1; k <= 25; ++k) EXPECT_NEAR(e.step(frame(0), c, kTick).drs, 6 - 0.24F * k, 1e-4F) << k;
  EXPECT_EQ(e.step(frame(0), c, kTick).drs, 0);
  // A strength below 1 ramps at 4 points a second.
  EffectEngine weak;
  // A quarter-second ramp to 0.5 would move only 0.02 per tick; the lower bound on the speed makes
  // it 0.04.
  EXPECT_FLOAT_EQ(weak.step(frame(0, 0, true), only_drs(0.5F), kTick).drs, 0.04F);
}

TEST(Effects, ZeroStrengthGivesNothingAndResetClearsEverything) {
  EffectsConfig c;
  c.accelerationBoost = {true, 0, 400, 0.1F};
  c.braking = {true, BrakingBehaviour::pulse, 0, 1};
  c.gearShiftPulse = {true, 0, 100, 0};
  c.drs = {true, 0, 0, 0};
  EffectEngine e;
  // Every effect meets its trigger here: 1 g forward in the first and last step, 1 g of braking in
  // the middle one, gears climbing from 1 to 3 and DRS open. Only the zero strength keeps the
  // result empty.
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(e.step(frame(k == 1 ? -1.0F : 1.0F, static_cast<std::int8_t>(k + 1), true), c, kTick),
              EffectContributions{});
  }
  EffectEngine running;
  EffectsConfig all = only_acceleration();
  all.drs = {true, 6, 0, 0};
  running.step(frame(0.9F, 2, true), all, kTick);
  // Without this check the comparison after reset() would also pass on an engine whose state had
  // never moved.
  ASSERT_NE(running, EffectEngine{});
  running.reset();
  EXPECT_EQ(running, EffectEngine{});
  // The first step after a reset never fires a gear-shift pulse.
  EXPECT_EQ(running.step(frame(0, 5), only_gear_shift(), kTick).gearShift, 0);
}

TEST(Effects, AbsurdStrengthsNeverLeaveANonNumberBehind) {
  // DRS strength read from 1e39: open, then closed. The level must not stick at a non-number.
  EffectEngine e;
  const EffectsConfig huge = only_drs(kInf);
  for (int k = 0; k < 5; ++k) {
    const auto c = e.step(frame(0, 0, true), huge, kTick);
    EXPECT_TRUE(all_finite(c));
  }
  // With dt 0 and an infinite strength a ramp step can become 0 x infinity, which is NaN.
  EXPECT_TRUE(std::isfinite(e.step(frame(0, 0, true), huge, 0).drs));
  // The level has to be back at zero in the first closed tick already, although the strength is
  // still infinite.
  for (int k = 0; k < 5; ++k) EXPECT_EQ(e.step(frame(0, 0, false), huge, kTick).drs, 0.0F);
  EXPECT_EQ(e.drs_level(), 0.0F);
  // With a sane strength again, the effect works as usual.
  EXPECT_NEAR(e.step(frame(0, 0, true), only_drs(6), kTick).drs, 0.24F, 1e-5F);

  EffectsConfig all;
  all.accelerationBoost = {true, kInf, 400, 0.45F};
  all.braking = {true, BrakingBehaviour::dip, kInf, 1.5F};
  all.gearShiftPulse = {true, kInf, 120, 0};
  all.drs = {true, -kInf, 0, 0};
  EffectEngine f;
  for (int k = 0; k < 10; ++k) {
    // Braking and accelerating alternate, the gear rises with each step and DRS opens every third
    // one, so infinite impulses start, decay and restart on top of each other.
    const auto c = f.step(frame(k % 2 ? 0.9F : -0.9F, static_cast<std::int8_t>(k + 1), k % 3 == 0), all, kTick);
    EXPECT_TRUE(all_finite(c)) << k;
  }
  // The same engine goes on without a reset, so the switch from dip to pulse meets the state left
  // by the loop above.
  all.braking.behaviour = BrakingBehaviour::pulse;
  for (int k = 0; k < 10; ++k) EXPECT_TRUE(all_finite(f.step(frame(-0.9F), all, kTick)));
}

TEST(Effects, AnyInputGivesFiniteContributionsAndNumberState) {
  // The fixed seed repeats the same number sequence. The arguments of frame() further down may be
  // evaluated in another order by another compiler, so a reported run and step belong to one
  // build.
  std::mt19937 rng(12345);
  const std::vector<float> values{0, 1, -1, 0.45F, 8, 1e30F, -1e30F, 3.4e38F, kNaN, kInf, -kInf};
  const auto pick = [&] { return values[rng() % values.size()]; };
  for (int run = 0; run < 200; ++run) {
    EffectsConfig c;
    c.accelerationBoost = {rng() % 2 == 0, pick(), static_cast<std::uint32_t>(rng()), pick()};
    c.braking = {rng() % 2 == 0, static_cast<BrakingBehaviour>(rng() % 3), pick(), pick()};
    c.gearShiftPulse = {rng() % 2 == 0, pick(), static_cast<std::uint32_t>(rng() % 1000), pick()};
    c.drs = {rng() % 2 == 0, pick(), 0, 0};
    EffectEngine e;
    for (int k = 0; k < 50; ++k) {
      // Steps 0, 7, 14 and so on take a drawn dt that may be negative, huge, infinite or NaN; the
      // others use the normal tick, so the state must also recover.
      const float dt = k % 7 == 0 ? pick() : kTick;
      const auto out = e.step(frame(pick(), static_cast<std::int8_t>(rng()), rng() % 2 == 0), c, dt);
      ASSERT_TRUE(all_finite(out)) << "run " << run << " step " << k;
      // State is held to a weaker rule than the contributions: it may be infinite, but a NaN would
      // stay in every later sum.
      ASSERT_FALSE(std::isnan(e.drs_level()));
      ASSERT_FALSE(std::isnan(e.acceleration().remainingMs) || std::isnan(e.braking_pulse().remainingMs) ||
                   std::isnan(e.gear_shift().remainingMs));
    }
  }
}

}  // namespace
