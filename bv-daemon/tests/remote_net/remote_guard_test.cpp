#include "bv/daemon/remote_guard.hpp"

#include <arpa/inet.h>

#include <memory>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace bv::daemon {
namespace {

std::uint32_t ip(const char* text) {
  in_addr a{};
  ::inet_pton(AF_INET, text, &a);
  return ntohl(a.s_addr);
}

TEST(RemoteGuard, LocalAddresses) {
  for (const char* local : {"169.254.1.1", "172.16.0.1", "172.31.255.255", "192.168.0.1", "10.255.255.255",
                            "127.0.0.2"}) {
    EXPECT_TRUE(is_private(ip(local))) << local;
  }
  for (const char* outside : {"172.15.0.1", "172.32.0.1", "192.169.0.1", "100.64.0.1", "203.0.113.7",
                              "0.0.0.0", "255.255.255.255", "224.0.0.1"}) {
    EXPECT_FALSE(is_private(ip(outside))) << outside;
  }
}

TEST(RemoteGuard, AddressesCountAsTheirSource) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1", "loopback"},
      {"127.3.9.200", "loopback"},
      {"::1", "loopback"},
      {"::ffff:127.0.0.9", "loopback"},
      {"::ffff:192.168.1.20", "192.168.1.20"},
      {"192.168.1.20", "192.168.1.20"},
      {"10.0.0.7", "10.0.0.7"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::9", "2001:db8:1:2::/64"},
      {"fe80::1", "fe80::/64"},
      {"not an address", "not an address"},
  };
  for (const auto& [address, source] : cases) EXPECT_EQ(pairing_source(address), source) << address;
}

TEST(RemoteGuard, CodesHaveSixDigits) {
  EXPECT_EQ(code_from_bytes({0x39, 0x30, 0x00, 0x00}), "012345");  // 12345
  EXPECT_EQ(code_from_bytes({0x40, 0x42, 0x0F, 0x00}), "000000");  // 1,000,000
  EXPECT_EQ(code_from_bytes({0xFF, 0xFF, 0xFF, 0xFF}), "967295");  // 4,294,967,295
  const auto fresh = generate_code();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->size(), 6U);
  EXPECT_EQ(fresh->find_first_not_of("0123456789"), std::string::npos);
}

TEST(RemoteGuard, CodeComparison) {
  EXPECT_TRUE(constant_time_eq("123456", "123456"));
  EXPECT_TRUE(constant_time_eq("", ""));
  EXPECT_FALSE(constant_time_eq("123456", "123457"));
  EXPECT_FALSE(constant_time_eq("123456", "1234567"));
  EXPECT_FALSE(constant_time_eq("023456", "123456"));
}

TEST(RemoteAttempts, FiveWrongCodesBlockFor300Seconds) {
  core::FakeMonotonicClock clock;
  Attempts attempts(clock);
  for (int i = 0; i < 4; ++i) attempts.record_failure("192.168.1.5");
  EXPECT_FALSE(attempts.is_blocked("192.168.1.5"));
  attempts.record_failure("192.168.1.5");
  EXPECT_TRUE(attempts.is_blocked("192.168.1.5"));
  EXPECT_FALSE(attempts.is_blocked("192.168.1.6"));
  clock.advance(std::chrono::seconds(299));
  EXPECT_TRUE(attempts.is_blocked("192.168.1.5"));
  clock.advance(std::chrono::seconds(1));
  EXPECT_FALSE(attempts.is_blocked("192.168.1.5"));
  attempts.record_failure("192.168.1.5");
  EXPECT_EQ(attempts.failures("192.168.1.5"), 1U);  // the old entry went first
}

TEST(RemoteAttempts, ARightCodeForgetsThePeer) {
  core::FakeMonotonicClock clock;
  Attempts attempts(clock);
  for (int i = 0; i < 3; ++i) attempts.record_failure("10.0.0.9");
  attempts.clear("10.0.0.9");
  EXPECT_FALSE(attempts.failures("10.0.0.9"));
}

