#pragma once
// How the commands and the controller's device manager look for controllers: one function for
// both, so a host (or a test) that confines the search to loopback confines every search.

#include <chrono>
#include <functional>
#include <vector>

#include <asio/awaitable.hpp>

#include "bv/core/device.hpp"

namespace bv::app::commands {

// Looks for controllers of the given kinds for at most the given time; those in `linked` (the
// controller this application holds a link to) are listed without being reached out to (see
// `transport::DiscoverySettings::linked`). Empty: the computer's own serial ports, Bluetooth and
// network.
using DiscoverFn = std::function<asio::awaitable<std::vector<core::DiscoveredDevice>>(
    std::chrono::nanoseconds limit, std::vector<core::TransportKind> kinds,
    std::vector<core::DiscoveredDevice> linked)>;

// A search that sweeps loopback (127.0.0.) instead of the machine's network, for test programs;
// serial ports and Bluetooth are searched as usual (tests turn Bluetooth off).
DiscoverFn loopback_discovery();

}  // namespace bv::app::commands
