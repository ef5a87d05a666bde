#pragma once
// A private bus with a fake BlueZ on it, and an adapter cell that reaches it through the real
// BlueZ central (the transport's and the link's Bluetooth tests).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include <asio/io_context.hpp>

#include "bv/testkit/env_guard.hpp"
#include "bv/testkit/fake_bluez.hpp"
#include "bv/testkit/private_bus.hpp"
#include "bv/testkit/run_awaitable.hpp"
#include "bv/transport/ble_adapter.hpp"
#include "bv/transport/ble_bluez.hpp"
#include "bv/transport/ble_transport.hpp"

namespace bv::transport::ble_test {

using testkit::EnvGuard;

using namespace std::chrono_literals;

// Short scans: the fake publishes what a scan finds before it answers StartDiscovery.
inline constexpr auto kScan = 50ms;
inline const BleTransportOptions kQuickConnect{.connect_scan = kScan};

inline ble::BluezOptions bluez_options(const std::string& address) {
  return {.bus_address = address, .call_timeout = 3000ms, .connect_timeout = 3000ms,
          .services_timeout = 3000ms};
}

class BleFixture : public ::testing::Test {
 protected:
  void start_bus() {
    auto bus = testkit::PrivateBus::start();
    ASSERT_TRUE(bus) << bus.error();
    bus_ = std::move(*bus);
    cell_ = std::make_unique<ble::AdapterCell>(
        [options = bluez_options(bus_->address())] { return ble::make_bluez_central(options); });
  }
  void start(testkit::FakeBluezOptions options) {
    start_bus();
    auto bluez = testkit::FakeBluez::start(bus_->address(), std::move(options));
    ASSERT_TRUE(bluez) << bluez.error();
    bluez_ = std::move(*bluez);
  }
  void TearDown() override {
    io_.run();  // lets notification pumps and late answers finish
    transport_.reset();
    io_.restart();
    io_.run();
    cell_.reset();
    bluez_.reset();
    bus_.reset();
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return testkit::run_awaitable(io_, std::move(task));
  }

  BleTransport& transport(const std::string& address) {
    transport_ = std::make_unique<BleTransport>(address, *cell_, kQuickConnect);
    return *transport_;
  }

  asio::io_context io_;
  std::unique_ptr<testkit::PrivateBus> bus_;
  std::unique_ptr<testkit::FakeBluez> bluez_;
  std::unique_ptr<ble::AdapterCell> cell_;
  std::unique_ptr<BleTransport> transport_;
};

}  // namespace bv::transport::ble_test