// The 512 addresses 10.0.0.0 to 10.0.1.255, one wrong code each, 10 ms apart.
void fill(Attempts& attempts, core::FakeMonotonicClock& clock) {
  for (int i = 0; i < 512; ++i) {
    attempts.record_failure("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    clock.advance(std::chrono::milliseconds(10));
  }
}

TEST(RemoteAttempts, AFullTableForgetsNoAddressAndLetsNoNewOneIn) {
  core::FakeMonotonicClock clock;
  Attempts attempts(clock);
  fill(attempts, clock);
  ASSERT_EQ(attempts.size(), 512U);

  EXPECT_EQ(attempts.admit("10.9.9.9"), Attempts::Admission::table_full);
  attempts.record_failure("10.9.9.9");  // no room: nobody makes way for it
  EXPECT_EQ(attempts.size(), 512U);
  EXPECT_FALSE(attempts.failures("10.9.9.9"));
  EXPECT_EQ(attempts.failures("10.0.0.0"), 1U);

  // An address already counted goes on being counted, up to its block.
  EXPECT_EQ(attempts.admit("10.0.0.1"), Attempts::Admission::admitted);
  for (int i = 0; i < 4; ++i) attempts.record_failure("10.0.0.1");
  EXPECT_EQ(attempts.admit("10.0.0.1"), Attempts::Admission::blocked);

  // 300 s after the oldest wrong code its entry is over, and that makes room.
  clock.advance(Attempts::kBlockTime - std::chrono::milliseconds(5120));
  EXPECT_EQ(attempts.admit("10.9.9.9"), Attempts::Admission::admitted);
  attempts.record_failure("10.9.9.9");
  EXPECT_EQ(attempts.failures("10.9.9.9"), 1U);
  EXPECT_FALSE(attempts.failures("10.0.0.0"));
  EXPECT_EQ(attempts.failures("10.0.0.2"), 1U);
}

TEST(RemotePairingBudget, MoreThanTwentyWrongCodesWithin300SecondsPauseForTheRestOfThem) {
  core::FakeMonotonicClock clock;
  PairingBudget budget(clock);
  // Twenty wrong codes 10 s apart, then the first of them leaves the window: no pause.
  for (int i = 0; i < 20; ++i) {
    EXPECT_FALSE(budget.record_failure("a")) << i;
    clock.advance(std::chrono::seconds(10));
  }
  clock.advance(std::chrono::seconds(100));  // t = 300 s
  EXPECT_FALSE(budget.record_failure("a"));
  EXPECT_FALSE(budget.is_paused());
  // Twenty within the window now (10 s .. 300 s); one more pauses until the first of them,
  // at 10 s, is 300 s old.
  clock.advance(std::chrono::seconds(5));  // t = 305 s
  const auto pause = budget.record_failure("a");
  ASSERT_TRUE(pause);
  EXPECT_EQ(*pause, std::chrono::seconds(5));
  EXPECT_TRUE(budget.is_paused());
  clock.advance(std::chrono::seconds(4));
  EXPECT_TRUE(budget.is_paused());
  clock.advance(std::chrono::seconds(1));
  EXPECT_FALSE(budget.is_paused());
  // The count started afresh with the pause.
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(budget.record_failure("a")) << i;
  EXPECT_EQ(budget.record_failure("a"), PairingBudget::kWindow);
}

TEST(RemotePairingBudget, APauseCountsItsSourcesAndEndsWithAReset) {
  core::FakeMonotonicClock clock;
  PairingBudget budget(clock);
  for (int i = 0; i < 21; ++i) (void)budget.record_failure("source " + std::to_string(i % 5));
  ASSERT_TRUE(budget.is_paused());
  ASSERT_TRUE(budget.pause());
  EXPECT_EQ(budget.pause()->until, clock.now() + PairingBudget::kWindow);
  EXPECT_EQ(budget.pause()->sources, 5U);
  EXPECT_THAT(budget.pause()->named,
              ::testing::ElementsAre("source 0", "source 1", "source 2", "source 3", "source 4"));
  budget.record_refused("source 9");
  budget.record_refused("source 1");
  EXPECT_EQ(budget.pause()->sources, 6U);
  budget.reset();
  EXPECT_FALSE(budget.is_paused());
  EXPECT_FALSE(budget.pause());
  // The wrong codes before the reset count no more.
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(budget.record_failure("a")) << i;
}

std::string peer(int i) { return "192.168.7." + std::to_string(i); }

// A connection let in from `source` that counts how often it was told to close.
struct Door {
  PairingGate::Admission admission;
  std::shared_ptr<int> closed = std::make_shared<int>(0);
};
Door knock(PairingGate& gate, const std::string& source) {
  Door door;
  door.admission = gate.enter(source, [closed = door.closed] { ++*closed; });
  return door;
}
// Let in, and already sending its code.
Door exchanging(PairingGate& gate, const std::string& source) {
  Door door = knock(gate, source);
  EXPECT_EQ(door.admission.refusal, std::nullopt) << source;
  EXPECT_TRUE(gate.line_arrived(door.admission.ticket));
  return door;
}

TEST(RemotePairingGate, ConnectionsExchangingTheirLinesKeepTheirPlaces) {
  core::FakeMonotonicClock clock;
  const PairingLimits limits{.max_unpaired_per_peer = 2, .max_unpaired = 4, .max_sessions = 1};
  PairingGate gate(clock, limits);
  gate.set_code("123456");

  const Door first = exchanging(gate, peer(1));
  (void)exchanging(gate, peer(1));
  EXPECT_EQ(knock(gate, peer(1)).admission.refusal, Refusal::peer_busy);
  const Door second = exchanging(gate, peer(2));
  const Door third = exchanging(gate, peer(3));
  EXPECT_EQ(knock(gate, peer(4)).admission.refusal, Refusal::server_busy);
  gate.leave(third.admission.ticket);
  const Door fourth = exchanging(gate, peer(4));
  EXPECT_EQ(*first.closed + *second.closed + *third.closed, 0);

  // A right code takes the one session place; then nobody else is let in to pair.
  EXPECT_EQ(gate.check(peer(2), "123456").outcome, PairingGate::Verdict::Outcome::paired);
  gate.leave(second.admission.ticket);
  EXPECT_EQ(knock(gate, peer(5)).admission.refusal, Refusal::sessions_full);
  const auto late = gate.check(peer(4), "123456");
  EXPECT_EQ(late.outcome, PairingGate::Verdict::Outcome::refused);
  EXPECT_EQ(late.refusal, Refusal::sessions_full);
  gate.session_ended();
  EXPECT_EQ(gate.check(peer(4), "123456").outcome, PairingGate::Verdict::Outcome::paired);
}

TEST(RemotePairingGate, TheOldestIdleConnectionInTheWayGivesItsPlaceToANewcomer) {
  core::FakeMonotonicClock clock;
  const PairingLimits limits{.max_unpaired_per_peer = 2, .max_unpaired = 4, .max_sessions = 4};
  PairingGate gate(clock, limits);
  gate.set_code("123456");

  // The source's own places: its oldest idle connection goes.
  const Door idle_a = knock(gate, peer(1));
  const Door idle_b = knock(gate, peer(1));
  const Door phone = knock(gate, peer(1));
  EXPECT_EQ(phone.admission.refusal, std::nullopt);
  EXPECT_EQ(phone.admission.evicted, peer(1));
  EXPECT_EQ(phone.admission.crowded, Refusal::peer_busy);
  EXPECT_EQ(*idle_a.closed, 1);
  EXPECT_EQ(*idle_b.closed, 0);
  EXPECT_FALSE(gate.holds(idle_a.admission.ticket));
  EXPECT_TRUE(gate.holds(idle_b.admission.ticket));
  EXPECT_FALSE(gate.line_arrived(idle_a.admission.ticket)) << "a code it sends now is not answered";
  gate.leave(idle_a.admission.ticket);  // its own end afterwards gives back nothing more

  // The server's places: the oldest idle connection of any source goes, one exchanging stays.
  gate.line_arrived(phone.admission.ticket);
  const Door busy = exchanging(gate, peer(2));
  const Door idle_c = knock(gate, peer(3));
  const Door newcomer = knock(gate, peer(4));
  EXPECT_EQ(newcomer.admission.refusal, std::nullopt);
  EXPECT_EQ(newcomer.admission.evicted, peer(1));
  EXPECT_EQ(newcomer.admission.crowded, Refusal::server_busy);
  EXPECT_EQ(*idle_b.closed, 1);
  EXPECT_EQ(*busy.closed + *idle_c.closed, 0);

  // Every connection in the way is exchanging: the newcomer is the one refused.
  gate.line_arrived(idle_c.admission.ticket);
  gate.line_arrived(newcomer.admission.ticket);
  const Door late = knock(gate, peer(5));
  EXPECT_EQ(late.admission.refusal, Refusal::server_busy);
  EXPECT_EQ(late.admission.evicted, std::nullopt);
  EXPECT_EQ(*phone.closed + *busy.closed + *idle_c.closed + *newcomer.closed, 0);
}

TEST(RemotePairingGate, TheBudgetPausesPairingAndReplacesTheCode) {
  using Outcome = PairingGate::Verdict::Outcome;
  core::FakeMonotonicClock clock;
  PairingGate gate(clock, PairingLimits{});
  gate.set_code("123456");
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(gate.check(peer(i), "000000").outcome, Outcome::wrong) << i;
  }
  const auto last = gate.check(peer(20), "000000");
  EXPECT_EQ(last.outcome, Outcome::refused);
  EXPECT_EQ(last.refusal, Refusal::paused);
  EXPECT_EQ(last.pause, PairingBudget::kWindow);
  EXPECT_EQ(gate.failures(peer(20)), 1U);
  const std::optional<std::string> fresh = gate.code();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->size(), 6U);
  EXPECT_NE(*fresh, "123456");

  // Paused: not let in, and not even the right code pairs.
  EXPECT_EQ(knock(gate, peer(30)).admission.refusal, Refusal::paused);
  EXPECT_EQ(gate.check(peer(30), *fresh).refusal, Refusal::paused);
  clock.advance(PairingBudget::kWindow);
  EXPECT_EQ(knock(gate, peer(30)).admission.refusal, std::nullopt);
  EXPECT_EQ(gate.check(peer(30), "123456").outcome, Outcome::wrong);  // the old code is gone
  EXPECT_EQ(gate.check(peer(30), *fresh).outcome, Outcome::paired);
}

