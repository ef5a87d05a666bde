/*
 * Defines the JSON form of a SpeedMap, which is one of three map types chosen by a "mode" name
 * with its data under "config". The tagged table picks the type, and that type's codec then reads
 * the data through its own record table. Curve points and steps have tables of their own, used for
 * the elements of the lists.
 */
#include "bv/core/speed_map_json.hpp"

#include "bv/core/setting_float.hpp"
#include "bv/json/record.hpp"

namespace bv::json {
namespace {

using namespace bv::core;
using F = SettingFloat;

constexpr auto kCurvePoint =
    record<CurvePoint>("struct CurvePoint", field<&CurvePoint::speedKmh, F>("speedKmh"),
                       field<&CurvePoint::output, F>("output"));

constexpr auto kSpeedStep =
    record<SpeedStep>("struct SpeedStep", field<&SpeedStep::fromSpeedKmh, F>("fromSpeedKmh"),
                      field<&SpeedStep::output, F>("output"));

// Paired with the enumerators by position. These spellings differ from those of display_name,
// which start with a capital, so the two cannot be swapped.
constexpr auto kCurveInterpolation = enumeration<CurveInterpolation>({"linear", "monotoneCubic"});

constexpr auto kLinearMap = record<LinearMap>("struct variant SpeedMap::Linear",
                                              field<&LinearMap::maxSpeedKmh, F>("maxSpeedKmh"));

constexpr auto kCurveMap =
    record<CurveMap>("struct variant SpeedMap::Curve", field<&CurveMap::points>("points"),
                     field<&CurveMap::interpolation>("interpolation"));

constexpr auto kStepMap =
    record<StepMap>("struct variant SpeedMap::Step", field<&StepMap::steps>("steps"),
                    field<&StepMap::hysteresisKmh, F>("hysteresisKmh"));

// A linear map looks like {"mode": "linear", "config": {"maxSpeedKmh": 200}}. The first string of
// each pair is the stored mode and the second the variant name used in the struct variant texts
// above. No map type is named here, so the order of the pairs has to follow the order of the
// alternatives in SpeedMap.
constexpr auto kSpeedMap = tagged<SpeedMap>("SpeedMap", "mode", "config",
                                            {{"linear", "Linear"}, {"curve", "Curve"}, {"step", "Step"}});

}  // namespace

Result<CurvePoint> Codec<CurvePoint>::read(const Value& v) { return kCurvePoint.read(v); }
void Codec<CurvePoint>::write(Writer& w, const CurvePoint& p) { kCurvePoint.write(w, p); }
Result<SpeedStep> Codec<SpeedStep>::read(const Value& v) { return kSpeedStep.read(v); }
void Codec<SpeedStep>::write(Writer& w, const SpeedStep& s) { kSpeedStep.write(w, s); }
Result<CurveInterpolation> Codec<CurveInterpolation>::read(const Value& v) {
  return kCurveInterpolation.read(v);
}
void Codec<CurveInterpolation>::write(Writer& w, const CurveInterpolation& i) {
  kCurveInterpolation.write(w, i);
}
// A variant's config is read from an object only.
Result<LinearMap> Codec<LinearMap>::read(const Value& v) { return kLinearMap.read_object(v); }
void Codec<LinearMap>::write(Writer& w, const LinearMap& m) { kLinearMap.write(w, m); }
Result<CurveMap> Codec<CurveMap>::read(const Value& v) { return kCurveMap.read_object(v); }
void Codec<CurveMap>::write(Writer& w, const CurveMap& m) { kCurveMap.write(w, m); }
Result<StepMap> Codec<StepMap>::read(const Value& v) { return kStepMap.read_object(v); }
void Codec<StepMap>::write(Writer& w, const StepMap& m) { kStepMap.write(w, m); }
// Unlike the three map types above, the outer value goes through read rather than read_object, so
// the object-only rule is not imposed here.
Result<SpeedMap> Codec<SpeedMap>::read(const Value& v) { return kSpeedMap.read(v); }
void Codec<SpeedMap>::write(Writer& w, const SpeedMap& m) { kSpeedMap.write(w, m); }

}  // namespace bv::json
