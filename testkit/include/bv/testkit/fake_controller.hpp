#pragma once
// A fake Borvane controller that speaks the real frame protocol, for tests that drive the real
// transports and the link. It runs on its own thread and is reached like a real controller:
//
//   auto fake = bv::testkit::FakeController::listen_tcp().value();  // 127.0.0.1, free port
//   auto fake = bv::testkit::FakeController::open_pty().value();    // a pseudo-terminal
//   auto transport = bv::transport::open(fake->device()).value();   // the real transport
//
// Scripting (any thread, takes effect for the next message): answer the handshake or not
// (`set_handshake`), echo heartbeats or not, stop answering altogether or drop the next n
// answers, delay every answer, send any message or raw bytes now (`send`, `send_status`,
// `send_bytes`), replace any answer with a `Responder`, close the connection.
//
// Observing: everything the host sent is recorded in order (`received`, `received_of<T>`; the fan
// frames also with their arrival times, `fan_frames`: over TCP when the kernel received them,
// however late the fake's thread read them, the bytes of one read all with the time of the
// latest; over the pseudo-terminal, which keeps no such time, when the fake read them);
// `wait_for<T>(n)` waits until the n-th message of a type has arrived, `wait_until` for any
// condition. Waits take a limit (5 s by default) so that a broken test fails instead of hanging;
// they are not timing assertions.
//
// TCP: the listener takes one host connection at a time; a new connection replaces the previous
// one (which is closed). Pseudo-terminal: a connection starts with the first bytes the host
// writes after opening the slave end and ends when the host closes it; `close_connection`
// closes the master end (after what was queued), which the host sees as an unplugged device,
// for good: like a real unplug, bytes the host had not read yet are lost with it.
//
// The protocol behaviour (what is answered how) is `FakeControllerCore`'s; see
// fake_controller_core.hpp.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "bv/core/device.hpp"
#include "bv/protocol/message.hpp"
#include "bv/testkit/fake_controller_core.hpp"
#include "bv/testkit/wait_limit.hpp"

namespace bv::testkit {

class FakeController {
 public:
  // Listens on `ip` (loopback only: 127.0.0.0/8) and `port` (0: a free one).
  static std::expected<std::unique_ptr<FakeController>, std::string> listen_tcp(
      FakeControllerOptions options = {}, const std::string& ip = "127.0.0.1",
      std::uint16_t port = 0);
  // Creates a pseudo-terminal pair and serves its master end; the host opens `address()`.
  static std::expected<std::unique_ptr<FakeController>, std::string> open_pty(
      FakeControllerOptions options = {});

  ~FakeController();
  FakeController(const FakeController&) = delete;
  FakeController& operator=(const FakeController&) = delete;

  // -- how the host reaches it
  core::TransportKind kind() const;
  // "127.0.0.1:40123" (TCP) or "/dev/pts/4" (pseudo-terminal).
  std::string address() const;
  // TCP: the listening port; pseudo-terminal: 0.
  std::uint16_t port() const;
  // A discovery entry for `bv::transport::open`.
  core::DiscoveredDevice device() const;

  // -- scripting
  void set_handshake(HandshakeMode mode);
  void set_identity(FakeIdentity identity);
  void set_echo_heartbeats(bool echo);
  // false: nothing is answered (received messages are still recorded).
  void set_answering(bool answering);
  // Goes silent: nothing at all is sent any more (no answers, no statuses), while everything the
  // host sends is still read and recorded — a controller that hung or lost its radio.
  void go_silent();
  // false: stops reading what the host sends (firmware hung on native USB, a Wi-Fi controller
  // that lost power with the socket open, one writing its flash). The host's writes then fill the
  // buffers and block; the TCP listener keeps its receive buffer small so that happens soon.
  // Once `set_reading(false)` has returned, not one more byte is read.
  void set_reading(bool reading);
  void drop_next_answers(std::size_t count);
  void set_reply_delay(std::chrono::milliseconds delay);
  void set_status_interval(std::optional<std::chrono::milliseconds> interval);
  void set_responder(Responder responder);
  // Sends now on the current connection; false when no host is connected.
  bool send(const protocol::Message& message);
  bool send_status();
  bool send_bytes(std::vector<std::uint8_t> bytes);
  // Ends the current connection (see the header comment for the pseudo-terminal).
  void close_connection();

  // -- observing
  std::vector<protocol::Message> received() const;
  template <class M>
  std::vector<M> received_of() const {
    std::vector<M> out;
    for (const auto& m : received()) {
      if (const auto* p = std::get_if<M>(&m)) out.push_back(*p);
    }
    return out;
  }
  // The fan frames received since the last `clear_received`, with their arrival times.
  std::vector<FanFrame> fan_frames() const;
  void clear_received();
  // Waits until `done` holds for the core (called under the fake's lock; keep it short).
  bool wait_until(const std::function<bool(const FakeControllerCore&)>& done,
                  std::chrono::milliseconds limit = kWaitLimit) const;
  // The `nth` (from 0) message of type M received since the last `clear_received`.
  template <class M>
  std::optional<M> wait_for(std::size_t nth = 0,
                            std::chrono::milliseconds limit = kWaitLimit) const {
    std::optional<M> found;
    wait_until(
        [&](const FakeControllerCore& core) {
          std::size_t seen = 0;
          for (const auto& m : core.received()) {
            if (const auto* p = std::get_if<M>(&m)) {
              if (seen++ == nth) {
                found = *p;
                return true;
              }
            }
          }
          return false;
        },
        limit);
    return found;
  }
  // Host connections so far (TCP: accepted; pseudo-terminal: sessions begun).
  std::size_t connections() const;
  bool connected() const;
  bool wait_for_connections(std::size_t count,
                            std::chrono::milliseconds limit = kWaitLimit) const;
  // Waits until no host is connected.
  bool wait_for_disconnect(std::chrono::milliseconds limit = kWaitLimit) const;
  std::array<std::uint16_t, 6> applied() const;
  std::vector<std::uint8_t> ota_image() const;
  bool ota_verified() const;
  std::size_t dropped_answers() const;

  struct Impl;

 private:
  explicit FakeController(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace bv::testkit
