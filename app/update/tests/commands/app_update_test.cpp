// The update commands and the automatic task with a recording host, against the local TLS update
// server and releases signed by the minisign tool.

#include "bv/update/app_update.hpp"

#include <mutex>

#include "../updater/release_fixture.hpp"

namespace bv::update::testing {
namespace {

using namespace std::chrono_literals;

// Stands in for the application. Actions that touch the device or the process go into one list, so
// a test can compare their order as well as their presence; progress and notices have lists of
// their own.
class RecordingHost final : public UpdateHost {
 public:
  bool auto_update_enabled() const override { return auto_update; }
  bool safe_to_restart() const override { return safe; }
  // Any non-null pointer serves as the permit; null says that a firmware update holds it.
  std::shared_ptr<void> try_hold_firmware_permit() override {
    if (firmware_running) return nullptr;
    return std::make_shared<int>(0);
  }
  void disable_wind() override { calls.push_back("disable_wind"); }
  void zero_fans() override { calls.push_back("zero_fans"); }
  void emit_progress(const std::string& json) override { progress.push_back(json); }
  void emit_notice(const std::string& json) override { notices.push_back(json); }
  // Only records the request, so the test process carries on and can look at what would have been
  // started.
  void restart(const RestartRequest& request) override {
    calls.push_back("restart");
    restarted = request;
  }

  bool auto_update = true;
  bool safe = true;
  bool firmware_running = false;
  std::vector<std::string> calls;
  std::vector<std::string> progress;
  std::vector<std::string> notices;
  std::optional<RestartRequest> restarted;
};

class AppUpdateTest : public ReleaseTest {
 protected:
  // The configuration is captured by value, so the returned function may outlive the argument, and
  // each call builds a fresh Updater from it.
  ObtainUpdater obtain(UpdaterConfig cfg) {
    return [cfg] { return Updater::obtain(cfg); };
  }
  ObtainUpdater obtain() { return obtain(config()); }
  // The signed comment must name the version, or download_and_install() refuses the archive. The
  // archive is kept in a member so that tests can compare byte counts with it.
  void offer_good(std::string_view version = "1.2.0") {
    archive_ = make_tar(good_release(version));
    offer(version, archive_, sign(archive_, "version:" + std::string(version)));
  }

  RecordingHost host_;
  core::FakeMonotonicClock clock_;
  // Holds on to clock_, which therefore has to be declared first.
  core::FakeSleeper sleeper_{clock_};
  std::string archive_;
};

TEST_F(AppUpdateTest, CheckAnswersEachState) {
  auto no_config = config();
  no_config.public_key.clear();
  // The text from Updater::obtain() ends up in detail, while message carries the sentence meant
  // for the user.
  auto failed = check_app_update(obtain(no_config));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Update checking is not set up in this build.");
  EXPECT_FALSE(failed.error().remedy);
  EXPECT_EQ(failed.error().detail, "no update public key is set");

  // The path spells out target, architecture and running version, as the endpoint's placeholders
  // are expanded.
  server_->set_route("/updates/linux/x86_64/1.0.0", ScriptedResponse::text(204, ""));
  EXPECT_EQ(to_json(check_app_update(obtain()).value()), R"({"state":"upToDate","detail":{"current":"1.0.0"}})");

  offer_good();
  EXPECT_EQ(to_json(check_app_update(obtain()).value()),
            R"({"state":"available","detail":{"current":"1.0.0","version":"1.2.0","notes":"Faster fans.","date":"2024-03-05 9:07:03.25 +00:00:00"}})");
  // The URL and the signature "s" are unusable, yet the check succeeds, because Updater::check()
  // hands both on without reading them. Missing notes and date become null.
  server_->set_route("/updates/linux/x86_64/1.0.0",
                     ScriptedResponse::text(200, feed("1.3.0", "https://x/r", "s", ""), "application/json"));
  EXPECT_EQ(to_json(check_app_update(obtain()).value()),
            R"({"state":"available","detail":{"current":"1.0.0","version":"1.3.0","notes":null,"date":null}})");

  // No server: the command succeeds with the reason.
  auto unreachable = config();
  // Nothing is expected to listen on port 1, so the connection itself fails.
  unreachable.endpoint = "https://127.0.0.1:1/updates";
  EXPECT_EQ(to_json(check_app_update(obtain(unreachable)).value()),
            R"({"state":"unavailable","detail":{"reason":"Borvane could not reach the update server."}})");
}

TEST_F(AppUpdateTest, InstallSwitchesTheWindOffDownloadsWithProgressAndRestarts) {
  offer_good();
  // Serves the same archive again, now in pieces of 512 bytes, so that progress is reported along
  // the way.
  server_->set_route("/release.tar.gz", ScriptedResponse{.body = archive_, .piece_size = 512});
  auto result = install_app_update(obtain(), host_, sleeper_);
  ASSERT_TRUE(result) << result.error().message << ": " << result.error().detail.value_or("");
  // The wind is off and the fans are at zero before the restart, which comes last.
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"disable_wind", "zero_fans", "restart"}));
  // The one wait goes through the fake sleeper, so the test spends no real time on it.
  EXPECT_EQ(sleeper_.waits(), std::vector<core::Nanos>{200ms});
  ASSERT_TRUE(host_.restarted);
  // The link's target is relative to the layout's root.
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "versions/1.2.0");
  ASSERT_FALSE(host_.progress.empty());
  EXPECT_EQ(host_.progress.back(), "{\"detail\":{\"total\":" + std::to_string(archive_.size()) + ",\"written\":" +
                                       std::to_string(archive_.size()) + "},\"phase\":\"downloading\"}");
}

