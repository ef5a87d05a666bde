#pragma once
// JSON forms of the smoothing group: the preset by its lower-case name; a missing "overshoot" reads
// as 0 and a missing "overshootMs" as 250.

#include "bv/core/smoothing_config.hpp"
#include "bv/json/json.hpp"

template <>
struct bv::json::Codec<bv::core::SmoothingPreset> {
  static Result<bv::core::SmoothingPreset> read(const Value& v);
  static void write(Writer& w, const bv::core::SmoothingPreset& value);
};

template <>
struct bv::json::Codec<bv::core::SmoothingConfig> {
  static Result<bv::core::SmoothingConfig> read(const Value& v);
  static void write(Writer& w, const bv::core::SmoothingConfig& value);
};
