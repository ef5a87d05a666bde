/*
 * Exercises ProfileStore: how its profile list resolves to one set of settings for a session, how
 * pins, imports, edits and commands act on that list, and how the store is written to and read
 * from JSON. Small helpers at the top build the starting stores; a test then runs an operation and
 * inspects the store's fields, its lookups or a fresh resolve. The expectations rest on one model:
 * settings start from the defaults, and the chosen profiles are laid over them from global to
 * track, so a later profile wins for each field it sets. Times are passed in as plain numbers,
 * which lets updatedAtMs be compared exactly.
 */
#include "bv/core/profile_store.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bv/core/presets.hpp"
#include "bv/core/presets_json.hpp"
#include "bv/core/profile_store_json.hpp"
#include "bv/json/json.hpp"
#include "../record_test_support.hpp"

namespace bv::core {
namespace {

using Id = std::optional<std::string_view>;
using Chain = std::vector<std::string>;
using bv::core::test::none;

// Both times are fixed at 10, so an operation called with another time shows up in updatedAtMs
// while createdAtMs can still be checked against 10. The id is copied rather than moved because
// designated initializers run in order and the name is built from the same string afterwards.
Profile profile(std::string id, ProfileScope scope, WindOverrides overrides = {}) {
  return Profile{.id = id,
                 .name = "name of " + id,
                 .scope = std::move(scope),
                 .overrides = std::move(overrides),
                 .basedOn = std::nullopt,
                 .createdAtMs = 10,
                 .updatedAtMs = 10};
}

// A full override set gives every setting a value, so a second global profile hides the first one
// completely when both apply. With 55.0F, for example, the other nine fields are still set, to
// their default values.
Profile global_profile(std::string id = "global", float master_scale = 100.0F) {
  WindSettings s = WindSettings::defaults();
  s.masterScale = master_scale;
  return profile(std::move(id), ProfileScope{GlobalScope{}}, WindOverrides::full(s));
}

// Only one field is set, so the rest fall through to whatever lies lower in the chain.
WindOverrides scale(float master_scale) {
  WindOverrides o;
  o.masterScale = master_scale;
  return o;
}

// global < game < car < track, listed out of order, with a few profiles that never match the
// main session.
ProfileStore mixed_store() {
  // masterScale is set at each level, so its final value tells which profile was laid on last. The
  // timeout, deadzone and enabled flag are each set at a single level, so they tell whether that
  // level took part and whether its value survives the more specific ones.
  WindOverrides game;
  game.masterScale = 90.0F;
  game.telemetryTimeoutMs = 600;
  WindOverrides car;
  car.masterScale = 80.0F;
  car.deadzone = Deadzone{25.0F, true, 5.0F};
  WindOverrides track;
  track.masterScale = 70.0F;
  track.enabled = false;
  ProfileStore store;
  store.profiles = {
      profile("track", ProfileScope{TrackScope{"acc", "m4", "spa"}}, track),
      profile("car", ProfileScope{CarScope{"acc", "m4"}}, car),
      profile("other-game", ProfileScope{GameScope{"lmu"}}, scale(40.0F)),
      global_profile(),
      profile("other-car", ProfileScope{CarScope{"acc", "gt3"}}, scale(60.0F)),
      profile("game", ProfileScope{GameScope{"acc"}}, game),
      profile("other-track", ProfileScope{TrackScope{"acc", "m4", "monza"}}, scale(50.0F)),
  };
  return store;
}

// One session and what it should resolve to. The chain holds profile ids from least to most
// specific, so its last entry is also the expected active profile.
struct ResolveCase {
  std::string_view label;
  Id game, car, track;
  Chain chain;
  float masterScale;
  std::uint32_t telemetryTimeoutMs;
  float deadzoneStart;
  bool enabled;
};

// In the full session masterScale goes 100, 90, 80, 70 as the four profiles are laid on, while the
// timeout of 600 stays from the game, the deadzone start of 25 from the car and enabled=false from
// the track. A scope matches only when all the ids it names are equal: without a car id the "spa"
// profile drops out, and "ACC" does not match "acc".
TEST(ProfileStoreResolve, AppliesMatchingProfilesFromLeastToMostSpecific) {
  const ProfileStore store = mixed_store();
  const ResolveCase cases[] = {
      {"nothing known", none, none, none, {"global"}, 100.0F, 500, 10.0F, true},
      {"game only", "acc", none, none, {"global", "game"}, 90.0F, 600, 10.0F, true},
      {"game and car", "acc", "m4", none, {"global", "game", "car"}, 80.0F, 600, 25.0F, true},
      {"full session", "acc", "m4", "spa", {"global", "game", "car", "track"}, 70.0F, 600, 25.0F,
       false},
      {"other track of the car", "acc", "m4", "monza", {"global", "game", "car", "other-track"},
       50.0F, 600, 25.0F, true},
      {"unlisted track", "acc", "m4", "imola", {"global", "game", "car"}, 80.0F, 600, 25.0F, true},
      {"other car", "acc", "gt3", "spa", {"global", "game", "other-car"}, 60.0F, 600, 10.0F, true},
      {"track without car", "acc", none, "spa", {"global", "game"}, 90.0F, 600, 10.0F, true},
      {"other game", "lmu", "m4", "spa", {"global", "other-game"}, 40.0F, 500, 10.0F, true},
      {"game id in other case", "ACC", "m4", "spa", {"global"}, 100.0F, 500, 10.0F, true},
  };
  for (const auto& c : cases) {
    const ResolvedSettings r = store.resolve(c.game, c.car, c.track);
    EXPECT_EQ(r.chain, c.chain) << c.label;
    // Calling back() needs a non-empty chain, which holds because each case lists at least
    // "global".
    EXPECT_EQ(r.activeProfileId, c.chain.back()) << c.label;
    EXPECT_EQ(r.settings.masterScale, c.masterScale) << c.label;
    EXPECT_EQ(r.settings.telemetryTimeoutMs, c.telemetryTimeoutMs) << c.label;
    EXPECT_EQ(r.settings.deadzone.startSpeedKmh, c.deadzoneStart) << c.label;
    EXPECT_EQ(r.settings.enabled, c.enabled) << c.label;
    // Fields nobody but the global profile sets come from it.
    EXPECT_EQ(r.settings.speedMap, WindSettings::defaults().speedMap) << c.label;
  }
}

TEST(ProfileStoreResolve, EqualSpecificityKeepsListOrder) {
  ProfileStore store;
  // Both game profiles match "acc" equally well, so their position in the list is the only thing
  // that can order them.
  store.profiles = {global_profile(), profile("first", ProfileScope{GameScope{"acc"}}, scale(80.0F)),
                    profile("second", ProfileScope{GameScope{"acc"}}, scale(60.0F))};
  auto r = store.resolve("acc", none, none);
  EXPECT_EQ(r.chain, (Chain{"global", "first", "second"}));
  EXPECT_EQ(r.activeProfileId, "second");
  EXPECT_EQ(r.settings.masterScale, 60.0F);

  // The swap gives global, second, first, and the rotation by one then moves global to the end.
  // The chain must still begin with global, which shows that specificity is compared first and
  // list order only breaks ties.
  std::swap(store.profiles[1], store.profiles[2]);
  std::rotate(store.profiles.begin(), store.profiles.begin() + 1, store.profiles.end());
  // Now: second, first, global.
  r = store.resolve("acc", none, none);
  EXPECT_EQ(r.chain, (Chain{"global", "second", "first"}));
  EXPECT_EQ(r.activeProfileId, "first");
  EXPECT_EQ(r.settings.masterScale, 80.0F);
}

TEST(ProfileStoreResolve, DefaultStoreGivesTheDefaultsForAnySession) {
  const ProfileStore store = ProfileStore::with_defaults();
  ASSERT_EQ(store.profiles.size(), 1U);
  EXPECT_EQ(store.profiles[0].id, "global");
  EXPECT_EQ(store.profiles[0].name, "Global");
  EXPECT_TRUE(store.profiles[0].scope.is_global());
  // Ten is the number of fields in WindOverrides, so this global profile leaves no setting open.
  EXPECT_EQ(store.profiles[0].overrides.count(), 10U);
  EXPECT_FALSE(store.pinnedProfileId);
  EXPECT_TRUE(store.autoSelect);
  // The sessions range from no ids at all to ids that no profile names; a global scope has to
  // match each of them.
  for (const SessionIds& s : {SessionIds{}, SessionIds{"acc", none, none},
                              SessionIds{"simulator", "car", "track"}}) {
    const ResolvedSettings r = store.resolve(s);
    EXPECT_EQ(r.settings, WindSettings::defaults());
    EXPECT_EQ(r.chain, Chain{"global"});
    EXPECT_EQ(r.activeProfileId, "global");
  }
}

TEST(ProfileStoreResolve, NothingMatchingGivesTheDefaultsAndNoActiveProfile) {
  ProfileStore empty;
  ProfileStore no_global;
  // The session below shares the car id "m4" but reports another game, so this profile must not
  // match: a car scope compares the game as well.
  no_global.profiles = {profile("car", ProfileScope{CarScope{"acc", "m4"}}, scale(10.0F))};
  for (const ProfileStore* store : {&empty, &no_global}) {
    const ResolvedSettings r = store->resolve("lmu", "m4", none);
    EXPECT_EQ(r.settings, WindSettings::defaults());
    EXPECT_TRUE(r.chain.empty());
    EXPECT_FALSE(r.activeProfileId);
  }
}

// A pin together with the session it is resolved in. The session ids are often chosen to match
// other profiles, so that a chain built from the session instead of the pin would be noticed.
struct PinCase {
  std::string_view label;
  std::string pin;
  Id game, car, track;
  Chain chain;
  std::optional<std::string> active;
  float masterScale;
};

// A valid pin replaces matching by session: the chain is the first global profile followed by the
// pinned one, even if the pinned profile belongs to another game. A pinned global profile stands
// alone, so "duplicate-global" gives 55 without "global" beneath it. A pin whose id is not in the
// list is ignored, and the session is matched as usual.
TEST(ProfileStoreResolve, PinnedPaths) {
  ProfileStore store = mixed_store();
  // It is appended last in the list, yet in the stale pin case it comes second in the chain, ahead
  // of the game profile, because it is global. Its 55 is then covered by 90, 80 and finally 70.
  store.profiles.push_back(global_profile("duplicate-global", 55.0F));
  const PinCase cases[] = {
      {"car of another game", "other-car", "lmu", "m4", "spa", {"global", "other-car"},
       "other-car", 60.0F},
      {"game profile, nothing known", "other-game", none, none, none, {"global", "other-game"},
       "other-game", 40.0F},
      {"the Global profile", "global", "acc", "m4", "spa", {"global"}, "global", 100.0F},
      {"a second global profile", "duplicate-global", "acc", "m4", "spa", {"duplicate-global"},
       "duplicate-global", 55.0F},
      {"a stale pin", "deleted", "acc", "m4", "spa",
       {"global", "duplicate-global", "game", "car", "track"}, "track",
       70.0F},
  };
  for (const auto& c : cases) {
    store.pinnedProfileId = c.pin;
    const ResolvedSettings r = store.resolve(c.game, c.car, c.track);
    EXPECT_EQ(r.chain, c.chain) << c.label;
    EXPECT_EQ(r.activeProfileId, c.active) << c.label;
    EXPECT_EQ(r.settings.masterScale, c.masterScale) << c.label;
    EXPECT_EQ(store.pinnedProfileId, c.pin) << c.label;  // resolution never clears a pin
  }
}

// With no global profile to go underneath, the built-in defaults serve as the base, so only
// masterScale differs from them. The session has no ids, so the car profile can only have come in
// through the pin.
TEST(ProfileStoreResolve, PinnedProfileWithoutAnyGlobalProfileIsAppliedAlone) {
  ProfileStore store;
  store.profiles = {profile("car", ProfileScope{CarScope{"acc", "m4"}}, scale(30.0F))};
  store.pinnedProfileId = "car";
  const ResolvedSettings r = store.resolve(none, none, none);
  EXPECT_EQ(r.chain, Chain{"car"});
  EXPECT_EQ(r.activeProfileId, "car");
  WindSettings expected = WindSettings::defaults();
  expected.masterScale = 30.0F;
  EXPECT_EQ(r.settings, expected);
}

// Ids are not forced to be unique here: with two entries called "a" the earlier one is returned.
// Comparing addresses proves that the pointer leads into the store's own vector, so a write
// through it changes the store, and it must not be used after the vector grows or is reordered.
TEST(ProfileStoreLookup, GetMutFindsTheFirstExactId) {
  ProfileStore store;
  store.profiles = {profile("a", ProfileScope{}), profile("b", ProfileScope{}),
                    profile("a", ProfileScope{GameScope{"x"}})};
  ASSERT_NE(store.get_mut("a"), nullptr);
  EXPECT_EQ(store.get_mut("a"), &store.profiles[0]);
  EXPECT_EQ(store.get_mut("b"), &store.profiles[1]);
  EXPECT_EQ(store.get_mut("A"), nullptr);
  EXPECT_EQ(store.get_mut("a "), nullptr);
  EXPECT_EQ(store.get_mut(""), nullptr);
}

// A global import does not add a profile here: it hands its overrides to the first global one,
// which takes the import time but keeps its own id, name, creation time and empty base. Other
// imports are appended as they are, in order, so two profiles plus three imports make four. The
// pin and autoSelect belong to the store and are left alone.
TEST(ProfileStoreAbsorb, AGlobalImportReplacesTheFirstGlobalOverrides) {
  ProfileStore store;
  store.profiles = {global_profile(), profile("T", ProfileScope{TrackScope{"a", "b", "c"}})};
  store.profiles[0].name = "Global";
  store.profiles[0].createdAtMs = 3;
  store.pinnedProfileId = "T";
  store.autoSelect = false;

  Profile g = global_profile("imported-global", 42.0F);
  g.name = "Their Global";
  g.basedOn = "Gt";
  g.createdAtMs = 7;
  Profile c = profile("C", ProfileScope{CarScope{"acc", "m4"}}, scale(20.0F));
  c.basedOn = "Quiet";
  c.createdAtMs = 8;
  c.updatedAtMs = 9;
  Profile d = profile("D", ProfileScope{GameScope{"acc"}});
  const WindOverrides g_overrides = g.overrides;

  store.absorb({g, c, d}, 1000);
  ASSERT_EQ(store.profiles.size(), 4U);
  const Profile& global = store.profiles[0];
  EXPECT_EQ(global.id, "global");
  EXPECT_EQ(global.name, "Global");
  EXPECT_EQ(global.createdAtMs, 3U);
  EXPECT_FALSE(global.basedOn);
  EXPECT_EQ(global.updatedAtMs, 1000U);
  EXPECT_EQ(global.overrides, g_overrides);
  EXPECT_EQ(store.profiles[1].id, "T");
  EXPECT_EQ(store.profiles[2], c);  // unchanged, times and base included
  EXPECT_EQ(store.profiles[3], d);
  EXPECT_EQ(store.pinnedProfileId, "T");
  EXPECT_FALSE(store.autoSelect);
}

// Imports are handled one after the other against the growing list. "first" finds no global
// profile and is appended; "second" then finds "first" and replaces its overrides, so the result
// has the id "first" with a masterScale of 20 and the import time 77.
TEST(ProfileStoreAbsorb, GlobalImportsIntoAStoreWithoutOneAppendThenMerge) {
  ProfileStore store;
  store.profiles = {profile("game", ProfileScope{GameScope{"acc"}})};
  Profile first = global_profile("first", 30.0F);
  Profile second = global_profile("second", 20.0F);
  const WindOverrides second_overrides = second.overrides;
  store.absorb({first, second}, 77);
  ASSERT_EQ(store.profiles.size(), 2U);
  EXPECT_EQ(store.profiles[1].id, "first");
  EXPECT_EQ(store.profiles[1].overrides, second_overrides);
  EXPECT_EQ(store.profiles[1].updatedAtMs, 77U);
  EXPECT_EQ(store.profiles[1].createdAtMs, 10U);
}

// The second argument of store_edit is an explicitly chosen target and the third the active
// profile. With neither given the edit goes to the global profile, which stores the complete
// settings rather than a difference, and the id written to is returned.
TEST(ProfileStoreEdit, GlobalTargetTakesTheCompleteSettings) {
  ProfileStore store = ProfileStore::with_defaults();
  WindSettings edited = WindSettings::defaults();
  edited.masterScale = 85.0F;
  auto target = store.store_edit(edited, none, none, SessionIds{}, 500);
  ASSERT_EQ(target, "global");
  EXPECT_EQ(store.profiles[0].overrides, WindOverrides::full(edited));
  EXPECT_EQ(store.profiles[0].updatedAtMs, 500U);
  EXPECT_EQ(store.resolve(none, none, none).settings, edited);
}

TEST(ProfileStoreEdit, ActiveTrackProfileKeepsOnlyWhereTheEditDepartsFromItsChain) {
  ProfileStore store = mixed_store();
  const SessionIds spa{"acc", "m4", "spa"};
  const ResolvedSettings before = store.resolve(spa);
  // Without the track profile this session would get masterScale 80, enabled=true and the default
  // smoothing. The edited settings hold 70, false and a rise of 90, so three fields differ. Had
  // the comparison included the track profile's own values, only smoothing would be left and the
  // other two would be lost.
  WindSettings edited = before.settings;
  edited.smoothing.riseMs = 90.0F;
  auto target = store.store_edit(edited, none, before.activeProfileId, spa, 42);
  ASSERT_EQ(target, "track");
  const Profile& track = *store.get("track");
  // Its own "enabled" stays (it still departs from the chain), its master scale stays, the
  // smoothing edit is added.
  EXPECT_EQ(track.overrides.count(), 3U);
  EXPECT_EQ(track.overrides.enabled, false);
  EXPECT_EQ(track.overrides.masterScale, 70.0F);
  EXPECT_EQ(track.overrides.smoothing, edited.smoothing);
  EXPECT_EQ(track.updatedAtMs, 42U);
  EXPECT_EQ(store.resolve(spa).settings, edited);
}

TEST(ProfileStoreEdit, EditingAnotherCarDiffsAgainstTheChainBeingDriven) {
  ProfileStore store = mixed_store();
  // Telemetry reports the gt3; the user edits the m4 car profile.
  const SessionIds gt3{"acc", "gt3", none};
  WindSettings edited = store.resolve(gt3).settings;  // master scale 60 from "other-car"
  edited.enabled = false;
  // The base of the comparison is global, game and "other-car", which already gives 60, so only
  // enabled differs. The result replaces the target's overrides instead of merging into them: the
  // m4 profile's own masterScale of 80 and its deadzone are gone afterwards.
  auto target = store.store_edit(edited, "car", "other-car", gt3, 1);
  ASSERT_EQ(target, "car");
  WindOverrides expected;
  expected.enabled = false;
  EXPECT_EQ(store.get("car")->overrides, expected);
  EXPECT_EQ(store.get("other-car")->overrides, scale(60.0F));
}

// The copy is global in scope, so the edit has to go to the active profile by id. If it went to
// the first global profile instead, the pinned copy would go on hiding it and the new 33 would
// never show up in a resolve.
TEST(ProfileStoreEdit, EditsOfAPinnedSecondGlobalProfileTakeEffect) {
  ProfileStore store = ProfileStore::with_defaults();
  auto copy = store.duplicate_profile("global", 5);
  ASSERT_TRUE(copy);
  store.pinnedProfileId = copy->id;
  const ResolvedSettings before = store.resolve(none, none, none);
  EXPECT_EQ(before.activeProfileId, copy->id);
  WindSettings edited = before.settings;
  edited.masterScale = 33.0F;
  ASSERT_EQ(store.store_edit(edited, none, before.activeProfileId, SessionIds{}, 6), copy->id);
  const ResolvedSettings after = store.resolve(none, none, none);
  EXPECT_EQ(after.settings.masterScale, 33.0F);
  EXPECT_EQ(after.chain, Chain{copy->id});
  EXPECT_EQ(store.get("global")->overrides, WindOverrides::full(WindSettings::defaults()));
}

TEST(ProfileStoreEdit, UnknownOrMissingTargetsStoreNothing) {
  const ProfileStore original = mixed_store();
  ProfileStore store = original;
  WindSettings edited = WindSettings::defaults();
  edited.masterScale = 1.0F;
  // The active id "track" does exist here, but an explicit target that cannot be found must not
  // fall back to it, or the edit would end up in a profile the caller did not choose.
  EXPECT_FALSE(store.store_edit(edited, "nobody", "track", SessionIds{}, 9));
  EXPECT_FALSE(store.store_edit(edited, none, "nobody", SessionIds{}, 9));
  EXPECT_EQ(store, original);

  ProfileStore no_global;
  no_global.profiles = {profile("car", ProfileScope{CarScope{"a", "b"}})};
  const ProfileStore before = no_global;
  // With neither id given the target would be the global profile; as there is none, nothing is
  // stored and the car profile is not used in its place.
  EXPECT_FALSE(no_global.store_edit(edited, none, none, SessionIds{}, 9));
  EXPECT_EQ(no_global, before);
}

// The preset is looked up by its id "strong", while basedOn records its display name "Strong". An
// unknown preset is not an error: the profile is still created, with no overrides.
TEST(ProfileStoreCommands, CreateAppendsAndReturnsTheProfile) {
  ProfileStore store = ProfileStore::with_defaults();
  auto created = store.create_profile("Spa", ProfileScope{TrackScope{"acc", "m4", "spa"}}, "strong", 11);
  ASSERT_TRUE(created);
  ASSERT_EQ(store.profiles.size(), 2U);
  EXPECT_EQ(store.profiles.back(), *created);
  EXPECT_EQ(created->basedOn, "Strong");
  EXPECT_EQ(created->overrides.count(), 10U);
  auto plain = store.create_profile("Plain", ProfileScope{GameScope{"acc"}}, "no-such-preset", 12);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->overrides.empty());
  EXPECT_NE(plain->id, created->id);
}

TEST(ProfileStoreCommands, DuplicateOfTheGlobalProfileIsASecondGlobalProfile) {
  ProfileStore store = ProfileStore::with_defaults();
  auto copy = store.duplicate_profile("global", 20);
  ASSERT_TRUE(copy);
  ASSERT_EQ(store.profiles.size(), 2U);
  EXPECT_EQ(store.profiles.back(), *copy);
  EXPECT_TRUE(copy->scope.is_global());
  EXPECT_NE(copy->id, "global");
  EXPECT_EQ(copy->name, "Global (copy)");
  EXPECT_EQ(copy->overrides, store.profiles[0].overrides);
  // Without a pin both global profiles apply in list order, so the copy, coming last, is active.
  EXPECT_EQ(store.resolve(none, none, none).activeProfileId, copy->id);
  EXPECT_EQ(store.resolve(none, none, none).chain, (Chain{"global", copy->id}));

  // A failed duplicate reports its kind and must not leave a half-made entry behind, hence the
  // second look at the size.
  auto missing = store.duplicate_profile("gone", 21);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ProfileError::Kind::UnknownProfile);
  EXPECT_EQ(store.profiles.size(), 2U);
}

