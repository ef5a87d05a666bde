/*
 * Drives a `ProviderRegistry` through detection, polling, re-opening, forcing, disabling and
 * shutdown, with scripted fake providers and a clock that moves only when a test advances it. A
 * single `poll()` call does the work: with nothing active it may start a detection pass, and
 * otherwise it reads the active provider and decides whether to keep, re-open or detach it. Tests
 * script a `FakeProviderState`, poll, then check the call counters, the detection state and the
 * captured log records. Because time is simulated, limits are tested to the millisecond.
 */
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "bv/core/log.hpp"
#include "bv/telemetry/registry.hpp"
#include "fake_provider.hpp"

namespace bv::telemetry {
namespace {

using std::chrono::milliseconds;
using testing::FakeProvider;
using testing::FakeProviderState;
using testing::frame_result;

constexpr std::string_view kTarget = "bv_telemetry::registry";

// `clock` is declared before `registry` because members are initialised in declaration order and
// the registry is constructed from it. The provider states live here, not in the registry, so a
// test can still change a provider's behaviour and read its counters after handing the provider
// over.
class RegistryTest : public ::testing::Test {
 protected:
  core::FakeMonotonicClock clock;
  ProviderRegistry registry{clock};
  FakeProviderState a, b, c;
  log::Capture logs;

  // The registry takes ownership of the fake provider; `state` remains the test's handle on it. A
  // smaller `priority` is tried earlier.
  void add(std::string id, std::string name, FakeProviderState& state, std::uint8_t priority) {
    registry.register_provider(std::make_unique<FakeProvider>(std::move(id), std::move(name), state),
                               priority);
  }

  DetectionState connected(std::string id, std::string name) {
    return detection::Connected{{std::move(id), std::move(name)}};
  }
};

TEST_F(RegistryTest, NewRegistryWaitsAndReportsNothingActive) {
  EXPECT_EQ(registry.detection(), DetectionState{detection::WaitingForSimulator{}});
  EXPECT_FALSE(registry.active_provider_id());
  EXPECT_EQ(registry.torn_reads(), 0U);
  EXPECT_EQ(registry.connect_failures(), 0U);
  EXPECT_FALSE(registry.poll());
}

TEST_F(RegistryTest, NothingReadyAsksAvailabilityOnceASecondAndNeverConnects) {
  a.availability = availability::Unsupported{"no"};
  b.availability = availability::GameNotRunning{};
  c.availability = availability::Ready{};
  add("a", "A", a, 10);
  add("b", "B", b, 20);
  add("c", "C", c, 30);
  registry.set_enabled("c", false);
  // The polls run from 0 to 2990 ms, so passes start at 0, 1000 and 2000 ms, which gives the three
  // availability calls expected below. The pass due at 3000 ms falls just outside the loop.
  for (int i = 0; i < 300; ++i) {  // three seconds of 10 ms polls
    EXPECT_FALSE(registry.poll());
    clock.advance(milliseconds(10));
  }
  EXPECT_EQ(a.availability_calls, 3);
  EXPECT_EQ(b.availability_calls, 3);
  // A disabled provider is not even asked for its availability, although this one would have
  // answered ready.
  EXPECT_EQ(c.availability_calls, 0);
  EXPECT_EQ(a.connect_calls + b.connect_calls + c.connect_calls, 0);
  EXPECT_EQ(registry.detection(), DetectionState{detection::WaitingForSimulator{}});
}

TEST_F(RegistryTest, LowerPriorityFirstAndAFailedConnectFallsThroughInTheSamePass) {
  b.polls.push_back(frame_result(7));
  // Registered in the opposite order to their priorities, so that registration order cannot make
  // the test pass by accident.
  add("twenty", "Twenty", b, 20);
  add("ten", "Ten", a, 10);
  a.connect_fails = true;
  auto frame = registry.poll();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->packetId, 7U);  // the first poll right after connecting
  EXPECT_EQ(a.connect_calls, 1);
  EXPECT_EQ(b.connect_calls, 1);
  EXPECT_EQ(registry.connect_failures(), 1U);
  EXPECT_EQ(registry.detection(), connected("twenty", "Twenty"));
  EXPECT_EQ(registry.active_provider_id(), "twenty");

