// The controller's events as the Daemon takes them, the disconnect on request and the orderly
// stop.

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

asio::awaitable<void> Daemon::disconnect_device() {
  // Alive until the record is made, whoever else lets go of it meanwhile.
  const std::shared_ptr<Daemon> self = shared_from_this();
  co_await devices_->async_disconnect();
  diagnostics_.record("info", "device", "disconnected");
}

void Daemon::shutdown() {
  bv::log::info(kLogTarget, "shutting down");
  // A watched computer is muted; the local wind goes off in any case.
  set_control_mode(control::Disabled{});
  set_control_mode_local(control::Disabled{});
  // The engine stops before the zero frame: each later tick would replace it with the smoothed
  // fall of the fans, and they would ramp down instead of stopping. The telemetry thread ends
  // with it, at its next round.
  stop_engine();
  // The settle counts from the zero frame's write, not from its hand-over to the link: on a busy
  // machine the write comes late, and the close would follow it too soon.
  devices_->stop_fans();
  sleeper_.sleep_for(kShutdownFanSettle);
  remote_->stop();
  remote_client_->disconnect();
  devices_->disconnect();
  hub_->shutdown();
  // One write of the last state: a coalesced save still pending is that write. A failure is
  // logged by the save itself.
  if (!coalescer_->flush()) (void)save();
}

}  // namespace bv::daemon
