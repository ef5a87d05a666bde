#pragma once
// The Daemon owns the running system: the settings and profiles, the engine inputs, the
// telemetry hub, the controller connection, the phone-remote server and client, the live
// snapshot, the diagnostics ring and the two background threads. One exists per process; it is
// shared by reference counting and every operation may be called from any thread.
//
// Lock order. Each lock is held only to copy data in or out (or, for `state`, to run one
// resolution), and no lock is held across a wait, a file write or a network send, with the
// exceptions named below. Nesting exists only in these orders:
//   1. `state` (write) -> the engine inputs' `layout` (write): update_app_settings and
//      apply_ui_app_settings.
//   2. `snapshot` (write) -> the engine inputs' `mode`, `frame`, `frame_at` (read), the
//      telemetry hub's registry mutex, the simulator's locks, the device state's read lock
//      (inside DeviceManagerPort::state): the snapshot refresh in on_tick. No code holding one
//      of those takes `snapshot`.
//   3. `engine_thread` (write), held while joining the engine thread (stop_loops, shutdown).
//   4. `save_order` -> `state` (read): a save copies the state and writes it with `save_order`
//      held, so that copies reach the file in the order they were taken. Only saves take it;
//      the settings file's own lock (persistence.hpp) is taken inside it.
//   5. the diagnostics ring (read) -> the engine inputs' `settings` (read), then, twice, the
//      telemetry hub's registry mutex: diagnostics_report. Recorders take the ring's lock alone.
// Every other lock here is taken alone: the engine inputs' `settings`, the hub's identity lock,
// the remote client's locks.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>

#include "bv/core/clock.hpp"
#include "bv/core/device.hpp"
#include "bv/core/profile_store.hpp"
#include "bv/core/settings.hpp"
#include "bv/daemon/app_settings.hpp"
#include "bv/daemon/control_mode.hpp"
#include "bv/daemon/device_manager_port.hpp"
#include "bv/daemon/diagnostics.hpp"
#include "bv/daemon/diagnostics_report.hpp"
#include "bv/daemon/engine_loop.hpp"
#include "bv/daemon/loop_inputs.hpp"
#include "bv/daemon/persisted_state.hpp"
#include "bv/daemon/persistence.hpp"
#include "bv/daemon/remote_client_link.hpp"
#include "bv/daemon/remote_server_port.hpp"
#include "bv/daemon/save_coalescer.hpp"
#include "bv/core/sleeper.hpp"
#include "bv/daemon/telemetry_hub.hpp"
#include "bv/daemon/ui_snapshot.hpp"

namespace bv::daemon {

// What a Daemon is built from besides its configuration folder. Everything has a default: the
// real clocks and sleeping; the parts not given run without a controller connection, without
// the phone-remote server and without watching another computer. The clocks and the sleeper
// must outlive the Daemon.
struct DaemonParts {
  const core::MonotonicClock* monotonic = &core::system_monotonic_clock();
  const core::WallClock* wall = &core::system_wall_clock();
  core::Sleeper* sleeper = &core::system_sleeper();
  // Made in this order by Daemon::create; the client is given the server's instance id.
  std::function<std::shared_ptr<RemoteServerPort>()> remote_server;
  std::function<std::shared_ptr<DeviceManagerPort>()> devices;
  std::function<std::shared_ptr<RemoteClientLink>(const std::string& instance_id)> remote_client;
  // Whether the process-wide firmware permit is held (a USB flash or the start of a wireless
  // update is under way).
  std::function<bool()> firmware_permit_held;
};

class Daemon : public std::enable_shared_from_this<Daemon> {
  struct Key {
    explicit Key() = default;
  };

 public:
  static constexpr std::string_view kLogTarget = "bv_daemon::daemon";
  // A watched computer's snapshot counts as live for this long after it arrived.
  static constexpr std::chrono::seconds kWatchedSnapshotLife{2};
  // safe_to_restart waits this long after the last telemetry frame.
  static constexpr std::chrono::seconds kRestartQuietTime{30};
  static constexpr std::chrono::milliseconds kTelemetryPollPause{10};

