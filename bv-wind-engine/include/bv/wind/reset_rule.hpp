#pragma once
// When the engine thread must reset the wind engine before a tick: the settings changes that make
// the running smoothing, boost, step and effect state meaningless. Everything else (advanced
// smoothing values, deadzone, startup boost, directional wind, effects, master scale, time-out)
// carries on, and so does a change of control mode.

#include "bv/core/settings.hpp"

namespace bv::wind {

// True when `current` differs from `previous` in the speed map (its variant; a linear map's
// maxSpeedKmh; a curve's point count, any point, or its interpolation; a step map's step count,
// any step, or its hysteresis), in the output limits (linked and the four stored values), in
// `enabled`, or in the smoothing preset. Numbers compare exactly, so NaN always counts as changed.
bool settings_change_resets_engine(const core::WindSettings& previous,
                                   const core::WindSettings& current);

}  // namespace bv::wind
