#pragma once
// JSON form of the release channel: the plain lower-case name, read from that string or from an
// object whose single key is the name with a null value.

#include "bv/firmware/channel.hpp"
#include "bv/json/json.hpp"

template <>
struct bv::json::Codec<bv::firmware::Channel> {
  static Result<bv::firmware::Channel> read(const Value& v);
  static void write(Writer& w, const bv::firmware::Channel& value);
};
