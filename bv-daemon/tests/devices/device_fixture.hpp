#pragma once
// What the device manager's tests share: a back-off sleeper on fake time that the test lets
// through one sleep at a time, waiting for a condition with a limit, a fake controller on
// loopback TCP, and a transport that never gets connected (a controller that takes the
// connection and says nothing).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "bv/core/clock.hpp"
#include "bv/daemon/device_manager.hpp"
#include "bv/testkit/fake_controller.hpp"
#include "bv/transport/device_transport.hpp"

namespace bv::daemon::testing {

using namespace std::chrono_literals;

// Records every back-off and moves the fake clock by it; a sleep returns only when the test has
// allowed it (`allow`), so the connect task's progress is in the test's hands.
class GatedSleeper final : public AsyncSleeper {
 public:
  explicit GatedSleeper(std::uint64_t allowed = 0) : allowed_(allowed) {}

  asio::awaitable<void> sleep_for(std::chrono::nanoseconds duration) override {
    {
      std::lock_guard lock(mutex_);
      delays_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(duration));
    }
    asio::steady_timer poll(co_await asio::this_coro::executor);
    while (true) {
      {
        std::lock_guard lock(mutex_);
        if (allowed_ > 0) {
          --allowed_;
          clock.advance(duration);
          co_return;
        }
      }
      poll.expires_after(1ms);
      co_await poll.async_wait(asio::use_awaitable);
    }
  }

  void allow(std::uint64_t n) {
    std::lock_guard lock(mutex_);
    allowed_ += n;
  }
  std::vector<std::chrono::milliseconds> delays() const {
    std::lock_guard lock(mutex_);
    return delays_;
  }
  std::size_t sleeps() const {
    std::lock_guard lock(mutex_);
    return delays_.size();
  }

  core::FakeMonotonicClock clock;

 private:
  mutable std::mutex mutex_;
  std::uint64_t allowed_;
  std::vector<std::chrono::milliseconds> delays_;
};

// Polls `done` until it holds or `limit` passes (a bound for broken tests, not a timing check).
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A fake controller listening on loopback TCP (null, with the test failed, when it cannot listen).
inline std::unique_ptr<testkit::FakeController> tcp_controller(testkit::FakeControllerOptions options = {}) {
  auto c = testkit::FakeController::listen_tcp(std::move(options));
  EXPECT_TRUE(c) << (c ? "" : c.error());
  return c ? std::move(*c) : nullptr;
}

// A connection attempt that hangs until its task is cancelled: the link never starts reading its
// command queue.
class HangingTransport final : public transport::DeviceTransport {
 public:
  core::TransportKind kind() const override { return core::TransportKind::Tcp; }
  std::string address() const override { return "127.0.0.1:9"; }
  asio::awaitable<transport::TransportResult<void>> connect() override {
    asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::steady_clock::time_point::max());
    co_await forever.async_wait(asio::use_awaitable);
    co_return transport::TransportResult<void>{};
  }
  asio::awaitable<transport::TransportResult<void>> send(std::span<const std::uint8_t>,
                                                         std::chrono::nanoseconds) override {
    co_return std::unexpected(transport::disconnected());
  }
  asio::awaitable<transport::TransportResult<std::size_t>> recv(std::span<std::uint8_t>,
                                                                std::chrono::nanoseconds) override {
    co_return std::unexpected(transport::disconnected());
  }
  asio::awaitable<transport::TransportResult<void>> disconnect() override { co_return transport::TransportResult<void>{}; }
};

}  // namespace bv::daemon::testing
