// The phone-remote server against plain loopback peers.

#include <vector>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "remote_fixture.hpp"

namespace bv::daemon {
namespace {

using namespace remote_testing;

// Each 127.0.0.x address counts as a separate peer, so a single machine can play both the guesser
// and the phone. Failures are kept per source address: .2 ends up shut out while .3 pairs with the
// very same code.
TEST(RemoteServer, FiveWrongCodesBlockTheAddressWhileAnotherPairsAndStreams) {
  Host host(lan_options());
  const std::uint16_t port = host.start();
  const std::string code = host.code();
  ASSERT_EQ(code.size(), 6U);

  // Every guess uses a new connection, because a wrong code ends the one it came on. The fifth
  // guess still hears the wrong-code line, so the block begins after the fifth failure, not with
  // it.
  for (int attempt = 0; attempt < 5; ++attempt) {
    Peer guesser("127.0.0.2", port);
    ASSERT_TRUE(guesser.send(pair_line(other_code(code))));
    EXPECT_EQ(guesser.rest(), kWrongCodeLine) << "attempt " << attempt;
  }
  EXPECT_EQ(host.server->failures("127.0.0.2"), 5U);
  {
    Peer blocked("127.0.0.2", port);
    // The result of the send is left unchecked, since the server may have closed the connection
    // already. What matters is that nothing comes back.
    blocked.send(pair_line(code));  // even the right code: the door is shut
    EXPECT_EQ(blocked.rest(), "");
  }

  Peer phone("127.0.0.3", port);
  // The code was read before the guesses, so this also shows that another address's failures do
  // not replace it.
  ASSERT_TRUE(phone.send(pair_line(code, "Rig tablet")));
  const auto paired = phone.line();
  ASSERT_TRUE(paired);
  const auto reply = nlohmann::json::parse(*paired);
  EXPECT_EQ(reply["type"], "paired");
  EXPECT_EQ(reply["app_version"], "0.6.0");
  EXPECT_EQ(reply["instance"], host.server->instance_id());
  EXPECT_FALSE(reply["host_name"].get<std::string>().empty());
  EXPECT_THAT(host.clients(), ::testing::ElementsAre("Rig tablet (127.0.0.3)"));

  // Snapshots stream; a ping is answered in between.
  for (int i = 0; i < 3; ++i) {
    // Plain line() takes whatever arrives next, so these three reads require snapshots to follow
    // the pairing reply with nothing else between them.
    const auto line = phone.line();
    ASSERT_TRUE(line);
    const auto snapshot = nlohmann::json::parse(*line);
    EXPECT_EQ(snapshot["type"], "snapshot");
    EXPECT_TRUE(snapshot["snapshot"].contains("controlMode"));
  }
  ASSERT_TRUE(phone.send("{\"type\":\"ping\"}\n"));
  EXPECT_EQ(phone.line_of("pong"), "{\"type\":\"pong\"}\n");
  // A second pairing request gets an error but does not end the session: the next request on this
  // connection is still answered.
  ASSERT_TRUE(phone.send("{\"type\":\"pair\",\"code\":\"1\",\"client_name\":\"x\"}\n"));
  EXPECT_EQ(phone.line_of("error"), "{\"type\":\"error\",\"message\":\"Already paired.\"}\n");
  // Two lines go out here, one of junk and one of blanks. Only one error is read back, so the test
  // leaves open what the blank line gets.
  ASSERT_TRUE(phone.send("not json\n   \n"));
  EXPECT_EQ(phone.line_of("error"), "{\"type\":\"error\",\"message\":\"That request could not be understood.\"}\n");

  phone.close();
  EXPECT_TRUE(eventually([&] { return host.clients().empty(); }));
}

// The limit has to hold when a guess is judged, not just when a connection is accepted. With 20
// guesses in flight at once, at most 5 may be answered and the others must close in silence.
TEST(RemoteServer, ParallelGuessesFromOneAddressGetNoMoreThanFiveAnswers) {
  Host host;
  const std::uint16_t port = host.start();
  const std::string wrong = pair_line(other_code(host.code()));
  // All twenty connections are open before the first guess is sent, so none of them met a
  // blocked door when it was accepted.
  std::vector<std::unique_ptr<Peer>> guessers;
  for (int i = 0; i < 20; ++i) {
    guessers.push_back(std::make_unique<Peer>("127.0.0.4", port));
    ASSERT_TRUE(guessers.back()->connected());
  }
  // All guesses are sent before any answer is read, so that they overlap inside the server.
  // Reading after each send would turn this into the one-by-one case.
  for (auto& guesser : guessers) guesser->send(wrong);
  int rejected = 0;
  for (auto& guesser : guessers) {
    const std::string heard = guesser->rest();
    if (heard == kWrongCodeLine) {
      ++rejected;
    } else {
      EXPECT_EQ(heard, "");
    }
  }
  // How many get an answer depends on timing, so only the bounds are checked. The lower one keeps
  // a server that drops everybody from passing.
  EXPECT_GE(rejected, 1);
  EXPECT_LE(rejected, 5);
  EXPECT_LE(host.server->failures("127.0.0.4").value_or(0), 5U);
}

TEST(RemoteServer, FirstLinesThatAreNotAPairingAreRefused) {
  Host host;
  const std::uint16_t port = host.start();
  struct Case {
    std::string sent;
    std::string heard;
  };
  // The third case has a code but no client_name and is treated like malformed text. The ping is
  // well formed but comes before pairing, so it gets a reason of its own.
  const std::vector<Case> cases{
      {"hello there\n", "{\"type\":\"rejected\",\"reason\":\"That message could not be understood.\"}\n"},
      {"\n", "{\"type\":\"rejected\",\"reason\":\"That message could not be understood.\"}\n"},
      {"{\"type\":\"pair\",\"code\":\"123456\"}\n",
       "{\"type\":\"rejected\",\"reason\":\"That message could not be understood.\"}\n"},
      {"{\"type\":\"ping\"}\n", "{\"type\":\"rejected\",\"reason\":\"Pair with this computer first.\"}\n"},
      // The stored code with one more digit is wrong.
      {pair_line(host.code() + "1"), kWrongCodeLine},
      // An endless line is cut off without an answer.
      {std::string(70'000, 'x'), ""},
  };
  for (const Case& c : cases) {
    Peer peer("127.0.0.5", port);
    peer.send(c.sent);
    // The failure message shows just the first 40 characters, as one case is 70,000 long.
    EXPECT_EQ(peer.rest(), c.heard) << c.sent.substr(0, 40);
  }
}

TEST(RemoteServer, ASilentConnectionIsClosedWithoutAReply) {
  RemoteServerOptions options = loopback_options();
  options.pair_timeout = std::chrono::milliseconds(200);
  Host host(options);
  const std::uint16_t port = host.start();
  Peer silent("127.0.0.6", port);
  EXPECT_EQ(silent.rest(), "");
  // No value at all, as opposed to a count of zero: running out of time is not recorded as a wrong
  // guess.
  EXPECT_FALSE(host.server->failures("127.0.0.6"));
}

TEST(RemoteServer, RequestsActOnThisComputerWithTheirClamps) {
  Host host;
  const std::uint16_t port = host.start();
  Peer phone("127.0.0.7", port);
  phone.send(pair_line(host.code()));
  ASSERT_TRUE(phone.line_of("paired"));
  // Requests are handled in order: once the pong is back, everything before it has been done.
  const auto settle = [&] {
    phone.send("{\"type\":\"ping\"}\n");
    return phone.line_of("pong").has_value();
  };

  phone.send("{\"type\":\"setMasterScale\",\"value\":250}\n");
  ASSERT_TRUE(settle());
  // The scale is held to 0 through 200, so 250 becomes 200 and -5 below becomes 0.
  EXPECT_EQ(host.daemon->wind_settings().masterScale, 200.0F);
  phone.send("{\"type\":\"setMasterScale\",\"value\":-5}\n");
  ASSERT_TRUE(settle());
  EXPECT_EQ(host.daemon->wind_settings().masterScale, 0.0F);
  // The scale stands at 0 at this point, which tells ignoring from clamping: a clamp to the upper
  // end would have left 200.
  phone.send("{\"type\":\"setMasterScale\",\"value\":1e39}\n");  // beyond a float: ignored
  ASSERT_TRUE(settle());
  EXPECT_EQ(host.daemon->wind_settings().masterScale, 0.0F);

  phone.send("{\"type\":\"setManual\",\"left\":150,\"right\":-3,\"linked\":false}\n");
  ASSERT_TRUE(settle());
  // Each side is held to 0 through 100: left 150 becomes 100 and right -3 becomes 0, while linked
  // passes through unchanged.
  EXPECT_EQ(host.daemon->control_mode(), ControlMode(control::Manual{100.0F, 0.0F, false}));
  phone.send("{\"type\":\"mute\"}\n");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(host.daemon->control_mode().is_disabled());
  phone.send("{\"type\":\"unmute\"}\n");
  ASSERT_TRUE(settle());
  // Unmuting ends in telemetry mode here, although manual mode was set before the mute.
  EXPECT_TRUE(host.daemon->control_mode().is_telemetry());

  // An id that matches no profile is still stored as the pin. The profiles reply itself shows the
  // request was handled, so settle is not needed.
  phone.send("{\"type\":\"pinProfile\",\"profile_id\":\"no-such-profile\"}\n");
  const auto profiles = phone.line_of("profiles");
  ASSERT_TRUE(profiles);
  const auto list = nlohmann::json::parse(*profiles)["profiles"];
  EXPECT_EQ(list.size(), host.daemon->profiles().profiles.size());
  EXPECT_EQ(host.daemon->profiles().pinnedProfileId, "no-such-profile");
}

TEST(RemoteServer, APinFloodWritesTheSettingsFileRarelyAndKeepsTheLastPin) {
  Host host;
  const std::uint16_t port = host.start();
  Peer phone("127.0.0.8", port);
  phone.send(pair_line(host.code()));
  ASSERT_TRUE(phone.line_of("paired"));
  // Pairing and startup may have written settings already, so only the difference from this count
  // is judged.
  const std::uint64_t writes_before = host.daemon->settings_writes();
  std::string flood;
  for (int i = 0; i < 200; ++i) flood += "{\"type\":\"pinProfile\",\"profile_id\":\"pin-" + std::to_string(i) + "\"}\n";
  phone.send(flood);
  // Every pin gets its own reply even though the file writes are merged.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(phone.line_of("profiles")) << i;
  EXPECT_TRUE(eventually([&] { return host.daemon->profiles().pinnedProfileId == "pin-199"; }));
  // The first pin goes through at once, the rest of the burst waits for one more write (or a
  // few on a machine slow enough to spread the burst out).
  EXPECT_LT(host.daemon->settings_writes() - writes_before, 20U);
}

TEST(RemoteServer, APeerThatStopsReadingIsCutOff) {
  RemoteServerOptions options = loopback_options();
  // A snapshot every millisecond into a small send buffer makes the writes block soon, and the 500
  // ms limit then ends the session.
  options.snapshot_interval = std::chrono::milliseconds(1);
  options.write_timeout = std::chrono::milliseconds(500);
  options.send_buffer_bytes = 4096;
  Host host(options);
  const std::uint16_t port = host.start();
  Peer phone("127.0.0.9", port, 4096);
  phone.send(pair_line(host.code()));
  ASSERT_TRUE(phone.line_of("paired"));
  // Without this check, a list that was empty from the start would satisfy the wait below.
  ASSERT_EQ(host.clients().size(), 1U);
  // The phone reads nothing more; the server's writes back up until one misses its limit.
  EXPECT_TRUE(eventually([&] { return host.clients().empty(); }));
}

TEST(RemoteServer, StopEndsSessionsAndForgetsTheCode) {
  RemoteServerOptions options = loopback_options();
  options.limits.max_unpaired_per_peer = 1;
  Host host(options);
  const std::uint16_t port = host.start();
  const std::string code = host.code();
  Peer phone("127.0.0.10", port);
  phone.send(pair_line(code));
  ASSERT_TRUE(phone.line_of("paired"));
  Peer idle("127.0.0.11", port);
  Peer pairing("127.0.0.11", port);  // still in its pairing phase when the server stops
  // The source's one place goes to the newer connection, so once the older one is closed the
  // server holds this one (a stop before that would only drop it unanswered).
  EXPECT_EQ(idle.rest(), "");

  host.server->stop();
  // With the server off, the status reports the port passed in, here 3412, and not the one it was
  // last bound to.
  const RemoteStatus stopped = host.server->status(3412);
  EXPECT_FALSE(stopped.enabled);
  EXPECT_EQ(stopped.port, 3412);
  EXPECT_FALSE(stopped.pairingCode);
  EXPECT_TRUE(stopped.connectedClients.empty());
  phone.rest();  // the paired session closes
  // This is the code that was right until the stop, sent on a connection the server already held.
  pairing.send(pair_line(code));
  EXPECT_EQ(pairing.rest(), kWrongCodeLine);  // after stop every code is wrong
  host.server->stop();  // again: nothing happens
}

TEST(RemoteServer, SessionsWithOneLabelLeaveOneAtATime) {
  Host host;
  const std::uint16_t port = host.start();
  Peer first("127.0.0.12", port);
  Peer second("127.0.0.12", port);
  first.send(pair_line(host.code()));
  ASSERT_TRUE(first.line_of("paired"));
  second.send(pair_line(host.code()));
  ASSERT_TRUE(second.line_of("paired"));
  // Equal labels are listed once per session. Removing by label must therefore take out one entry;
  // erasing every match would drop the count from 2 to 0.
  EXPECT_THAT(host.clients(), ::testing::ElementsAre("Phone (127.0.0.12)", "Phone (127.0.0.12)"));
  first.close();
  EXPECT_TRUE(eventually([&] { return host.clients().size() == 1; }));
  // The pong proves that the remaining entry belongs to a live session, and the count is then
  // checked once more.
  second.send("{\"type\":\"ping\"}\n");
  EXPECT_TRUE(second.line_of("pong"));
  EXPECT_EQ(host.clients().size(), 1U);
}

TEST(RemoteServer, StartingTwiceKeepsTheCodeAndATakenPortLeavesItOff) {
  Host host;
  const std::uint16_t port = host.start();
  const std::string code = host.code();
  // Starting a running server succeeds but changes nothing: it does not move to port + 1, and a
  // phone can still use the code already shown.
  EXPECT_TRUE(run(host.server->start(port + 1)));
  EXPECT_EQ(host.code(), code);
  EXPECT_EQ(host.server->bound_port(), port);

  Host other;
  auto refused = run(other.server->start(port));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "could not listen on port " + std::to_string(port) + ": Address already in use");
  const RemoteStatus status = other.server->status(port);
  // A failed start leaves no trace of a running server: it is not enabled and offers no code.
  EXPECT_FALSE(status.enabled);
  EXPECT_FALSE(status.pairingCode);
}

}  // namespace
}  // namespace bv::daemon

namespace bv::daemon {
namespace {

using namespace remote_testing;

TEST(RemoteServer, StartsAtLaunchWhenEnabledAndRecordsAFailure) {
  Host running;
  (void)running.daemon->update_app_settings([](AppSettings& s) {
    s.remoteEnabled = true;
    // Port 0 lets the system choose a free port, so the real number has to be read from
    // bound_port() once the server listens.
    s.remotePort = 0;
  });
  running.daemon->start();
  ASSERT_TRUE(eventually([&] { return running.server->bound_port().has_value(); }));
  EXPECT_TRUE(running.server->status(0).enabled);

  Host refused;
  // The first host stays alive to the end of the test, which keeps this port occupied for the
  // second one.
  const std::uint16_t taken = *running.server->bound_port();
  (void)refused.daemon->update_app_settings([&](AppSettings& s) {
    s.remoteEnabled = true;
    s.remotePort = taken;
  });
  refused.daemon->start();
  // The failure surfaces as a diagnostic event rather than through start(), so the test waits for
  // one to appear. It must also be the first event recorded.
  ASSERT_TRUE(eventually([&] { return refused.daemon->diagnostics().size() > 0; }));
  const DiagnosticEvent event = refused.daemon->diagnostics().events().front();
  EXPECT_EQ(event.level, "warn");
  EXPECT_EQ(event.source, "remote");
  EXPECT_EQ(event.message, "could not listen on port " + std::to_string(taken) + ": Address already in use");
  EXPECT_TRUE(refused.daemon->app_settings().remoteEnabled);  // the next launch tries again
}

}  // namespace
}  // namespace bv::daemon
