// The application-update commands and the automatic pass on a real Daemon, against the local TLS
// update server with releases signed by the minisign tool and a temporary installed layout.

#include <future>
#include <mutex>

#include "bv/app/commands/background_tasks.hpp"
#include "bv/app/commands/command_error.hpp"
#include "bv/app/commands/update_host.hpp"
#include "bv/core/sleeper.hpp"
#include "bv/http/client.hpp"
#include "bv/testkit/loopback.hpp"
#include "bv/update/app_update.hpp"
#include "bv/update/build_config.hpp"
#include "command_rig.hpp"
#include "release_fixture.hpp"

namespace bv::app::commands::testing {
namespace {

using update::testing::good_release;
using update::testing::make_tar;
using update::testing::read_text;
using update::testing::write_text;
using update::testing::ScriptedResponse;

// Runs the update commands and the automatic pass against releases that the fixture builds, signs
// and serves locally. A test publishes a release, makes a Platform whose hooks obtain the updater
// and record events and restarts, then sends a command through a new Dispatcher. It judges the
// result by the reply, the installed folders, the recorded calls and the daemon's control mode.
// The records are shared between the hooks and the test, so both sides take the same mutex.
struct Event {
  std::string name;
  std::string payload;
};

// Adds a daemon and the recording hooks to the release fixture, which supplies the server, the
// signing and the installed layout.
class UpdateCommandsTest : public update::testing::ReleaseTest {
 protected:
  // A dispatcher on the rig's Daemon whose updater is made from `cfg`; events and restarts recorded.
  std::shared_ptr<const Platform> platform(update::UpdaterConfig cfg) {
    // Just three hooks are replaced; the others keep their defaults. The configuration is captured
    // by value, so every obtain starts from the same one. Two hooks capture the fixture itself, so
    // the Platform must not be used after the test.
    Platform p;
    p.obtain_updater = [cfg] { return update::Updater::obtain(cfg); };
    p.emit = [this](std::string_view event, std::string payload) {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(event), std::move(payload)});
    };
    // A restart is just recorded, so the test process carries on and can inspect the layout
    // afterwards.
    p.restart = [this](const update::RestartRequest& request) {
      std::lock_guard lock(mutex_);
      restarts_.push_back(request.executable);
    };
    return std::make_shared<const Platform>(std::move(p));
  }

  // Turns the dispatcher's callback into a blocking call. The wait is bounded, so a command that
  // never replies becomes a test failure and a rejection instead of a hang.
  Reply call(const std::shared_ptr<const Platform>& p, std::string_view name) {
    Dispatcher dispatcher(rig_.state, rig_.runtime.executor(), *p);
    std::promise<Reply> promise;
    auto future = promise.get_future();
    dispatcher.invoke(name, "{}", [&promise](Reply reply) { promise.set_value(std::move(reply)); });
    if (future.wait_for(kReplyDeadline) != std::future_status::ready) {
      ADD_FAILURE() << "no reply from " << name;
      return Reply::rejection("no reply");
    }
    return future.get();
  }

  // The version is signed along with the archive in the signature's comment, for example
  // "version:1.2.0", and has to match the version offered. The archive is returned so that a test
  // can compare sizes with it.
  std::string offer_good(std::string_view version = "1.2.0") {
    const std::string archive = make_tar(good_release(version));
    offer(version, archive, sign(archive, "version:" + std::string(version)));
    return archive;
  }

  // Returns a copy made under the lock, so the caller can walk through it while hooks may still be
  // adding events.
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<fs::path> restarts() {
    std::lock_guard lock(mutex_);
    return restarts_;
  }

  // Builds the expected reply with the same serialiser as the commands, so whole replies can be
  // compared for equality.
  static Reply error(const char* message, std::optional<std::string> remedy, std::optional<std::string> detail) {
    return Reply::command_error(CommandError{message, std::move(remedy), std::move(detail)}.to_json());
  }

  CommandRig rig_;
  // Guards events_ and restarts_.
  std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<fs::path> restarts_;
};

