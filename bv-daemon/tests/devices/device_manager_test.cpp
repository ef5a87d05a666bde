// The device manager over the real transports, against the fake controller on loopback TCP and
// a pseudo-terminal. The back-off runs on fake time; every other wait is a bound for broken
// tests, not a timing check.

#include <future>

#include <gtest/gtest.h>

#include "bv/core/log.hpp"
#include "bv/testkit/fake_controller.hpp"
#include "bv/testkit/loopback.hpp"
#include "bv/transport/registry.hpp"
#include "device_fixture.hpp"

using namespace bv;
using namespace bv::daemon;
using namespace bv::daemon::testing;
namespace ev = bv::link::link_event;
namespace cmd = bv::link::link_command;

namespace {

asio::awaitable<std::vector<core::DiscoveredDevice>> answer(std::vector<core::DiscoveredDevice> found) {
  co_return found;
}

struct Harness {
  GatedSleeper sleeper;
  mutable std::mutex mutex;
  std::vector<std::vector<core::TransportKind>> searches;  // kinds asked for, one entry a search
  std::vector<core::DiscoveredDevice> found;                // what a search finds
  std::vector<link::LinkEvent> events;
  OpenTransport opener;
  std::unique_ptr<DeviceManager> manager;  // last: its tasks use all of the above

  // `link_on_fake_time`: the links' clock is the sleeper's fake one, moved by the test.
  explicit Harness(std::chrono::nanoseconds stop_wait = link::kClosingWriteLimit, bool link_on_fake_time = false) {
    DeviceManagerParts parts;
    parts.sleeper = &sleeper;
    if (link_on_fake_time) parts.link_clock = &sleeper.clock;
    parts.stop_wait = stop_wait;
    // Searches never leave loopback: the test says what they find.
    parts.discover = [this](std::vector<core::TransportKind> kinds, std::chrono::nanoseconds) {
      std::lock_guard lock(mutex);
      searches.push_back(std::move(kinds));
      return answer(found);
    };
    parts.open = [this](const core::DiscoveredDevice& d) { return opener ? opener(d) : transport::open(d); };
    manager = std::make_unique<DeviceManager>(std::move(parts));
  }

  DeviceEventCallback callback() {
    return [this](const link::LinkEvent& e) {
      std::lock_guard lock(mutex);
      events.push_back(e);
    };
  }
  std::vector<link::LinkEvent> seen() const {
    std::lock_guard lock(mutex);
    return events;
  }
  std::size_t search_count() const {
    std::lock_guard lock(mutex);
    return searches.size();
  }
  bool reaches(core::ConnectionState s) const {
    return eventually([&] { return manager->state().connection == s; });
  }
  // Connects to `fake` until it has identified itself, then disconnects.
  bool identify_and_disconnect(const testkit::FakeController& fake) {
    manager->connect(fake.device(), callback());
    if (!reaches(core::ConnectionState::Connected)) return false;
    manager->disconnect();
    return true;
  }
  // Moves link time (on fake time) on until the handshake under way has failed: given up, or
  // waiting out a back-off.
  bool handshake_ends() {
    return eventually([&] {
      sleeper.clock.advance(50ms);
      return sleeper.sleeps() > 0 || manager->state().connection == core::ConnectionState::Failed;
    });
  }
  // A controller that never finishes connecting: its link never reads its queue.
  bool connect_one_that_never_answers() {
    opener = [](const core::DiscoveredDevice&) -> transport::TransportResult<std::unique_ptr<transport::DeviceTransport>> {
      return std::make_unique<HangingTransport>();
    };
    core::DiscoveredDevice target;
    target.address = "127.0.0.1:9";
    target.transport = core::TransportKind::Tcp;
    manager->connect(target, callback());
    return reaches(core::ConnectionState::Connecting);
  }
};

enum class Carrier { Tcp, Pty };

std::unique_ptr<testkit::FakeController> controller_on(Carrier carrier) {
  if (carrier == Carrier::Tcp) return tcp_controller();
  auto c = testkit::FakeController::open_pty();
  EXPECT_TRUE(c) << (c ? "" : c.error());
  return c ? std::move(*c) : nullptr;
}

class Session : public ::testing::TestWithParam<Carrier> {};

}  // namespace

