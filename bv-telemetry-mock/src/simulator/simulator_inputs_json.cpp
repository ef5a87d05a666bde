/*
 * Reads and writes the simulator inputs as JSON through one field table, so both directions share
 * the same keys.
 */
#include "bv/telemetry/mock/simulator_inputs_json.hpp"

#include "bv/json/record.hpp"

namespace bv::json {
namespace {

using I = bv::telemetry::mock::SimulatorInputs;
using F = bv::core::FrameFloatCodec;

// This order is also that of the written keys and of the values in the array form, so moving a
// field changes both.
constexpr auto kSimulatorInputs = record<I>(
    "struct SimulatorInputs", field<&I::speedKmh, F>("speedKmh"), field<&I::rpm, F>("rpm"),
    field<&I::throttle, F>("throttle"), field<&I::brake, F>("brake"),
    field<&I::steering, F>("steering"), field<&I::latG, F>("latG"), field<&I::longG, F>("longG"),
    field<&I::gear>("gear"), field<&I::drsActive>("drsActive"), field<&I::session>("session"),
    field<&I::location>("location"), field<&I::carModel>("carModel"), field<&I::track>("track"));

}  // namespace

Result<I> Codec<I>::read(const Value& v) { return kSimulatorInputs.read(v); }
void Codec<I>::write(Writer& w, const I& i) { kSimulatorInputs.write(w, i); }

}  // namespace bv::json
