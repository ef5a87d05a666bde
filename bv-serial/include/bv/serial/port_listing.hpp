#pragma once
// The serial ports of this computer as libserialport reports them, with their USB identity.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bv::serial {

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

// Whether `lister` lists a port with exactly this path; false when listing fails.
bool port_exists(const std::string& path, const PortLister& lister = enumerate_ports);

}  // namespace bv::serial
