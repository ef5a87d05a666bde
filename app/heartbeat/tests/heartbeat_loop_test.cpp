// The heartbeat loop against a loopback HTTP server, on fake time: each `wake` is one second.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "bv/heartbeat/endpoint.hpp"
#include "bv/heartbeat/heartbeat.hpp"
#include "bv/support/file.hpp"
#include "bv/testkit/https_server.hpp"

namespace bv::heartbeat {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::HttpTestServer;
using testkit::ScriptedResponse;

// Stands in for the application: the tests move the switch and the device while the loop reads
// them. The switch is atomic because one test flips it from a second thread during a request;
// device_state is a larger value and needs the mutex.
class FakeHost final : public HeartbeatHost {
 public:
  explicit FakeHost(fs::path folder) : folder_(std::move(folder)) {}
  bool heartbeat_enabled() const override { return enabled.load(); }
  fs::path config_folder() const override { return folder_; }
  // Returns a copy made under the lock, so the caller holds no reference into state a test may
  // change.
  HeartbeatDevice device() const override {
    std::lock_guard lock(mutex);
    return device_state;
  }
  std::atomic<bool> enabled{true};
  mutable std::mutex mutex;
  HeartbeatDevice device_state{};

 private:
  fs::path folder_;
};

class HeartbeatLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the string must be writable and holds the real
    // folder name afterwards.
    std::string pattern = (fs::temp_directory_path() / "bv-heartbeat-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    // The host's folder is only named here, not created. Tests that need it, or need something
    // else in its place, make it before starting the loop.
    host_ = std::make_unique<FakeHost>(folder_ / "borvane");
    auto server = HttpTestServer::start({.tls = false});
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    // Reports are accepted unless a test sets another answer for this route.
    server_->set_route("/api/heartbeat", ScriptedResponse::text(204, ""));
    heartbeat_ = Heartbeat::create("0.6.0", usable_endpoint(server_->url("/api/heartbeat")));
    ASSERT_TRUE(heartbeat_->endpoint());
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(folder_);
  }

  HeartbeatLoop start() {
    auto loop = HeartbeatLoop::start(heartbeat_, *host_, clock_, wall_);
    EXPECT_TRUE(loop) << loop.error();
    return std::move(*loop);
  }
  // One second passes, then the loop wakes.
  void second(HeartbeatLoop& loop, int count = 1) {
    // The clock moves before each wake, so a count of 30 wakes at 1 s to 30 s and there is no wake
    // at 0 s.
    for (int i = 0; i < count; ++i) {
      clock_.advance(1s);
      loop.wake();
    }
  }
  fs::path identity_path() const { return folder_ / "borvane" / kIdentityFileName; }
  Identity identity() const { return read_identity(identity_path()).value(); }
  std::string delivery() const { return std::string(delivery_text(heartbeat_->status(*host_).delivery)); }
  // Measured on the fake clock, so 0 s means the next wake acts without any time passing.
  std::chrono::nanoseconds due_in(const HeartbeatLoop& loop) const { return loop.next_due() - clock_.now(); }

  fs::path folder_;
  std::unique_ptr<FakeHost> host_;
  std::unique_ptr<HttpTestServer> server_;
  std::shared_ptr<Heartbeat> heartbeat_;
  core::FakeMonotonicClock clock_;
  // Separate from clock_, and second() does not advance it. That is why lastSuccessMs can be
  // compared with this exact start value.
  core::FakeWallClock wall_{1'700'000'000'000};
};

