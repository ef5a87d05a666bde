/*
 * Reads and writes the smoothing settings as JSON through one table for the preset names and one
 * for the record, with Codec functions that forward to them.
 */
#include "bv/core/smoothing_config_json.hpp"

#include "bv/core/setting_float.hpp"
#include "bv/json/record.hpp"

namespace bv::json {
namespace {

using namespace bv::core;
using F = SettingFloat;
using C = SmoothingConfig;

// Position ties each name to its enumerator, so the order must follow SmoothingPreset. These
// lower-case names are the stored form and are separate from the texts of display_name, which can
// change without affecting saved files.
constexpr auto kSmoothingPreset =
    enumeration<SmoothingPreset>({"off", "direct", "low", "medium", "high", "advanced"});

// A missing "overshoot" reads as 0 and a missing "overshootMs" as 250.
constexpr auto kSmoothingConfig = record<C>(
    "struct SmoothingConfig", field<&C::preset>("preset"), field<&C::riseMs, F>("riseMs"),
    field<&C::fallMs, F>("fallMs"), field<&C::filterHz, F>("filterHz"),
    defaulted(field<&C::overshoot, F>("overshoot")),
    defaulted(field<&C::overshootMs, F>("overshootMs")), field<&C::updateRateHz, F>("updateRateHz"));

}  // namespace

Result<SmoothingPreset> Codec<SmoothingPreset>::read(const Value& v) { return kSmoothingPreset.read(v); }
void Codec<SmoothingPreset>::write(Writer& w, const SmoothingPreset& p) { kSmoothingPreset.write(w, p); }
Result<SmoothingConfig> Codec<SmoothingConfig>::read(const Value& v) { return kSmoothingConfig.read(v); }
void Codec<SmoothingConfig>::write(Writer& w, const SmoothingConfig& c) { kSmoothingConfig.write(w, c); }

}  // namespace bv::json
