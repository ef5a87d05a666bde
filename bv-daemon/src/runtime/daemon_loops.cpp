// The Daemon's side of the telemetry and engine threads: one telemetry poll, the tick sink and
// the snapshot refresh.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "bv/core/log.hpp"
#include "bv/daemon/daemon.hpp"

namespace bv::daemon {

// The body of the telemetry thread. The stop flag is tested once per round, so a stop takes effect
// after the current poll and its pause.
void Daemon::run_telemetry_loop() {
  while (!inputs_->stop.load()) {
    poll_telemetry();
    sleeper_.sleep_for(kTelemetryPollPause);
  }
}

// A new frame is stored for the engine, and the profile is resolved again only if the game, car or
// track changed. Without a frame, the old one either ages or, when no provider is active, is
// dropped together with its session.
void Daemon::poll_telemetry() {
  std::optional<core::TelemetryFrame> frame = hub_->poll();
  if (!frame) {
    // An active provider that delivered nothing: the stored frame just ages.
    if (hub_->active_provider_id()) return;
    // Testing and clearing happen in one write access. The result lets the cleanup below run once,
    // when the frame goes away, and not on each idle poll.
    const bool had_frame = inputs_->frame.write([](std::optional<core::TelemetryFrame>& stored) {
      const bool had = stored.has_value();
      stored.reset();
      return had;
    });
    if (!had_frame) return;
    inputs_->frame_at.set(std::nullopt);
    // Must come before reresolve(), which takes its session from the last identity and would
    // otherwise install the old car's settings again. It also makes the next frame count as a new
    // session, even for the same car.
    hub_->clear_last_identity();
    reresolve();
    return;
  }

  // The key is taken first because the frame is moved away on the next line.
  SessionKey key = session_key_of(hub_->active_provider_id(), *frame);
  inputs_->frame.set(std::move(frame));
  inputs_->frame_at.set(clock_.now());

  const std::optional<SessionKey> last = hub_->last_identity();
  // Within one session this ends the round, so ordinary frames neither resolve settings nor raise
  // the settings revision.
  if (last && *last == key) return;

  hub_->set_last_identity(key.gameId, key.carModel, key.track);
  const core::ResolvedSettings resolved = resolve_settings(key.gameId, key.carModel, key.track);
  // An absent part is written as an empty value.
  bv::log::info(kLogTarget, "profile re-resolved",
                {{"car", key.carModel.value_or(std::string())},
                 {"track", key.track.value_or(std::string())},
                 {"profile", resolved.activeProfileId.value_or(std::string())}});
  install_resolution(resolved);
}

// Fans are sent on every tick, the snapshot is refreshed only on each n-th. With 100 Hz measured
// and a UI rate of 25 Hz, n is 4, so ticks 0, 4 and 8 refresh it.
void Daemon::on_tick(const TickReport& report) {
  devices_->send_fans(report.fans);
  const std::uint64_t tick = ticks_.fetch_add(1, std::memory_order_relaxed);
  float ui_rate = 0.0F;
  {
    // The lock covers just this copy, so state_mutex_ is free again before refresh_snapshot()
    // takes snapshot_mutex_.
    std::shared_lock lock(state_mutex_);
    ui_rate = state_.app.uiRateHz;
  }
  if (tick % snapshot_every(report.measuredRateHz, ui_rate) != 0) return;
  refresh_snapshot(report, tick);
}

// The exclusive lock is held for the whole update, so a reader under the same mutex cannot see
// values of two ticks mixed. The active profile and its chain are left alone, since
// install_resolution() writes those.
void Daemon::refresh_snapshot(const TickReport& report, std::uint64_t tick) {
  std::unique_lock lock(snapshot_mutex_);
  UiSnapshot& s = snapshot_;
  const wind::EngineOutput& out = report.output;
  s.tick = tick;
  // Fan outputs are in permille and the snapshot is in percent: 425 becomes 42.5. Left and right
  // take the first two places, which UiSnapshot::fans() relies on.
  s.fanOutputs = {report.fans.left / 10.0F,     report.fans.right / 10.0F,
                  report.fans.extra[0] / 10.0F, report.fans.extra[1] / 10.0F,
                  report.fans.extra[2] / 10.0F, report.fans.extra[3] / 10.0F};
  s.fanLeftPercent = out.leftPercent;
  s.fanRightPercent = out.rightPercent;
  s.basePercent = out.basePercent;
  s.demandPercent = out.demandPercent;
  s.directionalBias = out.directionalBias;
  s.effectAcceleration = out.contributions[0];
  s.effectBraking = out.contributions[1];
  s.effectGearShift = out.contributions[2];
  s.effectDrs = out.contributions[3];
  s.fanBoosting = out.boosting;
  // The cast goes by number, so both enums must keep their modes in the same order.
  s.engineMode = static_cast<EngineModeDto>(out.mode);
  inputs_->mode.read([&](const ControlMode& mode) { s.controlMode = mode; });
  s.engineHz = report.measuredRateHz;
  inputs_->frame.read([&](const std::optional<core::TelemetryFrame>& frame) { s.telemetry = frame; });
  const std::optional<core::MonoTime> frame_at = inputs_->frame_at.get();
  if (frame_at) {
    const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - *frame_at);
    // A negative age is raised to 0 first, because as an unsigned number it would become a huge
    // one.
    s.telemetryAgeMs = static_cast<std::uint64_t>(std::max<std::int64_t>(0, age.count()));
  } else {
    s.telemetryAgeMs.reset();
  }
  s.detection = hub_->detection();
  s.activeGameId = hub_->active_provider_id();
  // Id and progress from one read, so that both always belong to the same scenario.
  if (auto play = hub_->simulator().playing()) {
    s.scenarioProgress = play->progress;
    s.scenarioId = std::move(play->id);
  } else {
    s.scenarioProgress.reset();
    s.scenarioId.reset();
  }
  s.settingsRevision = settings_revision_.load(std::memory_order_relaxed);

  // A local copy, so its strings and lists can be moved into the snapshot below.
  DeviceState device = devices_->state();
  s.connection = device.connection;
  s.transport = device.transport;
  s.device = std::move(device.identity);
  s.deviceStatus = std::move(device.status);
  s.link = device.stats;
  s.deviceError = std::move(device.error);
  s.deviceErrorRemedy = std::move(device.error_remedy);
  s.deviceErrorKey = std::move(device.error_key);
  s.deviceErrorRemedyKey = std::move(device.error_remedy_key);
  s.deviceWifi = std::move(device.wifi);
  s.wifiNetworks = std::move(device.wifi_networks);
  s.otaProgress = std::move(device.ota);
}

}  // namespace bv::daemon
