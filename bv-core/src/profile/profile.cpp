/*
 * Creates profiles, either new or copied from an existing one. Both ways draw a fresh id first and
 * stop with a `RandomSource` error if that fails, before any profile is built. The caller supplies
 * the time, which becomes both timestamps.
 */
#include "bv/core/profile.hpp"

#include <utility>

#include "bv/core/presets.hpp"
#include "bv/core/profile_id.hpp"

namespace bv::core {

std::string ProfileError::text() const {
  switch (kind) {
    case Kind::UnknownProfile: return "no profile has that id";
    case Kind::RandomSource: return "no random profile id: " + cause.message();
  }
  return "profile error";
}

std::expected<Profile, ProfileError> make_profile(std::string name, ProfileScope scope,
                                                  std::optional<std::string_view> preset_id,
                                                  std::uint64_t now_ms) {
  auto id = new_profile_id();
  if (!id) return std::unexpected(ProfileError{ProfileError::Kind::RandomSource, id.error()});
  Profile profile{.id = std::move(*id),
                  .name = std::move(name),
                  .scope = std::move(scope),
                  .overrides = {},
                  .basedOn = std::nullopt,
                  .createdAtMs = now_ms,
                  .updatedAtMs = now_ms};
  if (preset_id) {
    // An id that matches no preset is not an error: the profile stays as it would be without one,
    // with empty overrides and no `basedOn`.
    if (auto preset = presets::by_id(*preset_id)) {
      profile.overrides = WindOverrides::full(preset->settings);
      profile.basedOn = std::move(preset->name);
    }
  }
  return profile;
}

std::expected<Profile, ProfileError> make_duplicate(const Profile& source, std::uint64_t now_ms) {
  auto id = new_profile_id();
  if (!id) return std::unexpected(ProfileError{ProfileError::Kind::RandomSource, id.error()});
  // Scope, overrides and `basedOn` carry over. Copying "Rain (copy)" gives "Rain (copy) (copy)".
  Profile copy = source;
  copy.id = std::move(*id);
  copy.name += " (copy)";
  copy.createdAtMs = now_ms;
  copy.updatedAtMs = now_ms;
  return copy;
}

}  // namespace bv::core
