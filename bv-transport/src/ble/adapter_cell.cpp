/*
 * Opens a Bluetooth adapter on first demand and hands the same one to later callers. The first
 * caller of `get` becomes the opener; others queue a wakeup and sleep until the opener's guard
 * clears `opening_` and wakes them to look again. Success is kept but failure is not, so a later
 * call tries anew. The mutex is not held while the adapters are being listed.
 */
#include <utility>

#include <asio/this_coro.hpp>

#include "bv/core/log.hpp"
#include "bv/transport/ble_adapter.hpp"
#include "bv/transport/ble_bluez.hpp"
#include "bv/transport/ble_constants.hpp"

namespace bv::transport::ble {

namespace {

constexpr std::string_view kLogTarget = "bv_transport::ble";

}  // namespace

// Ends an opening attempt however the opening coroutine ends (also when it is dropped while it
// waits), so that waiting callers are never left waiting.
struct AdapterCell::Guard {
  AdapterCell& cell;
  ~Guard() {
    std::vector<Wakeup> waiting;
    {
      std::lock_guard lock(cell.mutex_);
      cell.opening_ = false;
      // Taking the whole list under the lock means each queued entry is notified once, and the
      // notifying itself runs unlocked.
      waiting = std::exchange(cell.waiting_, {});
    }
    for (const auto& w : waiting) w.notify();
  }
};

AdapterCell::AdapterCell(CentralFactory factory) : factory_(std::move(factory)) {}

bool AdapterCell::filled() const {
  std::lock_guard lock(mutex_);
  return adapter_ != nullptr;
}

asio::awaitable<TransportResult<std::shared_ptr<Adapter>>> AdapterCell::get(
    std::string_view purpose) {
  if (ble_disabled()) {
    co_return std::unexpected(
        error::Bluetooth{"Bluetooth is switched off by " + std::string(kDisableVariable)});
  }
  std::optional<Wakeup> wakeup;
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (adapter_) co_return adapter_;
      if (!opening_) {
        opening_ = true;
        break;
      }
      if (!wakeup) wakeup.emplace(co_await asio::this_coro::executor);
      waiting_.push_back(*wakeup);
    }
    // After a failed opening with two callers waiting, the first to resume finds `opening_` false
    // and opens; the other queues again.
    co_await wakeup->wait();
  }

  Guard guard{*this};
  log::info(kLogTarget, "opening the Bluetooth adapter", {{"purpose", std::string(purpose)}});
  auto central = factory_();
  if (!central) co_return std::unexpected(error::Bluetooth{"no Bluetooth central"});
  auto adapters = co_await central->adapters();
  if (!adapters) co_return std::unexpected(error::Bluetooth{adapters.error().text});
  if (adapters->empty() || !adapters->front()) {
    co_return std::unexpected(error::Bluetooth{"no Bluetooth adapter"});
  }
  // Declared after `guard`, so it is destroyed first: the mutex is free when the guard locks it,
  // and woken callers already find `adapter_` set.
  std::lock_guard lock(mutex_);
  adapter_ = adapters->front();
  co_return adapter_;
}

AdapterCell& process_adapter_cell() {
  static AdapterCell cell([] { return make_bluez_central(); });
  return cell;
}

asio::awaitable<TransportResult<std::shared_ptr<Adapter>>> adapter(std::string_view purpose) {
  co_return co_await process_adapter_cell().get(purpose);
}

}  // namespace bv::transport::ble
