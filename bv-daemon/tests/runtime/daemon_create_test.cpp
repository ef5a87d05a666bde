/*
 * Checks what Daemon::create makes of a settings folder that is missing, damaged, written by a
 * newer version or holding an out-of-range fan layout. Each test prepares the folder first,
 * because the settings are read during creation, and then builds the daemon through the rig. The
 * result comes back as a daemon plus an optional warning, and both are checked. Creating a daemon
 * must not start the server or write default settings by itself.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "daemon_rig.hpp"

namespace bv::daemon::testing {
namespace {

// Writes raw text, so a test can plant a file that persistence::save would not produce. Missing
// parent folders are created, and binary mode keeps the bytes as given.
void write_text(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << text;
}

TEST(DaemonCreate, NoFileGivesTheDefaultsWritesNothingAndRunsNothing) {
  TempFolder tmp;
  Rig rig;
  // A subfolder that does not exist yet, so the check below can prove that creating the daemon did
  // not make it.
  const fs::path dir = tmp.path() / "borvane";
  auto [daemon, warning] = rig.create(dir);
  ASSERT_TRUE(daemon);
  EXPECT_FALSE(warning);
  EXPECT_EQ(daemon->app_settings(), AppSettings::defaults());
  EXPECT_EQ(daemon->profiles(), core::ProfileStore::with_defaults());
  EXPECT_EQ(daemon->wind_settings(), core::WindSettings::defaults());
  EXPECT_EQ(daemon->control_mode(), ControlMode(control::Telemetry{}));
  EXPECT_FALSE(fs::exists(dir));

  // The initial snapshot: everything at rest, the profile chain of the resolution without a
  // session.
  UiSnapshot expected;
  // Only the profile fields differ from a default-constructed snapshot.
  expected.activeProfileId = "global";
  expected.profileChain = {"global"};
  EXPECT_EQ(daemon->snapshot(), expected);
  EXPECT_EQ(daemon->ticks(), 0U);
  EXPECT_EQ(daemon->settings_revision(), 0U);
  EXPECT_FALSE(daemon->inputs().frame.get());
  EXPECT_FALSE(daemon->inputs().frame_at.get());
  EXPECT_FALSE(daemon->inputs().stop.load());
  // The server part has been made but not started, and no sleep means that no engine loop has
  // waited for a deadline.
  EXPECT_TRUE(rig.server->started_on.empty());
  EXPECT_EQ(rig.sleeper.sleeps(), 0U);
}

TEST(DaemonCreate, PartsAreMadeInOrderAndTheClientKnowsTheServersInstance) {
  TempFolder tmp;
  Rig rig;
  auto created = rig.create(tmp.path());
  // The server has to come first, because the client's factory is handed the server's instance id.
  EXPECT_EQ(rig.built, (std::vector<std::string>{"server", "devices", "client"}));
  ASSERT_TRUE(rig.client);
  EXPECT_EQ(rig.client->identity, rig.server->instance_id());
}

TEST(DaemonCreate, ADamagedFileIsSetAsideAndTheNoticeReachesTheCaller) {
  TempFolder tmp;
  Rig rig;
  const fs::path dir = tmp.path();
  // Cut off in the middle of an object, so it cannot parse as JSON.
  write_text(dir / "borvane.json", "{\"version\": 1, \"app\": ");
  auto [daemon, warning] = rig.create(dir);
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->message, "Your settings could not be read and have been reset. The previous file was kept as " +
                          (dir / "borvane.json.unreadable").string() + ".");
  EXPECT_TRUE(fs::exists(dir / "borvane.json.unreadable"));
  EXPECT_EQ(daemon->app_settings(), AppSettings::defaults());
}

TEST(DaemonCreate, ANewerVersionIsUsedAsReadWithItsNotice) {
  TempFolder tmp;
  Rig rig;
  PersistedState newer;
  // Higher than the version this build writes, which is what triggers the notice. The values are
  // still used, as the rate and language checks show.
  newer.version = 7;
  newer.app.uiRateHz = 40.0F;
  newer.app.language = "de";
  ASSERT_TRUE(persistence::save(tmp.path(), newer));
  auto [daemon, warning] = rig.create(tmp.path());
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->message, "These settings were written by a newer version of Borvane. Some options may not appear.");
  EXPECT_EQ(daemon->app_settings().uiRateHz, 40.0F);
  EXPECT_EQ(daemon->app_settings().language, "de");
  // Saved again under the version it was read with.
  ASSERT_TRUE(daemon->save());
  EXPECT_EQ(read_back(tmp.path()).version, 7U);
}

TEST(DaemonCreate, TheLoadedLayoutIsNormalisedInTheSettingsAndTheEngineInputs) {
  TempFolder tmp;
  Rig rig;
  PersistedState state;
  state.app.fanLayout.channels.clear();
  // One channel more than the six that survive normalisation.
  for (int i = 0; i < 7; ++i) {
    core::FanChannel c;
    c.name = "Fan";
    c.angleDeg = 500.0F;  // out of range
    c.gain = 250.0F;
    state.app.fanLayout.channels.push_back(c);
  }
  ASSERT_TRUE(persistence::save(tmp.path(), state));
  auto [daemon, warning] = rig.create(tmp.path());
  EXPECT_FALSE(warning);
  // Worked out from the unsaved state with the library's own function. The size check proves that
  // normalising really changed something, so the two comparisons below cannot pass on an untouched
  // layout.
  const core::FanLayout normalised = core::FanLayout::normalised(state.app.fanLayout);
  EXPECT_EQ(normalised.channels.size(), 6U);
  EXPECT_EQ(daemon->app_settings().fanLayout, normalised);
  // The engine reads its own copy of the layout, so a fix applied to the settings alone would not
  // reach the fans.
  EXPECT_EQ(daemon->inputs().layout.get(), normalised);
}

}  // namespace
}  // namespace bv::daemon::testing