TEST_F(HeartbeatLoopTest, AFreshInstallationWritesItsIdentityThenReportsAfterThirtySeconds) {
  auto loop = start();
  EXPECT_EQ(delivery(), "waiting");
  // There is no identity before the first wake, and so no installation id to build a payload from.
  EXPECT_FALSE(heartbeat_->status(*host_).payload);

  second(loop);
  struct stat st{};
  ASSERT_EQ(::stat(identity_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const Identity made = identity();
  // Writing the file does not register the installation; the flag turns true only once the report
  // below has been accepted.
  EXPECT_FALSE(made.registered);
  EXPECT_EQ(heartbeat_->status(*host_).payload->installationId, made.id);
  EXPECT_EQ(server_->request_count(), 0u);

  // One second has already passed, so 28 more give 29 s, the last wake at which nothing may be
  // sent.
  second(loop, 28);  // 29 s after the start
  EXPECT_EQ(server_->request_count(), 0u);
  second(loop);  // 30 s
  ASSERT_EQ(server_->request_count(), 1u);
  const auto request = server_->requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api/heartbeat");
  EXPECT_EQ(request.header("Authorization"), "Bearer " + made.token);
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.body, R"({"schemaVersion":1,"installationId":")" + made.id +
                              R"(","appVersion":"0.6.0","platform":"linux","controllers":[]})");
  EXPECT_TRUE(identity().registered);
  EXPECT_EQ(delivery(), "sent");
  EXPECT_EQ(heartbeat_->status(*host_).lastSuccessMs, 1'700'000'000'000);
  // The first report waits 30 s, while later ones follow a success by 60 s.
  EXPECT_EQ(due_in(loop), 60s);

  // The payload of the status follows the controller connected now.
  core::DeviceIdentity controller;
  controller.deviceId = "D1";
  {
    // The inner scope releases the mutex before status() is called, because status() reads the
    // device through the host, which locks the same mutex on this thread.
    std::lock_guard lock(host_->mutex);
    host_->device_state = {core::ConnectionState::Connected, core::TransportKind::Serial, controller};
  }
  EXPECT_EQ(heartbeat_->status(*host_).payload->controllers.size(), 1u);
  second(loop, 60);
  ASSERT_EQ(server_->request_count(), 2u);
  EXPECT_NE(server_->requests()[1].body.find(R"("transport":"serial")"), std::string::npos);
  // The token reaches the request and the file only, never the status.
  EXPECT_EQ(to_json(heartbeat_->status(*host_)).find(made.token), std::string::npos);
}

// Each failure in a row doubles the 60 s delay until the 900 s limit, whatever kind of failed
// answer came back.
TEST_F(HeartbeatLoopTest, FailuresBackOffAndARedirectIsAFailure) {
  auto loop = start();
  second(loop, 30);
  ASSERT_EQ(server_->request_count(), 1u);
  EXPECT_EQ(due_in(loop), 60s);

  const std::vector<ScriptedResponse> failures = {
      ScriptedResponse::redirect(301, server_->url("/elsewhere")), ScriptedResponse::text(404, ""),
      ScriptedResponse::text(500, ""), ScriptedResponse::text(503, ""), ScriptedResponse::text(500, "")};
  // After one failure 60 s becomes 120 s, then 240 s and 480 s. The fourth would give 960 s and is
  // held at 900 s, where the fifth stays.
  const std::chrono::seconds expected[] = {120s, 240s, 480s, 900s, 900s};
  // Starts at 1 for the accepted report above, so each round must add exactly one request.
  std::size_t requests = 1;
  for (std::size_t i = 0; i < failures.size(); ++i) {
    server_->set_route("/api/heartbeat", failures[i]);
    // Jumps straight to the due time instead of stepping through up to 900 wakes; the single wake
    // there must send.
    clock_.set(loop.next_due());
    loop.wake();
    ASSERT_EQ(server_->request_count(), ++requests);
    EXPECT_EQ(delivery(), "error");
    EXPECT_EQ(loop.failures(), i + 1);
    EXPECT_EQ(due_in(loop), expected[i]) << i;
  }
  EXPECT_EQ(server_->requests().back().path, "/api/heartbeat");  // the redirect was not followed

  // A server that cannot be reached fails too; an accepted report resets the count.
  server_->set_route("/api/heartbeat", ScriptedResponse::text(200, "{}"));
  clock_.set(loop.next_due());
  loop.wake();
  EXPECT_EQ(delivery(), "sent");
  EXPECT_EQ(loop.failures(), 0u);
  EXPECT_EQ(due_in(loop), 60s);
}

