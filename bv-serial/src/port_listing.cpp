/*
 * Copies the port array of libserialport into ListedPort values and looks up a path among them.
 * The copies own their strings, so the result stays valid after the library's array is freed. A
 * failed listing carries text from enumerate_ports, but port_exists turns it into a plain false.
 */
#include "bv/serial/port_listing.hpp"

#include <libserialport.h>

#include <algorithm>
#include <memory>

namespace bv::serial {

namespace {

// Null and empty both become nullopt, so a text that is present is never empty.
std::optional<std::string> text_of(const char* s) {
  if (s == nullptr || *s == '\0') return std::nullopt;
  return std::string(s);
}

// Only SP_ERR_FAIL has a system message behind it. That message is allocated by the library, so it
// is copied before it is freed.
std::string library_error_text(sp_return code) {
  if (code == SP_ERR_FAIL) {
    char* message = sp_last_error_message();
    std::string text = message != nullptr ? message : "listing serial ports failed";
    sp_free_error_message(message);
    return text;
  }
  if (code == SP_ERR_MEM) return "out of memory while listing serial ports";
  if (code == SP_ERR_SUPP) return "listing serial ports is not supported on this system";
  return "listing serial ports failed";
}

}  // namespace

std::expected<std::vector<ListedPort>, std::string> enumerate_ports() {
  sp_port** list = nullptr;
  const sp_return code = sp_list_ports(&list);
  if (code != SP_OK) return std::unexpected(library_error_text(code));
  // Frees the array on every way out, including an exception while the vector grows.
  const std::unique_ptr<sp_port*, void (*)(sp_port**)> owned(list, sp_free_port_list);

  std::vector<ListedPort> ports;
  // The array ends with a null pointer; there is no separate count.
  for (sp_port** p = list; *p != nullptr; ++p) {
    ListedPort port;
    port.path = sp_get_port_name(*p);
    switch (sp_get_port_transport(*p)) {
      case SP_TRANSPORT_USB: {
        port.type = PortType::Usb;
        int vid = 0;
        int pid = 0;
        // Both ids stay 0 when the library cannot tell them, and the port is still listed as USB.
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

bool port_exists(const std::string& path, const PortLister& lister) {
  auto ports = lister();
  if (!ports) return false;
  return std::ranges::any_of(*ports, [&](const ListedPort& p) { return p.path == path; });
}

}  // namespace bv::serial
