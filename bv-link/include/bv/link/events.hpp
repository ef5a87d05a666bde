#pragma once
// What a link task reports: its states, the controller's identity and messages, statistics and
// the progress of an over-the-air update.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bv/core/device.hpp"
#include "bv/core/device_config.hpp"
#include "bv/core/device_status.hpp"
#include "bv/core/device_wifi.hpp"
#include "bv/core/ota_progress.hpp"

namespace bv::link {

namespace link_event {
struct State {
  core::ConnectionState state;
  friend bool operator==(const State&, const State&) = default;
};
struct Identified {
  core::DeviceIdentity identity;
  friend bool operator==(const Identified&, const Identified&) = default;
};
struct Status {
  core::DeviceStatus status;
  friend bool operator==(const Status&, const Status&) = default;
};
struct Config {
  core::DeviceConfig config;
  friend bool operator==(const Config&, const Config&) = default;
};
struct Stats {
  core::LinkStats stats;
  friend bool operator==(const Stats&, const Stats&) = default;
};
// The controller's log level: 0 error, 1 warn, 2 info, 3 debug, 4 and above trace.
struct Log {
  std::uint8_t level = 0;
  std::string message;
  friend bool operator==(const Log&, const Log&) = default;
};
struct Error {
  std::uint16_t code = 0;
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};
struct WifiNetworks {
  std::vector<core::WifiNetwork> networks;
  friend bool operator==(const WifiNetworks&, const WifiNetworks&) = default;
};
struct WifiState {
  core::DeviceWifiState state;
  friend bool operator==(const WifiState&, const WifiState&) = default;
};
struct Ota {
  core::OtaProgress progress;
  friend bool operator==(const Ota&, const Ota&) = default;
};
}  // namespace link_event

using LinkEvent =
    std::variant<link_event::State, link_event::Identified, link_event::Status, link_event::Config,
                 link_event::Stats, link_event::Log, link_event::Error, link_event::WifiNetworks,
                 link_event::WifiState, link_event::Ota>;

// The user sentence of the event that refuses Wi-Fi credentials over a wireless link.
inline constexpr std::string_view kWifiNeedsUsb = "Connect the controller by USB to set up Wi-Fi.";

}  // namespace bv::link
