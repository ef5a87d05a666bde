// The profile store a settings file loads to: always the Global profile with the id "global", a
// pin only to a profile that exists, every other profile as it was read; and the notice's names
// as the list the page translates.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bv/core/log.hpp"
#include "bv/core/profile_json.hpp"
#include "bv/core/profile_store.hpp"
#include "bv/daemon/app_settings_json.hpp"
#include "bv/daemon/persisted_state_json.hpp"
#include "bv/daemon/persistence.hpp"
#include "bv/json/json.hpp"
#include "settings_fixture.hpp"

using bv::core::Profile;
using bv::core::ProfileStore;
using bv::daemon::PersistedState;
using bv::daemon::persistence::load;

namespace {

// Relies on users_state adding this profile last.
Profile users_rain() { return users_state().profiles.profiles.back(); }

std::string compact(const Profile& profile) { return bv::json::to_compact(profile); }

// The Global profile with its id written as `id`.
std::string global_with_id(std::string_view id) {
  // The id is spliced in as raw JSON: 5 gives "id":5, a number where a string belongs, while a
  // string would have to bring its own quotes.
  return with_fault(compact(ProfileStore::with_defaults().profiles.front()), R"("id":"global")",
                    std::string(R"("id":)") + std::string(id));
}

// One damaged store and what loading it must give. An empty string in the expected ids stands for
// a freshly made id, which cannot be known beforehand; the test then checks only that a profile is
// in that position.
struct StoreCase {
  const char* name;
  std::string store;                 // as written in the file
  std::vector<std::string> names;    // as the notice names what became of it
  std::vector<std::string> profiles;  // the ids loaded, in order
};

// A profile that cannot be read at all is named by its position counted from 1, so the bare 5 at
// the front of the array is reported as “1”. A Global profile that was put back is expected first,
// ahead of the profiles that were read.
std::vector<StoreCase> store_cases() {
  const std::string rain = compact(users_rain());
  Profile global_copy = ProfileStore::with_defaults().profiles.front();
  // Only a mark for with_fault to find: the last case swaps "id":"5" for "id":null.
  global_copy.id = "5";
  // The notice uses the profile's name, so a different one shows which of the two global-scope
  // profiles lost its id.
  global_copy.name = "Global copy";
  return {
      {"no profile, pinned to one", R"({"profiles":[],"pinnedProfileId":"rain"})",
       {"The profile “Global” (put back)", "Pinned profile (reset)"},
       {"global"}},
      {"an empty store", "{}", {"The profile “Global” (put back)"}, {"global"}},
      {"the Global profile given as a number", R"({"profiles":[5,)" + rain + R"(],"pinnedProfileId":"rain"})",
       {"The profile “1” (left out)", "The profile “Global” (put back)"},
       {"global", "rain"}},
      {"the Global profile's element cannot be read",
       R"({"profiles":[{"id":"global","id":"global"},)" + rain + R"(],"pinnedProfileId":"rain"})",
       {"The profile “Global” (left out)", "The profile “Global” (put back)"},
       {"global", "rain"}},
      {"the Global profile's id cannot be read", R"({"profiles":[)" + global_with_id("5") + "," + rain + "]}",
       {"Id of the profile “Global” (reset)"},
       {"global", "rain"}},
      // Where another profile holds the id, the one that lost it gets a fresh one.
      {"a profile of global scope whose id cannot be read beside the Global profile",
       R"({"profiles":[)" + with_fault(compact(global_copy), R"("id":"5")", R"("id":null)") + "," +
           compact(ProfileStore::with_defaults().profiles.front()) + "," + rain + "]}",
       {"Id of the profile “Global copy” (reset)"},
       {"", "global", "rain"}},
  };
}

}  // namespace

