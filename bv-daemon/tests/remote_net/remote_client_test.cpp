// The remote client against the real server of another Daemon and against scripted hosts.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "bv/daemon/remote_protocol.hpp"
#include "bv/testkit/scripted_host.hpp"
#include "remote_fixture.hpp"

namespace bv::daemon {
namespace {

using namespace remote_testing;
namespace cs = client_state;

using testkit::hear_line;
using testkit::say;
using testkit::ScriptedHost;

std::shared_ptr<RemoteClient> make_client(RemoteClientOptions options = {}) {
  return RemoteClient::with_identity("0f0e0d0c-0b0a-4908-8706-050403020100", options);
}

TEST(RemoteClient, LatencyIsSmoothed) {
  EXPECT_FLOAT_EQ(smoothed_latency(std::nullopt, 40.0F), 40.0F);
  EXPECT_FLOAT_EQ(smoothed_latency(40.0F, 20.0F), 34.0F);
}

TEST(RemoteClient, PairsWatchesAndForwardsToAnotherComputer) {
  Host host;
  const std::uint16_t port = host.start();
  auto client = make_client();
  EXPECT_FALSE(client->send(RemoteRequest(request::Mute{})));  // no session yet

  auto connected = run(client->connect("127.0.0.1", port, host.code(), "Desk"));
  ASSERT_TRUE(connected) << connected.error();
  const RemoteClientStatus status = client->status();
  const auto* state = std::get_if<cs::Connected>(&status.state);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->hostVersion, "0.6.0");
  EXPECT_EQ(status.host, "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(host.clients(), std::vector<std::string>{"Desk (127.0.0.1)"});
  EXPECT_TRUE(eventually([&] { return client->snapshot().has_value(); }));
  // The first ping goes out at once; its pong sets the latency.
  EXPECT_TRUE(eventually([&] { return client->status().latencyMs.has_value(); }));

  EXPECT_TRUE(client->forward_master_scale(150.0F));
  EXPECT_TRUE(eventually([&] { return host.daemon->wind_settings().masterScale == 150.0F; }));
  EXPECT_TRUE(client->forward_manual(30.0F, 40.0F, false));
  EXPECT_TRUE(eventually(
      [&] { return host.daemon->control_mode() == ControlMode(control::Manual{30.0F, 40.0F, false}); }));

  client->disconnect();
  const RemoteClientStatus after = client->status();
  EXPECT_TRUE(std::holds_alternative<cs::Disconnected>(after.state));
  EXPECT_FALSE(after.snapshotAgeMs);
  EXPECT_EQ(after.host, status.host);
  EXPECT_TRUE(after.latencyMs);
  EXPECT_FALSE(client->snapshot());
  EXPECT_FALSE(client->send(RemoteRequest(request::Mute{})));
  EXPECT_TRUE(eventually([&] { return host.clients().empty(); }));
}

TEST(RemoteClient, AWrongCodeAndThisComputerAreRefused) {
  Host host;
  const std::uint16_t port = host.start();
  auto client = make_client();
  auto wrong = run(client->connect("127.0.0.1", port, other_code(host.code()), "Desk"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "That pairing code is not right.");
  EXPECT_EQ(client->state(), RemoteClientState(cs::Failed{"That pairing code is not right.", true, std::nullopt}));

  // The host's own client dialling the host: recognised by the instance id.
  auto self = run(host.client->connect("127.0.0.1", port, host.code(), "Borvane"));
  ASSERT_FALSE(self);
  EXPECT_EQ(host.client->state(),
            RemoteClientState(cs::Failed{std::string(remote_client_text::kSelf), false, std::string("self")}));
}

// A refusal says whether the host compared the code: a wrong one (or a refusal this client does
// not know) asks for the code to be checked, one not compared for its address's codes are slowed
// does not.
TEST(RemoteClient, ARefusedPairingSaysWhetherTheCodeWasCompared) {
  struct Case {
    std::string_view reason;
    bool needs_new_code;
    std::optional<std::string> reason_key;
  };
  const Case cases[] = {
      {remote_text::kWrongCode, true, std::nullopt},
      {remote_text::kCodesSlowed, false, std::string(cs::kSlowedKey)},
      {remote_text::kCodesSlowedEveryAddress, false, std::string(cs::kSlowedKey)},
      {"A refusal of a later version.", true, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string refusal = encode_line(RemoteResponse(response::Rejected{std::string(c.reason)}));
    auto client = make_client();
    ScriptedHost scripted([&](int fd) {
      hear_line(fd);
      say(fd, refusal);
    });
    auto result = run(client->connect("127.0.0.1", scripted.port(), "123456", "Borvane"));
    ASSERT_FALSE(result) << c.reason;
    EXPECT_EQ(result.error(), c.reason);
    EXPECT_EQ(client->state(), RemoteClientState(cs::Failed{std::string(c.reason), c.needs_new_code, c.reason_key}))
        << c.reason;
  }
}

TEST(RemoteClient, HandshakeFailuresLeaveAFailedState) {
  struct Case {
    std::string name;
    std::function<void(int)> script;
    std::string reason;
    std::string detail;
  };
  const std::vector<Case> cases{
      {"pong", [](int fd) { hear_line(fd); say(fd, "{\"type\":\"pong\"}\n"); },
       std::string(remote_client_text::kNotBorvane), "unexpected response"},
      {"not json", [](int fd) { hear_line(fd); say(fd, "hello\n"); }, std::string(remote_client_text::kNotBorvane),
       "unexpected response"},
      {"closed", [](int fd) { hear_line(fd); }, std::string(remote_client_text::kClosed), "connection closed"},
      {"silent", [](int fd) { hear_line(fd); hear_line(fd); }, std::string(remote_client_text::kPairingTimedOut),
       "pairing timed out"},
      {"endless", [](int fd) { hear_line(fd); say(fd, std::string(1'100'000, 'x')); hear_line(fd); },
       std::string(remote_client_text::kCouldNotReach), std::string(kLineTooLong)},
  };
  for (const Case& c : cases) {
    RemoteClientOptions options;
    options.pair_timeout = std::chrono::milliseconds(300);
    auto client = make_client(options);
    ScriptedHost scripted([&, script = c.script](int fd) { script(fd); });
    auto result = run(client->connect("127.0.0.1", scripted.port(), "123456", "Borvane"));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.detail) << c.name;
    const RemoteClientState state = client->state();
    const auto* failed = std::get_if<cs::Failed>(&state);
    ASSERT_TRUE(failed) << c.name;
    EXPECT_EQ(failed->reason, c.reason) << c.name;
    EXPECT_FALSE(failed->needsNewCode) << c.name;
    client->disconnect();  // lets a script waiting for more input finish
  }
}

TEST(RemoteClient, APairedReplyWithoutInstanceIsAnotherComputerAndItsEndIsNoticed) {
  std::string heard;
  auto client = make_client();
  {
    ScriptedHost scripted([&](int fd) {
      heard = hear_line(fd);
      say(fd, "{\"type\":\"paired\",\"host_name\":\"Rig\",\"app_version\":\"0.6.0\",\"instance\":\"\"}\n");
      say(fd, "{\"type\":\"profiles\",\"profiles\":[{\"id\":\"a\",\"name\":\"A\",\"active\":true}]}\n");
      // A line of more than 1 MiB ends the session.
      say(fd, std::string(1'100'000, 'x'));
      hear_line(fd);
      hear_line(fd);
    });
    auto result = run(client->connect("127.0.0.1", scripted.port(), "123456", "Borvane"));
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(eventually([&] { return std::holds_alternative<cs::Disconnected>(client->state()); }));
  }
  EXPECT_EQ(heard, "{\"type\":\"pair\",\"code\":\"123456\",\"client_name\":\"Borvane\"}\n");
  EXPECT_EQ(client->status().profiles, (std::vector<RemoteProfile>{{"a", "A", true}}));
}

// An executor of the test's own on a thread of its own, running until `finish`.
class OwnExecutor {
 public:
  OwnExecutor() = default;
  ~OwnExecutor() {
    guard_.reset();
    context_.stop();
    thread_.join();
  }
  asio::io_context& context() { return context_; }
  // Lets the thread end once every task spawned on it has ended, and waits for that.
  bool finish() {
    guard_.reset();
    return ended_future_.wait_for(kPatience) == std::future_status::ready;
  }

 private:
  asio::io_context context_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_{context_.get_executor()};
  std::promise<void> ended_;
  std::future<void> ended_future_ = ended_.get_future();
  std::thread thread_{[this] {
    context_.run();
    ended_.set_value();
  }};
};

std::string paired_line(std::string_view host_name) {
  return "{\"type\":\"paired\",\"host_name\":\"" + std::string(host_name) +
         "\",\"app_version\":\"0.6.0\",\"instance\":\"\"}\n";
}

// A host's connection ends while the user connects to another one: the new connection pairs just
// as the ended session is about to clear what it held, and keeps its state and its sender.
TEST(RemoteClient, AnEndedSessionLeavesAConnectionThatPairedMeanwhileConnected) {
  ScriptedHost first([](int fd) {
    hear_line(fd);
    say(fd, paired_line("First"));
  });  // and closes
  std::mutex heard_mutex;
  std::vector<std::string> heard_by_second;
  ScriptedHost second([&](int fd) {
    hear_line(fd);
    say(fd, paired_line("Second"));
    for (std::string line = hear_line(fd); !line.empty(); line = hear_line(fd)) {
      std::lock_guard lock(heard_mutex);
      heard_by_second.push_back(line);
    }
  });
  std::shared_ptr<RemoteClient> client;
  std::optional<std::expected<void, std::string>> second_connected;
  std::atomic<bool> second_started = false;
  // The second connection and its session; declared after what the hook below uses, so that its
  // tasks have ended before that goes.
  OwnExecutor for_second;
  RemoteClientOptions options;
  options.before_session_cleared = [&] {
    if (second_started.exchange(true)) return;
    auto connecting = asio::co_spawn(for_second.context(),
                                     client->connect("127.0.0.1", second.port(), "123456", "Desk"), asio::use_future);
    if (connecting.wait_for(kPatience) != std::future_status::ready) {
      ADD_FAILURE() << "the second connection did not finish";
      std::abort();
    }
    second_connected = connecting.get();
  };
  client = make_client(options);

  {
    // The first connection and its session run here, and have ended when this has no more tasks.
    OwnExecutor for_first;
    auto connecting = asio::co_spawn(for_first.context(),
                                     client->connect("127.0.0.1", first.port(), "123456", "Desk"), asio::use_future);
    ASSERT_TRUE(for_first.finish());
    auto first_connected = connecting.get();
    ASSERT_TRUE(first_connected) << first_connected.error();
  }
  ASSERT_TRUE(second_connected);
  ASSERT_TRUE(*second_connected) << second_connected->error();
  const RemoteClientState state = client->state();
  const auto* connected = std::get_if<cs::Connected>(&state);
  ASSERT_TRUE(connected) << "the state is no longer connected";
  EXPECT_EQ(connected->hostName, "Second");
  ASSERT_TRUE(client->forward_mute()) << "the new connection lost its sender";
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(heard_mutex);
    return std::ranges::find(heard_by_second, "{\"type\":\"mute\"}\n") != heard_by_second.end();
  }));
  client->disconnect();
  EXPECT_TRUE(for_second.finish());
}

