/*
 * Maps a preset to and from JSON with one constexpr record table that serves both directions, so
 * the keys read are the keys written.
 */
#include "bv/core/presets_json.hpp"

#include "bv/core/settings_json.hpp"
#include "bv/json/record.hpp"

namespace bv::json {
namespace {

using bv::core::Preset;

constexpr auto kPreset = record<Preset>(
    "struct Preset", field<&Preset::id>("id"), field<&Preset::name>("name"),
    field<&Preset::description>("description"), field<&Preset::settings>("settings"));

}  // namespace

Result<Preset> Codec<Preset>::read(const Value& v) { return kPreset.read(v); }
void Codec<Preset>::write(Writer& w, const Preset& p) { kPreset.write(w, p); }

}  // namespace bv::json
