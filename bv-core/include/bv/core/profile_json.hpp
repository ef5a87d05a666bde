#pragma once
// JSON form of a profile: "basedOn" may be missing; every other key is required. Also read from an
// array of exactly seven values in field order.

#include "bv/core/profile.hpp"
#include "bv/core/profile_scope_json.hpp"
#include "bv/core/wind_overrides_json.hpp"
#include "bv/json/json.hpp"

template <>
struct bv::json::Codec<bv::core::Profile> {
  static Result<bv::core::Profile> read(const Value& v);
  static void write(Writer& w, const bv::core::Profile& value);
};
