// The eight built-in presets: order, look-up, contents and JSON form.

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bv/core/presets.hpp"
#include "bv/core/presets_json.hpp"
#include "bv/json/tree.hpp"

namespace {

using bv::core::CurveInterpolation;
using bv::core::CurveMap;
using bv::core::CurvePoint;
using bv::core::DirectionalSource;
using bv::core::Preset;
using bv::core::SmoothingPreset;
using bv::core::WindSettings;
namespace presets = bv::core::presets;

// Throws std::bad_variant_access if a preset's speed map is not a CurveMap, so these tests also
// require that form of every preset. The reference points into the argument, which must outlive
// its use.
const CurveMap& curve_of(const Preset& p) { return std::get<CurveMap>(p.settings.speedMap); }

TEST(Presets, AllListsEightInOrderWithUniqueIds) {
  const std::vector<Preset> all = presets::all();
  std::vector<std::string> ids;
  for (const Preset& p : all) ids.push_back(p.id);
  // The position in the list is part of the contract, not just the set of ids: the JSON list is
  // written in this same order.
  EXPECT_EQ(ids, (std::vector<std::string>{"balanced", "realistic", "strong", "immersive", "quiet",
                                           "formula", "gt", "prototype"}));
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 8u);
  EXPECT_EQ(presets::all(), all);  // built afresh, the same every time
  // Ties a place in the list to the function that builds that preset; index 6 is the seventh
  // entry.
  EXPECT_EQ(all[6], presets::gt());
}

TEST(Presets, ByIdMatchesExactly) {
  const auto gt = presets::by_id("gt");
  ASSERT_TRUE(gt);
  EXPECT_EQ(gt->name, "GT");
  EXPECT_EQ(gt->description, "Tuned for GT3 and GT4 pace, with mid-corner directional wind and no DRS.");
  // The look-up does no case folding, no trimming and no prefix matching. Unknown ids, the empty
  // one included, give an empty optional.
  for (const char* id : {"GT", " gt", "", "gt ", "balanced2"}) {
    EXPECT_FALSE(presets::by_id(id)) << id;
  }
  for (const Preset& p : presets::all()) {
    // Compares the optional itself with the preset, so an id that is listed but cannot be found
    // fails here without being dereferenced.
    EXPECT_EQ(presets::by_id(p.id), p);
  }
}

// Separates what all presets share from the groups they may set for themselves. The id conditions
// below name the presets that must keep a default group. A new preset, or an existing one that
// starts to set another group, needs these conditions adjusted as well.
TEST(Presets, EveryPresetIsTheDefaultsWithItsOwnGroups) {
  const WindSettings d = WindSettings::defaults();
  for (const Preset& p : presets::all()) {
    SCOPED_TRACE(p.id);
    const WindSettings& s = p.settings;
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.masterScale, 100.0F);
    EXPECT_EQ(s.telemetryTimeoutMs, 500u);
    ASSERT_FALSE(curve_of(p).points.empty());
    EXPECT_EQ(curve_of(p).points.front(), (CurvePoint{0, 0}));
    EXPECT_TRUE(s.limits.linked);
    // Because both sides are equal in every preset, the table in GroupValuesFollowTheTable can
    // check the left limits alone.
    EXPECT_EQ(s.limits.left, s.limits.right);
    EXPECT_EQ(s.smoothing.updateRateHz, 100.0F);
    if (p.id != "strong" && p.id != "quiet") {
      EXPECT_EQ(s.startupBoost, d.startupBoost);
    }
    if (p.id == "balanced" || p.id == "strong" || p.id == "quiet") {
      EXPECT_EQ(s.directional, d.directional);
    }
    if (p.id == "balanced" || p.id == "realistic" || p.id == "strong" || p.id == "quiet") {
      EXPECT_EQ(s.effects, d.effects);
    }
  }
  // The balanced curve and the default curve are the same, so a change to one has to be made to
  // the other.
  EXPECT_EQ(presets::balanced().settings.speedMap, d.speedMap);
}

