#pragma once
// A disconnect that lands just as a waiting read times out. The read's wait has both the time-out
// and the readiness of the device pending, and the readiness side's cancellation is registered
// with the I/O object until the wait is over: a disconnect that freed that object made the
// time-out's cancellation of the other side a heap use-after-free (AddressSanitizer reported it
// from time to time in the link tests). Holding the thread until both timers have passed puts
// the disconnect and the time-out into one batch of completions, the disconnect first (timers
// complete in the order they are due), so the order that failed is the order that runs.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "bv/transport/device_transport.hpp"

namespace bv::transport::test {

// `transport` is connected; the result is what the read gave.
inline TransportResult<std::size_t> disconnect_as_a_read_times_out(asio::io_context& io,
                                                                   DeviceTransport& transport) {
  using namespace std::chrono_literals;
  // Fixed before the read starts, so the disconnect is due before the read's time-out however
  // late either coroutine gets to run on a busy machine.
  const auto disconnect_due = std::chrono::steady_clock::now() + 150ms;
  std::optional<TransportResult<std::size_t>> read;
  std::array<std::uint8_t, 16> buffer{};
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { read = co_await transport.recv(buffer, 200ms); },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        timer.expires_at(disconnect_due);
        // Runs after the read has started waiting, and sleeps past its time-out.
        asio::post(io, [] { std::this_thread::sleep_for(250ms); });
        co_await timer.async_wait(asio::use_awaitable);
        co_await transport.disconnect();
      },
      asio::detached);
  io.restart();
  io.run();
  if (!read) return std::unexpected(io_error("the read never finished"));
  return *read;
}

}  // namespace bv::transport::test
