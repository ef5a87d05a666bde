/*
 * Reads and writes a Channel as JSON through one shared table of its two names, so both directions
 * use the same spelling.
 */
#include "bv/firmware/channel_json.hpp"

#include "bv/json/record.hpp"

namespace bv::json {
namespace {

constexpr auto kChannel = enumeration<bv::firmware::Channel>({"stable", "beta"});

}  // namespace

Result<bv::firmware::Channel> Codec<bv::firmware::Channel>::read(const Value& v) {
  return kChannel.read(v);
}
void Codec<bv::firmware::Channel>::write(Writer& w, const bv::firmware::Channel& c) {
  kChannel.write(w, c);
}

}  // namespace bv::json
