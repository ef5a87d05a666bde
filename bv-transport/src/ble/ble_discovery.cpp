/*
 * Scans for a limited time and turns what the adapter saw into a sorted device list. `discover`
 * takes the adapter from the cell, scans with a service filter, waits, stops, then reads each
 * peripheral's properties and passes the readable ones to `ble_devices_from`, which filters,
 * labels and sorts without touching the adapter. No adapter, a scan that does not start or a
 * failed peripheral listing ends it with an error.
 */
#include "bv/transport/ble_discovery.hpp"

#include <algorithm>

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "bv/transport/ble_constants.hpp"

namespace bv::transport {

namespace {

// Built outside the co_await: g++ 12 miscompiles an initializer list inside one.
std::vector<std::string> service_filter() { return {std::string(ble::kServiceUuid)}; }

constexpr std::string_view kPurpose = "searching for controllers";

bool advertises_service(const ble::PeripheralProperties& p) {
  return std::ranges::find(p.service_uuids, ble::kServiceUuid) != p.service_uuids.end();
}

}  // namespace

BleDiscovery::BleDiscovery() : cell_(&ble::process_adapter_cell()) {}
BleDiscovery::BleDiscovery(ble::AdapterCell& cell) : cell_(&cell) {}

bool BleDiscovery::is_available() const { return !ble::ble_disabled(); }

std::vector<core::DiscoveredDevice> ble_devices_from(const std::vector<SeenPeripheral>& seen) {
  std::vector<core::DiscoveredDevice> devices;
  for (const auto& [id, props] : seen) {
    const bool advertised = advertises_service(props);
    const std::string name = props.local_name.value_or(std::string(ble::kUnknownDeviceLabel));
    // The name prefix alone is enough, so a device seen without the service UUID is still listed,
    // with `likelyBorvane` false.
    if (!advertised && !name.starts_with(ble::kNamePrefix)) continue;
    core::DiscoveredDevice device;
    device.address = id;
    device.transport = core::TransportKind::Ble;
    device.label = name;
    device.likelyBorvane = advertised;
    device.rssi = props.rssi;
    devices.push_back(std::move(device));
  }
  std::ranges::stable_sort(devices, [](const core::DiscoveredDevice& a,
                                       const core::DiscoveredDevice& b) {
    // Strongest signal first, devices without a reading last: -40, -70, none. Two without a
    // reading compare as equal, which keeps the ordering strict and leaves them in the order seen.
    if (a.rssi.has_value() != b.rssi.has_value()) return a.rssi.has_value();
    return a.rssi.has_value() && *a.rssi > *b.rssi;
  });
  return devices;
}

asio::awaitable<TransportResult<std::vector<core::DiscoveredDevice>>> BleDiscovery::discover(
    std::chrono::nanoseconds duration) {
  auto adapter = co_await cell_->get(kPurpose);
  if (!adapter) co_return std::unexpected(adapter.error());
  auto& a = **adapter;

  if (auto started = co_await a.start_scan(service_filter()); !started) {
    co_return std::unexpected(io_error(started.error().text));
  }
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Caps the wait at one day, so even `nanoseconds::max()` gives a scan that ends.
  timer.expires_after(std::min(duration, std::chrono::nanoseconds(std::chrono::hours(24))));
  co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  (void)co_await a.stop_scan();  // a failure to stop changes nothing about what was seen

  auto peripherals = co_await a.peripherals();
  if (!peripherals) co_return std::unexpected(io_error(peripherals.error().text));
  std::vector<SeenPeripheral> seen;
  for (const auto& peripheral : *peripherals) {
    auto props = co_await peripheral->properties();
    if (!props || !*props) continue;  // unreadable or absent: left out
    seen.push_back({peripheral->id(), std::move(**props)});
  }
  co_return ble_devices_from(seen);
}

}  // namespace bv::transport
