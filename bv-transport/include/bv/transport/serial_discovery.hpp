#pragma once
// Which serial ports may hold a controller: the known USB-to-serial bridges are taken for
// controllers, and system ports (on-board UARTs, Bluetooth and debug consoles) are never offered.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "bv/core/device.hpp"
#include "bv/serial/port_listing.hpp"
#include "bv/transport/device_discovery.hpp"

namespace bv::transport {

// The label of a known USB-to-serial bridge, e.g. "Silicon Labs CP2102" for 10C4:EA60.
std::optional<std::string_view> usb_bridge_label(std::uint16_t vendor_id,
                                                 std::uint16_t product_id);

// Whether a path is never offered as a controller port.
bool is_ignored_port_path(std::string_view path);

// The discovery entries for a port list: ignored ports and Bluetooth ports dropped, labels from
// the product text or the bridge table, likely controllers first, then by label byte by byte
// (stable).
std::vector<core::DiscoveredDevice> devices_from_ports(const std::vector<serial::ListedPort>& ports);

// Lists the serial ports that may hold a controller. The duration is not used.
class SerialDiscovery final : public DeviceDiscovery {
 public:
  // `lister` replaces the computer's port list (tests); it may hold state of its own.
  explicit SerialDiscovery(serial::PortLister lister = serial::enumerate_ports)
      : lister_(std::move(lister)) {}

  core::TransportKind kind() const override { return core::TransportKind::Serial; }
  // Runs the listing on the blocking pool; fails with `Io` when the ports cannot be listed.
  asio::awaitable<TransportResult<std::vector<core::DiscoveredDevice>>> discover(
      std::chrono::nanoseconds duration) override;

 private:
  serial::PortLister lister_;
};

}  // namespace bv::transport
