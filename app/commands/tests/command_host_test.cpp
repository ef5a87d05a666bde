// The headless command host end to end: a real Daemon in a private configuration folder, driven
// one JSON line at a time, on the built-in simulator.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <optional>

#include "bv/app/logging/log_files.hpp"
#include "bv/core/clock.hpp"
#include "bv/core/profile_store.hpp"
#include "bv/daemon/persisted_state_json.hpp"
#include "bv/daemon/persistence.hpp"
#include "bv/json/json.hpp"
#include "bv/heartbeat/identity.hpp"
#include "bv/support/fd.hpp"
#include "child_program.hpp"
#include "command_rig.hpp"
#include "host_exit_scene.hpp"

namespace bv::app::commands::testing {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// The host with its standard input and output on pipes, HOME and XDG_CONFIG_HOME in a private
// folder; started at `soft_descriptor_limit` when one is given.
class Host {
 public:
  explicit Host(const fs::path& home, std::vector<std::string> extra_env = {},
                std::optional<rlim_t> soft_descriptor_limit = std::nullopt)
      : program_(beside_this_program(BV_COMMAND_HOST), {}, environment(home, std::move(extra_env)), soft_descriptor_limit) {}

  void send(const json& line) { send_text(line.dump()); }
  void send_text(std::string text) { program_.write(text + '\n'); }
  void close_input() { program_.close_input(); }

  // The next line, or nothing at the deadline or the end of output.
  std::optional<json> next_line(Clock::time_point deadline) {
    auto line = program_.next_line(deadline);
    if (!line) return std::nullopt;
    return json::parse(*line);
  }

