// Equality of the wind settings: field by field, IEEE comparison of the numbers.

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bv/core/settings.hpp"
#include "../record_test_support.hpp"

namespace {

using bv::core::test::kNaN;

using bv::core::WindSettings;

// Every entry alters one thing in otherwise default settings, and that alone must make them
// unequal. The right limit counts even while the sides are linked, although resolving the limits
// would ignore it then.
TEST(WindSettingsEquality, DefaultsAreEqualAndEachFieldCounts) {
  EXPECT_EQ(WindSettings::defaults(), WindSettings::defaults());
  // Each changed value must differ from its default or the case proves nothing: points[3] has
  // output 40 and becomes 41, and the timeout goes from 500 to 501.
  const std::vector<std::pair<std::string, std::function<void(WindSettings&)>>> changes = {
      {"enabled", [](WindSettings& s) { s.enabled = false; }},
      {"speed map variant", [](WindSettings& s) { s.speedMap = bv::core::LinearMap{250}; }},
      {"curve point", [](WindSettings& s) { std::get<bv::core::CurveMap>(s.speedMap).points[3].output = 41; }},
      {"point count", [](WindSettings& s) { std::get<bv::core::CurveMap>(s.speedMap).points.pop_back(); }},
      {"interpolation", [](WindSettings& s) {
         std::get<bv::core::CurveMap>(s.speedMap).interpolation = bv::core::CurveInterpolation::MonotoneCubic;
       }},
      {"right limit while linked", [](WindSettings& s) { s.limits.right.maxOutput = 60; }},
      {"deadzone", [](WindSettings& s) { s.deadzone.idleWindEnabled = true; }},
      {"boost", [](WindSettings& s) { s.startupBoost.durationMs = 251; }},
      {"smoothing preset", [](WindSettings& s) { s.smoothing.preset = bv::core::SmoothingPreset::high; }},
      {"update rate", [](WindSettings& s) { s.smoothing.updateRateHz = 60; }},
      {"directional source", [](WindSettings& s) { s.directional.source = bv::core::DirectionalSource::steering; }},
      {"braking behaviour", [](WindSettings& s) { s.effects.braking.behaviour = bv::core::BrakingBehaviour::dip; }},
      {"drs threshold", [](WindSettings& s) { s.effects.drs.threshold = 1; }},
      {"master scale", [](WindSettings& s) { s.masterScale = 99; }},
      {"timeout", [](WindSettings& s) { s.telemetryTimeoutMs = 501; }},
  };
  for (const auto& [what, change] : changes) {
    // Fresh defaults for each entry keep changes from piling up, so a failure points at the one
    // field named in the message.
    WindSettings s = WindSettings::defaults();
    change(s);
    EXPECT_NE(s, WindSettings::defaults()) << what;
  }
}

TEST(WindSettingsEquality, NotANumberEqualsNothingAndZeroEqualsMinusZero) {
  WindSettings a = WindSettings::defaults();
  a.masterScale = kNaN;
  // Comparing the object with itself must still give unequal, so equality may not take a shortcut
  // for identical addresses.
  EXPECT_NE(a, a);
  WindSettings b = WindSettings::defaults();
  // The first default point is {0, 0} and the default idle output is 0, so these two assignments
  // change only sign bits.
  std::get<bv::core::CurveMap>(b.speedMap).points[0].speedKmh = -0.0F;
  b.deadzone.idleOutput = -0.0F;
  EXPECT_EQ(b, WindSettings::defaults());
  // The NaN sits in a step, inside a vector, inside the variant, and must still reach the outer
  // comparison.
  bv::core::SpeedMap steps = bv::core::StepMap{{{kNaN, 10}}, 2};
  EXPECT_NE(steps, steps);
  // The minus zero is in the hysteresis on one side and in the step's speed on the other, so both
  // places are compared by value rather than by bits.
  EXPECT_EQ((bv::core::SpeedMap{bv::core::StepMap{{{0, 10}}, -0.0F}}),
            (bv::core::SpeedMap{bv::core::StepMap{{{-0.0F, 10}}, 0.0F}}));
}

// Other tests build on these numbers, for example the 350 ms fall time that a stored smoothing
// group keeps, so changing a default affects more than this test.
TEST(WindSettingsDefaults, HoldTheDocumentedValues) {
  const WindSettings d = WindSettings::defaults();
  EXPECT_TRUE(d.enabled);
  const auto& curve = std::get<bv::core::CurveMap>(d.speedMap);
  EXPECT_EQ(curve.interpolation, bv::core::CurveInterpolation::Linear);
  const std::vector<bv::core::CurvePoint> points{{0, 0},    {30, 8},   {60, 20}, {100, 40},
                                                 {150, 60}, {200, 80}, {250, 100}};
  EXPECT_EQ(curve.points, points);
  // Linked comes first, then the left and right pairs. The right pair has its own full range of 0
  // to 100, ready for when the sides are unlinked.
  EXPECT_EQ(d.limits, (bv::core::OutputLimits{true, {0, 100}, {0, 100}}));
  EXPECT_EQ(d.deadzone, (bv::core::Deadzone{10, false, 0}));
  EXPECT_EQ(d.startupBoost, (bv::core::StartupBoost{true, 45, 250}));
  // The values after the preset are rise 150, fall 350, filter 6, overshoot 0, overshoot time 250
  // and update rate 100. The JSON reader supplies the same 0 and 250 when the overshoot fields are
  // missing.
  EXPECT_EQ(d.smoothing,
            (bv::core::SmoothingConfig{bv::core::SmoothingPreset::medium, 150, 350, 6, 0, 250, 100}));
  EXPECT_EQ(d.directional, (bv::core::DirectionalWind{false, bv::core::DirectionalSource::lateralG,
                                                      25, 2.0F, 0.4F, false}));
  using bv::core::BrakingBehaviour;
  using bv::core::ImpulseEffect;
  EXPECT_EQ(d.effects, (bv::core::EffectsConfig{ImpulseEffect{false, 8, 400, 0.45F},
                                                {false, BrakingBehaviour::natural, 15, 1.5F},
                                                ImpulseEffect{false, 5, 120, 0},
                                                ImpulseEffect{false, 6, 0, 0}}));
  EXPECT_EQ(d.masterScale, 100.0F);
  EXPECT_EQ(d.telemetryTimeoutMs, 500u);
  // Display names are separate from the JSON names, which start in lower case: "advanced" and
  // "monotoneCubic". EXPECT_STREQ compares characters, where EXPECT_EQ would compare pointers.
  EXPECT_STREQ(bv::core::display_name(bv::core::SmoothingPreset::advanced), "Advanced");
  EXPECT_STREQ(bv::core::display_name(bv::core::CurveInterpolation::MonotoneCubic), "MonotoneCubic");
}

}  // namespace
