#pragma once
// The Bluetooth LE central library the transport is built on: adapters, scans, peripherals with
// their advertised properties, GATT characteristics, notifications and writes. `BleTransport`
// and `BleDiscovery` only see this interface; the BlueZ implementation is in ble_bluez.hpp.
//
// Errors are typed by what they mean to the caller and carry the library's own text, which the
// transport passes on unchanged. Every operation is bounded in time by the implementation: none
// waits for ever on the system.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "bv/transport/async/queue.hpp"

namespace bv::transport::ble {

enum class BleErrorKind : std::uint8_t {
  InProgress,    // the same operation is already running (BlueZ: org.bluez.Error.InProgress)
  NotConnected,  // the peripheral is not connected
  TimedOut,      // a call or a wait passed its limit
  BusLost,       // no connection to the bus, or the connection was lost
  Failed,        // anything else the library reported
};

struct BleError {
  BleErrorKind kind = BleErrorKind::Failed;
  std::string text;  // the library's text, e.g. "Operation already in progress"

  friend bool operator==(const BleError&, const BleError&) = default;
};

inline BleError ble_failure(std::string text) { return BleError{BleErrorKind::Failed, std::move(text)}; }

template <class T>
using BleResult = std::expected<T, BleError>;

// What a peripheral advertises, as last seen by the adapter.
struct PeripheralProperties {
  // The six-byte device address as upper-case hex pairs separated by colons.
  std::string address;
  std::optional<std::string> local_name;
  // Lower-case hyphenated 128-bit UUIDs.
  std::vector<std::string> service_uuids;
  std::optional<std::int16_t> rssi;
  friend bool operator==(const PeripheralProperties&, const PeripheralProperties&) = default;
};

struct Characteristic {
  std::string uuid;          // lower-case hyphenated
  std::string service_uuid;  // lower-case hyphenated
  std::uint8_t properties = 0;  // GATT characteristic property bits
  std::vector<std::string> descriptors;  // descriptor UUIDs
  std::string handle;        // the library's own reference (BlueZ: the object path)
  friend bool operator==(const Characteristic&, const Characteristic&) = default;
};

// One notification: the characteristic it came from and its complete value.
struct Notification {
  std::string uuid;
  std::vector<std::uint8_t> value;
};

// Notifications of one connection, in arrival order; the stream closes when the connection ends.
using NotificationStream = Receiver<Notification>;

class Peripheral {
 public:
  virtual ~Peripheral() = default;

  // The system's identifier of the peripheral as text (BlueZ: the MAC in upper case).
  virtual std::string id() const = 0;
  // The six-byte device address, upper-case hex pairs separated by colons.
  virtual std::string device_address() const = 0;
  // The advertised properties; none when the adapter knows none.
  virtual asio::awaitable<BleResult<std::optional<PeripheralProperties>>> properties() = 0;
  virtual asio::awaitable<BleResult<void>> connect() = 0;
  // Waits until the peripheral's GATT services are known.
  virtual asio::awaitable<BleResult<void>> discover_services() = 0;
  // Every characteristic of every service, as found by the last `discover_services`.
  virtual std::vector<Characteristic> characteristics() const = 0;
  virtual asio::awaitable<BleResult<void>> subscribe(const Characteristic& characteristic) = 0;
  // The notifications of the current connection. The first call after `connect` starts with the
  // first notification of that connection, so nothing sent right after subscribing is missed.
  virtual asio::awaitable<BleResult<NotificationStream>> notifications() = 0;
  // Bounded by `timeout` (a `TimedOut` error when it passes).
  virtual asio::awaitable<BleResult<void>> write_without_response(
      const Characteristic& characteristic, std::span<const std::uint8_t> value,
      std::chrono::milliseconds timeout) = 0;
  virtual asio::awaitable<BleResult<void>> disconnect() = 0;
  // Asks for a disconnect without waiting for the answer (for a connection dropped unawaited).
  virtual void release() noexcept = 0;
};

class Adapter {
 public:
  virtual ~Adapter() = default;

  // Starts an LE scan for peripherals advertising one of `service_uuids`. Scans of one process
  // overlap safely: the adapter scans until the last of them has stopped.
  virtual asio::awaitable<BleResult<void>> start_scan(std::vector<std::string> service_uuids) = 0;
  virtual asio::awaitable<BleResult<void>> stop_scan() = 0;
  // The peripherals the adapter has seen, in the library's order.
  virtual asio::awaitable<BleResult<std::vector<std::shared_ptr<Peripheral>>>> peripherals() = 0;
};

class BleCentral {
 public:
  virtual ~BleCentral() = default;
  // The computer's Bluetooth adapters, the preferred first.
  virtual asio::awaitable<BleResult<std::vector<std::shared_ptr<Adapter>>>> adapters() = 0;
};

}  // namespace bv::transport::ble
