// Bluetooth LE discovery through the real D-Bus path against the fake BlueZ, and what happens
// when there is no adapter, no BlueZ or a BlueZ that never answers.

#include <thread>

#include <gtest/gtest.h>

#include "ble_fixture.hpp"
#include "bv/testkit/fake_controller.hpp"
#include "bv/transport/ble_discovery.hpp"
#include "bv/transport/registry.hpp"
#include "bv/transport/tcp_discovery.hpp"
#include "bv/testkit/env_guard.hpp"

namespace bv::transport::ble_test {
namespace {

testkit::FakeBleDevice plain(std::string address, std::optional<std::string> name,
                             std::optional<std::int16_t> rssi, bool cached) {
  testkit::FakeBleDevice d;
  d.address = std::move(address);
  d.name = std::move(name);
  d.rssi = rssi;
  d.cached = cached;
  return d;
}

class BleDiscoveryTest : public BleFixture {
  EnvGuard enabled_{"BORVANE_DISABLE_BLE", std::nullopt};
};

TEST_F(BleDiscoveryTest, ListsControllersByServiceOrNameStrongestFirst) {
  testkit::FakeBluezOptions options;
  // Advertising the service: found by the filtered scan.
  options.devices.push_back(testkit::fake_controller_device("C0:FF:EE:00:00:01", std::nullopt, -70));
  options.devices.push_back(testkit::fake_controller_device("C0:FF:EE:00:00:02", "Borvane Desk", std::nullopt));
  options.devices.push_back(testkit::fake_controller_device("C0:FF:EE:00:00:03", "Borvane Rig", -40));
  // Known to BlueZ from before, not advertising the service: only the name decides.
  options.devices.push_back(plain("C0:FF:EE:00:00:04", "Borvane Fan", -55, true));
  options.devices.push_back(plain("C0:FF:EE:00:00:05", "borvane fan", -30, true));
  options.devices.push_back(plain("C0:FF:EE:00:00:06", "Borvan", -30, true));
  options.devices.push_back(plain("C0:FF:EE:00:00:07", std::nullopt, -30, true));
  // Not advertising the service and not known: the filtered scan never shows it.
  options.devices.push_back(plain("C0:FF:EE:00:00:08", "Borvane Hidden", -20, false));
  start(std::move(options));

  BleDiscovery discovery(*cell_);
  auto found = run(discovery.discover(kScan));
  ASSERT_TRUE(found) << found.error();

  std::vector<std::tuple<std::string, std::string, bool, std::optional<std::int16_t>>> got;
  for (const auto& d : *found) {
    EXPECT_EQ(d.transport, core::TransportKind::Ble);
    EXPECT_EQ(d.identity, core::DeviceIdentity{});
    got.emplace_back(d.address, d.label, d.likelyBorvane, d.rssi);
  }
  using Row = std::tuple<std::string, std::string, bool, std::optional<std::int16_t>>;
  EXPECT_EQ(got, (std::vector<Row>{
                     Row{"C0:FF:EE:00:00:03", "Borvane Rig", true, -40},
                     Row{"C0:FF:EE:00:00:04", "Borvane Fan", false, -55},
                     Row{"C0:FF:EE:00:00:01", "Unknown device", true, -70},
                     Row{"C0:FF:EE:00:00:02", "Borvane Desk", true, std::nullopt},
                 }));

  const auto filter = bluez_->discovery_filter();
  ASSERT_TRUE(filter);
  EXPECT_EQ(filter->uuids, (std::vector<std::string>{"f2a80001-9c5b-4f2e-9b3a-1d7e6c8a4f10"}));
  EXPECT_EQ(filter->transport, "le");
  EXPECT_EQ(bluez_->scans_started(), 1);
  EXPECT_FALSE(bluez_->discovering());  // the scan was stopped
}

TEST_F(BleDiscoveryTest, WithoutAnAdapterBluetoothIsUnavailableAndTriedAgain) {
  testkit::FakeBluezOptions options;
  options.adapter = false;
  start(std::move(options));
  BleDiscovery discovery(*cell_);
  for (int i = 0; i < 2; ++i) {
    auto found = run(discovery.discover(kScan));
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), TransportError{error::Bluetooth{"no Bluetooth adapter"}});
    EXPECT_FALSE(cell_->filled());
  }
}

