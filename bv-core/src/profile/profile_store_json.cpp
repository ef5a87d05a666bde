#include "bv/core/profile_store_json.hpp"

#include "bv/core/profile_json.hpp"
#include "bv/json/record.hpp"

namespace bv::json {
namespace {

using S = bv::core::ProfileStore;

// The defaults are the empty store (not the one a new installation starts with).
constexpr auto kProfileStore = record<S>(
    "struct ProfileStore", defaulted(field<&S::profiles>("profiles")),
    defaulted(field<&S::pinnedProfileId>("pinnedProfileId")),
    defaulted(field<&S::autoSelect>("autoSelect")));

}  // namespace

Result<S> Codec<S>::read(const Value& v) { return kProfileStore.read(v); }
void Codec<S>::write(Writer& w, const S& s) { kProfileStore.write(w, s); }

}  // namespace bv::json
