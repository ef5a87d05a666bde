/*
 * Defines the built-in presets as complete `WindSettings` values and looks them up by id. Each
 * builder starts from `WindSettings::defaults()`, overwrites the parts that give it its character
 * and hands the result to `preset`, so a part it leaves alone follows the defaults and changes
 * with them. Nothing is cached: `all` builds every preset anew, and `by_id` goes through `all`.
 */
#include "bv/core/presets.hpp"

#include <array>
#include <initializer_list>

namespace bv::core::presets {

namespace {

// Every curve here starts at {0, 0} and rises in both values from point to point; keep to that
// when editing one.
SpeedMap curve(CurveInterpolation interpolation, std::initializer_list<CurvePoint> points) {
  return CurveMap{std::vector<CurvePoint>(points), interpolation};
}

// Writes the same range twice, with the linked flag set, so the two ranges start out equal.
OutputLimits linked_limits(float min_output, float max_output) {
  return OutputLimits{true, {min_output, max_output}, {min_output, max_output}};
}

// A named smoothing preset stores that preset's own values, as the expansion would give them.
SmoothingConfig named_smoothing(SmoothingPreset preset, float rise, float fall, float filter) {
  // Overshoot is fixed at 0 with a time of 250; only `advanced_smoothing` lets the caller choose
  // them.
  return SmoothingConfig{preset, rise, fall, filter, 0.0F, 250.0F, 100.0F};
}

// Freely chosen values go under the `advanced` tag, since a named tag stands for a fixed set of
// its own.
SmoothingConfig advanced_smoothing(float rise, float fall, float filter, float overshoot,
                                   float overshoot_ms) {
  return SmoothingConfig{SmoothingPreset::advanced, rise, fall, filter, overshoot, overshoot_ms,
                         100.0F};
}

DirectionalWind directional(DirectionalSource source, float strength, float reference_lat_g,
                            float steering_weight) {
  return DirectionalWind{true, source, strength, reference_lat_g, steering_weight, false};
}

using enum CurveInterpolation;

}  // namespace

// Copies the three texts into owned strings, so the views need to last only for the call; the
// settings are moved in.
Preset preset(std::string_view id, std::string_view name, std::string_view description,
              WindSettings settings) {
  return Preset{std::string(id), std::string(name), std::string(description), std::move(settings)};
}

Preset balanced() {
  WindSettings s = WindSettings::defaults();
  // Straight segments: speed 45, halfway between {30, 8} and {60, 20}, maps to 14.
  s.speedMap = curve(Linear, {{0, 0}, {30, 8}, {60, 20}, {100, 40}, {150, 60}, {200, 80}, {250, 100}});
  s.limits = linked_limits(15, 100);
  s.deadzone = Deadzone{10, false, 0};
  // The same figures as in `gt`, the other preset on medium; the two have to change together.
  s.smoothing = named_smoothing(SmoothingPreset::medium, 150, 350, 6);
  return preset("balanced", "Balanced",
                "Even airflow across the speed range. A good default for most cars and most fans.",
                std::move(s));
}

Preset realistic() {
  WindSettings s = WindSettings::defaults();
  // The points follow speed squared over 625, rounded: 80 gives 10.24, stored as 10, and 200 gives
  // 64. That law reaches 100 at 250, so the last point, at 260, is held at 100.
  s.speedMap = curve(MonotoneCubic, {{0, 0},
                                     {40, 2.5F},
                                     {80, 10},
                                     {120, 23},
                                     {160, 41},
                                     {200, 64},
                                     {240, 92},
                                     {260, 100}});
  s.limits = linked_limits(12, 100);
  s.deadzone = Deadzone{15, false, 0};
  // The figures are this preset's own, hence the `advanced` tag.
  s.smoothing = advanced_smoothing(220, 520, 4, 20, 300);
  s.directional = directional(DirectionalSource::lateralG, 18, 2.2F, 0.35F);
  return preset("realistic", "Realistic",
                "Quadratic response modelled on aerodynamic drag \xE2\x80\x94 little airflow at low "
                "speed, a hard build-up towards the top end.",
                std::move(s));
}

Preset strong() {
  WindSettings s = WindSettings::defaults();
  // Climbs far sooner than `balanced`: speed 50 gives 50 here and 16 there.
  s.speedMap = curve(MonotoneCubic,
                     {{0, 0}, {20, 25}, {50, 50}, {90, 72}, {130, 86}, {180, 96}, {220, 100}});
  // The highest minimum among the presets, 25 against 12 to 16 in the others.
  s.limits = linked_limits(25, 100);
  s.deadzone = Deadzone{5, true, 12};
  // Rise and fall are about half those of medium: 80 and 180 against 150 and 350.
  s.smoothing = named_smoothing(SmoothingPreset::low, 80, 180, 12);
  s.startupBoost = StartupBoost{true, 55, 220};
  return preset("strong", "Strong",
                "Reaches high output early and stays there. Suited to weaker fans or a rig where "
                "the fans sit further away.",
                std::move(s));
}

Preset immersive() {
  WindSettings s = WindSettings::defaults();
  // Ends at 88, below the upper limit of 95, so the base curve alone leaves some range for the
  // effects.
  s.speedMap = curve(MonotoneCubic,
                     {{0, 0}, {30, 10}, {70, 26}, {110, 42}, {160, 60}, {210, 76}, {260, 88}});
  s.limits = linked_limits(14, 95);
  s.deadzone = Deadzone{8, true, 8};
  s.smoothing = advanced_smoothing(90, 260, 9, 35, 250);
  s.directional = directional(DirectionalSource::blended, 35, 1.8F, 0.45F);
  // The entries are positional and three of the four share a type, so swapping two of those would
  // still compile and give the values to the wrong effect. All four are on here.
  s.effects = EffectsConfig{
      ImpulseEffect{true, 10, 450, 0.35F},
      BrakingEffect{true, BrakingBehaviour::dip, 14, 1.4F},
      ImpulseEffect{true, 6, 130, 0},
      ImpulseEffect{true, 8, 0, 0},
  };
  return preset("immersive", "Immersive",
                "Directional wind plus acceleration, braking and shift effects. The base curve is "
                "kept mild so the effects have room to be felt.",
                std::move(s));
}

Preset quiet() {
  WindSettings s = WindSettings::defaults();
  // The curve itself still climbs to 78; the hard ceiling is the 55 in the limits below.
  s.speedMap =
      curve(Linear, {{0, 0}, {40, 14}, {90, 34}, {140, 52}, {190, 66}, {250, 78}});
  s.limits = linked_limits(12, 55);
  s.deadzone = Deadzone{20, false, 0};
  // The largest rise and fall values and the smallest filter value of all the presets.
  s.smoothing = named_smoothing(SmoothingPreset::high, 320, 700, 2.5F);
  s.startupBoost = StartupBoost{true, 38, 300};
  // No other preset sets `masterScale`, so a changed default would reach the rest but not this
  // one.
  s.masterScale = 100;
  return preset("quiet", "Quiet",
                "Hard output ceiling and long ramps for shared rooms or late sessions. Still "
                "scales with speed, just never gets loud.",
                std::move(s));
}

Preset formula() {
  WindSettings s = WindSettings::defaults();
  // Stretched to 330: speed 180 gives 48, where `balanced` already gives 72.
  s.speedMap = curve(MonotoneCubic,
                     {{0, 0}, {60, 9}, {120, 26}, {180, 48}, {240, 72}, {290, 90}, {330, 100}});
  s.limits = linked_limits(14, 100);
  s.deadzone = Deadzone{25, false, 0};
  // The smallest rise value among the presets, 70.
  s.smoothing = advanced_smoothing(70, 200, 14, 45, 220);
  s.directional = directional(DirectionalSource::lateralG, 22, 3.2F, 0.3F);
  // Only the second and fourth entries are on. The other two still carry full values, so turning
  // one on takes just its flag.
  s.effects = EffectsConfig{
      ImpulseEffect{false, 8, 400, 0.45F},
      BrakingEffect{true, BrakingBehaviour::dip, 18, 3.0F},
      ImpulseEffect{false, 5, 120, 0},
      ImpulseEffect{true, 10, 0, 0},
  };
  return preset("formula", "Formula",
                "Stretched to open-wheel speeds so the fans are not saturated all lap. DRS and "
                "heavy-braking effects enabled.",
                std::move(s));
}

Preset gt() {
  WindSettings s = WindSettings::defaults();
  s.speedMap = curve(MonotoneCubic, {{0, 0},
                                     {35, 9},
                                     {70, 23},
                                     {110, 41},
                                     {150, 58},
                                     {200, 79},
                                     {250, 95},
                                     {280, 100}});
  s.limits = linked_limits(16, 100);
  s.deadzone = Deadzone{12, false, 0};
  s.smoothing = named_smoothing(SmoothingPreset::medium, 150, 350, 6);
  s.directional = directional(DirectionalSource::blended, 26, 2.0F, 0.4F);
  // The fourth entry is off here and on in `formula`, in line with the two descriptions: no DRS
  // here, DRS enabled there.
  s.effects = EffectsConfig{
      ImpulseEffect{false, 8, 400, 0.45F},
      BrakingEffect{true, BrakingBehaviour::natural, 10, 1.8F},
      ImpulseEffect{true, 4, 110, 0},
      ImpulseEffect{false, 6, 0, 0},
  };
  return preset("gt", "GT",
                "Tuned for GT3 and GT4 pace, with mid-corner directional wind and no DRS.",
                std::move(s));
}

Preset prototype() {
  WindSettings s = WindSettings::defaults();
  s.speedMap = curve(MonotoneCubic,
                     {{0, 0}, {50, 11}, {100, 29}, {150, 49}, {200, 68}, {260, 88}, {330, 100}});
  s.limits = linked_limits(15, 100);
  s.deadzone = Deadzone{18, false, 0};
  // Fall is more than five times rise, 620 against 110, where the other presets stay below three
  // times.
  s.smoothing = advanced_smoothing(110, 620, 7, 30, 280);
  s.directional = directional(DirectionalSource::lateralG, 20, 2.6F, 0.35F);
  s.effects = EffectsConfig{
      ImpulseEffect{true, 9, 380, 0.5F},
      BrakingEffect{true, BrakingBehaviour::natural, 12, 2.4F},
      ImpulseEffect{false, 5, 120, 0},
      ImpulseEffect{false, 6, 0, 0},
  };
  return preset("prototype", "Prototype",
                "For LMH and LMDh: quick rise to catch hybrid deployment, slow fall so long "
                "straights stay steady.",
                std::move(s));
}

std::vector<Preset> all() {
  // A builder left out of this list cannot be found through `by_id`. Ids have to be unique, since
  // the first match is returned.
  return {balanced(), realistic(), strong(), immersive(), quiet(), formula(), gt(), prototype()};
}

std::optional<Preset> by_id(std::string_view id) {
  for (Preset& p : all()) {
    // The comparison is exact, so "gt" is found and "GT" is not. The vector is a temporary dropped
    // on return, so the match can be moved out of it.
    if (p.id == id) return std::move(p);
  }
  return std::nullopt;
}

}  // namespace bv::core::presets
