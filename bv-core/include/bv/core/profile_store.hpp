#pragma once
// Every wind profile of the installation with an optional pin, and the resolution of the
// profiles that apply to a session into the effective wind settings. A plain value: the runtime
// keeps one under its settings lock and is its only caller; nothing here locks or waits.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bv/core/profile.hpp"
#include "bv/core/settings.hpp"

namespace bv::core {

// The outcome of a resolution; owns its copies and refers to nothing in the store.
struct ResolvedSettings {
  WindSettings settings;               // the effective settings
  std::vector<std::string> chain;      // ids of the applied profiles, in application order
  std::optional<std::string> activeProfileId;

  friend bool operator==(const ResolvedSettings&, const ResolvedSettings&) = default;
};

// The running session as resolution sees it; each id absent when telemetry has not reported it.
struct SessionIds {
  std::optional<std::string_view> gameId;
  std::optional<std::string_view> carId;
  std::optional<std::string_view> trackId;
};

// The default value is the empty store (no profiles, no pin, automatic selection on), which is
// also what a reader fills missing keys from; a new installation starts from `with_defaults`.
struct ProfileStore {
  // The order matters: it breaks ties in resolution and decides which global profile is first.
  std::vector<Profile> profiles;
  std::optional<std::string> pinnedProfileId;
  // Stored for the interface only; resolution is governed by the pin alone.
  bool autoSelect = true;

  // One profile, "global" / "Global" of global scope overriding every setting with its default.
  static ProfileStore with_defaults();

  // The first profile whose id equals `id` exactly, or null.
  Profile* get_mut(std::string_view id);
  const Profile* get(std::string_view id) const;
  // The first profile of global scope, or null.
  Profile* first_global();
  const Profile* first_global() const;

  // Merges imported profiles (each with a fresh id already): a global one hands its overrides
  // to the store's first global profile (updated at `now_ms`), or is appended when the store has
  // none; every other one is appended unchanged. Pin and auto-select stay.
  void absorb(std::vector<Profile> imported, std::uint64_t now_ms);

  // The effective settings for a session. A pin naming a stored profile applies the first global
  // profile and then the pinned one whatever the session; a pinned global profile is applied in
  // place of the first global one. Otherwise every matching profile is applied from the least to
  // the most specific, list order among equals; the last applied is the active one.
  ResolvedSettings resolve(std::optional<std::string_view> gameId,
                           std::optional<std::string_view> carId,
                           std::optional<std::string_view> trackId) const;
  ResolvedSettings resolve(const SessionIds& session) const {
    return resolve(session.gameId, session.carId, session.trackId);
  }

  // ---- Changes the interface's commands make (the caller saves the store afterwards) ----------

  // Appends a new profile (see `make_profile`) and returns a copy of it.
  std::expected<Profile, ProfileError> create_profile(std::string name, ProfileScope scope,
                                                      std::optional<std::string_view> preset_id,
                                                      std::uint64_t now_ms);
  // Appends a copy of the profile with `id` (see `make_duplicate`) and returns it.
  std::expected<Profile, ProfileError> duplicate_profile(std::string_view id, std::uint64_t now_ms);
  // A global-scope profile again overrides every setting with its default, any other profile
  // overrides nothing. False (and nothing changed) for an unknown id.
  bool reset_profile(std::string_view id, std::uint64_t now_ms);
  // False (and nothing changed) for an unknown id.
  bool rename_profile(std::string_view id, std::string name, std::uint64_t now_ms);

  // Stores an edit of the wind settings as the overrides of a target profile: `profile_id`, else
  // `active_id`, else the first global profile. A global-scope target takes the complete
  // settings; any other target keeps only where `edited` departs from what the rest of the chain
  // gives for `session` without it. Returns the target's id, or nothing when no target was found
  // (an unknown id stores nothing).
  std::optional<std::string> store_edit(const WindSettings& edited,
                                        std::optional<std::string_view> profile_id,
                                        std::optional<std::string_view> active_id,
                                        const SessionIds& session, std::uint64_t now_ms);

  friend bool operator==(const ProfileStore&, const ProfileStore&) = default;
};

}  // namespace bv::core
