#pragma once
// A wind profile: a named set of setting overrides attached to a scope. The profile store
// (profile_store.hpp) keeps them in a list and resolves them into the effective wind settings.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "bv/core/profile_scope.hpp"
#include "bv/core/wind_overrides.hpp"

namespace bv::core {

// The id of the built-in profile every store starts with; the only id that is not a UUID.
inline constexpr std::string_view kGlobalProfileId = "global";
inline constexpr std::string_view kGlobalProfileName = "Global";

struct Profile {
  std::string id;    // compared as the exact whole text
  std::string name;  // free text shown to the user
  ProfileScope scope;
  WindOverrides overrides;
  std::optional<std::string> basedOn;  // display name of the preset it was created from
  std::uint64_t createdAtMs = 0;       // milliseconds since the Unix epoch
  std::uint64_t updatedAtMs = 0;

  friend bool operator==(const Profile&, const Profile&) = default;
};

// Why a profile could not be made.
struct ProfileError {
  enum class Kind : std::uint8_t {
    UnknownProfile,  // no profile has the id a copy was asked of
    RandomSource,    // no fresh id: the random source failed (`cause`)
  };
  Kind kind = Kind::UnknownProfile;
  std::error_code cause;

  std::string text() const;
  friend bool operator==(const ProfileError&, const ProfileError&) = default;
};

// A new profile with a fresh id, `name` and `scope` as given and created/updated at `now_ms`.
// When `preset_id` names a built-in preset, it overrides every setting with that preset's and
// records the preset's name as its base; otherwise (no id or an unknown one) it overrides nothing.
std::expected<Profile, ProfileError> make_profile(std::string name, ProfileScope scope,
                                                  std::optional<std::string_view> preset_id,
                                                  std::uint64_t now_ms);

// A copy of `source` (scope, overrides, base) with a fresh id, the name followed by " (copy)"
// and created/updated at `now_ms`.
std::expected<Profile, ProfileError> make_duplicate(const Profile& source, std::uint64_t now_ms);

}  // namespace bv::core
