#include "settings_repair.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bv/core/fans.hpp"
#include "bv/core/fans_json.hpp"
#include "bv/core/profile.hpp"
#include "bv/core/profile_id.hpp"
#include "bv/core/profile_json.hpp"
#include "bv/core/profile_scope_json.hpp"
#include "bv/core/profile_store.hpp"
#include "bv/core/profile_store_json.hpp"
#include "bv/core/settings.hpp"
#include "bv/json/tree.hpp"

namespace bv::daemon::persistence {
namespace {

// The value of `t` as a fallback: built from no text, so it stands in none.
template <class T>
json::Value value_of(const T& t) {
  return json::from_tree(json::to_tree(t));
}

const json::Value* member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  for (const auto& [name, value] : object.members()) {
    if (name.key == key) return &value;
  }
  return nullptr;
}

// The member `key` of a fresh element of its kind.
template <class T>
std::optional<json::Value> member_of_fresh(const T& fresh, std::string_view key) {
  const json::Value whole = value_of(fresh);
  const json::Value* found = member(whole, key);
  if (found == nullptr) return std::nullopt;
  return *found;
}

// What a new profile for this scope is called: the page names one for the car being driven
// after the car.
std::string new_profile_name(const core::ProfileScope& scope) {
  const auto& kinds = static_cast<const core::ProfileScope::variant&>(scope);
  if (const auto* car = std::get_if<core::CarScope>(&kinds)) return car->carId;
  if (const auto* track = std::get_if<core::TrackScope>(&kinds)) return track->carId;
  if (const auto* game = std::get_if<core::GameScope>(&kinds)) return game->gameId;
  return std::string(core::kGlobalProfileName);
}

bool has_global_id(const json::Value& profile) {
  const json::Value* id = member(profile, "id");
  return id != nullptr && id->is_string() && id->as_string() == core::kGlobalProfileId;
}

// The scope written in `profile`, else global for the Global profile (its id says so).
std::optional<core::ProfileScope> written_scope(const json::Value& profile) {
  if (const json::Value* written = member(profile, "scope")) {
    if (auto read = json::read<core::ProfileScope>(*written)) return std::move(*read);
  }
  if (has_global_id(profile)) return core::ProfileScope{core::GlobalScope{}};
  return std::nullopt;
}

// Whether the profile at `index` of `list` is the Global profile that lost its id: the first
// profile of global scope whose id cannot be read, where no profile holds the id "global".
bool lost_the_global_id(const json::Value& list, std::size_t index) {
  if (!list.is_array()) return false;
  const auto profiles = list.items();
  if (std::any_of(profiles.begin(), profiles.end(), has_global_id)) return false;
  const auto first = std::find_if(profiles.begin(), profiles.end(), [](const json::Value& profile) {
    const json::Value* id = member(profile, "id");
    const auto scope = written_scope(profile);
    return id != nullptr && !id->is_string() && scope && scope->is_global();
  });
  return first != profiles.end() && static_cast<std::size_t>(first - profiles.begin()) == index;
}

std::optional<json::Value> profile_fallback(const json::Value& list, std::size_t index, std::string_view key,
                                            std::uint64_t now_ms) {
  const json::Value& profile = list.items()[index];
  const bool global_id = has_global_id(profile);
  const std::optional<core::ProfileScope> scope = written_scope(profile);
  // A profile that cannot be placed cannot stand.
  if (!scope) return std::nullopt;

  core::Profile fresh{.id = {},
                      .name = global_id ? std::string(core::kGlobalProfileName) : new_profile_name(*scope),
                      .scope = *scope,
                      .overrides = scope->is_global() ? core::WindOverrides::full(core::WindSettings::defaults())
                                                      : core::WindOverrides{},
                      .basedOn = std::nullopt,
                      .createdAtMs = now_ms,
                      .updatedAtMs = now_ms};
  if (key == "id") {
    // The Global profile keeps its id, so that it stays the one every wind change can be kept in.
    if (lost_the_global_id(list, index)) return json::Value::string(core::kGlobalProfileId);
    auto made = core::new_profile_id();
    if (!made) return std::nullopt;
    fresh.id = std::move(*made);
  }
  return member_of_fresh(fresh, key);
}

std::optional<json::Path> store_place(const json::Value& document) {
  if (document.is_object()) {
    const auto members = document.members();
    for (std::size_t k = 0; k < members.size(); ++k) {
      if (members[k].first.key == "profiles") return json::Path{{k, "profiles"}};
    }
    return std::nullopt;
  }
  if (document.is_array() && document.items().size() >= 3) return json::Path{{2, std::nullopt}};
  return std::nullopt;
}

}  // namespace

json::Fallback settings_fallbacks(std::uint64_t now_ms) {
  return [now_ms](const json::Path& at, const json::Value& document) -> std::optional<json::Value> {
    if (json::matches(at, {"app", "fanLayout", "channels", "[]", "*"})) {
      return member_of_fresh(core::default_fan_channel(at[3].index), *at[4].key);
    }
    if (json::matches(at, {"profiles", "profiles", "[]", "*"})) {
      const json::Value* list = json::value_at(document, json::Path(at.begin(), at.begin() + 2));
      if (list == nullptr || !list->is_array() || at[2].index >= list->items().size()) return std::nullopt;
      return profile_fallback(*list, at[2].index, *at[3].key, now_ms);
    }
    // A list of profiles that cannot be read: the one a new user starts with, not none.
    if (json::matches(at, {"profiles", "profiles"})) {
      return member_of_fresh(core::ProfileStore::with_defaults(), "profiles");
    }
    return std::nullopt;
  };
}

std::optional<WrongFormStore> store_of_wrong_form(const json::Value& document) {
  auto at = store_place(document);
  if (!at) return std::nullopt;
  const json::Value& store = *json::value_at(document, *at);
  if (store.is_object()) return std::nullopt;
  auto read = json::read<core::ProfileStore>(store);
  if (!read) return WrongFormStore{std::move(*at), std::move(read.error())};
  if (read->profiles.empty()) {
    return WrongFormStore{std::move(*at), json::custom("a list without a profile where the profile store belongs", store)};
  }
  return std::nullopt;
}

StoreMends mend_store(core::ProfileStore& store) {
  StoreMends mends;
  if (store.get(core::kGlobalProfileId) == nullptr) {
    store.profiles.insert(store.profiles.begin(), core::ProfileStore::with_defaults().profiles.front());
    mends.global_put_back = true;
  }
  if (store.pinnedProfileId && store.get(*store.pinnedProfileId) == nullptr) {
    mends.dropped_pin = std::exchange(store.pinnedProfileId, std::nullopt);
  }
  return mends;
}

json::Value with_empty_store(const json::Value& document, const json::Path& at) {
  const std::size_t index = at.front().index;
  json::Value rebuilt;
  if (document.is_object()) {
    std::vector<std::pair<json::Member, json::Value>> members(document.members().begin(), document.members().end());
    members[index].second = json::Value::object({});
    rebuilt = json::Value::object(std::move(members));
  } else {
    std::vector<json::Value> items(document.items().begin(), document.items().end());
    items[index] = json::Value::object({});
    rebuilt = json::Value::array(std::move(items));
  }
  // Still the document read from the text, so that the rest of it can be salvaged.
  rebuilt.set_span(*document.begin(), *document.end());
  return rebuilt;
}

}  // namespace bv::daemon::persistence
