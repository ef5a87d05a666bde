#pragma once
// What one wind-engine tick reports: the fan levels for the controller and the intermediate values
// the interface shows.

#include <array>
#include <cstdint>

#include "bv/core/fan_output.hpp"

namespace bv::wind {

// The live snapshot shows the same numbers under the same names.
enum class EngineMode : std::uint8_t {
  telemetry = 0,
  manual = 1,
  failsafe = 2,
  idle = 3,
};

struct EngineOutput {
  // Effect contributions in percentage points: acceleration, braking, gear shift, DRS. All 0
  // unless the tick ran on live telemetry.
  std::array<float, 4> contributions = {};
  core::FanOutput fans;        // the six channel outputs in permille
  float basePercent = 0.0F;    // speed map output, or the largest requested manual/fan level
  float demandPercent = 0.0F;  // base plus effects, master-scaled, 0..100
  float leftPercent = 0.0F;    // channel 0 output before the permille conversion
  float rightPercent = 0.0F;   // channel 1 output before the permille conversion
  float directionalBias = 0.0F;  // -1..1, 0 unless directional wind ran on live telemetry
  EngineMode mode = EngineMode::idle;
  std::array<bool, 6> boosting = {};  // startup boost still running after this tick

  friend bool operator==(const EngineOutput&, const EngineOutput&) = default;
};

}  // namespace bv::wind