TEST(RemotePairingGate, ANewCodeFromTheScreenEndsAPause) {
  using Outcome = PairingGate::Verdict::Outcome;
  core::FakeMonotonicClock clock;
  PairingGate gate(clock, PairingLimits{});
  gate.set_code("123456");
  for (int i = 0; i <= 20; ++i) (void)gate.check(peer(i % 5), "000000");
  ASSERT_TRUE(gate.pause());
  EXPECT_EQ(gate.pause()->sources, 5U);
  gate.set_code(std::nullopt);  // switched off: still paused
  EXPECT_TRUE(gate.pause());
  gate.set_code("654321");
  EXPECT_FALSE(gate.pause());
  EXPECT_EQ(gate.check(peer(40), "654321").outcome, Outcome::paired);
  // A source blocked for its own wrong codes stays blocked.
  EXPECT_EQ(gate.check(peer(0), "654321").refusal, Refusal::blocked);
}

TEST(RemotePairingGate, AStoppedServerGetsNoNewCodeFromAPause) {
  core::FakeMonotonicClock clock;
  PairingGate gate(clock, PairingLimits{});
  for (int i = 0; i <= 20; ++i) (void)gate.check(peer(i), "000000");
  EXPECT_EQ(gate.code(), std::nullopt);
}

}  // namespace
}  // namespace bv::daemon
