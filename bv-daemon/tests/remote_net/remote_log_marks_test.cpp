// Which of the phone remote's log lines are bulk records: its refusals and evictions, which anyone
// on the network can cause by the thousand, and not its pairing, which the day's log file keeps
// room for.

#include "bv/core/log.hpp"
#include "bv/daemon/remote_guard.hpp"
#include "remote_fixture.hpp"

namespace bv::daemon {
namespace {

using namespace remote_testing;

TEST(RemoteLogMarks, RefusalsAndEvictionsAreBulkRecordsAndPairingIsNot) {
  core::FakeMonotonicClock clock;
  RemoteServerOptions options = loopback_options();
  options.clock = &clock;
  options.pair_timeout = std::chrono::minutes(30);  // longer than the test
  Host host(options);
  const std::uint16_t port = host.start();
  const bv::log::ScopedFilter everything("debug");
  bv::log::Capture capture;
  {
    // Two idle connections hold the source's places: the phone takes the oldest one's.
    Peer first("127.0.0.2", port);
    Peer second("127.0.0.2", port);
    Peer phone("127.0.0.4", port);
    ASSERT_TRUE(phone.send(pair_line(host.code())));
    ASSERT_TRUE(phone.line_of("paired"));
  }
  // Wrong codes until the source is blocked, then one more try.
  const std::string code = host.code();
  for (std::uint32_t i = 0; i <= Attempts::kAllowedFailures; ++i) {
    Peer guesser("127.0.0.3", port);
    guesser.send(pair_line(other_code(code)));
    (void)guesser.rest();
  }
  {
    Peer again("127.0.0.3", port);
    (void)again.rest();
  }
  const auto refusals = [&] { return capture.find("refused a blocked peer", RemoteServer::kLogTarget); };
  ASSERT_TRUE(eventually([&] { return !refusals().empty(); }));

  const auto evictions =
      capture.find("a peer's pairing places are taken: its idle connection gave its place to a newcomer");
  ASSERT_FALSE(evictions.empty());
  for (const auto& record : evictions) EXPECT_TRUE(record.bulk) << format_text(record);
  for (const auto& record : refusals()) EXPECT_TRUE(record.bulk) << format_text(record);
  const auto paired = capture.find("remote client paired");
  ASSERT_EQ(paired.size(), 1U);
  EXPECT_FALSE(paired[0].bulk);
}

}  // namespace
}  // namespace bv::daemon
