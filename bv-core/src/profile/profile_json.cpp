/*
 * Maps a profile to and from JSON with a single constexpr record table, so a field added to
 * `Profile` is neither read nor written until it is listed there.
 */
#include "bv/core/profile_json.hpp"

#include "bv/core/profile_scope_json.hpp"
#include "bv/core/wind_overrides_json.hpp"
#include "bv/json/record.hpp"

namespace bv::json {
namespace {

using P = bv::core::Profile;

constexpr auto kProfile = record<P>(
    "struct Profile", field<&P::id>("id"), field<&P::name>("name"), field<&P::scope>("scope"),
    field<&P::overrides>("overrides"), field<&P::basedOn>("basedOn"),
    field<&P::createdAtMs>("createdAtMs"), field<&P::updatedAtMs>("updatedAtMs"));

}  // namespace

Result<P> Codec<P>::read(const Value& v) { return kProfile.read(v); }
void Codec<P>::write(Writer& w, const P& p) { kProfile.write(w, p); }

}  // namespace bv::json
