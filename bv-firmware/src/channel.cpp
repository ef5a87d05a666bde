/*
 * Converts a Channel to and from JSON text and trees. Reading turns the name into an index through
 * the shared variant reader, and the functions below pass text or a parsed tree to the json
 * helpers, which use this codec.
 */
#include "bv/firmware/channel.hpp"

#include <nlohmann/json.hpp>

#include "bv/json/json.hpp"

namespace bv::json {

Result<firmware::Channel> Codec<firmware::Channel>::read(const Value& v) {
  auto index = detail::read_variant_name(v, names, true);
  // The index becomes the enumerator's value, so `names` must list the channels in the order of
  // the enum.
  if (index) return static_cast<firmware::Channel>(*index);
  const std::string& message = index.error().message();
  static constexpr std::string_view shared_suffix = "expected `stable` or `beta`";
  // Only the list at the end is reworded: "unknown variant `x`, expected `stable` or `beta`" ends
  // in "expected one of `stable`, `beta`", with the position kept. Other errors pass through
  // unchanged.
  if (message.starts_with("unknown variant `") && message.ends_with(shared_suffix)) {
    std::string own = message.substr(0, message.size() - shared_suffix.size());
    own += "expected one of `stable`, `beta`";
    return std::unexpected(Error(std::move(own), index.error().position()));
  }
  return std::unexpected(index.error());
}

}  // namespace bv::json

namespace bv::firmware {

std::string channel_to_compact(Channel channel) { return json::to_compact(channel); }
std::string channel_to_pretty(Channel channel) { return json::to_pretty(channel); }

json::Result<Channel> channel_from_text(std::string_view text) {
  return json::from_text<Channel>(text);
}

json::Result<Channel> channel_from_tree(const nlohmann::json& value) {
  return json::from_tree<Channel>(value);
}

}  // namespace bv::firmware
