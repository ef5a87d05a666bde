#include "bv/daemon/remote_guard.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <set>
#include <vector>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bv/testkit/stepping_clock.hpp"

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
  Attempts attempts;
  for (int i = 0; i < 4; ++i) attempts.record_failure("192.168.1.5", clock.now());
  EXPECT_FALSE(attempts.is_blocked("192.168.1.5", clock.now()));
  attempts.record_failure("192.168.1.5", clock.now());
  EXPECT_TRUE(attempts.is_blocked("192.168.1.5", clock.now()));
  EXPECT_FALSE(attempts.is_blocked("192.168.1.6", clock.now()));
  clock.advance(std::chrono::seconds(299));
  EXPECT_TRUE(attempts.is_blocked("192.168.1.5", clock.now()));
  clock.advance(std::chrono::seconds(1));
  EXPECT_FALSE(attempts.is_blocked("192.168.1.5", clock.now()));
  attempts.record_failure("192.168.1.5", clock.now());
  EXPECT_EQ(attempts.failures("192.168.1.5"), 1U);  // the old entry went first
}

TEST(RemoteAttempts, ARightCodeForgetsThePeer) {
  core::FakeMonotonicClock clock;
  Attempts attempts;
  for (int i = 0; i < 3; ++i) attempts.record_failure("10.0.0.9", clock.now());
  attempts.clear("10.0.0.9");
  EXPECT_FALSE(attempts.failures("10.0.0.9"));
}

// The 512 addresses 10.0.0.0 to 10.0.1.255, one wrong code each, 10 ms apart.
void fill(Attempts& attempts, core::FakeMonotonicClock& clock) {
  for (int i = 0; i < 512; ++i) {
    attempts.record_failure("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), clock.now());
    clock.advance(std::chrono::milliseconds(10));
  }
}

TEST(RemoteAttempts, AFullTableForgetsNoAddressAndCountsNoNewOne) {
  core::FakeMonotonicClock clock;
  Attempts attempts;
  fill(attempts, clock);
  ASSERT_EQ(attempts.size(), 512U);

  attempts.record_failure("10.9.9.9", clock.now());  // no room: nobody makes way for it
  EXPECT_EQ(attempts.size(), 512U);
  EXPECT_FALSE(attempts.failures("10.9.9.9"));
  EXPECT_FALSE(attempts.is_blocked("10.9.9.9", clock.now()));
  EXPECT_EQ(attempts.failures("10.0.0.0"), 1U);

  // An address already counted goes on being counted, up to its block.
  for (int i = 0; i < 4; ++i) attempts.record_failure("10.0.0.1", clock.now());
  EXPECT_TRUE(attempts.is_blocked("10.0.0.1", clock.now()));

  // 300 s after the oldest wrong code its entry is over, and that makes room.
  clock.advance(Attempts::kBlockTime - std::chrono::milliseconds(5120));
  attempts.record_failure("10.9.9.9", clock.now());
  EXPECT_EQ(attempts.failures("10.9.9.9"), 1U);
  EXPECT_FALSE(attempts.failures("10.0.0.0"));
  EXPECT_EQ(attempts.failures("10.0.0.2"), 1U);
}

TEST(RemotePairingBudget, TurnsComeTenAtOnceThenOneEvery30Seconds) {
  core::FakeMonotonicClock clock;
  PairingBudget budget(PairingBudgetRate{});
  const core::MonoTime start = clock.now();
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(budget.next_turn(clock.now()), start) << i;
    budget.take_turn(clock.now(), start);
  }
  EXPECT_EQ(budget.next_turn(clock.now()), start + std::chrono::seconds(30));
  // A turn taken ahead (a code that waits for it) pushes the next one on.
  budget.take_turn(clock.now(), budget.next_turn(clock.now()));
  EXPECT_EQ(budget.next_turn(clock.now()), start + std::chrono::seconds(60));
  clock.advance(std::chrono::seconds(45));
  EXPECT_EQ(budget.next_turn(clock.now()), start + std::chrono::seconds(60));
  // Paid back at the rate: five minutes and a half after the first, all ten are free again.
  clock.set(start + std::chrono::seconds(330));
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(budget.next_turn(clock.now()), clock.now()) << i;
    budget.take_turn(clock.now(), clock.now());
  }
  EXPECT_GT(budget.next_turn(clock.now()), clock.now());
}

