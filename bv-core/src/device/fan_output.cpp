/*
 * Converts fan percentages to whole permille, clamped to 0..1000, and fills an output from two
 * sides or six channels.
 */
#include "bv/core/fan_output.hpp"

#include <algorithm>
#include <cmath>

namespace bv::core {

std::uint16_t pct_to_permille(float percent) {
  // Tested first because clamping keeps a NaN, and converting one to an integer is undefined.
  if (std::isnan(percent)) {
    return 0;
  }
  const float clamped = std::clamp(percent, 0.0F, 100.0F);
  const float scaled = clamped * 10.0F;  // single precision on purpose: 99.95 % must give 1000
  const float rounded = std::round(scaled);  // halves away from zero
  return static_cast<std::uint16_t>(std::min(rounded, 65535.0F));
}

FanOutput FanOutput::from_percent(float left_percent, float right_percent) {
  FanOutput out;
  out.left = pct_to_permille(left_percent);
  out.right = pct_to_permille(right_percent);
  return out;
}

FanOutput FanOutput::from_channels(const std::array<float, 6>& channel_percent) {
  FanOutput out;
  out.left = pct_to_permille(channel_percent[0]);
  out.right = pct_to_permille(channel_percent[1]);
  // Channels 0 and 1 are the sides, so `extra` may hold at most four entries.
  for (std::size_t i = 0; i < out.extra.size(); ++i) {
    out.extra[i] = pct_to_permille(channel_percent[i + 2]);
  }
  return out;
}

}  // namespace bv::core