  // The failed attempt is logged as a warning that carries the provider's display name, not its
  // id, in the `game` field.
  const auto warn = logs.find("connect failed: Ten is not running", kTarget);
  ASSERT_EQ(warn.size(), 1U);
  EXPECT_EQ(warn[0].level, log::Level::Warn);
  EXPECT_EQ(warn[0].field("game"), "Ten");
  const auto ok = logs.find("telemetry connected", kTarget);
  ASSERT_EQ(ok.size(), 1U);
  EXPECT_EQ(ok[0].level, log::Level::Info);
  EXPECT_EQ(ok[0].field("game"), "Twenty");
}

TEST_F(RegistryTest, EqualPrioritiesKeepRegistrationOrder) {
  add("first", "First", a, 10);
  add("second", "Second", b, 10);
  registry.poll();
  EXPECT_EQ(registry.active_provider_id(), "first");
  EXPECT_EQ(b.connect_calls, 0);
}

// One poll tries both providers, so a single pass adds two to the failure count.
TEST_F(RegistryTest, AllConnectsFailingLeavesWaitingAndCountsEachFailure) {
  a.connect_fails = true;
  b.connect_fails = true;
  add("a", "A", a, 1);
  add("b", "B", b, 2);
  EXPECT_FALSE(registry.poll());
  EXPECT_EQ(registry.connect_failures(), 2U);
  EXPECT_EQ(registry.detection(), DetectionState{detection::WaitingForSimulator{}});
  EXPECT_FALSE(registry.active_provider_id());
}

TEST_F(RegistryTest, DetectionPassesStartAtMostOnceASecond) {
  a.connect_fails = true;
  add("a", "A", a, 1);
  registry.poll();
  EXPECT_EQ(a.connect_calls, 1);
  clock.advance(milliseconds(500));
  registry.poll();
  EXPECT_EQ(a.connect_calls, 1);
  // 500 + 499 leaves the clock at 999 ms, one short of the interval. The next millisecond reaches
  // 1000 ms exactly and starts the second pass, so the limit is inclusive.
  clock.advance(milliseconds(499));
  registry.poll();
  EXPECT_EQ(a.connect_calls, 1);
  clock.advance(milliseconds(1));
  registry.poll();
  EXPECT_EQ(a.connect_calls, 2);
}

// The poll that connects also reads once, and an error from that read is swallowed without
// detaching. A later poll error does detach, as the test with ten frames shows.
TEST_F(RegistryTest, FirstPollErrorAfterConnectIsDiscardedAndTheProviderStays) {
  a.polls.push_back(std::unexpected(TelemetryError{Malformed{"bad"}}));
  a.polls.push_back(frame_result(3));
  add("a", "A", a, 1);
  EXPECT_FALSE(registry.poll());
  EXPECT_EQ(registry.active_provider_id(), "a");
  auto next = registry.poll();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->packetId, 3U);
}

