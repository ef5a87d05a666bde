#pragma once
// The smoothing group of the wind settings: a named preset, or `advanced` with the user's own
// rise, fall, filter and overshoot values. The values in force come from the wind engine's
// smoothing module (`bv::wind::effective`).

#include <cstdint>

namespace bv::core {

enum class SmoothingPreset : std::uint8_t {
  off = 0,
  direct = 1,
  low = 2,
  medium = 3,
  high = 4,
  advanced = 5,
};

// "Off", "Direct", "Low", "Medium", "High", "Advanced".
const char* display_name(SmoothingPreset preset);

struct SmoothingConfig {
  SmoothingPreset preset = SmoothingPreset::medium;
  float riseMs = 150.0F;       // time of a rise over the full range 0..100 %
  float fallMs = 350.0F;       // time of a fall over the full range
  float filterHz = 6.0F;       // low-pass corner; 0 or less: no filter
  float overshoot = 0.0F;      // percent of the gap to the slow follower added; 0 or less: off
  float overshootMs = 250.0F;  // time constant of the slow follower
  float updateRateHz = 100.0F; // carried for the interface; the engine does not read it

  friend bool operator==(const SmoothingConfig&, const SmoothingConfig&) = default;
};

}  // namespace bv::core