TEST_F(UpdateCommandsTest, ANewerSignedReleaseInstallsWithProgressSwitchesTheWindOffAndRestarts) {
  const std::string archive = offer_good();
  const auto p = platform(config());

  const Reply checked = call(p, "check_app_update");
  ASSERT_EQ(checked.kind, Reply::Kind::Ok) << checked.text;
  EXPECT_EQ(checked.text, R"({"state":"available","detail":{"current":"1.0.0","version":"1.2.0",)"
                          R"("notes":"Faster fans.","date":"2024-03-05 9:07:03.25 +00:00:00"}})");
  // Checking alone must leave the wind running; it is the install that switches it off.
  EXPECT_TRUE(rig_.daemon->control_mode().is_telemetry());

  const Reply installed = call(p, "install_app_update");
  EXPECT_EQ(installed, Reply::ok("null"));
  // The path goes through the "current" link, which points at 1.2.0 by then, so the restart runs
  // the new program.
  EXPECT_EQ(restarts(), std::vector<fs::path>{fs::canonical(root_) / "current" / "borvane"});
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "versions/1.2.0");
  EXPECT_EQ(read_text(root_ / "current" / "borvane"), "#!/bin/sh\necho borvane 1.2.0\n");
  // The old version stays on disk next to the new one.
  EXPECT_TRUE(fs::exists(root_ / "versions" / "1.0.0" / "borvane"));
  EXPECT_TRUE(rig_.daemon->control_mode().is_disabled());

  // One progress event per piece, the running total growing to the whole archive.
  const auto seen = events();
  ASSERT_FALSE(seen.empty());
  // Starting at 0 with a strict comparison rejects empty and repeated reports. An archive of 1000
  // bytes arriving as 400, 400 and 200 must report 400, 800 and 1000.
  std::uint64_t last = 0;
  for (const Event& e : seen) {
    ASSERT_EQ(e.name, "bv://progress");
    const auto json = nlohmann::json::parse(e.payload);
    EXPECT_EQ(json["phase"], "downloading");
    EXPECT_EQ(json["detail"]["total"], archive.size());
    EXPECT_GT(json["detail"]["written"].get<std::uint64_t>(), last);
    last = json["detail"]["written"];
  }
  EXPECT_EQ(last, archive.size());
  // Pins the exact text, with the keys in alphabetical order at both levels.
  EXPECT_EQ(seen.back().payload,
            R"({"detail":{"total":)" + std::to_string(archive.size()) + R"(,"written":)" +
                std::to_string(archive.size()) + R"(},"phase":"downloading"})");
}

TEST_F(UpdateCommandsTest, EveryBadReleaseIsRefusedLeavingTheLayoutUnchangedAndTheWindOff) {
  const std::string archive = make_tar(good_release("1.2.0"));
  const std::string older = make_tar(good_release("0.9.0"));
  // The detail is matched by a fragment only. When download is set, it replaces the answer that
  // serves the archive.
  struct Case {
    const char* name;
    std::string signature;
    std::string served;
    const char* detail_part;
    std::optional<ScriptedResponse> download{};
  };
  // Each case breaks one thing. The older release carries a valid signature for 0.9.0 and is
  // refused only because the feed calls it 1.2.0. The truncated one announces the full length but
  // sends half the bytes.
  const std::vector<Case> cases = {
      {"a bad signature", sign(archive + "x", "version:1.2.0"), archive, "does not verify"},
      {"another key", sign(archive, "version:1.2.0", "b"), archive, "refused"},
      {"an older signed release offered as newer", sign(older, "version:0.9.0"), older, "not for version 1.2.0"},
      {"a malformed signature", "bm90IGEgc2lnbmF0dXJl", archive, "cannot be read"},
      {"a truncated download", sign(archive, "version:1.2.0"), archive, "download failed",
       ScriptedResponse{.body = archive.substr(0, archive.size() / 2), .announced_length = archive.size()}},
  };
  // Taken once before the loop, so a change left behind by one case also fails the cases after it.
  const auto before = layout_listing();
  const auto p = platform(config());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case left the wind off. Without this reset the check at the end of the loop
    // would pass even if the install never touched the mode.
    rig_.daemon->set_control_mode(daemon::control::Telemetry{});
    offer("1.2.0", c.served, c.signature);
    // Has to follow offer, so that the shortened answer is the one served.
    if (c.download) server_->set_route("/release.tar.gz", *c.download);
    const Reply reply = call(p, "install_app_update");
    ASSERT_EQ(reply.kind, Reply::Kind::CommandError) << reply.text;
    const auto json = parsed(reply);
    EXPECT_EQ(json["message"], "The update could not be installed.");
    EXPECT_EQ(json["remedy"], "Try again, or download the latest version from the website.");
    EXPECT_NE(json["detail"].get<std::string>().find(c.detail_part), std::string::npos) << json["detail"];
    EXPECT_EQ(layout_listing(), before);
    // The wind stays off after a refused install too; nothing turns it back on.
    EXPECT_TRUE(rig_.daemon->control_mode().is_disabled());
  }
  EXPECT_TRUE(restarts().empty());
}

