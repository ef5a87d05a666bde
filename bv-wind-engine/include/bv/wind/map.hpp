#pragma once
// The speed map: the car's speed in km/h to the base output in percent. Every evaluation works on
// a freshly prepared copy of the stored list (unusable entries dropped, clamped, stably sorted);
// the stored map is only read. Single-precision arithmetic throughout; never fails.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "bv/core/speed_map.hpp"

namespace bv::wind {

// What the step rule keeps between calls: the index of the held step in the prepared (sorted)
// step list, or nothing.
using StepMemory = std::optional<std::size_t>;

// Prepared copies: entries with a non-finite speed or output dropped, speeds raised to at least
// 0, outputs clamped to 0..100, stably sorted by speed (equal speeds keep their stored order).
std::vector<core::CurvePoint> sanitised(std::span<const core::CurvePoint> points);
std::vector<core::SpeedStep> sanitised(std::span<const core::SpeedStep> steps);

// The step rule with hysteresis on the stored steps; reads and writes `memory`.
float step(std::span<const core::SpeedStep> steps, float hysteresis_kmh, StepMemory& memory,
           float speed_kmh);

// The base output for `speed_kmh` (may be negative, infinite or NaN). Only a step map reads or
// writes `memory`. The result is always a number, within 0..100 for finite map values.
float evaluate(const core::SpeedMap& map, StepMemory& memory, float speed_kmh);

}  // namespace bv::wind
