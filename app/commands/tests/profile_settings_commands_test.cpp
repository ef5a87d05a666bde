// The settings, profile, simulator and game commands through the dispatcher on a headless Daemon
// in a temporary configuration folder: what they change is read back from the saved file.

#include <fstream>
#include <regex>
#include <sstream>

#include "bv/core/log.hpp"
#include "bv/core/presets.hpp"
#include "bv/core/presets_json.hpp"
#include "bv/core/profile_store_json.hpp"
#include "bv/core/settings_json.hpp"
#include "bv/core/wind_overrides.hpp"
#include "bv/core/fan_output_json.hpp"
#include "bv/json/json.hpp"
#include "bv/json/tree.hpp"
#include "bv/telemetry/lmu/plugin_setup_json.hpp"
#include "bv/telemetry/lmu/plugin_setup.hpp"
#include "bv/testkit/file_text.hpp"
#include "command_rig.hpp"

namespace bv::app::commands::testing {
namespace {

using nlohmann::json;

using testkit::read_text;

// The profile store as the settings file holds it.
core::ProfileStore saved_profiles(const CommandRig& rig) {
  const json file = json::parse(read_text(rig.settings_file()));
  auto store = bv::json::from_tree<core::ProfileStore>(file.at("profiles"));
  EXPECT_TRUE(store.has_value());
  return store ? *store : core::ProfileStore{};
}

const core::Profile* find(const core::ProfileStore& store, std::string_view id) { return store.get(id); }

Reply error_reply(std::string_view message, std::optional<std::string_view> remedy = std::nullopt,
                  std::optional<std::string_view> detail = std::nullopt) {
  nlohmann::ordered_json j;
  j["message"] = message;
  j["remedy"] = remedy ? nlohmann::ordered_json(*remedy) : nlohmann::ordered_json(nullptr);
  j["detail"] = detail ? nlohmann::ordered_json(*detail) : nlohmann::ordered_json(nullptr);
  return Reply::command_error(j.dump());
}

std::string args(const json& object) { return object.dump(); }

// From here on every save of the settings file fails: a folder stands where the file goes, so
// the new file cannot be renamed over it. Returns the save's failure text.
std::string break_saves(CommandRig& rig) {
  std::error_code ec;
  fs::remove(rig.settings_file(), ec);
  fs::create_directories(rig.settings_file() / "keep", ec);
  const auto saved = rig.daemon->save();
  EXPECT_FALSE(saved.has_value());
  return saved ? std::string() : saved.error();
}

const std::regex kUuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

TEST(ProfileCommands, LifecycleIsWrittenToTheSettingsFile) {
  CommandRig rig;
  // From a preset: every setting overridden, based on the preset's display name.
  const json made =
      parsed(rig.call("create_profile", args({{"name", " Spa "}, {"scope", {{"kind", "game"}, {"value", {{"gameId", "acc"}}}}}, {"basedOnPreset", "strong"}})));
  const std::string id = made.at("id");
  EXPECT_TRUE(std::regex_match(id, kUuidV4)) << id;
  EXPECT_EQ(made.at("name"), " Spa ");  // as received
  EXPECT_EQ(made.at("basedOn"), "Strong");
  EXPECT_EQ(made.at("createdAtMs"), made.at("updatedAtMs"));
  {
    const core::ProfileStore saved = saved_profiles(rig);
    ASSERT_NE(find(saved, id), nullptr);
    EXPECT_EQ(find(saved, id)->overrides, core::WindOverrides::full(core::presets::by_id("strong")->settings));
    EXPECT_EQ(saved, rig.daemon->profiles());
  }
  // An unknown preset is no error: no overrides, no base.
  const json plain = parsed(rig.call("create_profile", args({{"name", "Plain"}, {"scope", {{"kind", "global"}}}, {"basedOnPreset", "no-such"}})));
  EXPECT_EQ(plain.at("basedOn"), nullptr);
  EXPECT_TRUE(find(saved_profiles(rig), plain.at("id").get<std::string>())->overrides.empty());

  // A copy of a copy carries the suffix twice; every copy has its own id.
  const json copy = parsed(rig.call("duplicate_profile", args({{"profileId", id}})));
  const json copy2 = parsed(rig.call("duplicate_profile", args({{"profileId", copy.at("id")}})));
  EXPECT_EQ(copy.at("name"), " Spa  (copy)");
  EXPECT_EQ(copy2.at("name"), " Spa  (copy) (copy)");
  EXPECT_NE(copy.at("id"), id);
  EXPECT_NE(copy2.at("id"), copy.at("id"));
  EXPECT_EQ(copy.at("basedOn"), "Strong");

  // Renamed to nothing, pinned, reset: each in the file.
  EXPECT_EQ(rig.call("rename_profile", args({{"profileId", copy.at("id")}, {"name", ""}})), Reply::ok("null"));
  EXPECT_EQ(rig.call("pin_profile", args({{"profileId", copy.at("id")}})), Reply::ok("null"));
  EXPECT_EQ(rig.call("reset_profile", args({{"profileId", id}})), Reply::ok("null"));
  {
    const core::ProfileStore saved = saved_profiles(rig);
    EXPECT_EQ(find(saved, copy.at("id").get<std::string>())->name, "");
    EXPECT_EQ(saved.pinnedProfileId, copy.at("id").get<std::string>());
    EXPECT_TRUE(find(saved, id)->overrides.empty());  // a game profile inherits everything again
  }
  // The Global profile is reset to the defaults, every setting still overridden.
  ASSERT_EQ(rig.call("apply_preset", args({{"presetId", "strong"}, {"profileId", "global"}})).kind, Reply::Kind::Ok);
  EXPECT_EQ(rig.call("reset_profile", args({{"profileId", "global"}})), Reply::ok("null"));
  EXPECT_EQ(find(saved_profiles(rig), "global")->overrides, core::WindOverrides::full(core::WindSettings::defaults()));

  // "global" is protected, byte for byte; nothing is written then. The preset's save is
  // coalesced and may still be due: written first, so it cannot land inside the count.
  rig.daemon->flush_pending_save();
  const std::string before = read_text(rig.settings_file());
  const std::uint64_t writes = rig.daemon->settings_writes();
  EXPECT_EQ(rig.call("delete_profile", args({{"profileId", "global"}})),
            error_reply("The Global profile cannot be deleted.", "Reset it instead if you want to start over."));
  EXPECT_EQ(read_text(rig.settings_file()), before);
  EXPECT_EQ(rig.daemon->settings_writes(), writes);
  // "Global" names no profile: nothing removed, but the file is written all the same.
  EXPECT_EQ(rig.call("delete_profile", args({{"profileId", "Global"}})), Reply::ok("null"));
  EXPECT_EQ(rig.daemon->settings_writes(), writes + 1);
  EXPECT_EQ(saved_profiles(rig).profiles.size(), 5u);

  // Deleting another profile leaves the pin; deleting the pinned one clears it.
  EXPECT_EQ(rig.call("delete_profile", args({{"profileId", copy2.at("id")}})), Reply::ok("null"));
  EXPECT_EQ(saved_profiles(rig).pinnedProfileId, copy.at("id").get<std::string>());
  EXPECT_EQ(rig.call("delete_profile", args({{"profileId", copy.at("id")}})), Reply::ok("null"));
  const core::ProfileStore saved = saved_profiles(rig);
  EXPECT_FALSE(saved.pinnedProfileId.has_value());
  EXPECT_EQ(find(saved, copy.at("id").get<std::string>()), nullptr);
  EXPECT_EQ(saved.profiles.size(), 3u);  // global, the preset profile, the plain one
  EXPECT_EQ(saved, rig.daemon->profiles());
}

TEST(ProfileCommands, ExportedProfilesImportIntoAFreshFolderAndTwiceGiveDistinctIds) {
  CommandRig source;
  const json made = parsed(source.call("create_profile", args({{"name", "Wet"}, {"scope", {{"kind", "game"}, {"value", {{"gameId", "lmu"}}}}}, {"basedOnPreset", "strong"}})));
  const std::string id = made.at("id");
  const Reply exported = source.call("export_profiles", args({{"profileIds", {id, "global"}}}));
  ASSERT_EQ(exported.kind, Reply::Kind::Ok);
  const std::string file = parsed(exported).get<std::string>();

  CommandRig target;
  EXPECT_EQ(target.call("import_profiles", args({{"json", file}})), Reply::ok("2"));
  EXPECT_EQ(target.call("import_profiles", args({{"json", file}})), Reply::ok("2"));
  const core::ProfileStore saved = saved_profiles(target);
  // The Global profile merged twice into the one there; the other one appended twice.
  ASSERT_EQ(saved.profiles.size(), 3u);
  EXPECT_EQ(saved.profiles[0].id, "global");
  EXPECT_EQ(saved.profiles[1].name, "Wet");
  EXPECT_EQ(saved.profiles[2].name, "Wet");
  EXPECT_NE(saved.profiles[1].id, saved.profiles[2].id);
  EXPECT_NE(saved.profiles[1].id, id);
  EXPECT_EQ(saved.profiles[1].overrides, core::WindOverrides::full(core::presets::by_id("strong")->settings));

  // Each import acts on exactly one profile by its id.
  EXPECT_EQ(target.call("rename_profile", args({{"profileId", saved.profiles[2].id}, {"name", "Dry"}})), Reply::ok("null"));
  EXPECT_EQ(target.call("delete_profile", args({{"profileId", saved.profiles[1].id}})), Reply::ok("null"));
  const core::ProfileStore after = saved_profiles(target);
  ASSERT_EQ(after.profiles.size(), 2u);
  EXPECT_EQ(after.profiles[1].name, "Dry");
}

TEST(ProfileCommands, RefusalsCarryTheirExactTexts) {
  CommandRig rig;
  EXPECT_EQ(rig.call("duplicate_profile", R"({"profileId":"gone"})"), error_reply("That profile no longer exists."));
  EXPECT_EQ(rig.call("apply_preset", R"({"presetId":"gone"})"), error_reply("That preset no longer exists."));
  EXPECT_EQ(rig.call("play_scenario", R"({"scenarioId":"gone"})"), error_reply("That scenario no longer exists."));
  const Reply import = rig.call("import_profiles", R"({"json":"[1,2"})");
  ASSERT_EQ(import.kind, Reply::Kind::CommandError);
  EXPECT_EQ(parsed(import).at("message"), "That file could not be imported.");
  EXPECT_EQ(parsed(import).at("remedy"), "Choose a file that was exported from Borvane.");
  EXPECT_FALSE(parsed(import).at("detail").get<std::string>().empty());
  EXPECT_EQ(rig.daemon->profiles(), core::ProfileStore::with_defaults());
}

TEST(ProfileCommands, ApplyPresetRepliesThePresetsOwnSettings) {
  CommandRig rig;
  core::WindSettings edited = core::WindSettings::defaults();
  edited.masterScale = 12.0F;
  ASSERT_EQ(rig.call("set_wind_settings", json{{"settings", json::parse(bv::json::to_compact(edited))}}.dump()), Reply::ok("null"));
  const auto preset = core::presets::by_id("strong");
  ASSERT_TRUE(preset.has_value());
  EXPECT_EQ(rig.call("apply_preset", R"({"presetId":"strong"})"), Reply::ok(bv::json::to_compact(preset->settings)));
}

// Every command whose save failed: the save's own text as the message, or the command's sentence
// with the text as detail; what changed stays in memory.
TEST(SaveFailures, AreReportedInEachCommandsForm) {
  log::Capture capture;
  CommandRig rig;
  const json made = parsed(rig.call("create_profile", R"({"name":"A","scope":{"kind":"global"}})"));
  const std::string id = made.at("id");
  const std::string text = break_saves(rig);
  ASSERT_FALSE(text.empty());

  const Reply as_message = error_reply(text);
  EXPECT_EQ(rig.call("duplicate_profile", args({{"profileId", id}})), as_message);
  EXPECT_EQ(rig.call("rename_profile", args({{"profileId", id}, {"name", "B"}})), as_message);
  EXPECT_EQ(rig.call("reset_profile", args({{"profileId", id}})), as_message);
  EXPECT_EQ(rig.call("pin_profile", args({{"profileId", id}})), as_message);
  EXPECT_EQ(rig.call("delete_profile", R"({"profileId":"nothing"})"), as_message);
  EXPECT_EQ(rig.call("set_game_enabled", R"({"gameId":"acc","enabled":true})"), as_message);
  const std::string exported = parsed(rig.call("export_profiles", args({{"profileIds", {id}}}))).get<std::string>();
  EXPECT_EQ(rig.call("import_profiles", args({{"json", exported}})), as_message);

  EXPECT_EQ(rig.call("create_profile", R"({"name":"C","scope":{"kind":"global"}})"),
            error_reply("The profile could not be saved.", std::nullopt, text));
  json changed = parsed(rig.call("get_app_settings"));
  changed["startWithOs"] = !changed.at("startWithOs").get<bool>();
  changed["uiRateHz"] = 45;
  EXPECT_EQ(rig.call("set_app_settings", args({{"settings", changed}})),
            error_reply("Your settings could not be saved.", std::nullopt, text));
  EXPECT_TRUE(rig.autostart_calls.empty());  // the login item is left alone after a failed save

  // The changes are in effect for this run.
  const core::ProfileStore store = rig.daemon->profiles();
  EXPECT_EQ(store.get(id)->name, "B");
  EXPECT_EQ(store.pinnedProfileId, id);
  // global, A, its copy, C: the imported A is of global scope and merged into "global"
  EXPECT_EQ(store.profiles.size(), 4u);
  EXPECT_EQ(rig.daemon->app_settings().enabledGames.back(), "acc");
  EXPECT_EQ(rig.daemon->app_settings().uiRateHz, 45.0F);

  // apply_preset still replies its settings; its failed save is logged at warn level.
  const std::size_t warned = capture.find("settings could not be saved").size();
  ASSERT_EQ(rig.call("apply_preset", R"({"presetId":"strong"})").kind, Reply::Kind::Ok);
  rig.daemon->flush_pending_save();
  const auto warnings = capture.find("settings could not be saved");
  ASSERT_GT(warnings.size(), warned);
  EXPECT_EQ(warnings.back().level, log::Level::Warn);
  EXPECT_EQ(warnings.back().field("error"), text);
}

TEST(SaveFailures, RememberingTheControllerIsLoggedAtWarnAndStaysInMemory) {
  log::Capture capture;
  CommandRig rig;
  break_saves(rig);
  const json device = {{"address", "127.0.0.1:9"}, {"transport", "tcp"}, {"label", "Borvane"},
                       {"likelyBorvane", true}, {"identity", json::object()}, {"rssi", nullptr}};
  EXPECT_EQ(rig.call("connect_device", args({{"device", device}})), Reply::ok("null"));
  EXPECT_EQ(rig.daemon->app_settings().lastDeviceAddress, "127.0.0.1:9");
  EXPECT_EQ(rig.daemon->app_settings().lastDeviceTransport, core::TransportKind::Tcp);
  const auto warnings = capture.find("could not save the settings", "bv_app::commands");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, log::Level::Warn);
  EXPECT_EQ(warnings[0].field("what"), "the controller");
  EXPECT_TRUE(warnings[0].field("error").has_value());
}

TEST(SettingsCommands, LanguageAndFanOutputNeverFail) {
  CommandRig rig;
  EXPECT_EQ(rig.call("set_ui_language", R"({"language":"xx-not-a-language"})"), Reply::ok("null"));
  EXPECT_EQ(rig.state->language(), "xx-not-a-language");
  const json fans = parsed(rig.call("get_fan_output"));
  EXPECT_EQ(fans, json::parse(bv::json::to_compact(rig.daemon->snapshot().fans())));
}

TEST(PluginCommands, SetUpFailuresCreateNothingAndAValidFolderGetsThePluginInPlace) {
  CommandRig rig;
  const std::string close = "Make sure Le Mans Ultimate is closed, then try again.";
  const fs::path game = rig.folder.path() / "game";
  fs::create_directories(game);
  const fs::path dll = rig.folder.path() / std::string(telemetry::lmu::kPluginFileName);
  std::ofstream(dll) << "plugin";

  struct Case {
    std::string install_path;
    std::string source;
  };
  const std::vector<Case> refused = {
      {"", dll.string()},
      {"relative/game", dll.string()},
      {(rig.folder.path() / "missing").string(), dll.string()},
      {game.string(), (rig.folder.path() / "elsewhere" / std::string(telemetry::lmu::kPluginFileName)).string()},
      {game.string(), (rig.folder.path() / "wrong-name.dll").string()},
  };
  std::ofstream(rig.folder.path() / "wrong-name.dll") << "plugin";
  for (const Case& c : refused) {
    const Reply reply = rig.call("lmu_install_plugin", args({{"installPath", c.install_path}, {"sourceDll", c.source}}));
    ASSERT_EQ(reply.kind, Reply::Kind::CommandError) << c.install_path << " " << c.source;
    EXPECT_EQ(parsed(reply).at("message"), "The plugin could not be installed.");
    EXPECT_EQ(parsed(reply).at("remedy"), close);
    EXPECT_FALSE(parsed(reply).at("detail").get<std::string>().empty());
  }
  EXPECT_FALSE(fs::exists(fs::current_path() / "Plugins"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "relative"));
  EXPECT_TRUE(fs::is_empty(game));

  // An existing game folder given in full: the game's own subfolders are made.
  EXPECT_EQ(rig.call("lmu_install_plugin", args({{"installPath", game.string()}, {"sourceDll", dll.string()}})), Reply::ok("null"));
  EXPECT_EQ(read_text(game / std::string(telemetry::lmu::kPluginFolder) / std::string(telemetry::lmu::kPluginFileName)), "plugin");
  EXPECT_EQ(rig.call("lmu_enable_plugin", args({{"installPath", game.string()}})), Reply::ok("null"));
  const json status = parsed(rig.call("lmu_plugin_status", args({{"installPath", game.string()}})));
  EXPECT_EQ(status, json::parse(bv::json::to_compact(telemetry::lmu::inspect(game))));
  EXPECT_EQ(rig.call("lmu_enable_plugin", R"({"installPath":""})").kind, Reply::Kind::CommandError);
}

}  // namespace
}  // namespace bv::app::commands::testing