// Holds the complete texts and curves, so any edit to a preset's wording or points must be
// repeated here. Rows are paired with presets::all() by index and must stay in that order.
TEST(Presets, NamesDescriptionsAndCurvesInFull) {
  struct Row {
    const char* id;
    const char* name;
    const char* description;
    CurveInterpolation interpolation;
    std::vector<CurvePoint> points;
  };
  using enum CurveInterpolation;
  // Both coordinates rise from point to point in every curve, but not every curve ends at 100:
  // immersive stops at 88 and quiet at 78. The realistic curve shows its quadratic shape in its
  // points, where doubling the speed roughly quadruples the output: 40 gives 2.5, 80 gives 10 and
  // 160 gives 41.
  const Row rows[] = {
      {"balanced", "Balanced",
       "Even airflow across the speed range. A good default for most cars and most fans.", Linear,
       {{0, 0}, {30, 8}, {60, 20}, {100, 40}, {150, 60}, {200, 80}, {250, 100}}},
      {"realistic", "Realistic",
       "Quadratic response modelled on aerodynamic drag \u2014 little airflow at low speed, a hard "
       "build-up towards the top end.",
       MonotoneCubic,
       {{0, 0}, {40, 2.5F}, {80, 10}, {120, 23}, {160, 41}, {200, 64}, {240, 92}, {260, 100}}},
      {"strong", "Strong",
       "Reaches high output early and stays there. Suited to weaker fans or a rig where the fans "
       "sit further away.",
       MonotoneCubic, {{0, 0}, {20, 25}, {50, 50}, {90, 72}, {130, 86}, {180, 96}, {220, 100}}},
      {"immersive", "Immersive",
       "Directional wind plus acceleration, braking and shift effects. The base curve is kept mild "
       "so the effects have room to be felt.",
       MonotoneCubic, {{0, 0}, {30, 10}, {70, 26}, {110, 42}, {160, 60}, {210, 76}, {260, 88}}},
      {"quiet", "Quiet",
       "Hard output ceiling and long ramps for shared rooms or late sessions. Still scales with "
       "speed, just never gets loud.",
       Linear, {{0, 0}, {40, 14}, {90, 34}, {140, 52}, {190, 66}, {250, 78}}},
      {"formula", "Formula",
       "Stretched to open-wheel speeds so the fans are not saturated all lap. DRS and "
       "heavy-braking effects enabled.",
       MonotoneCubic, {{0, 0}, {60, 9}, {120, 26}, {180, 48}, {240, 72}, {290, 90}, {330, 100}}},
      {"gt", "GT", "Tuned for GT3 and GT4 pace, with mid-corner directional wind and no DRS.",
       MonotoneCubic,
       {{0, 0}, {35, 9}, {70, 23}, {110, 41}, {150, 58}, {200, 79}, {250, 95}, {280, 100}}},
      {"prototype", "Prototype",
       "For LMH and LMDh: quick rise to catch hybrid deployment, slow fall so long straights stay "
       "steady.",
       MonotoneCubic, {{0, 0}, {50, 11}, {100, 29}, {150, 49}, {200, 68}, {260, 88}, {330, 100}}},
  };
  const std::vector<Preset> all = presets::all();
  // Must stop the test on a mismatch, because the loop runs over all.size() and would read past
  // the end of rows if a preset were added without a row.
  ASSERT_EQ(all.size(), std::size(rows));
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.id);
    EXPECT_EQ(all[i].id, r.id);
    EXPECT_EQ(all[i].name, r.name);
    EXPECT_EQ(all[i].description, r.description);
    EXPECT_EQ(curve_of(all[i]).interpolation, r.interpolation);
    EXPECT_EQ(curve_of(all[i]).points, r.points);
  }
}

