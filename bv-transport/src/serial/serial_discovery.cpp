/*
 * Finds serial devices by running the port lister away from the coroutine's thread, then turning
 * its raw ports into a filtered, labelled and sorted device list. The USB ids decide whether a
 * port is marked as a likely controller; they do not decide whether it is listed. No port is
 * opened along the way.
 */
#include "bv/transport/serial_discovery.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "bv/transport/async/blocking.hpp"
#include "device_order.hpp"

namespace bv::transport {

namespace {

struct Bridge {
  std::uint16_t vendor_id;
  std::uint16_t product_id;
  std::string_view label;
};

constexpr std::array<Bridge, 7> kBridges{{
    {0x10C4, 0xEA60, "Silicon Labs CP2102"},
    {0x10C4, 0xEA70, "Silicon Labs CP2105"},
    {0x1A86, 0x7523, "CH340"},
    {0x1A86, 0x55D4, "CH9102"},
    {0x0403, 0x6001, "FTDI FT232"},
    {0x0403, 0x6015, "FTDI FT231X"},
    {0x303A, 0x1001, "Espressif USB JTAG"},
}};

// Matched as substrings anywhere in the path and with case respected: "ttyS" drops /dev/ttyS0 but
// leaves /dev/ttyUSB0 and /dev/ttyACM0 alone.
constexpr std::array<std::string_view, 5> kIgnoredTexts{
    "Bluetooth-Incoming-Port", "Bluetooth-Modem", "debug-console", "wlan-debug", "ttyS"};

using serial::ListedPort;
using serial::PortType;

}  // namespace

std::optional<std::string_view> usb_bridge_label(std::uint16_t vendor_id,
                                                 std::uint16_t product_id) {
  for (const auto& b : kBridges) {
    if (b.vendor_id == vendor_id && b.product_id == product_id) return b.label;
  }
  return std::nullopt;
}

bool is_ignored_port_path(std::string_view path) {
  // On macOS a serial device appears twice, as /dev/tty.* and /dev/cu.*; dropping the first leaves
  // one entry per device. The final dot matters, since without it Linux names such as /dev/ttyUSB0
  // would go too.
  if (path.starts_with("/dev/tty.")) return true;
  return std::ranges::any_of(kIgnoredTexts, [&](std::string_view t) {
    return path.find(t) != std::string_view::npos;
  });
}

std::vector<core::DiscoveredDevice> devices_from_ports(const std::vector<ListedPort>& ports) {
  std::vector<core::DiscoveredDevice> out;
  for (const auto& port : ports) {
    if (port.type == PortType::Bluetooth) continue;
    bool likely = false;
    std::optional<std::string> name;
    if (port.type == PortType::Usb) {
      const auto bridge = usb_bridge_label(port.vendor_id, port.product_id);
      // Rests on the USB ids alone, so a product text changes the label but not this mark.
      likely = bridge.has_value();
      if (port.product) {
        name = *port.product;
      } else if (bridge) {
        name = std::string(*bridge);
      }
    }
    if (is_ignored_port_path(port.path)) continue;
    core::DiscoveredDevice device;
    device.address = port.path;
    device.transport = core::TransportKind::Serial;
    device.label = name ? *name + " (" + port.path + ")" : port.path;
    device.likelyBorvane = likely;
    out.push_back(std::move(device));
  }
  sort_devices(out);
  return out;
}

asio::awaitable<TransportResult<std::vector<core::DiscoveredDevice>>> SerialDiscovery::discover(
    std::chrono::nanoseconds /*duration*/) {
  // The lister is copied into the blocking work, which may outlive this discovery.
  auto listed = co_await run_blocking(lister_);
  // Two layers can fail: the outer result is the blocking run itself, the inner one is the
  // lister's own answer. Both must be checked before the double dereference below, and both reach
  // the caller as `Io`.
  if (!listed) co_return std::unexpected(TransportError{error::Io{listed.error()}});
  if (!*listed) co_return std::unexpected(TransportError{error::Io{listed->error()}});
  co_return devices_from_ports(**listed);
}

}  // namespace bv::transport
