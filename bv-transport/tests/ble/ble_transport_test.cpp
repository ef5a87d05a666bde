// The Bluetooth LE transport through the real D-Bus path against the fake BlueZ: connecting,
// choosing the characteristics, writes of at most 20 bytes, notifications into `recv` with their
// leftovers, and the connection's end.

#include <gtest/gtest.h>

#include <numeric>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <asio/steady_timer.hpp>

#include "ble_fixture.hpp"
#include "bv/testkit/env_guard.hpp"

namespace bv::transport::ble_test {
namespace {

constexpr const char* kAddress = "C0:FF:EE:00:00:01";

std::vector<std::uint8_t> counting(std::size_t n, std::uint8_t from = 0) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), from);
  return v;
}

// A device with the controller's characteristics that answers nothing: what arrives is what
// the test notifies.
testkit::FakeBleDevice silent_device(std::optional<std::int16_t> rssi = -55) {
  auto d = testkit::fake_controller_device(kAddress, "Borvane Test", rssi);
  d.controller = false;
  return d;
}

class BleTransportTest : public BleFixture {
 protected:
  void start_with(testkit::FakeBleDevice device) {
    testkit::FakeBluezOptions options;
    options.devices.push_back(std::move(device));
    start(std::move(options));
  }
  EnvGuard enabled_{"BORVANE_DISABLE_BLE", std::nullopt};
};

TEST_F(BleTransportTest, SendsInPiecesOfAtMostTwentyBytesAsCommands) {
  start_with(silent_device());
  auto& t = transport(kAddress);
  const auto bytes = counting(45);
  run([&]() -> asio::awaitable<void> {
    auto connected = co_await t.connect();
    EXPECT_TRUE(connected) << (connected ? "" : connected.error().technical_text());
    EXPECT_TRUE(co_await t.send(bytes, kDeadLinkBound));
    const std::span<const std::uint8_t> nothing;
    EXPECT_TRUE(co_await t.send(nothing, kDeadLinkBound));
    EXPECT_TRUE(co_await t.send(counting(20, 100), kDeadLinkBound));
    co_await t.disconnect();
  }());
  const auto writes = bluez_->writes();
  ASSERT_EQ(writes.size(), 4u);
  const std::vector<std::vector<std::uint8_t>> expected = {
      {bytes.begin(), bytes.begin() + 20}, {bytes.begin() + 20, bytes.begin() + 40},
      {bytes.begin() + 40, bytes.end()}, counting(20, 100)};
  for (std::size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(writes[i].value, expected[i]) << i;
    EXPECT_EQ(writes[i].characteristic, testkit::kFakeControllerWrite);
    EXPECT_EQ(writes[i].type, "command");
    EXPECT_EQ(writes[i].address, kAddress);
  }
}

TEST_F(BleTransportTest, ASendWithNoTimeLeftIsStillTriedOnce) {
  // The link's closing zero frame after a failed write: no time to wait, one attempt to write.
  start_with(silent_device());
  auto& t = transport(kAddress);
  const auto frame = counting(12);
  run([&]() -> asio::awaitable<void> {
    auto connected = co_await t.connect();
    EXPECT_TRUE(connected) << (connected ? "" : connected.error().technical_text());
    // Whether BlueZ's answer comes within the attempt's short wait is the machine's business;
    // that the write reached BlueZ is the transport's.
    (void)co_await t.send(frame, std::chrono::nanoseconds::zero());
    co_await t.disconnect();
  }());
  ASSERT_TRUE(bluez_->wait_until([](const testkit::FakeBluez& b) { return !b.writes().empty(); }));
  const auto writes = bluez_->writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].value, frame);
  EXPECT_EQ(writes[0].type, "command");
}

TEST_F(BleTransportTest, ServesLeftoversFirstWithoutWaiting) {
  start_with(silent_device());
  auto& t = transport(kAddress);
  const auto value = counting(30);
  std::vector<std::uint8_t> got;
  run([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await t.connect());
    EXPECT_TRUE(bluez_->notifying(kAddress));
    EXPECT_TRUE(bluez_->notify(kAddress, value));
    std::array<std::uint8_t, 16> buffer{};
    auto first = co_await t.recv(buffer, 5s);
    EXPECT_EQ(first, 16u);
    got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(first.value_or(0)));
    // No time at all: the rest comes from the leftovers.
    auto second = co_await t.recv(buffer, 0ns);
    EXPECT_EQ(second, 14u);
    got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(second.value_or(0)));
    // Nothing more arrives: 0, not an error.
    EXPECT_EQ(co_await t.recv(buffer, 20ms), 0u);
    co_await t.disconnect();
  }());
  EXPECT_EQ(got, value);
}

