#include "bv/wind/smoothing.hpp"

#include <algorithm>
#include <cmath>

namespace bv::wind {

namespace {

using core::SmoothingConfig;
using core::SmoothingPreset;

constexpr float kTwoPi = 6.2831855F;

struct PresetValues {
  float riseMs;
  float fallMs;
  float filterHz;
  float overshoot;
};

PresetValues values_of(SmoothingPreset preset) {
  switch (preset) {
    case SmoothingPreset::off: return {0.0F, 0.0F, 0.0F, 0.0F};
    case SmoothingPreset::direct: return {45.0F, 130.0F, 18.0F, 40.0F};
    case SmoothingPreset::low: return {80.0F, 180.0F, 12.0F, 0.0F};
    case SmoothingPreset::medium: return {150.0F, 350.0F, 6.0F, 0.0F};
    case SmoothingPreset::high: return {320.0F, 700.0F, 2.5F, 0.0F};
    case SmoothingPreset::advanced: break;
  }
  return {150.0F, 350.0F, 6.0F, 0.0F};
}

float clamp_percent(float v) { return std::clamp(v, 0.0F, 100.0F); }

}  // namespace

SmoothingConfig effective(const SmoothingConfig& config) {
  if (config.preset == SmoothingPreset::advanced) return config;
  const PresetValues v = values_of(config.preset);
  return SmoothingConfig{config.preset, v.riseMs,  v.fallMs,           v.filterHz,
                         v.overshoot,   250.0F,    config.updateRateHz};
}

float Smoother::step(const SmoothingConfig& in_force, float command, float dt) {
  const float target = std::isnan(command) ? 0.0F : clamp_percent(command);
  if (!std::isfinite(dt) || dt < 0.0F) dt = 0.0F;

  if (!initialised) {
    reset_to(target);
    return target;
  }
  if (dt == 0.0F) return limited;

  // Low-pass filter.
  if (in_force.filterHz > 0.0F) {
    const float a = 1.0F - std::exp(dt / (1.0F / (in_force.filterHz * -kTwoPi)));
    filtered += a * (target - filtered);
  } else {
    filtered = target;
  }

  // Rate limit: a change over the whole range takes `rate` milliseconds.
  const float diff = filtered - limited;
  const float rate = diff < 0.0F ? in_force.fallMs : in_force.riseMs;
  if (rate > 0.0F) {
    const float max_step = dt * 1000.0F / rate * 100.0F;
    // A bound that is not a number (an infinite dt over an infinite time) moves nothing.
    if (!std::isnan(max_step)) limited += std::clamp(diff, -max_step, max_step);
  } else {
    limited = filtered;
  }
  limited = clamp_percent(limited);

  // Slow follower, always running so that turning the overshoot on starts from a settled value.
  const float tau =
      std::isnan(in_force.overshootMs) ? 0.0F : std::max(in_force.overshootMs, 0.0F) / 1000.0F;
  if (tau > 0.0F) {
    follower += (1.0F - std::exp(-dt / tau)) * (limited - follower);
  } else {
    follower = limited;
  }

  if (in_force.overshoot > 0.0F) {
    const float out = limited + (limited - follower) * in_force.overshoot / 100.0F;
    // An infinite overshoot share on a settled follower gives 0 x inf: no overshoot then.
    if (std::isnan(out)) return limited;
    return clamp_percent(out);
  }
  return limited;
}

void Smoother::reset_to(float value) {
  // Kept within 0..100 so that no later step can return a value out of range.
  value = std::isnan(value) ? 0.0F : clamp_percent(value);
  filtered = value;
  limited = value;
  follower = value;
  initialised = true;
}

}  // namespace bv::wind
