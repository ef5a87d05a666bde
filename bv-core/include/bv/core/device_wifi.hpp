#pragma once
// The controller's Wi-Fi as the host sees it: networks found by a controller scan and the
// controller's own connection.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "bv/json/codec.hpp"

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

template <>
struct bv::json::Enum<bv::core::WifiConnState> {
  static constexpr std::array<std::string_view, 5> names{"disabled", "connecting", "connected",
                                                         "authFailed", "notFound"};
};

template <>
struct bv::json::Record<bv::core::WifiNetwork> {
  using T = bv::core::WifiNetwork;
  static constexpr std::string_view expecting = "struct WifiNetwork";
  static constexpr auto fields = std::make_tuple(
      field("ssid", &T::ssid), field("rssi", &T::rssi), field("secure", &T::secure));
};

template <>
struct bv::json::Record<bv::core::DeviceWifiState> {
  using T = bv::core::DeviceWifiState;
  static constexpr std::string_view expecting = "struct DeviceWifiState";
  static constexpr auto fields = std::make_tuple(
      field("state", &T::state), field("rssi", &T::rssi), field("ip", &T::ip),
      field("ssid", &T::ssid));
};
