#pragma once
// The Bluetooth LE transport: one connection to one controller, given by its device address (the
// Bluetooth MAC in upper case). Frames go to the write characteristic in writes without response
// of at most 20 bytes; the controller's bytes arrive as notifications of the notify
// characteristic, which a pump task puts on a queue of 256 values for `recv`.
//
// `send` may be awaited while a `recv` is pending (the link keeps one read outstanding).
// A `recv` abandoned while it waits loses nothing: its only waiting point is the queue, and a
// value taken from it goes into the buffer and the leftovers at once.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bv/transport/ble_adapter.hpp"
#include "bv/transport/ble_central.hpp"
#include "bv/transport/ble_constants.hpp"
#include "bv/transport/device_transport.hpp"

namespace bv::transport {

struct BleTransportOptions {
  // How long `connect` scans before looking for the device.
  std::chrono::nanoseconds connect_scan = ble::kConnectScan;
};

class BleTransport final : public DeviceTransport {
 public:
  // The process-wide adapter.
  explicit BleTransport(std::string address, BleTransportOptions options = {});
  // Another cell's adapter (tests); the cell must outlive the transport.
  BleTransport(std::string address, ble::AdapterCell& cell, BleTransportOptions options = {});
  ~BleTransport() override;
  BleTransport(const BleTransport&) = delete;
  BleTransport& operator=(const BleTransport&) = delete;

  core::TransportKind kind() const override { return core::TransportKind::Ble; }
  std::string address() const override { return address_; }
  // Scans, finds the device by address, connects, resolves its services, picks the two
  // characteristics, subscribes and starts the notification pump. `Bluetooth` from the adapter,
  // `NotFound` when the device was not seen, `HandshakeFailed` when it lacks the controller's
  // characteristics, `Io` with the library's text otherwise. A connected peripheral is
  // disconnected first, and a peripheral connected by a failed attempt is disconnected again.
  asio::awaitable<TransportResult<void>> connect() override;
  // In pieces of at most 20 bytes, each after the previous one completed, all within
  // `timeout`; `Timeout` when it passes, any other failure is `Disconnected`; either stops the
  // rest.
  asio::awaitable<TransportResult<void>> send(std::span<const std::uint8_t> bytes,
                                              std::chrono::nanoseconds timeout) override;
  // Leftovers of the last value first, without waiting; 0 on time-out; `Disconnected` when not
  // connected or once the pump has ended.
  asio::awaitable<TransportResult<std::size_t>> recv(std::span<std::uint8_t> buffer,
                                                     std::chrono::nanoseconds timeout) override;
  // Always succeeds.
  asio::awaitable<TransportResult<void>> disconnect() override;
  // The signal strength read at the last successful connect.
  std::optional<std::int16_t> rssi() const override { return rssi_; }

  // The first peripheral whose identifier, or else whose device address, equals `address`.
  static std::shared_ptr<ble::Peripheral> find(
      const std::vector<std::shared_ptr<ble::Peripheral>>& peripherals, const std::string& address);

 private:
  using ValueQueue = Receiver<std::vector<std::uint8_t>>;

  ble::AdapterCell* cell_;
  std::string address_;
  BleTransportOptions options_;
  std::optional<ble::Characteristic> write_characteristic_;
  std::vector<std::uint8_t> leftover_;
  std::shared_ptr<ble::Peripheral> peripheral_;
  std::shared_ptr<ValueQueue> receiver_;
  std::optional<std::int16_t> rssi_;
};

}  // namespace bv::transport
