/*
 * Reads and writes the effect settings as JSON through constant tables, one for each type. The
 * Codec functions only forward to their table, so a change of format is made in the table and
 * applies to both directions. EffectsConfig is built from nested members that go through their own
 * codecs.
 */
#include "bv/core/effects_config_json.hpp"

#include "bv/core/setting_float.hpp"
#include "bv/json/record.hpp"

namespace bv::json {
namespace {

using namespace bv::core;
using F = SettingFloat;

// The members marked F are written by SettingFloat, which turns NaN into 0 and an infinity into
// 1e39 with its sign; durationMs uses the codec of its own type.
constexpr auto kImpulseEffect = record<ImpulseEffect>(
    "struct ImpulseEffect", field<&ImpulseEffect::enabled>("enabled"),
    field<&ImpulseEffect::strength, F>("strength"), field<&ImpulseEffect::durationMs>("durationMs"),
    field<&ImpulseEffect::threshold, F>("threshold"));

// No enumerator is named here, so the names pair with BrakingBehaviour by position, and reordering
// either side changes what stored files mean.
constexpr auto kBrakingBehaviour = enumeration<BrakingBehaviour>({"natural", "dip", "pulse"});

constexpr auto kBrakingEffect = record<BrakingEffect>(
    "struct BrakingEffect", field<&BrakingEffect::enabled>("enabled"),
    field<&BrakingEffect::behaviour>("behaviour"), field<&BrakingEffect::strength, F>("strength"),
    field<&BrakingEffect::referenceDecelG, F>("referenceDecelG"));

constexpr auto kEffectsConfig = record<EffectsConfig>(
    "struct EffectsConfig", field<&EffectsConfig::accelerationBoost>("accelerationBoost"),
    field<&EffectsConfig::braking>("braking"), field<&EffectsConfig::gearShiftPulse>("gearShiftPulse"),
    field<&EffectsConfig::drs>("drs"));

}  // namespace

Result<ImpulseEffect> Codec<ImpulseEffect>::read(const Value& v) { return kImpulseEffect.read(v); }
void Codec<ImpulseEffect>::write(Writer& w, const ImpulseEffect& e) { kImpulseEffect.write(w, e); }
Result<BrakingBehaviour> Codec<BrakingBehaviour>::read(const Value& v) { return kBrakingBehaviour.read(v); }
void Codec<BrakingBehaviour>::write(Writer& w, const BrakingBehaviour& b) { kBrakingBehaviour.write(w, b); }
Result<BrakingEffect> Codec<BrakingEffect>::read(const Value& v) { return kBrakingEffect.read(v); }
void Codec<BrakingEffect>::write(Writer& w, const BrakingEffect& e) { kBrakingEffect.write(w, e); }
Result<EffectsConfig> Codec<EffectsConfig>::read(const Value& v) { return kEffectsConfig.read(v); }
void Codec<EffectsConfig>::write(Writer& w, const EffectsConfig& c) { kEffectsConfig.write(w, c); }

}  // namespace bv::json