TEST_F(BleTransportTest, UnconnectedUseIsDisconnectedAndDisconnectAlwaysSucceeds) {
  start_with(silent_device());
  auto& t = transport(kAddress);
  run([&]() -> asio::awaitable<void> {
    std::array<std::uint8_t, 8> buffer{};
    const std::array<std::uint8_t, 3> bytes{1, 2, 3};
    EXPECT_EQ(co_await t.send(bytes, kDeadLinkBound), std::unexpected(disconnected()));
    EXPECT_EQ(co_await t.recv(buffer, 10ms), std::unexpected(disconnected()));
    EXPECT_TRUE(co_await t.disconnect());
    EXPECT_TRUE(co_await t.connect());
    EXPECT_TRUE(co_await t.disconnect());
    EXPECT_TRUE(co_await t.disconnect());
    EXPECT_EQ(co_await t.send(bytes, kDeadLinkBound), std::unexpected(disconnected()));
    EXPECT_EQ(co_await t.recv(buffer, 10ms), std::unexpected(disconnected()));
  }());
  EXPECT_EQ(t.kind(), core::TransportKind::Ble);
  EXPECT_EQ(t.address(), kAddress);
  EXPECT_TRUE(bluez_->wait_until([](const testkit::FakeBluez& b) { return !b.connected(kAddress); }));
}

TEST_F(BleTransportTest, ReadsTheSignalStrengthOnceAtConnect) {
  start_with(silent_device(-48));
  auto& t = transport(kAddress);
  EXPECT_EQ(t.rssi(), std::nullopt);
  run([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await t.connect());
    EXPECT_EQ(t.rssi(), -48);
    co_await t.disconnect();
  }());
  EXPECT_EQ(t.rssi(), -48);  // kept from the last successful connect
}

TEST_F(BleTransportTest, ADeviceNotSeenIsNotFound) {
  start_with(silent_device());
  auto& t = transport("C0:FF:EE:00:00:99");
  const auto r = run(t.connect());
  EXPECT_EQ(r, std::unexpected(TransportError{error::NotFound{}}));
}

TEST_F(BleTransportTest, ARefusedConnectionIsAnIoError) {
  auto device = silent_device();
  device.refuse_connect = true;
  start_with(device);
  const auto r = run(transport(kAddress).connect());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), io_error("le-connection-abort-by-local"));
}

struct MissingCase {
  const char* name;
  std::vector<testkit::FakeGattCharacteristic> characteristics;
  friend void PrintTo(const MissingCase& c, std::ostream* out) { *out << c.name; }
};

class MissingCharacteristics : public BleTransportTest,
                               public ::testing::WithParamInterface<MissingCase> {};