TEST(RemoteClient, ADisconnectWhileTheHostPairsLeavesNothingConnected) {
  ScriptedHost host([](int fd) {
    hear_line(fd);
    say(fd, paired_line("Host"));
    while (!hear_line(fd).empty()) {
    }
  });
  RemoteClientOptions options;
  std::shared_ptr<RemoteClient> client;
  options.before_connection_taken = [&] { client->disconnect(); };
  client = make_client(options);
  auto connected = run(client->connect("127.0.0.1", host.port(), "123456", "Desk"));
  EXPECT_FALSE(connected);
  EXPECT_TRUE(std::holds_alternative<cs::Disconnected>(client->state()));
  EXPECT_FALSE(client->forward_mute()) << "a sender outlived the disconnect";
}

// The host sends one snapshot and closes: the state turns to disconnected and the snapshot's age
// goes on growing from it; only a disconnect clears it.
TEST(RemoteClient, TheSnapshotAgeGoesOnGrowingAfterTheHostClosed) {
  core::FakeMonotonicClock clock;
  RemoteClientOptions options;
  options.clock = &clock;
  auto client = make_client(options);
  ScriptedHost host([](int fd) {
    hear_line(fd);
    say(fd, paired_line("Host"));
    say(fd, encode_line(RemoteResponse(response::Snapshot{UiSnapshot{}})));
  });  // and closes
  auto connected = run(client->connect("127.0.0.1", host.port(), "123456", "Desk"));
  ASSERT_TRUE(connected) << connected.error();
  ASSERT_TRUE(eventually([&] { return std::holds_alternative<cs::Disconnected>(client->state()); }));
  EXPECT_EQ(client->status().snapshotAgeMs, 0U);
  clock.advance(std::chrono::milliseconds(2500));
  EXPECT_EQ(client->status().snapshotAgeMs, 2500U);
  EXPECT_FALSE(client->snapshot()) << "the snapshot itself went with the session";
  client->disconnect();
  EXPECT_EQ(client->status().snapshotAgeMs, std::nullopt);
}

