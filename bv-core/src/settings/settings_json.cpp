/*
 * Defines the JSON form of WindSettings and several of the types nested in it. Each type has a
 * constant table that pairs members with key names, and its Codec functions forward to that table
 * for both reading and writing. The WindSettings table reaches the smaller ones through the codecs
 * of its members, so a change to a nested table also changes the whole settings document.
 */
#include "bv/core/settings_json.hpp"

#include "bv/core/setting_float.hpp"
#include "bv/json/record.hpp"

namespace bv::json {
namespace {

using namespace bv::core;
using F = SettingFloat;

// The table states no order between the two limits. A minimum above the maximum is put right later
// by ChannelLimits::normalised, not here.
constexpr auto kChannelLimits =
    record<ChannelLimits>("struct ChannelLimits", field<&ChannelLimits::minOutput, F>("minOutput"),
                          field<&ChannelLimits::maxOutput, F>("maxOutput"));

// "right" is listed like the others even though OutputLimits::resolved ignores it while linked, so
// the right channel's values survive being linked and unlinked.
constexpr auto kOutputLimits =
    record<OutputLimits>("struct OutputLimits", field<&OutputLimits::linked>("linked"),
                         field<&OutputLimits::left>("left"), field<&OutputLimits::right>("right"));

constexpr auto kDeadzone = record<Deadzone>(
    "struct Deadzone", field<&Deadzone::startSpeedKmh, F>("startSpeedKmh"),
    field<&Deadzone::idleWindEnabled>("idleWindEnabled"), field<&Deadzone::idleOutput, F>("idleOutput"));

constexpr auto kStartupBoost = record<StartupBoost>(
    "struct StartupBoost", field<&StartupBoost::enabled>("enabled"),
    field<&StartupBoost::boostOutput, F>("boostOutput"), field<&StartupBoost::durationMs>("durationMs"));

// Names pair with the enumerators by position, so a new source must be added at the same place in
// both lists.
constexpr auto kDirectionalSource =
    enumeration<DirectionalSource>({"steering", "lateralG", "blended"});

using D = DirectionalWind;
constexpr auto kDirectionalWind = record<D>(
    "struct DirectionalWind", field<&D::enabled>("enabled"), field<&D::source>("source"),
    field<&D::strength, F>("strength"), field<&D::referenceLatG, F>("referenceLatG"),
    field<&D::steeringWeight, F>("steeringWeight"), field<&D::invert>("invert"));

using S = WindSettings;
// None of these fields is wrapped in defaulted, unlike the same ten names in the WindOverrides
// table. A new setting has to be added here, in that table and in the for_each_field list that
// diff, full and apply walk; left out of the last, it could never be overridden by a profile.
constexpr auto kWindSettings = record<S>(
    "struct WindSettings", field<&S::enabled>("enabled"), field<&S::speedMap>("speedMap"),
    field<&S::limits>("limits"), field<&S::deadzone>("deadzone"),
    field<&S::startupBoost>("startupBoost"), field<&S::smoothing>("smoothing"),
    field<&S::directional>("directional"), field<&S::effects>("effects"),
    field<&S::masterScale, F>("masterScale"), field<&S::telemetryTimeoutMs>("telemetryTimeoutMs"));

}  // namespace

Result<ChannelLimits> Codec<ChannelLimits>::read(const Value& v) { return kChannelLimits.read(v); }
void Codec<ChannelLimits>::write(Writer& w, const ChannelLimits& l) { kChannelLimits.write(w, l); }
Result<OutputLimits> Codec<OutputLimits>::read(const Value& v) { return kOutputLimits.read(v); }
void Codec<OutputLimits>::write(Writer& w, const OutputLimits& l) { kOutputLimits.write(w, l); }
Result<Deadzone> Codec<Deadzone>::read(const Value& v) { return kDeadzone.read(v); }
void Codec<Deadzone>::write(Writer& w, const Deadzone& d) { kDeadzone.write(w, d); }
Result<StartupBoost> Codec<StartupBoost>::read(const Value& v) { return kStartupBoost.read(v); }
void Codec<StartupBoost>::write(Writer& w, const StartupBoost& b) { kStartupBoost.write(w, b); }
Result<DirectionalSource> Codec<DirectionalSource>::read(const Value& v) {
  return kDirectionalSource.read(v);
}
void Codec<DirectionalSource>::write(Writer& w, const DirectionalSource& s) {
  kDirectionalSource.write(w, s);
}
Result<DirectionalWind> Codec<DirectionalWind>::read(const Value& v) { return kDirectionalWind.read(v); }
void Codec<DirectionalWind>::write(Writer& w, const DirectionalWind& d) { kDirectionalWind.write(w, d); }
Result<WindSettings> Codec<WindSettings>::read(const Value& v) { return kWindSettings.read(v); }
void Codec<WindSettings>::write(Writer& w, const WindSettings& s) { kWindSettings.write(w, s); }

}  // namespace bv::json
