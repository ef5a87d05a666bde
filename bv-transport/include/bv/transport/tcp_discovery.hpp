#pragma once
// Finding controllers on the local network: every host 1..254 of the computer's private /24 is
// tried on the controller port at the same time, and those that accept a connection are listed.
// The prefix and the port are parameters, so a search can be pointed at loopback.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>

#include "bv/transport/device_discovery.hpp"
#include "bv/transport/tcp_transport.hpp"

namespace bv::transport {

struct TcpSweepOptions {
  std::uint16_t port = kControllerTcpPort;
  // One probe's connect time-out.
  std::chrono::nanoseconds probe_timeout = std::chrono::milliseconds(300);
  // The outer time-out is the search duration, but never less than this.
  std::chrono::nanoseconds min_outer_timeout = std::chrono::seconds(2);
};

// The prefix ("192.168.1." with the final full stop) of a private IPv4 address: 10/8,
// 172.16/12 and 192.168/16 only. Public, loopback, link-local and IPv6 addresses give none.
std::optional<std::string> private_prefix(const asio::ip::address& local);

// The fixed public address whose route tells the local address. Nothing is ever sent to it.
asio::ip::udp::endpoint route_probe_endpoint();

// The local address the system would use to reach `target`: a UDP socket is connected (which
// sends nothing) and its local address read. None when any step fails.
std::optional<asio::ip::address> route_local_address(
    const asio::ip::udp::endpoint& target = route_probe_endpoint());

// The computer's private /24 prefix, if it has one.
std::optional<std::string> find_local_prefix();

// The bound of collecting the probe results: `duration`, but at least `minimum`.
std::chrono::nanoseconds outer_timeout(std::chrono::nanoseconds duration,
                                       std::chrono::nanoseconds minimum = std::chrono::seconds(2));

// Opens and at once closes a TCP connection to "a.b.c.d:port" within `timeout`; true when it was
// accepted. Sends nothing.
asio::awaitable<bool> probe_tcp(std::string address, std::chrono::nanoseconds timeout);

class TcpDiscovery final : public DeviceDiscovery {
 public:
  // Finds the computer's private prefix now; the port is 3411.
  TcpDiscovery();
  // A search of `prefix` (e.g. "127.0.0." in tests); none makes the discovery unavailable.
  // `in_use`: addresses this application holds a connection to, in any form the TCP transport
  // takes ("a.b.c.d", "a.b.c.d:3411", "a.b.c.d:03411" name one controller). A swept host and port
  // that one of them names is listed as found under that address, without a probe, since a
  // controller takes a new connection as its new session and drops the old one.
  explicit TcpDiscovery(std::optional<std::string> prefix, TcpSweepOptions options = {},
                        std::vector<std::string> in_use = {});

  core::TransportKind kind() const override { return core::TransportKind::Tcp; }
  // The hosts that accepted a connection or are in use, in host order, each once, labelled
  // "Borvane Controller (a:p)".
  // Never fails. When the outer time-out passes first, the hosts found so far are returned.
  asio::awaitable<TransportResult<std::vector<core::DiscoveredDevice>>> discover(
      std::chrono::nanoseconds duration) override;
  // True exactly when there is a prefix.
  bool is_available() const override { return prefix_.has_value(); }

  const std::optional<std::string>& prefix() const { return prefix_; }
  std::uint16_t port() const { return options_.port; }

 private:
  struct InUse {
    asio::ip::address_v4 ip;
    std::uint16_t port;
    std::string address;  // as the connection was given it
  };

  std::optional<std::string> prefix_;
  TcpSweepOptions options_;
  std::vector<InUse> in_use_;  // those that name an IPv4 address, as every swept host is
};

}  // namespace bv::transport
