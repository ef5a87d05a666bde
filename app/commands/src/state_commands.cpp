// The live snapshot, the application settings and language, the wind settings and the control
// mode.

#include <algorithm>

#include "bv/app/shell/autostart.hpp"
#include "bv/daemon/daemon.hpp"
#include "call.hpp"
#include "codecs.hpp"

namespace bv::app::commands::detail {
namespace {

// Handlers that read or change the daemon's live state, and the table that makes them reachable by
// name. A handler reads its named arguments with BV_ARG, passes them to the daemon (the language
// goes to the shared state instead) and answers with the value asked for, or with ok_null() when
// there is none.
Reply get_snapshot(SyncCall& call) { return ok(call.state.daemon().snapshot()); }

Reply get_app_settings(SyncCall& call) { return ok(call.state.daemon().app_settings()); }

Reply set_app_settings(SyncCall& call) {
  BV_ARG(settings, call.args.required<daemon::AppSettings>("settings"));
  auto& daemon = call.state.daemon();
  // Both flags are copied before the call below: the daemon's settings are about to be replaced,
  // and `settings` is moved from.
  const bool was_starting_with_os = daemon.app_settings().startWithOs;
  const bool start_with_os = settings->startWithOs;
  // Saving comes first, so a failed save returns before the autostart entry is touched.
  if (auto saved = daemon.apply_ui_app_settings(std::move(*settings)); !saved) {
    return fail(CommandError::make("Your settings could not be saved.").with_detail(saved.error()));
  }
  // Saving with the flag unchanged leaves the autostart entry alone; a platform callback, when
  // set, replaces the shell's own function.
  if (start_with_os != was_starting_with_os) {
    if (call.platform.sync_autostart) {
      call.platform.sync_autostart(start_with_os);
    } else {
      shell::sync_autostart(start_with_os);
    }
  }
  return ok_null();
}

Reply set_ui_language(SyncCall& call) {
  BV_ARG(language, call.args.required<std::string>("language"));
  call.state.set_language(std::move(*language));
  return ok_null();
}

Reply get_wind_settings(SyncCall& call) { return ok(call.state.daemon().wind_settings()); }

Reply set_wind_settings(SyncCall& call) {
  BV_ARG(settings, call.args.required<core::WindSettings>("settings"));
  // May be left out; the daemon then receives an empty optional.
  BV_ARG(profile_id, call.args.optional<std::string>("profileId"));
  // A failed save of the settings file is logged by the Daemon and not reported.
  call.state.daemon().apply_wind_settings(std::move(*settings), std::move(*profile_id));
  return ok_null();
}

Reply get_fan_output(SyncCall& call) { return ok(call.state.daemon().snapshot().fans()); }

Reply get_control_mode(SyncCall& call) { return ok(call.state.daemon().control_mode()); }

Reply set_control_mode(SyncCall& call) {
  BV_ARG(mode, call.args.required<daemon::ControlMode>("mode"));
  call.state.daemon().set_control_mode(std::move(*mode));
  return ok_null();
}

// Levels outside 0..100 % are held at the nearer end; a level that is not a number cannot
// arrive in JSON.
float percent(float level) { return std::clamp(level, 0.0F, 100.0F); }

Reply set_manual_output(SyncCall& call) {
  BV_ARG(left, call.args.required<float>("left"));
  BV_ARG(right, call.args.required<float>("right"));
  BV_ARG(linked, call.args.required<bool>("linked"));
  // Each side is clamped by itself: 120 becomes 100 and -5 becomes 0. `linked` is only passed on;
  // it does not make the sides equal here.
  call.state.daemon().set_control_mode(daemon::control::Manual{percent(*left), percent(*right), *linked});
  return ok_null();
}

}  // namespace

// The text is the name a caller sends.
std::vector<Row> state_rows() {
  return {
      {"get_snapshot", get_snapshot},
      {"get_app_settings", get_app_settings},
      {"set_app_settings", set_app_settings},
      {"set_ui_language", set_ui_language},
      {"get_wind_settings", get_wind_settings},
      {"set_wind_settings", set_wind_settings},
      {"get_fan_output", get_fan_output},
      {"get_control_mode", get_control_mode},
      {"set_control_mode", set_control_mode},
      {"set_manual_output", set_manual_output},
  };
}

}  // namespace bv::app::commands::detail
