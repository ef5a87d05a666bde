#pragma once
// The firmware release channel; also the type of the application settings "updateChannel" and
// "firmwareChannel".

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "bv/json/codec.hpp"
#include "bv/json/error.hpp"

namespace bv::firmware {

enum class Channel : std::uint8_t { Stable, Beta };

// "stable" / "beta" as JSON text (the compact and pretty forms are the same plain string).
std::string channel_to_compact(Channel channel);
std::string channel_to_pretty(Channel channel);
// From JSON text: the string, or an object whose single key is the name with a null value.
json::Result<Channel> channel_from_text(std::string_view text);
// From a generic JSON value (the settings received as a command argument), same rules.
json::Result<Channel> channel_from_tree(const nlohmann::json& value);

}  // namespace bv::firmware

// The channel's own codec: the shared enumeration reader, with the unknown-name message in the
// form the manifest's readers document ("expected one of `stable`, `beta`").
template <>
struct bv::json::Codec<bv::firmware::Channel> {
  static constexpr std::array<std::string_view, 2> names{"stable", "beta"};
  static Result<bv::firmware::Channel> read(const Value& v);
  static void write(Writer& w, bv::firmware::Channel c) {
    w.string(names[static_cast<std::size_t>(c)]);
  }
};