// What a reset means depends on the scope. A global profile gets the full set of defaults back,
// since it is the base for the others; a track profile gets empty overrides, so that it inherits
// everything again. The second global profile has a different id and must still be treated as
// global.
TEST(ProfileStoreCommands, ResetGoesByScopeNotById) {
  ProfileStore store = mixed_store();
  store.profiles.push_back(profile("second-global", ProfileScope{GlobalScope{}}, scale(5.0F)));
  // Cutting the overrides down to one field first means the reset has to restore all ten, not
  // merely leave existing ones in place.
  store.get_mut("global")->overrides = scale(1.0F);
  for (std::string_view id : {"global", "second-global"}) {
    ASSERT_TRUE(store.reset_profile(id, 300));
    EXPECT_EQ(store.get(id)->overrides, WindOverrides::full(WindSettings::defaults())) << id;
    EXPECT_EQ(store.get(id)->updatedAtMs, 300U);
  }
  ASSERT_TRUE(store.reset_profile("track", 301));
  EXPECT_TRUE(store.get("track")->overrides.empty());
  EXPECT_EQ(store.get("track")->updatedAtMs, 301U);

  const ProfileStore before = store;
  EXPECT_FALSE(store.reset_profile("nobody", 302));
  EXPECT_EQ(store, before);
}