// A device that lacks either characteristic, or whose notify characteristic cannot notify, is no
// controller; the connection made to look at it is closed again.
TEST_P(MissingCharacteristics, FailTheHandshakeAndDisconnect) {
  auto device = silent_device();
  device.characteristics = GetParam().characteristics;
  start_with(device);
  const auto r = run(transport(kAddress).connect());
  EXPECT_EQ(r, std::unexpected(TransportError{error::HandshakeFailed{}}));
  EXPECT_EQ(bluez_->connects(kAddress), 1);
  EXPECT_TRUE(bluez_->wait_until([](const testkit::FakeBluez& b) { return !b.connected(kAddress); }));
  EXPECT_EQ(bluez_->disconnects(kAddress), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MissingCharacteristics,
    ::testing::Values(
        MissingCase{"NoWrite", {{testkit::kFakeControllerNotify, {"notify"}}}},
        MissingCase{"NoNotify", {{testkit::kFakeControllerWrite, {"write-without-response"}}}},
        MissingCase{"NotifyWithoutTheNotifyProperty",
                    {{testkit::kFakeControllerWrite, {"write-without-response"}},
                     {testkit::kFakeControllerNotify, {"read", "indicate"}}}},
        MissingCase{"None", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The write characteristic is taken with any properties; the notify one only with Notify, the
// first such one.
TEST_F(BleTransportTest, PicksTheFirstNotifyCharacteristicThatCanNotify) {
  auto device = silent_device();
  device.characteristics = {{"0000fff1-0000-1000-8000-00805f9b34fb", {"notify"}},
                            {testkit::kFakeControllerWrite, {"read"}},
                            {testkit::kFakeControllerNotify, {"read"}},
                            {testkit::kFakeControllerNotify, {"notify"}}};
  start_with(device);
  auto& t = transport(kAddress);
  run([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await t.connect());
    const std::array<std::uint8_t, 2> bytes{7, 8};
    EXPECT_TRUE(co_await t.send(bytes, kDeadLinkBound));
    co_await t.disconnect();
  }());
  ASSERT_EQ(bluez_->writes().size(), 1u);
  EXPECT_EQ(bluez_->writes()[0].characteristic, testkit::kFakeControllerWrite);
}

// A second connect lets the previous peripheral go first instead of leaving it connected.
TEST_F(BleTransportTest, ASecondConnectDisconnectsThePreviousPeripheralFirst) {
  start_with(silent_device());
  auto& t = transport(kAddress);
  int disconnects_before_second = -1;
  run([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await t.connect());
    EXPECT_EQ(bluez_->disconnects(kAddress), 0);
    EXPECT_TRUE(co_await t.connect());
    disconnects_before_second = bluez_->disconnects(kAddress);
    EXPECT_TRUE(bluez_->notify(kAddress, {1, 2, 3}));
    std::array<std::uint8_t, 8> buffer{};
    EXPECT_EQ(co_await t.recv(buffer, 5s), 3u);
    co_await t.disconnect();
  }());
  EXPECT_EQ(disconnects_before_second, 1);
  EXPECT_EQ(bluez_->connects(kAddress), 2);
}

// The radio link is lost: the notification stream ends, so `recv` reports Disconnected once the
// leftovers are drained.
TEST_F(BleTransportTest, ALostLinkEndsReceivingAfterTheLeftovers) {
  start_with(silent_device());
  auto& t = transport(kAddress);
  run([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await t.connect());
    EXPECT_TRUE(bluez_->notify(kAddress, counting(10)));
    std::array<std::uint8_t, 4> buffer{};
    EXPECT_EQ(co_await t.recv(buffer, 5s), 4u);
    bluez_->drop_connection(kAddress);
    EXPECT_EQ(co_await t.recv(buffer, 5s), 4u);
    EXPECT_EQ(co_await t.recv(buffer, 5s), 2u);
    EXPECT_EQ(co_await t.recv(buffer, 5s), std::unexpected(disconnected()));
    co_await t.disconnect();
  }());
}

// The link keeps one read outstanding and sends meanwhile; the read then gets what arrives.
TEST_F(BleTransportTest, SendsWhileAReadIsPending) {
  start_with(silent_device());
  auto& t = transport(kAddress);
  run([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await t.connect());
    std::array<std::uint8_t, 8> buffer{};
    auto pending = asio::co_spawn(co_await asio::this_coro::executor, t.recv(buffer, 5s),
                                  asio::use_awaitable);
    const std::array<std::uint8_t, 2> bytes{0xAB, 0xCD};
    EXPECT_TRUE(co_await t.send(bytes, kDeadLinkBound));
    EXPECT_TRUE(bluez_->notify(kAddress, {9, 9, 9}));
    EXPECT_EQ(co_await std::move(pending), 3u);
    co_await t.disconnect();
  }());
  ASSERT_EQ(bluez_->writes().size(), 1u);
}

// A read abandoned while it waits loses nothing: the next read gets the value.
TEST_F(BleTransportTest, AnAbandonedReadLosesNothing) {
  start_with(silent_device());
  auto& t = transport(kAddress);
  run([&]() -> asio::awaitable<void> {
    using asio::experimental::awaitable_operators::operator||;
    EXPECT_TRUE(co_await t.connect());
    std::array<std::uint8_t, 8> buffer{};
    asio::steady_timer timer(co_await asio::this_coro::executor, 10ms);
    auto first = co_await (t.recv(buffer, 10s) || timer.async_wait(asio::use_awaitable));
    EXPECT_EQ(first.index(), 1u);  // the timer won; the read was cancelled while it waited
    EXPECT_TRUE(bluez_->notify(kAddress, {4, 5, 6}));
    EXPECT_EQ(co_await t.recv(buffer, 5s), 3u);
    EXPECT_EQ(buffer[0], 4);
    co_await t.disconnect();
  }());
}

