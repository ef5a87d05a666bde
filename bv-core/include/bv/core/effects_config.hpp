#pragma once
// The effects group of the wind settings: acceleration boost, braking, gear-shift pulse and DRS.
// Stored as read: strengths and thresholds are not clamped here.

#include <cstdint>

#include "bv/core/setting_float.hpp"
#include "bv/json/codec.hpp"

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

template <>
struct bv::json::Record<bv::core::ImpulseEffect> {
  using C = core::ImpulseEffect;
  static constexpr std::string_view expecting = "struct ImpulseEffect";
  static constexpr auto fields = std::make_tuple(
      field("enabled", &C::enabled), field_with<core::SettingFloat>("strength", &C::strength),
      field("durationMs", &C::durationMs),
      field_with<core::SettingFloat>("threshold", &C::threshold));
};

template <>
struct bv::json::Enum<bv::core::BrakingBehaviour> {
  static constexpr std::array<std::string_view, 3> names{"natural", "dip", "pulse"};
};

template <>
struct bv::json::Record<bv::core::BrakingEffect> {
  using C = core::BrakingEffect;
  static constexpr std::string_view expecting = "struct BrakingEffect";
  static constexpr auto fields = std::make_tuple(
      field("enabled", &C::enabled), field("behaviour", &C::behaviour),
      field_with<core::SettingFloat>("strength", &C::strength),
      field_with<core::SettingFloat>("referenceDecelG", &C::referenceDecelG));
};

template <>
struct bv::json::Record<bv::core::EffectsConfig> {
  using C = core::EffectsConfig;
  static constexpr std::string_view expecting = "struct EffectsConfig";
  static constexpr auto fields =
      std::make_tuple(field("accelerationBoost", &C::accelerationBoost),
                      field("braking", &C::braking), field("gearShiftPulse", &C::gearShiftPulse),
                      field("drs", &C::drs));
};