TEST(RemoteClient, AnUnreachableHostFails) {
  // A port nothing listens on: bound and closed again.
  std::uint16_t port = 0;
  {
    ScriptedHost probe([](int) {});
    port = probe.port();
    Peer knock("127.0.0.1", port);
  }
  auto client = make_client();
  auto result = run(client->connect("127.0.0.1", port, "123456", "Borvane"));
  ASSERT_FALSE(result);
  const RemoteClientState state = client->state();
    const auto* failed = std::get_if<cs::Failed>(&state);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->reason, std::string(remote_client_text::kUnreachable));
}

TEST(RemoteWatching, ADaemonWatchesAnotherAndComesBackWhenItStops) {
  Host b;
  const std::uint16_t port = b.start();
  b.daemon->start();  // B's engine ticks, so its snapshot differs from A's idle one
  Host a;
  ASSERT_EQ(a.daemon->snapshot().tick, 0U);

  auto connected = run(a.client->connect("127.0.0.1", port, b.code(), "A"));
  ASSERT_TRUE(connected) << connected.error();
  EXPECT_TRUE(eventually([&] { return a.daemon->snapshot().tick > 0; }));

  a.daemon->set_control_mode(ControlMode(control::Disabled{}));
  EXPECT_TRUE(eventually([&] { return b.daemon->control_mode().is_disabled(); }));
  EXPECT_TRUE(a.daemon->control_mode().is_telemetry());  // A's own wind untouched

  EXPECT_TRUE(eventually([&] { return a.client->status().snapshotAgeMs.has_value(); }));
  b.server->stop();
  EXPECT_TRUE(eventually([&] { return std::holds_alternative<cs::Disconnected>(a.client->state()); }));
  EXPECT_TRUE(a.client->status().snapshotAgeMs) << "the age of the last snapshot goes on counting";
  EXPECT_EQ(a.daemon->snapshot().tick, 0U);
}

}  // namespace
}  // namespace bv::daemon