TEST_F(UpdateCommandsTest, NothingIsTouchedWhileFirmwareIsBeingUpdatedOrOutsideTheInstalledLayout) {
  offer_good();
  const auto before = layout_listing();
  {
    // Stands for a firmware update in progress. It is released at the end of this block, so the
    // second refusal below has a different cause.
    const auto held = FIRMWARE_OPERATION.try_acquire();
    ASSERT_TRUE(held);
    // Cleared so that the count below covers this one command.
    server_->clear_requests();
    EXPECT_EQ(call(platform(config()), "install_app_update"),
              error("A firmware update is already running.", std::nullopt, std::nullopt));
    EXPECT_EQ(server_->request_count(), 1u);  // the feed only
  }
  // A copy run from a build folder.
  write_text(folder_ / "bv_app", "a program in a build folder");
  // Only the executable's path differs from the working configuration, so the refusal must come
  // from where the program lies.
  auto in_build_folder = config();
  in_build_folder.executable = folder_ / "bv_app";
  server_->clear_requests();
  const Reply reply = call(platform(in_build_folder), "install_app_update");
  ASSERT_EQ(reply.kind, Reply::Kind::CommandError) << reply.text;
  const auto json = parsed(reply);
  EXPECT_EQ(json["message"], "This copy of Borvane is not installed in its own folder, so it cannot update itself.");
  EXPECT_EQ(json["remedy"], "Download the latest version from the website.");
  EXPECT_NE(json["detail"].get<std::string>().find("not from its installed layout"), std::string::npos) << json["detail"];
  // Again just the feed was asked: the refusal comes before the archive is downloaded.
  EXPECT_EQ(server_->request_count(), 1u);

  EXPECT_EQ(layout_listing(), before);
  // Both refusals come before the fans are stopped, unlike a release that fails after its download
  // has begun.
  EXPECT_TRUE(rig_.daemon->control_mode().is_telemetry());
  EXPECT_TRUE(restarts().empty());
  EXPECT_TRUE(events().empty());
}

TEST_F(UpdateCommandsTest, WithoutAnEndpointTheBuildHasNoUpdater) {
  // What the test programs and the window's test run with: the feed switched off.
  testkit::EnvGuard off{update::kUpdateEndpointVariable, ""};
  // No hook is replaced here, so the default way of obtaining an updater is what gets tested.
  const auto p = std::make_shared<const Platform>();
  EXPECT_EQ(call(p, "check_app_update"),
            error("Update checking is not set up in this build.", std::nullopt, "no update endpoint is set"));
  EXPECT_EQ(call(p, "install_app_update"),
            error("Updates are not available in this build.", std::nullopt, "no update endpoint is set"));
  // An unreachable feed: the check succeeds with the unavailable state.
  auto closed = testkit::ClosedLoopbackPort::open();
  ASSERT_TRUE(closed);
  // Only the endpoint changes. A missing endpoint is an error, while a server that cannot be
  // reached is an ordinary state of a successful check.
  auto unreachable = config();
  unreachable.endpoint = "https://" + closed->address() + "/updates/{{target}}/{{arch}}/{{current_version}}";
  EXPECT_EQ(call(platform(unreachable), "check_app_update"),
            Reply::ok(R"({"state":"unavailable","detail":{"reason":"Borvane could not reach the update server."}})"));
}

