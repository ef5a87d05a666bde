// The rules of the Bluetooth LE transport that need no bus: the switch-off variable, which
// peripherals a scan lists and in what order, and how a device is found by its address.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "bv/testkit/run_awaitable.hpp"
#include "bv/transport/ble_adapter.hpp"
#include "bv/transport/ble_constants.hpp"
#include "bv/transport/ble_discovery.hpp"
#include "bv/transport/ble_transport.hpp"
#include "bv/testkit/env_guard.hpp"

namespace bv::transport::ble_test {
namespace {

using testkit::EnvGuard;

// An unset variable and an empty one are separate cases, hence the optional.
struct DisableCase {
  std::optional<std::string> value;
  bool disabled;
  // GoogleTest finds this by argument-dependent lookup and uses it to show the parameter in its
  // messages.
  friend void PrintTo(const DisableCase& c, std::ostream* out) {
    *out << (c.value ? "\"" + *c.value + "\"" : std::string("unset"));
  }
};

class DisableVariable : public ::testing::TestWithParam<DisableCase> {};

// Checks the same answer at three levels: the rule applied to a given value, the rule applied to
// the real environment, and the discovery that depends on it. A change to just one of them fails
// here.
TEST_P(DisableVariable, DecidesAvailability) {
  const auto& c = GetParam();
  EnvGuard env("BORVANE_DISABLE_BLE", c.value);
  EXPECT_EQ(ble::disables_ble(c.value), c.disabled);
  EXPECT_EQ(ble::ble_disabled(), c.disabled);
  EXPECT_EQ(BleDiscovery().is_available(), !c.disabled);
}

// Bluetooth stays on only for unset, empty and exactly "0". The value is neither parsed as a
// number or a boolean nor trimmed, so "00", "false" and " 0" all switch it off.
INSTANTIATE_TEST_SUITE_P(Values, DisableVariable,
                         ::testing::Values(DisableCase{std::nullopt, false}, DisableCase{"", false},
                                           DisableCase{"0", false}, DisableCase{"1", true},
                                           DisableCase{"00", true}, DisableCase{"false", true},
                                           DisableCase{"yes", true}, DisableCase{" 0", true}));

// The check runs on every call, before the cell is consulted: the central is never made.
TEST(DisableVariable, SwitchesTheAdapterOffOnEveryCall) {
  int made = 0;
  ble::AdapterCell cell([&made]() -> std::shared_ptr<ble::BleCentral> {
    ++made;
    // A null central would be useless to the cell, but the count below shows that the factory is
    // not called.
    return nullptr;
  });
  asio::io_context io;
  for (const char* value : {"1", "yes"}) {
    // Lives for one pass of the loop, so the same cell meets both values.
    EnvGuard env("BORVANE_DISABLE_BLE", value);
    auto got = testkit::run_awaitable(io, cell.get("test"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(),
              TransportError{error::Bluetooth{"Bluetooth is switched off by BORVANE_DISABLE_BLE"}});
    EXPECT_EQ(got.error().technical_text(),
              "bluetooth is unavailable: Bluetooth is switched off by BORVANE_DISABLE_BLE");
  }
  EXPECT_EQ(made, 0);
}

SeenPeripheral seen(std::string id, std::optional<std::string> name, bool advertised,
                    std::optional<std::int16_t> rssi) {
  ble::PeripheralProperties p;
  // Copied, because id is moved into the result at the end.
  p.address = id;
  p.local_name = std::move(name);
  // The controller's service comes second, after an unrelated one, so a check of the first entry
  // alone would miss it.
  if (advertised) p.service_uuids = {"0000180f-0000-1000-8000-00805f9b34fb", std::string(ble::kServiceUuid)};
  p.rssi = rssi;
  return {std::move(id), std::move(p)};
}

// Entry 01 has no name and gets in by its service; "Borvane Fan" and the bare "Borvane" get in by
// name. The match is case-sensitive and needs the whole prefix, so "borvane fan" and "Borvan" are
// left out. Only the service makes a device likelyBorvane; a matching name alone does not.
TEST(BleDevices, AcceptsByServiceOrNamePrefixOnly) {
  const auto devices = ble_devices_from({
      seen("AA:00:00:00:00:01", std::nullopt, true, -60),
      seen("AA:00:00:00:00:02", "Borvane Fan", false, -61),
      seen("AA:00:00:00:00:03", "borvane fan", false, -62),
      seen("AA:00:00:00:00:04", "Borvan", false, -63),
      seen("AA:00:00:00:00:05", "Borvane", false, -64),
      seen("AA:00:00:00:00:06", "Heart Rate", false, -65),
      seen("AA:00:00:00:00:07", std::nullopt, false, -66),
  });
  // An ASSERT, since the indexing below would run past the end of a shorter list.
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].address, "AA:00:00:00:00:01");
  EXPECT_EQ(devices[0].label, "Unknown device");
  EXPECT_TRUE(devices[0].likelyBorvane);
  EXPECT_EQ(devices[1].label, "Borvane Fan");
  EXPECT_FALSE(devices[1].likelyBorvane);
  EXPECT_EQ(devices[2].label, "Borvane");
  for (const auto& d : devices) {
    EXPECT_EQ(d.transport, core::TransportKind::Ble);
    EXPECT_EQ(d.identity, core::DeviceIdentity{});
  }
}

// C at -40 leads. A and D tie at -70 and stay in input order, then B and E, which have no
// strength, also in input order. An unstable sort could swap either pair, and reading a missing
// strength as 0 would put B and E first.
TEST(BleDevices, StrongestFirstWithoutStrengthLastEqualKeepOrder) {
  const auto devices = ble_devices_from({
      seen("A", "Borvane A", true, -70),
      seen("B", "Borvane B", true, std::nullopt),
      seen("C", "Borvane C", true, -40),
      seen("D", "Borvane D", true, -70),
      seen("E", "Borvane E", true, std::nullopt),
  });
  std::vector<std::string> order;
  for (const auto& d : devices) order.push_back(d.address);
  EXPECT_EQ(order, (std::vector<std::string>{"C", "A", "D", "B", "E"}));
  EXPECT_EQ(devices[0].rssi, -40);
  EXPECT_EQ(devices[3].rssi, std::nullopt);
}

// A peripheral whose identifier is not the address is still found by its device address.
class NamedPeripheral final : public ble::Peripheral {
 public:
  NamedPeripheral(std::string id, std::string address)
      : id_(std::move(id)), address_(std::move(address)) {}
  std::string id() const override { return id_; }
  std::string device_address() const override { return address_; }
  // Succeeds without any properties. The lookup under test returns a plain pointer and cannot
  // await this, so it has to work from the two synchronous strings above.
  asio::awaitable<ble::BleResult<std::optional<ble::PeripheralProperties>>> properties() override {
    co_return std::optional<ble::PeripheralProperties>{};
  }
  asio::awaitable<ble::BleResult<void>> connect() override { co_return ble::BleResult<void>{}; }
  asio::awaitable<ble::BleResult<void>> discover_services() override {
    co_return ble::BleResult<void>{};
  }
  std::vector<ble::Characteristic> characteristics() const override { return {}; }
  asio::awaitable<ble::BleResult<void>> subscribe(const ble::Characteristic&) override {
    co_return ble::BleResult<void>{};
  }
  asio::awaitable<ble::BleResult<ble::NotificationStream>> notifications() override {
    // There is no stream to hand out, so this is the one operation here that reports a failure.
    co_return std::unexpected(ble::ble_failure("none"));
  }
  asio::awaitable<ble::BleResult<void>> write_without_response(
      const ble::Characteristic&, std::span<const std::uint8_t>, std::chrono::milliseconds) override {
    co_return ble::BleResult<void>{};
  }
  asio::awaitable<ble::BleResult<void>> disconnect() override { co_return ble::BleResult<void>{}; }
  void release() noexcept override {}

 private:
  std::string id_;
  std::string address_;
};

// The first peripheral has an identifier unlike its address and must be found by either one. The
// second has the same text for both. The address ending in 03 belongs to neither, which gives a
// null pointer rather than an error.
TEST(BleFind, ByIdentifierThenByDeviceAddress) {
  const std::vector<std::shared_ptr<ble::Peripheral>> list = {
      std::make_shared<NamedPeripheral>("7d444840-9dc0-11d1-b245-5ffdce74fad2", "C0:FF:EE:00:00:01"),
      std::make_shared<NamedPeripheral>("C0:FF:EE:00:00:02", "C0:FF:EE:00:00:02"),
  };
  EXPECT_EQ(BleTransport::find(list, "7d444840-9dc0-11d1-b245-5ffdce74fad2"), list[0]);
  EXPECT_EQ(BleTransport::find(list, "C0:FF:EE:00:00:01"), list[0]);
  EXPECT_EQ(BleTransport::find(list, "C0:FF:EE:00:00:02"), list[1]);
  EXPECT_EQ(BleTransport::find(list, "C0:FF:EE:00:00:03"), nullptr);
}

}  // namespace
}  // namespace bv::transport::ble_test
