#include "bv/core/setting_float.hpp"

#include <cmath>

namespace bv::core {

namespace {
// Beyond the single-precision range: reads back as an infinity of the same sign.
constexpr double kBeyondFloatRange = 1e39;
}  // namespace

void SettingFloat::write(json::Writer& w, float f) {
  if (std::isnan(f)) {
    w.float32(0.0F);
  } else if (std::isinf(f)) {
    w.float64(f > 0 ? kBeyondFloatRange : -kBeyondFloatRange);
  } else {
    w.float32(f);
  }
}

}  // namespace bv::core
