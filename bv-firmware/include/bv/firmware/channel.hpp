#pragma once
// The firmware release channel; also the type of the application settings "updateChannel" and
// "firmwareChannel". Its JSON form is the plain lower-case name, read from that string or from an
// object whose single key is the name with a null value (json::to_compact, json::from_text,
// json::from_tree).

#include <array>
#include <cstdint>
#include <string_view>

#include "bv/json/codec.hpp"

namespace bv::firmware {

enum class Channel : std::uint8_t { Stable, Beta };

}  // namespace bv::firmware

template <>
struct bv::json::Enum<bv::firmware::Channel> {
  static constexpr std::array<std::string_view, 2> names{"stable", "beta"};
};