// The silence limit is inclusive as well: nothing happens at 2999 ms, and at 3000 ms the provider
// is disconnected and connected again while staying active. The first frame afterwards is dropped
// if its packet id equals the last one delivered, so a leftover sample is not taken for new data.
// With 41, 41, 42 queued, the first 41 is dropped and the second 41 and the 42 are delivered.
TEST_F(RegistryTest, SilenceForThreeSecondsWithTheGameReadyReopensAndDropsTheRepeatedFrame) {
  a.polls.push_back(frame_result(41));
  add("a", "A", a, 1);
  ASSERT_TRUE(registry.poll());  // connect + first frame at t0
  clock.advance(milliseconds(2999));
  EXPECT_FALSE(registry.poll());
  EXPECT_EQ(a.disconnect_calls, 0);
  clock.advance(milliseconds(1));
  EXPECT_FALSE(registry.poll());  // stale: re-opened
  EXPECT_EQ(a.disconnect_calls, 1);
  EXPECT_EQ(a.connect_calls, 2);
  EXPECT_EQ(registry.detection(), connected("a", "A"));
  EXPECT_EQ(registry.active_provider_id(), "a");

  a.polls.push_back(frame_result(41));  // the final sample again
  a.polls.push_back(frame_result(41));
  a.polls.push_back(frame_result(42));
  EXPECT_FALSE(registry.poll());
  auto same = registry.poll();  // only the first frame after a re-open is compared
  ASSERT_TRUE(same);
  EXPECT_EQ(same->packetId, 41U);
  auto next = registry.poll();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->packetId, 42U);
}

// A re-open restarts the silence count. The second connect comes at 3000 ms, 5999 ms is still too
// early, and the third comes at 6000 ms.
TEST_F(RegistryTest, ReopenedSourceThatStaysSilentIsReopenedEveryThreeSeconds) {
  add("a", "A", a, 1);
  registry.poll();  // connected at t0, no frame
  clock.advance(milliseconds(3000));
  registry.poll();
  EXPECT_EQ(a.connect_calls, 2);
  clock.advance(milliseconds(2999));
  registry.poll();
  EXPECT_EQ(a.connect_calls, 2);
  clock.advance(milliseconds(1));
  registry.poll();
  EXPECT_EQ(a.connect_calls, 3);
}

// Counterpart to the dropped repeat: after a re-open, a first frame with a different packet id is
// delivered at once.
TEST_F(RegistryTest, FrameAfterReopenWithANewPacketPasses) {
  a.polls.push_back(frame_result(1));
  add("a", "A", a, 1);
  registry.poll();
  clock.advance(milliseconds(3000));
  registry.poll();
  a.polls.push_back(frame_result(2));
  auto f = registry.poll();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->packetId, 2U);
}

TEST_F(RegistryTest, StalenessCountsFromTheLaterOfLastFrameAndConnect) {
  add("a", "A", a, 1);
  registry.poll();  // connect at t0, no frame
  clock.advance(milliseconds(2000));
  a.polls.push_back(frame_result(5));
  ASSERT_TRUE(registry.poll());  // frame at t0+2s
  // The clock now reads 4999 ms, well over three seconds after the connect but only 2999 ms after
  // the frame, so no re-open is due. It follows at 5000 ms.
  clock.advance(milliseconds(2999));
  registry.poll();
  EXPECT_EQ(a.connect_calls, 1);
  clock.advance(milliseconds(1));
  registry.poll();
  EXPECT_EQ(a.connect_calls, 2);
}

// After three silent seconds the provider's availability decides what happens: ready leads to a
// re-open, anything else, as here, to a detach and a return to waiting.
TEST_F(RegistryTest, SilenceWithTheGameNoLongerReadyDetaches) {
  add("a", "A", a, 1);
  registry.poll();
  a.availability = availability::GameNotRunning{};
  clock.advance(milliseconds(3000));
  EXPECT_FALSE(registry.poll());
  EXPECT_FALSE(registry.active_provider_id());
  EXPECT_EQ(registry.detection(), DetectionState{detection::WaitingForSimulator{}});
  const auto r = logs.find("the game is no longer publishing telemetry", kTarget);
  ASSERT_EQ(r.size(), 1U);
  EXPECT_EQ(r[0].level, log::Level::Info);
  EXPECT_EQ(r[0].field("game"), "A");
  EXPECT_GE(a.disconnect_calls, 1);
}

