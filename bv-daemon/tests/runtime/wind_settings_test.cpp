// apply_wind_settings and its local form: the engine settings, the revision, the target profile
// and its overrides, forwarding to a watched computer, and the coalesced save.

#include <chrono>

#include <gtest/gtest.h>

#include "bv/wind/smoothing.hpp"
#include "daemon_rig.hpp"

namespace bv::daemon::testing {
namespace {

using namespace std::chrono_literals;

core::WindSettings edited(float master_scale) {
  core::WindSettings s = core::WindSettings::defaults();
  s.masterScale = master_scale;
  s.smoothing.preset = core::SmoothingPreset::high;
  s.smoothing.riseMs = 1.0F;  // replaced by the preset's own values
  return s;
}

core::WindSettings expanded(core::WindSettings s) {
  s.smoothing = wind::effective(s.smoothing);
  return s;
}

TEST(ApplyWindSettings, AGlobalTargetTakesEveryFieldAndTheSmoothingArrivesExpanded) {
  TempFolder tmp;
  Rig rig;
  auto [daemon, warning] = rig.create(tmp.path());
  const core::WindSettings s = edited(70.0F);
  daemon->apply_wind_settings_local(s, std::nullopt);

  EXPECT_EQ(daemon->wind_settings(), expanded(s));
  EXPECT_NE(daemon->wind_settings().smoothing.riseMs, 1.0F);
  EXPECT_EQ(daemon->settings_revision(), 1U);
  const core::ProfileStore store = daemon->profiles();
  const core::Profile& global = *store.get("global");
  EXPECT_EQ(global.overrides, core::WindOverrides::full(expanded(s)));
  EXPECT_EQ(global.updatedAtMs, static_cast<std::uint64_t>(rig.wall.now_ms()));
  // The profile chain is left alone; the revision tells the interface.
  EXPECT_EQ(daemon->snapshot().activeProfileId, "global");

  daemon->flush_pending_save();
  EXPECT_EQ(read_back(tmp.path()).profiles, daemon->profiles());
}

// Global defaults; the simulator's game at master scale 80; the GT3 car with its own deadzone.
struct LayeredRig {
  TempFolder tmp;
  Rig rig;
  std::shared_ptr<Daemon> daemon = rig.create(tmp.path()).daemon;
  std::string game_id;
  std::string car_id;

