/*
 * Ties the serial, BLE and TCP back ends together for finding controllers and for opening one. A
 * search builds the back ends from the settings, keeps those that are wanted and available, and
 * awaits their scans through gather. A back end that fails contributes an empty list, so the
 * others' results still count. The lists are then merged and put into presentation order.
 */
#include "bv/transport/registry.hpp"

#include <algorithm>

#include "bv/core/log.hpp"
#include "bv/transport/ble_discovery.hpp"
#include "bv/transport/ble_transport.hpp"
#include "bv/transport/serial_discovery.hpp"
#include "bv/transport/serial_transport.hpp"
#include "bv/transport/tcp_transport.hpp"
#include "device_order.hpp"
#include "bv/transport/async/gather.hpp"

namespace bv::transport {

namespace {

constexpr std::string_view kLogTarget = "bv_transport";

// Owns the back end, so the object stays alive in the coroutine's frame until its scan has ended.
asio::awaitable<std::vector<core::DiscoveredDevice>> run_backend(
    std::unique_ptr<DeviceDiscovery> discovery, std::chrono::nanoseconds duration) {
  auto found = co_await discovery->discover(duration);
  if (!found) {
    log::debug(kLogTarget, "discovery unavailable: " + found.error().technical_text(),
               {{"kind", core::text_form(discovery->kind())}});
    co_return std::vector<core::DiscoveredDevice>{};
  }
  co_return std::move(*found);
}

std::string duration_text(std::chrono::nanoseconds d) {
  // The cast cuts off fractions: 1,999,999 ns is shown as 1ms.
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + "ms";
}

}  // namespace

std::vector<std::unique_ptr<DeviceDiscovery>> discoveries(const DiscoverySettings& settings) {
  std::vector<std::unique_ptr<DeviceDiscovery>> list;
  list.push_back(std::make_unique<SerialDiscovery>(settings.serial_ports));
  list.push_back(std::make_unique<BleDiscovery>());
  // The TCP addresses of linked devices are handed to TcpDiscovery as already in use; links over
  // other transports are left out.
  std::vector<std::string> tcp_in_use;
  for (const auto& device : settings.linked) {
    if (device.transport == core::TransportKind::Tcp) tcp_in_use.push_back(device.address);
  }
  // The prefix function is optional and, when set, is called here, so each new list gets its
  // current answer.
  list.push_back(std::make_unique<TcpDiscovery>(settings.tcp_prefix ? settings.tcp_prefix() : std::nullopt,
                                                settings.tcp, std::move(tcp_in_use)));
  return list;
}

TransportResult<std::unique_ptr<DeviceTransport>> open(const core::DiscoveredDevice& device) {
  switch (device.transport) {
    case core::TransportKind::Serial:
      return std::make_unique<SerialTransport>(device.address, kControllerBaud);
    case core::TransportKind::Tcp:
      return std::make_unique<TcpTransport>(device.address);
    case core::TransportKind::Ble:
      return std::make_unique<BleTransport>(device.address);
    case core::TransportKind::Spp:
      // Spp has no transport here and falls through to the Unsupported error below the switch.
      break;
  }
  return std::unexpected(TransportError{error::Unsupported{}});
}

asio::awaitable<std::vector<core::DiscoveredDevice>> discover(
    std::chrono::nanoseconds duration, std::vector<core::TransportKind> kinds,
    DiscoverySettings settings) {
  co_return co_await discover_with(discoveries(settings), duration, std::move(kinds));
}

asio::awaitable<std::vector<core::DiscoveredDevice>> discover_with(
    std::vector<std::unique_ptr<DeviceDiscovery>> backends, std::chrono::nanoseconds duration,
    std::vector<core::TransportKind> kinds) {
  log::debug(kLogTarget, "scanning for controllers",
             {{"kinds", core::text_form(kinds)}, {"duration", duration_text(duration)}});
  std::vector<asio::awaitable<std::vector<core::DiscoveredDevice>>> tasks;
  for (auto& backend : backends) {
    // With an empty list of kinds nothing matches, and the result is empty.
    if (std::ranges::find(kinds, backend->kind()) == kinds.end()) continue;
    if (!backend->is_available()) continue;
    // An asio awaitable doesn't start until it is awaited, so this only prepares the scans; they
    // begin with gather.
    tasks.push_back(run_backend(std::move(backend), duration));
  }
  // The back ends in use have been moved into their tasks, leaving null pointers; this destroys
  // the skipped ones before the wait.
  backends.clear();
  std::vector<core::DiscoveredDevice> merged;
  if (tasks.empty()) co_return merged;
  for (auto& found : co_await gather(std::move(tasks))) {
    if (!found) continue;  // the task ended abnormally
    // Lists are joined as they are, so a controller reported by two back ends appears twice.
    merged.insert(merged.end(), std::make_move_iterator(found->begin()),
                  std::make_move_iterator(found->end()));
  }
  // Sorted only after merging, so that the order holds across back ends.
  sort_devices(merged);
  co_return merged;
}

}  // namespace bv::transport