TEST(ProfileStoreCommands, RenameSetsNameAndTime) {
  ProfileStore store = mixed_store();
  // An empty name is accepted as it is; there is no check and no substitute text.
  ASSERT_TRUE(store.rename_profile("car", "", 400));
  EXPECT_EQ(store.get("car")->name, "");
  EXPECT_EQ(store.get("car")->updatedAtMs, 400U);
  EXPECT_EQ(store.get("car")->createdAtMs, 10U);
  const ProfileStore before = store;
  EXPECT_FALSE(store.rename_profile("nobody", "x", 401));
  EXPECT_EQ(store, before);
}

TEST(ProfileStoreJson, WrittenInDeclaredOrderWithANullPin) {
  ProfileStore store;
  EXPECT_EQ(json::to_compact(store), R"({"profiles":[],"pinnedProfileId":null,"autoSelect":true})");
  store = ProfileStore::with_defaults();
  store.pinnedProfileId = "global";
  store.autoSelect = false;
  const std::string pretty = json::to_pretty(store);
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // check that also pins the indentation and the key order.
  EXPECT_EQ(pretty.rfind("{\n  \"profiles\": [\n    {\n      \"id\": \"global\",", 0), 0U) << pretty;
  auto back = json::from_text<ProfileStore>(pretty);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, store);
  EXPECT_NE(json::to_compact(ProfileStore::with_defaults()).find(R"("pinnedProfileId":null)"),
            std::string::npos);
}

