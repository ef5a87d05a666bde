#pragma once
// Finding controllers over Bluetooth LE: a scan filtered on the controller service for the given
// duration, then every peripheral that advertises the service or whose name starts with
// "Borvane", strongest signal first.

#include <chrono>
#include <vector>

#include "bv/transport/ble_adapter.hpp"
#include "bv/transport/device_discovery.hpp"

namespace bv::transport {

class BleDiscovery final : public DeviceDiscovery {
 public:
  // The process-wide adapter.
  BleDiscovery();
  // Another cell's adapter (tests); the cell must outlive the search.
  explicit BleDiscovery(ble::AdapterCell& cell);

  core::TransportKind kind() const override { return core::TransportKind::Ble; }
  // The adapter's error unchanged; `Io` when the scan cannot start or the peripherals cannot be
  // listed.
  asio::awaitable<TransportResult<std::vector<core::DiscoveredDevice>>> discover(
      std::chrono::nanoseconds duration) override;
  // Reads only BORVANE_DISABLE_BLE.
  bool is_available() const override;

 private:
  ble::AdapterCell* cell_;
};

// The list a scan yields, from each peripheral's properties in the library's order: accepted
// by the advertised service or the name prefix, then stably ordered strongest signal first with
// the entries without a signal strength last.
struct SeenPeripheral {
  std::string id;
  ble::PeripheralProperties properties;
};
std::vector<core::DiscoveredDevice> ble_devices_from(const std::vector<SeenPeripheral>& seen);

}  // namespace bv::transport
