#pragma once
// A D-Bus bus of the test's own: a dbus-daemon with a configuration of its own, listening on a
// unix socket in a fresh temporary folder (no TCP, no activation of services), stopped and
// removed when the object goes.
//
//   auto bus = bv::testkit::PrivateBus::start().value();
//   auto central = bv::transport::ble::make_bluez_central({.bus_address = bus->address()});

#include <expected>
#include <memory>
#include <string>
#include <sys/types.h>

namespace bv::testkit {

class PrivateBus {
 public:
  static std::expected<std::unique_ptr<PrivateBus>, std::string> start();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // The bus address, e.g. "unix:path=/tmp/bv-bus-XXXXXX/bus,guid=...".
  const std::string& address() const { return address_; }

 private:
  PrivateBus(pid_t pid, std::string folder, std::string address)
      : pid_(pid), folder_(std::move(folder)), address_(std::move(address)) {}
  pid_t pid_;
  std::string folder_;
  std::string address_;
};

}  // namespace bv::testkit
