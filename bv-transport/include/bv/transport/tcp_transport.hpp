#pragma once
// The TCP transport: one connection to a controller on the local network, given by a host name,
// an IPv4 address or an IPv6 address in brackets ("[fe80::1]"), each with an optional ":port"
// (3411 when there is none); a bare IPv6 address ("::1") takes the default port.

#include <chrono>
#include <cstdint>
#include <memory>
#include <expected>
#include <string>

#include "bv/transport/device_transport.hpp"

namespace bv::transport {

inline constexpr std::uint16_t kControllerTcpPort = 3411;

struct TcpTransportOptions {
  // Bounds name resolution and connecting together.
  std::chrono::nanoseconds connect_timeout = std::chrono::seconds(5);
};

// How long an unacknowledged write or a dead peer may keep the connection open: the socket's
// TCP_USER_TIMEOUT, and keep-alive probes after this much idle time.
inline constexpr std::chrono::seconds kTcpUserTimeout{5};
inline constexpr std::chrono::seconds kTcpKeepAliveIdle{2};

// The host and port an address names.
struct TcpHostPort {
  std::string host;  // an IPv6 address without its brackets
  std::uint16_t port = kControllerTcpPort;
  friend bool operator==(const TcpHostPort&, const TcpHostPort&) = default;
};

// "host", "host:port", "a.b.c.d[:port]", "[v6]" or "[v6]:port", or a bare IPv6 address; the error
// is the text of a malformed one ("invalid port in address ...").
std::expected<TcpHostPort, std::string> parse_tcp_address(const std::string& address);

// Where `connect` dials, as "host:port" ("[v6]:port" for IPv6): the address with the default
// port added when it names none.
std::string tcp_target(const std::string& address);

class TcpTransport final : public DeviceTransport {
 public:
  explicit TcpTransport(std::string address, TcpTransportOptions options = {});
  ~TcpTransport() override;
  TcpTransport(const TcpTransport&) = delete;
  TcpTransport& operator=(const TcpTransport&) = delete;

  core::TransportKind kind() const override { return core::TransportKind::Tcp; }
  std::string address() const override { return address_; }
  // NotFound (refused, host unreachable), Timeout, or Io with the system's text. On success
  // small segments are not delayed (TCP_NODELAY), a dead peer is noticed within a few seconds
  // (keep-alive, TCP_USER_TIMEOUT), and an earlier connection is closed; a failure leaves an
  // earlier connection open. The socket is close-on-exec.
  asio::awaitable<TransportResult<void>> connect() override;
  // Timeout when the controller took nothing for the rest of `timeout`; every other write
  // failure is Disconnected.
  asio::awaitable<TransportResult<void>> send(std::span<const std::uint8_t> bytes,
                                              std::chrono::nanoseconds timeout) override;
  // 0 on time-out; Disconnected when the controller closed the connection; Io for read errors.
  asio::awaitable<TransportResult<std::size_t>> recv(std::span<std::uint8_t> buffer,
                                                     std::chrono::nanoseconds timeout) override;
  // Shuts the sending direction down, then closes. Always succeeds.
  asio::awaitable<TransportResult<void>> disconnect() override;

 private:
  struct Connection;
  std::string address_;
  TcpTransportOptions options_;
  // Shared with the send or read in flight: closing or replacing the connection while one waits
  // on the socket must not free the socket before that wait has completed (its cancellation
  // stays registered with the socket until then).
  std::shared_ptr<Connection> connection_;
};

}  // namespace bv::transport
