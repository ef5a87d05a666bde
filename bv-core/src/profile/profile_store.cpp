/*
 * Keeps a list of profiles and works out the wind settings for a session by laying partial
 * overrides over the defaults. resolve picks the profiles, orders them from general to specific
 * and applies each through lay, which also records the chain. The editing methods look a profile
 * up by id and change it in place, and store_edit runs resolve on a copy of the store to learn
 * what a profile has to override. Lookups return pointers into the vector, so they must not be
 * used after a profile is appended.
 */
#include "bv/core/profile_store.hpp"

#include <algorithm>
#include <utility>

namespace bv::core {
namespace {

// A template so that const and mutable callers share one search; the pointer's constness follows
// the container. The first match wins, and no match gives null.
template <class Profiles>
auto find_by_id(Profiles& profiles, std::string_view id) -> decltype(&profiles.front()) {
  for (auto& p : profiles) {
    if (std::string_view(p.id) == id) return &p;
  }
  return nullptr;
}

// First means first in list order; when several global profiles exist, this order decides which
// one serves as the base.
template <class Profiles>
auto find_first_global(Profiles& profiles) -> decltype(&profiles.front()) {
  for (auto& p : profiles) {
    if (p.scope.is_global()) return &p;
  }
  return nullptr;
}

// Fields that the profile leaves unset keep what earlier layers gave, so the last profile laid
// wins field by field.
void lay(const Profile& profile, ResolvedSettings& out) {
  WindOverrides::apply(profile.overrides, out.settings);
  out.chain.push_back(profile.id);
}

}  // namespace

ProfileStore ProfileStore::with_defaults() {
  ProfileStore store;
  store.profiles.push_back(Profile{.id = std::string(kGlobalProfileId),
                                   .name = std::string(kGlobalProfileName),
                                   .scope = ProfileScope{GlobalScope{}},
                                   .overrides = WindOverrides::full(WindSettings::defaults()),
                                   .basedOn = std::nullopt,
                                   .createdAtMs = 0,
                                   .updatedAtMs = 0});
  return store;
}

Profile* ProfileStore::get_mut(std::string_view id) { return find_by_id(profiles, id); }
const Profile* ProfileStore::get(std::string_view id) const { return find_by_id(profiles, id); }
Profile* ProfileStore::first_global() { return find_first_global(profiles); }
const Profile* ProfileStore::first_global() const { return find_first_global(profiles); }

void ProfileStore::absorb(std::vector<Profile> imported, std::uint64_t now_ms) {
  for (Profile& profile : imported) {
    if (profile.scope.is_global()) {
      // Looked up again for each import because push_back can move the profiles. An existing
      // global keeps its id and name and takes only the overrides. If the store has none, the
      // first imported global is appended and later ones in the batch merge into it.
      if (Profile* global = first_global()) {
        global->overrides = std::move(profile.overrides);
        global->updatedAtMs = now_ms;
        continue;
      }
    }
    profiles.push_back(std::move(profile));
  }
}

ResolvedSettings ProfileStore::resolve(std::optional<std::string_view> gameId,
                                       std::optional<std::string_view> carId,
                                       std::optional<std::string_view> trackId) const {
  ResolvedSettings out{.settings = WindSettings::defaults(), .chain = {}, .activeProfileId = {}};

  if (pinnedProfileId) {
    // A pinned id that is no longer in the store falls through to the automatic choice below.
    if (const Profile* pinned = get(*pinnedProfileId)) {
      if (pinned->scope.is_global()) {
        // A pinned global profile is the base itself. Laying the first global profile instead
        // would leave the pinned one (shown as active, the target of edits) without effect.
        lay(*pinned, out);
      } else {
        // Only the first global lies beneath a pinned profile. With a car profile pinned, a
        // matching game profile has no effect, and the session ids are not consulted.
        if (const Profile* global = first_global()) lay(*global, out);
        lay(*pinned, out);
      }
      out.activeProfileId = *pinnedProfileId;
      return out;
    }
  }

  std::vector<const Profile*> matching;
  for (const Profile& p : profiles) {
    if (p.scope.matches(gameId, carId, trackId)) matching.push_back(&p);
  }
  // Stability keeps list order among equally specific profiles, so the later one in the list is
  // laid last and wins.
  std::stable_sort(matching.begin(), matching.end(), [](const Profile* a, const Profile* b) {
    return a->scope.specificity() < b->scope.specificity();
  });
  for (const Profile* p : matching) lay(*p, out);
  if (!matching.empty()) out.activeProfileId = matching.back()->id;
  return out;
}

std::expected<Profile, ProfileError> ProfileStore::create_profile(
    std::string name, ProfileScope scope, std::optional<std::string_view> preset_id,
    std::uint64_t now_ms) {
  auto profile = make_profile(std::move(name), std::move(scope), preset_id, now_ms);
  // The store receives a copy, so changes to the returned profile do not reach it.
  if (profile) profiles.push_back(*profile);
  return profile;
}

std::expected<Profile, ProfileError> ProfileStore::duplicate_profile(std::string_view id,
                                                                     std::uint64_t now_ms) {
  const Profile* source = get(id);
  if (source == nullptr) return std::unexpected(ProfileError{ProfileError::Kind::UnknownProfile, {}});
  // The copy is made before push_back, which may reallocate the vector and leave source dangling.
  auto copy = make_duplicate(*source, now_ms);
  if (copy) profiles.push_back(*copy);
  return copy;
}

bool ProfileStore::reset_profile(std::string_view id, std::uint64_t now_ms) {
  Profile* profile = get_mut(id);
  if (profile == nullptr) return false;
  // A global profile goes back to a full set of defaults; any other loses its overrides and
  // inherits everything.
  profile->overrides =
      profile->scope.is_global() ? WindOverrides::full(WindSettings::defaults()) : WindOverrides{};
  profile->updatedAtMs = now_ms;
  return true;
}

bool ProfileStore::rename_profile(std::string_view id, std::string name, std::uint64_t now_ms) {
  Profile* profile = get_mut(id);
  if (profile == nullptr) return false;
  profile->name = std::move(name);
  profile->updatedAtMs = now_ms;
  return true;
}

// An explicit profile_id takes precedence over active_id, and the first global is used only when
// neither is given. An id that is not found returns nullopt and does not fall back to the next
// choice.
std::optional<std::string> ProfileStore::store_edit(const WindSettings& edited,
                                                    std::optional<std::string_view> profile_id,
                                                    std::optional<std::string_view> active_id,
                                                    const SessionIds& session,
                                                    std::uint64_t now_ms) {
  Profile* target = nullptr;
  if (profile_id) {
    target = get_mut(*profile_id);
  } else if (active_id) {
    target = get_mut(*active_id);
  } else {
    target = first_global();
  }
  if (target == nullptr) return std::nullopt;

  if (target->scope.is_global()) {
    target->overrides = WindOverrides::full(edited);
  } else {
    // What the chain gives for the session without the target's own overrides.
    ProfileStore without = *this;
    // target points into this store's vector, so its index is needed to reach the same profile in
    // the copy.
    const auto index = static_cast<std::size_t>(target - profiles.data());
    without.profiles[index].overrides = {};
    const ResolvedSettings base = without.resolve(session);
    // Only differences are stored: with a base masterScale of 1, an edited 1 stays unset and
    // follows later changes to the base, while 0.8 is saved.
    target->overrides = WindOverrides::diff(edited, base.settings);
  }
  target->updatedAtMs = now_ms;
  return target->id;
}

}  // namespace bv::core
