/*
 * Checks the exchange of profiles as text and their merging into a store. export_profiles writes
 * the chosen profiles of a store to a JSON document, import_profiles reads such a document back
 * into profiles with new ids, and absorb_and_save adds them to a store through a save callback.
 * Refusals are compared by their full message, and entries that are skipped by the warning they
 * log. The tests share sample_store, which holds one profile per kind of scope.
 */
#include <set>

#include <gtest/gtest.h>

#include "bv/core/log.hpp"
#include "bv/daemon/persisted_state_json.hpp"
#include "bv/daemon/persistence.hpp"
#include "bv/json/tree.hpp"

using namespace bv;
using daemon::persistence::absorb_and_save;
using daemon::persistence::export_profiles;
using daemon::persistence::import_profiles;

namespace {

// The times are fixed, so a profile that went through export and import can be compared as a
// whole.
core::Profile profile(std::string id, core::ProfileScope scope, float master_scale) {
  core::Profile p;
  p.id = std::move(id);
  p.name = "Profile " + p.id;
  p.scope = std::move(scope);
  p.overrides.masterScale = master_scale;
  p.createdAtMs = 1000;
  p.updatedAtMs = 2000;
  return p;
}

// The default store already holds one profile, so a, b and c sit at indexes 1 to 3. The strength
// 0.45 has no exact 32-bit form, which makes the widening in an export visible.
core::ProfileStore sample_store() {
  core::ProfileStore store = core::ProfileStore::with_defaults();
  store.profiles.push_back(profile("a", core::GameScope{"acc"}, 0.45F));
  store.profiles.push_back(profile("b", core::TrackScope{"acc", "bmw_m4_gt3", "spa"}, 80));
  store.profiles.push_back(profile("c", core::CarScope{"lmu", "oreca"}, 90));
  return store;
}

// A text that imports after all yields a string that matches no expected message, so the
// comparison fails and shows it.
std::string import_error(std::string_view text) {
  auto r = import_profiles(text);
  return r ? std::string("(imported)") : r.error().display();
}

}  // namespace

TEST(ProfileExport, SelectsInStoreOrderWithSortedKeysAndWidenedNumbers) {
  // Out of store order, with one id twice and one that no profile has: the export follows the
  // store and ignores the unknown id.
  const std::vector<std::string> ids{"b", "a", "b", "unknown"};
  auto text = export_profiles(sample_store(), ids);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("{\n  \"kind\": \"borvane-profiles\",\n  \"profiles\": [\n    {\n      \"basedOn\": null,"))
      << *text;
  EXPECT_TRUE(text->ends_with("\n  \"version\": 1\n}"));
  auto a = text->find("\"id\": \"a\"");
  auto b = text->find("\"id\": \"b\"");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_EQ(text->find("\"id\": \"c\""), std::string::npos);
  // 0.45 as a 32-bit float, widened.
  EXPECT_NE(text->find("\"masterScale\": 0.44999998807907104"), std::string::npos);
  EXPECT_NE(text->find("\"carId\": \"bmw_m4_gt3\",\n"), std::string::npos);
  // Keys are sorted inside nested objects too, so carId comes before trackId.
  EXPECT_LT(text->find("\"carId\": \"bmw_m4_gt3\""), text->find("\"trackId\": \"spa\""));
  EXPECT_TRUE(text->find("\"updatedAtMs\": 2000") != std::string::npos);
}

TEST(ProfileExport, NothingSelectedStillWritesADocument) {
  auto text = export_profiles(sample_store(), {});
  ASSERT_TRUE(text);
  // Such a document can be written but not read back: an import refuses a list from which no
  // profile can be read.
  EXPECT_EQ(*text, "{\n  \"kind\": \"borvane-profiles\",\n  \"profiles\": [],\n  \"version\": 1\n}");
}

TEST(ProfileImport, RoundTripGivesFreshIdsAndKeepsEverythingElse) {
  auto store = sample_store();
  const std::vector<std::string> ids{"a", "b", "c"};
  auto text = export_profiles(store, ids);
  ASSERT_TRUE(text);
  auto first = import_profiles(*text);
  // The same text is read twice, because ids must differ between imports as well as within one.
  auto second = import_profiles(*text);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  ASSERT_EQ(first->size(), 3u);
  std::set<std::string> seen;
  for (std::size_t i = 0; i < 3; ++i) {
    // Skips the default profile at index 0, which was not exported.
    core::Profile expected = store.profiles[i + 1];
    EXPECT_EQ((*first)[i].id.size(), 36u);
    EXPECT_TRUE(seen.insert((*first)[i].id).second);
    EXPECT_TRUE(seen.insert((*second)[i].id).second);
    core::Profile got = (*first)[i];
    // The id is the one member meant to differ, so it is levelled before the comparison of
    // everything else.
    got.id = expected.id;
    EXPECT_EQ(got, expected);
  }
  // Widened in the export, the settings read back as the same 32-bit value.
  EXPECT_EQ((*first)[0].overrides.masterScale, 0.45F);
}

