#pragma once
// The shared Bluetooth adapter. `adapter` hands out the process-wide one, opened on first use;
// an `AdapterCell` of its own lets a test reach a fake BlueZ on a private bus.
//
// Every call first checks BORVANE_DISABLE_BLE. Only a success is stored: after a failure (no
// adapter, BlueZ absent, the bus unreachable) the next call tries again. One caller opens the
// adapter at a time; callers arriving meanwhile wait and then use what it stored, or try
// themselves, one after the other.

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "bv/transport/async/queue.hpp"
#include "bv/transport/ble_central.hpp"
#include "bv/transport/transport_error.hpp"

namespace bv::transport::ble {

// Makes a new central manager.
using CentralFactory = std::function<std::shared_ptr<BleCentral>()>;

class AdapterCell {
 public:
  explicit AdapterCell(CentralFactory factory);
  AdapterCell(const AdapterCell&) = delete;
  AdapterCell& operator=(const AdapterCell&) = delete;

  // `purpose` only goes into the log record. `Bluetooth` when switched off by
  // BORVANE_DISABLE_BLE ("Bluetooth is switched off by BORVANE_DISABLE_BLE"), when the adapter
  // list cannot be had (the library's text) or when it is empty ("no Bluetooth adapter").
  asio::awaitable<TransportResult<std::shared_ptr<Adapter>>> get(std::string_view purpose);

  // Whether an adapter is stored.
  bool filled() const;

 private:
  struct Guard;
  CentralFactory factory_;
  mutable std::mutex mutex_;
  std::shared_ptr<Adapter> adapter_;
  bool opening_ = false;
  std::vector<Wakeup> waiting_;
};

// The process-wide cell: BlueZ on the system bus (which honours DBUS_SYSTEM_BUS_ADDRESS).
AdapterCell& process_adapter_cell();

// `process_adapter_cell().get(purpose)`.
asio::awaitable<TransportResult<std::shared_ptr<Adapter>>> adapter(std::string_view purpose);

}  // namespace bv::transport::ble