// Covers the numeric groups that the defaults test leaves open. Presets are fetched by id here, so
// the order of the rows does not matter.
TEST(Presets, GroupValuesFollowTheTable) {
  struct Row {
    const char* id;
    CurveInterpolation interpolation;
    std::size_t points;
    CurvePoint last;
    float min_output, max_output, start_speed;
    bool idle;
    float idle_output;
    SmoothingPreset smoothing;
    float rise, fall, filter, overshoot, overshoot_ms;
  };
  using enum CurveInterpolation;
  // The quiet row, for example, reads: linear curve of 6 points ending at {250, 78}, output limits
  // 12 to 55, start speed 20, no idle output, then high smoothing with rise 320, fall 700, filter
  // 2.5, overshoot 0 and overshoot time 250.
  const Row rows[] = {
      {"balanced", Linear, 7, {250, 100}, 15, 100, 10, false, 0, SmoothingPreset::medium, 150, 350, 6, 0, 250},
      {"realistic", MonotoneCubic, 8, {260, 100}, 12, 100, 15, false, 0, SmoothingPreset::advanced, 220, 520, 4, 20, 300},
      {"strong", MonotoneCubic, 7, {220, 100}, 25, 100, 5, true, 12, SmoothingPreset::low, 80, 180, 12, 0, 250},
      {"immersive", MonotoneCubic, 7, {260, 88}, 14, 95, 8, true, 8, SmoothingPreset::advanced, 90, 260, 9, 35, 250},
      {"quiet", Linear, 6, {250, 78}, 12, 55, 20, false, 0, SmoothingPreset::high, 320, 700, 2.5F, 0, 250},
      {"formula", MonotoneCubic, 7, {330, 100}, 14, 100, 25, false, 0, SmoothingPreset::advanced, 70, 200, 14, 45, 220},
      {"gt", MonotoneCubic, 8, {280, 100}, 16, 100, 12, false, 0, SmoothingPreset::medium, 150, 350, 6, 0, 250},
      {"prototype", MonotoneCubic, 7, {330, 100}, 15, 100, 18, false, 0, SmoothingPreset::advanced, 110, 620, 7, 30, 280},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    const auto p = presets::by_id(r.id);
    // The settings are read through p below, so an unknown id has to end the test here.
    ASSERT_TRUE(p);
    const WindSettings& s = p->settings;
    EXPECT_EQ(curve_of(*p).interpolation, r.interpolation);
    EXPECT_EQ(curve_of(*p).points.size(), r.points);
    EXPECT_EQ(curve_of(*p).points.back(), r.last);
    EXPECT_EQ(s.limits.left, (bv::core::ChannelLimits{r.min_output, r.max_output}));
    EXPECT_EQ(s.deadzone, (bv::core::Deadzone{r.start_speed, r.idle, r.idle_output}));
    // The closing 100 is the update rate, which has no column because all presets share it.
    EXPECT_EQ(s.smoothing, (bv::core::SmoothingConfig{r.smoothing, r.rise, r.fall, r.filter, r.overshoot,
                                                      r.overshoot_ms, 100}));
  }
  // Strong and quiet are the two presets that the defaults test exempts from the default startup
  // boost, so their values are fixed here.
  EXPECT_EQ(presets::strong().settings.startupBoost, (bv::core::StartupBoost{true, 55, 220}));
  EXPECT_EQ(presets::quiet().settings.startupBoost, (bv::core::StartupBoost{true, 38, 300}));
  // Checks that the ceiling of 55 from the quiet row reaches both sides once the limits are
  // resolved, not just the stored left value.
  EXPECT_EQ(presets::quiet().settings.limits.resolved().leftMax, 55.0F);
  EXPECT_EQ(presets::quiet().settings.limits.resolved().rightMax, 55.0F);
  // The expected values are given by position. Swapping two number members of the struct would
  // still compile but change what is being compared, so a reordering there must be followed here.
  EXPECT_EQ(presets::realistic().settings.directional,
            (bv::core::DirectionalWind{true, DirectionalSource::lateralG, 18, 2.2F, 0.35F, false}));
  EXPECT_EQ(presets::immersive().settings.directional,
            (bv::core::DirectionalWind{true, DirectionalSource::blended, 35, 1.8F, 0.45F, false}));
  EXPECT_EQ(presets::formula().settings.directional,
            (bv::core::DirectionalWind{true, DirectionalSource::lateralG, 22, 3.2F, 0.3F, false}));
  EXPECT_EQ(presets::gt().settings.directional,
            (bv::core::DirectionalWind{true, DirectionalSource::blended, 26, 2.0F, 0.4F, false}));
  EXPECT_EQ(presets::prototype().settings.directional,
            (bv::core::DirectionalWind{true, DirectionalSource::lateralG, 20, 2.6F, 0.35F, false}));
}