TEST_F(AppUpdateTest, ProgressWithoutAnAnnouncedLengthCarriesTotalZero) {
  // Enough bytes that do not compress for several pieces.
  auto entries = good_release("1.2.0");
  // 8192 bytes of noise keep the compressed archive large: at 256 bytes a piece they alone fill 32
  // pieces.
  std::string noise(8192, '\0');
  std::uint32_t x = 12345;
  // A linear congruential generator, modulo 2^32 by unsigned overflow. The top byte is taken
  // because the low bits of such a generator repeat after short periods. The fixed seed makes each
  // run produce the same archive.
  for (auto& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  entries.push_back({"share/noise", AE_IFREG, noise});
  archive_ = make_tar(entries);
  offer("1.2.0", archive_, sign(archive_, "version:1.2.0"));
  // A chunked body announces no length, which is what makes the total 0. The delay keeps
  // neighbouring pieces from being read together, so the first report shows exactly 256 bytes.
  server_->set_route("/release.tar.gz", ScriptedResponse{.body = archive_, .framing = testkit::BodyFraming::Chunked, .piece_size = 256,
                                                        .piece_delay = 2ms});
  ASSERT_TRUE(install_app_update(obtain(), host_, sleeper_));
  ASSERT_GE(host_.progress.size(), 2u);
  EXPECT_EQ(host_.progress.front(), R"({"detail":{"total":0,"written":256},"phase":"downloading"})");
  EXPECT_EQ(host_.progress.back(), "{\"detail\":{\"total\":0,\"written\":" + std::to_string(archive_.size()) +
                                       "},\"phase\":\"downloading\"}");
}

TEST_F(AppUpdateTest, InstallFailuresAndTheirSentences) {
  auto no_config = config();
  no_config.endpoint.clear();
  auto unreachable = config();
  unreachable.endpoint = "https://127.0.0.1:1/updates";
  struct Case {
    std::string name;
    ObtainUpdater obtain;
    UpdateCommandError error;
  };
  server_->set_route("/updates/linux/x86_64/1.0.0", ScriptedResponse::text(204, ""));
  // Errors are compared whole here: message, remedy and detail, with nullopt where a part must be
  // absent.
  const std::vector<Case> cases = {
      {"no updater", obtain(no_config), {"Updates are not available in this build.", std::nullopt, "no update endpoint is set"}},
      {"nothing offered", obtain(), {"There is no update to install.", std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = install_app_update(c.obtain, host_, sleeper_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
  // Kept out of the table because the detail holds the network error's own text, of which only the
  // presence is checked.
  auto offline = install_app_update(obtain(unreachable), host_, sleeper_);
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().message, "Borvane could not reach the update server.");
  EXPECT_EQ(offline.error().remedy, "Check your internet connection and try again.");
  EXPECT_TRUE(offline.error().detail);
  EXPECT_TRUE(host_.calls.empty());  // nothing was touched
}

TEST_F(AppUpdateTest, NoInstallationWhileFirmwareIsBeingUpdatedOrOutsideTheInstalledLayout) {
  offer_good();
  // Compared at the end, to show that neither refusal changed the installed files.
  const auto before = layout_listing();
  // The offered release is good, so the missing permit is the sole reason for the refusal.
  host_.firmware_running = true;
  auto busy = install_app_update(obtain(), host_, sleeper_);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message, "A firmware update is already running.");
  host_.firmware_running = false;

  auto build_folder = config();
  write_text(folder_ / "bv_app", "x");
  // The running program now lies outside the versioned layout. The empty call list below shows
  // that this is noticed before the wind is switched off.
  build_folder.executable = folder_ / "bv_app";
  auto outside = install_app_update(obtain(build_folder), host_, sleeper_);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message, "This copy of Borvane is not installed in its own folder, so it cannot update itself.");
  EXPECT_EQ(outside.error().remedy, "Download the latest version from the website.");
  EXPECT_TRUE(host_.calls.empty());
  EXPECT_EQ(layout_listing(), before);
}

TEST_F(AppUpdateTest, AFailedInstallationLeavesTheWindOff) {
  archive_ = make_tar(good_release("1.2.0"));
  // The comment names the right version, so the refusal comes from the key id, when the verifier
  // is started and before the archive is requested.
  offer("1.2.0", archive_, sign(archive_, "version:1.2.0", "b"));  // another key
  const auto before = layout_listing();
  auto result = install_app_update(obtain(), host_, sleeper_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "The update could not be installed.");
  EXPECT_EQ(result.error().remedy, "Try again, or download the latest version from the website.");
  EXPECT_NE(result.error().detail->find("key"), std::string::npos);
  // The host was already quiet when the installation failed: there is no restart, and no call that
  // brings the wind back.
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"disable_wind", "zero_fans"}));
  EXPECT_EQ(layout_listing(), before);
}