TEST_P(Session, ReachesConnectedWithTheIdentitySendsFansAndDisconnects) {
  auto fake = controller_on(GetParam());
  ASSERT_TRUE(fake);
  Harness h;
  h.manager->connect(fake->device(), h.callback());
  ASSERT_TRUE(h.reaches(core::ConnectionState::Connected));

  const DeviceState s = h.manager->state();
  ASSERT_TRUE(s.identity);
  EXPECT_EQ(s.identity->deviceId, "BV-FAKE-0001");
  EXPECT_EQ(s.identity->firmwareVersion, "1.4.2");
  EXPECT_EQ(s.transport, fake->kind());
  EXPECT_FALSE(s.error);
  const auto events = h.seen();
  EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                          [](const auto& e) { return std::holds_alternative<ev::Identified>(e); }));

  h.manager->send_fans(core::FanOutput{500, 400, {1, 2, 3, 4}});
  EXPECT_TRUE(fake->wait_until([](const testkit::FakeControllerCore& c) { return c.applied()[0] == 500; }));
  EXPECT_EQ(fake->applied(), (std::array<std::uint16_t, 6>{500, 400, 1, 2, 3, 4}));
  EXPECT_EQ(h.manager->dropped_fan_updates(), 0u);

  h.manager->disconnect();
  EXPECT_TRUE(fake->wait_for_disconnect());
  const DeviceState after = h.manager->state();
  EXPECT_EQ(after.connection, core::ConnectionState::Disconnected);
  EXPECT_FALSE(after.status);
  EXPECT_TRUE(after.identity);  // kept for the interface
  EXPECT_EQ(h.manager->reconnects(), 0u);
  EXPECT_EQ(h.sleeper.sleeps(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Carriers, Session, ::testing::Values(Carrier::Tcp, Carrier::Pty),
                         [](const auto& info) { return info.param == Carrier::Tcp ? "Tcp" : "Pty"; });

TEST(DeviceManager, AControllerThatClosesAfterTheHandshakeIsTriedAgainAfter200ms) {
  auto fake = tcp_controller();
  ASSERT_TRUE(fake);
  Harness h;
  h.manager->connect(fake->device(), h.callback());
  ASSERT_TRUE(h.reaches(core::ConnectionState::Connected));
  fake->close_connection();

  ASSERT_TRUE(eventually([&] { return h.sleeper.sleeps() == 1; }));
  EXPECT_EQ(h.sleeper.delays()[0], 200ms);
  EXPECT_EQ(h.manager->reconnects(), 1u);
  const DeviceState waiting = h.manager->state();
  EXPECT_EQ(waiting.connection, core::ConnectionState::Failed);
  EXPECT_EQ(waiting.error_key, "err.transport.disconnected");

  h.sleeper.allow(1);
  ASSERT_TRUE(fake->wait_for_connections(2));
  ASSERT_TRUE(h.reaches(core::ConnectionState::Connected));
  EXPECT_FALSE(h.manager->state().error_key);

  // The session was established again, so the next loss waits 200 ms again.
  fake->close_connection();
  ASSERT_TRUE(eventually([&] { return h.sleeper.sleeps() == 2; }));
  EXPECT_EQ(h.sleeper.delays()[1], 200ms);
  EXPECT_EQ(h.manager->reconnects(), 2u);
  h.manager->disconnect();
  EXPECT_EQ(h.manager->state().connection, core::ConnectionState::Disconnected);
}

TEST(DeviceManager, ALinksFailureAndItsRetryAreLoggedAsOneRecordGroup) {
  auto fake = tcp_controller();
  ASSERT_TRUE(fake);
  const bv::log::ScopedFilter filter("info");
  bv::log::Capture capture;
  Harness h;
  h.manager->connect(fake->device(), h.callback());
  ASSERT_TRUE(h.reaches(core::ConnectionState::Connected));
  fake->close_connection();
  ASSERT_TRUE(eventually([&] { return h.sleeper.sleeps() == 1; }));
  h.sleeper.allow(1);
  ASSERT_TRUE(h.reaches(core::ConnectionState::Connected));
  fake->close_connection();
  ASSERT_TRUE(eventually([&] { return h.sleeper.sleeps() == 2; }));

  std::vector<std::uint64_t> failures;
  for (const auto& record : capture.records()) {
    if (record.target == DeviceManager::kLogTarget && record.message.starts_with("controller error: ")) {
      failures.push_back(record.group);
    }
  }
  const auto retries = capture.find("controller link lost; retrying", DeviceManager::kLogTarget);
  ASSERT_EQ(failures.size(), 2u);
  ASSERT_EQ(retries.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_NE(failures[i], 0u);
    EXPECT_EQ(retries[i].group, failures[i]);
  }
  EXPECT_NE(failures[0], failures[1]);
  h.manager->disconnect();
}

// A controller frozen with its connection open (SIGSTOP on the fake, a long flash write or a
// brown-out on a real one): it answers nothing, neither on the open connection nor on the new
// ones it is offered, until it thaws. Link time and the back-off run on fake time, moved in small
// steps by the test; the thaw comes while the connect task waits out a back-off.
class FrozenController : public ::testing::TestWithParam<std::chrono::seconds> {};

TEST_P(FrozenController, IsWaitedForAndComesBackAfterTheBackOffThatFollowsTheThaw) {
  const std::chrono::seconds frozen_for = GetParam();
  auto fake = tcp_controller();
  ASSERT_TRUE(fake);
  Harness h(link::kClosingWriteLimit, true);
  h.manager->connect(fake->device(), h.callback());
  ASSERT_TRUE(h.reaches(core::ConnectionState::Connected));

  fake->set_answering(false);
  const core::MonoTime frozen_at = h.sleeper.clock.now();
  std::size_t allowed = 0;
  std::optional<std::size_t> sleeps_at_thaw;
  std::vector<std::string> keys_seen;  // the error keys shown while frozen
  const bool thawed = eventually(
      [&] {
        if (const auto key = h.manager->state().error_key;
            key && (keys_seen.empty() || keys_seen.back() != *key)) {
          keys_seen.push_back(*key);
        }
        if (!keys_seen.empty() && keys_seen.back() == "err.transport.handshakeFailed") return true;  // given up
        if (h.sleeper.sleeps() > allowed) {
          if (h.sleeper.clock.now() - frozen_at >= frozen_for) {
            fake->set_answering(true);
            sleeps_at_thaw = h.sleeper.sleeps();
          }
          h.sleeper.allow(1);
          ++allowed;
          return sleeps_at_thaw.has_value();
        }
        h.sleeper.clock.advance(50ms);
        return false;
      },
      60s);
  ASSERT_TRUE(thawed);
  ASSERT_TRUE(sleeps_at_thaw) << "given up: " << h.manager->state().error.value_or("");

  ASSERT_TRUE(h.reaches(core::ConnectionState::Connected));
  EXPECT_EQ(h.sleeper.sleeps(), *sleeps_at_thaw);  // no further back-off
  EXPECT_FALSE(h.manager->state().error_key);
  // Silence ended the first link, and every handshake the frozen controller left unanswered
  // counted as the same time-out.
  EXPECT_EQ(keys_seen, std::vector<std::string>{"err.transport.timeout"});
  EXPECT_GE(h.manager->reconnects(), 2u);
  for (const auto delay : h.sleeper.delays()) EXPECT_LE(delay, 8000ms);
  h.manager->disconnect();
}

INSTANTIATE_TEST_SUITE_P(For, FrozenController, ::testing::Values(10s, 60s),
                         [](const auto& info) { return std::to_string(info.param.count()) + "s"; });

// Whatever its tasks are doing, a manager that is gone has ended them: the callback each of them
// holds has been let go of, and nothing waits on the back-off sleeper any more.
TEST(DeviceManager, ItsDestructionEndsEveryTaskItStarted) {
  enum class Doing { Linked, BackingOff, Connecting };
  for (const Doing doing : {Doing::Linked, Doing::BackingOff, Doing::Connecting}) {
    SCOPED_TRACE(static_cast<int>(doing));
    auto fake = tcp_controller();
    ASSERT_TRUE(fake);
    GatedSleeper sleeper;  // lets no back-off end
    auto held = std::make_shared<int>(0);
    DeviceManagerParts parts;
    parts.sleeper = &sleeper;
    auto manager = std::make_unique<DeviceManager>(std::move(parts));
    manager->connect(fake->device(), [held](const link::LinkEvent&) {});
    ASSERT_TRUE(eventually([&] { return manager->state().connection == core::ConnectionState::Connected; }));
    if (doing == Doing::BackingOff) {
      fake->close_connection();
      ASSERT_TRUE(eventually([&] { return sleeper.sleeps() == 1; }));
    } else if (doing == Doing::Connecting) {
      // A second connect while the first one's link still runs: two connect tasks and a pump.
      manager->connect(fake->device(), [held](const link::LinkEvent&) {});
    }
    manager.reset();
    EXPECT_EQ(held.use_count(), 1);
  }
}

TEST(DeviceManager, AControllerThatIdentifiedItselfBeforeIsWaitedForWhenItHangsAtTheNextConnect) {
  auto fake = tcp_controller();
  ASSERT_TRUE(fake);
  Harness h(link::kClosingWriteLimit, true);
  ASSERT_TRUE(h.identify_and_disconnect(*fake));

  // Hung by the time the user connects again: the new connect task's first handshake goes
  // unanswered.
  fake->set_answering(false);
  h.manager->connect(fake->device(), h.callback());
  ASSERT_TRUE(fake->wait_for_connections(2));
  ASSERT_TRUE(h.handshake_ends());
  ASSERT_TRUE(eventually([&] { return h.sleeper.sleeps() == 1; }))
      << "given up: " << h.manager->state().error.value_or("");
  EXPECT_EQ(h.manager->state().error_key, "err.transport.timeout");
  EXPECT_EQ(h.sleeper.delays()[0], 200ms);

  fake->set_answering(true);
  h.sleeper.allow(1);
  ASSERT_TRUE(h.reaches(core::ConnectionState::Connected));
  h.manager->disconnect();
}

// A controller identified itself at a place, then the place falls silent at the handshake: a hung
// controller, or by now another device (a reused serial port name, an address handed on). It is
// waited for unless the user chose the place from a search made since.
TEST(DeviceManager, ASilentPlaceChosenFromASearchMadeSinceItIdentifiedItselfFailsAsNotIdentified) {
  struct Case {
    const char* name;
    bool search_lists_it;
    const char* error_key;
  };
  const Case cases[] = {
      {"the search listed it", true, "err.transport.handshakeFailed"},
      {"the search listed others only", false, "err.transport.timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = tcp_controller();
    ASSERT_TRUE(fake);
    auto other = tcp_controller();
    ASSERT_TRUE(other);
    Harness h(link::kClosingWriteLimit, true);
    ASSERT_TRUE(h.identify_and_disconnect(*fake));

    fake->set_answering(false);
    h.manager->found_by_search(c.search_lists_it ? std::vector{other->device(), fake->device()}
                                                 : std::vector{other->device()});
    h.manager->connect(fake->device(), h.callback());
    ASSERT_TRUE(fake->wait_for_connections(2));
    ASSERT_TRUE(h.handshake_ends());
    ASSERT_TRUE(eventually([&] { return h.manager->state().error_key.has_value(); }));
    EXPECT_EQ(h.manager->state().error_key, c.error_key);
    if (c.search_lists_it) {
      EXPECT_EQ(h.manager->state().error, "The device did not identify itself as a Borvane controller.");
      EXPECT_EQ(h.sleeper.sleeps(), 0u);
      EXPECT_EQ(h.manager->reconnects(), 0u);
    }
    h.manager->disconnect();
  }
}

TEST(DeviceManager, APlaceThatAnsweredAsAnotherDeviceIsNotWaitedForWhenItFallsSilent) {
  auto fake = tcp_controller();
  ASSERT_TRUE(fake);
  Harness h(link::kClosingWriteLimit, true);
  ASSERT_TRUE(h.identify_and_disconnect(*fake));

  // Another controller there now: it is the one remembered from then on.
  const bv::log::ScopedFilter filter("info");
  bv::log::Capture capture;
  testkit::FakeIdentity other;
  other.device_id = "BV-FAKE-0002";
  fake->set_identity(other);
  ASSERT_TRUE(h.identify_and_disconnect(*fake));
  const auto replaced = capture.find("another controller answers where one identified itself before");
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(replaced[0].field("before"), "BV-FAKE-0001");
  EXPECT_EQ(replaced[0].field("now"), "BV-FAKE-0002");

  // Something else answers there now: a controller of another protocol.
  fake->set_handshake(testkit::HandshakeMode::RefuseProtocol);
  h.manager->connect(fake->device(), h.callback());
  ASSERT_TRUE(eventually([&] { return h.manager->state().connection == core::ConnectionState::Failed; }));
  EXPECT_EQ(h.manager->state().error_key, "err.transport.protocolMismatch");

  fake->set_handshake(testkit::HandshakeMode::Answer);
  fake->set_answering(false);
  h.manager->connect(fake->device(), h.callback());
  ASSERT_TRUE(fake->wait_for_connections(4));
  ASSERT_TRUE(h.handshake_ends());
  ASSERT_TRUE(eventually([&] { return h.manager->state().error_key.has_value(); }));
  EXPECT_EQ(h.manager->state().error_key, "err.transport.handshakeFailed");
  EXPECT_EQ(h.sleeper.sleeps(), 0u);
}

TEST(DeviceManager, ADeviceThatNeverGreetsFailsForGood) {
  testkit::FakeControllerOptions silent;
  silent.handshake = testkit::HandshakeMode::Ignore;
  auto fake = tcp_controller(silent);
  ASSERT_TRUE(fake);
  Harness h(link::kClosingWriteLimit, true);
  h.manager->connect(fake->device(), h.callback());
  ASSERT_TRUE(fake->wait_for<protocol::Hello>());
  // Link time passes until the handshake has given up.
  ASSERT_TRUE(eventually([&] {
    h.sleeper.clock.advance(50ms);
    return h.manager->state().connection == core::ConnectionState::Failed;
  }));
  const DeviceState s = h.manager->state();
  EXPECT_EQ(s.error, "The device did not identify itself as a Borvane controller.");
  EXPECT_EQ(s.error_key, "err.transport.handshakeFailed");
  EXPECT_EQ(s.error_remedy_key, "err.transport.handshakeFailed.fix");
  EXPECT_EQ(h.sleeper.sleeps(), 0u);
  EXPECT_EQ(h.manager->reconnects(), 0u);
  EXPECT_EQ(fake->connections(), 1u);
}

TEST(DeviceManager, RefusedConnectsBackOffSearchBeforeEverySixthAttemptAndFollowANewAddress) {
  auto closed = testkit::ClosedLoopbackPort::open();
  ASSERT_TRUE(closed) << closed.error();
  core::DiscoveredDevice target;
  target.address = closed->address();
  target.transport = core::TransportKind::Tcp;
  target.label = "gone";
  target.likelyBorvane = true;

  Harness h;
  h.sleeper.allow(6);
  h.manager->connect(target, h.callback());
  ASSERT_TRUE(eventually([&] { return h.sleeper.sleeps() == 7; }));
  EXPECT_EQ(h.sleeper.delays(), (std::vector<std::chrono::milliseconds>{200ms, 500ms, 1000ms, 2000ms, 4000ms,
                                                                       8000ms, 8000ms}));
  EXPECT_EQ(h.manager->reconnects(), 7u);
  ASSERT_EQ(h.search_count(), 1u);  // before attempt 6, finding nothing
  EXPECT_EQ(h.searches[0], (std::vector<core::TransportKind>{core::TransportKind::Serial, core::TransportKind::Tcp}));
  DeviceState s = h.manager->state();
  EXPECT_EQ(s.connection, core::ConnectionState::Failed);
  EXPECT_EQ(s.error, "No Borvane controller was found.");
  EXPECT_EQ(s.error_key, "err.transport.notFound");
  EXPECT_EQ(s.error_remedy_key, "err.transport.notFound.fix");

  // The controller turns up at a new address: the search before attempt 12 finds it.
  auto fake = tcp_controller();
  ASSERT_TRUE(fake);
  {
    std::lock_guard lock(h.mutex);
    h.found = {fake->device()};
  }
  h.sleeper.allow(6);
  ASSERT_TRUE(h.reaches(core::ConnectionState::Connected));
  EXPECT_EQ(h.search_count(), 2u);
  EXPECT_EQ(h.sleeper.sleeps(), 12u);
  EXPECT_EQ(h.manager->reconnects(), 12u);

  // The attempts started afresh.
  fake->close_connection();
  ASSERT_TRUE(eventually([&] { return h.sleeper.sleeps() == 13; }));
  EXPECT_EQ(h.sleeper.delays()[12], 200ms);
  h.manager->disconnect();
}

TEST(DeviceManager, ARebootReconnectsAfter2500msWithoutCountingAReconnect) {
  auto fake = tcp_controller();
  ASSERT_TRUE(fake);
  Harness h;
  h.manager->connect(fake->device(), h.callback());
  ASSERT_TRUE(h.reaches(core::ConnectionState::Connected));

  EXPECT_TRUE(h.manager->send(cmd::Reboot{}));
  ASSERT_TRUE(eventually([&] { return h.sleeper.sleeps() == 1; }));
  EXPECT_EQ(h.sleeper.delays()[0], 2500ms);
  EXPECT_EQ(h.manager->reconnects(), 0u);
  EXPECT_EQ(h.manager->state().connection, core::ConnectionState::Reconnecting);
  EXPECT_TRUE(fake->wait_for<protocol::Reboot>());

  h.sleeper.allow(1);
  ASSERT_TRUE(fake->wait_for_connections(2));
  ASSERT_TRUE(h.reaches(core::ConnectionState::Connected));
  EXPECT_EQ(h.manager->reconnects(), 0u);
  h.manager->disconnect();
}

TEST(DeviceManager, EventsOfAnOlderGenerationChangeNothing) {
  auto first = tcp_controller();
  testkit::FakeControllerOptions other;
  other.identity.device_id = "BV-FAKE-0002";
  auto second = tcp_controller(other);
  ASSERT_TRUE(first && second);
  Harness h;
  h.manager->connect(first->device(), h.callback());
  const std::uint64_t g1 = h.manager->generation();
  ASSERT_TRUE(h.reaches(core::ConnectionState::Connected));

  // Connecting while a link runs: the old link is closed and only the new one counts.
  h.manager->connect(second->device(), h.callback());
  const std::uint64_t g2 = h.manager->generation();
  EXPECT_GT(g2, g1);
  EXPECT_FALSE(h.manager->current(g1));
  EXPECT_TRUE(first->wait_for_disconnect());
  ASSERT_TRUE(eventually([&] {
    const auto s = h.manager->state();
    return s.connection == core::ConnectionState::Connected && s.identity && s.identity->deviceId == "BV-FAKE-0002";
  }));

  core::DeviceIdentity stale;
  stale.deviceId = "BV-STALE";
  const DeviceState before = h.manager->state();
  EXPECT_FALSE(h.manager->accept_event(g1, ev::Identified{stale}));
  EXPECT_FALSE(h.manager->accept_event(g1, ev::State{core::ConnectionState::Failed}));
  EXPECT_EQ(h.manager->state().identity, before.identity);
  EXPECT_EQ(h.manager->state().connection, core::ConnectionState::Connected);
  EXPECT_TRUE(h.manager->accept_event(g2, ev::Error{3, "fan stalled"}));
  EXPECT_EQ(h.manager->state().error, "fan stalled");

  // A disconnect followed at once by a connect: the disconnect's final state is skipped.
  h.manager->disconnect();
  h.manager->connect(first->device(), h.callback());
  ASSERT_TRUE(eventually([&] {
    const auto s = h.manager->state();
    return s.connection == core::ConnectionState::Connected && s.identity && s.identity->deviceId == "BV-FAKE-0001";
  }));
  h.manager->disconnect();
}

TEST(DeviceManager, SendFansDropsAndCountsOnlyWhenTheQueueIsFull) {
  Harness h;
  h.manager->send_fans(core::FanOutput{100, 100, {}});
  EXPECT_FALSE(h.manager->send(cmd::SelfTest{}));
  EXPECT_EQ(h.manager->dropped_fan_updates(), 0u);  // no link: nothing counted

  ASSERT_TRUE(h.connect_one_that_never_answers());
  for (int i = 0; i < 70; ++i) h.manager->send_fans(core::FanOutput{static_cast<std::uint16_t>(i), 0, {}});
  EXPECT_EQ(h.manager->dropped_fan_updates(), 6u);
  EXPECT_FALSE(h.manager->send(cmd::SelfTest{}));

  // The close command finds no room and the task does not end by itself: it is aborted.
  h.manager->disconnect();
  EXPECT_EQ(h.manager->state().connection, core::ConnectionState::Disconnected);
  h.manager->send_fans(core::FanOutput{1, 1, {}});
  EXPECT_EQ(h.manager->dropped_fan_updates(), 6u);
}

namespace {

struct TimedStop {
  bool written = false;
  std::chrono::steady_clock::duration took{};
};

TimedStop timed_stop(DeviceManager& manager) {
  const auto began = std::chrono::steady_clock::now();
  const bool written = manager.stop_fans();
  return {written, std::chrono::steady_clock::now() - began};
}

}  // namespace

// With the wait for the zero frame's write as long as a test's wait limit, a stop that waited at
// all shows in the time it took.
TEST(DeviceManager, AStopWaitsForTheZeroFrameOnlyWhileAConnectedLinkCanStillWriteIt) {
  {
    SCOPED_TRACE("no link");
    Harness h(testkit::kWaitLimit);
    const TimedStop stop = timed_stop(*h.manager);
    EXPECT_FALSE(stop.written);
    EXPECT_LT(stop.took, testkit::kWaitLimit);
  }
  {
    SCOPED_TRACE("a link still connecting");
    Harness h(testkit::kWaitLimit);
    ASSERT_TRUE(h.connect_one_that_never_answers());
    const TimedStop stop = timed_stop(*h.manager);
    EXPECT_FALSE(stop.written);
    EXPECT_LT(stop.took, testkit::kWaitLimit);
  }
  {
    SCOPED_TRACE("a link that ends while the zero frame's write waits");
    auto fake = tcp_controller();
    ASSERT_TRUE(fake);
    Harness h(testkit::kWaitLimit);
    auto gate = std::make_shared<ZeroFrameGate>();
    h.opener = gated_open(gate);
    h.manager->connect(fake->device(), h.callback());
    ASSERT_TRUE(h.reaches(core::ConnectionState::Connected));
    gate->hold();
    auto stopping = std::async(std::launch::async, [&] { return timed_stop(*h.manager); });
    ASSERT_TRUE(gate->wait_held());
    fake->close_connection();
    const TimedStop stop = stopping.get();
    EXPECT_FALSE(stop.written);
    EXPECT_LT(stop.took, testkit::kWaitLimit);
    EXPECT_FALSE(gate->zero_written());
  }
}

namespace {

// A controller that takes the image but never confirms it, so the update stays in verifying.
testkit::Responder hold_in_verifying() {
  return [](const protocol::Message& m) -> std::optional<testkit::Reaction> {
    if (std::holds_alternative<protocol::OtaEnd>(m)) return testkit::Reaction{};
    return std::nullopt;
  };
}

auto image() { return std::make_shared<const std::vector<std::uint8_t>>(2048, std::uint8_t{0xE9}); }

}  // namespace

TEST(DeviceManager, AnUpdateStartsOnlyForTheCheckedControllerAndMutesTheFans) {
  auto fake = tcp_controller();
  ASSERT_TRUE(fake);
  fake->set_responder(hold_in_verifying());
  Harness h;
  EXPECT_FALSE(h.manager->start_ota(image(), 512, core::DeviceIdentity{}));  // not connected
  h.manager->connect(fake->device(), h.callback());
  ASSERT_TRUE(h.reaches(core::ConnectionState::Connected));
  const core::DeviceIdentity identity = *h.manager->state().identity;

  core::DeviceIdentity other = identity;
  other.deviceId = "BV-SOMEONE-ELSE";
  EXPECT_FALSE(h.manager->start_ota(image(), 512, other));
  EXPECT_FALSE(h.manager->state().ota);

  ASSERT_TRUE(h.manager->start_ota(image(), 512, identity));
  EXPECT_TRUE(h.manager->ota_running());
  EXPECT_FALSE(h.manager->start_ota(image(), 512, identity));  // one at a time
  ASSERT_TRUE(eventually([&] {
    const auto s = h.manager->state();
    return s.ota && s.ota->is_verifying();
  }));
  for (int i = 0; i < 100; ++i) h.manager->send_fans(core::FanOutput{777, 777, {}});
  EXPECT_EQ(h.manager->dropped_fan_updates(), 0u);
  EXPECT_TRUE(h.manager->ota_running());

  // A disconnect during the update fails it.
  h.manager->disconnect();
  const DeviceState s = h.manager->state();
  EXPECT_EQ(s.ota, core::OtaProgress::failed("Connection closed during firmware update."));
  EXPECT_EQ(s.connection, core::ConnectionState::Disconnected);
  for (const auto& f : fake->received_of<protocol::FanSetMulti>()) EXPECT_NE(f.outputs[0], 777);
}

TEST(DeviceManager, ALinkLostDuringAnUpdateFailsIt) {
  auto fake = tcp_controller();
  ASSERT_TRUE(fake);
  fake->set_responder(hold_in_verifying());
  Harness h;
  h.manager->connect(fake->device(), h.callback());
  ASSERT_TRUE(h.reaches(core::ConnectionState::Connected));
  ASSERT_TRUE(h.manager->start_ota(image(), 512, *h.manager->state().identity));
  ASSERT_TRUE(eventually([&] {
    const auto s = h.manager->state();
    return s.ota && s.ota->is_verifying();
  }));
  fake->close_connection();
  ASSERT_TRUE(eventually([&] { return h.sleeper.sleeps() == 1; }));
  const DeviceState s = h.manager->state();
  EXPECT_EQ(s.connection, core::ConnectionState::Failed);
  ASSERT_TRUE(s.ota);
  EXPECT_EQ(s.ota->index(), 5u) << "failed";
  EXPECT_FALSE(h.manager->ota_running());
  h.manager->disconnect();
}

TEST(DeviceManager, AnUnsupportedKindFailsWithoutRetrying) {
  Harness h;
  core::DiscoveredDevice spp;
  spp.address = "00:11:22:33:44:55";
  spp.transport = core::TransportKind::Spp;
  h.manager->connect(spp, h.callback());
  ASSERT_TRUE(h.reaches(core::ConnectionState::Failed));
  const DeviceState s = h.manager->state();
  EXPECT_EQ(s.error_key, "err.transport.unsupportedPlatform");
  EXPECT_FALSE(s.error_remedy);
  EXPECT_EQ(h.manager->reconnects(), 0u);
  EXPECT_EQ(h.sleeper.sleeps(), 0u);
}

TEST(DeviceManager, AFailedOpenAfterARunningLinkLeavesNoSenderBehind) {
  auto fake = tcp_controller();
  ASSERT_TRUE(fake);
  Harness h;
  h.manager->connect(fake->device(), h.callback());
  ASSERT_TRUE(h.reaches(core::ConnectionState::Connected));
  core::DiscoveredDevice spp;
  spp.address = "00:11:22:33:44:55";
  spp.transport = core::TransportKind::Spp;
  h.manager->connect(spp, h.callback());
  ASSERT_TRUE(h.reaches(core::ConnectionState::Failed));
  EXPECT_TRUE(fake->wait_for_disconnect());
  for (int i = 0; i < 10; ++i) h.manager->send_fans(core::FanOutput{100, 100, {}});
  EXPECT_EQ(h.manager->dropped_fan_updates(), 0u);
  EXPECT_FALSE(h.manager->send(cmd::SelfTest{}));
}
