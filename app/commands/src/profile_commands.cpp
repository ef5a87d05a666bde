// Wind profiles, the built-in presets, and the profile export and import.
//
// Every change goes through Daemon::update_profiles, which applies it under the Daemon's state
// lock, re-resolves the active profile and saves the settings file. A failed save leaves the
// change in memory (the next successful save writes it) and is reported, in most commands as the
// save's own text.

#include <algorithm>

#include "bv/core/wind_overrides.hpp"
#include "bv/daemon/daemon.hpp"
#include "bv/daemon/diagnostics.hpp"
#include "bv/daemon/persistence.hpp"
#include "call.hpp"
#include "codecs.hpp"

namespace bv::app::commands::detail {
namespace {

std::uint64_t now() { return daemon::now_ms(); }

// The save failure's own text as the message, with neither remedy nor detail.
Reply saved_or_fail(const std::expected<void, std::string>& saved) {
  if (!saved) return fail(CommandError::make(saved.error()));
  return ok_null();
}

Reply get_profiles(SyncCall& call) { return ok(call.state.daemon().profiles()); }

Reply create_profile(SyncCall& call) {
  BV_ARG(name, call.args.required<std::string>("name"));
  BV_ARG(scope, call.args.required<core::ProfileScope>("scope"));
  BV_ARG(preset_id, call.args.optional<std::string>("basedOnPreset"));
  // Name and scope as received; an unknown preset id gives a profile without overrides.
  auto profile = core::make_profile(std::move(*name), std::move(*scope),
                                    preset_id->has_value() ? std::optional<std::string_view>(**preset_id) : std::nullopt,
                                    now());
  if (!profile) {
    return fail(CommandError::make("The profile could not be saved.").with_detail(profile.error().text()));
  }
  const auto saved = call.state.daemon().update_profiles(
      [&](core::ProfileStore& store) { store.profiles.push_back(*profile); });
  if (!saved) return fail(CommandError::make("The profile could not be saved.").with_detail(saved.error()));
  return ok(*profile);
}

Reply duplicate_profile(SyncCall& call) {
  BV_ARG(id, call.args.required<std::string>("profileId"));
  // Looked up in a copy: a change made meanwhile (by the phone remote) is not seen.
  const core::ProfileStore store = call.state.daemon().profiles();
  const core::Profile* source = store.get(*id);
  if (source == nullptr) return fail(CommandError::make("That profile no longer exists."));
  auto copy = core::make_duplicate(*source, now());
  if (!copy) return fail(CommandError::make("The profile could not be saved.").with_detail(copy.error().text()));
  const auto saved = call.state.daemon().update_profiles(
      [&](core::ProfileStore& current) { current.profiles.push_back(*copy); });
  if (!saved) return fail(CommandError::make(saved.error()));
  return ok(*copy);
}

Reply rename_profile(SyncCall& call) {
  BV_ARG(id, call.args.required<std::string>("profileId"));
  BV_ARG(name, call.args.required<std::string>("name"));
  // An unknown id renames nothing; the file is saved all the same.
  return saved_or_fail(call.state.daemon().update_profiles(
      [&](core::ProfileStore& store) { store.rename_profile(*id, std::move(*name), now()); }));
}

Reply delete_profile(SyncCall& call) {
  BV_ARG(id, call.args.required<std::string>("profileId"));
  if (*id == core::kGlobalProfileId) {
    return fail(CommandError::make("The Global profile cannot be deleted.")
                    .with_remedy("Reset it instead if you want to start over."));
  }
  return saved_or_fail(call.state.daemon().update_profiles([&](core::ProfileStore& store) {
    std::erase_if(store.profiles, [&](const core::Profile& profile) { return profile.id == *id; });
    if (store.pinnedProfileId == *id) store.pinnedProfileId.reset();
  }));
}

Reply reset_profile(SyncCall& call) {
  BV_ARG(id, call.args.required<std::string>("profileId"));
  return saved_or_fail(call.state.daemon().update_profiles(
      [&](core::ProfileStore& store) { store.reset_profile(*id, now()); }));
}

Reply pin_profile(SyncCall& call) {
  BV_ARG(id, call.args.optional<std::string>("profileId"));
  // Not looked up: an id no profile has is stored as the pin all the same.
  return saved_or_fail(call.state.daemon().update_profiles(
      [&](core::ProfileStore& store) { store.pinnedProfileId = std::move(*id); }));
}

Reply apply_preset(SyncCall& call) {
  BV_ARG(preset_id, call.args.required<std::string>("presetId"));
  BV_ARG(profile_id, call.args.optional<std::string>("profileId"));
  const auto preset = core::presets::by_id(*preset_id);
  if (!preset) return fail(CommandError::make("That preset no longer exists."));
  call.state.daemon().apply_wind_settings(preset->settings, std::move(*profile_id));
  return ok(preset->settings);
}

Reply list_presets(SyncCall&) { return ok(core::presets::all()); }

Reply export_profiles(SyncCall& call) {
  BV_ARG(ids, call.args.required<std::vector<std::string>>("profileIds"));
  const core::ProfileStore store = call.state.daemon().profiles();
  auto text = daemon::persistence::export_profiles(store, *ids);
  if (!text) {
    return fail(CommandError::make("The profiles could not be exported.").with_detail(text.error().text));
  }
  return ok(*text);
}

Reply import_profiles(SyncCall& call) {
  BV_ARG(text, call.args.required<std::string>("json"));
  auto imported = daemon::persistence::import_profiles(*text);
  if (!imported) {
    return fail(CommandError::make("That file could not be imported.")
                    .with_remedy("Choose a file that was exported from Borvane.")
                    .with_detail(imported.error().text));
  }
  // Counts an imported Global profile too, although it merges into the existing one.
  const std::uint64_t count = imported->size();
  const auto saved = call.state.daemon().update_profiles(
      [&](core::ProfileStore& store) { store.absorb(std::move(*imported), now()); });
  if (!saved) return fail(CommandError::make(saved.error()));
  return ok(count);
}

}  // namespace

std::vector<Row> profile_rows() {
  return {
      {"get_profiles", get_profiles},
      {"create_profile", create_profile},
      {"duplicate_profile", duplicate_profile},
      {"rename_profile", rename_profile},
      {"delete_profile", delete_profile},
      {"reset_profile", reset_profile},
      {"pin_profile", pin_profile},
      {"apply_preset", apply_preset},
      {"list_presets", list_presets},
      {"export_profiles", export_profiles},
      {"import_profiles", import_profiles},
  };
}

}  // namespace bv::app::commands::detail
