#pragma once
// One connection to one controller, carrying the raw byte stream of the framed protocol. The
// operations are awaited one after the other by the one task that owns the transport.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <asio/awaitable.hpp>

#include "bv/core/device.hpp"
#include "bv/transport/transport_error.hpp"

namespace bv::transport {

// A `recv` time-out this long (or any too large to add to the current time) waits without limit.
inline constexpr std::chrono::nanoseconds kNoTimeout = std::chrono::nanoseconds::max();

// The dead-link bound: a controller that takes nothing written to it for this long, or sends
// nothing while it is sent heartbeats, is gone (hung firmware, a Wi-Fi controller that lost power
// while the socket stays open). It is well above the pauses of a working controller, which stops
// reading for about 1.5 s while it writes its flash.
inline constexpr std::chrono::seconds kDeadLinkBound{3};

class DeviceTransport {
 public:
  virtual ~DeviceTransport() = default;

  virtual core::TransportKind kind() const = 0;
  // The address the transport was created with.
  virtual std::string address() const = 0;
  // Opens the connection. A second call opens a new one and, on success, closes the old one.
  virtual asio::awaitable<TransportResult<void>> connect() = 0;
  // Hands every byte to the transport within `timeout`; `Timeout` when they were not all taken
  // by then (part of them may have gone out, so the connection is no longer usable for frames),
  // `Disconnected` when not connected or when the other end went away.
  virtual asio::awaitable<TransportResult<void>> send(std::span<const std::uint8_t> bytes,
                                                      std::chrono::nanoseconds timeout) = 0;
  // Fills the start of `buffer` with what arrived; 0 when nothing arrived within `timeout`.
  // `Disconnected` when not connected or when the other end went away.
  //
  // Cancelling an unfinished `recv` (for instance when a command wins a race against it) loses
  // no received byte: the transports wait for readiness and only then read, without suspending
  // between the read and the return.
  virtual asio::awaitable<TransportResult<std::size_t>> recv(std::span<std::uint8_t> buffer,
                                                             std::chrono::nanoseconds timeout) = 0;
  // Closes the connection if there is one; the transports of this library always succeed.
  virtual asio::awaitable<TransportResult<void>> disconnect() = 0;
  // The signal strength of the connection, where the transport has one (dBm).
  virtual std::optional<std::int16_t> rssi() const { return std::nullopt; }
};

}  // namespace bv::transport
