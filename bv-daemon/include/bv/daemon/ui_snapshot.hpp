#pragma once
// The complete live state that the interface and paired phones show: fan levels, engine and
// control mode, wind terms, the latest telemetry, game detection, the controller connection with
// its errors, Wi-Fi and update progress, the active profile chain, the measured engine rate and
// the settings revision and the running simulator scenario. A plain value: its owner refreshes it in place and hands out copies.
// The JSON form is in ui_snapshot_json.hpp.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bv/core/device.hpp"
#include "bv/core/device_status.hpp"
#include "bv/core/device_wifi.hpp"
#include "bv/core/fan_output.hpp"
#include "bv/core/ota_progress.hpp"
#include "bv/core/telemetry.hpp"
#include "bv/daemon/control_mode.hpp"
#include "bv/telemetry/detection_state.hpp"

namespace bv::daemon {

// The wind engine's mode as the interface shows it; numbered as the engine's own mode.
enum class EngineModeDto : std::uint8_t {
  Telemetry = 0,  // the wind follows live telemetry
  Manual = 1,     // fixed levels drive the fans (control modes Manual and Fans)
  Failsafe = 2,   // the telemetry went stale
  Idle = 3,       // nothing to follow: wind off, or no driving on track
};

// Default-constructed, it is the snapshot before the first engine tick (the profile keys aside).
struct UiSnapshot {
  std::uint64_t tick = 0;  // engine ticks at the last refresh
  float fanLeftPercent = 0.0F;
  float fanRightPercent = 0.0F;
  // Channels 1 to 6 in percent as offered to the controller (the fan frame's permille / 10).
  std::array<float, 6> fanOutputs{};
  std::array<bool, 6> fanBoosting{};  // the startup boost is active, per channel
  EngineModeDto engineMode = EngineModeDto::Idle;
  ControlMode controlMode;
  float basePercent = 0.0F;      // speed map output before effects
  float demandPercent = 0.0F;    // after effects and master scale
  float directionalBias = 0.0F;  // -1..1
  float effectAcceleration = 0.0F;  // percentage points
  float effectBraking = 0.0F;
  float effectGearShift = 0.0F;
  float effectDrs = 0.0F;
  std::optional<core::TelemetryFrame> telemetry;
  std::optional<std::uint64_t> telemetryAgeMs;
  telemetry::DetectionState detection;
  std::optional<std::string> activeGameId;
  core::ConnectionState connection = core::ConnectionState::Disconnected;
  std::optional<core::TransportKind> transport;
  std::optional<core::DeviceIdentity> device;
  std::optional<core::DeviceStatus> deviceStatus;
  core::LinkStats link;
  std::optional<std::string> deviceError;  // user-facing text of the last controller failure
  std::optional<std::string> deviceErrorRemedy;
  std::optional<std::string> deviceErrorKey;  // e.g. "err.transport.timeout"
  std::optional<std::string> deviceErrorRemedyKey;
  std::optional<core::DeviceWifiState> deviceWifi;
  std::vector<core::WifiNetwork> wifiNetworks;
  std::optional<core::OtaProgress> otaProgress;
  std::optional<std::string> activeProfileId;
  std::vector<std::string> profileChain;  // in the order of application
  float engineHz = 0.0F;                  // measured ticks a second
  std::optional<float> scenarioProgress;  // 0..1 while a simulator scenario runs
  std::uint64_t settingsRevision = 0;
  // The id of the running simulator scenario, beside scenarioProgress. Last in the JSON form, so
  // a snapshot written before it existed still reads (also as an array).
  std::optional<std::string> scenarioId;

  // The fan levels in permille: left and right from the engine's two percentages, the four extra
  // channels from fanOutputs[2..5], each by the one percent-to-permille rule.
  core::FanOutput fans() const;

  friend bool operator==(const UiSnapshot&, const UiSnapshot&) = default;
};

}  // namespace bv::daemon
