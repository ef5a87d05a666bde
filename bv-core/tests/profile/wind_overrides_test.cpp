/*
 * Derives optional overrides from two wind settings, lays them over a base, and carries them
 * through JSON. The central path is diff(edited, base), then a presence mask of the result, then
 * apply onto a fresh copy of the base, which must give the edited settings back. A field is stored
 * whole or not at all, so one changed number inside a group brings the entire group along. The
 * JSON half writes absent fields as null and reads both null and missing as absent, through text
 * as well as through value trees. Text and trees differ on repeated keys: text refuses them, while
 * a tree has already kept the last.
 */
#include "bv/core/wind_overrides.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "bv/core/wind_overrides_json.hpp"
#include "bv/json/tree.hpp"
#include "../record_test_support.hpp"

namespace bv::core {

using bv::core::test::kNaN;
namespace {

// Which of the ten fields are present, as a 10-character mask ("1" present), in field order.
std::string presence(const WindOverrides& o) {
  std::string m;
  // The order here gives each mask position its meaning, so reordering it would invalidate the
  // expected strings below. The array form of the JSON uses the same order: index 8 is masterScale
  // and index 9 is telemetryTimeoutMs.
  for (bool b : {o.enabled.has_value(), o.speedMap.has_value(), o.limits.has_value(),
                 o.deadzone.has_value(), o.startupBoost.has_value(), o.smoothing.has_value(),
                 o.directional.has_value(), o.effects.has_value(), o.masterScale.has_value(),
                 o.telemetryTimeoutMs.has_value()}) {
    m += b ? '1' : '0';
  }
  return m;
}

// Turns each default curve point into a step with the same speed and output, for example {30, 8}
// into a step from 30 km/h at output 8. The std::get throws if the default map is not a curve. The
// hysteresis of 3 is a starting value that the cases below change to 5 or 0.
StepMap steps_through_default_points() {
  StepMap step;
  const WindSettings defaults = WindSettings::defaults();
  for (const auto& p : std::get<CurveMap>(defaults.speedMap).points) {
    step.steps.push_back(SpeedStep{p.speedKmh, p.output});
  }
  step.hysteresisKmh = 3.0F;
  return step;
}

// One diff case. Because base_edit runs before the base is copied, whatever it does is common to
// both sides, and only edit can create a difference.
struct EditCase {
  std::string_view label;
  std::function<void(WindSettings&)> base_edit;  // applied to both sides first
  std::function<void(WindSettings&)> edit;
  std::string_view present;
};

// Each case checks two things: which fields the diff marks as present, and that applying the diff
// to the base restores the edited settings.
TEST(WindOverrides, DiffOfASingleEditStoresThatWholeFieldAndApplyGivesTheEditBack) {
  auto nothing = [](WindSettings&) {};
  const EditCase cases[] = {
      {"enabled", nothing, [](WindSettings& s) { s.enabled = false; }, "1000000000"},
      {"one curve point", nothing,
       [](WindSettings& s) { std::get<CurveMap>(s.speedMap).points[3].output = 41.0F; },
       "0100000000"},
      {"one more curve point", nothing,
       [](WindSettings& s) { std::get<CurveMap>(s.speedMap).points.push_back({300.0F, 100.0F}); },
       "0100000000"},
      {"interpolation only", nothing,
       [](WindSettings& s) {
         std::get<CurveMap>(s.speedMap).interpolation = CurveInterpolation::MonotoneCubic;
       },
       "0100000000"},
      {"step hysteresis only",
       [](WindSettings& s) { s.speedMap = steps_through_default_points(); },
       [](WindSettings& s) { std::get<StepMap>(s.speedMap).hysteresisKmh = 5.0F; }, "0100000000"},
      {"same points as steps", nothing,
       [](WindSettings& s) {
         // Every speed and output matches the default curve, so a comparison by numbers alone
         // would find no change. The field must still be stored because the variant now holds a
         // StepMap instead of a CurveMap.
         auto step = steps_through_default_points();
         step.hysteresisKmh = 0.0F;
         s.speedMap = step;
       },
       "0100000000"},
      {"linear max speed", [](WindSettings& s) { s.speedMap = LinearMap{200.0F}; },
       [](WindSettings& s) { std::get<LinearMap>(s.speedMap).maxSpeedKmh = 220.0F; },
       "0100000000"},
      {"limits linked only", nothing, [](WindSettings& s) { s.limits.linked = false; },
       "0010000000"},
      {"right maximum", nothing, [](WindSettings& s) { s.limits.right.maxOutput = 80.0F; },
       "0010000000"},
      {"idle output", nothing, [](WindSettings& s) { s.deadzone.idleOutput = 5.0F; }, "0001000000"},
      {"boost duration", nothing, [](WindSettings& s) { s.startupBoost.durationMs = 300; },
       "0000100000"},
      {"rise time only", nothing, [](WindSettings& s) { s.smoothing.riseMs = 120.0F; },
       "0000010000"},
      {"smoothing preset", nothing,
       [](WindSettings& s) { s.smoothing.preset = SmoothingPreset::advanced; }, "0000010000"},
      {"directional source", nothing,
       [](WindSettings& s) { s.directional.source = DirectionalSource::blended; }, "0000001000"},
      {"braking behaviour", nothing,
       [](WindSettings& s) { s.effects.braking.behaviour = BrakingBehaviour::pulse; },
       "0000000100"},
      {"drs duration", nothing, [](WindSettings& s) { s.effects.drs.durationMs = 10; },
       "0000000100"},
      {"master scale", nothing, [](WindSettings& s) { s.masterScale = 80.0F; }, "0000000010"},
      {"telemetry timeout alone", nothing, [](WindSettings& s) { s.telemetryTimeoutMs = 750; },
       "0000000001"},
      {"NaN master scale against NaN", [](WindSettings& s) { s.masterScale = kNaN; }, nothing,
       "0000000010"},
      {"NaN inside a sub-record", [](WindSettings& s) { s.smoothing.filterHz = kNaN; }, nothing,
       "0000010000"},
      {"minus zero is zero", [](WindSettings& s) { s.deadzone.idleOutput = 0.0F; },
       [](WindSettings& s) {
         // Both fields are 0 on the base side. IEEE comparison treats -0 and 0 as equal, so the
         // diff must stay empty although the sign bits differ.
         s.deadzone.idleOutput = -0.0F;
         s.limits.left.minOutput = -0.0F;
       },
       "0000000000"},
  };
  for (const auto& c : cases) {
    WindSettings base = WindSettings::defaults();
    c.base_edit(base);
    // The copy has to come after base_edit; otherwise the shared starting point would itself show
    // up as a difference.
    WindSettings edited = base;
    c.edit(edited);
    const WindOverrides d = WindOverrides::diff(edited, base);
    // In the two NaN cases edited and base are identical, yet the field is present, because NaN
    // compares unequal even to itself.
    EXPECT_EQ(presence(d), c.present) << c.label;
    // Rebuilding starts from the base, not from edited, so a field that the diff failed to store
    // would keep its old value and be caught below.
    WindSettings rebuilt = base;
    WindOverrides::apply(d, rebuilt);
    if (std::isnan(edited.masterScale) || std::isnan(edited.smoothing.filterHz)) {
      // NaN equals nothing; compare what is comparable.
      EXPECT_EQ(std::isnan(rebuilt.masterScale), std::isnan(edited.masterScale)) << c.label;
      EXPECT_EQ(std::isnan(rebuilt.smoothing.filterHz), std::isnan(edited.smoothing.filterHz))
          << c.label;
      EXPECT_EQ(rebuilt.speedMap, edited.speedMap) << c.label;
    } else {
      // This also holds for the minus zero case: nothing is stored, rebuilt keeps 0 where edited
      // has -0, and the two compare equal.
      EXPECT_EQ(rebuilt, edited) << c.label;
    }
  }
}

// Shows the cost of storing whole groups: a value the user never edited is frozen along with the
// one that was.
TEST(WindOverrides, AStoredSubRecordNoLongerFollowsTheBase) {
  WindSettings base = WindSettings::defaults();
  WindSettings edited = base;
  edited.smoothing.riseMs = 120.0F;
  const WindOverrides d = WindOverrides::diff(edited, base);
  ASSERT_TRUE(d.smoothing);
  // The stored group holds the edited riseMs of 120 together with the unedited values, including
  // the default fallMs of 350.
  EXPECT_EQ(*d.smoothing, edited.smoothing);

  base.smoothing.fallMs = 500.0F;  // the layer below changes later
  WindOverrides::apply(d, base);
  EXPECT_EQ(base.smoothing.riseMs, 120.0F);
  // The base had moved to 500, but apply replaces the whole smoothing group, so the 350 captured
  // at diff time wins.
  EXPECT_EQ(base.smoothing.fallMs, 350.0F);
}

TEST(WindOverrides, FullFixesEverySettingAndEmptyChangesNothing) {
  WindSettings s = WindSettings::defaults();
  s.enabled = false;
  s.speedMap = LinearMap{180.0F};
  s.masterScale = 60.0F;
  s.telemetryTimeoutMs = 900;
  s.effects.accelerationBoost.enabled = true;
  const WindOverrides full = WindOverrides::full(s);
  // All ten fields are present, even those such as the deadzone that still equal the defaults.
  // Unlike diff, full takes no base to compare with.
  EXPECT_EQ(full.count(), 10U);

  // The target differs in fields that s left at their defaults, too. Its start speed of 30 must
  // return to the default 10, which happens only if full stored the unchanged deadzone as well.
  WindSettings other = WindSettings::defaults();
  other.speedMap = StepMap{{{0.0F, 10.0F}}, 2.0F};
  other.deadzone.startSpeedKmh = 30.0F;
  WindOverrides::apply(full, other);
  EXPECT_EQ(other, s);

  WindSettings untouched = s;
  WindOverrides::apply(WindOverrides{}, untouched);
  EXPECT_EQ(untouched, s);
  // Works because s contains no NaN; with one, diffing a value against itself would still store
  // that field.
  EXPECT_TRUE(WindOverrides::diff(s, s).empty());
}

TEST(WindOverridesJson, EmptyOverridesWriteTenNulls) {
  const WindOverrides d = WindOverrides::diff(WindSettings::defaults(), WindSettings::defaults());
  EXPECT_EQ(json::to_compact(d),
            R"({"enabled":null,"speedMap":null,"limits":null,"deadzone":null,"startupBoost":null,)"
            R"("smoothing":null,"directional":null,"effects":null,"masterScale":null,)"
            R"("telemetryTimeoutMs":null})");
}

TEST(WindOverridesJson, PresentFieldsUseTheSettingsForms) {
  WindOverrides o;
  o.masterScale = 0.45F;
  o.telemetryTimeoutMs = 750;
  o.enabled = true;
  o.startupBoost = StartupBoost{};
  EXPECT_EQ(json::to_compact(o),
            R"({"enabled":true,"speedMap":null,"limits":null,"deadzone":null,)"
            R"("startupBoost":{"enabled":true,"boostOutput":45.0,"durationMs":250},)"
            R"("smoothing":null,"directional":null,"effects":null,"masterScale":0.45,)"
            R"("telemetryTimeoutMs":750})");
  // The compact text prints the float as 0.45, but a tree holds the number widened to double,
  // where the nearest float to 0.45 shows its full digits.
  EXPECT_EQ(json::to_tree(o)["masterScale"].dump(), "0.44999998807907104");

  // A full set exercises the reader of each field, once through indented text and once through a
  // tree.
  const WindOverrides full = WindOverrides::full(WindSettings::defaults());
  auto from_text = json::from_text<WindOverrides>(json::to_pretty(full));
  ASSERT_TRUE(from_text) << from_text.error().text();
  EXPECT_EQ(*from_text, full);
  auto from_tree = json::from_tree<WindOverrides>(json::to_tree(full));
  ASSERT_TRUE(from_tree) << from_tree.error().text();
  EXPECT_EQ(*from_tree, full);
}

// JSON has no NaN, so the value goes out as null, which the reader takes for an absent field. The
// override therefore does not survive a round trip.
TEST(WindOverridesJson, ANonFiniteMasterScaleIsWrittenAsNullAndReadsBackAbsent) {
  WindSettings edited = WindSettings::defaults();
  edited.masterScale = kNaN;
  WindSettings base = WindSettings::defaults();
  base.masterScale = kNaN;
  // NaN on both sides still yields a stored masterScale, which is what makes a present but
  // unwritable value available here.
  const WindOverrides d = WindOverrides::diff(edited, base);
  ASSERT_TRUE(d.masterScale);
  const std::string text = json::to_compact(d);
  EXPECT_NE(text.find(R"("masterScale":null)"), std::string::npos) << text;
  auto back = json::from_text<WindOverrides>(text);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->empty());
}

// Unknown keys are skipped with their nested contents. An array may stop early, leaving the
// remaining fields absent: nine elements ending in 55.5 set enabled and masterScale but no
// timeout.
TEST(WindOverridesJson, ReaderTakesMissingAndNullAsAbsent) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{}", "0000000000"},
      {R"({"enabled":null,"speedMap":null,"limits":null,"deadzone":null,"startupBoost":null,)"
       R"("smoothing":null,"directional":null,"effects":null,"masterScale":null,)"
       R"("telemetryTimeoutMs":null})",
       "0000000000"},
      {R"({"future":{"x":[1,2]},"masterScale":70})", "0000000010"},
      {R"({"telemetryTimeoutMs":1000})", "0000000001"},
      {"[]", "0000000000"},
      {"[false,null,null,null,null,null,null,null,55.5]", "1000000010"},
      {"[null,null,null,null,null,null,null,null,null,9]", "0000000001"},
  };
  for (const auto& [text, present] : cases) {
    auto r = json::from_text<WindOverrides>(text);
    ASSERT_TRUE(r) << text << ": " << r.error().text();
    EXPECT_EQ(presence(*r), present) << text;
  }
  auto ms = json::from_text<WindOverrides>(R"({"future":1,"masterScale":70})");
  ASSERT_TRUE(ms);
  EXPECT_EQ(ms->masterScale, 70.0F);
}