TEST_F(BleTransportTest, SwitchedOffConnectFailsWithBluetooth) {
  start_with(silent_device());
  EnvGuard off("BORVANE_DISABLE_BLE", "1");
  const auto r = run(transport(kAddress).connect());
  EXPECT_EQ(r, std::unexpected(TransportError{
                   error::Bluetooth{"Bluetooth is switched off by BORVANE_DISABLE_BLE"}}));
  EXPECT_EQ(bluez_->scans_started(), 0);
}

}  // namespace
}  // namespace bv::transport::ble_test

namespace bv::transport::ble_test {
namespace {

// The runtime may run a link on a strand; notifications then wake a task on it from the D-Bus
// thread.
TEST_F(BleTransportTest, WorksOnAStrand) {
  start_with(silent_device());
  auto& t = transport(kAddress);
  auto done = asio::co_spawn(
      asio::make_strand(io_),
      [&]() -> asio::awaitable<std::size_t> {
        EXPECT_TRUE(co_await t.connect());
        EXPECT_TRUE(bluez_->notify(kAddress, counting(25)));
        std::array<std::uint8_t, 32> buffer{};
        std::size_t total = 0;
        while (total < 25) {
          auto n = co_await t.recv(std::span(buffer).subspan(0, 10), 5s);
          if (!n || *n == 0) break;
          total += *n;
        }
        co_await t.disconnect();
        co_return total;
      },
      asio::use_future);
  io_.run();
  EXPECT_EQ(done.get(), 25u);
}

}  // namespace
}  // namespace bv::transport::ble_test

namespace bv::transport::ble_test {
namespace {

// bluetoothd stopping ends the connection's notifications; the bus itself going makes every
// later call fail at once instead of waiting for its time-out.
TEST_F(BleTransportTest, BluezOrTheBusGoingEndsTheConnection) {
  start_with(silent_device());
  auto& t = transport(kAddress);
  run([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await t.connect());
    bluez_.reset();
    std::array<std::uint8_t, 8> buffer{};
    EXPECT_EQ(co_await t.recv(buffer, 10s), std::unexpected(disconnected()));
    bus_.reset();
    const std::array<std::uint8_t, 2> bytes{1, 2};
    // A deadline far past a frame's: on a busy machine the bus may still be on its way out when
    // the write goes, and its end, not the deadline, must be what ends the call.
    EXPECT_EQ(co_await t.send(bytes, 10s), std::unexpected(disconnected()));
    EXPECT_TRUE(co_await t.disconnect());
    // A call that waited for an answer would end with the time-out's text instead.
    auto adapter = co_await cell_->get("test");
    EXPECT_TRUE(adapter);
    if (adapter) {
      auto listed = co_await (*adapter)->peripherals();
      EXPECT_FALSE(listed);
      if (!listed) {
        EXPECT_NE(listed.error().text, "Method call timed out");
        EXPECT_EQ(listed.error().kind, ble::BleErrorKind::BusLost) << listed.error().text;
      }
    }
  }());
}

}  // namespace
}  // namespace bv::transport::ble_test

namespace bv::transport::ble_test {
namespace {

// More notifications than the queue holds arrive while nobody reads: the pump waits for room and
// every value comes out, in order.
TEST_F(BleTransportTest, AReaderThatFallsBehindLosesNothing) {
  start_with(silent_device());
  auto& t = transport(kAddress);
  constexpr std::size_t kValues = ble::kNotificationQueueSize + 100;
  std::vector<std::uint8_t> got;
  run([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await t.connect());
    for (std::size_t i = 0; i < kValues; ++i) {
      EXPECT_TRUE(bluez_->notify(kAddress, {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)}));
    }
    std::array<std::uint8_t, 64> buffer{};
    while (got.size() < 2 * kValues) {
      auto n = co_await t.recv(buffer, 5s);
      if (!n || *n == 0) break;
      got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
    }
    co_await t.disconnect();
  }());
  ASSERT_EQ(got.size(), 2 * kValues);
  for (std::size_t i = 0; i < kValues; ++i) {
    EXPECT_EQ(got[2 * i] | (got[2 * i + 1] << 8), static_cast<int>(i)) << i;
  }
}

}  // namespace
}  // namespace bv::transport::ble_test
