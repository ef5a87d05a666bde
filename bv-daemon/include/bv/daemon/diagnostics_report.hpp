#pragma once
// The diagnostics report: in one record what a user or a support person needs to see when
// something does not work — the application and platform, the controller's connection, identity,
// status and link quality, the telemetry source, the engine, the active profile with the wind
// settings in one line, and the events of the diagnostics ring. Daemon::diagnostics_report
// builds it; `to_text` is the plain-text form offered for saving, with masked event messages.
// The JSON form (written only) is in diagnostics_report_json.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bv/core/device.hpp"
#include "bv/core/device_status.hpp"
#include "bv/core/settings.hpp"
#include "bv/daemon/diagnostics.hpp"

namespace bv::daemon {

struct DiagnosticsReport {
  std::uint64_t generatedAtMs = 0;
  std::string appVersion;
  std::string platform;      // the running system, "linux"
  std::string architecture;  // the machine name, such as "x86_64" or "aarch64"
  core::ConnectionState connectionState = core::ConnectionState::Disconnected;
  std::optional<core::TransportKind> transport;
  std::optional<core::DeviceIdentity> device;
  std::optional<core::DeviceStatus> deviceStatus;
  core::LinkStats link;
  std::optional<std::string> activeGame;
  bool telemetryConnected = false;
  std::uint64_t telemetryTornReads = 0;
  std::uint64_t telemetryConnectFailures = 0;
  float engineRateHz = 0.0F;
  std::uint64_t engineOverruns = 0;  // engine ticks that started after their deadline
  std::uint64_t reconnectAttempts = 0;
  std::optional<std::string> activeProfile;
  std::string windSettingsSummary;
  std::vector<DiagnosticEvent> events;  // oldest first, unmasked

  friend bool operator==(const DiagnosticsReport&, const DiagnosticsReport&) = default;
};

// The report as plain text: fixed labels padded to 17 characters, one line per event with its
// message passed through redact (the rest is written as it is). Reads HOME and USERPROFILE.
std::string to_text(const DiagnosticsReport& report);

// One line of the wind settings: the speed map, the resolved limits, deadzone, smoothing preset,
// directional wind and master scale, e.g. "linear to 200 km/h; limits L 0–100% R 0–100%;
// deadzone 10 km/h; smoothing Medium; directional off; master 100%".
std::string wind_settings_summary(const core::WindSettings& settings);

// The number as a plain decimal in its shortest exact form: 100, 72.5, 0.001 (never an exponent).
std::string plain_decimal(float value);

// What this build runs on: "linux", and the machine name the kernel reports ("x86_64").
std::string platform_name();
std::string architecture_name();

// "Unknown", "PowerOn", ... "Brownout".
std::string_view reset_reason_name(core::ResetReason reason);

}  // namespace bv::daemon