// The reader accepts an object with named keys or an array in field order. An array may stop
// early, so "[]" gives the same store as "{}". Unknown keys are skipped, and a null pin counts the
// same as a missing one.
TEST(ProfileStoreJson, MissingKeysTakeTheirDefaults) {
  const std::pair<std::string_view, ProfileStore> cases[] = {
      {"{}", ProfileStore{}},
      {R"({"pinnedProfileId":null,"unknown":[1,{}]})", ProfileStore{}},
      {R"({"pinnedProfileId":"x"})", ProfileStore{{}, "x", true}},
      {"[]", ProfileStore{}},
      {R"([[],"x"])", ProfileStore{{}, "x", true}},
      {"[[],null,false]", ProfileStore{{}, std::nullopt, false}},
  };
  for (const auto& [text, expected] : cases) {
    auto r = json::from_text<ProfileStore>(text);
    ASSERT_TRUE(r) << text << ": " << r.error().text();
    EXPECT_EQ(*r, expected) << text;
  }
}

// The full text is compared, so the wording and the position both matter. The column is where the
// problem becomes certain: a duplicate key is reported at its closing quote, as in column 25 for
// the second "profiles", and a missing field at the brace that closes its object, column 23 in the
// last case.
TEST(ProfileStoreJson, ReaderFailures) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"profiles":[],"profiles":[]})", "duplicate field `profiles` at line 1 column 25"},
      {R"({"autoSelect":true,"autoSelect":true})", "duplicate field `autoSelect` at line 1 column 31"},
      {R"({"pinnedProfileId":null,"pinnedProfileId":null})",
       "duplicate field `pinnedProfileId` at line 1 column 41"},
      {R"("store")", "invalid type: string \"store\", expected struct ProfileStore at line 1 column 7"},
      {"[[],null,true,1]", "trailing characters at line 1 column 15"},
      {R"({"profiles":[{"id":"a"}]})", "missing field `name` at line 1 column 23"},
  };
  for (const auto& [text, message] : cases) {
    auto r = json::from_text<ProfileStore>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text(), message) << text;
  }
}

}  // namespace
}  // namespace bv::core
