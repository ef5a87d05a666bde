/*
 * Turns configured output limits into ordered pairs within 0 to 100, whatever numbers were
 * entered.
 */
#include <algorithm>
#include <cmath>

#include "bv/core/settings.hpp"

namespace bv::core {

namespace {
float usable_percent(float value) {
  // Needed first, since std::clamp would pass NaN through.
  if (std::isnan(value)) return 0.0F;
  return std::clamp(value, 0.0F, 100.0F);
}
}  // namespace

std::pair<float, float> ChannelLimits::normalised() const {
  const float a = usable_percent(minOutput);
  const float b = usable_percent(maxOutput);
  // Swapped limits are put in order: 80 and 30 give {30, 80}.
  if (a > b) return {b, a};
  return {a, b};
}

ResolvedLimits OutputLimits::resolved() const {
  const auto [left_min, left_max] = left.normalised();
  // While linked, the right channel's own limits are ignored.
  if (linked) return {left_min, left_max, left_min, left_max};
  const auto [right_min, right_max] = right.normalised();
  return {left_min, left_max, right_min, right_max};
}

}  // namespace bv::core
