#pragma once
// One way of finding controllers. A discovery object serves one search: the registry makes it,
// moves it into its own task and drops it when the search ends.

#include <chrono>
#include <vector>

#include <asio/awaitable.hpp>

#include "bv/core/device.hpp"
#include "bv/transport/transport_error.hpp"

namespace bv::transport {

class DeviceDiscovery {
 public:
  virtual ~DeviceDiscovery() = default;

  virtual core::TransportKind kind() const = 0;
  // Searches; `duration` is the time the search may take (each implementation says how it uses
  // it).
  virtual asio::awaitable<TransportResult<std::vector<core::DiscoveredDevice>>> discover(
      std::chrono::nanoseconds duration) = 0;
  // Whether the search can run on this computer now.
  virtual bool is_available() const { return true; }
};

}  // namespace bv::transport
