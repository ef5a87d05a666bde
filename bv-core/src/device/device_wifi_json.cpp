/*
 * Maps Wi-Fi scan entries, the connection state and the device's Wi-Fi status to and from JSON,
 * with reads and writes of a type going through the same table.
 */
#include "bv/core/device_wifi_json.hpp"

#include "bv/json/record.hpp"

namespace bv::json {
namespace {

using namespace bv::core;

// Position ties each name to its enumerator, so reordering either list alone would silently change
// the meaning of the JSON.
constexpr auto kWifiConnState = enumeration<WifiConnState>(
    {"disabled", "connecting", "connected", "authFailed", "notFound"});

constexpr auto kWifiNetwork =
    record<WifiNetwork>("struct WifiNetwork", field<&WifiNetwork::ssid>("ssid"),
                        field<&WifiNetwork::rssi>("rssi"), field<&WifiNetwork::secure>("secure"));

using S = DeviceWifiState;
// The "state" value takes its text from the table above; "rssi" and "ssid" are keys of both
// records but belong to separate members.
constexpr auto kDeviceWifiState =
    record<S>("struct DeviceWifiState", field<&S::state>("state"), field<&S::rssi>("rssi"),
              field<&S::ip>("ip"), field<&S::ssid>("ssid"));

}  // namespace

Result<WifiNetwork> Codec<WifiNetwork>::read(const Value& v) { return kWifiNetwork.read(v); }
void Codec<WifiNetwork>::write(Writer& w, const WifiNetwork& n) { kWifiNetwork.write(w, n); }
Result<WifiConnState> Codec<WifiConnState>::read(const Value& v) { return kWifiConnState.read(v); }
void Codec<WifiConnState>::write(Writer& w, const WifiConnState& s) { kWifiConnState.write(w, s); }
Result<DeviceWifiState> Codec<DeviceWifiState>::read(const Value& v) { return kDeviceWifiState.read(v); }
void Codec<DeviceWifiState>::write(Writer& w, const DeviceWifiState& s) { kDeviceWifiState.write(w, s); }

}  // namespace bv::json
