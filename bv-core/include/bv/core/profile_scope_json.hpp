#pragma once
// JSON form of a profile scope (see profile_scope.hpp). Messages carry the reader's position when
// the value came from text.

#include "bv/core/profile_scope.hpp"
#include "bv/json/json.hpp"

template <>
struct bv::json::Codec<bv::core::ProfileScope> {
  static Result<bv::core::ProfileScope> read(const Value& v);
  static void write(Writer& w, const bv::core::ProfileScope& value);
};