TEST_F(BleDiscoveryTest, WithoutBluezBluetoothIsUnavailable) {
  start_bus();  // a bus on which nobody owns org.bluez
  BleDiscovery discovery(*cell_);
  auto found = run(discovery.discover(kScan));
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind(), TransportErrorKind::Bluetooth);
  EXPECT_NE(found.error().technical_text().find("org.bluez"), std::string::npos)
      << found.error().technical_text();
}

TEST_F(BleDiscoveryTest, ABluezThatNeverAnswersGivesAnErrorNotAHang) {
  testkit::FakeBluezOptions stuck;
  stuck.stuck = true;
  start(std::move(stuck));
  auto options = bluez_options(bus_->address());
  options.call_timeout = 200ms;
  ble::AdapterCell cell([options] { return ble::make_bluez_central(options); });
  BleDiscovery discovery(cell);
  auto found = run(discovery.discover(kScan));
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind(), TransportErrorKind::Bluetooth);
}

// A call still waiting for a silent BlueZ when the bus goes ends as a lost bus, not at its limit.
TEST_F(BleDiscoveryTest, ACallWaitingWhenTheBusGoesEndsAsALostBus) {
  testkit::FakeBluezOptions stuck;
  stuck.stuck = true;
  start(std::move(stuck));
  auto options = bluez_options(bus_->address());
  options.call_timeout = 120s;  // far past the test's own limit: only the bus's end can end the call
  const auto central = ble::make_bluez_central(options);
  std::thread ender([this] {
    std::this_thread::sleep_for(300ms);  // the call is on its way by then (if not, it fails as lost too)
    bus_.reset();
  });
  auto listed = run([&]() -> asio::awaitable<ble::BleResult<std::vector<std::shared_ptr<ble::Adapter>>>> {
    co_return co_await central->adapters();
  }());
  ender.join();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind, ble::BleErrorKind::BusLost) << listed.error().text;
}

TEST_F(BleDiscoveryTest, AnUnreachableBusGivesAnError) {
  ble::AdapterCell cell([] {
    return ble::make_bluez_central({.bus_address = "unix:path=/nonexistent/bv-no-bus"});
  });
  BleDiscovery discovery(cell);
  auto found = run(discovery.discover(kScan));
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind(), TransportErrorKind::Bluetooth);
}

// The merged search still returns the other transports' controllers when Bluetooth fails.
TEST_F(BleDiscoveryTest, OtherTransportsGoOnWithoutBluez) {
  start_bus();
  auto controller = testkit::FakeController::listen_tcp();
  ASSERT_TRUE(controller) << controller.error();
  std::vector<std::unique_ptr<DeviceDiscovery>> backends;
  backends.push_back(std::make_unique<BleDiscovery>(*cell_));
  backends.push_back(std::make_unique<TcpDiscovery>(
      "127.0.0.", TcpSweepOptions{.port = (*controller)->port(),
                                  .probe_timeout = 300ms,
                                  .min_outer_timeout = 2000ms}));
  const auto merged = run(discover_with(std::move(backends), kScan,
                                        {core::TransportKind::Ble, core::TransportKind::Tcp}));
  ASSERT_FALSE(merged.empty());
  for (const auto& d : merged) EXPECT_EQ(d.transport, core::TransportKind::Tcp);
  EXPECT_EQ(merged.front().address, (*controller)->address());
}

// The process-wide adapter is BlueZ on the system bus, whose address D-Bus takes from
// DBUS_SYSTEM_BUS_ADDRESS; a failure there is not stored either.
TEST_F(BleDiscoveryTest, TheProcessAdapterReportsAMissingBluezAndStaysEmpty) {
  start_bus();
  EnvGuard system_bus("DBUS_SYSTEM_BUS_ADDRESS", bus_->address());
  for (int i = 0; i < 2; ++i) {
    auto adapter = run(ble::adapter("test"));
    ASSERT_FALSE(adapter);
    EXPECT_EQ(adapter.error().kind(), TransportErrorKind::Bluetooth);
    EXPECT_FALSE(ble::process_adapter_cell().filled());
  }
}

}  // namespace
}  // namespace bv::transport::ble_test
