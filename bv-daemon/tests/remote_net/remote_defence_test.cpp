// The phone remote's defences tried as an attacker would, and what they leave the real phone:
// loopback counted as one source, guessing from many addresses slowed and shown while the phone
// still pairs, idle connections that give their place up, and refusals that cannot fill the log.

#include <algorithm>
#include <atomic>
#include <iostream>
#include <thread>
#include <memory>
#include <vector>

#include "bv/core/log.hpp"
#include "bv/daemon/remote_guard.hpp"
#include "bv/daemon/remote_status_json.hpp"
#include "bv/json/json.hpp"
#include "bv/testkit/stepping_clock.hpp"
#include "remote_fixture.hpp"

namespace bv::daemon {
namespace {

using namespace remote_testing;

TEST(RemoteGuessing, WrongCodesFromManyLoopbackAddressesCountAsOneSource) {
  ClockedHost rig(loopback_options());
  auto& [clock, host, port] = rig;
  const std::string code = host.code();
  // 25 wrong codes, five from each of five loopback addresses.
  int answered = 0;
  for (int i = 0; i < 25; ++i) {
    Peer guesser(("127.0.9." + std::to_string(i % 5 + 1)).c_str(), port);
    ASSERT_TRUE(guesser.send(pair_line(other_code(code))));
    if (guesser.rest() == kWrongCodeLine) ++answered;
  }
  EXPECT_EQ(answered, static_cast<int>(Attempts::kAllowedFailures) + 1);
  EXPECT_EQ(host.server->failures("127.0.0.1"), Attempts::kAllowedFailures + 1);
  const RemoteStatus status = host.server->status(port);
  EXPECT_EQ(status.pairingSlowed, std::nullopt);
  EXPECT_EQ(status.pairingCode, code);
}

TEST(RemoteGuessing, SlowedGuessingIsShownAndLoggedAndSwitchingTheRemoteOffAndOnStartsAfresh) {
  ClockedHost rig(lan_options());
  auto& [clock, host, port] = rig;
  const std::string first = host.code();
  const bv::log::ScopedFilter everything("debug");
  bv::log::Capture capture;
  // Five wrong codes from each of five sources, in turn: each source's first is answered at once,
  // then the ten turns free at once, and the rest are not compared but told that they are slowed
  // (no turn comes within their pairing time on a clock that does not move).
  int answered = 0;
  int told_slowed = 0;
  for (int i = 0; i < 25; ++i) {
    Peer guesser(("127.0.8." + std::to_string(i % 5 + 1)).c_str(), port);
    ASSERT_TRUE(guesser.send(pair_line(other_code(first))));
    const std::string reply = guesser.rest();
    if (reply == kWrongCodeLine) ++answered;
    if (reply == kCodesSlowedLine) ++told_slowed;
  }
  EXPECT_EQ(answered, 15);
  EXPECT_EQ(told_slowed, 10);
  const RemoteStatus slowed = host.server->status(port);
  ASSERT_TRUE(slowed.pairingSlowed);
  EXPECT_EQ(*slowed.pairingSlowed, (RemotePairingSlowed{.wrongCodes = 15, .sources = 5}));
  // What the page reads.
  EXPECT_NE(json::to_compact(slowed).find(R"("pairingSlowed":{"wrongCodes":15,"sources":5,"newSourcesSlowed":false})"),
            std::string::npos)
      << json::to_compact(slowed);
  EXPECT_NE(json::to_compact(RemoteStatus{}).find(R"("pairingSlowed":null)"), std::string::npos);
  EXPECT_EQ(slowed.pairingCode, first) << "the code the user reads stays";
  const auto began = capture.find("many wrong pairing codes: further codes from sources that sent one are slowed");
  ASSERT_EQ(began.size(), 1U);
  EXPECT_EQ(began[0].level, bv::log::Level::Warn);
  EXPECT_EQ(began[0].field("from"), "127.0.8.1,127.0.8.2,127.0.8.3,127.0.8.4,127.0.8.5");
  EXPECT_EQ(began[0].field("wrong_codes"), "15");
  const auto uncompared = capture.find(
      "answered a code uncompared: sources that sent wrong codes have no turn free within its pairing time",
      RemoteServer::kLogTarget);
  ASSERT_EQ(uncompared.size(), 10U);
  EXPECT_EQ(std::ranges::count(uncompared, bv::log::Level::Warn, &bv::log::Record::level), 1);
  for (const auto& record : uncompared) EXPECT_TRUE(record.bulk) << format_text(record);

  // A phone that sent no wrong code pairs at once; one of the guessing sources, even with the
  // right code, finds no turn in time and is told that its codes are slowed.
  {
    Peer phone("127.0.0.50", port);
    ASSERT_TRUE(phone.send(pair_line(first)));
    EXPECT_TRUE(phone.line_of("paired"));
  }
  {
    Peer guesser("127.0.8.1", port);
    ASSERT_TRUE(guesser.send(pair_line(first)));
    EXPECT_EQ(guesser.rest(), kCodesSlowedLine);
  }
  for (const auto& record : capture.records()) {
    EXPECT_EQ(format_text(record).find(first), std::string::npos) << format_text(record);
  }

  // Off and on: a new code, and every source starts afresh.
  host.server->stop();
  port = host.start();
  const RemoteStatus resumed = host.server->status(port);
  EXPECT_EQ(resumed.pairingSlowed, std::nullopt);
  ASSERT_TRUE(resumed.pairingCode);
  EXPECT_NE(resumed.pairingCode, first);
  Peer again("127.0.8.1", port);
  ASSERT_TRUE(again.send(pair_line(*resumed.pairingCode)));
  EXPECT_TRUE(again.line_of("paired"));
}

// A code from a source that guessed wrong before, whose turn is not free yet, waits for it and
// is answered then; a stop ends such a wait at once.
TEST(RemoteGuessing, ACodeThatWaitsForItsTurnIsAnsweredThenAndAStopEndsTheWait) {
  RemoteServerOptions options = lan_options();
  options.pair_timeout = std::chrono::minutes(30);  // longer than the test
  options.limits.budget = PairingBudgetRate{.burst = 1, .spacing = std::chrono::milliseconds(200)};
  ClockedHost rig(options);
  auto& [clock, host, port] = rig;
  const std::string wrong = pair_line(other_code(host.code()));
  const bv::log::ScopedFilter everything("debug");
  bv::log::Capture capture;
  for (int i = 0; i < 2; ++i) {  // its first code, then the one turn free at once
    Peer guesser("127.0.4.1", port);
    ASSERT_TRUE(guesser.send(wrong));
    EXPECT_EQ(guesser.rest(), kWrongCodeLine);
  }
  const auto waits = [&] { return capture.find("a code from a source that guessed wrong waits for its turn").size(); };
  {
    Peer slowed("127.0.4.1", port);
    ASSERT_TRUE(slowed.send(wrong));
    ASSERT_TRUE(eventually([&] { return waits() >= 1; }));
    clock.advance(std::chrono::milliseconds(200));  // its turn has come
    EXPECT_EQ(slowed.rest(), kWrongCodeLine);
  }
  Peer stopped("127.0.4.1", port);
  ASSERT_TRUE(stopped.send(wrong));
  ASSERT_TRUE(eventually([&] { return waits() >= 2; }));
  host.server->stop();
  EXPECT_EQ(stopped.rest(), "");
}

// Two sources with four wrong codes each, within the turns free at once, on a clock that moves on
// at every reading: every code is answered at once, nothing waits, and nothing says that
// guessing is slowed.
TEST(RemoteGuessing, WrongCodesWithinTheFreeTurnsAreAnsweredAtOnceAndReportNoSlowing) {
  testkit::SteppingClock clock(std::chrono::microseconds(1));
  RemoteServerOptions options = lan_options();
  options.clock = &clock;
  Host host(options);
  const std::uint16_t port = host.start();
  const std::string wrong = pair_line(other_code(host.code()));
  const bv::log::ScopedFilter everything("debug");
  bv::log::Capture capture;
  for (int i = 0; i < 8; ++i) {
    Peer guesser(("127.0.10." + std::to_string(i % 2 + 1)).c_str(), port);
    ASSERT_TRUE(guesser.send(wrong));
    EXPECT_EQ(guesser.rest(), kWrongCodeLine) << i;
  }
  EXPECT_EQ(host.server->failures("127.0.10.1"), 4U);
  EXPECT_EQ(host.server->failures("127.0.10.2"), 4U);
  const RemoteStatus status = host.server->status(port);
  EXPECT_EQ(status.pairingSlowed, std::nullopt);
  EXPECT_NE(json::to_compact(status).find(R"("pairingSlowed":null)"), std::string::npos);
  EXPECT_TRUE(capture.find("many wrong pairing codes: further codes from sources that sent one are slowed").empty());
  EXPECT_TRUE(capture.find("a code from a source that guessed wrong waits for its turn").empty());
}

// One host with 25 addresses of its subnet, 127.0.`block`.1 to .25, sending a wrong code from
// each of them in a loop until it stops or goes.
class OneHostGuessing {
 public:
  static constexpr int kAddresses = 25;

