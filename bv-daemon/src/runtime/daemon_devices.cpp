// The controller's events as the Daemon takes them, the disconnect on request and the orderly
// stop.

#include <thread>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "bv/core/log.hpp"
#include "bv/daemon/daemon.hpp"

namespace bv::daemon {

void Daemon::on_device_event(const link::LinkEvent& event) {
  if (const auto* log = std::get_if<link::link_event::Log>(&event)) {
    diagnostics_.record(firmware_level_text(log->level), "firmware", log->message);
  } else if (const auto* error = std::get_if<link::link_event::Error>(&event)) {
    diagnostics_.record("error", "firmware", fmt::format("[0x{:04x}] {}", error->code, error->message));
  } else if (const auto* ota = std::get_if<link::link_event::Ota>(&event)) {
    // The wind was switched off here, so it comes back here, also while another computer is
    // watched.
    if (ota->progress.is_finished()) resume_after_firmware();
  }
}

void Daemon::disconnect_device() {
  devices_->disconnect();
  diagnostics_.record("info", "device", "disconnected");
}

void Daemon::shutdown() {
  bv::log::info(kLogTarget, "shutting down");
  // A watched computer is muted; the local wind goes off in any case, so that no later tick
  // replaces the zero frame and the fans here stop too.
  set_control_mode(control::Disabled{});
  set_control_mode_local(control::Disabled{});
  devices_->send_fans(core::FanOutput{});
  sleeper_.sleep_for(kShutdownFanSettle);
  remote_->stop();
  remote_client_->disconnect();
  devices_->disconnect();
  hub_->shutdown();
  // The telemetry thread ends at its next round; only the engine thread is joined.
  inputs_->stop.store(true);
  {
    std::unique_lock lock(engine_thread_mutex_);
    std::thread engine = std::move(engine_thread_);
    if (engine.joinable()) {
      if (engine.get_id() == std::this_thread::get_id()) {
        engine.detach();
      } else {
        engine.join();
      }
    }
  }
  // One write of the last state: a coalesced save still pending is that write. A failure is
  // logged by the save itself.
  if (!coalescer_->flush()) (void)save();
}

}  // namespace bv::daemon
