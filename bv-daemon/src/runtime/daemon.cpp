// Building, starting and stopping the Daemon; reading; control modes; the controller.

#include "bv/daemon/daemon.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "bv/core/log.hpp"
#include "bv/daemon/persistence.hpp"
#include "standalone_parts.hpp"

namespace bv::daemon {
namespace {

// Linux allows 15 characters and the terminating null for a thread name. A longer name is refused
// and, as the result is dropped, the thread would just keep its old name.
void name_this_thread(const char* name) { (void)::pthread_setname_np(::pthread_self(), name); }

// Ends the process, as the Daemon cannot run without either loop. The log is flushed first because
// abort runs no destructors and would lose buffered lines; stderr gets the same text.
[[noreturn]] void thread_creation_failed(std::string_view what, const std::system_error& e) {
  const std::string text = fmt::format("{} {}", what, e.what());
  bv::log::error(Daemon::kLogTarget, text);
  bv::log::flush();
  std::fprintf(stderr, "%s\n", text.c_str());
  std::abort();
}

// Joins a thread, or lets it go when it is the calling one (the last reference to the Daemon
// can be dropped on one of its own threads).
void finish(std::thread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

}  // namespace

// Loads the saved state and builds the Daemon from it. The load has to come before config_dir is
// moved away, and the fan layout is normalised before the constructor copies it into the engine's
// inputs. The notice from loading goes back to the caller next to the Daemon.
Daemon::Created Daemon::create(std::filesystem::path config_dir, DaemonParts parts) {
  persistence::Loaded loaded = persistence::load(config_dir);
  loaded.state.app.fanLayout = core::FanLayout::normalised(std::move(loaded.state.app.fanLayout));
  auto daemon = std::make_shared<Daemon>(Key{}, std::move(config_dir), std::move(loaded.state),
                                         std::move(parts));
  return {std::move(daemon), std::move(loaded.notice)};
}

// The clocks and the sleeper are dereferenced at once, so parts has to supply all three. The
// factories for the remote server, the devices and the remote client may be empty; the standalone
// ones then take their place.
Daemon::Daemon(Key, std::filesystem::path config_dir, PersistedState state, DaemonParts parts)
    : config_dir_(std::move(config_dir)),
      clock_(*parts.monotonic),
      wall_(*parts.wall),
      sleeper_(*parts.sleeper),
      firmware_permit_held_(std::move(parts.firmware_permit_held)),
      state_(std::move(state)),
      diagnostics_(*parts.wall) {
  // In this order: resolution without a session, engine inputs, telemetry hub, snapshot, remote
  // server, device manager, (the diagnostics ring, already empty), remote client.
  const core::ResolvedSettings resolved =
      state_.profiles.resolve(std::nullopt, std::nullopt, std::nullopt);
  inputs_ = std::make_shared<LoopInputs>(state_.app.fanLayout, resolved.settings);
  hub_ = std::make_shared<TelemetryHub>(state_.app.enabledGames, clock_);
  snapshot_.activeProfileId = resolved.activeProfileId;
  snapshot_.profileChain = resolved.chain;
  remote_ = parts.remote_server ? parts.remote_server() : standalone::remote_server();
  devices_ = parts.devices ? parts.devices() : standalone::devices();
  // Comes after remote_ is set, because the factory is given that server's instance id.
  remote_client_ = parts.remote_client ? parts.remote_client(remote_->instance_id())
                                       : standalone::remote_client();
  // The callback holds a plain pointer. A shared one is not available yet inside the constructor,
  // and it would make the Daemon own itself through its coalescer.
  coalescer_ = std::make_unique<SaveCoalescer>([this] { (void)save(); }, clock_);
}

// Each running loop holds a shared reference, so this runs only after the loops have let go,
// possibly on one of their own threads. A thread object that was never joined still has to be
// joined or detached here, since destroying it joinable would terminate the process.
Daemon::~Daemon() {
  inputs_->stop.store(true);
  finish(engine_thread_);
  finish(telemetry_thread_);
}

// Starts the two loops and, if the settings ask for it, the remote server. It works once per
// Daemon: the flag is never reset, so a call after a stop only logs a warning.
void Daemon::start() {
  if (started_.exchange(true)) {
    bv::log::warn(kLogTarget, "the runtime was already started");
    return;
  }
  // Read once for the engine loop. A rate changed in the settings later does not reach the loop
  // through this value.
  const float rate = app_settings().engineRateHz;
  std::shared_ptr<Daemon> self = shared_from_this();

  try {
    std::lock_guard lock(telemetry_thread_mutex_);
    telemetry_thread_ = std::thread([self] {
      name_this_thread("bv-telemetry");
      self->run_telemetry_loop();
    });
  } catch (const std::system_error& e) {
    thread_creation_failed("telemetry thread", e);
  }
  try {
    // The loop keeps references into the Daemon, namely its inputs, clock and sleeper. The
    // captured self outlives the local loop and so keeps them valid until run returns.
    std::thread engine([self, rate] {
      name_this_thread("bv-engine");
      EngineLoop loop = self->make_engine_loop(rate);
      loop.run();
    });
    std::unique_lock lock(engine_thread_mutex_);
    // Assigning to a std::thread that is still joinable terminates the process, so an older one is
    // let go first.
    if (engine_thread_.joinable()) engine_thread_.detach();
    engine_thread_ = std::move(engine);
  } catch (const std::system_error& e) {
    thread_creation_failed("engine thread", e);
  }
  bv::log::info(kLogTarget, "engine loop started", {{"rate_hz", rate}});

  const AppSettings settings = app_settings();
  if (settings.remoteEnabled) {
    // Held weakly, so that a start still under way in the server does not keep the Daemon alive.
    // The warning is logged in any case, but recorded only while the Daemon exists.
    std::weak_ptr<Daemon> weak = self;
    remote_->start_at_launch(settings.remotePort, [weak](std::string error) {
      bv::log::warn(kLogTarget, fmt::format("remote server could not start: {}", error));
      if (auto daemon = weak.lock()) daemon->diagnostics_.record("warn", "remote", std::move(error));
    });
  }
}

// Returns once the engine has ended, unless it is called on the engine's own thread, which is
// detached instead. The lock is kept during the join, so a second caller also waits for the end.
// Moving the thread out leaves an empty one behind, which makes later calls and the destructor
// pass over it.
void Daemon::stop_engine() {
  inputs_->stop.store(true);
  std::unique_lock lock(engine_thread_mutex_);
  std::thread engine = std::move(engine_thread_);
  finish(engine);
}

void Daemon::stop_loops() {
  stop_engine();
  std::thread telemetry;
  {
    std::lock_guard lock(telemetry_thread_mutex_);
    telemetry = std::move(telemetry_thread_);
  }
  // Joined after the lock is released, so the telemetry thread can end even if something else
  // needs that mutex meanwhile.
  finish(telemetry);
}

EngineLoop Daemon::make_engine_loop(float configured_rate_hz) {
  return EngineLoop(
      *inputs_, [this](const TickReport& report) { on_tick(report); }, configured_rate_hz, clock_,
      sleeper_);
}

// ---- Reading ---------------------------------------------------------------------------------

AppSettings Daemon::app_settings() const {
  std::shared_lock lock(state_mutex_);
  return state_.app;
}

ControlMode Daemon::control_mode() const { return inputs_->mode.get(); }

core::WindSettings Daemon::wind_settings() const { return inputs_->settings.get(); }

core::ProfileStore Daemon::profiles() const {
  std::shared_lock lock(state_mutex_);
  return state_.profiles;
}

UiSnapshot Daemon::snapshot() const {
  // A snapshot from the watched computer wins over the local one. Its age is not checked here,
  // unlike in watching(), so an old one can still be shown while mode changes already apply
  // locally.
  if (std::optional<UiSnapshot> watched = remote_client_->latest_snapshot()) return std::move(*watched);
  std::shared_lock lock(snapshot_mutex_);
  return snapshot_;
}

core::ResolvedSettings Daemon::resolve_settings(std::optional<std::string_view> game,
                                                std::optional<std::string_view> car,
                                                std::optional<std::string_view> track) const {
  std::shared_lock lock(state_mutex_);
  return state_.profiles.resolve(game, car, track);
}

// True only if each check passes: no recent telemetry frame, no manual or other active mode, fans
// at zero and no firmware work. The cheap reads come first and each failure returns at once.
bool Daemon::safe_to_restart() const {
  const std::optional<core::MonoTime> frame_at = inputs_->frame_at.get();
  // The cast cuts off fractions, so 9.9 seconds count as 9 and the quiet time has to pass in full
  // seconds. If no frame was ever seen, this check does not hold back the restart.
  if (frame_at && std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - *frame_at) <
                      kRestartQuietTime) {
    return false;
  }
  const bool quiet_mode = inputs_->mode.read(
      [](const ControlMode& m) { return m.is_telemetry() || m.is_disabled(); });
  if (!quiet_mode) return false;
  {
    std::shared_lock lock(snapshot_mutex_);
    if (!(snapshot_.fans() == core::FanOutput{})) return false;
  }
  // A restart in the middle of firmware work could leave the controller without firmware.
  if (devices_->ota_running()) return false;
  // An absent callback counts as no permit held.
  if (firmware_permit_held_ && firmware_permit_held_()) return false;
  return true;
}

// ---- Control modes ---------------------------------------------------------------------------

bool Daemon::watching() const {
  // A watched computer whose snapshots stopped arriving is not steered blind: changes apply
  // here again until it is heard from.
  return remote_client_->is_watching() && remote_client_->has_fresh_snapshot();
}

// While another computer is watched, telemetry, manual and disabled are sent there and the local
// mode stays as it is. Any other mode has no forwarding call and is applied here even then.
void Daemon::set_control_mode(ControlMode mode) {
  if (watching()) {
    RemoteClientLink& link = *remote_client_;
    const bool forwarded = std::visit(
        [&](const auto& m) {
          using M = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<M, control::Telemetry>) {
            (void)link.forward_unmute();
            return true;
          } else if constexpr (std::is_same_v<M, control::Manual>) {
            (void)link.forward_manual(m.left, m.right, m.linked);
            return true;
          } else if constexpr (std::is_same_v<M, control::Disabled>) {
            (void)link.forward_mute();
            return true;
          } else {
            return false;
          }
        },
        static_cast<const ControlMode::variant&>(mode));
    if (forwarded) return;
  }
  set_control_mode_local(std::move(mode));
}