// Leniency covers absence only. A present value must be complete and well typed: limits without
// its two sides fails, as does a negative timeout or an array with more than ten elements.
TEST(WindOverridesJson, MalformedValuesFailTheWholeRead) {
  const char* cases[] = {
      R"({"masterScale":70,"masterScale":80})",
      R"({"telemetryTimeoutMs":-1})",
      R"({"enabled":"yes"})",
      R"({"limits":{"linked":true}})",
      R"({"speedMap":{"mode":"spiral"}})",
      "[null,null,null,null,null,null,null,null,null,null,null]",
      R"("overrides")",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(json::from_text<WindOverrides>(text)) << text;
  }
  auto twice = json::from_text<WindOverrides>(R"({"masterScale":70,"masterScale":80})");
  ASSERT_FALSE(twice);
  // Column 31 is the closing quote of the second key, so the repeat is refused before its value is
  // read.
  EXPECT_EQ(twice.error().text(), "duplicate field `masterScale` at line 1 column 31");
}

TEST(WindOverridesJson, ARepeatedKeyInAGenericValueKeepsTheLast) {
  // Parsing into a tree keeps one entry per key, the last one. The reader then sees only 80 and
  // has no duplicate to report.
  auto tree = json::parse_tree(R"({"masterScale":70,"masterScale":80})");
  ASSERT_TRUE(tree);
  auto r = json::from_tree<WindOverrides>(*tree);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->masterScale, 80.0F);
}

}  // namespace
}  // namespace bv::core