// Loads each damaged store twice: the first load must repair it and name what changed, the second
// must find nothing left to report.
TEST_F(SettingsFile, EveryStoreLoadsWithTheGlobalProfileAndAPinOnlyToAProfileThatExists) {
  const std::string app = bv::json::to_compact(users_state().app);
  for (const StoreCase& c : store_cases()) {
    SCOPED_TRACE(c.name);
    // Clears the repaired file and the set-aside copy of the previous case, so each case starts
    // from its own text alone.
    fs::remove_all(folder_);
    // The app part is intact, so every name in the notice must come from the store.
    const std::string text = R"({"version":1,"app":)" + app + R"(,"profiles":)" + c.store + "}";
    write_file(file(), text);
    bv::log::Capture quiet;
    auto loaded = load(folder_);
    const ProfileStore& store = loaded.state.profiles;

    EXPECT_EQ(loaded.state.app, users_state().app);
    std::vector<std::string> ids;
    for (const Profile& profile : store.profiles) ids.push_back(profile.id);
    // Has to stop the test on a mismatch, because the loop below indexes the expected ids by the
    // loaded ones.
    ASSERT_EQ(ids.size(), c.profiles.size());
    for (std::size_t k = 0; k < ids.size(); ++k) {
      if (!c.profiles[k].empty()) {
        EXPECT_EQ(ids[k], c.profiles[k]);
      }
    }
    // Also covers the id left unchecked above: a fresh one equal to "global" would make the count
    // 2.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "global"), 1);
    const Profile* global = store.get("global");
    ASSERT_NE(global, nullptr);
    EXPECT_TRUE(global->scope.is_global());
    EXPECT_EQ(global->name, "Global");
    if (store.pinnedProfileId) {
      EXPECT_NE(store.get(*store.pinnedProfileId), nullptr) << *store.pinnedProfileId;
    }
    // Every other profile as it was read.
    if (const Profile* rain = store.get("rain")) {
      // The first two cases hold no such profile, and the lookup then skips this check.
      EXPECT_EQ(*rain, users_rain());
    }

    ASSERT_TRUE(loaded.notice);
    std::string listed;
    // Joins the names as the message does, for example “The profile “1” (left out); The profile
    // “Global” (put back)”.
    for (const auto& name : c.names) listed += (listed.empty() ? "" : "; ") + name;
    EXPECT_EQ(loaded.notice->message, "Some of your settings could not be read: " + listed +
                                          ". Everything else was loaded as it was. The previous file was kept as " +
                                          (folder_ / "borvane.json.unreadable").string() + ".");
    EXPECT_EQ(loaded.notice->parts, c.names);
    // Repaired at once: the next start reads the same without a notice.
    auto again = load(folder_);
    // Equality includes any fresh id, so the id made by the first load must have been written to
    // the file rather than made anew.
    EXPECT_EQ(again.state, loaded.state);
    EXPECT_FALSE(again.notice);
  }
}

// Splitting the message at "; " would give three pieces here, as the profile's name contains that
// separator; the parts must still hold two whole names.
TEST_F(SettingsFile, TheNoticeListsEachNameWholeWhereANameHoldsTheListsSeparator) {
  PersistedState users = users_state();
  // Renamed before serialising, so that the name reaches the file and comes back through load.
  users.profiles.profiles.back().name = "Rain; Night";
  std::string text = bv::json::to_compact(users);
  text = with_fault(text, R"("masterScale":87.5)", R"("masterScale":"big")");
  text = with_fault(text, R"("uiRateHz":25.0)", R"("uiRateHz":"fast")");
  write_file(file(), text);
  bv::log::Capture quiet;
  auto loaded = load(folder_);
  ASSERT_TRUE(loaded.notice);
  // The interface rate is expected first although the profile's value was damaged first above: the
  // order of the with_fault calls does not decide the order of the list.
  const std::vector<std::string> names{"Interface rate (reset)",
                                       "Overall strength of the profile “Rain; Night” (reset)"};
  EXPECT_EQ(loaded.notice->parts, names);
  EXPECT_TRUE(loaded.notice->message.starts_with("Some of your settings could not be read: " + names[0] + "; " +
                                                 names[1] + ". Everything else was loaded as it was."))
      << loaded.notice->message;
}
