#pragma once
// The complete wind configuration the wind engine applies on every tick, its member records and
// their defaults. Plain values: copied, replaced and compared whole (numbers compare as IEEE
// floats: NaN equals nothing, 0 equals -0). Nothing here clamps or repairs a stored value; the
// code that uses a value applies its range (ChannelLimits::normalised, OutputLimits::resolved,
// the wind engine).

#include <cstdint>
#include <utility>

#include "bv/core/effects_config.hpp"
#include "bv/core/smoothing_config.hpp"
#include "bv/core/speed_map.hpp"

namespace bv::core {

// The limits of one side or fan channel, in percent, as stored (min may exceed max, either may
// lie outside 0..100).
struct ChannelLimits {
  float minOutput = 0.0F;    // output of the lowest non-zero command
  float maxOutput = 100.0F;  // output of the highest command at full gain

  // The usable pair (min, max): NaN to 0, each clamped to 0..100, then ordered.
  std::pair<float, float> normalised() const;

  friend bool operator==(const ChannelLimits&, const ChannelLimits&) = default;
};

struct ResolvedLimits {
  float leftMin = 0.0F;
  float leftMax = 100.0F;
  float rightMin = 0.0F;
  float rightMax = 100.0F;

  friend bool operator==(const ResolvedLimits&, const ResolvedLimits&) = default;
};

struct OutputLimits {
  bool linked = true;  // the left pair applies to both sides; the right pair is kept unchanged
  ChannelLimits left;
  ChannelLimits right;

  // Left pair normalised; right pair normalised, or the left result while linked.
  ResolvedLimits resolved() const;

  friend bool operator==(const OutputLimits&, const OutputLimits&) = default;
};

struct Deadzone {
  float startSpeedKmh = 10.0F;   // below this speed the wind does not follow the speed map
  bool idleWindEnabled = false;  // below it, blow at idleOutput instead of stopping
  float idleOutput = 0.0F;       // percent

  friend bool operator==(const Deadzone&, const Deadzone&) = default;
};

struct StartupBoost {
  bool enabled = true;
  float boostOutput = 45.0F;      // the least output while a boost runs, percent
  std::uint32_t durationMs = 250; // started when a fan's command turns from zero to positive

  friend bool operator==(const StartupBoost&, const StartupBoost&) = default;
};

enum class DirectionalSource : std::uint8_t {
  steering = 0,
  lateralG = 1,
  blended = 2,
};

// Left/right split of the wind by steering or lateral acceleration.
struct DirectionalWind {
  bool enabled = false;
  DirectionalSource source = DirectionalSource::lateralG;
  float strength = 25.0F;       // percent; used clamped to 0..100
  float referenceLatG = 2.0F;   // lateral g that gives the full bias
  float steeringWeight = 0.4F;  // share of steering in the blend; used clamped to 0..1
  bool invert = false;

  friend bool operator==(const DirectionalWind&, const DirectionalWind&) = default;
};

struct WindSettings {
  bool enabled = true;
  SpeedMap speedMap = default_speed_map();
  OutputLimits limits;
  Deadzone deadzone;
  StartupBoost startupBoost;
  SmoothingConfig smoothing;
  DirectionalWind directional;
  EffectsConfig effects;
  float masterScale = 100.0F;             // percent of the telemetry demand
  std::uint32_t telemetryTimeoutMs = 500; // a frame strictly older than this is stale

  // The default settings, with a freshly built seven-point curve.
  static WindSettings defaults() { return WindSettings{}; }

  friend bool operator==(const WindSettings&, const WindSettings&) = default;
};

}  // namespace bv::core
