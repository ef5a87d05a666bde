// Wind settings, application settings, profiles and saving.

#include <utility>

#include "bv/core/log.hpp"
#include "bv/daemon/daemon.hpp"
#include "bv/daemon/persistence.hpp"
#include "bv/wind/smoothing.hpp"

namespace bv::daemon {

// While another computer is being watched, only the master scale is passed on. The other fields
// and the profile id are dropped, and the local settings stay as they are.
void Daemon::apply_wind_settings(core::WindSettings settings, std::optional<std::string> profile_id) {
  if (watching()) {
    (void)remote_client_->forward_master_scale(settings.masterScale);
    return;
  }
  apply_wind_settings_local(std::move(settings), std::move(profile_id));
}

// The settings take effect first and are then kept in a profile if one is found, so a missing
// profile does not stop them from reaching the engine.
void Daemon::apply_wind_settings_local(core::WindSettings settings,
                                       std::optional<std::string> profile_id) {
  // Done before both uses, so the engine and the profile get the same smoothing.
  settings.smoothing = wind::effective(settings.smoothing);
  inputs_->settings.set(settings);
  settings_revision_.fetch_add(1, std::memory_order_relaxed);

  // The target: the named profile, else the active one, else the first global one.
  std::optional<std::string> target = std::move(profile_id);
  if (!target) {
    // The snapshot lock ends with this block, before the state lock is taken, so the two are not
    // nested.
    std::shared_lock lock(snapshot_mutex_);
    target = snapshot_.activeProfileId;
  }
  if (!target) {
    std::shared_lock lock(state_mutex_);
    if (const core::Profile* global = state_.profiles.first_global()) target = global->id;
  }
  if (!target) {
    bv::log::info(kLogTarget, "wind settings applied without a profile to keep them");
    return;
  }

  const std::optional<SessionKey> key = hub_->last_identity();
  core::SessionIds session;
  if (key) {
    session.gameId = key->gameId;
    session.carId = key->carModel;
    session.trackId = key->track;
  }
  bool stored = false;
  {
    std::unique_lock lock(state_mutex_);
    // A global profile takes every field; any other only what differs from what the profiles
    // below it give for this session.
    stored = state_.profiles.store_edit(settings, *target, std::nullopt, session, now_ms(wall_))
                 .has_value();
  }
  if (!stored) {
    bv::log::info(kLogTarget, "wind settings applied; no profile has the id to keep them",
                  {{"profile", *target}});
    return;
  }
  // Only marks a save as pending. The coalescer spaces the writes, so a run of quick edits does
  // not write the file each time.
  request_save();
}

std::expected<void, std::string> Daemon::apply_ui_app_settings(AppSettings settings) {
  std::unique_lock lock(state_mutex_);
  // The remembered controller and its configuration belong to the controller commands.
  settings.lastDeviceAddress = std::move(state_.app.lastDeviceAddress);
  settings.lastDeviceTransport = state_.app.lastDeviceTransport;
  settings.deviceConfig = state_.app.deviceConfig;
  state_.app = std::move(settings);
  return after_app_change(lock);
}

// The callback runs with state_mutex_ held exclusively, so it must not call anything that locks it
// again, such as save().
std::expected<void, std::string> Daemon::update_app_settings(
    const std::function<void(AppSettings&)>& change) {
  std::unique_lock lock(state_mutex_);
  change(state_.app);
  return after_app_change(lock);
}

// Expects the caller's lock to be held and releases it before save(), which locks the same mutex
// and would otherwise block forever.
std::expected<void, std::string> Daemon::after_app_change(std::unique_lock<std::shared_mutex>& lock) {
  state_.app.fanLayout = core::FanLayout::normalised(std::move(state_.app.fanLayout));
  // Published while still locked, so two changes reach the engine in the order in which they were
  // stored.
  inputs_->layout.set(state_.app.fanLayout);
  lock.unlock();
  return save();
}

std::expected<void, std::string> Daemon::update_profiles(
    const std::function<void(core::ProfileStore&)>& change) {
  {
    std::unique_lock lock(state_mutex_);
    change(state_.profiles);
  }
  // Runs after the lock is released and before the save, so the edited profiles take effect even
  // if writing them fails.
  reresolve();
  return save();
}

void Daemon::reresolve() {
  const std::optional<SessionKey> key = hub_->last_identity();
  const core::ResolvedSettings resolved =
      key ? resolve_settings(key->gameId, key->carModel, key->track)
          : resolve_settings(std::nullopt, std::nullopt, std::nullopt);
  install_resolution(resolved);
}

// The id and the chain change under one lock, so a snapshot reader sees them from the same
// resolution.
void Daemon::install_resolution(const core::ResolvedSettings& resolved) {
  inputs_->settings.set(resolved.settings);
  settings_revision_.fetch_add(1, std::memory_order_relaxed);
  std::unique_lock lock(snapshot_mutex_);
  snapshot_.activeProfileId = resolved.activeProfileId;
  snapshot_.profileChain = resolved.chain;
}

// save_order_ is held over both the copy and the write, so an older copy cannot overwrite a newer
// one. The state lock covers only the copy, so slow file access does not hold up other threads.
std::expected<void, std::string> Daemon::save() {
  std::lock_guard order(save_order_);
  PersistedState copy;
  {
    std::shared_lock lock(state_mutex_);
    copy = state_;
  }
  // Counts attempts, so a failed save is included.
  settings_writes_.fetch_add(1, std::memory_order_relaxed);
  auto saved = persistence::save(config_dir_, copy);
  if (!saved) {
    std::string text = saved.error().display();
    bv::log::warn(kLogTarget, "settings could not be saved", {{"error", text}});
    return std::unexpected(std::move(text));
  }
  return {};
}

void Daemon::request_save() { coalescer_->request(); }

void Daemon::flush_pending_save() { (void)coalescer_->flush(); }

}  // namespace bv::daemon
