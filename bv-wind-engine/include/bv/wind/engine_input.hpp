#pragma once
// The control input of one wind-engine tick, built by the engine thread from the user's control
// mode and the age of the telemetry.

#include <array>
#include <variant>

namespace bv::wind {

// The fans follow the telemetry frame.
struct TelemetryInput {
  friend bool operator==(const TelemetryInput&, const TelemetryInput&) = default;
};

// Two fixed levels in percent, one per side of the rig.
struct ManualInput {
  float left = 0.0F;
  float right = 0.0F;

  friend bool operator==(const ManualInput&, const ManualInput&) = default;
};

// A fixed level in percent per channel; with raw set the levels reach the fans untouched.
struct FansInput {
  std::array<float, 6> outputs = {};
  bool raw = false;

  friend bool operator==(const FansInput&, const FansInput&) = default;
};

// No wind source: the fans come to rest.
struct OffInput {
  friend bool operator==(const OffInput&, const OffInput&) = default;
};

// Telemetry is expected but has stopped arriving.
struct StaleInput {
  friend bool operator==(const StaleInput&, const StaleInput&) = default;
};

using EngineInput = std::variant<TelemetryInput, ManualInput, FansInput, OffInput, StaleInput>;

}  // namespace bv::wind
