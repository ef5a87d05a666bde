#pragma once
// A controller connection that lives in memory and on a fake clock: bytes the host sends go to a
// `FakeControllerCore`, and its answers come back when the fake clock reaches their time. A
// `recv` that finds nothing due moves the clock on by its time-out (or to the next answer) and
// returns at once, so a test runs seconds of link time in microseconds, deterministically.
//
// Run the link and the test on one single-threaded io_context.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bv/core/clock.hpp"
#include "bv/protocol/message.hpp"
#include "bv/testkit/fake_controller_core.hpp"
#include "bv/transport/device_transport.hpp"

namespace bv::testkit {

struct SimulatedLink {
  explicit SimulatedLink(FakeControllerOptions options = {}) : controller(std::move(options)) {}

  core::FakeMonotonicClock clock;
  FakeControllerCore controller;

  // What the host did, for assertions.
  std::vector<std::vector<std::uint8_t>> sent_frames;   // every send, as handed over
  std::vector<core::MonoTime> sent_at;                   // when each send happened
  int connects = 0;
  int disconnects = 0;
  int timed_out_sends = 0;  // sends that waited out their time-out (`reading` false)
  bool connected = false;

  // Faults to inject.
  std::optional<transport::TransportError> fail_connect;
  // The send with this index (0 = the first) and every later one fails with Disconnected.
  std::optional<std::size_t> fail_sends_from;
  // false: the controller takes no more bytes, as one that stopped reading; every send then
  // waits out its time-out (the fake clock moves on by it) and fails with Timeout.
  bool reading = true;
  // Extra delay of every answer, on top of the controller's own reply delay.
  std::chrono::nanoseconds latency{0};
  // How long `connect` takes (the fake clock moves on by it).
  std::chrono::nanoseconds connect_time{0};

  // Bytes that arrive from the controller at `at` (now when not given), outside any answer.
  void inject(std::span<const std::uint8_t> bytes, std::optional<core::MonoTime> at = std::nullopt);
  void inject(const protocol::Message& message, std::optional<core::MonoTime> at = std::nullopt);

  // The messages the host sent, decoded, in order.
  std::vector<protocol::Message> sent_messages() const;

  struct Arrival {
    core::MonoTime at;
    std::vector<std::uint8_t> bytes;
    bool close = false;  // the controller drops the connection here
  };
  std::deque<Arrival> arrivals;  // ordered by time
};

class SimulatedTransport final : public transport::DeviceTransport {
 public:
  explicit SimulatedTransport(SimulatedLink& link, core::TransportKind kind = core::TransportKind::Serial)
      : link_(link), kind_(kind) {}

  core::TransportKind kind() const override { return kind_; }
  std::string address() const override { return "simulated"; }
  asio::awaitable<transport::TransportResult<void>> connect() override;
  asio::awaitable<transport::TransportResult<void>> send(std::span<const std::uint8_t> bytes,
                                                         std::chrono::nanoseconds timeout) override;
  asio::awaitable<transport::TransportResult<std::size_t>> recv(std::span<std::uint8_t> buffer,
                                                                std::chrono::nanoseconds timeout) override;
  asio::awaitable<transport::TransportResult<void>> disconnect() override;
  std::optional<std::int16_t> rssi() const override { return rssi_; }
  void set_rssi(std::optional<std::int16_t> rssi) { rssi_ = rssi; }

 private:
  SimulatedLink& link_;
  core::TransportKind kind_;
  std::optional<std::int16_t> rssi_;
};

}  // namespace bv::testkit