// Switching off a registered installation owes the server a removal, which is retried until
// accepted. The identity outlives it, so switching on again reports under the same id.
TEST_F(HeartbeatLoopTest, SwitchingOffWhileRegisteredDeletesThenSwitchingOnReportsAgainAtOnce) {
  auto loop = start();
  second(loop, 30);
  ASSERT_EQ(server_->request_count(), 1u);
  const Identity made = identity();

  // The first removal is made to fail, to show that it is kept and tried again.
  server_->set_route("/api/heartbeat", ScriptedResponse::text(500, ""));
  host_->enabled = false;
  second(loop);
  ASSERT_EQ(server_->request_count(), 2u);
  EXPECT_EQ(server_->requests()[1].method, "DELETE");
  EXPECT_EQ(server_->requests()[1].header("Authorization"), "Bearer " + made.token);
  EXPECT_EQ(server_->requests()[1].body, R"({"installationId":")" + made.id + R"("})");
  EXPECT_EQ(delivery(), "removing");
  // The flag stays set in the file until the server accepts the removal, as it marks that one is
  // still owed.
  EXPECT_TRUE(identity().registered);
  // A failed removal backs off like a failed report: one failure gives 120 s.
  EXPECT_EQ(due_in(loop), 120s);

  server_->set_route("/api/heartbeat", ScriptedResponse::text(204, ""));
  clock_.set(loop.next_due());
  loop.wake();
  ASSERT_EQ(server_->request_count(), 3u);
  EXPECT_EQ(delivery(), "disabled");
  EXPECT_FALSE(identity().registered);
  // Runs as long as the retry delay just seen, so a removal still scheduled would show up as a
  // fourth request.
  second(loop, 120);
  EXPECT_EQ(server_->request_count(), 3u);  // nothing more while off

  host_->enabled = true;
  second(loop);
  // The report goes out at the first wake after the switch, without the 30 s wait of a fresh
  // start.
  ASSERT_EQ(server_->request_count(), 4u);
  EXPECT_EQ(server_->requests()[3].method, "POST");
  EXPECT_NE(server_->requests()[3].body.find(made.id), std::string::npos);
  EXPECT_EQ(identity().id, made.id);
  EXPECT_TRUE(identity().registered);
}

TEST_F(HeartbeatLoopTest, OffWithoutRegistrationIsDisabledAtOnceWithoutARequest) {
  // Set before the loop starts, so the loop never sees the switch on until the test turns it on
  // below.
  host_->enabled = false;
  auto loop = start();
  EXPECT_EQ(delivery(), "disabled");
  // Well past the 30 s at which a first report would have gone out.
  second(loop, 100);
  EXPECT_EQ(server_->request_count(), 0u);
  EXPECT_FALSE(fs::exists(identity_path()));  // no identity is made while off
  host_->enabled = true;
  second(loop);
  EXPECT_EQ(server_->request_count(), 1u);  // a change of the switch makes the report due at once
}

TEST_F(HeartbeatLoopTest, ARequestIsAbandonedWhenTheSwitchMoves) {
  auto loop = start();
  second(loop, 29);
  // The server receives the request but holds back its answer, so the transfer is still running
  // when the switch moves.
  server_->set_route("/api/heartbeat", ScriptedResponse{.status = 204, .stall_after = 0});
  // A second thread is needed because the wake below blocks this one. It waits until the server
  // has the request; an earlier flip would stop the report from being sent at all.
  std::jthread flip([&] {
    if (server_->wait_for_requests(1)) host_->enabled = false;
  });
  second(loop);  // returns once the switch moved, not after the 10 s time-out
  flip.join();
  EXPECT_EQ(server_->request_count(), 1u);
  // An abandoned request is not backed off like a failure: the loop is due at once, so the next
  // wake needs no clock step.
  EXPECT_EQ(due_in(loop), 0s);
  server_->set_route("/api/heartbeat", ScriptedResponse::text(204, ""));
  loop.wake();
  ASSERT_EQ(server_->request_count(), 2u);
  // The report was never answered, yet a removal is still sent, since the server had already
  // received it.
  EXPECT_EQ(server_->requests()[1].method, "DELETE");
  EXPECT_EQ(delivery(), "disabled");
}

TEST_F(HeartbeatLoopTest, AnIdentityThatCannotBeWrittenSendsNothing) {
  // A plain file in this place keeps the folder from being created. The temporary stream closes at
  // the end of the statement, before the loop starts.
  std::ofstream(folder_ / "borvane") << "a file where the folder should be";
  auto loop = start();
  // Goes past the 30 s mark, so the missing request comes from the missing identity and not from
  // the start delay.
  second(loop, 40);
  EXPECT_EQ(delivery(), "error");
  EXPECT_EQ(server_->request_count(), 0u);
  EXPECT_FALSE(heartbeat_->status(*host_).payload);
}

