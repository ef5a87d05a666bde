/*
 * Maps fan channels and layouts to and from JSON through two constexpr record tables, to which the
 * `Codec` functions hand their work. Reading and writing share a table, so a renamed key changes
 * both together.
 */
#include "bv/core/fans_json.hpp"

#include "bv/core/setting_float.hpp"
#include "bv/core/settings_json.hpp"
#include "bv/json/record.hpp"

namespace bv::json {
namespace {

using namespace bv::core;
using F = SettingFloat;
using C = FanChannel;

constexpr auto kFanChannel = record<C>(
    "struct FanChannel", field<&C::name>("name"), field<&C::enabled>("enabled"),
    field<&C::angleDeg, F>("angleDeg"), field<&C::gain, F>("gain"), field<&C::limits>("limits"));

// A layout without "channels" (or an empty array form) takes the default channels.
constexpr auto kFanLayout =
    record<FanLayout>("struct FanLayout", defaulted(field<&FanLayout::channels>("channels")));

}  // namespace

Result<FanChannel> Codec<FanChannel>::read(const Value& v) { return kFanChannel.read(v); }
void Codec<FanChannel>::write(Writer& w, const FanChannel& c) { kFanChannel.write(w, c); }
// Passes the default layout as the base, which is where the channels come from when the key is
// absent.
Result<FanLayout> Codec<FanLayout>::read(const Value& v) {
  return kFanLayout.read(v, FanLayout::defaults());
}
void Codec<FanLayout>::write(Writer& w, const FanLayout& l) { kFanLayout.write(w, l); }

}  // namespace bv::json