  struct Created {
    std::shared_ptr<Daemon> daemon;
    std::optional<persistence::Notice> warning;  // for the user, about the settings file
  };
  // Loads the settings file and builds everything; starts nothing.
  static Created create(std::filesystem::path config_dir, DaemonParts parts = {});

  Daemon(Key, std::filesystem::path config_dir, PersistedState state, DaemonParts parts);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Starts the threads bv-telemetry and bv-engine (the engine at "engineRateHz" as set now) and,
  // when "remoteEnabled" is set, the phone-remote server. Only the first call does anything.
  void start();
  // Sets the stop flag and joins both threads (the engine thread under `engine_thread`). Safe
  // to call more than once, also before start.
  void stop_loops();

  // ---- Reading -------------------------------------------------------------------------------
  AppSettings app_settings() const;
  ControlMode control_mode() const;
  core::WindSettings wind_settings() const;
  core::ProfileStore profiles() const;
  // The watched computer's snapshot while one is fresh, else a copy of the local one.
  UiSnapshot snapshot() const;
  core::ResolvedSettings resolve_settings(std::optional<std::string_view> game,
                                          std::optional<std::string_view> car,
                                          std::optional<std::string_view> track) const;
  // Whether an application restart would disturb nobody: no telemetry for 30 s, the wind
  // following telemetry or off, all fans at 0, and no firmware work under way.
  bool safe_to_restart() const;
  // Everything the diagnostics page and a support request need, with the given application
  // version; the ring's events copied under its read lock. Never fails.
  DiagnosticsReport diagnostics_report(std::string_view app_version) const;

  // ---- Control modes -------------------------------------------------------------------------
  // Telemetry, manual and disabled go to the watched computer while one is watched (and its
  // snapshot is fresh); everything else applies here.
  void set_control_mode(ControlMode mode);
  void set_control_mode_local(ControlMode mode);
  // Switch the local wind off for firmware work, remembering whether it was on; a watched
  // computer is never touched.
  void mute_for_firmware();
  // Back to telemetry, here, if mute_for_firmware switched the wind off.
  void resume_after_firmware();
  // Clears the muted-for-firmware flag; true if it was set (the wind must then resume).
  bool take_muted_for_firmware();

  // ---- Settings and profiles -----------------------------------------------------------------
  // The master scale goes to the watched computer while one is watched; otherwise local.
  void apply_wind_settings(core::WindSettings settings, std::optional<std::string> profile_id);
  // New engine settings (smoothing preset expanded), revision + 1, the target profile's
  // overrides rewritten and a save requested. The save is coalesced (see save_coalescer.hpp);
  // its failure is logged, nobody is told.
  void apply_wind_settings_local(core::WindSettings settings, std::optional<std::string> profile_id);
  // The settings page: everything but the remembered controller and its configuration; saves.
  std::expected<void, std::string> apply_ui_app_settings(AppSettings settings);
  std::expected<void, std::string> update_app_settings(const std::function<void(AppSettings&)>& change);
  // Applies the change, re-resolves (also when it changed nothing), saves.
  std::expected<void, std::string> update_profiles(
      const std::function<void(core::ProfileStore&)>& change);
  // Resolves the last session identity and installs the result.
  void reresolve();
  // Writes the settings file now. A failure is logged at warn level and returned.
  std::expected<void, std::string> save();
  // Asks for a coalesced save (at most one write per 250 ms, the last state always written).
  void request_save();
  // Writes a coalesced save that is still pending, at once.
  void flush_pending_save();

