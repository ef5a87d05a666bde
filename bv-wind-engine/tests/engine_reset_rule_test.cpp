// The settings changes that make the engine thread reset the wind engine, and those it must let
// pass.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "bv/core/settings.hpp"
#include "bv/wind/reset_rule.hpp"
#include "engine_test_support.hpp"

namespace bv::wind {
namespace {

using test::kNaN;

// Checks which differences between two wind settings count as a reason to reset the engine. Each
// case names a function that builds the earlier settings, an edit made to a copy of them, and the
// expected answer; the one parameterised test asks settings_change_resets_engine about the pair in
// both directions. The first table holds the fields that are compared and the second those that
// are ignored, so a field that moves from one group to the other needs its row moved too.
struct RuleCase {
  std::string name;
  friend void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }
  // A function rather than a value, so the settings are built when the test body runs, not while
  // the tables are being set up.
  std::function<core::WindSettings()> previous;
  // Edits a copy of the earlier settings in place; an empty body makes both sides identical.
  std::function<void(core::WindSettings&)> change;
  bool resets;
};

core::WindSettings defaults() { return core::WindSettings::defaults(); }
core::WindSettings linear() {
  core::WindSettings s = defaults();
  // The 200 matters to two rows: one lowers it to 199 to force a reset, another writes 200 again
  // to show that an equal value does not.
  s.speedMap = core::LinearMap{200.0F};
  return s;
}
core::WindSettings steps() {
  core::WindSettings s = defaults();
  // Steps to 15 from 20 km/h and to 30 from 50 km/h, with a hysteresis of 2 km/h; the step rows
  // each change one of these numbers or add a step.
  s.speedMap = core::StepMap{{{20.0F, 15.0F}, {50.0F, 30.0F}}, 2.0F};
  return s;
}
// std::get throws if the map holds another kind, so this suits only settings built on the default
// curve. The rows index up to point 6, so that curve needs at least seven points.
core::CurveMap& curve_of(core::WindSettings& s) { return std::get<core::CurveMap>(s.speedMap); }
core::StepMap& steps_of(core::WindSettings& s) { return std::get<core::StepMap>(s.speedMap); }

class ResetRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ResetRule, ComparesTheFieldsThatInvalidateEngineState) {
  const RuleCase& c = GetParam();
  const core::WindSettings previous = c.previous();
  // The edit goes into a copy, so anything it leaves alone is equal on both sides and the answer
  // can only come from the edited field or from a NaN.
  core::WindSettings current = previous;
  c.change(current);
  EXPECT_EQ(settings_change_resets_engine(previous, current), c.resets);
  // Asked the other way round as well, so that a rule looking at only one side, for example at
  // whether a list has grown, would fail.
  EXPECT_EQ(settings_change_resets_engine(current, previous), c.resets) << "symmetric";
}

