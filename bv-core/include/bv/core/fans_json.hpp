#pragma once
// JSON forms of the fan layout. A layout without "channels" (or an empty array form) takes the
// default channels; a channel's "limits" may be missing or null.

#include "bv/core/fans.hpp"
#include "bv/core/settings_json.hpp"
#include "bv/json/json.hpp"

template <>
struct bv::json::Codec<bv::core::FanChannel> {
  static Result<bv::core::FanChannel> read(const Value& v);
  static void write(Writer& w, const bv::core::FanChannel& value);
};

template <>
struct bv::json::Codec<bv::core::FanLayout> {
  static Result<bv::core::FanLayout> read(const Value& v);
  static void write(Writer& w, const bv::core::FanLayout& value);
};
