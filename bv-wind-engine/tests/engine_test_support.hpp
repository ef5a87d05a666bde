#pragma once
// Building blocks of the wind-engine tests: settings whose stages are all neutral (so a test turns
// on only what it checks), frames of a car on track, and fan layouts by mounting angle.

#include <initializer_list>
#include <limits>

#include "bv/core/fans.hpp"
#include "bv/core/settings.hpp"
#include "bv/core/telemetry.hpp"
#include "bv/wind/engine.hpp"

namespace bv::wind::test {

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();

// Speed in km/h maps 1:1 to percent (linear map reaching 100 % at 100 km/h); no smoothing, no
// boost, no deadzone, no effects, no directional wind, full range limits.
inline core::WindSettings exact_settings() {
  core::WindSettings s = core::WindSettings::defaults();
  s.speedMap = core::LinearMap{100.0F};
  s.smoothing.preset = core::SmoothingPreset::off;
  s.startupBoost.enabled = false;
  s.deadzone.startSpeedKmh = 0.0F;
  return s;
}

// Advanced smoothing with only a linear rate limit: a full-range rise takes rise_ms, a fall
// fall_ms.
inline core::SmoothingConfig rate_limit_only(float rise_ms, float fall_ms) {
  core::SmoothingConfig c;
  c.preset = core::SmoothingPreset::advanced;
  c.riseMs = rise_ms;
  c.fallMs = fall_ms;
  c.filterHz = 0.0F;
  c.overshoot = 0.0F;
  return c;
}

inline core::TelemetryFrame on_track(float speed_kmh) {
  core::TelemetryFrame f;
  f.session = core::SessionState::race;
  f.location = core::CarLocation::track;
  f.speedKmh = speed_kmh;
  f.gear = 3;
  return f;
}

inline core::FanChannel channel_at(float angle_deg, float gain = 100.0F) {
  core::FanChannel c;
  c.name = "fan";
  c.enabled = true;
  c.angleDeg = angle_deg;
  c.gain = gain;
  return c;
}

inline core::FanLayout layout_at(std::initializer_list<float> angles) {
  core::FanLayout layout;
  for (float a : angles) layout.channels.push_back(channel_at(a));
  return layout;
}

inline FansInput fans(std::initializer_list<float> levels, bool raw = false) {
  FansInput in;
  std::size_t i = 0;
  for (float v : levels) in.outputs[i++] = v;
  in.raw = raw;
  return in;
}

// The six channel outputs in permille, channel order.
inline std::array<std::uint16_t, 6> permille(const EngineOutput& out) {
  return {out.fans.left,     out.fans.right,    out.fans.extra[0],
          out.fans.extra[1], out.fans.extra[2], out.fans.extra[3]};
}

}  // namespace bv::wind::test
