#pragma once
// The six fan levels sent to the controller, in permille, and the conversion of the wind engine's
// per-channel percentages into them. Runs on every engine tick: no allocation, no failure.

#include <array>
#include <cstdint>

namespace bv::core {

// One percentage to one permille level: NaN gives 0, the value is clamped to 0..100, multiplied by
// 10 in single precision and rounded half away from zero, so the result is always 0..1000.
std::uint16_t pct_to_permille(float percent);

struct FanOutput {
  std::uint16_t left = 0;                   // channel 0, the controller's first output
  std::uint16_t right = 0;                  // channel 1, its second output
  std::array<std::uint16_t, 4> extra = {};  // channels 2 to 5 in order

  // Left and right converted; the four extra levels 0.
  static FanOutput from_percent(float left_percent, float right_percent);
  // Channel 0 to left, 1 to right, 2..5 to extra 0..3, each converted on its own.
  static FanOutput from_channels(const std::array<float, 6>& channel_percent);

  friend bool operator==(const FanOutput&, const FanOutput&) = default;
};

}  // namespace bv::core