  LayeredRig() {
    EXPECT_TRUE(daemon->update_profiles([&](core::ProfileStore& store) {
      game_id = store.create_profile("Simulator", core::GameScope{"simulator"}, std::nullopt, 1)->id;
      store.get_mut(game_id)->overrides.masterScale = 80.0F;
      car_id = store.create_profile("GT3", core::CarScope{"simulator", "gt3"}, std::nullopt, 1)->id;
      store.get_mut(car_id)->overrides.deadzone = core::Deadzone{};
      store.get_mut(car_id)->overrides.deadzone->startSpeedKmh = 30.0F;
    }));
    daemon->hub().set_last_identity("simulator", "gt3", std::nullopt);
    daemon->reresolve();
  }
};

TEST(ApplyWindSettings, AnyOtherTargetKeepsOnlyWhatDiffersFromTheProfilesBelowIt) {
  LayeredRig l;
  ASSERT_EQ(l.daemon->snapshot().activeProfileId, l.car_id);
  core::WindSettings s = l.daemon->wind_settings();
  EXPECT_EQ(s.masterScale, 80.0F);
  EXPECT_EQ(s.deadzone.startSpeedKmh, 30.0F);

  s.deadzone.startSpeedKmh = 12.0F;
  s.directional.enabled = !s.directional.enabled;
  l.daemon->apply_wind_settings_local(s, std::nullopt);  // the active profile: the car's

  const core::ProfileStore store = l.daemon->profiles();
  const core::WindOverrides& o = store.get(l.car_id)->overrides;
  // The base the car profile inherits: global under the game profile, the car's own cleared.
  core::WindSettings base = core::WindSettings::defaults();
  base.masterScale = 80.0F;
  EXPECT_EQ(o, core::WindOverrides::diff(expanded(s), base));
  EXPECT_FALSE(o.masterScale);  // equal to the game profile's
  ASSERT_TRUE(o.deadzone);
  EXPECT_EQ(o.deadzone->startSpeedKmh, 12.0F);
  ASSERT_TRUE(o.directional);
  EXPECT_FALSE(o.enabled);
  EXPECT_FALSE(o.speedMap);
  // The other profiles are untouched.
  EXPECT_EQ(l.daemon->profiles().get(l.game_id)->overrides.count(), 1U);
}

TEST(ApplyWindSettings, AGivenProfileIdWinsOverTheActiveProfile) {
  LayeredRig l;
  const core::WindSettings s = edited(65.0F);
  l.daemon->apply_wind_settings_local(s, l.game_id);
  const core::ProfileStore store = l.daemon->profiles();
  const core::WindOverrides& o = store.get(l.game_id)->overrides;
  // The base: the session's whole chain with the game profile's own overrides cleared, so the
  // car profile above it still gives its deadzone.
  core::WindSettings base = core::WindSettings::defaults();
  base.deadzone.startSpeedKmh = 30.0F;
  EXPECT_EQ(o, core::WindOverrides::diff(expanded(s), base));
  EXPECT_EQ(o.masterScale, 65.0F);
  ASSERT_TRUE(o.deadzone);
  EXPECT_EQ(o.deadzone->startSpeedKmh, core::WindSettings::defaults().deadzone.startSpeedKmh);
  EXPECT_EQ(l.daemon->profiles().get(l.car_id)->overrides.count(), 1U);
}

TEST(ApplyWindSettings, WithoutATargetProfileTheEngineChangesButNothingIsSaved) {
  TempFolder tmp;
  Rig rig;
  auto [daemon, warning] = rig.create(tmp.path());
  const core::ProfileStore before = daemon->profiles();
  daemon->apply_wind_settings_local(edited(30.0F), "no-such-profile");
  EXPECT_EQ(daemon->wind_settings().masterScale, 30.0F);
  EXPECT_EQ(daemon->settings_revision(), 1U);
  EXPECT_EQ(daemon->profiles(), before);
  daemon->flush_pending_save();
  EXPECT_EQ(daemon->settings_writes(), 0U);
  EXPECT_FALSE(fs::exists(tmp.path() / "borvane.json"));

  // A store without any profile: no active and no global profile either.
  ASSERT_TRUE(daemon->update_profiles([](core::ProfileStore& store) { store.profiles.clear(); }));
  EXPECT_FALSE(daemon->snapshot().activeProfileId);
  const std::uint64_t writes = daemon->settings_writes();
  daemon->apply_wind_settings_local(edited(20.0F), std::nullopt);
  daemon->flush_pending_save();
  EXPECT_EQ(daemon->wind_settings().masterScale, 20.0F);
  EXPECT_EQ(daemon->settings_writes(), writes);
}

TEST(ApplyWindSettings, WhileWatchingOnlyTheMasterScaleIsForwarded) {
  TempFolder tmp;
  Rig rig;
  auto [daemon, warning] = rig.create(tmp.path());
  rig.client->watching = true;
  rig.client->fresh = true;
  const core::WindSettings before = daemon->wind_settings();

  daemon->apply_wind_settings(edited(42.5F), "global");
  EXPECT_EQ(rig.client->requests, (std::vector<std::string>{"setMasterScale 42.500000"}));
  EXPECT_EQ(daemon->wind_settings(), before);
  EXPECT_EQ(daemon->settings_revision(), 0U);
  daemon->flush_pending_save();
  EXPECT_EQ(daemon->settings_writes(), 0U);

  // A watched computer that went quiet is not steered: the change applies here.
  rig.client->fresh = false;
  daemon->apply_wind_settings(edited(42.5F), std::nullopt);
  EXPECT_EQ(rig.client->requests.size(), 1U);
  EXPECT_EQ(daemon->wind_settings().masterScale, 42.5F);
  EXPECT_EQ(daemon->settings_revision(), 1U);
}

TEST(ApplyWindSettings, ADragOfSixtyChangesASecondIsWrittenAtMostEvery250Ms) {
  TempFolder tmp;
  Rig rig;
  auto [daemon, warning] = rig.create(tmp.path());
  SaveCoalescer& saver = daemon->pending_save();
  for (int i = 0; i < 60; ++i) {
    daemon->apply_wind_settings_local(edited(static_cast<float>(i)), std::nullopt);
    saver.wake();
    saver.wait_idle();
    rig.clock.advance(16ms);
  }
  // Writes at 0, 256, 512 and 768 ms; the last change is still pending.
  EXPECT_EQ(daemon->settings_writes(), 4U);
  EXPECT_TRUE(saver.pending());
  rig.clock.advance(100ms);
  saver.wake();
  saver.wait_idle();
  EXPECT_EQ(daemon->settings_writes(), 5U);  // the trailing write
  EXPECT_FALSE(saver.pending());
  const PersistedState on_disk = read_back(tmp.path());
  EXPECT_EQ(on_disk.profiles.get("global")->overrides.masterScale, 59.0F);
}

TEST(ApplyWindSettings, APendingSaveIsFlushedAtOnce) {
  TempFolder tmp;
  Rig rig;
  auto [daemon, warning] = rig.create(tmp.path());
  daemon->apply_wind_settings_local(edited(10.0F), std::nullopt);
  daemon->pending_save().wait_idle();
  daemon->apply_wind_settings_local(edited(11.0F), std::nullopt);  // within 250 ms: pending
  EXPECT_TRUE(daemon->pending_save().pending());
  daemon->flush_pending_save();
  EXPECT_FALSE(daemon->pending_save().pending());
  EXPECT_EQ(read_back(tmp.path()).profiles.get("global")->overrides.masterScale, 11.0F);
}

}  // namespace
}  // namespace bv::daemon::testing
