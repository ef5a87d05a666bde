/*
 * Supplies interpolation names and the default speed curve.
 */
#include "bv/core/speed_map.hpp"

namespace bv::core {

const char* display_name(CurveInterpolation interpolation) {
  switch (interpolation) {
    case CurveInterpolation::Linear: return "Linear";
    case CurveInterpolation::MonotoneCubic: return "MonotoneCubic";
  }
  return "Linear";
}

// Points are listed by rising speed and run from 0 to 100 output. Linear interpolation at 80 km/h,
// halfway between 20 and 40, gives 30.
SpeedMap default_speed_map() {
  return CurveMap{{{0.0F, 0.0F},
                   {30.0F, 8.0F},
                   {60.0F, 20.0F},
                   {100.0F, 40.0F},
                   {150.0F, 60.0F},
                   {200.0F, 80.0F},
                   {250.0F, 100.0F}},
                  CurveInterpolation::Linear};
}

}  // namespace bv::core
