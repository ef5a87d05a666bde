// The command table and the argument, reply and error contract, through the dispatcher on a
// headless Daemon.

#include <algorithm>
#include <set>

#include "bv/app/commands/command_error.hpp"
#include "bv/core/log.hpp"
#include "command_rig.hpp"

namespace bv::app::commands::testing {
namespace {

struct Expected {
  std::string_view name;
  CommandMode mode;
};

// One-letter aliases keep the table rows short. A is also the value that the mode count and the
// thread check below look for.
constexpr auto S = CommandMode::Sync;
constexpr auto A = CommandMode::Async;

// The page's 64 commands in table order, with how each runs.
const std::vector<Expected> kTable = {
    {"get_snapshot", S}, {"get_app_settings", S}, {"set_app_settings", S}, {"set_ui_language", S},
    {"get_wind_settings", S}, {"set_wind_settings", S}, {"get_fan_output", S}, {"get_control_mode", S},
    {"set_control_mode", S}, {"set_manual_output", S}, {"get_profiles", S}, {"create_profile", S},
    {"duplicate_profile", S}, {"rename_profile", S}, {"delete_profile", S}, {"reset_profile", S},
    {"pin_profile", S}, {"apply_preset", S}, {"list_presets", S}, {"export_profiles", S},
    {"import_profiles", S}, {"discover_devices", A}, {"list_flashable_ports", A}, {"connect_device", S},
    {"disconnect_device", A}, {"get_device_config", S}, {"set_device_config", S},
    {"run_device_self_test", S}, {"reboot_device", S}, {"scan_controller_wifi", S},
    {"set_controller_wifi", S}, {"forget_controller_wifi", S}, {"refresh_controller_wifi", S},
    {"inspect_firmware_file", S}, {"flash_firmware", A}, {"firmware_recovery_steps", S},
    {"check_firmware_update", A}, {"download_firmware_update", A}, {"install_firmware_ota", A},
    {"check_app_update", A}, {"install_app_update", A}, {"heartbeat_status", S}, {"get_diagnostics", S},
    {"export_diagnostics", S}, {"clear_diagnostics", S}, {"list_providers", S},
    {"provider_availability", S}, {"use_auto_detection", S}, {"use_simulator", S},
    {"set_game_enabled", S}, {"list_scenarios", S}, {"play_scenario", S}, {"stop_scenario", S},
    {"get_simulator_inputs", S}, {"set_simulator_inputs", S}, {"lmu_plugin_status", S},
    {"lmu_install_plugin", S}, {"lmu_enable_plugin", S}, {"start_remote", A}, {"stop_remote", S},
    {"remote_status", S}, {"remote_connect", A}, {"remote_disconnect", S}, {"remote_client_status", S},
};

// A complete device object. connect_device rejects one that holds only an address, so a test that
// wants to get beyond argument reading has to send all of these members.
constexpr std::string_view kDevice =
    R"({"address":"/dev/ttyUSB0","transport":"serial","label":"Borvane","likelyBorvane":true,"identity":{},"rssi":null})";

TEST(CommandTable, HoldsTheSixtyFourCommandsInOrderWithTheirModes) {
  const auto commands = Dispatcher::commands();
  // Both sizes are asserted before the loop, because it indexes the two lists with the same i and
  // would run past the end of a shorter one.
  ASSERT_EQ(commands.size(), 64U);
  ASSERT_EQ(kTable.size(), 64U);
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    // Compared by position, so two swapped commands fail even though the set of names is
    // unchanged. The index is printed because the name itself is what may be wrong.
    EXPECT_EQ(commands[i].name, kTable[i].name) << i;
    EXPECT_EQ(commands[i].mode, kTable[i].mode) << kTable[i].name;
  }
  // The mode member serves as the projection, so rows are counted by mode: 11 of the 64 are
  // asynchronous, which leaves 53 synchronous. Changing a command's mode means changing its row
  // and this number.
  EXPECT_EQ(std::ranges::count(kTable, A, &Expected::mode), 11);
}

// One rig runs the whole table in order with an empty object, so each command meets the state the
// earlier ones left. Success is not required, only an answer of the right kind from the right
// thread.
TEST(CommandTable, EveryCommandAnswersSynchronousOnesBeforeReturningAsynchronousOnesFromTheRuntime) {
  CommandRig rig;
  for (const auto& [name, mode] : kTable) {
    const Answer answer = rig.answer(name, "{}");
    // A synchronous command has to call back on the caller's own thread before the call returns,
    // whether it succeeded or not.
    if (mode == S) {
      EXPECT_TRUE(answer.before_return) << name;
      EXPECT_EQ(answer.thread, std::this_thread::get_id()) << name;
    }
    // The kind alone proves too little here, since an unknown name is a Rejection as well. The
    // words "invalid args" tell the two apart.
    if (answer.reply.kind == Reply::Kind::Rejection) {
      // Only an argument can be missing: the name itself is always known.
      EXPECT_NE(answer.reply.text.find("invalid args"), std::string::npos) << name << ": " << answer.reply.text;
    }
    // Stands outside the Rejection branch on purpose: an asynchronous command with missing
    // arguments must also answer from another thread. before_return is not checked for these, as
    // another thread may answer before or after the call returns.
    if (mode == A) {
      EXPECT_NE(answer.thread, std::this_thread::get_id()) << name;
    }
  }
}

TEST(CommandTable, NamesMatchOnlyExactly) {
  CommandRig rig;
  const auto before = rig.daemon->profiles();
  // Near misses of real names: last or first letter in the other case, one letter short, one
  // letter long, a leading space, and nothing at all. Trimming, folding case or matching a prefix
  // would let one of them through.
  for (const std::string_view name : {"get_snapshoT", "Get_snapshot", "get_snapsho", "get_snapshots", " get_snapshot",
                                      "delete_profilE", ""}) {
    // delete_profile accepts this argument, so a loose match on its misspelt form would run the
    // command and answer with a CommandError about the Global profile instead of a Rejection.
    const Reply reply = rig.call(name, R"({"profileId":"global"})");
    EXPECT_EQ(reply.kind, Reply::Kind::Rejection) << name;
    // The unknown name is quoted back in backticks exactly as sent. For the empty name that means
    // two backticks in a row.
    EXPECT_NE(reply.text.find("`" + std::string(name) + "`"), std::string::npos) << reply.text;
  }
  EXPECT_EQ(rig.daemon->profiles(), before);
  EXPECT_EQ(rig.daemon->settings_writes(), 0U);
}

// One call that must be refused. Every entry of mentions has to occur somewhere in the reply;
// fragments are used so that the rest of the wording may change.
struct RejectionCase {
  std::string_view command;
  std::string args;
  std::vector<std::string_view> mentions;
};

TEST(Arguments, MissingOrMalformedOnesAreRejectedWithAPlainTextNamingKeyAndCommand) {
  // Covers a missing key, null for a required key, wrong types, a repeated key, an argument text
  // that is not an object and one that is cut short. Port numbers have to be whole and fit 16
  // bits, so 70000 (above 65535), -1 and 80.5 all fail. With left "a" and no right, only left is
  // reported, because reading stops there.
  const std::vector<RejectionCase> cases = {
      {"reset_profile", "{}", {"`profileId`", "`reset_profile`", "missing required key profileId"}},
      {"reset_profile", R"({"profileId":null})", {"`profileId`", "`reset_profile`"}},
      {"rename_profile", R"({"profileId":7,"name":"x"})", {"`profileId`", "invalid type"}},
      // Read in table order: the first bad argument decides.
      {"rename_profile", R"({"profileId":"global"})", {"`name`", "missing required key name"}},
      {"set_manual_output", R"({"left":"a","linked":true})", {"`left`"}},
      {"set_manual_output", R"({"left":10})", {"`right`"}},
      {"set_ui_language", R"({"language":["en"]})", {"`language`", "`set_ui_language`"}},
      {"remote_connect", R"({"host":"127.0.0.1","port":70000,"code":"123456"})", {"`port`", "`remote_connect`"}},
      {"remote_connect", R"({"host":"127.0.0.1","port":-1,"code":"123456"})", {"`port`"}},
      {"remote_connect", R"({"host":"127.0.0.1","port":80.5,"code":"123456"})", {"`port`"}},
      {"download_firmware_update", R"({"url":"https://127.0.0.1/f.bin","sha256":"00","sizeBytes":-5})", {"`sizeBytes`"}},
      {"connect_device", R"({"device":{"address":"x"}})", {"`device`", "`connect_device`"}},
      {"set_control_mode", R"({"mode":"warp"})", {"`mode`"}},
      {"export_profiles", R"({"profileIds":"global"})", {"`profileIds`"}},
      {"pin_profile", R"({"profileId":true})", {"`profileId`"}},
      {"reset_profile", R"({"profileId":"a","profileId":"b"})", {"`profileId`", "duplicate"}},
      {"reset_profile", "[]", {"`reset_profile`"}},
      {"reset_profile", "{", {"`reset_profile`"}},
  };
  // One rig serves all the cases, which works because none of them may change anything. The
  // comparison after the loop then covers them together.
  CommandRig rig;
  const auto before = rig.daemon->profiles();
  for (const auto& c : cases) {
    const Reply reply = rig.call(c.command, c.args);
    // Ends the test at the first reply of another kind, as searching its text for argument names
    // would then mean nothing.
    ASSERT_EQ(reply.kind, Reply::Kind::Rejection) << c.command << " " << c.args << ": " << reply.text;
    for (const auto mention : c.mentions) {
      EXPECT_NE(reply.text.find(mention), std::string::npos) << c.args << ": " << reply.text;
    }
  }
  // Nothing ran: no profile changed and the settings file was never written.
  EXPECT_EQ(rig.daemon->profiles(), before);
  EXPECT_EQ(rig.daemon->settings_writes(), 0U);
  EXPECT_FALSE(fs::exists(rig.settings_file()));
}

// The text is not even parsed for such a command: "not json" gives the same answer as an empty
// object, whereas reset_profile rejects a broken one. The mode in the reply is the one a fresh rig
// starts in.
TEST(Arguments, ACommandWithoutArgumentsIgnoresTheObject) {
  CommandRig rig;
  for (const std::string_view args : {"{}", "not json", "[1,2]", R"({"anything":1})"}) {
    EXPECT_EQ(rig.call("get_control_mode", std::string(args)), Reply::ok(R"({"mode":"telemetry"})")) << args;
  }
}

TEST(Arguments, AnOptionalArgumentThatIsNullOrMissingIsAbsent) {
  CommandRig rig;
  // The id belongs to no profile created here and is stored as given, so pinning does not depend
  // on the profile being there.
  ASSERT_EQ(rig.call("pin_profile", R"({"profileId":"somewhere"})"), Reply::ok("null"));
  EXPECT_EQ(rig.daemon->profiles().pinnedProfileId, "somewhere");
  ASSERT_EQ(rig.call("pin_profile", R"({"profileId":null})"), Reply::ok("null"));
  EXPECT_EQ(rig.daemon->profiles().pinnedProfileId, std::nullopt);
  // Pinned again first, so that the empty object below has something to clear. Without this step
  // the last check would pass even if a missing key left the pin alone.
  ASSERT_EQ(rig.call("pin_profile", R"({"profileId":"again"})"), Reply::ok("null"));
  ASSERT_EQ(rig.call("pin_profile", "{}"), Reply::ok("null"));
  EXPECT_EQ(rig.daemon->profiles().pinnedProfileId, std::nullopt);

  // Both of discover_devices' arguments are optional: absent, they give the short serial search.
  for (const std::string_view args : {"{}", R"({"durationMs":null,"includeRadios":null})"}) {
    EXPECT_EQ(rig.call("discover_devices", std::string(args)), Reply::ok("[]")) << args;
  }
  {
    // The searches are recorded by an asynchronous command on the runtime's threads, so the list
    // is read under the rig's mutex.
    std::lock_guard lock(rig.mutex);
    // One search for each of the two calls. Both must have the same default limit of 400 ms and
    // look at serial ports only, so null and a missing key cannot drift apart.
    ASSERT_EQ(rig.searches.size(), 2U);
    for (const auto& search : rig.searches) {
      EXPECT_EQ(search.limit, std::chrono::milliseconds(400));
      EXPECT_EQ(search.kinds, std::vector<core::TransportKind>{core::TransportKind::Serial});
    }
  }
  const Reply created = rig.call("create_profile", R"({"name":"Mine","scope":{"kind":"global"},"basedOnPreset":null})");
  ASSERT_EQ(created.kind, Reply::Kind::Ok) << created.text;
  // The profile was made without a preset, and the reply says so with an explicit null.
  EXPECT_EQ(parsed(created)["basedOn"], nullptr);
}

TEST(Replies, ACommandWithoutResultRepliesNull) {
  CommandRig rig;
  // A command with nothing to return still sends JSON, the text null, so a caller can parse each
  // Ok reply in the same way.
  EXPECT_EQ(rig.call("set_ui_language", R"({"language":"fr"})"), Reply::ok("null"));
  EXPECT_EQ(rig.state->language(), "fr");
  // No scenario was started in this rig. Stopping is still a success, so callers need not ask
  // first whether one is playing.
  EXPECT_EQ(rig.call("stop_scenario"), Reply::ok("null"));
  EXPECT_EQ(rig.call("clear_diagnostics"), Reply::ok("null"));
  EXPECT_EQ(rig.call("use_auto_detection"), Reply::ok("null"));
}

// The expected replies are whole texts, so a member without a value has to be written as null and
// may not be left out.
TEST(Replies, ACommandErrorAlwaysCarriesItsThreeMembers) {
  CommandRig rig;
  EXPECT_EQ(rig.call("play_scenario", R"({"scenarioId":"nowhere"})"),
            Reply::command_error(R"({"message":"That scenario no longer exists.","remedy":null,"detail":null})"));
  EXPECT_EQ(rig.call("delete_profile", R"({"profileId":"global"})"),
            Reply::command_error(R"({"message":"The Global profile cannot be deleted.",)"
                                 R"("remedy":"Reset it instead if you want to start over.","detail":null})"));
  EXPECT_EQ(rig.call("apply_preset", R"({"presetId":"nope"})"),
            Reply::command_error(R"({"message":"That preset no longer exists.","remedy":null,"detail":null})"));
  EXPECT_EQ(rig.call("scan_controller_wifi"),
            Reply::command_error(R"({"message":"Your controller is not connected.",)"
                                 R"("remedy":"Connect it by USB on the Controller page first.","detail":null})"));
}

TEST(Replies, CommandErrorJsonStaysValidTextWhateverTheCause) {
  // The byte 0xFF cannot occur in UTF-8, and nlohmann's dump throws on such text by default. Error
  // details can come from outside the program, so to_json has to cope with them. The space after
  // the escape also matters to the compiler: it ends the hex digits.
  auto error = CommandError::make("The plugin could not be installed.").with_detail(std::string("bad \xff byte"));
  const std::string text = error.to_json();
  // parse throws on malformed text, which fails the test, so reaching the next line already shows
  // that the output is JSON.
  const auto value = nlohmann::json::parse(text);
  EXPECT_EQ(value.size(), 3U);
  EXPECT_EQ(value["remedy"], nullptr);
  EXPECT_TRUE(value["detail"].is_string());
}

TEST(Commands, HeartbeatStatusFollowsTheSwitchAndNeverClaimsASendWithoutEndpoint) {
  CommandRig rig;
  auto status = parsed(rig.call("heartbeat_status"));
  EXPECT_EQ(status["enabled"], true);
  // Switched on but with no endpoint, the status is localOnly, which is kept apart from the
  // disabled expected after the switch is off.
  EXPECT_EQ(status["delivery"], "localOnly");
  EXPECT_EQ(status["endpoint"], nullptr);
  // The settings are read whole, changed in one member and sent back whole, so the other values
  // stay as they were.
  auto settings = parsed(rig.call("get_app_settings"));
  settings["heartbeatEnabled"] = false;
  // The double braces build an object with the single key "settings". nlohmann turns a list of
  // pairs that start with a string into an object, not an array.
  ASSERT_EQ(rig.call("set_app_settings", nlohmann::json{{"settings", settings}}.dump()), Reply::ok("null"));
  status = parsed(rig.call("heartbeat_status"));
  EXPECT_EQ(status["enabled"], false);
  EXPECT_EQ(status["delivery"], "disabled");
}

// A number outside the range is corrected, not rejected: left -20 becomes 0 and right 250 becomes
// 100. Only a value of the wrong type is refused, as with left "a" in the argument cases. The
// sides are not linked, so each keeps its own limit.
TEST(Commands, ManualLevelsAreHeldInsideZeroToHundred) {
  CommandRig rig;
  ASSERT_EQ(rig.call("set_manual_output", R"({"left":-20,"right":250,"linked":false})"), Reply::ok("null"));
  EXPECT_EQ(rig.daemon->control_mode(), bv::daemon::ControlMode(bv::daemon::control::Manual{0.0F, 100.0F, false}));
}

TEST(Commands, SettingsAlignTheLoginItemOnlyWhenStartWithOsChanged) {
  CommandRig rig;
  auto settings = parsed(rig.call("get_app_settings"));
  // Sends back exactly what was read. The save succeeds, but the login item must not be touched,
  // since startWithOs is the same as before.
  ASSERT_EQ(rig.call("set_app_settings", nlohmann::json{{"settings", settings}}.dump()), Reply::ok("null"));
  EXPECT_TRUE(rig.autostart_calls.empty());
  settings["startWithOs"] = true;
  settings["uiRateHz"] = 60;
  ASSERT_EQ(rig.call("set_app_settings", nlohmann::json{{"settings", settings}}.dump()), Reply::ok("null"));
  // Comparing the whole list checks both the value and the count: one call with true, even though
  // uiRateHz changed in the same save.
  EXPECT_EQ(rig.autostart_calls, std::vector<bool>{true});
  EXPECT_EQ(rig.daemon->app_settings().uiRateHz, 60.0F);
  EXPECT_TRUE(fs::exists(rig.settings_file()));
}

TEST(Commands, SimulatorScenarioAndInputsReachTheHubsSimulator) {
  CommandRig rig;
  ASSERT_EQ(rig.call("use_simulator"), Reply::ok("null"));
  ASSERT_EQ(rig.call("play_scenario", R"({"scenarioId":"fast_lap"})"), Reply::ok("null"));
  // Progress has a value only while a scenario plays, so it shows that the command reached the
  // daemon's own simulator and not just that it replied.
  EXPECT_TRUE(rig.daemon->hub().simulator().scenario_progress().has_value());
  ASSERT_EQ(rig.call("stop_scenario"), Reply::ok("null"));
  EXPECT_FALSE(rig.daemon->hub().simulator().scenario_progress().has_value());

  auto inputs = parsed(rig.call("get_simulator_inputs"));
  inputs["speedKmh"] = 123.0;
  ASSERT_EQ(rig.call("set_simulator_inputs", nlohmann::json{{"inputs", inputs}}.dump()), Reply::ok("null"));
  // 123.0 is exact in float and in double, so plain equality holds whichever of the two the
  // simulator stores.
  EXPECT_EQ(parsed(rig.call("get_simulator_inputs"))["speedKmh"], 123.0);
}

TEST(Commands, GameEnabledMovesTheGameToTheEndOnce) {
  CommandRig rig;
  ASSERT_EQ(rig.call("set_game_enabled", R"({"gameId":"acc","enabled":true})"), Reply::ok("null"));
  // Enabling a game that is already enabled has to succeed and leave the list alone; a plain
  // append would put acc in it twice.
  ASSERT_EQ(rig.call("set_game_enabled", R"({"gameId":"acc","enabled":true})"), Reply::ok("null"));
  // The extra parentheses are needed because the macro would otherwise take the commas inside the
  // braces as separators between its arguments.
  EXPECT_EQ(rig.daemon->app_settings().enabledGames, (std::vector<std::string>{"lmu", "iracing", "acc"}));
  ASSERT_EQ(rig.call("set_game_enabled", R"({"gameId":"acc","enabled":false})"), Reply::ok("null"));
  EXPECT_EQ(rig.daemon->app_settings().enabledGames, (std::vector<std::string>{"lmu", "iracing"}));
}

TEST(Commands, ProfilesFromAPresetAndBackThroughExportAndImport) {
  CommandRig rig;
  const auto profile = parsed(rig.call("create_profile", R"({"name":"Fast","scope":{"kind":"global"},"basedOnPreset":"strong"})"));
  // The argument is the preset's id, "strong", while the profile keeps its display name, "Strong".
  EXPECT_EQ(profile["basedOn"], "Strong");
  const auto id = profile["id"].get<std::string>();
  const Reply copy = rig.call("duplicate_profile", nlohmann::json{{"profileId", id}}.dump());
  ASSERT_EQ(copy.kind, Reply::Kind::Ok);
  EXPECT_EQ(parsed(copy)["name"], "Fast (copy)");

  // The inner braces around id make a JSON array of one element. The bare string would be
  // rejected, as the argument cases show for profileIds.
  const Reply exported = rig.call("export_profiles", nlohmann::json{{"profileIds", {id}}}.dump());
  ASSERT_EQ(exported.kind, Reply::Kind::Ok);
  // The reply is a JSON string whose content is the export file, itself JSON. Parsing once removes
  // the outer layer and leaves the text that import_profiles expects.
  const std::string file = parsed(exported).get<std::string>();
  // Import answers with the number of profiles it took in. The exported profile still exists here,
  // so an id already in use does not stop the import.
  EXPECT_EQ(rig.call("import_profiles", nlohmann::json{{"json", file}}.dump()), Reply::ok("1"));

  // An empty object is valid JSON but no export, so it passes argument reading and fails inside
  // the command. That makes it a CommandError, not a Rejection.
  const Reply refused = rig.call("import_profiles", R"({"json":"{}"})");
  ASSERT_EQ(refused.kind, Reply::Kind::CommandError);
  const auto error = parsed(refused);
  EXPECT_EQ(error["message"], "That file could not be imported.");
  EXPECT_EQ(error["remedy"], "Choose a file that was exported from Borvane.");
  EXPECT_TRUE(error["detail"].is_string());
}

TEST(Commands, PluginSetUpRefusesAGameFolderThatIsNotAnExistingFullPath) {
  CommandRig rig;
  const auto before = fs::current_path();
  // An empty path, a relative one, and a full path that does not exist. The first two would
  // otherwise be resolved against the working directory of the process.
  for (const std::string_view folder : {"", "relative/game", "/nonexistent/borvane/game"}) {
    const Reply reply = rig.call("lmu_enable_plugin", nlohmann::json{{"installPath", folder}}.dump());
    ASSERT_EQ(reply.kind, Reply::Kind::CommandError) << folder;
    EXPECT_EQ(parsed(reply)["message"], "The plugin could not be switched on.");
    EXPECT_EQ(parsed(reply)["remedy"], "Make sure Le Mans Ultimate is closed, then try again.");
  }
  // With an empty game folder, UserData would land directly in the working directory, so both
  // places are checked for stray folders.
  EXPECT_FALSE(fs::exists(before / "UserData"));
  EXPECT_FALSE(fs::exists(before / "relative"));
}

TEST(FirmwarePermit, IsRefusedAtOnceWhileHeldAndFreeAgainAfterwards) {
  CommandRig rig;
  const std::string refused = R"({"message":"A firmware update is already running.","remedy":null,"detail":null})";
  const std::string device_args = "{\"device\":" + std::string(kDevice) + "}";
  {
    // The optional owns the permit, and the closing brace of this block gives it back. The later
    // checks rely on that scope.
    auto held = FIRMWARE_OPERATION.try_acquire();
    ASSERT_TRUE(held.has_value());
    // A second attempt returns empty at once instead of waiting, even on the thread that already
    // holds the permit.
    EXPECT_FALSE(FIRMWARE_OPERATION.try_acquire().has_value());

    // No controller is connected and the test writes no image, yet all three commands answer with
    // the permit's refusal, so it is checked before those other obstacles are reported.
    EXPECT_EQ(rig.call("connect_device", device_args), Reply::command_error(refused));
    EXPECT_EQ(rig.call("flash_firmware", R"({"path":"/tmp/f.bin","port":"/dev/ttyUSB0","eraseAll":false})"),
              Reply::command_error(refused));
    EXPECT_EQ(rig.call("install_firmware_ota", R"({"path":"/tmp/f.bin"})"), Reply::command_error(refused));
    // A refused command must not give back a permit it never got, which would let a second
    // firmware operation start beside the first.
    EXPECT_TRUE(FIRMWARE_OPERATION.held());
  }
  EXPECT_FALSE(FIRMWARE_OPERATION.held());
  // Free again: the command gets past the permit (and gives it back on its way out).
  EXPECT_NE(rig.call("connect_device", device_args), Reply::command_error(refused));
  EXPECT_NE(rig.call("flash_firmware", R"({"path":"/tmp/f.bin","port":"/dev/ttyUSB0","eraseAll":true})"),
            Reply::command_error(refused));
  // Checked right after the replies, so a command has to release the permit before it answers, on
  // failure too. A permit left behind would also refuse the firmware commands of later tests in
  // this process.
  EXPECT_FALSE(FIRMWARE_OPERATION.held());
}

TEST(AsyncCommands, ReplyFromTheRuntimesThreads) {
  CommandRig rig;
  // Both fail here: the update feed is outside loopback, and nothing listens on port 1.
  const std::pair<std::string_view, std::string> calls[] = {
      {"check_app_update", "{}"},
      {"remote_connect", R"({"host":"127.0.0.1","port":1,"code":"123456","clientName":null})"},
  };
  // The arguments are well formed (port 1 is in range and a null clientName counts as absent), so
  // these failures come from running the command and must be CommandErrors, not Rejections.
  for (const auto& [name, args] : calls) {
    const Answer answer = rig.answer(name, args);
    EXPECT_NE(answer.thread, std::this_thread::get_id()) << name;
    EXPECT_EQ(answer.reply.kind, Reply::Kind::CommandError) << name << ": " << answer.reply.text;
  }
  // The rig's serial search sees no port.
  const Answer ports = rig.answer("list_flashable_ports");
  EXPECT_NE(ports.thread, std::this_thread::get_id());
  EXPECT_EQ(ports.reply, Reply::ok("[]"));
}

TEST(Secrets, NoArgumentReachesTheLogAtAnyLevel) {
  log::ScopedFilter everything("trace");
  // Declared before the rig so that records from its start are captured too. Being destroyed in
  // reverse order, the rig is gone before the capture ends.
  log::Capture capture;
  CommandRig rig;
  rig.call("set_controller_wifi", R"({"ssid":"Garage","password":"hunter2-wifi-secret"})");
  // The second call of each pair is rejected, here for a numeric password and below for a port
  // above 65535. Error paths are where a whole argument object could slip into a log line.
  rig.call("set_controller_wifi", R"({"ssid":"Garage","password":17})");
  rig.call("remote_connect", R"({"host":"127.0.0.1","port":3412,"code":"918273","clientName":"Rig"})");
  rig.call("remote_connect", R"({"host":"127.0.0.1","port":99999,"code":"918273"})");
  const auto records = capture.records();
  ASSERT_FALSE(records.empty());  // the commands are traced, by name
  for (const auto& record : records) {
    // Searches the line as it is rendered, not single members of the record, so a secret is found
    // wherever the text shows it.
    const std::string line = log::format_text(record);
    EXPECT_EQ(line.find("hunter2-wifi-secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("918273"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace bv::app::commands::testing