TEST(RemotePairingBudget, EachSourceGuessesFreelyOnceForACodeAndARightCodeForgetsIt) {
  core::FakeMonotonicClock clock;
  PairingBudget budget(PairingBudgetRate{});
  EXPECT_TRUE(budget.is_first_guess("a"));
  budget.record_wrong("a");
  EXPECT_FALSE(budget.is_first_guess("a"));
  clock.advance(std::chrono::hours(24));  // remembered for as long as the code stands
  EXPECT_FALSE(budget.is_first_guess("a"));
  EXPECT_TRUE(budget.is_first_guess("b"));
  budget.record_right("a");
  EXPECT_TRUE(budget.is_first_guess("a"));
  // Sources are remembered up to a limit; past it, a new one takes turns like those that guessed.
  for (std::size_t i = 0; i < PairingBudget::kRemembered; ++i) budget.record_wrong("s" + std::to_string(i));
  EXPECT_FALSE(budget.is_first_guess("c"));
  budget.reset();
  EXPECT_TRUE(budget.is_first_guess("c"));
  EXPECT_TRUE(budget.is_first_guess("s0"));
}

TEST(RemotePairingBudget, SlowingLastsUntilEveryTurnIsFreeAgainAndEndsWithAReset) {
  core::FakeMonotonicClock clock;
  PairingBudget budget(PairingBudgetRate{});
  for (int i = 0; i < 7; ++i) budget.record_wrong("source " + std::to_string(i % 5));
  EXPECT_FALSE(budget.slowing(clock.now())) << "wrong codes alone slow nothing";
  for (int i = 0; i < 10; ++i) budget.take_turn(clock.now(), clock.now());
  EXPECT_TRUE(budget.note_slowed());
  EXPECT_FALSE(budget.note_slowed()) << "slowing began once";
  const auto slowing = budget.slowing(clock.now());
  ASSERT_TRUE(slowing);
  EXPECT_EQ(slowing->wrong_codes, 7U);
  EXPECT_EQ(slowing->sources, 5U);
  EXPECT_THAT(slowing->named, ::testing::ElementsAre("source 0", "source 1", "source 2", "source 3", "source 4"));
  // The ten turns are paid back 300 s after they were taken.
  clock.advance(std::chrono::seconds(299));
  EXPECT_TRUE(budget.slowing(clock.now()));
  clock.advance(std::chrono::seconds(1));
  EXPECT_FALSE(budget.slowing(clock.now()));
  // Spent again later: slowing begins anew.
  for (int i = 0; i < 10; ++i) budget.take_turn(clock.now(), clock.now());
  EXPECT_TRUE(budget.note_slowed());
  budget.reset();
  EXPECT_FALSE(budget.slowing(clock.now()));
  EXPECT_EQ(budget.next_turn(clock.now()), clock.now());
}

std::string peer(int i) { return "192.168.7." + std::to_string(i); }
// One of many addresses of a subnet, 10.1.0.0/16.
std::string flood_source(int i) { return "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1); }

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
  const PairingLimits limits{.max_unpaired_per_peer = 2, .max_unpaired = 4, .max_sessions = 1,
                             .max_waiting = 4, .budget = {}};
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
  const core::MonoTime deadline = clock.now() + std::chrono::seconds(10);
  EXPECT_EQ(gate.check(second.admission.ticket, "123456", deadline).outcome, PairingGate::Verdict::Outcome::paired);
  gate.leave(second.admission.ticket);
  EXPECT_EQ(knock(gate, peer(5)).admission.refusal, Refusal::sessions_full);
  const auto late = gate.check(fourth.admission.ticket, "123456", deadline);
  EXPECT_EQ(late.outcome, PairingGate::Verdict::Outcome::refused);
  EXPECT_EQ(late.refusal, Refusal::sessions_full);
  gate.session_ended();
  EXPECT_EQ(gate.check(fourth.admission.ticket, "123456", deadline).outcome, PairingGate::Verdict::Outcome::paired);
}

