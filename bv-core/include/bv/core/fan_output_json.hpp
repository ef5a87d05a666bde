#pragma once
// JSON form of FanOutput: {"left":..,"right":..,"extra":[a,b,c,d]}, all three keys required,
// `extra` exactly four levels.

#include "bv/core/fan_output.hpp"
#include "bv/json/json.hpp"

template <>
struct bv::json::Codec<bv::core::FanOutput> {
  static Result<bv::core::FanOutput> read(const Value& v);
  static void write(Writer& w, const bv::core::FanOutput& value);
};
