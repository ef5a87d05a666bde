/*
 * Checks loading and saving of the settings file on a real folder that the SettingsFile fixture
 * provides. load always hands back a usable state: what it cannot read is replaced by defaults,
 * the file is kept under another name, and a notice tells the user. save replaces the file as a
 * whole, keeps it private and refuses where the user's data would be lost. Many tests therefore go
 * through load, save and load again, and look at the state, the notice, the log and the names left
 * in the folder. The last test covers the choice of the configuration folder from the environment.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "bv/core/log.hpp"
#include "bv/daemon/persisted_state_json.hpp"
#include "bv/daemon/persistence.hpp"
#include "bv/daemon/app_settings_json.hpp"
#include "bv/json/json.hpp"
#include "bv/testkit/non_root.hpp"
#include "settings_fixture.hpp"

namespace fs = std::filesystem;
using namespace bv::daemon;
using bv::daemon::persistence::load;
using bv::daemon::persistence::save;

TEST_F(SettingsFile, FirstStartUsesDefaultsAndTheFirstSaveCreatesAPrivateFolder) {
  auto loaded = load(folder_);
  EXPECT_EQ(loaded.state, defaults());
  EXPECT_FALSE(loaded.notice);
  // Loading alone must not create anything on disk.
  EXPECT_FALSE(fs::exists(folder_));

  ASSERT_TRUE(save(folder_, loaded.state));
  struct stat st {};
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // No temporary file may remain under this name once the save is done.
  EXPECT_FALSE(fs::exists(folder_ / "borvane.json.tmp"));
  EXPECT_EQ(load(folder_).state, defaults());
}

TEST_F(SettingsFile, SavedDefaultStateHasThePrettyLayout) {
  ASSERT_TRUE(save(folder_, defaults()));
  std::string text = read(file());
  EXPECT_EQ(text, bv::json::to_pretty(defaults()));
  // rfind with position 0 can match only at the very start, so this tests a prefix without
  // searching the rest.
  EXPECT_EQ(text.rfind("{\n  \"version\": 1,\n  \"app\": {\n    \"heartbeatEnabled\": true,\n"
                       "    \"heartbeatNoticeSeen\": false,\n    \"fanLayout\": {\n      \"channels\": [\n",
                       0),
            0u)
      << text.substr(0, 200);
  EXPECT_NE(text.find("\n  \"profiles\": {\n    \"profiles\": [\n      {\n        \"id\": \"global\",\n"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("\n    \"autoSelect\": true\n  }\n}")) << text.substr(text.size() - 80);
}

TEST_F(SettingsFile, UnparsableFilesAreSetAsideWithANotice) {
  const std::pair<const char*, std::string> cases[] = {
      {"empty object", "{}"},
      {"empty file", ""},
      {"second value", R"({"version":1,"app":{},"profiles":{}} {})"},
      {"duplicate app", R"({"version":1,"app":{},"app":{},"profiles":{}})"},
      {"not utf-8", "{\"version\":1,\"app\":{\"language\":\"\xff\xfe\"},\"profiles\":{}}"},
      // The envelope's own keys are its form: no part of such a file can be used.
      {"version of the wrong type", R"({"version":"one","app":{},"profiles":{}})"},
      {"app of the wrong type", R"({"version":1,"app":5,"profiles":{}})"},
      {"array of the wrong length", R"([1,{}])"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    // Each case starts from an empty folder; a copy left by the case before would push the next
    // one to a numbered name.
    fs::remove_all(folder_);
    write_file(file(), text);
    bv::log::Capture capture;
    auto loaded = load(folder_);
    EXPECT_EQ(loaded.state, defaults());
    fs::path aside = folder_ / "borvane.json.unreadable";
    ASSERT_TRUE(loaded.notice);
    EXPECT_EQ(loaded.notice->message, "Your settings could not be read and have been reset. The previous "
                              "file was kept as " +
                                  aside.string() + ".");
    EXPECT_EQ(read(aside), text);
    auto records = capture.records();
    ASSERT_FALSE(records.empty());
    // The record about the file has to be the last one logged during the load.
    EXPECT_TRUE(records.back().message.starts_with("settings file could not be parsed: ")) << records.back().message;
    EXPECT_NE(records.back().message.find(" at line 1 column "), std::string::npos);
    // The file stays in place until the first save replaces it, so that a start cut short
    // before then tells the user again.
    EXPECT_EQ(read(file()), text);
    ASSERT_TRUE(save(folder_, loaded.state));
    EXPECT_EQ(read(aside), text);
    auto again = load(folder_);
    EXPECT_EQ(again.state, defaults());
    // The save has put a readable file in place, so the user is told once and not at each start.
    EXPECT_FALSE(again.notice);
  }
}

namespace {

// One edit of the users' file and everything that should follow from it. The text in from is
// looked for in the compact JSON of users_state(), so it has to be written exactly as that JSON
// has it, such as 25.0 and not 25. The views refer to string literals and stay valid, while path
// and notice own their text.
struct OneFault {
  const char* name;
  std::string_view from;
  std::string_view to;
  std::string path;                            // as the log names it
  std::string notice;                          // as the notice names it
  std::string_view fate;                       // as the log tells it
  // Applied to a copy of users_state() to give the expected state. It does nothing where the
  // replacement equals the value the user had, as with the interface rate.
  std::function<void(PersistedState&)> reset;  // what the loaded state lacks beside the user's
};

constexpr std::string_view kDefault = "it takes its default";
constexpr std::string_view kFellBack = "it takes what a new one holds";
constexpr std::string_view kLeftOut = "it was left out";

// Built on the first call and kept, so the reference stays valid for the whole run.
const std::vector<OneFault>& one_faults() {
  static const std::vector<OneFault> faults{
      {"text for a number", R"("uiRateHz":25.0)", R"("uiRateHz":"fast")", "app.uiRateHz", "Interface rate (reset)",
       kDefault, [](PersistedState&) {}},
      {"number beyond its type", R"("remotePort":4000)", R"("remotePort":70000)", "app.remotePort",
       "Remote port (reset)", kDefault,
       [](PersistedState& s) { s.app.remotePort = AppSettings::defaults().remotePort; }},
      {"negative for an unsigned number", R"("remotePort":4000)", R"("remotePort":-1)", "app.remotePort",
       "Remote port (reset)", kDefault,
       [](PersistedState& s) { s.app.remotePort = AppSettings::defaults().remotePort; }},
      {"text for a boolean", R"("onboardingComplete":true)", R"("onboardingComplete":"yes")", "app.onboardingComplete",
       "First set-up finished (reset)", kDefault, [](PersistedState& s) { s.app.onboardingComplete = false; }},
      {"unknown name", R"("updateChannel":"beta")", R"("updateChannel":"nightly")", "app.updateChannel",
       "Update channel (reset)", kDefault,
       [](PersistedState& s) { s.app.updateChannel = bv::firmware::Channel::Stable; }},
      {"text for a list", R"("enabledGames":["acc"])", R"("enabledGames":"acc")", "app.enabledGames", "Games (reset)",
       kDefault, [](PersistedState& s) { s.app.enabledGames = AppSettings::defaults().enabledGames; }},
      {"number for optional text", R"("lastDeviceAddress":"/dev/ttyUSB0")", R"("lastDeviceAddress":5)",
       "app.lastDeviceAddress", "Controller used last (reset)", kDefault,
       [](PersistedState& s) { s.app.lastDeviceAddress.reset(); }},
      // The layout object moves to a key nobody reads; a number takes its place.
      {"record of the wrong form", R"("fanLayout":)", R"("fanLayout":5,"unread":)", "app.fanLayout",
       "Fan positions (reset)", kDefault, [](PersistedState& s) { s.app.fanLayout = bv::core::FanLayout::defaults(); }},
      {"a profile's override", R"("masterScale":87.5)", R"("masterScale":"big")",
       "profiles.profiles[1].overrides.masterScale", "Overall strength of the profile “Rain” (reset)", kDefault,
       [](PersistedState& s) { s.profiles.profiles[1].overrides.masterScale.reset(); }},
      {"the pin", R"("pinnedProfileId":"rain")", R"("pinnedProfileId":7)", "profiles.pinnedProfileId",
       "Pinned profile (reset)", kDefault, [](PersistedState& s) { s.profiles.pinnedProfileId.reset(); }},
      // Members without a default of their own take what a new element of their kind holds, and
      // the element stays.
      {"a profile's name", R"("name":"Rain")", R"("name":5)", "profiles.profiles[1].name",
       "Name of the profile “acc” (reset)", kFellBack,
       // A new profile for a game is named after the game, as one for a car after the car.
       [](PersistedState& s) { s.profiles.profiles[1].name = "acc"; }},
      {"the Global profile's scope", R"("kind":"global")", R"("kind":"zzz")", "profiles.profiles[0].scope",
       "Scope of the profile “Global” (reset)", kFellBack, [](PersistedState&) {}},
      {"a fan's gain", R"("gain":80.0)", R"("gain":"strong")", "app.fanLayout.channels[1].gain",
       "Individual strength of the fan “Fan 2” (reset)", kFellBack,
       [](PersistedState& s) { s.app.fanLayout.channels[1].gain = 100.0F; }},
      // A point cannot stand without its speed.
      {"a curve point's speed", R"("speedKmh":60.0)", R"("speedKmh":"sixty")",
       "profiles.profiles[0].overrides.speedMap.config.points[2]",
       "Point 3 of the response curve of the profile “Global” (left out)", kLeftOut,
       [](PersistedState& s) {
         // The path counts from 0 and the notice from 1: points[2] in the log is "Point 3" for the
         // user, and index 2 is erased here. The later points move up.
         auto& curve = std::get<bv::core::CurveMap>(*s.profiles.profiles[0].overrides.speedMap);
         curve.points.erase(curve.points.begin() + 2);
       }},
  };
  return faults;
}

}  // namespace

TEST_F(SettingsFile, OneValueThatCannotBeReadResetsThatValueAloneAndIsNamed) {
  const std::string users = bv::json::to_compact(users_state());
  for (const auto& fault : one_faults()) {
    SCOPED_TRACE(fault.name);
    fs::remove_all(folder_);
    // The fault goes into the text, not the state, because a PersistedState cannot hold a value of
    // the wrong type.
    const std::string text = with_fault(users, fault.from, fault.to);
    write_file(file(), text);
    bv::log::Capture capture;
    auto loaded = load(folder_);

    PersistedState expected = users_state();
    // Starts from the user's own state rather than the defaults, so a load that reset more than
    // the one value would fail the comparison.
    fault.reset(expected);
    EXPECT_EQ(loaded.state, expected);
    const fs::path aside = folder_ / "borvane.json.unreadable";
    ASSERT_TRUE(loaded.notice);
    EXPECT_EQ(loaded.notice->message, "Some of your settings could not be read: " + fault.notice +
                                  ". Everything else was loaded as it was. The previous file was kept as " +
                                  aside.string() + ".");
    // The file as it was, kept aside as for a file that cannot be read at all.
    EXPECT_EQ(read(aside), text);
    // The message has three checked parts: the path of the value, the place in the text, and at
    // the end what became of the value.
    const auto records = capture.records();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const auto& r) {
      return r.message.starts_with("settings value " + fault.path + " could not be read: ") &&
             r.message.find(" at line 1 column ") != std::string::npos && r.message.ends_with(fault.fate);
    })) << fault.path;
    // The repaired settings are written at once, and they load again without a notice.
    EXPECT_EQ(read(file()), bv::json::to_pretty(expected));
    auto again = load(folder_);
    EXPECT_EQ(again.state, expected);
    EXPECT_FALSE(again.notice);
    // Exactly two names: the second load makes no further copy, and no temporary file remains.
    EXPECT_EQ(names_in(folder_), (std::vector<std::string>{"borvane.json", "borvane.json.unreadable"}));
  }
}

TEST_F(SettingsFile, AProfileStoreOfTheWrongFormFallsBackToTheNewUsersStoreAndKeepsTheAppSettings) {
  const PersistedState users = users_state();
  std::string bare_list;
  for (const auto& profile : users.profiles.profiles) {
    // The first element opens the list and each later one is preceded by a comma; the closing
    // bracket follows after the loop.
    bare_list += (bare_list.empty() ? "[" : ",") + bv::json::to_compact(profile);
  }
  bare_list += "]";
  // A store may also be written as a list of its members in order. A bare list of profiles is not
  // that form, since its first element is a profile and not a list of them. "[[],null,true]" has
  // the right form but holds no profile, and it falls back as well.
  const std::pair<const char*, std::string> stores[] = {
      {"an empty list", "[]"},
      {"a bare list of the profiles", bare_list},
      {"the list form without a profile", "[[],null,true]"},
      {"a text", R"("all")"},
      {"null", "null"},
  };
  for (const auto& [name, store] : stores) {
    SCOPED_TRACE(name);
    fs::remove_all(folder_);
    // The app part is the user's own and valid, so any change to it would show that the fallback
    // reached too far.
    const std::string text = R"({"version":1,"app":)" + bv::json::to_compact(users.app) + R"(,"profiles":)" + store + "}";
    write_file(file(), text);
    bv::log::Capture capture;
    auto loaded = load(folder_);

    PersistedState expected = users;
    // Only the profiles are replaced, by the store a new user gets.
    expected.profiles = bv::core::ProfileStore::with_defaults();
    EXPECT_EQ(loaded.state, expected);
    const fs::path aside = folder_ / "borvane.json.unreadable";
    ASSERT_TRUE(loaded.notice);
    EXPECT_EQ(loaded.notice->message, "Some of your settings could not be read: Profiles (reset). Everything else was loaded "
                              "as it was. The previous file was kept as " +
                                  aside.string() + ".");
    EXPECT_EQ(read(aside), text);
    const auto records = capture.records();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const auto& r) {
      return r.message.starts_with("settings value profiles could not be read: ") && r.message.ends_with(kFellBack);
    }));
    auto again = load(folder_);
    EXPECT_EQ(again.state, expected);
    EXPECT_FALSE(again.notice);
  }
}

TEST_F(SettingsFile, AProfileStoreInItsListFormThatHoldsProfilesIsUsedAsRead) {
  const PersistedState users = users_state();
  // The members in order: the profiles, the id of the pinned profile, and autoSelect. This differs
  // from the refused lists in that it holds profiles, so it loads without a notice.
  const std::string store = "[" + bv::json::to_compact(users.profiles.profiles) + R"(,"rain",true])";
  write_file(file(), R"({"version":1,"app":{},"profiles":)" + store + "}");
  auto loaded = load(folder_);
  EXPECT_FALSE(loaded.notice);
  EXPECT_EQ(loaded.state.profiles, users.profiles);
}

TEST_F(SettingsFile, SeveralValuesThatCannotBeReadAreNamedInTheirOrder) {
  std::string text = bv::json::to_compact(users_state());
  // The faults are put in as port, strength, language, but the notice names language, port,
  // strength. The order therefore comes from the settings themselves.
  text = with_fault(text, R"("remotePort":4000)", R"("remotePort":"x")");
  text = with_fault(text, R"("masterScale":87.5)", R"("masterScale":[])");
  text = with_fault(text, R"("language":"de")", R"("language":false)");
  write_file(file(), text);
  auto loaded = load(folder_);
  ASSERT_TRUE(loaded.notice);
  EXPECT_TRUE(loaded.notice->message.starts_with("Some of your settings could not be read: Language (reset); Remote port "
                                         "(reset); Overall strength of the profile “Rain” (reset). "))
      << loaded.notice->message;
  PersistedState expected = users_state();
  expected.app.language = AppSettings::defaults().language;
  expected.app.remotePort = AppSettings::defaults().remotePort;
  expected.profiles.profiles[1].overrides.masterScale.reset();
  EXPECT_EQ(loaded.state, expected);
}

TEST_F(SettingsFile, AFileWithAValueThatCannotBeReadAndCannotBeSetAsideIsKeptAndNeverOverwritten) {
  write_file(folder_ / "borvane.json.unreadable", "x");
  // With the plain name above, the numbers 1 to 999 take all 1000 names that a copy could get.
  for (int n = 1; n < 1000; ++n) write_file(folder_ / ("borvane.json.unreadable." + std::to_string(n)), "x");
  const std::string text = with_fault(bv::json::to_compact(users_state()), R"("uiRateHz":25.0)", R"("uiRateHz":"fast")");
  write_file(file(), text);
  auto loaded = load(folder_);
  // The faulty interface rate falls back to its default, which is also the user's value, so the
  // whole state equals users_state().
  EXPECT_EQ(loaded.state, users_state());
  ASSERT_TRUE(loaded.notice);
  EXPECT_EQ(loaded.notice->message, "Some of your settings could not be read: Interface rate (reset). Everything else was "
                            "loaded as it was, for this session: the file " +
                                file().string() + " was left untouched and will not be overwritten.");
  // The state itself is valid. The save is refused because the file on disk still holds the only
  // copy of the unread value.
  EXPECT_FALSE(save(folder_, loaded.state));
  EXPECT_EQ(read(file()), text);
}

TEST_F(SettingsFile, DuplicateKeyMessageIsLogged) {
  write_file(file(), "{\"version\":1,\"app\":{},\"app\":{},\"profiles\":{}}");
  bv::log::Capture capture;
  load(folder_);
  ASSERT_FALSE(capture.records().empty());
  // Column 27 is the closing quote of the second "app": the brace, the version pair and the comma
  // take columns 1 to 13, the first app pair and its comma 14 to 22, and the second key 23 to 27.
  EXPECT_NE(capture.records().back().message.find("duplicate field `app` at line 1 column 27"),
            std::string::npos)
      << capture.records().back().message;
}

TEST_F(SettingsFile, AnEarlierSetAsideFileIsNeverReplaced) {
  write_file(folder_ / "borvane.json.unreadable", "first damaged file");
  write_file(file(), "second damaged file");
  auto loaded = load(folder_);
  ASSERT_TRUE(loaded.notice);
  // The last dot ends the sentence of the notice, so the search matches the number 1 and not 10 or
  // 11.
  EXPECT_NE(loaded.notice->message.find("borvane.json.unreadable.1."), std::string::npos) << loaded.notice->message;
  EXPECT_EQ(read(folder_ / "borvane.json.unreadable"), "first damaged file");
  EXPECT_EQ(read(folder_ / "borvane.json.unreadable.1"), "second damaged file");
}

TEST_F(SettingsFile, AFileThatCannotBeSetAsideIsNeverOverwritten) {
  // Every set-aside name is taken, so the damaged file has to stay where it is.
  write_file(folder_ / "borvane.json.unreadable", "x");
  for (int n = 1; n < 1000; ++n) write_file(folder_ / ("borvane.json.unreadable." + std::to_string(n)), "x");
  write_file(file(), "damaged");
  auto loaded = load(folder_);
  // The state falls back to the defaults in full, since nothing in this file can be parsed.
  EXPECT_EQ(loaded.state, defaults());
  ASSERT_TRUE(loaded.notice);
  EXPECT_NE(loaded.notice->message.find("will not be overwritten"), std::string::npos);
  // Saving the defaults here would destroy the only copy of the damaged file, so the save has to
  // fail.
  auto saved = save(folder_, defaults());
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().display().starts_with("could not write the settings file: "));
  EXPECT_EQ(read(file()), "damaged");
}

TEST_F(SettingsFile, VersionRule) {
  // Everything after the version, with the closing brace, so each case below writes only the
  // opening of the object.
  const std::string body =
      R"("app":{},"profiles":)" + bv::json::to_compact(bv::core::ProfileStore::with_defaults()) + "}";
  write_file(file(), R"({"version":0,)" + body);
  auto v0 = load(folder_);
  EXPECT_FALSE(v0.notice);
  // An older version is raised to the current one during the load, without a notice.
  EXPECT_EQ(v0.state.version, 1u);
  ASSERT_TRUE(save(folder_, v0.state));
  EXPECT_NE(read(file()).find("\"version\": 1,"), std::string::npos);

  write_file(file(), R"({"version":1,"unknown":[1,2],)" + body);
  auto v1 = load(folder_);
  EXPECT_FALSE(v1.notice);
  EXPECT_EQ(v1.state.profiles, bv::core::ProfileStore::with_defaults());
  ASSERT_TRUE(save(folder_, v1.state));
  // A key that is not known is read over without a notice, and it is gone after the next save.
  EXPECT_EQ(read(file()).find("unknown"), std::string::npos);

  const std::string newer = R"({"version":7,"newerKey":true,)" + body;
  write_file(file(), newer);
  auto v7 = load(folder_);
  ASSERT_TRUE(v7.notice);
  EXPECT_EQ(v7.notice->message, "These settings were written by a newer version of Borvane. Some options may not appear.");
  // A newer version keeps its number in memory and on disk.
  EXPECT_EQ(v7.state.version, 7u);
  ASSERT_TRUE(save(folder_, v7.state));
  EXPECT_NE(read(file()).find("\"version\": 7,"), std::string::npos);
  // The newer version's own data survive in a one-time copy, which later saves keep.
  EXPECT_EQ(read(folder_ / "borvane.json.v7.bak"), newer);
  // By now the file is this program's own output and lacks newerKey. Copying it again would
  // replace the newer version's data, so the first copy has to win.
  ASSERT_TRUE(save(folder_, v7.state));
  EXPECT_EQ(read(folder_ / "borvane.json.v7.bak"), newer);
}

TEST_F(SettingsFile, PartialAppSettingsTakeDefaults) {
  write_file(file(), R"({"version":1,"app":{"language":"de","remotePort":4000},"profiles":)" +
                         bv::json::to_compact(bv::core::ProfileStore::with_defaults()) + "}");
  auto loaded = load(folder_);
  // A missing value is not an unreadable one: it takes its default, and the user is not told.
  EXPECT_FALSE(loaded.notice);
  AppSettings expected = AppSettings::defaults();
  expected.language = "de";
  expected.remotePort = 4000;
  EXPECT_EQ(loaded.state.app, expected);
}

TEST_F(SettingsFile, AFileWhereTheFolderShouldBe) {
  // This is the path of the settings folder itself, so no settings file can exist below it.
  write_file(root_ / "config" / "borvane", "I am a file");
  auto loaded = load(folder_);
  EXPECT_EQ(loaded.state, defaults());
  // Nothing was there to be read, so the load behaves as on a first start; only the save reports
  // the trouble.
  EXPECT_FALSE(loaded.notice);
  auto saved = save(folder_, defaults());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, persistence::PersistenceError::Kind::Write);
  EXPECT_TRUE(saved.error().display().starts_with("could not write the settings file: "));
  EXPECT_EQ(read(root_ / "config" / "borvane"), "I am a file");
}

TEST_F(SettingsFile, ConcurrentSavesNeverLeaveAMixedFile) {
  PersistedState a = defaults();
  PersistedState b = defaults();
  // The difference in length makes a mixture visible: a short text written over a long one would
  // leave a tail, and a long one half written would not parse.
  b.app.language = std::string(5000, 'x');  // a much longer file than a
  ASSERT_TRUE(save(folder_, a));
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0};
  std::thread reader([&] {
    while (!done) {
      std::string text = read(file());
      auto parsed = bv::json::from_text<PersistedState>(text);
      // Each read has to give one of the two states in full. A missing, cut or mixed file counts
      // as bad.
      if (!parsed || !(*parsed == a || *parsed == b)) ++bad_reads;
    }
  });
  std::thread writer_a([&] {
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(save(folder_, a));
  });
  std::thread writer_b([&] {
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(save(folder_, b));
  });
  writer_a.join();
  writer_b.join();
  // Set only after both writers have ended, so the reader watches during all 400 saves.
  done = true;
  reader.join();
  EXPECT_EQ(bad_reads.load(), 0);
  auto last = load(folder_).state;
  // Which writer comes last is left open; only a complete state matters.
  EXPECT_TRUE(last == a || last == b);
}

namespace {

// Loads on another thread: a load that blocks fails the test instead of hanging it.
persistence::Loaded load_within_deadline(const fs::path& folder) {
  // The folder is copied into the task. The future's destructor waits for the thread, so leaving
  // this function while the load still hangs would hang the test as well.
  auto pending = std::async(std::launch::async, [folder] { return load(folder); });
  if (pending.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "loading blocked";
    // A writer that comes and goes releases a reader blocked on a pipe.
    while (pending.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      // Without O_NONBLOCK this open could itself block. With it, the open of a pipe that has no
      // reader fails at once, and the loop tries again.
      const int fd = ::open((folder / "borvane.json").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      // Closing the only writer gives the reader an end of file, so a blocked load can return.
      if (fd >= 0) ::close(fd);
    }
  }
  return pending.get();
}

}  // namespace

TEST_F(SettingsFile, OversizeFilesAndNamedPipesAreSetAsideWithoutBlocking) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::function<bool(const fs::path&)> kept;  // the set-aside copy is the original
  };
  std::string oversize;
  // Builds "[[],[],...]", which is valid JSON, so only its size can be the reason for the refusal.
  // Each step adds three bytes: 1398102 steps give 4194306, and the closing bracket makes 4194307,
  // three more than the bound of 4194304.
  for (std::size_t n = 0; oversize.size() <= persistence::kMaxSettingsFileBytes; ++n) {
    oversize += n == 0 ? "[[]" : ",[]";
  }
  oversize += "]";
  const Case cases[] = {
      {"oversize", [&](const fs::path& p) { write_file(p, oversize); },
       [&](const fs::path& p) { return fs::file_size(p) == oversize.size(); }},
      {"named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       [](const fs::path& p) { return fs::is_fifo(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    // mkfifo does not create missing folders, so the folder is made first.
    fs::create_directories(folder_);
    c.make(file());
    bv::log::Capture capture;
    auto loaded = load_within_deadline(folder_);
    EXPECT_EQ(loaded.state, defaults());
    const fs::path aside = folder_ / "borvane.json.unreadable";
    ASSERT_TRUE(loaded.notice);
    EXPECT_EQ(loaded.notice->message, "Your settings could not be read and have been reset. The previous "
                              "file was kept as " +
                                  aside.string() + ".");
    EXPECT_TRUE(c.kept(aside));
    EXPECT_TRUE(c.kept(file()));  // in place until the first save replaces it
    auto records = capture.records();
    ASSERT_FALSE(records.empty());
    // The wording differs from that for damaged text: "could not be read" here, "could not be
    // parsed" there.
    EXPECT_TRUE(records.back().message.starts_with("settings file could not be read: ")) << records.back().message;
    ASSERT_TRUE(save(folder_, loaded.state));
    EXPECT_TRUE(c.kept(aside));
    // The save has put a regular file in place of the oversize file or pipe, so a plain load is
    // enough.
    EXPECT_EQ(load(folder_).state, defaults());
  }
}

TEST_F(SettingsFile, WhatIsSavedWithinTheBoundLoadsAgainAndALargerStateIsRefused) {
  PersistedState state = defaults();
  // Emptied to measure the size of everything else. Each "x" then adds exactly one byte, because
  // it needs no escape in JSON.
  state.app.language = "";
  const std::size_t base = bv::json::to_pretty(state).size();
  state.app.language = std::string(persistence::kMaxSettingsFileBytes - base, 'x');
  // Confirms the calculation, so the next two results really lie on either side of the bound.
  ASSERT_EQ(bv::json::to_pretty(state).size(), persistence::kMaxSettingsFileBytes);
  ASSERT_TRUE(save(folder_, state));
  auto loaded = load(folder_);
  EXPECT_FALSE(loaded.notice);
  EXPECT_EQ(loaded.state, state);

  PersistedState larger = state;
  // One byte more gives the 4194305 bytes that the message names.
  larger.app.language.push_back('x');
  auto refused = save(folder_, larger);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, persistence::PersistenceError::Kind::Write);
  EXPECT_EQ(refused.error().display(),
            "could not write the settings file: the settings take 4194305 bytes, more than the 4194304 bytes a "
            "settings file may hold");
  EXPECT_EQ(load(folder_).state, state);  // the last good file stays
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"borvane.json"});
}

TEST_F(SettingsFile, ALinkedSettingsFileIsSavedAtItsTargetAndTheLinkKept) {
  const fs::path dotfile = root_ / "dotfiles" / "borvane.json";
  write_file(dotfile, bv::json::to_pretty(defaults()));
  fs::create_directories(folder_);
  // The link is relative, so it has to be resolved from the folder it lies in and not from the
  // working directory.
  fs::create_symlink(fs::relative(dotfile, folder_), file());
  PersistedState changed = defaults();
  changed.app.language = "de";
  ASSERT_TRUE(save(folder_, changed));
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(read(dotfile), bv::json::to_pretty(changed));
  // The target becomes private too, although it lies outside the settings folder.
  EXPECT_EQ(mode_of(dotfile), 0600u);
  EXPECT_EQ(load(folder_).state, changed);
  // Neither the folder of the link nor that of the target may keep a temporary file.
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"borvane.json"});
  EXPECT_EQ(names_in(dotfile.parent_path()), std::vector<std::string>{"borvane.json"});
}

TEST_F(SettingsFile, SavedFilesArePrivateAndLeftoverTemporaryFilesAreNeverWrittenThrough) {
  const fs::path outside = root_ / "outside" / "victim";
  // leave puts something under the temporary name before the save; check confirms afterwards that
  // it is unchanged.
  struct Case {
    const char* name;
    std::function<void()> leave;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"leftover open to everyone",
       [&] {
         write_file(folder_ / "borvane.json.tmp", "leftover");
         ::chmod((folder_ / "borvane.json.tmp").c_str(), 0666);
       },
       [&] { EXPECT_EQ(read(folder_ / "borvane.json.tmp"), "leftover"); }},
      {"leftover link to a file outside the folder",
       [&] {
         write_file(outside, "keep me");
         ::chmod(outside.c_str(), 0644);
         // A save that simply opened this name for writing would follow the link and overwrite the
         // file outside.
         fs::create_symlink(outside, folder_ / "borvane.json.tmp");
       },
       [&] {
         EXPECT_EQ(read(outside), "keep me");
         EXPECT_EQ(mode_of(outside), 0644u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the leftover of the case before, since the link could not be created while the name
    // is taken.
    fs::remove_all(root_ / "config");
    write_file(file(), bv::json::to_pretty(defaults()));
    ::chmod(file().c_str(), 0644);
    c.leave();
    PersistedState changed = defaults();
    changed.app.remotePort = 4000;
    ASSERT_TRUE(save(folder_, changed));
    EXPECT_EQ(read(file()), bv::json::to_pretty(changed));
    EXPECT_FALSE(fs::is_symlink(file()));
    // The file was open to others with 0644 before the save; the new one must not take over that
    // mode.
    EXPECT_EQ(mode_of(file()), 0600u);
    c.check();
    // The leftover stays, and the save adds no further name of its own.
    EXPECT_EQ(names_in(folder_), (std::vector<std::string>{"borvane.json", "borvane.json.tmp"}));
  }
}

TEST_F(SettingsFile, TheNewerVersionsCopyIsPrivateToo) {
  // A version above the current one is needed, since that is what makes the save keep a copy.
  write_file(file(), R"({"version":7,"app":{},"profiles":)" +
                         bv::json::to_compact(bv::core::ProfileStore::with_defaults()) + "}");
  ::chmod(file().c_str(), 0644);
  auto loaded = load(folder_);
  ASSERT_EQ(loaded.state.version, 7u);
  ASSERT_TRUE(save(folder_, loaded.state));
  // The copy holds the same settings as the file, so it needs the same mode, whatever the original
  // had.
  EXPECT_EQ(mode_of(folder_ / "borvane.json.v7.bak"), 0600u);
  EXPECT_EQ(mode_of(file()), 0600u);
}

TEST_F(SettingsFile, AnExistingFolderIsTightened) {
  fs::create_directories(folder_);
  ::chmod(folder_.c_str(), 0755);
  ::chmod(folder_.parent_path().c_str(), 0755);
  ASSERT_TRUE(save(folder_, defaults()));
  EXPECT_EQ(mode_of(folder_), 0700u);
  EXPECT_EQ(mode_of(folder_.parent_path()), 0755u);  // only the folder itself is the application's
}

TEST_F(SettingsFile, AFolderThatCannotBeWrittenFailsTheSaveAndKeepsTheFile) {
  // Root is not bound by the mode of the folder, so under root the save would not fail as
  // expected.
  BV_RUN_AS_NON_ROOT();
  const std::string original = bv::json::to_pretty(defaults());
  write_file(file(), original);
  // Without the write bit no file can be created in the folder or renamed into it, while the
  // existing file can still be read.
  ASSERT_EQ(::chmod(folder_.c_str(), 0555), 0);
  PersistedState changed = defaults();
  changed.app.language = "de";
  auto saved = save(folder_, changed);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().display(), "could not write the settings file: Permission denied");
  EXPECT_EQ(read(file()), original);
  // Tightening takes away the bits of group and others: of 0555 only 0500 remains, still without
  // the write bit.
  EXPECT_EQ(mode_of(folder_), 0500u);  // tightened, never made writable
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"borvane.json"});
}

TEST_F(SettingsFile, ReadingAFileLeftOpenToOthersMakesItPrivate) {
  write_file(file(), bv::json::to_pretty(defaults()));
  ASSERT_EQ(::chmod(file().c_str(), 0644), 0);
  EXPECT_EQ(load(folder_).state, defaults());
  // Nothing is saved in this test, so the mode was changed by the load alone.
  EXPECT_EQ(mode_of(file()), 0600u);
}

TEST(ConfigFolder, FollowsXdgThenHome) {
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  const char* old_home = std::getenv("HOME");
  // Copied at once, because the setenv calls below may invalidate the pointers that getenv
  // returned. Afterwards the pointers serve only to tell whether a variable was set.
  std::string saved_xdg = old_xdg ? old_xdg : "";
  std::string saved_home = old_home ? old_home : "";

  ::setenv("XDG_CONFIG_HOME", "/xdg", 1);
  EXPECT_EQ(persistence::default_config_dir(), fs::path("/xdg/borvane"));
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  ::setenv("HOME", "/home/racer", 1);
  EXPECT_EQ(persistence::default_config_dir(), fs::path("/home/racer/.config/borvane"));
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", "", 1);
  // An empty HOME gives a relative path without a leading dot, while an unset one counts as ".".
  // The two results name the same place but are different paths when compared.
  EXPECT_EQ(persistence::default_config_dir(), fs::path(".config/borvane"));
  ::unsetenv("HOME");
  EXPECT_EQ(persistence::default_config_dir(), fs::path("./.config/borvane"));

  // Both variables are unset by now, so one that did not exist before the test needs no further
  // step.
  if (old_xdg) ::setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
  if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
}
