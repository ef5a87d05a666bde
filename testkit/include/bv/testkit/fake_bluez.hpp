#pragma once
// A fake BlueZ on a private D-Bus bus, for tests of the Bluetooth LE transport through the real
// D-Bus path. It owns the name org.bluez and publishes, through the object manager at "/", an
// adapter (/org/bluez/hci0, org.bluez.Adapter1) and devices below it (org.bluez.Device1). A
// device appears when a scan starts, if it advertises one of the filter's services (or the
// filter has none), or from the start when it is `cached` (BlueZ remembers devices). Connecting
// exports one GATT service (org.bluez.GattService1) with the device's characteristics
// (org.bluez.GattCharacteristic1), then sets Connected and ServicesResolved.
//
// A `controller` device relays what is written to its write characteristic into a
// `FakeControllerCore` and sends the answers back as notifications (PropertiesChanged of Value)
// of its notify characteristic, cut into pieces of `notification_size` bytes, once StartNotify
// has been called.
//
//   auto bus = bv::testkit::PrivateBus::start().value();
//   auto bluez = bv::testkit::FakeBluez::start(bus->address(), {.devices = {
//       bv::testkit::fake_controller_device("C0:FF:EE:00:00:01", "Borvane Fan", -50)}}).value();
//
// Waits take a limit (5 s by default) so that a broken test fails instead of hanging; they are
// not timing assertions.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bv/testkit/fake_controller_core.hpp"
#include "bv/testkit/wait_limit.hpp"

namespace bv::testkit {

// The controller firmware's GATT identifiers.
inline constexpr const char* kFakeControllerService = "f2a80001-9c5b-4f2e-9b3a-1d7e6c8a4f10";
inline constexpr const char* kFakeControllerWrite = "f2a80002-9c5b-4f2e-9b3a-1d7e6c8a4f10";
inline constexpr const char* kFakeControllerNotify = "f2a80003-9c5b-4f2e-9b3a-1d7e6c8a4f10";

struct FakeGattCharacteristic {
  std::string uuid;
  std::vector<std::string> flags;  // BlueZ's names: "write-without-response", "notify", ...
};

struct FakeBleDevice {
  std::string address;  // upper case, "C0:FF:EE:00:00:01"
  std::optional<std::string> name;
  std::vector<std::string> advertised_uuids;
  std::optional<std::int16_t> rssi;
  bool cached = false;
  std::vector<FakeGattCharacteristic> characteristics;
  // Writes to the write characteristic reach a fake controller.
  bool controller = false;
  FakeControllerOptions controller_options;
  std::size_t notification_size = 20;
  // Connect fails with org.bluez.Error.Failed.
  bool refuse_connect = false;
};

// A device with the controller's service and characteristics, relaying to a fake controller.
FakeBleDevice fake_controller_device(std::string address, std::optional<std::string> name,
                                     std::optional<std::int16_t> rssi);

struct FakeBluezOptions {
  // Without an adapter BlueZ is there but has nothing to offer.
  bool adapter = true;
  std::vector<FakeBleDevice> devices;
  // Owns org.bluez but never answers anything (a stuck bluetoothd).
  bool stuck = false;
};

class FakeBluez {
 public:
  static std::expected<std::unique_ptr<FakeBluez>, std::string> start(
      const std::string& bus_address, FakeBluezOptions options = {});
  ~FakeBluez();
  FakeBluez(const FakeBluez&) = delete;
  FakeBluez& operator=(const FakeBluez&) = delete;

  struct Write {
    std::string address;
    std::string characteristic;  // UUID
    std::vector<std::uint8_t> value;
    std::optional<std::string> type;  // the "type" option: "command" for a write without response
  };
  struct Filter {
    std::vector<std::string> uuids;
    std::optional<std::string> transport;
  };

  // -- observing
  std::vector<Write> writes() const;
  std::optional<Filter> discovery_filter() const;
  bool discovering() const;
  int scans_started() const;
  bool connected(const std::string& address) const;
  int connects(const std::string& address) const;
  int disconnects(const std::string& address) const;
  bool notifying(const std::string& address) const;
  // Waits until `done` holds (polled; it may call the observers above).
  bool wait_until(const std::function<bool(const FakeBluez&)>& done,
                  std::chrono::milliseconds limit = kWaitLimit) const;
  // Runs `fn` with the device's fake controller (under the fake's lock).
  void with_controller(const std::string& address,
                       const std::function<void(FakeControllerCore&)>& fn);

  // -- scripting
  // Sends one notification of the notify characteristic now; false when not notifying.
  bool notify(const std::string& address, std::vector<std::uint8_t> value);
  // Sends a message from the device's fake controller as notifications; false when not notifying.
  bool send(const std::string& address, const protocol::Message& message);
  // Sends the controller's current status (`FakeControllerCore::status`).
  bool send_status(const std::string& address);
  // The radio link is lost: Connected and ServicesResolved become false, the GATT objects go.
  void drop_connection(const std::string& address);

  struct Impl;

 private:
  explicit FakeBluez(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace bv::testkit