TEST_F(AppUpdateTest, AutoUpdateOffAsksNothing) {
  host_.auto_update = false;
  // The sleeper allows four waits, after which run() returns; without such a bound the loop would
  // go on.
  core::FakeSleeper sleeper(clock_, 4);
  autoupdate::run(obtain(), host_, sleeper, {"borvane.example"}, {});
  // A first wait of 45 s, then 6 h between passes, kept up even while updates are off so that the
  // setting can be turned on later.
  EXPECT_EQ(sleeper.waits(), (std::vector<core::Nanos>{45s, 6h, 6h, 6h}));
  EXPECT_EQ(server_->request_count(), 0u);
}

TEST_F(AppUpdateTest, AutoUpdateWaitsForASafeMomentThenInstalls) {
  offer_good();
  host_.safe = false;
  core::FakeSleeper sleeper(clock_, 3);
  autoupdate::run(obtain(), host_, sleeper, {"borvane.example"}, {});
  // Checked again at each pass, every 120 s while a session runs.
  EXPECT_EQ(sleeper.waits(), (std::vector<core::Nanos>{45s, 120s, 120s}));
  // One feed request after each of the three waits, and none for the archive.
  EXPECT_EQ(server_->request_count(), 3u);
  EXPECT_TRUE(host_.calls.empty());

  host_.safe = true;
  host_.firmware_running = true;  // a flash keeps it waiting too
  // true means that an update is waiting for a better moment; false means that this pass left
  // nothing waiting, whether it installed, failed or found nothing.
  EXPECT_TRUE(autoupdate::tick(obtain(), host_, sleeper_, {"borvane.example"}));
  host_.firmware_running = false;
  EXPECT_FALSE(autoupdate::tick(obtain(), host_, sleeper_, {"borvane.example"}));
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"zero_fans", "restart"}));  // the mode is not changed
  EXPECT_EQ(host_.notices, std::vector<std::string>{
                               R"({"level":"info","message":"Installing Borvane 1.2.0…","remedy":"Borvane will restart when it is done."})"});
  // The automatic path announces itself with a notice and sends no download progress.
  EXPECT_TRUE(host_.progress.empty());
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "versions/1.2.0");
}

TEST_F(AppUpdateTest, AFailedAutomaticInstallationTellsTheUser) {
  archive_ = make_tar(good_release("1.2.0"));
  // Right key and right version, but the signature covers other bytes. This is found only when the
  // verifier finishes, after the full download.
  offer("1.2.0", archive_, sign(archive_ + "changed", "version:1.2.0"));
  EXPECT_FALSE(autoupdate::tick(obtain(), host_, sleeper_, {"borvane.example"}));
  // The fans were stopped before the failure, and no restart followed.
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"zero_fans"}));
  // The first notice announces the installation, the second reports that it failed.
  ASSERT_EQ(host_.notices.size(), 2u);
  EXPECT_EQ(host_.notices[1],
            R"({"level":"warning","message":"An update could not be installed automatically.","remedy":"Install it from Settings, or download it from borvane.example."})");

  // No updater, a failed check, nothing offered: quiet, not waiting.
  auto no_config = config();
  no_config.public_key.clear();
  EXPECT_FALSE(autoupdate::tick(obtain(no_config), host_, sleeper_, {"borvane.example"}));
  server_->set_route("/updates/linux/x86_64/1.0.0", ScriptedResponse::text(500, ""));
  EXPECT_FALSE(autoupdate::tick(obtain(), host_, sleeper_, {"borvane.example"}));
  // Still the two from the failed installation: neither pass added one.
  EXPECT_EQ(host_.notices.size(), 2u);
}

}  // namespace
}  // namespace bv::update::testing
