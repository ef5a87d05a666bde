/*
 * Reads the system's serial ports through libserialport and copies them into plain values that no
 * longer depend on the library's memory. Other code here turns such values into devices to show,
 * dropping Bluetooth and ignored paths. A fresh listing also answers whether a given path is
 * present, which `serial_open_error` uses to tell a busy or failing port from a missing one.
 */
#include "bv/transport/serial_listing.hpp"

#include <libserialport.h>

#include <algorithm>
#include <array>
#include <memory>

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

constexpr std::array<std::string_view, 5> kIgnoredTexts{
    "Bluetooth-Incoming-Port", "Bluetooth-Modem", "debug-console", "wlan-debug", "ttyS"};

// Folds null and empty into `nullopt`. Without this, an empty product text would count as a name
// in `devices_from_ports` and hide the bridge label.
std::optional<std::string> text_of(const char* s) {
  if (s == nullptr || *s == '\0') return std::nullopt;
  return std::string(s);
}

std::string library_error_text(sp_return code) {
  // Only this code comes with a message from the operating system. It describes the latest
  // failure, so it must be fetched before another system call can replace it.
  if (code == SP_ERR_FAIL) {
    char* message = sp_last_error_message();
    std::string text = message != nullptr ? message : "listing serial ports failed";
    // The library allocated the message, so it is released with the library's own function, and
    // only after `text` has taken its copy.
    sp_free_error_message(message);
    return text;
  }
  if (code == SP_ERR_MEM) return "out of memory while listing serial ports";
  if (code == SP_ERR_SUPP) return "listing serial ports is not supported on this system";
  return "listing serial ports failed";
}

}  // namespace

std::optional<std::string_view> usb_bridge_label(std::uint16_t vendor_id,
                                                 std::uint16_t product_id) {
  for (const auto& b : kBridges) {
    if (b.vendor_id == vendor_id && b.product_id == product_id) return b.label;
  }
  return std::nullopt;
}

bool is_ignored_port_path(std::string_view path) {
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
      likely = bridge.has_value();
      // The device's own product text wins over the bridge label. A port at /dev/ttyUSB0 with ids
      // 0x10C4 and 0xEA60 and no product text is labelled "Silicon Labs CP2102 (/dev/ttyUSB0)"; a
      // port that is not USB shows its path alone.
      if (port.product) {
        name = *port.product;
      } else if (bridge) {
        name = std::string(*bridge);
      }
    }
    // Applies to USB ports as well, so a known bridge is still dropped when its path is on the
    // ignored list.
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

std::expected<std::vector<ListedPort>, std::string> enumerate_ports() {
  sp_port** list = nullptr;
  const sp_return code = sp_list_ports(&list);
  if (code != SP_OK) return std::unexpected(library_error_text(code));
  // Frees the array and every port in it on each way out, including an exception while the vector
  // grows. The names and USB texts read below belong to those ports, which is why they are copied
  // into strings.
  const std::unique_ptr<sp_port*, void (*)(sp_port**)> owned(list, sp_free_port_list);

  std::vector<ListedPort> ports;
  // The library ends the array with a null pointer and gives no count. An empty system yields an
  // empty vector, not an error.
  for (sp_port** p = list; *p != nullptr; ++p) {
    ListedPort port;
    port.path = sp_get_port_name(*p);
    switch (sp_get_port_transport(*p)) {
      case SP_TRANSPORT_USB: {
        port.type = PortType::Usb;
        int vid = 0;
        int pid = 0;
        // The library writes ints, while USB ids are 16 bits wide, so the casts lose nothing. When
        // the ids cannot be read, the port is still listed.
        if (sp_get_port_usb_vid_pid(*p, &vid, &pid) == SP_OK) {
          port.vendor_id = static_cast<std::uint16_t>(vid);
          port.product_id = static_cast<std::uint16_t>(pid);
        }
        port.serial_number = text_of(sp_get_port_usb_serial(*p));
        port.manufacturer = text_of(sp_get_port_usb_manufacturer(*p));
        port.product = text_of(sp_get_port_usb_product(*p));
        break;
      }
      case SP_TRANSPORT_BLUETOOTH:
        port.type = PortType::Bluetooth;
        break;
      case SP_TRANSPORT_NATIVE:
      default:
        // libserialport does not tell PCI ports from other native ones; both are handled alike.
        port.type = PortType::Other;
        break;
    }
    ports.push_back(std::move(port));
  }
  return ports;
}

// A failed listing counts as absent, so `serial_open_error` then answers `NotFound` where it would
// otherwise report a busy port or an i/o error. Paths are compared as exact text, so another name
// for the same device does not match.
bool port_exists(const std::string& path, const PortLister& lister) {
  auto ports = lister();
  if (!ports) return false;
  return std::ranges::any_of(*ports, [&](const ListedPort& p) { return p.path == path; });
}

}  // namespace bv::transport
