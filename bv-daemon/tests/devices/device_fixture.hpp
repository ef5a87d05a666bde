#pragma once
// What the device manager's tests share: a back-off sleeper on fake time that the test lets
// through one sleep at a time, waiting for a condition with a limit, a fake controller on
// loopback TCP, a transport that
// never gets connected (a controller that takes the connection and says nothing), and a real
// transport whose zero fan frames the test holds back.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "bv/core/clock.hpp"
#include "bv/daemon/device_manager.hpp"
#include "bv/protocol/frame_codec.hpp"
#include "bv/testkit/fake_controller.hpp"
#include "bv/transport/device_transport.hpp"
#include "bv/transport/registry.hpp"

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

using OpenTransport = std::function<transport::TransportResult<std::unique_ptr<transport::DeviceTransport>>(
    const core::DiscoveredDevice&)>;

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

// Once `hold` is called, the write of every zero fan frame waits until `release`: a controller
// slow to take the stop frame, or, never released, one that does not take it at all. Shared by
// the test and the transports it gates (`gated_open`).
class ZeroFrameGate {
 public:
  // What was written before does not count.
  void hold() {
    held_.store(false);
    written_.store(false);
    holding_.store(true);
  }
  void release() { holding_.store(false); }
  bool holding() const { return holding_.load(); }
  // Waits until a zero frame's write is held (the limit is for broken tests).
  bool wait_held() const {
    return eventually([&] { return held_.load(); }, testkit::kWaitLimit);
  }
  // Whether a zero frame's write has ended, handed to the connection in full.
  bool zero_written() const { return written_.load(); }

  void note_held() { held_.store(true); }
  void note_written() { written_.store(true); }

 private:
  std::atomic<bool> holding_{false};
  std::atomic<bool> held_{false};
  std::atomic<bool> written_{false};
};

// A real transport whose zero fan frames go through the gate. A held write fails once the
// transport is disconnected, as a real write that waits does.
class GatedTransport final : public transport::DeviceTransport {
 public:
  GatedTransport(std::unique_ptr<transport::DeviceTransport> inner, std::shared_ptr<ZeroFrameGate> gate)
      : inner_(std::move(inner)), gate_(std::move(gate)) {}

  core::TransportKind kind() const override { return inner_->kind(); }
  std::string address() const override { return inner_->address(); }
  asio::awaitable<transport::TransportResult<void>> connect() override {
    disconnected_ = false;
    co_return co_await inner_->connect();
  }
  asio::awaitable<transport::TransportResult<void>> send(std::span<const std::uint8_t> bytes,
                                                         std::chrono::nanoseconds timeout) override {
    const bool zero = zero_fans(bytes);
    if (zero && gate_->holding()) {
      gate_->note_held();
      asio::steady_timer poll(co_await asio::this_coro::executor);
      while (gate_->holding() && !disconnected_) {
        poll.expires_after(1ms);
        co_await poll.async_wait(asio::use_awaitable);
      }
      if (disconnected_) co_return std::unexpected(transport::disconnected());
    }
    auto sent = co_await inner_->send(bytes, timeout);
    if (sent && zero) gate_->note_written();
    co_return sent;
  }
  asio::awaitable<transport::TransportResult<std::size_t>> recv(std::span<std::uint8_t> buffer,
                                                                std::chrono::nanoseconds timeout) override {
    co_return co_await inner_->recv(buffer, timeout);
  }
  asio::awaitable<transport::TransportResult<void>> disconnect() override {
    disconnected_ = true;
    co_return co_await inner_->disconnect();
  }

 private:
  static bool zero_fans(std::span<const std::uint8_t> frame) {
    protocol::FrameDecoder decoder;
    for (const auto& message : decoder.push(frame)) {
      if (const auto* f = std::get_if<protocol::FanSet>(&message)) return f->left == 0 && f->right == 0;
      if (const auto* f = std::get_if<protocol::FanSetMulti>(&message)) {
        return f->outputs == std::array<std::uint16_t, 6>{};
      }
    }
    return false;
  }

  std::unique_ptr<transport::DeviceTransport> inner_;
  std::shared_ptr<ZeroFrameGate> gate_;
  bool disconnected_ = false;
};

// The manager's `open` for controllers whose zero frames go through `gate`.
inline auto gated_open(std::shared_ptr<ZeroFrameGate> gate) {
  return [gate](const core::DiscoveredDevice& device)
             -> transport::TransportResult<std::unique_ptr<transport::DeviceTransport>> {
    auto opened = transport::open(device);
    if (!opened) return std::unexpected(opened.error());
    return std::make_unique<GatedTransport>(std::move(*opened), gate);
  };
}

}  // namespace bv::daemon::testing
