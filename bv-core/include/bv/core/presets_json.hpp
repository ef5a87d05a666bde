#pragma once
// JSON form of a preset: id, name, description and the complete wind settings.

#include "bv/core/presets.hpp"
#include "bv/core/settings_json.hpp"
#include "bv/json/json.hpp"

template <>
struct bv::json::Codec<bv::core::Preset> {
  static Result<bv::core::Preset> read(const Value& v);
  static void write(Writer& w, const bv::core::Preset& value);
};
