#include "bv/core/device_config_json.hpp"

#include "bv/json/record.hpp"

namespace bv::json {
namespace {

using C = bv::core::DeviceConfig;

// Every key may be missing (and an array may be short) and then takes its default.
constexpr auto kDeviceConfig = record<C>(
    "struct DeviceConfig", defaulted(field<&C::failsafeTimeoutMs>("failsafeTimeoutMs")),
    defaulted(field<&C::pwmFrequencyHz>("pwmFrequencyHz")),
    defaulted(field<&C::statusIntervalMs>("statusIntervalMs")),
    defaulted(field<&C::invertLeft>("invertLeft")), defaulted(field<&C::invertRight>("invertRight")),
    defaulted(field<&C::tachEnabled>("tachEnabled")));

}  // namespace

Result<C> Codec<C>::read(const Value& v) { return kDeviceConfig.read(v); }
void Codec<C>::write(Writer& w, const C& c) { kDeviceConfig.write(w, c); }

}  // namespace bv::json
