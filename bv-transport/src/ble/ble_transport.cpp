#include "bv/transport/ble_transport.hpp"

#include <algorithm>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "bv/core/log.hpp"
#include "bv/transport/async/wait_ready.hpp"
#include "bv/transport/ble_constants.hpp"

namespace bv::transport {

namespace {

// Built outside the co_await: g++ 12 miscompiles an initializer list inside one.
std::vector<std::string> service_filter() { return {std::string(ble::kServiceUuid)}; }

constexpr std::string_view kLogTarget = "bv_transport::ble";
constexpr std::string_view kPurpose = "connecting to a controller";

using ValueSender = Sender<std::vector<std::uint8_t>>;

// Moves the notify characteristic's values from the peripheral's notification stream onto the
// transport's queue, waiting while the queue is full. Ends when the stream ends or the queue's
// receiving end is gone; ending closes the queue for `recv`.
asio::awaitable<void> notification_pump(std::shared_ptr<ble::Peripheral> peripheral,
                                        ValueSender out) {
  auto stream = co_await peripheral->notifications();
  if (!stream) {
    log::warn(kLogTarget, "ble notification stream ended: " + stream.error().text);
    co_return;
  }
  while (auto notification = co_await stream->receive()) {
    if (notification->uuid != ble::kNotifyCharacteristicUuid) continue;
    if (!co_await out.send(std::move(notification->value))) co_return;
  }
}

asio::awaitable<TransportResult<void>> disconnect_and_fail(
    std::shared_ptr<ble::Peripheral> peripheral, TransportError e) {
  (void)co_await peripheral->disconnect();
  co_return std::unexpected(std::move(e));
}

const ble::Characteristic* pick_write(const std::vector<ble::Characteristic>& all) {
  const auto it = std::ranges::find_if(all, [](const ble::Characteristic& c) {
    return c.uuid == ble::kWriteCharacteristicUuid;
  });
  return it == all.end() ? nullptr : &*it;
}

const ble::Characteristic* pick_notify(const std::vector<ble::Characteristic>& all) {
  const auto it = std::ranges::find_if(all, [](const ble::Characteristic& c) {
    return c.uuid == ble::kNotifyCharacteristicUuid && (c.properties & ble::kPropertyNotify) != 0;
  });
  return it == all.end() ? nullptr : &*it;
}

// Made outside the coroutine: g++ 12 mishandles lambdas that capture inside one.
std::function<void()> waker_for(const Wakeup& wakeup) {
  return [wakeup] { wakeup.notify(); };
}

// Clears the receiving end's wake-up when `recv` ends, however it ends, so a late notification
// never reaches a finished read.
struct WakerReset {
  Receiver<std::vector<std::uint8_t>>& receiver;
  ~WakerReset() { receiver.set_waker(nullptr); }
};

}  // namespace

BleTransport::BleTransport(std::string address, BleTransportOptions options)
    : BleTransport(std::move(address), ble::process_adapter_cell(), options) {}

BleTransport::BleTransport(std::string address, ble::AdapterCell& cell,
                           BleTransportOptions options)
    : cell_(&cell), address_(std::move(address)), options_(options) {}

BleTransport::~BleTransport() {
  // Dropping a connected transport (a link task aborted by the runtime) must not leave the
  // peripheral connected to nobody; nothing here waits for the answer.
  if (peripheral_) peripheral_->release();
}

std::shared_ptr<ble::Peripheral> BleTransport::find(
    const std::vector<std::shared_ptr<ble::Peripheral>>& peripherals, const std::string& address) {
  for (const auto& p : peripherals) {
    if (p && (p->id() == address || p->device_address() == address)) return p;
  }
  return nullptr;
}

asio::awaitable<TransportResult<void>> BleTransport::connect() {
  auto adapter = co_await cell_->get(kPurpose);
  if (!adapter) co_return std::unexpected(adapter.error());
  auto& a = **adapter;

  // A second connect replaces the connection: the previous peripheral is let go first instead
  // of staying connected with nobody using it.
  if (peripheral_) (void)co_await disconnect();

  if (auto started = co_await a.start_scan(service_filter()); !started) {
    co_return std::unexpected(io_error(started.error().text));
  }
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(options_.connect_scan);
  co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  (void)co_await a.stop_scan();

  auto peripherals = co_await a.peripherals();
  if (!peripherals) co_return std::unexpected(io_error(peripherals.error().text));
  auto peripheral = find(*peripherals, address_);
  if (!peripheral) co_return std::unexpected(TransportError{error::NotFound{}});

  if (auto connected = co_await peripheral->connect(); !connected) {
    co_return std::unexpected(io_error(connected.error().text));
  }
  // From here on a failure disconnects again: the link does not disconnect a transport whose
  // connect failed, so the peripheral would stay connected to nobody.
  if (auto resolved = co_await peripheral->discover_services(); !resolved) {
    co_return co_await disconnect_and_fail(peripheral, io_error(resolved.error().text));
  }
  const auto characteristics = peripheral->characteristics();
  const auto* write = pick_write(characteristics);
  const auto* notify = pick_notify(characteristics);
  if (!write || !notify) {
    const TransportError not_a_controller = error::HandshakeFailed{};
    co_return co_await disconnect_and_fail(peripheral, not_a_controller);
  }
  if (auto subscribed = co_await peripheral->subscribe(*notify); !subscribed) {
    co_return co_await disconnect_and_fail(peripheral, io_error(subscribed.error().text));
  }

  auto [sender, receiver] = make_queue<std::vector<std::uint8_t>>(ble::kNotificationQueueSize);
  asio::co_spawn(co_await asio::this_coro::executor,
                 notification_pump(peripheral, std::move(sender)), asio::detached);

  auto props = co_await peripheral->properties();
  rssi_ = props && *props ? (*props)->rssi : std::nullopt;

  peripheral_ = std::move(peripheral);
  write_characteristic_ = *write;
  receiver_ = std::make_shared<ValueQueue>(std::move(receiver));
  leftover_.clear();
  co_return TransportResult<void>{};
}

asio::awaitable<TransportResult<void>> BleTransport::send(std::span<const std::uint8_t> bytes,
                                                          std::chrono::nanoseconds timeout) {
  if (!peripheral_ || !write_characteristic_) co_return std::unexpected(disconnected());
  // Kept for the whole send: a disconnect in between must not pull them away mid-write.
  const auto peripheral = peripheral_;
  const auto characteristic = *write_characteristic_;
  const Deadline deadline(timeout);
  for (std::size_t at = 0; at < bytes.size(); at += ble::kMaxWrite) {
    const auto piece = bytes.subspan(at, std::min(ble::kMaxWrite, bytes.size() - at));
    auto left = std::chrono::ceil<std::chrono::milliseconds>(
        std::min<std::chrono::nanoseconds>(deadline.left(), ble::kMaxWriteWait));
    // A send with no time left is still tried once, as a write to a socket or a port is: its
    // first piece goes to BlueZ with the shortest wait a D-Bus call can be given.
    if (left <= std::chrono::milliseconds::zero()) {
      if (at != 0) co_return std::unexpected(TransportError(error::Timeout{}));
      left = ble::kLastAttemptWait;
    }
    auto written = co_await peripheral->write_without_response(characteristic, piece, left);
    if (!written) {
      if (written.error().kind == ble::BleErrorKind::TimedOut) {
        co_return std::unexpected(TransportError(error::Timeout{}));
      }
      co_return std::unexpected(disconnected());
    }
  }
  co_return TransportResult<void>{};
}

asio::awaitable<TransportResult<std::size_t>> BleTransport::recv(
    std::span<std::uint8_t> buffer, std::chrono::nanoseconds timeout) {
  if (!leftover_.empty()) {
    const std::size_t n = std::min(buffer.size(), leftover_.size());
    std::copy_n(leftover_.begin(), n, buffer.begin());
    leftover_.erase(leftover_.begin(), leftover_.begin() + static_cast<std::ptrdiff_t>(n));
    co_return n;
  }
  // Held for the whole wait: a disconnect meanwhile replaces `receiver_`, which this read then
  // notices instead of reading a queue that is gone.
  const auto receiver = receiver_;
  if (!receiver) co_return std::unexpected(disconnected());
  if (buffer.empty()) co_return std::size_t{0};

  const auto now = std::chrono::steady_clock::now();
  const bool bounded = timeout < std::chrono::steady_clock::time_point::max() - now;
  const auto deadline = bounded ? now + timeout : std::chrono::steady_clock::time_point::max();
  const Wakeup wakeup(co_await asio::this_coro::executor);
  receiver->set_waker(waker_for(wakeup));
  const WakerReset reset{*receiver};
  while (true) {
    if (receiver_ != receiver) co_return std::unexpected(disconnected());
    if (auto value = receiver->try_receive()) {
      const std::size_t n = std::min(buffer.size(), value->size());
      std::copy_n(value->begin(), n, buffer.begin());
      leftover_.insert(leftover_.end(), value->begin() + static_cast<std::ptrdiff_t>(n),
                       value->end());
      co_return n;
    }
    if (receiver->closed()) co_return std::unexpected(disconnected());
    if (!bounded) {
      co_await wakeup.wait();
      continue;
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) co_return std::size_t{0};
    co_await wakeup.wait_for(left);
  }
}

asio::awaitable<TransportResult<void>> BleTransport::disconnect() {
  auto peripheral = std::move(peripheral_);
  peripheral_.reset();
  write_characteristic_.reset();
  receiver_.reset();
  leftover_.clear();
  if (peripheral) (void)co_await peripheral->disconnect();
  co_return TransportResult<void>{};
}

}  // namespace bv::transport