TEST_F(RegistryTest, FailedReopenDetachesWithItsLogRecord) {
  add("a", "A", a, 1);
  registry.poll();
  a.connect_fails = true;
  clock.advance(milliseconds(3000));
  registry.poll();
  EXPECT_FALSE(registry.active_provider_id());
  const auto r = logs.find("telemetry could not be reopened: A is not running", kTarget);
  ASSERT_EQ(r.size(), 1U);
  EXPECT_EQ(r[0].field("game"), "A");
  // The clock is also past the detection interval here, so a zero count shows that the poll which
  // detaches does not go on to a detection pass; that pass would have tried this provider and
  // counted a failure.
  EXPECT_EQ(registry.connect_failures(), 0U);  // only detection passes count
}

TEST_F(RegistryTest, ForcedProviderSilentForAMinuteStaysActive) {
  a.availability = availability::GameNotRunning{};
  add("sim", "Sim", a, 200);
  ASSERT_TRUE(registry.force_active("sim"));
  EXPECT_EQ(a.poll_calls, 0);  // no frame polled by the force itself
  // 6000 polls of 10 ms make one minute, twenty times the silence limit that would re-open or
  // detach a detected provider. The single connect below shows that a forced one is exempt from
  // it.
  for (int i = 0; i < 6000; ++i) {
    EXPECT_FALSE(registry.poll());
    clock.advance(milliseconds(10));
  }
  EXPECT_EQ(a.connect_calls, 1);
  EXPECT_EQ(a.disconnect_calls, 0);
  EXPECT_EQ(registry.detection(), connected("sim", "Sim"));
}

// The provider that was active is disconnected even though the requested id does not exist, so a
// failed force never falls back to the earlier one.
TEST_F(RegistryTest, ForcingAnUnknownIdFailsAndLeavesNothingActive) {
  add("a", "A", a, 1);
  registry.poll();
  ASSERT_EQ(registry.active_provider_id(), "a");
  auto r = registry.force_active("nope");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (TelemetryError{OpenFailed{"nope", "no such provider"}}));
  EXPECT_EQ(r.error().user_message(), "Borvane could not read telemetry from nope.");
  EXPECT_EQ(r.error().text(), "the telemetry interface for nope could not be opened: no such provider");
  EXPECT_FALSE(registry.active_provider_id());
  EXPECT_FALSE(a.connected);
  EXPECT_EQ(registry.detection(), DetectionState{detection::WaitingForSimulator{}});
}

TEST_F(RegistryTest, ForcingAProviderWhoseConnectFailsReturnsItsError) {
  a.connect_fails = true;
  add("a", "A", a, 1);
  auto r = registry.force_active("a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), TelemetryError{NotRunning{"A"}});
  EXPECT_FALSE(registry.active_provider_id());
  EXPECT_EQ(registry.detection(), DetectionState{detection::WaitingForSimulator{}});
}

// Forcing skips both checks that detection makes before it connects.
TEST_F(RegistryTest, ForcedIgnoresEnabledFlagAndAvailability) {
  a.availability = availability::Unsupported{"never"};
  add("a", "A", a, 1);
  registry.set_enabled("a", false);
  ASSERT_TRUE(registry.force_active("a"));
  EXPECT_EQ(registry.active_provider_id(), "a");
}

// Being forced protects against silence, not against a lost connection. No time passes in this
// test, so the detach comes from the empty poll alone and not from the silence limit.
TEST_F(RegistryTest, ForcedProviderLostOnEmptyPollWhenDisconnected) {
  a.lose_connection_when_silent = true;
  add("a", "A", a, 1);
  ASSERT_TRUE(registry.force_active("a"));
  EXPECT_FALSE(registry.poll());
  EXPECT_FALSE(registry.active_provider_id());
  EXPECT_EQ(logs.find("telemetry provider disconnected", kTarget).size(), 1U);
}

// Frames arrive from 0 to 90 ms and the error at 100 ms. The one-second interval runs from the
// detection pass at 0 ms, not from the error: 100 + 899 = 999 ms is too early, and 1000 ms
// connects again.
TEST_F(RegistryTest, PollErrorAfterTenFramesDetachesAndTheNextPassWaitsASecondFromTheLast) {
  for (std::uint64_t i = 1; i <= 10; ++i) a.polls.push_back(frame_result(i));
  a.polls.push_back(std::unexpected(TelemetryError{ConnectionLost{"A"}}));
  add("a", "A", a, 1);
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(registry.poll());
    clock.advance(milliseconds(10));
  }
  EXPECT_FALSE(registry.poll());  // t0 + 100 ms
  EXPECT_FALSE(registry.active_provider_id());
  EXPECT_EQ(logs.find("telemetry provider error: the connection to A was lost", kTarget).size(), 1U);
  clock.advance(milliseconds(899));
  registry.poll();
  EXPECT_EQ(a.connect_calls, 1);
  clock.advance(milliseconds(1));
  registry.poll();
  EXPECT_EQ(a.connect_calls, 2);
}

