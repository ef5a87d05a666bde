#pragma once
// The serial ports of this computer as libserialport reports them, and which of them may hold a
// controller: the known USB-to-serial bridges are taken for controllers, and system ports
// (on-board UARTs, Bluetooth and debug consoles) are never offered.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bv/core/device.hpp"

namespace bv::transport {

enum class PortType : std::uint8_t { Usb, Pci, Bluetooth, Other };

// One port as the serial-port library lists it. The USB members are set only for `Usb`.
struct ListedPort {
  std::string path;
  PortType type = PortType::Other;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::optional<std::string> serial_number;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;

  friend bool operator==(const ListedPort&, const ListedPort&) = default;
};

// Lists the ports; the error is the library's text. Blocking (it reads the device registry).
using PortLister = std::function<std::expected<std::vector<ListedPort>, std::string>()>;

// The computer's ports through libserialport.
std::expected<std::vector<ListedPort>, std::string> enumerate_ports();

// The label of a known USB-to-serial bridge, e.g. "Silicon Labs CP2102" for 10C4:EA60.
std::optional<std::string_view> usb_bridge_label(std::uint16_t vendor_id,
                                                 std::uint16_t product_id);

// Whether a path is never offered as a controller port.
bool is_ignored_port_path(std::string_view path);

// The discovery entries for a port list: ignored ports and Bluetooth ports dropped, labels from
// the product text or the bridge table, likely controllers first, then by label byte by byte
// (stable).
std::vector<core::DiscoveredDevice> devices_from_ports(const std::vector<ListedPort>& ports);

// Whether `lister` lists a port with exactly this path; false when listing fails.
bool port_exists(const std::string& path, const PortLister& lister = enumerate_ports);

}  // namespace bv::transport