TEST(Presets, EffectsOfThePresetsThatSetThem) {
  using bv::core::BrakingBehaviour;
  using bv::core::BrakingEffect;
  using bv::core::EffectsConfig;
  using bv::core::ImpulseEffect;
  // The slots are positional: the second is braking and the third is the gear shift pulse, as the
  // gt values show when set beside its JSON below (strength 4, duration 110). Equality covers
  // whole effects, so the numbers of a disabled effect are fixed too, such as the 8, 400 and 0.45
  // in formula's first slot.
  EXPECT_EQ(presets::immersive().settings.effects,
            (EffectsConfig{ImpulseEffect{true, 10, 450, 0.35F}, BrakingEffect{true, BrakingBehaviour::dip, 14, 1.4F},
                           ImpulseEffect{true, 6, 130, 0}, ImpulseEffect{true, 8, 0, 0}}));
  EXPECT_EQ(presets::formula().settings.effects,
            (EffectsConfig{ImpulseEffect{false, 8, 400, 0.45F}, BrakingEffect{true, BrakingBehaviour::dip, 18, 3.0F},
                           ImpulseEffect{false, 5, 120, 0}, ImpulseEffect{true, 10, 0, 0}}));
  EXPECT_EQ(presets::gt().settings.effects,
            (EffectsConfig{ImpulseEffect{false, 8, 400, 0.45F}, BrakingEffect{true, BrakingBehaviour::natural, 10, 1.8F},
                           ImpulseEffect{true, 4, 110, 0}, ImpulseEffect{false, 6, 0, 0}}));
  EXPECT_EQ(presets::prototype().settings.effects,
            (EffectsConfig{ImpulseEffect{true, 9, 380, 0.5F}, BrakingEffect{true, BrakingBehaviour::natural, 12, 2.4F},
                           ImpulseEffect{false, 5, 120, 0}, ImpulseEffect{false, 6, 0, 0}}));
}

TEST(PresetsJson, SettingsRoundTripThroughEveryWriter) {
  // The comparison is exact, so fractions such as 0.35F have to come back as the very same float
  // from compact text, pretty text and the tree. A failed read yields no value and so fails the
  // comparison as well.
  for (const Preset& p : presets::all()) {
    SCOPED_TRACE(p.id);
    EXPECT_EQ(bv::json::from_text<WindSettings>(bv::json::to_compact(p.settings)), p.settings);
    EXPECT_EQ(bv::json::from_text<WindSettings>(bv::json::to_pretty(p.settings)), p.settings);
    EXPECT_EQ(bv::json::from_tree<WindSettings>(bv::json::to_tree(p.settings)), p.settings);
  }
}

TEST(PresetsJson, PresetObjectKeysInOrder) {
  const std::string gt = bv::json::to_compact(presets::gt());
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test. It fixes the key order id, name, description, settings.
  EXPECT_EQ(gt.rfind(R"({"id":"gt","name":"GT","description":"Tuned for GT3 and GT4 pace, with mid-corner )"
                     R"(directional wind and no DRS.","settings":{"enabled":true,)",
                     0),
            0u);
  EXPECT_NE(gt.find(R"("braking":{"enabled":true,"behaviour":"natural")"), std::string::npos);
  // Whole-numbered floats keep their decimal point (4.0) while integer members such as durationMs
  // are written without one.
  EXPECT_NE(gt.find(R"("gearShiftPulse":{"enabled":true,"strength":4.0,"durationMs":110)"), std::string::npos);
  // The list for the interface keeps the order of all().
  const std::string list = bv::json::to_compact(presets::all());
  EXPECT_LT(list.find("\"id\":\"balanced\""), list.find("\"id\":\"realistic\""));
  EXPECT_LT(list.find("\"id\":\"gt\""), list.find("\"id\":\"prototype\""));
  EXPECT_EQ(list.front(), '[');
  // Non-ASCII text is written as it is.
  EXPECT_NE(bv::json::to_compact(presets::realistic()).find("drag \xE2\x80\x94 little"), std::string::npos);
}

TEST(Presets, PresetBuilderCopiesItsArguments) {
  WindSettings s = WindSettings::defaults();
  // A value other than the default 100 shows that the settings passed in are used, not a fresh set
  // of defaults.
  s.masterScale = 42;
  const Preset p = presets::preset("mine", "Mine", "Own.", s);
  EXPECT_EQ(p, (Preset{"mine", "Mine", "Own.", s}));
}

}  // namespace