TEST_F(RegistryTest, TurningOffTheActiveProviderDetaches) {
  add("a", "A", a, 1);
  add("b", "B", b, 2);
  registry.poll();
  ASSERT_EQ(registry.active_provider_id(), "a");
  registry.set_enabled("b", false);  // inactive: a disconnect and nothing else
  EXPECT_EQ(b.disconnect_calls, 1);
  EXPECT_EQ(registry.active_provider_id(), "a");
  registry.set_enabled("a", false);
  EXPECT_FALSE(registry.active_provider_id());
  EXPECT_FALSE(a.connected);
  EXPECT_EQ(registry.detection(), DetectionState{detection::WaitingForSimulator{}});
  EXPECT_EQ(registry.enabled_ids(), std::vector<std::string>{});
  // An unknown id is ignored, and the list of enabled ids stays as it was.
  registry.set_enabled("unknown", false);
  registry.set_enabled("a", true);
  EXPECT_EQ(registry.enabled_ids(), std::vector<std::string>{"a"});
}

// Shutdown disconnects every registered provider, including `b`, which was never connected. The
// torn-read count is 9 while `a` is active and returns to 0 once nothing is. Providers stay
// registered, so a later poll can detect them again.
TEST_F(RegistryTest, ShutdownDisconnectsEveryProviderAndGoesIdle) {
  a.torn = 9;
  add("a", "A", a, 1);
  add("b", "B", b, 2);
  registry.poll();
  EXPECT_EQ(registry.torn_reads(), 9U);
  registry.shutdown();
  EXPECT_EQ(registry.detection(), DetectionState{detection::Idle{}});
  EXPECT_FALSE(registry.active_provider_id());
  EXPECT_EQ(registry.torn_reads(), 0U);
  EXPECT_GE(a.disconnect_calls, 1);
  EXPECT_EQ(b.disconnect_calls, 1);
  registry.shutdown();  // a second time is harmless
  EXPECT_EQ(b.disconnect_calls, 2);
  clock.advance(milliseconds(1000));
  registry.poll();  // detects again
  EXPECT_EQ(registry.active_provider_id(), "a");
}

// `a` has the smaller priority number and would be tried first, yet it is listed second: both
// listings follow registration order, not detection order.
TEST_F(RegistryTest, InfosAndAvailabilitiesInRegistrationOrder) {
  b.availability = availability::Unsupported{"x"};
  add("b", "B", b, 1);
  add("a", "A", a, 0);
  const auto infos = registry.infos();
  ASSERT_EQ(infos.size(), 2U);
  EXPECT_EQ(infos[0].id, "b");
  EXPECT_EQ(infos[1].id, "a");
  const auto av = registry.availabilities();
  ASSERT_EQ(av.size(), 2U);
  EXPECT_EQ(av[0].first, "b");
  EXPECT_EQ(av[0].second, ProviderAvailability{availability::Unsupported{"x"}});
  EXPECT_EQ(av[1].second, ProviderAvailability{availability::Ready{}});
}

}  // namespace
}  // namespace bv::telemetry
