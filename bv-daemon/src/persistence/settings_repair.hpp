#pragma once
// What stands in for the parts of a settings file that cannot be read: for a value without a
// default of its own, what a new element of its kind holds, so that it costs that value alone;
// for a profile store of the wrong form, the store a new user starts with; and what a store
// that was read needs so that the runtime can rely on it.

#include <cstdint>
#include <optional>
#include <string>

#include "bv/core/profile_store.hpp"

#include "bv/json/error.hpp"
#include "bv/json/salvage.hpp"
#include "bv/json/value.hpp"

namespace bv::daemon::persistence {

// The fallbacks of the settings file's values (`now_ms` is when a new profile would have been
// made):
// - a fan channel's name, enabled flag, angle and gain: those of the channel the fan page adds at
//   that position;
// - a profile's id: "global" for the first profile of global scope whose id cannot be read where
//   no profile holds "global" (the Global profile that lost its id), else a fresh one; its name: "Global" for the Global profile (its id says so) or a
//   profile of global scope, else the car's (game's) id its scope names, as a new profile for the
//   car being driven is named after it; its scope: global for the Global profile (any other
//   profile without a readable scope cannot be placed and is left out); its overrides: every
//   setting's default for a global one, none for the others; its times: `now_ms`.
// Everything else has no fallback: a member with a default takes it, an element that cannot
// stand without the value (a curve point without its speed) is left out.
json::Fallback settings_fallbacks(std::uint64_t now_ms);

struct WrongFormStore {
  json::Path at;  // where it stands in the envelope
  json::Error reason;
};

// Borvane writes the profile store as an object. In the envelope's place for it, anything else
// is a store of the wrong form, unless it is an array that reads whole as the store's array form
// and holds a profile: a bare list of profiles, an empty list, [[], null, true]. Nothing when the
// store is of its form (or the envelope has no place for it).
std::optional<WrongFormStore> store_of_wrong_form(const json::Value& document);

// `document` with an empty store object at `at`, so that the rest reads as it was; the caller
// puts the store a new user starts with in its place.
json::Value with_empty_store(const json::Value& document, const json::Path& at);

// What `mend_store` changed.
struct StoreMends {
  bool global_put_back = false;
  std::optional<std::string> dropped_pin;  // the pin as it was

  bool any() const { return global_put_back || dropped_pin; }
};

// The store as the runtime relies on it: where no profile has the id "global", the Global profile
// a new user starts with is put back at the front (without it no wind change would be kept); a
// pin that names no profile is dropped. Every other profile stays as it was read.
StoreMends mend_store(core::ProfileStore& store);

}  // namespace bv::daemon::persistence
