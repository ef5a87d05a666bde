#pragma once
// The transport registry: every way of finding controllers, the transport for a found one, and
// the merged search over the chosen kinds.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "bv/core/device.hpp"
#include "bv/transport/device_discovery.hpp"
#include "bv/transport/device_transport.hpp"
#include "bv/serial/port_listing.hpp"
#include "bv/transport/tcp_discovery.hpp"

namespace bv::transport {

// What the discoveries search. The defaults are the computer's own ports and network; tests
// point them at injected port lists and at loopback.
struct DiscoverySettings {
  serial::PortLister serial_ports = serial::enumerate_ports;
  // The /24 prefix the TCP search sweeps, looked up anew for every `discoveries` call.
  std::function<std::optional<std::string>()> tcp_prefix = find_local_prefix;
  TcpSweepOptions tcp;
  // The controllers this application is linked to: found without being reached out to (see
  // `TcpDiscovery`).
  std::vector<core::DiscoveredDevice> linked;
};

// A new list of the three discoveries, always serial, Bluetooth LE, TCP.
std::vector<std::unique_ptr<DeviceDiscovery>> discoveries(const DiscoverySettings& settings = {});

// A new, unconnected transport for a found controller (only `transport` and `address` are
// read); no input or output happens. `spp` has no transport: `Unsupported`.
TransportResult<std::unique_ptr<DeviceTransport>> open(const core::DiscoveredDevice& device);

// Runs the available discoveries of the given kinds (a kind listed twice counts once)
// concurrently and merges their entries: likely controllers first, then by label byte by byte,
// equal entries in backend order (serial, Bluetooth LE, TCP) and each backend's own order.
// Never fails: a failing backend is logged at debug level and contributes nothing.
asio::awaitable<std::vector<core::DiscoveredDevice>> discover(
    std::chrono::nanoseconds duration, std::vector<core::TransportKind> kinds,
    DiscoverySettings settings = {});

// `discover` over a given list of discoveries, in the given order.
asio::awaitable<std::vector<core::DiscoveredDevice>> discover_with(
    std::vector<std::unique_ptr<DeviceDiscovery>> backends, std::chrono::nanoseconds duration,
    std::vector<core::TransportKind> kinds);

}  // namespace bv::transport
