#pragma once
// JSON codec of the 32-bit float members of the wind settings and the fan layout. Reading takes
// any JSON number (a magnitude beyond the single-precision range becomes an infinity). Writing a
// finite value gives its shortest text; an infinity is written as +-1e39, which reads back as the
// same infinity, and NaN (never produced by a reader) as 0.0, so a written document always reads
// again. Used by the codec definitions of those records.

#include "bv/json/codec.hpp"

namespace bv::core {

struct SettingFloat {
  static json::Result<float> read(const json::Value& v) { return json::Codec<float>::read(v); }
  static void write(json::Writer& w, float f) { json::write_readable_float32(w, f); }
};

}  // namespace bv::core