TEST_F(HeartbeatLoopTest, AnUnreadableIdentityIsReplacedAndAGoodOneKept) {
  fs::create_directories(folder_ / "borvane");
  std::ofstream(identity_path()) << "{broken";
  auto loop = start();
  second(loop);
  const Identity replaced = identity();
  // The length of a UUID in text form, which shows that a new id took the place of the broken
  // content.
  EXPECT_EQ(replaced.id.size(), 36u);

  // The first loop is not woken again, so the one request below comes from this loop, 30 s after
  // its own start.
  auto again = start();  // a new run reads the identity back
  second(again, 30);
  ASSERT_EQ(server_->request_count(), 1u);
  EXPECT_NE(server_->requests()[0].body.find(replaced.id), std::string::npos);
}

TEST_F(HeartbeatLoopTest, AnIdentityLeftOpenToOthersIsMadePrivateAsTheLoopStartsAndKept) {
  const Identity old{new_uuid_v4(), new_uuid_v4(), true};
  fs::create_directories(folder_ / "borvane");
  std::ofstream(identity_path()) << to_json(old);
  // Set explicitly because the mode of a file made by ofstream depends on the umask of the
  // process.
  ASSERT_EQ(::chmod(identity_path().c_str(), 0644), 0);
  auto loop = start();
  struct stat st{};
  ASSERT_EQ(::stat(identity_path().c_str(), &st), 0);
  // The wider mask also covers the set-user, set-group and sticky bits, so nothing beyond owner
  // read and write may remain.
  EXPECT_EQ(st.st_mode & 07777, 0600u);  // before the first second, and before any report
  EXPECT_EQ(identity(), old);
  second(loop, 30);
  ASSERT_EQ(server_->request_count(), 1u);
  EXPECT_EQ(server_->requests()[0].header("Authorization"), "Bearer " + old.token);
}

TEST_F(HeartbeatLoopTest, WithoutAnEndpointNothingIsSentAndTheStatusIsLocalOnly) {
  // Plain http is accepted for the local host only, so this URL leaves the heartbeat without an
  // endpoint.
  auto outside = Heartbeat::create("0.6.0", usable_endpoint("http://192.0.2.1/api/heartbeat"));
  EXPECT_FALSE(outside->endpoint());
  // Started directly because start() would use heartbeat_, which does have an endpoint.
  auto loop = HeartbeatLoop::start(outside, *host_, clock_, wall_);
  ASSERT_TRUE(loop);
  for (int i = 0; i < 100; ++i) {
    clock_.advance(1s);
    loop->wake();
  }
  EXPECT_EQ(outside->status(*host_).delivery, Delivery::LocalOnly);
  EXPECT_TRUE(outside->status(*host_).payload);  // the identity and payload are still made
  EXPECT_TRUE(fs::exists(identity_path()));
  EXPECT_EQ(server_->request_count(), 0u);
  host_->enabled = false;
  // The switch takes precedence over the missing endpoint, and the status shows it without another
  // wake.
  EXPECT_EQ(outside->status(*host_).delivery, Delivery::Disabled);
}

TEST_F(HeartbeatLoopTest, RunWakesOnceASecondUntilTheStop) {
  // Allows 31 waits: enough to pass the first report at 30 s and far short of the second at 90 s.
  core::FakeSleeper sleeper(clock_, 31);
  run(heartbeat_, *host_, sleeper, clock_, wall_, {});
  EXPECT_EQ(sleeper.waits(), std::vector<core::Nanos>(31, 1s));
  EXPECT_EQ(server_->request_count(), 1u);
  EXPECT_EQ(delivery(), "sent");
}

TEST(HeartbeatBackOff, Sequence) {
  // The delay is 60 s doubled once per failure: three give 480 s, four would give 960 s and are
  // cut to 900 s. The largest count checks that the doubling cannot overflow into a short delay.
  const std::pair<std::uint32_t, std::chrono::seconds> cases[] = {
      {0, 60s}, {1, 120s}, {2, 240s}, {3, 480s}, {4, 900s}, {5, 900s}, {0xffffffffu, 900s}};
  for (const auto& [failures, delay] : cases) EXPECT_EQ(next_report_delay(failures), delay) << failures;
}

}  // namespace
}  // namespace bv::heartbeat
