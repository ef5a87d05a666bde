// Output smoothing: the values in force and the three smoothing stages.

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "bv/core/presets.hpp"
#include "bv/wind/smoothing.hpp"
#include "engine_test_support.hpp"

namespace {

using bv::core::SmoothingConfig;
using bv::core::SmoothingPreset;
using bv::wind::effective;
using bv::wind::Smoother;

using bv::wind::test::kInf;
using bv::wind::test::kNaN;

// The fields are filled by position, so this helper depends on the member order of
// SmoothingConfig. The arguments are rise and fall in ms, filter in Hz, overshoot share in percent
// and its time in ms.
SmoothingConfig advanced(float rise, float fall, float filter, float overshoot, float overshoot_ms) {
  return SmoothingConfig{SmoothingPreset::advanced, rise, fall, filter, overshoot, overshoot_ms, 100};
}

// Marks the smoother as initialised, so the next step is really smoothed instead of adopting its
// command as a first step does.
Smoother settled_at(float value) {
  Smoother s;
  s.reset_to(value);
  return s;
}

TEST(SmoothingEffective, NamedPresetsTakeTheirTableValues) {
  struct Case {
    SmoothingPreset preset;
    float rise, fall, filter, overshoot;
  };
  const Case cases[] = {
      {SmoothingPreset::off, 0, 0, 0, 0},       {SmoothingPreset::direct, 45, 130, 18, 40},
      {SmoothingPreset::low, 80, 180, 12, 0},   {SmoothingPreset::medium, 150, 350, 6, 0},
      {SmoothingPreset::high, 320, 700, 2.5F, 0},
  };
  for (const auto& c : cases) {
    // The stored numbers differ from every table value, so one that leaks through shows up. Only
    // the preset and the last field, 60, may survive; the overshoot time becomes 250.
    const SmoothingConfig stored{c.preset, 999, 1, 2, 3, 4, 60};
    const SmoothingConfig in_force = effective(stored);
    EXPECT_EQ(in_force, (SmoothingConfig{c.preset, c.rise, c.fall, c.filter, c.overshoot, 250, 60}));
    // Expanding twice must change nothing, so callers may pass settings that are already expanded.
    EXPECT_EQ(effective(in_force), in_force);
  }
  const SmoothingConfig own = advanced(999, 1, 2, 3, 4);
  EXPECT_EQ(effective(own), own);
}

TEST(Smoother, FirstStepAdoptsTheCleanedCommand) {
  struct Case {
    float command;
    float dt;
    float expected;
  };
  // The first command is limited to 0..100 and adopted whatever the time step, even 0 or NaN. A
  // NaN command counts as 0.
  const Case cases[] = {{42.5F, 0, 42.5F}, {42.5F, 0.01F, 42.5F}, {150, 0.01F, 100},
                        {-5, 0.01F, 0},    {kNaN, 0.01F, 0},      {kInf, kNaN, 100}};
  for (const auto& c : cases) {
    Smoother s;
    EXPECT_EQ(s.step(effective(SmoothingConfig{}), c.command, c.dt), c.expected);
    EXPECT_TRUE(s.initialised);
    EXPECT_EQ(s.filtered, c.expected);
    EXPECT_EQ(s.limited, c.expected);
    EXPECT_EQ(s.follower, c.expected);
  }
}

TEST(Smoother, NoTimeReturnsTheLimitedValueAndChangesNothing) {
  Smoother s = settled_at(30);
  const SmoothingConfig in_force = effective(SmoothingConfig{});
  // This step leaves the smoother between 30 and 80, so a later change of state or a jump to the
  // new command would be noticed.
  s.step(in_force, 80, 0.01F);
  const Smoother before = s;
  // An infinite time step counts as no time, just like zero, negative and NaN ones.
  for (float dt : {0.0F, -0.5F, kNaN, kInf, -kInf}) {
    EXPECT_EQ(s.step(in_force, 100, dt), before.limited);
    EXPECT_EQ(s, before);
  }
}

TEST(Smoother, PresetOffFollowsTheCommandAtOnce) {
  Smoother s = settled_at(0);
  // The stored times and shares are not zero, so this also shows that the preset overrides them.
  const SmoothingConfig in_force = effective(SmoothingConfig{SmoothingPreset::off, 1, 2, 3, 4, 5, 6});
  for (float command : {50.0F, 100.0F, 0.0F, 130.0F, -3.0F, 12.5F}) {
    EXPECT_EQ(s.step(in_force, command, 0.01F), std::clamp(command, 0.0F, 100.0F));
  }
}

TEST(Smoother, RateLimitTakesTheRiseAndFallTimesForTheFullRange) {
  // A range of 100 in 100 ms is 10 per step of 10 ms; the fall at 200 ms is 5 per step.
  const SmoothingConfig in_force = advanced(100, 200, 0, 0, 250);
  Smoother s = settled_at(0);
  for (int k = 1; k <= 10; ++k) EXPECT_FLOAT_EQ(s.step(in_force, 100, 0.01F), 10.0F * k) << k;
  // One step more must land on exactly 100, so rounding from the ten additions may not remain.
  EXPECT_EQ(s.step(in_force, 100, 0.01F), 100.0F);
  for (int k = 1; k <= 20; ++k) EXPECT_NEAR(s.step(in_force, 0, 0.01F), 100.0F - 5.0F * k, 1e-4F) << k;
  EXPECT_EQ(s.step(in_force, 0, 0.01F), 0.0F);
  // A smaller change takes proportionally less time.
  EXPECT_FLOAT_EQ(s.step(in_force, 4, 0.01F), 4.0F);
}

TEST(Smoother, LowPassFilterWithItsCornerFrequency) {
  const SmoothingConfig in_force = advanced(0, 0, 6, 0, 250);
  Smoother s = settled_at(0);
  // 1 - e^(-2 pi 6 0.01)
  EXPECT_NEAR(s.step(in_force, 100, 0.01F), 31.408F, 0.001F);
  // The second step closes the same share of what is left: 31.408 + 0.31408 * 68.592 = 52.951.
  EXPECT_NEAR(s.step(in_force, 100, 0.01F), 52.951F, 0.001F);
  // Filter frequencies that are not positive numbers turn the filter off.
  for (float hz : {0.0F, -6.0F, kNaN}) {
    Smoother t = settled_at(0);
    EXPECT_EQ(t.step(advanced(0, 0, hz, 0, 250), 70, 0.01F), 70.0F);
  }
  Smoother t = settled_at(0);
  // An infinite frequency also lets the command through at once.
  EXPECT_EQ(t.step(advanced(0, 0, kInf, 0, 250), 70, 0.01F), 70.0F);
}

TEST(Smoother, OvershootRunsAheadAndDecaysWithTheFollower) {
  const SmoothingConfig in_force = advanced(0, 0, 0, 50, 100);
  Smoother s = settled_at(0);
  // The output is the limited value plus the share of its lead over the follower. After 10 ms with
  // a time of 100 ms the follower is at 50 * (1 - e^-0.1) = 4.76, so 50 + 0.5 * 45.24 = 72.6.
  const float expected[] = {72.6F, 70.5F, 68.5F};
  for (float e : expected) EXPECT_NEAR(s.step(in_force, 50, 0.01F), e, 0.05F);
  float previous = 68.5F;
  for (int k = 0; k < 200; ++k) {
    const float y = s.step(in_force, 50, 0.01F);
    EXPECT_LE(y, previous);
    previous = y;
  }
  EXPECT_NEAR(previous, 50.0F, 0.01F);
  // On a fall the output dips below the limited value.
  EXPECT_LT(s.step(in_force, 20, 0.01F), 20.0F);
}

TEST(Smoother, OvershootNeverLeavesTheRange) {
  for (float share : {400.0F, 1e30F, kInf}) {
    const SmoothingConfig in_force = advanced(0, 0, 0, share, 500);
    Smoother s = settled_at(0);
    // At a share of 400 percent the lead of about 78 would add over 300, so the result is cut to
    // 100. The next command makes the lead negative, and the result stops at 0.
    EXPECT_EQ(s.step(in_force, 80, 0.01F), 100.0F);
    EXPECT_EQ(s.step(in_force, 0, 0.01F), 0.0F);
    // A settled follower with an infinite share: no overshoot, and no NaN.
    Smoother settled = settled_at(40);
    // Here the lead is 0, and zero times infinity would be NaN without special handling.
    const float y = settled.step(in_force, 40, 0.01F);
    EXPECT_EQ(y, 40.0F);
  }
}

TEST(Smoother, ResetToSetsAllThreeValues) {
  Smoother s;
  s.reset_to(55.5F);
  EXPECT_EQ(s, (Smoother{55.5F, 55.5F, 55.5F, true}));
  // NaN becomes 0 and still counts as initialised, so the smoother never holds a NaN after a
  // reset.
  s.reset_to(kNaN);
  EXPECT_EQ(s, (Smoother{0, 0, 0, true}));
  s.reset_to(300);
  EXPECT_EQ(s.limited, 100.0F);
}

TEST(Smoother, AnyInputGivesAnOutputWithinRange) {
  const std::vector<float> values{0, 1, 100, 250, -1, 1e-30F, 1e30F, 3.4e38F, kNaN, kInf, -kInf};
  const std::vector<float> times{0, 0.01F, 1, 1e30F, 3.4e38F, kNaN, kInf, -1};
  for (float rise : values) {
    for (float filter : values) {
      for (float overshoot : values) {
        // Rise doubles as fall and filter as overshoot time, which keeps the grid at 11 * 11 * 11
        // settings.
        const SmoothingConfig in_force = advanced(rise, rise, filter, overshoot, filter);
        // The smoother lives through all times and commands of one setting, so damage done by one
        // extreme step would show in the later ones.
        Smoother s = settled_at(10);
        for (float dt : times) {
          for (float command : {0.0F, 100.0F, kNaN, kInf, 42.0F}) {
            const float y = s.step(in_force, command, dt);
            // Both comparisons are false for NaN, so this check rejects it too.
            ASSERT_TRUE(y >= 0.0F && y <= 100.0F)
                << y << " rise " << rise << " filter " << filter << " overshoot " << overshoot;
          }
        }
        // The stages are checked as well, because a NaN kept in one of them could stay hidden
        // behind a limited output.
        EXPECT_FALSE(std::isnan(s.filtered) || std::isnan(s.limited) || std::isnan(s.follower));
      }
    }
  }
}

}  // namespace

namespace {

// Stored presets must already equal their expansion. Changing a table value in effective therefore
// means changing the presets and defaults that use it, or this test fails.
TEST(SmoothingEffective, PresetsStoreWhatTheExpansionGives) {
  for (const bv::core::Preset& p : bv::core::presets::all()) {
    EXPECT_EQ(effective(p.settings.smoothing), p.settings.smoothing) << p.id;
  }
  EXPECT_EQ(effective(bv::core::WindSettings::defaults().smoothing),
            bv::core::WindSettings::defaults().smoothing);
}

}  // namespace
