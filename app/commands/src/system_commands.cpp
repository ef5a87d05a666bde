// The heartbeat status, the diagnostics ring, the telemetry sources and games, the built-in
// simulator and the Le Mans Ultimate plug-in set-up.

#include <filesystem>
#include <system_error>

#include "bv/daemon/daemon.hpp"
#include "bv/daemon/diagnostics_report_json.hpp"
#include "bv/heartbeat/heartbeat.hpp"
#include "call.hpp"
#include "codecs.hpp"

namespace bv::app::commands::detail {
namespace {

namespace lmu = telemetry::lmu;
namespace mock = telemetry::mock;

// Handlers that reach past the daemon's settings into its parts: the diagnostics, the telemetry
// hub and, through the hub, the simulator. The state's heartbeat and the Le Mans Ultimate set-up
// functions are called directly. Failures come back as a CommandError, whose message is either the
// lower layer's own text or a fixed sentence with that text as its detail. The set-up handlers
// check the paths they are given before they call anything that writes.
Reply heartbeat_status(SyncCall& call) {
  return Reply::ok(heartbeat::to_json(call.state.heartbeat().status(*call.state.heartbeat_host())));
}

Reply get_diagnostics(SyncCall& call) { return ok(call.state.daemon().diagnostics_report(call.state.version())); }

// Builds the same report as get_diagnostics, but answers with it rendered as one text instead of a
// structured value.
Reply export_diagnostics(SyncCall& call) {
  return ok(daemon::to_text(call.state.daemon().diagnostics_report(call.state.version())));
}

Reply clear_diagnostics(SyncCall& call) {
  call.state.daemon().diagnostics().clear();
  return ok_null();
}

Reply list_providers(SyncCall& call) { return ok(call.state.daemon().hub().provider_infos()); }

Reply provider_availability(SyncCall& call) {
  const telemetry::AvailabilityList list = call.state.daemon().hub().availabilities();
  return ok(list);
}

Reply use_auto_detection(SyncCall& call) {
  call.state.daemon().hub().use_auto_detection();
  return ok_null();
}

Reply use_simulator(SyncCall& call) {
  // The hub's error text becomes the message itself, so it is what the caller gets to show.
  if (auto used = call.state.daemon().hub().use_simulator(); !used) return fail(CommandError::make(used.error()));
  return ok_null();
}

Reply set_game_enabled(SyncCall& call) {
  BV_ARG(id, call.args.required<std::string>("gameId"));
  BV_ARG(enabled, call.args.required<bool>("enabled"));
  auto& daemon = call.state.daemon();
  // The running hub is told first, then the settings are updated. When the save fails the caller
  // gets the error, and nothing here takes the hub's change back.
  daemon.hub().set_game_enabled(*id, *enabled);
  // One entry at most, moved to the end when enabled again; the others keep their order.
  const auto saved = daemon.update_app_settings([&](daemon::AppSettings& settings) {
    // The erase runs in both cases. With [a, b], enabling a gives [b, a] and disabling a gives
    // [b]; disabling an id that is not listed changes nothing.
    std::erase(settings.enabledGames, *id);
    if (*enabled) settings.enabledGames.push_back(*id);
  });
  if (!saved) return fail(CommandError::make(saved.error()));
  return ok_null();
}

Reply list_scenarios(SyncCall&) { return ok(mock::scenario::all()); }

// A copy of the hub's handle acts on the state the simulator provider reads.
mock::SimulatorHandle simulator(SyncCall& call) { return call.state.daemon().hub().simulator(); }

Reply play_scenario(SyncCall& call) {
  BV_ARG(id, call.args.required<std::string>("scenarioId"));
  // The id is looked up on each call, so an unknown one is answered with an error and whatever the
  // simulator is doing goes on undisturbed.
  auto scenario = mock::scenario::by_id(*id);
  if (!scenario) return fail(CommandError::make("That scenario no longer exists."));
  simulator(call).play(std::move(*scenario));
  return ok_null();
}

Reply stop_scenario(SyncCall& call) {
  simulator(call).stop_scenario();
  return ok_null();
}

Reply get_simulator_inputs(SyncCall& call) { return ok(simulator(call).inputs()); }

Reply set_simulator_inputs(SyncCall& call) {
  BV_ARG(inputs, call.args.required<mock::SimulatorInputs>("inputs"));
  simulator(call).set_inputs(std::move(*inputs));
  return ok_null();
}

Reply lmu_plugin_status(SyncCall& call) {
  BV_ARG(path, call.args.optional<std::string>("installPath"));
  std::optional<std::filesystem::path> folder;
  // The first star reaches the optional inside the argument, the second the text in it. Without a
  // path `folder` stays empty and inspect() is called without one. Unlike the two set-up commands
  // below, the path is not checked here.
  if (*path) folder = std::filesystem::path(**path);
  return ok(lmu::inspect(folder));
}

// The game folder comes from the page: only an existing folder named by its full path is set up,
// so an empty or relative path never creates the game's folder tree in the working folder.
std::expected<std::filesystem::path, std::string> game_folder(const std::string& text) {
  const std::filesystem::path folder(text);
  std::error_code ec;
  // The tests run from left to right, so an empty or relative text such as "games/lmu" is refused
  // before the disk is asked. The error_code form returns false instead of throwing, so a folder
  // that cannot be examined is refused too.
  if (text.empty() || !folder.is_absolute() || !std::filesystem::is_directory(folder, ec)) {
    return std::unexpected("the game folder must be an existing folder given by its full path");
  }
  return folder;
}

// Checked before the game's plug-in folder is made, so a file that is not there creates nothing.
bool plugin_file(const std::string& text) {
  std::error_code ec;
  // A folder is refused as well: only a regular file, or a link that leads to one, passes. A
  // failed look-up counts as not there, because the error_code form does not throw.
  return !text.empty() && std::filesystem::is_regular_file(std::filesystem::path(text), ec);
}

// Shared by both set-up commands and attached to each of their failures, whatever the cause; the
// detail carries the actual reason.
constexpr std::string_view kCloseTheGame = "Make sure Le Mans Ultimate is closed, then try again.";

Reply lmu_install_plugin(SyncCall& call) {
  BV_ARG(path, call.args.required<std::string>("installPath"));
  BV_ARG(source, call.args.required<std::string>("sourceDll"));
  const auto folder = game_folder(*path);
  // The order of the cases matters: `*folder` may only be read once the folder has passed, and the
  // install runs only when both checks have. The first failing check supplies the error. The
  // failures are wrapped in SetupResult so that all branches of the conditional have one type.
  const lmu::SetupResult installed = !folder               ? lmu::SetupResult(std::unexpected(folder.error()))
                                     : !plugin_file(*source) ? lmu::SetupResult(std::unexpected(
                                                                  "the chosen plugin file is not there: " + *source))
                                                           : lmu::install_plugin_from(*folder, *source);
  if (!installed) {
    return fail(CommandError::make("The plugin could not be installed.")
                    .with_remedy(std::string(kCloseTheGame))
                    .with_detail(installed.error()));
  }
  return ok_null();
}

Reply lmu_enable_plugin(SyncCall& call) {
  BV_ARG(path, call.args.required<std::string>("installPath"));
  const auto folder = game_folder(*path);
  // The same pattern with the folder check alone: a refused folder becomes a failed result, so
  // both kinds of failure leave through the one branch below.
  const lmu::SetupResult enabled = folder ? lmu::enable_plugin(*folder) : lmu::SetupResult(std::unexpected(folder.error()));
  if (!enabled) {
    return fail(CommandError::make("The plugin could not be switched on.")
                    .with_remedy(std::string(kCloseTheGame))
                    .with_detail(enabled.error()));
  }
  return ok_null();
}

}  // namespace

// A handler is local to this file, so it can be called by name only through its row here.
std::vector<Row> system_rows() {
  return {
      {"heartbeat_status", heartbeat_status},
      {"get_diagnostics", get_diagnostics},
      {"export_diagnostics", export_diagnostics},
      {"clear_diagnostics", clear_diagnostics},
      {"list_providers", list_providers},
      {"provider_availability", provider_availability},
      {"use_auto_detection", use_auto_detection},
      {"use_simulator", use_simulator},
      {"set_game_enabled", set_game_enabled},
      {"list_scenarios", list_scenarios},
      {"play_scenario", play_scenario},
      {"stop_scenario", stop_scenario},
      {"get_simulator_inputs", get_simulator_inputs},
      {"set_simulator_inputs", set_simulator_inputs},
      {"lmu_plugin_status", lmu_plugin_status},
      {"lmu_install_plugin", lmu_install_plugin},
      {"lmu_enable_plugin", lmu_enable_plugin},
  };
}

}  // namespace bv::app::commands::detail
