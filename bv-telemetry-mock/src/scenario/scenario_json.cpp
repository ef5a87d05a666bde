/*
 * Maps Keyframe and Scenario to and from JSON through one constant field table per type. Each
 * Codec passes both read and write to the same table, so the two directions share one set of keys.
 */
#include "bv/telemetry/mock/scenario_json.hpp"

#include "bv/json/record.hpp"

namespace bv::json {
namespace {

using bv::telemetry::mock::Keyframe;
using bv::telemetry::mock::Scenario;
using K = Keyframe;

// A member pointer ties each key to its field, so a new Keyframe member needs an entry here as
// well to appear in the JSON.
constexpr auto kKeyframe = record<K>(
    "struct Keyframe", field<&K::atMs>("atMs"), field<&K::speedKmh>("speedKmh"),
    field<&K::rpm>("rpm"), field<&K::throttle>("throttle"), field<&K::brake>("brake"),
    field<&K::steering>("steering"), field<&K::latG>("latG"), field<&K::longG>("longG"),
    field<&K::gear>("gear"), field<&K::drsActive>("drsActive"));

constexpr auto kScenario = record<Scenario>(
    "struct Scenario", field<&Scenario::id>("id"), field<&Scenario::name>("name"),
    field<&Scenario::description>("description"), field<&Scenario::keyframes>("keyframes"),
    field<&Scenario::loops>("loops"));

}  // namespace

Result<Keyframe> Codec<Keyframe>::read(const Value& v) { return kKeyframe.read(v); }
void Codec<Keyframe>::write(Writer& w, const Keyframe& k) { kKeyframe.write(w, k); }
Result<Scenario> Codec<Scenario>::read(const Value& v) { return kScenario.read(v); }
void Codec<Scenario>::write(Writer& w, const Scenario& s) { kScenario.write(w, s); }

}  // namespace bv::json
