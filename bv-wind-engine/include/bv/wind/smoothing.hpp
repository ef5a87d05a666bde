#pragma once
// Output smoothing of one fan channel: a first-order low-pass filter, a rate limit with separate
// rise and fall times and an optional overshoot stage, in series. Single precision; no
// allocation; never fails.

#include "bv/core/smoothing_config.hpp"

namespace bv::wind {

// The smoothing values in force: an exact copy for `advanced`; otherwise the same preset and
// updateRateHz with the preset's rise, fall, filter and overshoot values and overshootMs 250.
// Idempotent.
core::SmoothingConfig effective(const core::SmoothingConfig& config);

// The state of one channel, all values in percent.
struct Smoother {
  float filtered = 0.0F;   // output of the low-pass stage
  float limited = 0.0F;    // output of the rate-limit stage
  float follower = 0.0F;   // slow follower of `limited`, for the overshoot stage
  bool initialised = false;

  // One step towards `command` (percent) after `dt` seconds with the values in force (the
  // result of `effective`). Returns the smoothed output, always within 0..100.
  float step(const core::SmoothingConfig& in_force, float command, float dt);
  // All three values become `value` (NaN as 0, clamped to 0..100), and the smoother counts as
  // initialised.
  void reset_to(float value);

  friend bool operator==(const Smoother&, const Smoother&) = default;
};

}  // namespace bv::wind
