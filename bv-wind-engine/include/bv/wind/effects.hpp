#pragma once
// The wind effects: short, event-driven contributions on top of the speed map (acceleration
// boost, braking dip or pulse, gear-shift pulse, DRS). Fixed-size state, constant time, no
// allocation; every input gives finite contributions.

#include <array>
#include <cstdint>
#include <optional>

#include "bv/core/effects_config.hpp"
#include "bv/core/telemetry.hpp"

namespace bv::wind {

// A running impulse: it falls linearly from `amplitude` to 0 over `lengthMs`.
struct ImpulseState {
  float remainingMs = 0.0F;
  float lengthMs = 0.0F;
  float amplitude = 0.0F;

  // remainingMs / lengthMs x amplitude; 0 when no impulse runs or the value is not finite.
  float level() const;

  friend bool operator==(const ImpulseState&, const ImpulseState&) = default;
};

// The four contributions of one step, in percentage points; always finite.
struct EffectContributions {
  float acceleration = 0.0F;
  float braking = 0.0F;
  float gearShift = 0.0F;
  float drs = 0.0F;

  // In the order acceleration, braking, gear shift, DRS (the engine output's form).
  std::array<float, 4> to_array() const { return {acceleration, braking, gearShift, drs}; }

  friend bool operator==(const EffectContributions&, const EffectContributions&) = default;
};

class EffectEngine {
 public:
  // One live telemetry tick. `dt` is the time since the previous tick in seconds (the wind
  // engine passes 0..1; a negative or non-finite value counts as 0).
  EffectContributions step(const core::TelemetryFrame& frame, const core::EffectsConfig& config,
                           float dt);
  // Back to the initial state: every number 0, no previous gear.
  void reset() { *this = EffectEngine{}; }

  const ImpulseState& acceleration() const { return acceleration_; }
  const ImpulseState& braking_pulse() const { return braking_pulse_; }
  const ImpulseState& gear_shift() const { return gear_shift_; }
  float drs_level() const { return drs_level_; }
  std::optional<std::int8_t> previous_gear() const { return previous_gear_; }

  friend bool operator==(const EffectEngine&, const EffectEngine&) = default;

 private:
  ImpulseState acceleration_;
  ImpulseState braking_pulse_;
  ImpulseState gear_shift_;
  float drs_level_ = 0.0F;
  std::optional<std::int8_t> previous_gear_;
};

}  // namespace bv::wind