  OneHostGuessing(int block, std::uint16_t port, std::string wrong) : wrong_(std::move(wrong)) {
    for (int a = 0; a < kAddresses; ++a) {
      guessers_.emplace_back([this, port, from = "127.0." + std::to_string(block) + "." + std::to_string(a + 1)] {
        while (!done_) {
          Peer guesser(from.c_str(), port);
          ++tries_;
          if (guesser.connected() && guesser.send(wrong_) && guesser.rest() == kWrongCodeLine) ++answered_;
        }
      });
    }
  }
  ~OneHostGuessing() { stop(); }
  OneHostGuessing(const OneHostGuessing&) = delete;
  OneHostGuessing& operator=(const OneHostGuessing&) = delete;

  // Whether the addresses have sent `rounds` codes each, on average, within the patience limit.
  bool sent_rounds(int rounds) const {
    return eventually([&] { return tries_.load() >= rounds * kAddresses; });
  }
  void stop() {
    done_ = true;
    guessers_.clear();
  }
  int tries() const { return tries_.load(); }
  int answered() const { return answered_.load(); }

 private:
  const std::string wrong_;
  std::atomic<bool> done_{false};
  std::atomic<int> tries_{0};
  std::atomic<int> answered_{0};
  std::vector<std::jthread> guessers_;
};

TEST(RemoteGuessing, APhoneWithTheShownCodePairsAtOnceWhileOneHostGuessesFromManyAddresses) {
  ClockedHost rig(lan_options());
  auto& [clock, host, port] = rig;
  const std::string code = host.code();
  OneHostGuessing guessing(5, port, pair_line(other_code(code)));
  ASSERT_TRUE(guessing.sent_rounds(40));
  {
    Peer phone("127.0.0.50", port);
    ASSERT_TRUE(phone.send(pair_line(code)));
    const std::optional<std::string> reply = phone.line();
    ASSERT_TRUE(reply) << "the phone was closed unanswered";
    EXPECT_TRUE(reply->starts_with(R"({"type":"paired")")) << *reply;
  }
  ASSERT_TRUE(guessing.sent_rounds(80));
  guessing.stop();
  std::cout << "wrong codes answered: " << guessing.answered() << " of " << guessing.tries() << " tries\n";
  // One for each address, and what all of them share, on a clock that did not move.
  EXPECT_LE(guessing.answered(), OneHostGuessing::kAddresses + 20);
  EXPECT_EQ(host.code(), code) << "the code the user reads stays";
}

// A phone that mistyped its code once takes turns with the guessers; while one host sends wrong
// codes from 25 addresses, its right code finds no turn within its pairing time, and the phone is
// told that codes from its address are slowed, not closed without a word.
TEST(RemoteGuessing, APhoneThatMistypedOnceIsToldItsCodesAreSlowedWhileOneHostGuessesFromManyAddresses) {
  ClockedHost rig(lan_options());
  auto& [clock, host, port] = rig;
  const std::string code = host.code();
  const std::string wrong = pair_line(other_code(code));
  OneHostGuessing guessing(11, port, wrong);
  ASSERT_TRUE(guessing.sent_rounds(40));
  {
    Peer mistyped("127.0.0.51", port);
    ASSERT_TRUE(mistyped.send(wrong));
    EXPECT_EQ(mistyped.rest(), kWrongCodeLine) << "its first code is compared at once";
  }
  {
    Peer phone("127.0.0.51", port);
    ASSERT_TRUE(phone.send(pair_line(code)));
    const std::optional<std::string> reply = phone.line();
    ASSERT_TRUE(reply) << "the phone was closed unanswered";
    EXPECT_EQ(*reply, kCodesSlowedLine);
  }
  guessing.stop();
  EXPECT_EQ(host.code(), code) << "the code the user reads stays";
}

// Idle connections that never send a code, holding every place in the phone's way.
struct Squatters {
  const char* name;
  RemoteServerOptions options;
  std::vector<std::string> addresses;  // two idle connections from each
  const char* phone;
};

TEST(RemoteSquatters, IdleConnectionsGiveTheirPlaceToThePhone) {
  std::vector<std::string> sixteen;
  for (int i = 1; i <= 16; ++i) sixteen.push_back("127.0.7." + std::to_string(i));
  const Squatters cases[] = {
      {"the phone's own source", loopback_options(), {"127.0.6.1"}, "127.0.6.2"},
      {"sixteen other sources", lan_options(), sixteen, "127.0.6.3"},
  };
  for (const Squatters& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteServerOptions options = c.options;
    options.pair_timeout = std::chrono::minutes(30);  // longer than the test
    Host host(options);
    const std::uint16_t port = host.start();
    std::vector<std::unique_ptr<Peer>> idle;
    for (const std::string& address : c.addresses) {
      for (int i = 0; i < 2; ++i) idle.push_back(std::make_unique<Peer>(address.c_str(), port));
    }
    // Accepted in arrival order, so every squatter is in before the phone.
    Peer phone(c.phone, port);
    ASSERT_TRUE(phone.send(pair_line(host.code())));
    EXPECT_TRUE(phone.line_of("paired"));
    // One squatter was closed for it, the oldest.
    EXPECT_EQ(idle.front()->rest(), "");
  }
}

TEST(RemoteRefusalLog, APeerRefusedInALoopAddsAFewLinesToTheLog) {
  ClockedHost rig(loopback_options());
  auto& [clock, host, port] = rig;
  const std::string code = host.code();
  for (std::uint32_t i = 0; i <= Attempts::kAllowedFailures; ++i) {
    Peer guesser("127.0.0.2", port);
    guesser.send(pair_line(other_code(code)));
    (void)guesser.rest();
  }
  const bv::log::ScopedFilter everything("debug");
  bv::log::Capture capture;
  // Ten seconds of a blocked peer connecting and closing, 2,000 times.
  constexpr int kTries = 2000;
  for (int i = 0; i < kTries; ++i) {
    Peer again("127.0.0.2", port);
    clock.advance(std::chrono::milliseconds(5));
  }
  const auto refusals = [&] { return capture.find("refused a blocked peer", RemoteServer::kLogTarget); };
  ASSERT_TRUE(eventually([&] { return refusals().size() == static_cast<std::size_t>(kTries); }));
  const auto warned = std::ranges::count(refusals(), bv::log::Level::Warn, &bv::log::Record::level);
  EXPECT_EQ(warned, 1);
  // A minute later the next one is logged with the count of those left out.
  clock.advance(std::chrono::minutes(1));
  { Peer later("127.0.0.2", port); }
  ASSERT_TRUE(eventually([&] { return refusals().size() == static_cast<std::size_t>(kTries) + 1; }));
  EXPECT_EQ(refusals().back().level, bv::log::Level::Warn);
  EXPECT_EQ(refusals().back().field("left_out"), std::to_string(kTries - 1));
}

TEST(RemoteRefusalLog, APeerHoldingItsPlacesWhileItConnectsInALoopAddsAFewLinesToTheLog) {
  RemoteServerOptions options = loopback_options();
  options.pair_timeout = std::chrono::minutes(30);  // longer than the test
  ClockedHost rig(options);
  auto& [clock, host, port] = rig;
  const bv::log::ScopedFilter everything("debug");
  bv::log::Capture capture;
  Peer first("127.0.0.2", port);
  Peer second("127.0.0.2", port);
  for (int i = 0; i < 2000; ++i) {
    Peer again("127.0.0.3", port);
    clock.advance(std::chrono::milliseconds(5));
  }
  // Connections are taken in order: once this one pairs, every one before it was dealt with.
  Peer phone("127.0.0.4", port);
  ASSERT_TRUE(phone.send(pair_line(host.code())));
  ASSERT_TRUE(phone.line_of("paired"));
  EXPECT_EQ(first.rest(), "") << "the oldest idle connection gave its place up";
  const auto evictions =
      capture.find("a peer's pairing places are taken: its idle connection gave its place to a newcomer");
  ASSERT_FALSE(evictions.empty());
  EXPECT_EQ(evictions.front().level, bv::log::Level::Warn);
  std::size_t warned = 0;
  for (const auto& record : capture.records()) {
    if (record.target == RemoteServer::kLogTarget && record.level <= bv::log::Level::Warn) ++warned;
  }
  EXPECT_EQ(warned, 1U);
}

}  // namespace
}  // namespace bv::daemon