  // ---- The controller ------------------------------------------------------------------------
  // Starts connecting in the background; the link's events reach `on_device_event`.
  void connect_device(core::DiscoveredDevice device);
  // Ends the controller connection and records it; completes once the link has stopped (a few
  // seconds at most), without holding a thread of the caller's executor meanwhile. The
  // remembered controller stays remembered.
  asio::awaitable<void> disconnect_device();
  // What the running link reports, after the device manager took it in: the controller's log
  // lines and errors into the diagnostics ring, the wind back on after a wireless update.
  void on_device_event(const link::LinkEvent& event);

  // ---- Stopping ------------------------------------------------------------------------------
  // The orderly stop: the local wind off and the engine thread joined, then the fans sent to
  // zero (so no later tick replaces that frame) and given `kShutdownFanSettle` from that frame's
  // write, the phone remote and the watched computer let go, the controller link closed, the
  // providers shut down and the settings saved. Every wait is bounded; safe to run twice, also
  // at once.
  static constexpr std::chrono::milliseconds kShutdownFanSettle{150};
  void shutdown();

  // ---- The loops -----------------------------------------------------------------------------
  // One telemetry poll: stores a new frame with its arrival time and re-resolves the profiles
  // when the game, car or track changed.
  void poll_telemetry();
  // The engine tick's sink: fans first, then every N-th tick the snapshot refresh.
  void on_tick(const TickReport& report);
  // The engine loop this Daemon's engine thread runs (at the given configured rate).
  EngineLoop make_engine_loop(float configured_rate_hz);

  // ---- Parts ---------------------------------------------------------------------------------
  const std::filesystem::path& config_dir() const { return config_dir_; }
  LoopInputs& inputs() { return *inputs_; }
  TelemetryHub& hub() { return *hub_; }
  Diagnostics& diagnostics() { return diagnostics_; }
  DeviceManagerPort& devices() { return *devices_; }
  RemoteClientLink& remote_client() { return *remote_client_; }
  RemoteServerPort& remote_server() { return *remote_; }
  SaveCoalescer& pending_save() { return *coalescer_; }
  std::uint64_t ticks() const { return ticks_.load(std::memory_order_relaxed); }
  std::uint64_t settings_revision() const {
    return settings_revision_.load(std::memory_order_relaxed);
  }
  // Settings file writes attempted (successful or not).
  std::uint64_t settings_writes() const { return settings_writes_.load(std::memory_order_relaxed); }

 private:
  bool watching() const;
  void install_resolution(const core::ResolvedSettings& resolved);
  // Sets the stop flag and joins the engine thread under `engine_thread`.
  void stop_engine();
  void run_telemetry_loop();
  void refresh_snapshot(const TickReport& report, std::uint64_t tick);
  std::expected<void, std::string> after_app_change(std::unique_lock<std::shared_mutex>& lock);

  std::filesystem::path config_dir_;
  const core::MonotonicClock& clock_;
  const core::WallClock& wall_;
  core::Sleeper& sleeper_;
  std::function<bool()> firmware_permit_held_;

  mutable std::shared_mutex state_mutex_;
  PersistedState state_;
  std::shared_ptr<LoopInputs> inputs_;
  std::shared_ptr<TelemetryHub> hub_;
  mutable std::shared_mutex snapshot_mutex_;
  UiSnapshot snapshot_;
  std::shared_ptr<RemoteServerPort> remote_;
  std::shared_ptr<DeviceManagerPort> devices_;
  Diagnostics diagnostics_;
  std::shared_ptr<RemoteClientLink> remote_client_;

  std::atomic<std::uint64_t> ticks_{0};
  std::atomic<std::uint64_t> settings_revision_{0};
  std::atomic<bool> muted_for_firmware_{false};
  std::atomic<bool> started_{false};
  std::atomic<std::uint64_t> settings_writes_{0};

  std::shared_mutex engine_thread_mutex_;
  std::thread engine_thread_;
  std::mutex telemetry_thread_mutex_;
  std::thread telemetry_thread_;

  std::mutex save_order_;
  // Last: destroyed first, so its final flush still finds the state.
  std::unique_ptr<SaveCoalescer> coalescer_;
};

}  // namespace bv::daemon
