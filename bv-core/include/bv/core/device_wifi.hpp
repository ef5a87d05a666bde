#pragma once
// The controller's Wi-Fi as the host sees it: networks found by a controller scan and the
// controller's own connection.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bv::core {

// One network found by a controller scan.
struct WifiNetwork {
  std::string ssid;
  std::int8_t rssi = 0;  // dBm
  bool secure = false;   // needs a password

  friend bool operator==(const WifiNetwork&, const WifiNetwork&) = default;
};

// Numbered as the wire state code.
enum class WifiConnState : std::uint8_t {
  Disabled = 0,
  Connecting = 1,
  Connected = 2,
  AuthFailed = 3,
  NotFound = 4,
};

// The controller's own Wi-Fi connection.
struct DeviceWifiState {
  WifiConnState state = WifiConnState::Disabled;
  std::int8_t rssi = 0;             // dBm
  std::optional<std::string> ip;    // dotted decimal IPv4, absent when it has none
  std::optional<std::string> ssid;  // absent when empty

  friend bool operator==(const DeviceWifiState&, const DeviceWifiState&) = default;
};

}  // namespace bv::core
