#include "bv/wind/effects.hpp"

#include <algorithm>
#include <cmath>

namespace bv::wind {

namespace {

// A braking pulse always lasts this long; braking has no duration setting.
constexpr float kBrakingPulseMs = 200.0F;
// Deceleration (fraction of the reference) above which the braking pulse fires.
constexpr float kBrakingPulseTrigger = 0.05F;
constexpr float kLeastReferenceDecelG = 0.1F;

float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0F; }

void start(ImpulseState& impulse, float length_ms, float amplitude) {
  impulse.lengthMs = length_ms;
  impulse.remainingMs = length_ms;
  impulse.amplitude = amplitude;
}

// Time passes; fmax keeps the state a number whatever the subtraction gives.
void elapse(ImpulseState& impulse, float dt_ms) {
  impulse.remainingMs = std::fmax(impulse.remainingMs - dt_ms, 0.0F);
}

float impulse_length(std::uint32_t duration_ms) {
  return static_cast<float>(std::max<std::uint32_t>(duration_ms, 1));
}

}  // namespace

float ImpulseState::level() const {
  if (remainingMs <= 0.0F || lengthMs <= 0.0F) return 0.0F;
  return finite_or_zero(remainingMs / lengthMs * amplitude);
}

EffectContributions EffectEngine::step(const core::TelemetryFrame& frame,
                                       const core::EffectsConfig& config, float dt) {
  if (!std::isfinite(dt) || dt < 0.0F) dt = 0.0F;
  const float dt_ms = dt * 1000.0F;
  EffectContributions out;

  // Acceleration boost: 1 g above the threshold gives the full strength.
  const core::ImpulseEffect& a = config.accelerationBoost;
  if (!a.enabled) {
    acceleration_ = {};
  } else {
    if (frame.longG > a.threshold) {
      const float candidate = std::clamp(frame.longG - a.threshold, 0.0F, 1.0F) * a.strength;
      if (candidate >= acceleration_.level()) {
        start(acceleration_, impulse_length(a.durationMs), candidate);
      }
    }
    out.acceleration = acceleration_.level();
    elapse(acceleration_, dt_ms);
  }

  // Braking.
  const core::BrakingEffect& b = config.braking;
  if (!b.enabled) {
    braking_pulse_ = {};
  } else {
    const float long_g = std::isnan(frame.longG) ? 0.0F : frame.longG;
    const float reference = std::isnan(b.referenceDecelG)
                                ? kLeastReferenceDecelG
                                : std::max(b.referenceDecelG, kLeastReferenceDecelG);
    // An infinite reference over an infinite deceleration is not a number: no braking then.
    const float deceleration =
        finite_or_zero(std::min(std::max(-long_g, 0.0F) / reference, 1.0F));
    switch (b.behaviour) {
      case core::BrakingBehaviour::natural:
        braking_pulse_ = {};
        break;
      case core::BrakingBehaviour::dip:
        braking_pulse_ = {};
        out.braking = finite_or_zero(-b.strength * deceleration);
        break;
      case core::BrakingBehaviour::pulse:
        if (deceleration > kBrakingPulseTrigger) {
          const float candidate = deceleration * b.strength;
          if (candidate >= braking_pulse_.level()) start(braking_pulse_, kBrakingPulseMs, candidate);
        }
        out.braking = braking_pulse_.level();
        elapse(braking_pulse_, dt_ms);
        break;
    }
  }

  // Gear-shift pulse; the previous gear is tracked even while the pulse is off.
  const std::optional<std::int8_t> old_gear = previous_gear_;
  previous_gear_ = frame.gear;
  const core::ImpulseEffect& g = config.gearShiftPulse;
  if (!g.enabled) {
    gear_shift_ = {};
  } else {
    const bool upshift = old_gear && *old_gear >= 1 && frame.gear > *old_gear;
    if (upshift && g.strength >= gear_shift_.level()) {
      start(gear_shift_, impulse_length(g.durationMs), g.strength);
    }
    out.gearShift = gear_shift_.level();
    elapse(gear_shift_, dt_ms);
  }

  // DRS: ramps towards the strength while the flap is open, at 4 x strength points a second
  // (a quarter of a second for the full range), and as fast back to 0.
  const core::ImpulseEffect& d = config.drs;
  if (!d.enabled) {
    drs_level_ = 0.0F;
  } else {
    const float rate = 4.0F * (std::isnan(d.strength) ? 1.0F : std::max(d.strength, 1.0F));
    const float max_step = dt * rate;
    const float target = frame.drsActive.value_or(false) ? d.strength : 0.0F;
    // A bound that is not a number (an infinite rate over dt 0) leaves the level where it is.
    if (max_step > 0.0F) drs_level_ += std::clamp(target - drs_level_, -max_step, max_step);
    // An infinite or undefined level (an absurd strength) counts as 0, so it cannot stick.
    drs_level_ = finite_or_zero(drs_level_);
    out.drs = drs_level_;
  }
  return out;
}

}  // namespace bv::wind
