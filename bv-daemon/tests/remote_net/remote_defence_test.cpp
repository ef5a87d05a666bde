// The phone remote's defences tried as an attacker would, and what they leave the real phone:
// loopback counted as one source, a pause shown and ended from the screen, idle connections
// that give their place up, and refusals that cannot fill the log.

#include <algorithm>
#include <memory>
#include <vector>

#include "bv/core/log.hpp"
#include "bv/daemon/remote_guard.hpp"
#include "bv/daemon/remote_status_json.hpp"
#include "bv/json/json.hpp"
#include "remote_fixture.hpp"

namespace bv::daemon {
namespace {

using namespace remote_testing;

TEST(RemotePause, WrongCodesFromManyLoopbackAddressesCountAsOneSource) {
  core::FakeMonotonicClock clock;
  RemoteServerOptions options = loopback_options();
  options.clock = &clock;
  Host host(options);
  const std::uint16_t port = host.start();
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
  EXPECT_EQ(status.pairingPause, std::nullopt);
  EXPECT_EQ(status.pairingCode, code);
}

TEST(RemotePause, APauseIsShownAndSwitchingTheRemoteOffAndOnEndsItWithANewCode) {
  core::FakeMonotonicClock clock;
  core::FakeWallClock wall(1'800'000'000'000);
  RemoteServerOptions options = lan_options();
  options.clock = &clock;
  options.wall_clock = &wall;
  Host host(options);
  std::uint16_t port = host.start();
  const std::string first = host.code();
  bv::log::Capture capture;
  // 21 wrong codes from five sources, none of them blocked before the last.
  for (int i = 0; i <= static_cast<int>(PairingBudget::kAllowedFailures); ++i) {
    Peer guesser(("127.0.8." + std::to_string(i % 5 + 1)).c_str(), port);
    ASSERT_TRUE(guesser.send(pair_line(other_code(first))));
    (void)guesser.rest();
  }
  const RemoteStatus paused = host.server->status(port);
  ASSERT_TRUE(paused.pairingPause);
  EXPECT_EQ(paused.pairingPause->untilMs,
            wall.now_ms() + std::chrono::duration_cast<std::chrono::milliseconds>(PairingBudget::kWindow).count());
  EXPECT_EQ(paused.pairingPause->refusedSources, 5U);
  // What the page reads.
  EXPECT_NE(json::to_compact(paused).find(R"("pairingPause":{"untilMs":1800000300000,"refusedSources":5})"),
            std::string::npos)
      << json::to_compact(paused);
  EXPECT_NE(json::to_compact(RemoteStatus{}).find(R"("pairingPause":null)"), std::string::npos);
  ASSERT_TRUE(paused.pairingCode);
  EXPECT_NE(*paused.pairingCode, first);
  const auto started = capture.find("too many wrong pairing codes: pairing is paused and a new code is shown");
  ASSERT_EQ(started.size(), 1U);
  EXPECT_EQ(started[0].level, bv::log::Level::Warn);
  EXPECT_EQ(started[0].field("from"), "127.0.8.1,127.0.8.2,127.0.8.3,127.0.8.4,127.0.8.5");
  clock.advance(std::chrono::seconds(1));
  {
    // The code on the screen is turned away while paused, and that is logged with its source.
    Peer phone("127.0.0.50", port);
    ASSERT_TRUE(phone.send(pair_line(*paused.pairingCode)));
    EXPECT_EQ(phone.rest(), "");
  }
  const auto refused = capture.find("refused a peer while pairing is paused", RemoteServer::kLogTarget);
  ASSERT_FALSE(refused.empty());
  EXPECT_EQ(refused.back().level, bv::log::Level::Warn);
  EXPECT_EQ(refused.back().field("sources"), "127.0.0.50");
  for (const auto& record : capture.records()) {
    EXPECT_EQ(format_text(record).find(*paused.pairingCode), std::string::npos) << format_text(record);
  }

  host.server->stop();
  port = host.start();
  const RemoteStatus resumed = host.server->status(port);
  EXPECT_EQ(resumed.pairingPause, std::nullopt);
  ASSERT_TRUE(resumed.pairingCode);
  EXPECT_NE(resumed.pairingCode, paused.pairingCode);
  Peer phone("127.0.0.50", port);
  ASSERT_TRUE(phone.send(pair_line(*resumed.pairingCode)));
  EXPECT_TRUE(phone.line_of("paired"));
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
  core::FakeMonotonicClock clock;
  RemoteServerOptions options = loopback_options();
  options.clock = &clock;
  Host host(options);
  const std::uint16_t port = host.start();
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
  core::FakeMonotonicClock clock;
  RemoteServerOptions options = loopback_options();
  options.clock = &clock;
  options.pair_timeout = std::chrono::minutes(30);  // longer than the test
  Host host(options);
  const std::uint16_t port = host.start();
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
