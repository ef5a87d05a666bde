#pragma once
// The link's reads. One read is outstanding at a time and is never abandoned: when a command
// wins the wait, the read stays in flight and its bytes are taken in a later iteration, so no
// byte the transport has received can be lost. The transport is shared with the read in flight
// so that it outlives the link by at most one read time-out.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "bv/transport/async/queue.hpp"
#include "bv/transport/device_transport.hpp"

namespace bv::link::detail {
using transport::DeviceTransport;
using transport::TransportError;
using transport::TransportResult;
using transport::Wakeup;
namespace error = transport::error;


inline constexpr std::chrono::milliseconds kLinkReadTimeout{20};
inline constexpr std::size_t kLinkReadBuffer = 1024;

class LinkReader {
 public:
  LinkReader(std::shared_ptr<DeviceTransport> transport, Wakeup wakeup)
      : state_(std::make_shared<State>(std::move(transport), std::move(wakeup))) {}

  // Starts a read unless one is in flight or its result is waiting.
  void start(const asio::any_io_executor& executor) {
    if (state_->in_flight || state_->result) return;
    state_->in_flight = true;
    asio::co_spawn(
        executor,
        [state = state_]() -> asio::awaitable<void> {
          auto r = co_await state->transport->recv(state->buffer, kLinkReadTimeout);
          state->result = r;
          state->in_flight = false;
          state->wakeup.notify();
        },
        asio::detached);
  }

  bool has_result() const { return state_->result.has_value(); }

  // The bytes of the finished read (valid until the next `start`), or its error.
  TransportResult<std::span<const std::uint8_t>> take() {
    auto r = *state_->result;
    state_->result.reset();
    if (!r) return std::unexpected(r.error());
    return std::span<const std::uint8_t>(state_->buffer.data(), *r);
  }

  // Waits for the next read result, starting a read when needed.
  asio::awaitable<TransportResult<std::span<const std::uint8_t>>> next() {
    const auto executor = co_await asio::this_coro::executor;
    start(executor);
    while (!has_result()) co_await state_->wakeup.wait();
    co_return take();
  }

 private:
  struct State {
    State(std::shared_ptr<DeviceTransport> t, Wakeup w) : transport(std::move(t)), wakeup(std::move(w)) {}
    std::shared_ptr<DeviceTransport> transport;
    Wakeup wakeup;
    std::array<std::uint8_t, kLinkReadBuffer> buffer{};
    bool in_flight = false;
    std::optional<TransportResult<std::size_t>> result;
  };
  std::shared_ptr<State> state_;
};

}  // namespace bv::link::detail