// Each row expects a reset. The limits of the right side count even while the sides are linked,
// and a switch between map kinds counts without comparing values. The row name becomes part of the
// test name, so it must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Compared, ResetRule,
    ::testing::Values(
        RuleCase{"Enabled", defaults, [](auto& s) { s.enabled = false; }, true},
        RuleCase{"MapVariant", defaults, [](auto& s) { s.speedMap = core::LinearMap{250.0F}; },
                 true},
        RuleCase{"LinearMaxSpeed", linear,
                 [](auto& s) { std::get<core::LinearMap>(s.speedMap).maxSpeedKmh = 199.0F; }, true},
        RuleCase{"LinearMaxSpeedNaNOnBothSides",
                 [] {
                   core::WindSettings s = linear();
                   // NaN is unequal to itself, so identical settings holding one still count as
                   // changed. The answer stays true for as long as the NaN is in the settings.
                   std::get<core::LinearMap>(s.speedMap).maxSpeedKmh = kNaN;
                   return s;
                 },
                 [](auto&) {}, true},
        RuleCase{"CurvePointAdded", defaults,
                 [](auto& s) { curve_of(s).points.push_back({300.0F, 100.0F}); }, true},
        RuleCase{"CurvePointRemoved", defaults, [](auto& s) { curve_of(s).points.pop_back(); },
                 true},
        RuleCase{"CurvePointSpeed", defaults,
                 [](auto& s) { curve_of(s).points[3].speedKmh = 101.0F; }, true},
        RuleCase{"CurvePointOutput", defaults, [](auto& s) { curve_of(s).points[6].output = 99.0F; },
                 true},
        RuleCase{"CurvePointNaNOnBothSides",
                 [] {
                   core::WindSettings s = defaults();
                   // One NaN inside the point list is enough, although both lists have the same
                   // length and the other points match.
                   curve_of(s).points[2].output = kNaN;
                   return s;
                 },
                 [](auto&) {}, true},
        RuleCase{"CurveInterpolation", defaults,
                 [](auto& s) {
                   // The points stay as they are; the way of joining them is compared on its own.
                   curve_of(s).interpolation = core::CurveInterpolation::MonotoneCubic;
                 },
                 true},
        RuleCase{"StepAdded", steps, [](auto& s) { steps_of(s).steps.push_back({90.0F, 50.0F}); },
                 true},
        RuleCase{"StepFromSpeed", steps, [](auto& s) { steps_of(s).steps[0].fromSpeedKmh = 21.0F; },
                 true},
        RuleCase{"StepOutput", steps, [](auto& s) { steps_of(s).steps[1].output = 31.0F; }, true},
        RuleCase{"StepHysteresis", steps, [](auto& s) { steps_of(s).hysteresisKmh = 3.0F; }, true},
        RuleCase{"LimitsLinked", defaults, [](auto& s) { s.limits.linked = false; }, true},
        RuleCase{"LeftMin", defaults, [](auto& s) { s.limits.left.minOutput = 5.0F; }, true},
        RuleCase{"LeftMax", defaults, [](auto& s) { s.limits.left.maxOutput = 95.0F; }, true},
        RuleCase{"RightMinEvenWhileLinked", defaults,
                 [](auto& s) { s.limits.right.minOutput = 5.0F; }, true},
        RuleCase{"RightMaxEvenWhileLinked", defaults,
                 [](auto& s) { s.limits.right.maxOutput = 95.0F; }, true},
        RuleCase{"LimitNaNOnBothSides",
                 [] {
                   core::WindSettings s = defaults();
                   // Limits follow the same NaN rule as the speed map.
                   s.limits.left.minOutput = kNaN;
                   return s;
                 },
                 [](auto&) {}, true},
        RuleCase{"SmoothingPreset", defaults,
                 [](auto& s) { s.smoothing.preset = core::SmoothingPreset::high; }, true}),
    [](const auto& info) { return info.param.name; });

// No row here expects a reset. A NaN master scale passes because that field is not compared at
// all, unlike a NaN limit. The rebuilt step list passes because lists are compared by content, not
// by identity.
INSTANTIATE_TEST_SUITE_P(
    Ignored, ResetRule,
    ::testing::Values(
        RuleCase{"Nothing", defaults, [](auto&) {}, false},
        RuleCase{"SignOfZero", linear,
                 [](auto& s) {
                   // Negative zero equals zero as a number although its bits differ, so a bytewise
                   // comparison would report a change here.
                   s.limits.left.minOutput = -0.0F;
                   std::get<core::LinearMap>(s.speedMap).maxSpeedKmh = 200.0F;
                 },
                 false},
        RuleCase{"SmoothingAdvancedValues", defaults,
                 [](auto& s) {
                   // Only the smoothing preset is compared; the individual smoothing values may
                   // move freely without a reset.
                   s.smoothing.riseMs = 1.0F;
                   s.smoothing.fallMs = 2.0F;
                   s.smoothing.filterHz = 3.0F;
                   s.smoothing.overshoot = 4.0F;
                   s.smoothing.overshootMs = 5.0F;
                   s.smoothing.updateRateHz = 6.0F;
                 },
                 false},
        RuleCase{"Deadzone", defaults,
                 [](auto& s) { s.deadzone = {25.0F, true, 12.0F}; }, false},
        RuleCase{"StartupBoost", defaults,
                 [](auto& s) { s.startupBoost = {false, 10.0F, 1000}; }, false},
        RuleCase{"Directional", defaults,
                 [](auto& s) {
                   s.directional = {true, core::DirectionalSource::blended, 80.0F, 1.0F, 0.9F, true};
                 },
                 false},
        RuleCase{"Effects", defaults,
                 [](auto& s) {
                   // Touches one field in each of the four effects, so comparing any of these
                   // would break the row.
                   s.effects.accelerationBoost.enabled = true;
                   s.effects.braking.behaviour = core::BrakingBehaviour::pulse;
                   s.effects.gearShiftPulse.strength = 9.0F;
                   s.effects.drs.enabled = true;
                 },
                 false},
        RuleCase{"MasterScale", defaults, [](auto& s) { s.masterScale = 150.0F; }, false},
        RuleCase{"MasterScaleNaN", defaults, [](auto& s) { s.masterScale = kNaN; }, false},
        RuleCase{"TelemetryTimeout", defaults, [](auto& s) { s.telemetryTimeoutMs = 2000; },
                 false},
        RuleCase{"EqualStepListRebuilt", steps,
                 [](auto& s) { steps_of(s).steps = {{20.0F, 15.0F}, {50.0F, 30.0F}}; }, false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace bv::wind
