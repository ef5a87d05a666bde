// The link task over the Bluetooth LE transport, end to end through the real D-Bus path: the
// fake BlueZ relays the writes into the fake controller's protocol logic and sends its answers
// back as notifications of 20 bytes. Timing here is real, so assertions are about what happens,
// not when.

#include <gtest/gtest.h>

#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "ble_fixture.hpp"
#include "bv/link/link.hpp"
#include "bv/testkit/env_guard.hpp"
#include "bv/testkit/poll_until.hpp"

namespace bv::transport::ble_test {
namespace {

using namespace bv::link;

constexpr const char* kAddress = "C0:FF:EE:00:00:01";

// The timer uses the calling coroutine's executor, so just that coroutine pauses while the link
// goes on running.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

class BleLinkTest : public BleFixture {
 protected:
  // Spawns the link, an event collector and the script on one io_ and blocks until io_ runs out of
  // work. All three run on the thread that calls run(), so a script may read events_ without a
  // lock while the collector fills it.
  template <class Script>
  void run_session(Script script) {
    auto [command_tx, command_rx] = make_queue<LinkCommand>(kLinkCommandQueueSize);
    auto [event_tx, event_rx] = make_queue<LinkEvent>(kLinkEventQueueSize);
    auto transport = std::make_unique<BleTransport>(kAddress, *cell_, kQuickConnect);
    asio::co_spawn(
        io_,
        [this, t = std::move(transport), rx = std::move(command_rx),
         tx = std::move(event_tx)]() mutable -> asio::awaitable<void> {
          result_ = co_await run_link(std::move(t), std::move(rx), std::move(tx));
        },
        asio::detached);
    asio::co_spawn(
        io_,
        [this, rx = std::move(event_rx)]() mutable -> asio::awaitable<void> {
          while (auto e = co_await rx.receive()) events_.push_back(*e);
        },
        asio::detached);
    asio::co_spawn(
        io_,
        [script, tx = std::move(command_tx)]() mutable -> asio::awaitable<void> {
          // A lambda coroutine reads its captures through its closure. The script is held as a
          // capture of the spawned lambda, which co_spawn keeps until the coroutine ends, so those
          // captures stay valid across every wait.
          co_await script(tx);
          // A full queue refuses this Close, but the sender is destroyed along with this
          // coroutine, and a dropped queue ends the link as well.
          tx.try_send(link_command::Close{});
        },
        asio::detached);
    io_.run();
  }

  asio::awaitable<void> until_identified() {
    const auto identified = [this] { return identity().has_value(); };
    // EXPECT, because ASSERT_TRUE contains a plain return, which a coroutine does not allow. After
    // a failed wait the script therefore goes on.
    EXPECT_TRUE(co_await testkit::poll_until(identified)) << "the link never identified the controller";
  }
  std::optional<core::DeviceIdentity> identity() const {
    for (const auto& e : events_) {
      if (const auto* id = std::get_if<link_event::Identified>(&e)) return id->identity;
    }
    return std::nullopt;
  }
  std::vector<core::ConnectionState> states() const {
    std::vector<core::ConnectionState> out;
    for (const auto& e : events_) {
      if (const auto* s = std::get_if<link_event::State>(&e)) out.push_back(s->state);
    }
    return out;
  }
  std::size_t status_events() const {
    std::size_t n = 0;
    for (const auto& e : events_) n += std::holds_alternative<link_event::Status>(e) ? 1 : 0;
    return n;
  }
  // Copies the matching messages inside the callback, in the order the controller holds them, so
  // the result stays usable after with_controller returns.
  template <class M>
  std::vector<M> received_of() {
    std::vector<M> out;
    bluez_->with_controller(kAddress, [&](testkit::FakeControllerCore& core) {
      for (const auto& m : core.received()) {
        if (const auto* p = std::get_if<M>(&m)) out.push_back(*p);
      }
    });
    return out;
  }