  // Sends one invocation and returns its reply line; other lines met meanwhile are kept.
  json call(std::uint64_t id, std::string_view cmd, json args = json::object()) {
    send(json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
    const auto deadline = Clock::now() + kReplyDeadline;
    while (auto line = next_line(deadline)) {
      if (line->contains("event")) {
        events.push_back(std::move(*line));
      } else if ((*line)["id"] == id) {
        return *line;
      } else {
        others.push_back(std::move(*line));
      }
    }
    ADD_FAILURE() << "no reply to " << cmd;
    return json();
  }

  std::optional<int> wait_exit(Clock::duration limit) { return program_.wait_exit(limit); }
  void signal(int number) { program_.signal(number); }

  // The host's limit on open descriptors as it is now.
  rlimit descriptor_limit() const {
    rlimit limit{};
    EXPECT_EQ(::prlimit(program_.pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
    return limit;
  }

  std::vector<json> events;
  std::vector<json> others;

 private:
  static std::vector<std::string> environment(const fs::path& home, std::vector<std::string> extra) {
    std::vector<std::string> env{"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                 "BORVANE_DISABLE_BLE=1", "PATH=/usr/bin:/bin"};
    env.insert(env.end(), std::make_move_iterator(extra.begin()), std::make_move_iterator(extra.end()));
    return env;
  }

  ChildProgram program_;
};

TEST(CommandHost, DrivesTheSimulatorAndTicksUntilTheEndOfInput) {
  TempFolder home;
  const auto started = Clock::now();
  Host host(home.path());

  EXPECT_EQ(host.call(1, "get_app_settings")["ok"]["uiRateHz"], 25.0);
  EXPECT_EQ(host.call(2, "use_simulator"), (json{{"id", 2}, {"ok", nullptr}}));
  EXPECT_EQ(host.call(3, "play_scenario", {{"scenarioId", "fast_lap"}}), (json{{"id", 3}, {"ok", nullptr}}));

  // The telemetry thread picks the simulator up: the snapshot shows it and the running scenario.
  json snapshot;
  const auto deadline = Clock::now() + kReplyDeadline;
  for (std::uint64_t id = 4; Clock::now() < deadline; ++id) {
    snapshot = host.call(id, "get_snapshot")["ok"];
    if (snapshot["activeGameId"] == "simulator" && snapshot["scenarioProgress"].is_number()) break;
    ::usleep(50'000);
  }
  EXPECT_EQ(snapshot["activeGameId"], "simulator");
  EXPECT_TRUE(snapshot["scenarioProgress"].is_number());

  // A rejection arrives as a plain text, a command error as its object, a bad line as a text.
  const json rejected = host.call(100, "reset_profile");
  EXPECT_TRUE(rejected["err"].is_string());
  EXPECT_NE(rejected["err"].get<std::string>().find("profileId"), std::string::npos);
  const json failed = host.call(101, "play_scenario", {{"scenarioId", "nowhere"}});
  EXPECT_EQ(failed["err"], (json{{"message", "That scenario no longer exists."}, {"remedy", nullptr}, {"detail", nullptr}}));
  host.send_text("not json");
  const json unknown = host.call(102, "no_such_command");
  EXPECT_TRUE(unknown["err"].is_string());

  // Enough ticks to see them flow, each carrying a whole snapshot.
  const auto tick_deadline = Clock::now() + kReplyDeadline;
  std::size_t ticks = 0;
  while (ticks < 10) {
    auto line = host.next_line(tick_deadline);
    ASSERT_TRUE(line.has_value()) << "ticks stopped after " << ticks;
    if (line->value("event", "") == "bv://tick") {
      EXPECT_TRUE((*line)["payload"].contains("settingsRevision"));
      ++ticks;
    }
  }
  for (const auto& event : host.events) {
    if (event.value("event", "") == "bv://tick") ++ticks;
  }
  ASSERT_EQ(host.others.size(), 1U);
  EXPECT_EQ(host.others[0]["id"], nullptr);
  EXPECT_TRUE(host.others[0]["err"].is_string());
  // Ticks never come in bursts: at 25 Hz never more than one per 40 ms since the start.
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  EXPECT_LE(static_cast<double>(ticks), seconds * 25.0 + 2.0);

  host.close_input();
  EXPECT_EQ(host.wait_exit(kReplyDeadline), 0);
  EXPECT_TRUE(fs::exists(home.path() / "config" / "borvane" / "borvane.json"));
}

TEST(CommandHost, TheUpdateFeedAndTheHeartbeatAreOffUnlessALoopbackEndpointIsGiven) {
  TempFolder home;
  const std::string local = "http://127.0.0.1:9/v1/heartbeat";
  struct Case {
    std::vector<std::string> env;
    json endpoint;
  };
  const std::vector<Case> cases = {
      {{}, nullptr},
      {{"BORVANE_HEARTBEAT_URL=" + local}, local},
      // Plain http away from the local host is never an endpoint.
      {{"BORVANE_HEARTBEAT_URL=http://heartbeat.borvane.app/v1/heartbeat"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.empty() ? "nothing set" : c.env[0]);
    Host host(home.path(), c.env);
    const json status = host.call(1, "heartbeat_status")["ok"];
    EXPECT_EQ(status["endpoint"], c.endpoint);
    // Without an endpoint nothing is ever sent (with one, what the loop did depends on how long
    // the host has run).
    if (c.endpoint.is_null()) {
      EXPECT_EQ(status["delivery"], "localOnly");
    }
    EXPECT_EQ(status["enabled"], true);
    // The feed is off: the build's updater is not even made.
    EXPECT_EQ(host.call(2, "check_app_update")["err"],
              (json{{"message", "Update checking is not set up in this build."}, {"remedy", nullptr},
                    {"detail", "no update endpoint is set"}}));
    host.close_input();
    EXPECT_EQ(host.wait_exit(kReplyDeadline), 0);
  }
}

TEST(CommandHost, StartedAtADesktopsDescriptorLimitItRaisesItToTheHardLimit) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max <= 1024) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  TempFolder home;
  Host host(home.path(), {}, 1024);
  // Once it answers, its start-up is over.
  EXPECT_TRUE(host.call(1, "get_app_settings")["ok"].is_object());
  const rlimit limit = host.descriptor_limit();
  EXPECT_EQ(limit.rlim_cur, own.rlim_max);
  EXPECT_EQ(limit.rlim_max, own.rlim_max);
  host.close_input();
  EXPECT_EQ(host.wait_exit(kReplyDeadline), 0);
}

TEST(CommandHost, TicksAtTheConfiguredRateAndAsynchronousCommandsAnswer) {
  TempFolder home;
  {
    Host first(home.path());
    auto settings = first.call(1, "get_app_settings")["ok"];
    settings["uiRateHz"] = 5;
    EXPECT_EQ(first.call(2, "set_app_settings", {{"settings", settings}})["ok"], nullptr);
    first.close_input();
    ASSERT_EQ(first.wait_exit(kReplyDeadline), 0);
  }
  const auto started = Clock::now();
  Host host(home.path());
  const json ports = host.call(1, "list_flashable_ports");
  EXPECT_TRUE(ports["ok"].is_array());  // the computer's serial ports, none or more
  EXPECT_TRUE(host.call(2, "remote_connect", {{"host", "127.0.0.1"}, {"port", 70000}, {"code", "123456"}})["err"].is_string());

  std::size_t ticks = 0;
  const auto deadline = Clock::now() + kReplyDeadline;
  while (ticks < 3) {
    auto line = host.next_line(deadline);
    ASSERT_TRUE(line.has_value());
    if (line->value("event", "") == "bv://tick") ++ticks;
  }
  for (const auto& event : host.events) {
    if (event.value("event", "") == "bv://tick") ++ticks;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  EXPECT_LE(static_cast<double>(ticks), seconds * 5.0 + 2.0);
  host.close_input();
  EXPECT_EQ(host.wait_exit(kReplyDeadline), 0);
}

// A user's settings: changed from their defaults, three fans and a profile of their own, pinned.
daemon::PersistedState users_settings() {
  daemon::PersistedState state;
  state.app.language = "de";
  state.app.onboardingComplete = true;
  state.app.heartbeatNoticeSeen = true;
  state.app.remotePort = 4100;
  state.app.fanLayout.channels.push_back(core::default_fan_channel(2));
  core::Profile rain{.id = "rain",
                     .name = "Regen",
                     .scope = core::ProfileScope{core::GameScope{"acc"}},
                     .overrides = {},
                     .basedOn = std::nullopt,
                     .createdAtMs = 1,
                     .updatedAtMs = 2};
  rain.overrides.masterScale = 80.0F;
  state.profiles.profiles.push_back(std::move(rain));
  state.profiles.pinnedProfileId = "rain";
  return state;
}

TEST(CommandHost, AfterARepairOfTheSettingsFileAKilledHostLosesNoSetting) {
  // Killed as a crash or a logout ends it: no shutdown, no save of its own.
  struct Case {
    const char* name;
    std::chrono::milliseconds after_start;
  };
  const Case cases[] = {{"as the notice shows", std::chrono::milliseconds(0)},
                        {"three seconds after the start", std::chrono::milliseconds(3000)}};
  const daemon::PersistedState users = users_settings();
  std::string text = bv::json::to_compact(users);
  const std::string_view rate = R"("uiRateHz":25.0)";
  ASSERT_NE(text.find(rate), std::string::npos);
  text.replace(text.find(rate), rate.size(), R"("uiRateHz":"fast")");

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder home;
    const fs::path config = home.path() / "config" / "borvane";
    fs::create_directories(config);
    std::ofstream(config / "borvane.json", std::ios::binary) << text;
    {
      const auto started = Clock::now();
      Host host(home.path());
      std::optional<json> notice;
      const auto deadline = Clock::now() + kReplyDeadline;
      while (!notice) {
        auto line = host.next_line(deadline);
        ASSERT_TRUE(line) << "no notice";
        if (line->value("event", "") == "bv://notice") notice = (*line)["payload"];
      }
      EXPECT_NE((*notice)["message"].get<std::string>().find("Interface rate (reset)"), std::string::npos) << *notice;
      EXPECT_EQ((*notice)["parts"], (json{"Interface rate (reset)"}));
      // Its output kept drained until the moment comes.
      while (host.next_line(started + c.after_start)) {
      }
      host.signal(SIGKILL);
      ASSERT_EQ(host.wait_exit(kReplyDeadline), 128 + SIGKILL);
    }
    EXPECT_EQ(fs::exists(config / "borvane.json.unreadable"), true);
    // What the next start reads holds every setting and profile, and gives no notice.
    EXPECT_FALSE(daemon::persistence::load(config).notice);
    Host next(home.path());
    EXPECT_EQ(next.call(1, "get_app_settings")["ok"], json::parse(bv::json::to_compact(users.app)));
    EXPECT_EQ(next.call(2, "get_profiles")["ok"], json::parse(bv::json::to_compact(users.profiles)));
    next.close_input();
    EXPECT_EQ(next.wait_exit(kReplyDeadline), 0);
    // Neither start after the first found anything to set aside.
    EXPECT_FALSE(fs::exists(config / "borvane.json.unreadable.1"));
  }
}

TEST(CommandHost, AStoreLeftWithoutTheGlobalProfileGetsItBackAndKeepsAWindChangeOverARestart) {
  const std::string rain = bv::json::to_compact(users_settings().profiles.profiles.back());
  const std::string global = bv::json::to_compact(core::ProfileStore::with_defaults().profiles.front());
  std::string global_without_id = global;
  global_without_id.replace(global_without_id.find(R"("id":"global")"), 13, R"("id":5)");
  struct Case {
    const char* name;
    std::string store;
    std::size_t profiles;
  };
  const Case cases[] = {
      {"no profile, pinned to one", R"({"profiles":[],"pinnedProfileId":"rain"})", 1},
      {"an empty store", "{}", 1},
      {"the Global profile given as a number", R"({"profiles":[5,)" + rain + R"(],"pinnedProfileId":"rain"})", 2},
      {"the Global profile's id cannot be read", R"({"profiles":[)" + global_without_id + "," + rain + "]}", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder home;
    const fs::path config = home.path() / "config" / "borvane";
    fs::create_directories(config);
    std::ofstream(config / "borvane.json", std::ios::binary)
        << R"({"version":1,"app":{"onboardingComplete":true,"heartbeatNoticeSeen":true},"profiles":)" << c.store << "}";
    json applied;
    {
      Host host(home.path());
      const json store = host.call(1, "get_profiles")["ok"];
      EXPECT_EQ(store["profiles"].size(), c.profiles) << store;
      EXPECT_EQ(store.value("/profiles/0/id"_json_pointer, ""), "global");
      EXPECT_EQ(std::count_if(store["profiles"].begin(), store["profiles"].end(),
                              [](const json& p) { return p["id"] == "global"; }),
                1);
      EXPECT_TRUE(store["pinnedProfileId"].is_null() || store["pinnedProfileId"] == "rain") << store;
      // "Apply fast response", as the wind page sends it.
      json settings = host.call(2, "get_wind_settings")["ok"];
      settings["smoothing"].update({{"preset", "advanced"}, {"riseMs", 0}, {"fallMs", 120}, {"filterHz", 0}, {"overshoot", 0}});
      settings["startupBoost"] = {{"enabled", true}, {"boostOutput", 100}, {"durationMs", 500}};
      EXPECT_EQ(host.call(3, "set_wind_settings", {{"settings", settings}}), (json{{"id", 3}, {"ok", nullptr}}));
      applied = host.call(4, "get_wind_settings")["ok"];
      EXPECT_EQ(applied["startupBoost"]["enabled"], true);
      host.close_input();
      ASSERT_EQ(host.wait_exit(kReplyDeadline), 0);
    }
    Host next(home.path());
    EXPECT_EQ(next.call(1, "get_wind_settings")["ok"], applied);
    EXPECT_EQ(next.call(2, "get_profiles")["ok"].value("/profiles/0/id"_json_pointer, ""), "global");
    next.close_input();
    EXPECT_EQ(next.wait_exit(kReplyDeadline), 0);
  }
}

// The command host as the exit scene drives it: lines in, replies out, the end of its input.
class CommandHostUnderTest final : public HostUnderTest {
 public:
  explicit CommandHostUnderTest(const fs::path& home) : home_(home), host_(home) {}
  json call(std::string_view command, const json& args) override {
    json reply = host_.call(++id_, command, args);
    reply.erase("id");
    return reply;
  }
  void end() override { host_.close_input(); }
  std::optional<int> wait_exit(Clock::duration limit) override { return host_.wait_exit(limit); }
  fs::path settings_file() const override { return home_ / "config" / "borvane" / "borvane.json"; }

 private:
  fs::path home_;
  Host host_;
  std::uint64_t id_ = 0;
};

TEST(CommandHost, EndsAtTheEndOfInputWithTheFansStoppedAndTheSettingsSavedWhateverTheRemoteRuns) {
  check_host_exits([](const fs::path& home) { return std::make_unique<CommandHostUnderTest>(home); });
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_open_to_all(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
}

TEST(CommandHost, TheStartMakesTheFilesAnOlderInstallLeftOpenToOthersPrivate) {
  TempFolder home;
  const fs::path config = home.path() / "config" / "borvane";
  fs::create_directories(config / "logs");
  ASSERT_EQ(::chmod(config.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((config / "logs").c_str(), 0755), 0);
  write_open_to_all(config / "borvane.json", R"({"version":1,"app":{"language":"de"},"profiles":)" +
                                                 bv::json::to_compact(core::ProfileStore::with_defaults()) + "}");
  write_open_to_all(config / heartbeat::kIdentityFileName, heartbeat::to_json(heartbeat::new_identity()));
  const fs::path todays_log = config / "logs" / logging::day_file_name(core::system_wall_clock().now_ms());
  write_open_to_all(todays_log, "from an older install\n");

  Host host(home.path());
  // The settings were read (so the start is done) and kept.
  EXPECT_EQ(host.call(1, "get_app_settings")["ok"]["language"], "de");
  EXPECT_EQ(mode_of(config), 0700u);
  EXPECT_EQ(mode_of(config / "logs"), 0700u);
  EXPECT_EQ(mode_of(config / "borvane.json"), 0600u);
  // Read by the heartbeat's own thread once it starts; the calls meanwhile keep the host's output
  // drained, so its ticks never fill the pipe.
  const fs::path identity = config / heartbeat::kIdentityFileName;
  const auto deadline = Clock::now() + kReplyDeadline;
  for (std::uint64_t id = 2; mode_of(identity) != 0600u && Clock::now() < deadline; ++id) {
    host.call(id, "heartbeat_status");
    ::usleep(10'000);
  }
  EXPECT_EQ(mode_of(identity), 0600u);
  host.close_input();
  EXPECT_EQ(host.wait_exit(kReplyDeadline), 0);

  // The day's file the host wrote into is private (a start just past midnight writes a new one).
  std::size_t written = 0;
  for (const auto& entry : fs::directory_iterator(config / "logs")) {
    if (text_of(entry.path()).find("Borvane starting") == std::string::npos) continue;
    ++written;
    EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path();
  }
  EXPECT_EQ(written, 1u);
}

}  // namespace
}  // namespace bv::app::commands::testing
