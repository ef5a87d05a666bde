#pragma once
// JSON form of the profile store: every key may be missing (no profiles, no pin, auto-select on),
// also from the end of the array form of at most three values.

#include "bv/core/profile_json.hpp"
#include "bv/core/profile_store.hpp"
#include "bv/json/json.hpp"

template <>
struct bv::json::Codec<bv::core::ProfileStore> {
  static Result<bv::core::ProfileStore> read(const Value& v);
  static void write(Writer& w, const bv::core::ProfileStore& value);
};