TEST(ProfileImport, Refusals) {
  // The kind is compared exactly, upper and lower case included, and it is judged before the list:
  // a document that lacks the kind gets the first message even though its list is empty as well.
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "could not read the settings file: EOF while parsing an object at line 1 column 1"},
      {R"({"kind":"Borvane-Profiles","profiles":[]})",
       "could not read the settings file: This file is not a Borvane profile export."},
      {R"([{"kind":"borvane-profiles"}])",
       "could not read the settings file: This file is not a Borvane profile export."},
      {R"({"profiles":[]})", "could not read the settings file: This file is not a Borvane profile export."},
      {R"({"kind":"borvane-profiles"})", "could not read the settings file: The export contains no profiles."},
      {R"({"kind":"borvane-profiles","profiles":{}})",
       "could not read the settings file: The export contains no profiles."},
      {R"({"kind":"borvane-profiles","profiles":[]})",
       "could not read the settings file: None of the profiles in that file could be read."},
      {R"({"kind":"borvane-profiles","profiles":[1,{}]})",
       "could not read the settings file: None of the profiles in that file could be read."},
  };
  for (const auto& [text, message] : cases) {
    // "not json" is only a label. The text really read is a single brace, which ends inside an
    // object and so gives the end-of-file message.
    EXPECT_EQ(import_error(text == "not json" ? "{" : text), message) << text;
  }
}

TEST(ProfileImport, TextIsBoundedBeforeItIsParsed) {
  auto text = *export_profiles(sample_store(), std::vector<std::string>{"a"});
  // Padded to exactly the bound, which is still accepted; the one space added further down makes
  // it too large.
  text.resize(daemon::persistence::kMaxProfileImportBytes, ' ');  // white space after the document
  auto at_bound = import_profiles(text);
  ASSERT_TRUE(at_bound) << at_bound.error().display();
  EXPECT_EQ(at_bound->size(), 1u);
  text += ' ';
  EXPECT_EQ(import_error(text),
            "could not read the settings file: The file is larger than 4 MiB, too large for a Borvane profile "
            "export.");
  // Refused by its size alone, not by what a parser makes of it.
  EXPECT_EQ(import_error(std::string(daemon::persistence::kMaxProfileImportBytes + 1, '[')),
            import_error(text));
}

TEST(ProfileImport, UnreadableEntriesAreSkippedWithAWarning) {
  auto store = sample_store();
  const std::vector<std::string> ids{"a", "b", "c"};
  auto tree = nlohmann::json::parse(*export_profiles(store, ids));
  // The second exported entry, b, loses a required field, while a and c stay whole. The document's
  // version is raised too, and that alone does not stop the import.
  tree["profiles"][1].erase("updatedAtMs");
  tree["version"] = 2;
  // Has to exist before the import, or the warning would be missed.
  log::Capture capture;
  auto imported = import_profiles(tree.dump());
  ASSERT_TRUE(imported);
  ASSERT_EQ(imported->size(), 2u);
  EXPECT_EQ((*imported)[0].name, "Profile a");
  EXPECT_EQ((*imported)[1].name, "Profile c");
  auto warnings = capture.find("skipping an unreadable profile in the import: missing field `updatedAtMs`");
  EXPECT_EQ(warnings.size(), 1u);
}

TEST(ProfileImport, AFailedSaveLeavesTheStoreUnchanged) {
  auto store = sample_store();
  const auto before = store;
  auto imported = import_profiles(*export_profiles(store, std::vector<std::string>{"a"}));
  ASSERT_TRUE(imported);

  // The callback receives the merged store before the caller's own store changes, so a failed save
  // leaves nothing to undo.
  auto failed = absorb_and_save(store, *imported, 5000, [](const core::ProfileStore&) {
    return std::expected<void, std::string>(std::unexpected("could not write the settings file: disk full"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "could not write the settings file: disk full");
  EXPECT_EQ(store, before);

  std::size_t saved_profiles = 0;
  auto ok = absorb_and_save(store, *imported, 5000, [&](const core::ProfileStore& merged) {
    saved_profiles = merged.profiles.size();
    return std::expected<void, std::string>();
  });
  ASSERT_TRUE(ok);
  // The result is the number of profiles added, not the size of the store.
  EXPECT_EQ(*ok, 1u);
  EXPECT_EQ(store.profiles.size(), before.profiles.size() + 1);
  EXPECT_EQ(saved_profiles, store.profiles.size());
}

TEST(ProfileImport, SettingsFileKeepsTheUnwidenedValue) {
  auto store = sample_store();
  // The settings file writes a 32-bit number in its short form, 0.45, where an export writes
  // 0.44999998807907104. Both read back as the same value.
  std::string text = bv::json::to_pretty(store);
  EXPECT_NE(text.find("\"masterScale\": 0.45"), std::string::npos);
}
