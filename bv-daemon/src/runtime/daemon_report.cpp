// The diagnostics report, built in a fixed order: the device state and the snapshot first, then
// the rest with the ring's read lock held, so its events and the counters belong together.

#include <variant>

#include "bv/daemon/daemon.hpp"

namespace bv::daemon {

DiagnosticsReport Daemon::diagnostics_report(std::string_view app_version) const {
  const DeviceState device = devices_->state();
  const UiSnapshot live = snapshot();
  return diagnostics_.read([&](const std::deque<DiagnosticEvent>& events) {
    const core::WindSettings settings = wind_settings();
    DiagnosticsReport report;
    report.generatedAtMs = now_ms(wall_);
    report.appVersion = std::string(app_version);
    report.platform = platform_name();
    report.architecture = architecture_name();
    report.connectionState = device.connection;
    report.transport = device.transport;
    report.device = device.identity;
    report.deviceStatus = device.status;
    report.link = device.stats;
    report.telemetryTornReads = hub_->torn_reads();
    report.telemetryConnectFailures = hub_->connect_failures();
    report.engineOverruns = inputs_->engine_overruns.load(std::memory_order_relaxed);
    report.reconnectAttempts = devices_->reconnects();
    report.engineRateHz = live.engineHz;
    report.activeGame = live.activeGameId;
    report.telemetryConnected = live.telemetry.has_value();
    report.activeProfile = live.activeProfileId;
    report.windSettingsSummary = wind_settings_summary(settings);
    report.events.assign(events.begin(), events.end());
    return report;
  });
}

}  // namespace bv::daemon
