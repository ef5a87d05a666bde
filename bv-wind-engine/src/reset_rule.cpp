/*
 * Decides whether a change of wind settings calls for an engine reset by comparing four parts in
 * turn: speed map, output limits, enabled flag and smoothing preset. One difference is enough for
 * true, and the remaining parts are then not looked at. The helpers keep no state and compare
 * floats exactly, so even a tiny edit counts.
 */
#include "bv/wind/reset_rule.hpp"

#include <cstddef>
#include <span>
#include <variant>

namespace bv::wind {

namespace {

// Built from == on the floats on purpose: NaN is never equal, so it always counts as a change.
bool same_points(std::span<const core::CurvePoint> a, std::span<const core::CurvePoint> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i].speedKmh == b[i].speedKmh) || !(a[i].output == b[i].output)) return false;
  }
  return true;
}

bool same_steps(std::span<const core::SpeedStep> a, std::span<const core::SpeedStep> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i].fromSpeedKmh == b[i].fromSpeedKmh) || !(a[i].output == b[i].output)) return false;
  }
  return true;
}

// The index check must come first: std::get on b throws when b holds another kind of map than a.
bool same_map(const core::SpeedMap& a, const core::SpeedMap& b) {
  if (a.index() != b.index()) return false;
  if (const auto* linear = std::get_if<core::LinearMap>(&a)) {
    return linear->maxSpeedKmh == std::get<core::LinearMap>(b).maxSpeedKmh;
  }
  if (const auto* curve = std::get_if<core::CurveMap>(&a)) {
    const auto& other = std::get<core::CurveMap>(b);
    return same_points(curve->points, other.points) && curve->interpolation == other.interpolation;
  }
  const auto& steps = std::get<core::StepMap>(a);
  const auto& other = std::get<core::StepMap>(b);
  return same_steps(steps.steps, other.steps) && steps.hysteresisKmh == other.hysteresisKmh;
}

// The right pair is compared even while linked is set, so editing it then still counts as a
// change.
bool same_limits(const core::OutputLimits& a, const core::OutputLimits& b) {
  return a.linked == b.linked && a.left.minOutput == b.left.minOutput &&
         a.left.maxOutput == b.left.maxOutput && a.right.minOutput == b.right.minOutput &&
         a.right.maxOutput == b.right.maxOutput;
}

}  // namespace

bool settings_change_resets_engine(const core::WindSettings& previous,
                                   const core::WindSettings& current) {
  // From the smoothing only the preset is compared: a new riseMs under an unchanged advanced
  // preset gives false.
  return !same_map(previous.speedMap, current.speedMap) ||
         !same_limits(previous.limits, current.limits) || previous.enabled != current.enabled ||
         previous.smoothing.preset != current.smoothing.preset;
}

}  // namespace bv::wind
