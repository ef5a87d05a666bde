#include "bv/core/telemetry_json.hpp"

#include <cmath>

namespace bv::core {

json::Result<float> FrameFloatCodec::read(const json::Value& v) { return json::Codec<float>::read(v); }

void FrameFloatCodec::write(json::Writer& w, float f) {
  if (std::isnan(f)) {
    w.float32(0.0F);
  } else if (std::isinf(f)) {
    // 1e39 is beyond the 32-bit range and reads back as the same infinity.
    w.float64(f > 0 ? 1e39 : -1e39);
  } else {
    w.float32(f);
  }
}

}  // namespace bv::core
