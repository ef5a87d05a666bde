#pragma once
// The effects group of the wind settings: acceleration boost, braking, gear-shift pulse and DRS.
// Stored as read: strengths and thresholds are not clamped here.

#include <cstdint>

namespace bv::core {

struct ImpulseEffect {
  bool enabled = false;
  float strength = 0.0F;         // percentage points at the impulse's peak
  std::uint32_t durationMs = 0;  // length of one impulse
  float threshold = 0.0F;        // longitudinal g above which the acceleration boost fires

  friend bool operator==(const ImpulseEffect&, const ImpulseEffect&) = default;
};

enum class BrakingBehaviour : std::uint8_t {
  natural = 0,  // adds nothing
  dip = 1,      // lowers the wind in proportion to the deceleration
  pulse = 2,    // a short impulse when braking starts or grows
};

struct BrakingEffect {
  bool enabled = false;
  BrakingBehaviour behaviour = BrakingBehaviour::natural;
  float strength = 15.0F;        // percentage points at full deceleration
  float referenceDecelG = 1.5F;  // deceleration that counts as full braking

  friend bool operator==(const BrakingEffect&, const BrakingEffect&) = default;
};

struct EffectsConfig {
  ImpulseEffect accelerationBoost{false, 8.0F, 400, 0.45F};
  BrakingEffect braking{false, BrakingBehaviour::natural, 15.0F, 1.5F};
  ImpulseEffect gearShiftPulse{false, 5.0F, 120, 0.0F};
  ImpulseEffect drs{false, 6.0F, 0, 0.0F};

  friend bool operator==(const EffectsConfig&, const EffectsConfig&) = default;
};

}  // namespace bv::core
