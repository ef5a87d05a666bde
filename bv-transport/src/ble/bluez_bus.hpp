#pragma once
// One D-Bus connection to BlueZ: method calls bounded by a time-out and awaited from any
// executor, and the signals BlueZ sends (property changes, objects added and removed, BlueZ
// leaving the bus) handed to listeners as plain events.
//
// One thread of its own does everything with the connection: it connects, sends every call,
// reads every answer and signal, and runs the listeners (which must be short, must not block
// and must not call `listen`/`unlisten`). Other threads only hand it work. sdbus-c++'s own loop
// thread is not used: a call sent from another thread can be answered before sdbus-c++ has
// recorded it, and its poll would not learn of a new call's time-out.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>
#include <sdbus-c++/sdbus-c++.h>

#include "bluez_objects.hpp"
#include "bv/transport/ble_bluez.hpp"
#include "bv/transport/ble_central.hpp"
#include "bv/transport/async/foreign_completion.hpp"

namespace bv::transport::ble::bluez {

// A PropertiesChanged signal of one BlueZ object, reduced to what the transport watches.
struct PropertyChange {
  std::string path;
  std::string interface;
  std::optional<bool> connected;
  std::optional<bool> services_resolved;
  std::optional<std::int16_t> rssi;
  std::optional<std::vector<std::uint8_t>> value;
};
struct ObjectAdded {
  std::string path;
  std::optional<DeviceRecord> device;
};
struct ObjectRemoved {
  std::string path;
  std::vector<std::string> interfaces;
};
// org.bluez left the bus (bluetoothd stopped).
struct BluezGone {};

using BusEvent = std::variant<PropertyChange, ObjectAdded, ObjectRemoved, BluezGone>;
using Listener = std::function<void(const BusEvent&)>;

// A D-Bus error as a Bluetooth error: the kind from its name, the text its message (else its
// name).
BleError ble_error(const sdbus::Error& error);

class BluezBus : public std::enable_shared_from_this<BluezBus> {
 public:
  // Connects (the system bus unless the options name one) on a thread of its own, bounded by the
  // call time-out.
  static asio::awaitable<BleResult<std::shared_ptr<BluezBus>>> open(BluezOptions options);

  ~BluezBus();
  BluezBus(const BluezBus&) = delete;
  BluezBus& operator=(const BluezBus&) = delete;

  const BluezOptions& options() const { return options_; }

  using Args = std::function<void(sdbus::MethodCall&)>;
  template <class T>
  using Parse = std::function<T(sdbus::MethodReply&)>;

  // Calls `method` on the BlueZ object `path`; `parse` reads the reply on the connection's
  // thread. Bounded by `timeout` (the call time-out when none is given).
  template <class T>
  asio::awaitable<BleResult<T>> call(std::string path, std::string interface, std::string method,
                                     Args args, Parse<T> parse,
                                     std::optional<std::chrono::milliseconds> timeout = {});
  asio::awaitable<BleResult<void>> call_void(std::string path, std::string interface,
                                             std::string method, Args args = {},
                                             std::optional<std::chrono::milliseconds> timeout = {});
  // Sends a call and forgets it.
  void call_and_forget(std::string path, std::string interface, std::string method);

  asio::awaitable<BleResult<ManagedObjects>> managed_objects();
  // The Device1 properties of `path`; none without an Address.
  asio::awaitable<BleResult<std::optional<DeviceRecord>>> device_record(std::string path);

  std::uint64_t listen(Listener listener);
  void unlisten(std::uint64_t id);

  struct Loop;

 private:
  explicit BluezBus(std::shared_ptr<Loop> loop, BluezOptions options);
  // Runs `done` with the answer on the connection's thread.
  void start_call(std::string path, std::string interface, std::string method, Args args,
                  std::chrono::milliseconds timeout,
                  std::function<void(sdbus::MethodReply*, const sdbus::Error*)> done);

  std::shared_ptr<Loop> loop_;
  BluezOptions options_;
};

// Not a coroutine itself: g++ 12 mishandles lambdas that capture a coroutine's parameters.
template <class T>
asio::awaitable<BleResult<T>> BluezBus::call(std::string path, std::string interface,
                                             std::string method, Args args, Parse<T> parse,
                                             std::optional<std::chrono::milliseconds> timeout) {
  const auto limit = timeout.value_or(options_.call_timeout);
  auto start = [self = shared_from_this(), path = std::move(path),
                interface = std::move(interface), method = std::move(method),
                args = std::move(args), parse = std::move(parse),
                limit](Complete<BleResult<T>> complete) {
    self->start_call(path, interface, method, args, limit,
                     [complete, parse](sdbus::MethodReply* reply, const sdbus::Error* error) {
                       if (error) {
                         complete(std::unexpected(ble_error(*error)));
                         return;
                       }
                       try {
                         complete(parse(*reply));
                       } catch (const sdbus::Error& e) {
                         complete(std::unexpected(ble_error(e)));
                       } catch (const std::exception& e) {
                         complete(std::unexpected(ble_failure(e.what())));
                       }
                     });
  };
  // sd-bus answers a call that outlived its time-out itself; this is the backstop.
  return await_foreign<BleResult<T>>(
      std::move(start), limit + std::chrono::milliseconds(250),
      BleResult<T>(std::unexpected(BleError{BleErrorKind::TimedOut, "Method call timed out"})));
}

}  // namespace bv::transport::ble::bluez
