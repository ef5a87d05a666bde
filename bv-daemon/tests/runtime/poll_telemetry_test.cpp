/*
 * Polls telemetry by hand from the forced simulator and checks when the active profile is resolved
 * again. A poll stores the frame and its time in the engine inputs, then compares the game, car
 * and track with the last identity kept by the hub. Only a difference resolves the settings,
 * raises the revision by one and updates the profile fields of the snapshot. When the source is
 * gone, the poll clears frame, time and identity and resolves once without a session.
 */
#include <gtest/gtest.h>

#include "bv/core/log.hpp"
#include "daemon_rig.hpp"

namespace bv::daemon::testing {
namespace {

telemetry::mock::SimulatorInputs driving(std::optional<std::string> car,
                                         std::optional<std::string> track) {
  telemetry::mock::SimulatorInputs in;
  in.speedKmh = 150.0F;
  in.session = core::SessionState::race;
  in.carModel = std::move(car);
  in.track = std::move(track);
  return in;
}

// A Daemon polling the forced simulator, with a track profile for the GT3 car at Spa.
struct PollRig {
  // The order matters: the daemon is built from the folder and the rig above it, and is released
  // before them.
  TempFolder tmp;
  Rig rig;
  std::shared_ptr<Daemon> daemon = rig.create(tmp.path()).daemon;
  std::string spa_id;

  PollRig() {
    EXPECT_TRUE(daemon->hub().use_simulator());
    EXPECT_TRUE(daemon->update_profiles([&](core::ProfileStore& store) {
      auto made = store.create_profile("GT3 at Spa", core::TrackScope{"simulator", "gt3", "spa"},
                                       std::nullopt, 1000);
      // A failed ASSERT returns from the enclosing function, which works in this void lambda but
      // would not compile in the constructor itself. It keeps made from being dereferenced when it
      // holds no profile.
      ASSERT_TRUE(made);
      spa_id = made->id;
      // Differs from the 100 that applies without this profile, so masterScale shows which profile
      // is in force.
      store.get_mut(spa_id)->overrides.masterScale = 55.0F;
    }));
  }
  void drive(std::optional<std::string> car, std::optional<std::string> track) {
    telemetry::mock::SimulatorHandle sim = daemon->hub().simulator();  // shares the inputs
    sim.set_inputs(driving(std::move(car), std::move(track)));
    daemon->poll_telemetry();
  }
};

TEST(PollTelemetry, TheFirstFrameStoresItsTimeAndResolvesTheSession) {
  PollRig p;
  bv::log::Capture capture;
  const std::uint64_t revision = p.daemon->settings_revision();
  p.drive("gt3", "spa");

  const auto frame = p.daemon->inputs().frame.get();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->speedKmh, 150.0F);
  // The fake clock has not moved since the poll, so the times are exactly equal.
  EXPECT_EQ(p.daemon->inputs().frame_at.get(), p.rig.clock.now());
  EXPECT_EQ(p.daemon->hub().last_identity(), (SessionKey{"simulator", "gt3", "spa"}));
  EXPECT_EQ(p.daemon->settings_revision(), revision + 1);
  EXPECT_EQ(p.daemon->wind_settings().masterScale, 55.0F);
  const UiSnapshot s = p.daemon->snapshot();
  EXPECT_EQ(s.activeProfileId, p.spa_id);
  // The chain runs from the general profile to the most specific one.
  EXPECT_EQ(s.profileChain, (std::vector<std::string>{"global", p.spa_id}));

  const auto records = capture.find("profile re-resolved", Daemon::kLogTarget);
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].level, bv::log::Level::Info);
  EXPECT_EQ(records[0].field("car"), "gt3");
  EXPECT_EQ(records[0].field("track"), "spa");
  EXPECT_EQ(records[0].field("profile"), p.spa_id);
}

TEST(PollTelemetry, OnlyAChangeOfGameCarOrTrackResolvesAgain) {
  PollRig p;
  p.drive("gt3", "spa");
  // Starts after the first resolution, so that only the three changes below are counted.
  bv::log::Capture capture;
  const std::uint64_t revision = p.daemon->settings_revision();

  for (int i = 0; i < 5; ++i) p.drive("gt3", "spa");
  EXPECT_EQ(p.daemon->settings_revision(), revision);

  p.drive("gt3", "monza");  // a new track
  EXPECT_EQ(p.daemon->settings_revision(), revision + 1);
  // No profile matches this track, so the override is gone and the global value is back.
  EXPECT_EQ(p.daemon->wind_settings().masterScale, 100.0F);
  EXPECT_EQ(p.daemon->snapshot().activeProfileId, "global");

  p.drive("gt4", "monza");  // a new car
  EXPECT_EQ(p.daemon->settings_revision(), revision + 2);
  p.drive(std::nullopt, "monza");  // the car no longer known
  EXPECT_EQ(p.daemon->settings_revision(), revision + 3);
  p.drive(std::nullopt, "monza");
  EXPECT_EQ(p.daemon->settings_revision(), revision + 3);
  EXPECT_EQ(capture.find("profile re-resolved").size(), 3U);
  EXPECT_EQ(capture.find("profile re-resolved")[2].field("car"), "");  // absent
}

TEST(PollTelemetry, TheCarClassAndTrackConfigurationAreNotPartOfTheKey) {
  core::TelemetryFrame a;
  a.identity = {"gt3", "GT3", "spa", "gp"};
  core::TelemetryFrame b = a;
  b.identity.carClass = "GT3 Pro";
  b.identity.trackConfig = "endurance";
  EXPECT_EQ(session_key_of("acc", a), session_key_of("acc", b));
  EXPECT_EQ(session_key_of("acc", a), (SessionKey{"acc", "gt3", "spa"}));
  EXPECT_NE(session_key_of("acc", a), session_key_of("lmu", a));
  // An absent game is a key of its own and does not match a named one.
  EXPECT_NE(session_key_of("acc", a), session_key_of(std::nullopt, a));
}

TEST(PollTelemetry, ALostProviderClearsTheFrameAndResolvesWithoutASession) {
  PollRig p;
  p.drive("gt3", "spa");
  const std::uint64_t revision = p.daemon->settings_revision();

  p.daemon->hub().use_auto_detection();  // the simulator is no longer the source; nothing is
  // A single poll without a source is enough to drop the frame; there is no grace period.
  p.daemon->poll_telemetry();
  EXPECT_FALSE(p.daemon->inputs().frame.get());
  EXPECT_FALSE(p.daemon->inputs().frame_at.get());
  EXPECT_FALSE(p.daemon->hub().last_identity());
  EXPECT_EQ(p.daemon->settings_revision(), revision + 1);
  EXPECT_EQ(p.daemon->wind_settings().masterScale, 100.0F);
  EXPECT_EQ(p.daemon->snapshot().activeProfileId, "global");

  p.daemon->poll_telemetry();  // nothing stored: nothing to do
  EXPECT_EQ(p.daemon->settings_revision(), revision + 1);

  // The first frame afterwards always counts as a change.
  ASSERT_TRUE(p.daemon->hub().use_simulator());
  p.drive("gt3", "spa");
  // The car and track are the same as before the loss. They count as new only because the identity
  // was cleared; otherwise the settings would have stayed on the global profile.
  EXPECT_EQ(p.daemon->settings_revision(), revision + 2);
  EXPECT_EQ(p.daemon->wind_settings().masterScale, 55.0F);
}

}  // namespace
}  // namespace bv::daemon::testing