void Daemon::set_control_mode_local(ControlMode mode) {
  // The level is tested first so that the mode's text is built only when it will be logged. The
  // text is needed before the move below.
  if (bv::log::enabled(bv::log::Level::Debug, kLogTarget)) {
    bv::log::debug(kLogTarget, "control mode changed", {{"mode", text_form(mode)}});
  }
  inputs_->mode.set(std::move(mode));
}

void Daemon::mute_for_firmware() {
  // Notes whether the wind was on before it is switched off. If the user had disabled it already,
  // the note is false and resume_after_firmware leaves it off.
  const bool was_on = !inputs_->mode.read([](const ControlMode& m) { return m.is_disabled(); });
  muted_for_firmware_.store(was_on, std::memory_order_release);
  set_control_mode_local(control::Disabled{});
}

void Daemon::resume_after_firmware() {
  // The wind comes back in telemetry mode, also when it was manual before; the manual speeds are
  // not kept.
  if (take_muted_for_firmware()) set_control_mode_local(control::Telemetry{});
}

bool Daemon::take_muted_for_firmware() {
  // Reads and clears the note in one step, so of several callers only one gets true and the wind
  // is resumed once per mute.
  return muted_for_firmware_.exchange(false, std::memory_order_acq_rel);
}

// ---- The controller --------------------------------------------------------------------------

void Daemon::connect_device(core::DiscoveredDevice device) {
  diagnostics_.record("info", "device", "connecting to " + device.label);
  // The link's tasks outlive no Daemon: they hold it weakly.
  std::weak_ptr<Daemon> weak = weak_from_this();
  devices_->connect(std::move(device), [weak](const link::LinkEvent& event) {
    if (auto daemon = weak.lock()) daemon->on_device_event(event);
  });
}

}  // namespace bv::daemon
