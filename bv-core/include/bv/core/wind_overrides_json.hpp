#pragma once
// Every key is optional (missing or null: absent), also from the end of the array form. The
// sub-records keep the JSON form they have inside the wind settings; "masterScale" is written as
// null when it is not finite (in the settings file: as the settings file writes every float).

#include "bv/core/settings_json.hpp"
#include "bv/core/wind_overrides.hpp"
#include "bv/json/json.hpp"

template <>
struct bv::json::Codec<bv::core::WindOverrides> {
  static Result<bv::core::WindOverrides> read(const Value& v);
  static void write(Writer& w, const bv::core::WindOverrides& value);
};