  std::vector<LinkEvent> events_;
  // Starts as an error, so a session whose link never finished cannot pass for a successful one.
  TransportResult<void> result_ = std::unexpected(TransportError(error::Io{"not run"}));
  EnvGuard enabled_{"BORVANE_DISABLE_BLE", std::nullopt};
};

TEST_F(BleLinkTest, HandshakeFansAndCloseOverTheFakeBluez) {
  testkit::FakeBluezOptions options;
  options.devices.push_back(testkit::fake_controller_device(kAddress, "Borvane Rig", -45));
  start(std::move(options));

  run_session([this](LinkCommandSender& tx) -> asio::awaitable<void> {
    co_await until_identified();
    tx.try_send(link_command::SetFans{core::FanOutput{600, 300, {10, 20, 30, 40}}});
    // Close is queued as soon as the script returns, so it first waits for the frame to arrive.
    // The outcome of the wait is ignored: a missing frame shows up in the size check on multi.
    const auto fans_arrived = [this] { return !received_of<protocol::FanSetMulti>().empty(); };
    co_await testkit::poll_until(fans_arrived);
  });

  ASSERT_TRUE(result_) << result_.error().technical_text();
  const auto id = identity();
  ASSERT_TRUE(id);
  EXPECT_EQ(id->deviceId, "BV-FAKE-0001");
  EXPECT_EQ(id->fanChannels, 6);
  EXPECT_EQ(id->otaSupported, true);
  EXPECT_EQ(states(), (std::vector<core::ConnectionState>{
                          core::ConnectionState::Connecting, core::ConnectionState::Handshaking,
                          core::ConnectionState::Connected, core::ConnectionState::Disconnected}));

  const auto hello = received_of<protocol::Hello>();
  ASSERT_FALSE(hello.empty());
  EXPECT_EQ(hello[0].protocol_version, 1);
  const auto multi = received_of<protocol::FanSetMulti>();
  ASSERT_EQ(multi.size(), 1u);
  // Both levels and the four further values travel in one frame. Its last field is 1, and the
  // zero-fan frame that closes the session carries 2.
  EXPECT_EQ(multi[0], (protocol::FanSetMulti{{600, 300, 10, 20, 30, 40}, 1}));
  const auto zero = received_of<protocol::FanSet>();
  ASSERT_FALSE(zero.empty());
  EXPECT_EQ(zero.back(), (protocol::FanSet{0, 0, 2}));
  EXPECT_EQ(received_of<protocol::GetConfig>().size(), 1u);

  // 20 bytes is what the default ATT MTU of 23 leaves after the 3-byte header, so longer frames
  // must be split. BlueZ calls a write without response "command".
  for (const auto& w : bluez_->writes()) {
    EXPECT_LE(w.value.size(), 20u);
    EXPECT_EQ(w.type, "command");
  }
  EXPECT_TRUE(bluez_->wait_until([](const testkit::FakeBluez& b) { return !b.connected(kAddress); }));
}

// Status frames of more than 20 bytes arrive cut into notifications while fan commands race the
// link's reads the whole time: every one of them reaches the link whole.
TEST_F(BleLinkTest, NoBytesAreLostWhileCommandsArriveInBursts) {
  testkit::FakeBluezOptions options;
  options.devices.push_back(testkit::fake_controller_device(kAddress, "Borvane Rig", -45));
  start(std::move(options));
  constexpr int kStatusFrames = 100;
  // Declared outside the script so that it can be joined after the session. The join comes before
  // the first ASSERT, whose early return would destroy a joinable thread and terminate the
  // program.
  std::thread sender;
  run_session([&](LinkCommandSender& tx) -> asio::awaitable<void> {
    co_await until_identified();
    sender = std::thread([&] {
      for (int i = 0; i < kStatusFrames; ++i) bluez_->send_status(kAddress);
    });
    // 40 bursts of 20 give the levels 0 to 799. Commands refused by a full queue do not matter
    // here, since the test counts status events.
    for (int burst = 0; burst < 40; ++burst) {
      for (int i = 0; i < 20; ++i) {
        tx.try_send(link_command::SetFans{
            core::FanOutput{static_cast<std::uint16_t>(burst * 20 + i), 0, {}}});
      }
      co_await sleep_for(2ms);
    }
    // The wait ends at 100 or more; the equality check after the session then catches lost and
    // surplus events alike.
    const auto all_status = [&] { return status_events() >= kStatusFrames; };
    co_await testkit::poll_until(all_status);
  });
  sender.join();
  ASSERT_TRUE(result_) << result_.error().technical_text();
  EXPECT_EQ(status_events(), static_cast<std::size_t>(kStatusFrames));
}

TEST_F(BleLinkTest, AFailedConnectEndsTheLinkWithTheTransportsError) {
  testkit::FakeBluezOptions options;
  auto device = testkit::fake_controller_device(kAddress, "Borvane Rig", -45);
  device.characteristics.pop_back();  // no notify characteristic
  options.devices.push_back(device);
  start(std::move(options));
  // The script returns at once, since identification never comes here. Close is thus queued early,
  // yet the result must still be the transport's own error.
  run_session([](LinkCommandSender&) -> asio::awaitable<void> { co_return; });
  EXPECT_EQ(result_, std::unexpected(TransportError{error::HandshakeFailed{}}));
  EXPECT_EQ(states(), std::vector<core::ConnectionState>{core::ConnectionState::Connecting});
}

}  // namespace
}  // namespace bv::transport::ble_test
