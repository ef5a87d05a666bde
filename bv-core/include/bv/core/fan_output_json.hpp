#pragma once
// JSON form of FanOutput: {"left":..,"right":..,"extra":[a,b,c,d]}, all three keys required,
// `extra` exactly four levels. Kept apart from fan_output.hpp so the engine tick's header stays
// free of the JSON layer.

#include <string_view>
#include <tuple>

#include "bv/core/fan_output.hpp"
#include "bv/json/codec.hpp"

template <>
struct bv::json::Record<bv::core::FanOutput> {
  using T = bv::core::FanOutput;
  static constexpr std::string_view expecting = "struct FanOutput";
  static constexpr auto fields = std::make_tuple(
      field("left", &T::left), field("right", &T::right), field("extra", &T::extra));
};
