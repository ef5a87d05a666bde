#pragma once
// The replacements one wind profile makes: one optional member per field of the wind settings,
// in the same order. An absent member inherits whatever lies below the profile; a present one
// replaces the whole setting (sub-records are never merged).

#include <cstddef>
#include <cstdint>
#include <optional>

#include "bv/core/settings.hpp"

namespace bv::core {

struct WindOverrides {
  std::optional<bool> enabled;
  std::optional<SpeedMap> speedMap;
  std::optional<OutputLimits> limits;
  std::optional<Deadzone> deadzone;
  std::optional<StartupBoost> startupBoost;
  std::optional<SmoothingConfig> smoothing;
  std::optional<DirectionalWind> directional;
  std::optional<EffectsConfig> effects;
  std::optional<float> masterScale;
  std::optional<std::uint32_t> telemetryTimeoutMs;

  // The fields of `settings` that differ from `base` (IEEE comparison: a NaN always differs,
  // 0 equals -0), each copied whole. Applying the result over `base` gives `settings` back.
  static WindOverrides diff(const WindSettings& settings, const WindSettings& base);
  // All ten fields present, copies of those of `settings`.
  static WindOverrides full(const WindSettings& settings);
  // Lays `overrides` over `settings`: each present field replaces the setting whole.
  static void apply(const WindOverrides& overrides, WindSettings& settings);

  // How many of the ten fields are present.
  std::size_t count() const;
  bool empty() const { return count() == 0; }

  friend bool operator==(const WindOverrides&, const WindOverrides&) = default;
};

}  // namespace bv::core
