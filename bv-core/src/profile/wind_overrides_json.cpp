/*
 * Reads and writes WindOverrides as JSON through a single field table, so both directions share
 * the same names.
 */
#include "bv/core/wind_overrides_json.hpp"

#include "bv/core/settings_json.hpp"
#include "bv/json/record.hpp"

namespace bv::json {
namespace {

using O = bv::core::WindOverrides;

// Every field is wrapped in defaulted because a profile may override just some settings. The names
// match those of the WindSettings table, and a new setting belongs in both.
constexpr auto kWindOverrides = record<O>(
    "struct WindOverrides", defaulted(field<&O::enabled>("enabled")),
    defaulted(field<&O::speedMap>("speedMap")), defaulted(field<&O::limits>("limits")),
    defaulted(field<&O::deadzone>("deadzone")), defaulted(field<&O::startupBoost>("startupBoost")),
    defaulted(field<&O::smoothing>("smoothing")), defaulted(field<&O::directional>("directional")),
    defaulted(field<&O::effects>("effects")), defaulted(field<&O::masterScale>("masterScale")),
    defaulted(field<&O::telemetryTimeoutMs>("telemetryTimeoutMs")));

}  // namespace

Result<O> Codec<O>::read(const Value& v) { return kWindOverrides.read(v); }
void Codec<O>::write(Writer& w, const O& o) { kWindOverrides.write(w, o); }

}  // namespace bv::json