TEST(RemotePairingGate, TheOldestIdleConnectionInTheWayGivesItsPlaceToANewcomer) {
  core::FakeMonotonicClock clock;
  const PairingLimits limits{.max_unpaired_per_peer = 2, .max_unpaired = 4, .max_sessions = 4,
                             .max_waiting = 4, .budget = {}};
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

using Outcome = PairingGate::Verdict::Outcome;
constexpr std::chrono::seconds kPairingTime{10};

// One connection from `source` sending `code`, from its entry to its verdict.
struct Attempt {
  Door door;
  PairingGate::Verdict verdict;
};
Attempt attempt(PairingGate& gate, const core::MonotonicClock& clock, const std::string& source,
                std::string_view code, core::Nanos pairing_time = kPairingTime) {
  Attempt a{.door = knock(gate, source), .verdict = {}};
  if (a.door.admission.refusal) {
    a.verdict.refusal = *a.door.admission.refusal;
    return a;
  }
  EXPECT_TRUE(gate.line_arrived(a.door.admission.ticket));
  a.verdict = gate.check(a.door.admission.ticket, code, clock.now() + pairing_time);
  return a;
}
// The same, when the connection ends with its verdict.
PairingGate::Verdict attempt_once(PairingGate& gate, const core::MonotonicClock& clock, const std::string& source,
                                  std::string_view code) {
  Attempt a = attempt(gate, clock, source, code);
  gate.leave(a.door.admission.ticket);
  return a.verdict;
}

// One host takes many addresses of its subnet and sends a wrong code from each of them in turn,
// one every 10 ms for 20 minutes, each connection waiting for its turn when told to. Once a
// minute a phone at an address of its own sends the code shown: it pairs on its first try, at
// once. Wrong codes answered: at most one per address, and apart from those at most 20 in any
// five minutes (with more addresses than the sources remembered, their first codes take turns
// too); codes waiting for their turn at once stay within the limit.
TEST(RemotePairingGate, OneHostGuessingFromManyAddressesNeitherKeepsAPhoneOutNorGetsManyAnswers) {
  for (const int addresses : {25, 300, 2000}) {
    SCOPED_TRACE(addresses);
    core::FakeMonotonicClock clock;
    const PairingLimits limits;
    PairingGate gate(clock, limits);
    gate.set_code("123456");
    const core::MonoTime start = clock.now();
    const auto duration = std::chrono::minutes(20);

    std::vector<core::MonoTime> answered;  // when each wrong code was answered
    std::vector<core::MonoTime> firsts;    // when the first wrong code of each address was
    std::set<std::string> heard_from;
    const auto note_answer = [&](const std::string& source, const PairingGate::Verdict& verdict) {
      ASSERT_NE(verdict.outcome, Outcome::paired) << source;
      if (verdict.outcome != Outcome::wrong) return;
      answered.push_back(clock.now());
      if (heard_from.insert(source).second) firsts.push_back(clock.now());
    };
    struct Waiting {
      std::uint64_t ticket;
      std::string source;
      core::MonoTime turn;
    };
    std::vector<Waiting> waiting;
    std::size_t most_waiting = 0;
    int phones = 0;
    for (int step = 0; clock.now() - start < duration; ++step) {
      clock.advance(std::chrono::milliseconds(10));
      std::erase_if(waiting, [&](const Waiting& w) {
        if (clock.now() < w.turn) return false;
        const PairingGate::Verdict verdict = gate.take_turn(w.ticket, "000000");
        EXPECT_NE(verdict.outcome, Outcome::wait);
        note_answer(w.source, verdict);
        gate.leave(w.ticket);
        return true;
      });
      const std::string source = flood_source(step % addresses);
      Attempt guess = attempt(gate, clock, source, "000000");
      if (guess.verdict.outcome == Outcome::wait) {
        EXPECT_LE(guess.verdict.turn, clock.now() + kPairingTime);
        waiting.push_back({guess.door.admission.ticket, source, guess.verdict.turn});
        most_waiting = std::max(most_waiting, waiting.size());
      } else {
        note_answer(source, guess.verdict);
        gate.leave(guess.door.admission.ticket);
      }
      if (step % 6000 == 0 && addresses <= static_cast<int>(PairingBudget::kRemembered)) {
        const PairingGate::Verdict phone = attempt_once(gate, clock, "192.168.9." + std::to_string(++phones), "123456");
        EXPECT_EQ(phone.outcome, Outcome::paired) << "phone " << phones << " at " << step;
        gate.session_ended();
      }
    }
    EXPECT_LE(most_waiting, limits.max_waiting);
    EXPECT_GT(most_waiting, 0U) << "some codes were slowed, not refused";
    EXPECT_EQ(gate.code(), "123456") << "the code shown stays";
    // Within every five minutes, the answers beyond each address's first are at most 20.
    std::size_t worst = 0;
    for (std::size_t from = 0, to = 0, first_from = 0, first_to = 0; from < answered.size(); ++from) {
      while (to < answered.size() && answered[to] - answered[from] < std::chrono::minutes(5)) ++to;
      while (first_from < firsts.size() && firsts[first_from] < answered[from]) ++first_from;
      while (first_to < firsts.size() && firsts[first_to] - answered[from] < std::chrono::minutes(5)) ++first_to;
      worst = std::max(worst, (to - from) - (first_to - first_from));
    }
    std::cout << addresses << " addresses: " << answered.size() << " wrong codes answered in 20 minutes, at most "
              << worst << " beyond the first ones in five minutes, " << most_waiting << " waiting at once\n";
    EXPECT_LE(worst, 20U);
    EXPECT_LE(heard_from.size(), static_cast<std::size_t>(addresses));
    EXPECT_LE(answered.size(), std::min<std::size_t>(addresses, PairingBudget::kRemembered) + 20 * 5);
  }
}

TEST(RemotePairingGate, ACodeFromASourceThatGuessedWrongWaitsForItsTurnAndFewWaitAtOnce) {
  core::FakeMonotonicClock clock;
  const PairingLimits limits;
  PairingGate gate(clock, limits);
  gate.set_code("123456");
  const auto long_pairing = std::chrono::minutes(30);
  // Five sources guess once each (at once), then use up the ten turns free at once.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(attempt_once(gate, clock, peer(i), "000000").outcome, Outcome::wrong);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(attempt_once(gate, clock, peer(i % 5), "000000").outcome, Outcome::wrong);
  EXPECT_FALSE(gate.slowing());

  // The next ones wait, each for a turn of its own, 30 s apart; four at most.
  std::vector<Attempt> waiting;
  for (int i = 0; i < 4; ++i) {
    waiting.push_back(attempt(gate, clock, peer(10 + i), "000000"));  // new sources: their first codes are free
    EXPECT_EQ(waiting.back().verdict.outcome, Outcome::wrong);
    gate.leave(waiting.back().door.admission.ticket);
    waiting.pop_back();
  }
  for (int i = 0; i < 4; ++i) {
    waiting.push_back(attempt(gate, clock, peer(i), i == 3 ? "123456" : "000000", long_pairing));
    ASSERT_EQ(waiting.back().verdict.outcome, Outcome::wait) << i;
    EXPECT_EQ(waiting.back().verdict.turn, clock.now() + std::chrono::seconds(30) * (i + 1)) << i;
    EXPECT_EQ(waiting.back().verdict.slowing.has_value(), i == 0) << "slowing began with the first";
  }
  const Attempt fifth = attempt(gate, clock, peer(20), "000000", long_pairing);
  EXPECT_EQ(fifth.verdict.outcome, Outcome::wrong) << "a source's first code never waits";
  gate.leave(fifth.door.admission.ticket);
  const PairingGate::Verdict crowded = attempt_once(gate, clock, peer(4), "000000");
  EXPECT_EQ(crowded.outcome, Outcome::slowed) << "four wait already: not compared";
  const auto slowing = gate.slowing();
  ASSERT_TRUE(slowing);
  EXPECT_EQ(slowing->wrong_codes, 20U);
  EXPECT_EQ(slowing->sources, 10U);
  EXPECT_FALSE(slowing->new_sources_slowed) << "a source that sent no wrong code is compared at once";

  // Before its turn a code is not compared; at its turn it is.
  EXPECT_EQ(gate.take_turn(waiting[0].door.admission.ticket, "000000").outcome, Outcome::wait);
  clock.advance(std::chrono::seconds(30));
  EXPECT_EQ(gate.take_turn(waiting[0].door.admission.ticket, "000000").outcome, Outcome::wrong);
  gate.leave(waiting[0].door.admission.ticket);
  // A connection that goes while it waits gives its waiting place back, not its turn.
  gate.leave(waiting[1].door.admission.ticket);
  const PairingGate::Verdict next = attempt(gate, clock, peer(1), "000000", long_pairing).verdict;
  EXPECT_EQ(next.outcome, Outcome::wait);
  EXPECT_EQ(next.turn, clock.now() + std::chrono::seconds(30) * 4);
  // A right code pairs at its turn, within its pairing time.
  clock.set(waiting[3].verdict.turn);
  EXPECT_EQ(gate.take_turn(waiting[3].door.admission.ticket, "123456").outcome, Outcome::paired);

  // When the turn would come after the end of the pairing time, the code is not compared.
  const PairingGate::Verdict hurried = attempt_once(gate, clock, peer(0), "123456");
  EXPECT_EQ(hurried.outcome, Outcome::slowed);
}

// Two sources with four wrong codes each, within the turns free at once, on a clock that moves
// on at every reading: every code is compared at once, and guessing is not slowed.
TEST(RemotePairingGate, CodesWithinTheFreeTurnsAreComparedAtOnceOnAClockThatMovesAtEveryReading) {
  testkit::SteppingClock clock(std::chrono::microseconds(1));
  PairingGate gate(clock, PairingLimits{});
  gate.set_code("123456");
  for (int i = 0; i < 8; ++i) {
    const PairingGate::Verdict verdict = attempt_once(gate, clock, peer(i % 2), "000000");
    EXPECT_EQ(verdict.outcome, Outcome::wrong) << i;
    EXPECT_FALSE(verdict.slowing) << i;
  }
  EXPECT_FALSE(gate.slowing());
  EXPECT_EQ(gate.failures(peer(0)), 4U);
  EXPECT_EQ(gate.failures(peer(1)), 4U);
}

// More sources guessed wrong than are remembered: the first code of a source new to the gate (a
// phone) takes a turn too, and the slowing says so, as does the verdict of that code: codes from
// every address are slowed, while a source that guessed wrong itself is slowed as such.
TEST(RemotePairingGate, PastTheSourcesRememberedANewSourceTakesTurnsAndTheSlowingSaysSo) {
  core::FakeMonotonicClock clock;
  PairingGate gate(clock, PairingLimits{});
  gate.set_code("123456");
  for (int i = 0; i < static_cast<int>(PairingBudget::kRemembered); ++i) {
    ASSERT_EQ(attempt_once(gate, clock, flood_source(i), "000000").outcome, Outcome::wrong) << i;
  }
  EXPECT_FALSE(gate.slowing()) << "every first code was compared at once";
  // New sources take the turns free at once; then a phone finds none within its pairing time.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(attempt_once(gate, clock, peer(i), "000000").outcome, Outcome::wrong) << i;
  const PairingGate::Verdict phone = attempt_once(gate, clock, "192.168.9.1", "123456");
  EXPECT_EQ(phone.outcome, Outcome::slowed);
  EXPECT_TRUE(phone.every_address) << "it sent no wrong code";
  const PairingGate::Verdict guesser = attempt_once(gate, clock, flood_source(0), "000000");
  EXPECT_EQ(guesser.outcome, Outcome::slowed);
  EXPECT_FALSE(guesser.every_address) << "it guessed wrong itself";
  const auto slowing = gate.slowing();
  ASSERT_TRUE(slowing);
  EXPECT_TRUE(slowing->new_sources_slowed);
  EXPECT_EQ(slowing->sources, PairingBudget::kRemembered);
  EXPECT_EQ(slowing->wrong_codes, PairingBudget::kRemembered + 10) << "the codes not compared are not counted";
}

TEST(RemotePairingGate, ANewCodeFromTheScreenForgetsWhoGuessedWrong) {
  core::FakeMonotonicClock clock;
  PairingGate gate(clock, PairingLimits{});
  gate.set_code("123456");
  for (int i = 0; i < 40; ++i) (void)attempt_once(gate, clock, peer(i % 5), "000000");
  ASSERT_TRUE(gate.slowing());
  EXPECT_EQ(gate.code(), "123456") << "guessing never changes the code the user reads";
  EXPECT_EQ(attempt_once(gate, clock, peer(1), "123456").outcome, Outcome::slowed);
  gate.set_code(std::nullopt);  // switched off: every code is wrong
  EXPECT_EQ(attempt_once(gate, clock, peer(40), "123456").outcome, Outcome::wrong);
  gate.set_code("654321");
  EXPECT_FALSE(gate.slowing());
  EXPECT_EQ(attempt_once(gate, clock, peer(1), "654321").outcome, Outcome::paired);
  // A source blocked for its own wrong codes stays blocked.
  for (int i = 0; i < 4; ++i) (void)attempt_once(gate, clock, peer(30), "000000");
  EXPECT_EQ(gate.failures(peer(30)), 4U);
  (void)attempt_once(gate, clock, peer(30), "000000");
  gate.set_code("111111");
  EXPECT_EQ(attempt_once(gate, clock, peer(30), "111111").refusal, Refusal::blocked);
}

}  // namespace
}  // namespace bv::daemon
