#pragma once
// Conversions between the wire messages and the controller records the rest of the system uses.
// None fails: out-of-range wire values are mapped (reset codes of 8 or more to Unknown, a status
// interval above 65535 to 65535).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bv/core/device.hpp"
#include "bv/core/device_config.hpp"
#include "bv/core/device_status.hpp"
#include "bv/core/device_wifi.hpp"
#include "bv/protocol/message.hpp"

namespace bv::protocol {

// A `Status`: applied left/right as received, the four extra channels 0; rpm values only when
// the controller marks them valid.
core::DeviceStatus status_to_device(const Status& status);
// A `StatusMulti`: as above, with the four extra levels of the message.
core::DeviceStatus status_to_device(const StatusMulti& status);

// The payload of a `SetConfig`.
DeviceConfigMsg config_to_msg(const core::DeviceConfig& config);
// A received `Config` or `ConfigAck`.
core::DeviceConfig config_from_msg(const DeviceConfigMsg& config);

core::DeviceWifiState wifi_state_to_core(const WifiState& state);
// The networks of a scan result in the message's order.
std::vector<core::WifiNetwork> networks_of(const WifiScanResult& result);

// What the controller's handshake reply says about it.
core::DeviceIdentity identity_from_hello_ack(const HelloAck& ack);

// "192.168.1.20"; nothing for 0.0.0.0.
std::optional<std::string> ipv4_text(const std::array<std::uint8_t, 4>& ip);

}  // namespace bv::protocol
