#pragma once
// The speed-to-output mapping of the wind settings: linear, a curve through points, or speed
// steps with hysteresis. The stored lists are kept exactly as received (any order, repeats,
// out-of-range values); the wind engine's map module prepares a clean copy on every evaluation.

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

namespace bv::core {

// One point of the speed curve: km/h to percent.
struct CurvePoint {
  float speedKmh = 0.0F;
  float output = 0.0F;

  friend bool operator==(const CurvePoint&, const CurvePoint&) = default;
};

// One level of the step mode: from this speed on (km/h), this output (percent).
struct SpeedStep {
  float fromSpeedKmh = 0.0F;
  float output = 0.0F;

  friend bool operator==(const SpeedStep&, const SpeedStep&) = default;
};

enum class CurveInterpolation : std::uint8_t {
  Linear = 0,
  MonotoneCubic = 1,
};

// "Linear", "MonotoneCubic": the form shown in readable reports.
const char* display_name(CurveInterpolation interpolation);

// Output in proportion to speed, 100 % at `maxSpeedKmh`.
struct LinearMap {
  float maxSpeedKmh = 0.0F;

  friend bool operator==(const LinearMap&, const LinearMap&) = default;
};

struct CurveMap {
  std::vector<CurvePoint> points;
  CurveInterpolation interpolation = CurveInterpolation::Linear;

  friend bool operator==(const CurveMap&, const CurveMap&) = default;
};

struct StepMap {
  std::vector<SpeedStep> steps;
  float hysteresisKmh = 0.0F;

  friend bool operator==(const StepMap&, const StepMap&) = default;
};

// Tagged union, variants in this order: linear, curve, step. Equality: same variant and equal
// fields (IEEE comparison of the numbers, lists element by element).
struct SpeedMap : std::variant<LinearMap, CurveMap, StepMap> {
  using Variant = std::variant<LinearMap, CurveMap, StepMap>;
  using Variant::variant;
  SpeedMap() = default;
  SpeedMap(Variant v) : Variant(std::move(v)) {}  // NOLINT(google-explicit-constructor)

  friend bool operator==(const SpeedMap& a, const SpeedMap& b) {
    return static_cast<const Variant&>(a) == static_cast<const Variant&>(b);
  }
};

// The default map: a linear-interpolated curve through (0, 0), (30, 8), (60, 20), (100, 40),
// (150, 60), (200, 80), (250, 100); a fresh list on every call.
SpeedMap default_speed_map();

}  // namespace bv::core
