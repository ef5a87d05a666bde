#pragma once
// The Bluetooth LE central over BlueZ's D-Bus interface (org.bluez: Adapter1, Device1,
// GattService1, GattCharacteristic1 and the object manager).
//
// It opens its own bus connection on the first `adapters` call and keeps it for the life of the
// central; a dedicated thread serves the connection. Every D-Bus call is bounded by a time-out,
// and so is opening the connection, so a missing or stuck BlueZ gives an error, never a hang.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "bv/transport/ble_central.hpp"

namespace bv::transport::ble {

struct BluezOptions {
  // The bus BlueZ is on; none means the system bus. Tests give a private bus here.
  std::optional<std::string> bus_address;
  // The bound of every call and of opening the connection.
  std::chrono::milliseconds call_timeout{5000};
  // The bound of Device1.Connect, which waits for the radio.
  std::chrono::milliseconds connect_timeout{20000};
  // How long `discover_services` waits for ServicesResolved.
  std::chrono::milliseconds services_timeout{10000};
};

std::shared_ptr<BleCentral> make_bluez_central(BluezOptions options = {});

}  // namespace bv::transport::ble
