#pragma once
// The TCP transport: one connection to a controller on the local network, given by a host name
// or IPv4 address with an optional ":port" (3411 when there is none).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "bv/transport/device_transport.hpp"

namespace bv::transport {

inline constexpr std::uint16_t kControllerTcpPort = 3411;

struct TcpTransportOptions {
  // Bounds name resolution and connecting together.
  std::chrono::nanoseconds connect_timeout = std::chrono::seconds(5);
};

// Where `connect` dials: the address itself when it contains a colon anywhere, else the address
// followed by ":3411".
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
  // small segments are not delayed (TCP_NODELAY) and an earlier connection is closed; a failure
  // leaves an earlier connection open.
  asio::awaitable<TransportResult<void>> connect() override;
  // Every write failure is Disconnected.
  asio::awaitable<TransportResult<void>> send(std::span<const std::uint8_t> bytes) override;
  // 0 on time-out; Disconnected when the controller closed the connection; Io for read errors.
  asio::awaitable<TransportResult<std::size_t>> recv(std::span<std::uint8_t> buffer,
                                                     std::chrono::nanoseconds timeout) override;
  // Shuts the sending direction down, then closes. Always succeeds.
  asio::awaitable<TransportResult<void>> disconnect() override;

 private:
  struct Connection;
  std::string address_;
  TcpTransportOptions options_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace bv::transport