TEST_F(UpdateCommandsTest, TheAutomaticPassWaitsForTheFirmwareWorkThenInstallsWithANotice) {
  offer_good();
  const auto p = platform(config());
  auto host = update_host(rig_.daemon, p);
  const update::ObtainUpdater obtain = [cfg = config()] { return update::Updater::obtain(cfg); };
  // With a fake clock and sleeper the pass takes no real waiting time, and the waits it asks for
  // are recorded.
  core::FakeMonotonicClock clock;
  core::FakeSleeper sleeper(clock);
  const update::autoupdate::Settings settings{.website_host = "borvane.app"};
  const auto before = layout_listing();
  {
    const auto held = FIRMWARE_OPERATION.try_acquire();
    ASSERT_TRUE(held);
    // Returns true when firmware work held the pass back. The later ticks return false, both when
    // updates are switched off and when the install has gone through.
    EXPECT_TRUE(update::autoupdate::tick(obtain, *host, sleeper, settings));
    EXPECT_EQ(layout_listing(), before);
  }
  ASSERT_TRUE(rig_.daemon->update_app_settings([](daemon::AppSettings& s) { s.autoUpdate = false; }));
  server_->clear_requests();
  EXPECT_FALSE(update::autoupdate::tick(obtain, *host, sleeper, settings));
  // With automatic updates off, not even the feed is asked.
  EXPECT_EQ(server_->request_count(), 0u);

  ASSERT_TRUE(rig_.daemon->update_app_settings([](daemon::AppSettings& s) { s.autoUpdate = true; }));
  EXPECT_FALSE(update::autoupdate::tick(obtain, *host, sleeper, settings));
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "versions/1.2.0");
  EXPECT_EQ(restarts(), std::vector<fs::path>{fs::canonical(root_) / "current" / "borvane"});
  // The automatic path leaves the mode as it was and sends no progress.
  EXPECT_TRUE(rig_.daemon->control_mode().is_telemetry());
  const auto seen = events();
  // Exactly one event, so a progress report would fail here as well.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, "bv://notice");
  EXPECT_EQ(seen[0].payload,
            R"({"level":"info","message":"Installing Borvane 1.2.0…","remedy":"Borvane will restart when it is done."})");
  // The sleeper is shared by all three ticks, so this also shows that the two that installed
  // nothing did not wait.
  EXPECT_EQ(sleeper.waits(), std::vector<core::Nanos>{update::kFansOffSettle});
}

TEST(ConfineToLoopback, SwitchesTheFeedsOffUnlessATestNamedOne) {
  // Remembered so that the last check can show that the guards put the environment back.
  const bool outside = http::loopback_only();
  {
    // The guards clear both variables for this block, whatever the test run was started with, and
    // restore them at its end.
    testkit::EnvGuard loopback{http::kLoopbackOnlyVariable, std::nullopt};
    testkit::EnvGuard feed{update::kUpdateEndpointVariable, std::nullopt};
    testkit::EnvGuard heartbeat{"BORVANE_HEARTBEAT_URL", "http://127.0.0.1:9/beat"};
    confine_to_loopback();
    EXPECT_TRUE(http::loopback_only());
    // An unset variable would give a null pointer and fail, so this requires the variable to be
    // set and empty.
    EXPECT_STREQ(std::getenv(update::kUpdateEndpointVariable), "");
    // An address that was already named is kept.
    EXPECT_STREQ(std::getenv("BORVANE_HEARTBEAT_URL"), "http://127.0.0.1:9/beat");
  }
  EXPECT_EQ(http::loopback_only(), outside);
}

}  // namespace
}  // namespace bv::app::commands::testing
