#pragma once
// What the runtime knows of the controller: the connection phase, the transport last opened, the
// identity from the handshake, the latest status, configuration and link statistics, the
// user-facing error with its remedy and their text keys, the controller's Wi-Fi and last scan,
// and the over-the-air update progress. Kept by the device manager behind its own lock and
// handed out as copies; the live snapshot shows it.

#include <optional>
#include <string>
#include <vector>

#include "bv/core/device.hpp"
#include "bv/core/device_config.hpp"
#include "bv/core/device_status.hpp"
#include "bv/core/device_wifi.hpp"
#include "bv/core/ota_progress.hpp"

namespace bv::daemon {

struct DeviceState {
  core::ConnectionState connection = core::ConnectionState::Disconnected;
  std::optional<core::TransportKind> transport;
  std::optional<core::DeviceIdentity> identity;
  std::optional<core::DeviceStatus> status;
  std::optional<core::DeviceConfig> config;
  core::LinkStats stats;
  std::optional<std::string> error;
  std::optional<std::string> error_remedy;
  std::optional<std::string> error_key;
  std::optional<std::string> error_remedy_key;
  std::optional<core::DeviceWifiState> wifi;
  std::vector<core::WifiNetwork> wifi_networks;
  std::optional<core::OtaProgress> ota;

  // Preparing, transferring, verifying or rebooting.
  bool ota_running() const { return ota.has_value() && !ota->is_finished(); }

  friend bool operator==(const DeviceState&, const DeviceState&) = default;
};

}  // namespace bv::daemon
