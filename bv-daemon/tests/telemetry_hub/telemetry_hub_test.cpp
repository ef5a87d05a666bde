/*
 * Exercises the hub that picks a telemetry provider and hands out its frames. A poll either
 * returns a frame from the attached provider or searches for one; in these tests the simulator
 * delivers frames only after it is forced, because the games are unsupported on this platform.
 * Most tests drive a fake clock, so timestamps are exact and no real waiting is needed. The last
 * one uses the hub from several threads at once and therefore checks only outcomes that do not
 * depend on their interleaving.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "bv/daemon/telemetry_hub.hpp"
#include "bv/json/json.hpp"
#include "bv/telemetry/detection_state_json.hpp"
#include "bv/telemetry/provider_json.hpp"

namespace bv::daemon {
namespace {

using std::chrono::milliseconds;
namespace td = telemetry::detection;

// The state after a search that found nothing, as opposed to Idle, which shutdown leaves behind.
const telemetry::DetectionState kWaiting = td::WaitingForSimulator{};
const telemetry::DetectionState kSimulatorConnected = td::Connected{{"simulator", "Telemetry Simulator"}};

TEST(TelemetryHub, EnabledGamesByExactMembership) {
  core::FakeMonotonicClock clock;
  struct Case {
    std::vector<std::string> games;
    std::vector<std::string> enabled;
  };
  // Names match by exact text, so another case or a trailing space enables nothing, and unknown
  // names are dropped. The result follows registration order, not the order given, and the
  // simulator is there even for an empty list.
  const Case cases[] = {
      {{"lmu"}, {"lmu", "simulator"}},
      {{}, {"simulator"}},
      {{"ACC", "Lmu", "iracing ", "other"}, {"simulator"}},
      {{"iracing", "acc", "lmu"}, {"acc", "lmu", "iracing", "simulator"}},
  };
  for (const Case& c : cases) {
    TelemetryHub hub(c.games, clock);
    EXPECT_EQ(hub.enabled_ids(), c.enabled);
  }
}

TEST(TelemetryHub, ProvidersInRegistrationOrderAllGamesUnsupported) {
  core::FakeMonotonicClock clock;
  TelemetryHub hub({"acc", "lmu", "iracing"}, clock);
  const auto infos = hub.provider_infos();
  ASSERT_EQ(infos.size(), 4U);
  EXPECT_EQ(infos[0].id, "acc");
  EXPECT_EQ(infos[1].id, "lmu");
  EXPECT_EQ(infos[2].id, "iracing");
  EXPECT_EQ(infos[3].id, "simulator");
  // An unforced simulator reports gameNotRunning, while the games report unsupported with a
  // reason. The adjacent literals join into one string, so the line breaks are not part of the
  // expected text.
  EXPECT_EQ(json::to_compact(hub.availabilities()),
            R"([["acc",{"status":"unsupported","detail":{"reason":"Assetto Corsa Competizione and its )"
            R"(telemetry interface are Windows-only."}}],)"
            R"(["lmu",{"status":"unsupported","detail":{"reason":"Le Mans Ultimate is a Windows-only title."}}],)"
            R"(["iracing",{"status":"unsupported","detail":{"reason":"iRacing is a Windows-only title."}}],)"
            R"(["simulator",{"status":"gameNotRunning"}]])");
}

TEST(TelemetryHub, AutoDetectionFindsNothingOnThisPlatform) {
  core::FakeMonotonicClock clock;
  TelemetryHub hub({"acc", "lmu", "iracing"}, clock);
  // 500 polls 10 ms apart cover 5 seconds of fake time, so a search that is repeated at intervals
  // gets its chance to run again.
  for (int i = 0; i < 500; ++i) {
    EXPECT_FALSE(hub.poll());
    clock.advance(milliseconds(10));
  }
  EXPECT_EQ(hub.detection(), kWaiting);
  EXPECT_FALSE(hub.active_provider_id());
  // An unsupported game is not counted as a failed connection.
  EXPECT_EQ(hub.connect_failures(), 0U);
}

TEST(TelemetryHub, SimulatorIsForcedAndPolledThroughTheRegistryOnFakeTime) {
  core::FakeMonotonicClock clock;
  TelemetryHub hub({"acc", "lmu", "iracing"}, clock);
  // The simulator is enabled here, yet a plain poll does not pick it up; it has to be forced.
  EXPECT_FALSE(hub.poll());
  ASSERT_TRUE(hub.use_simulator());
  EXPECT_EQ(hub.detection(), kSimulatorConnected);
  EXPECT_EQ(hub.active_provider_id(), "simulator");
  EXPECT_EQ(json::to_compact(hub.detection()),
            R"({"state":"connected","detail":{"gameId":"simulator","gameName":"Telemetry Simulator"}})");

  telemetry::mock::SimulatorHandle sim = hub.simulator();
  sim.play(*telemetry::mock::scenario::by_id("corners"));
  std::uint64_t expected_packet = 0;
  // Five polls, at 0, 1500, 3000, 4500 and 6000 ms, give packets 1 to 5. The packet number counts
  // frames delivered, while the timestamp follows the clock.
  for (std::uint32_t at = 0; at <= 6000; at += 1500) {
    auto f = hub.poll();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->packetId, ++expected_packet);
    EXPECT_EQ(f->timestampMs, at);
    EXPECT_EQ(f->speedKmh, 150.0F);
    EXPECT_EQ(f->session, core::SessionState::race);
    clock.advance(milliseconds(1500));
  }
  // Forced: a minute of scenario frames keeps it active, and so does silence (it never is silent).
  clock.advance(milliseconds(60000));
  // The clock now stands at 67500 ms, the loop having ended at 7500.
  EXPECT_TRUE(hub.poll());
  EXPECT_EQ(hub.active_provider_id(), "simulator");
  EXPECT_EQ(hub.torn_reads(), 0U);
}

TEST(TelemetryHub, ReturnToAutoDetectionMakesANewSimulatorAndKeepsTheHandle) {
  core::FakeMonotonicClock clock;
  TelemetryHub hub({"lmu"}, clock);
  telemetry::mock::SimulatorInputs in;
  in.speedKmh = 88.0F;
  // The handle is taken before the simulator is forced, and inputs set through it are kept until
  // then.
  telemetry::mock::SimulatorHandle sim = hub.simulator();
  sim.set_inputs(in);
  clock.advance(milliseconds(5000));
  ASSERT_TRUE(hub.use_simulator());
  auto before = hub.poll();
  ASSERT_TRUE(before);
  // The time runs from the creation of the hub and its first simulator at 0, not from the moment
  // it was forced.
  EXPECT_EQ(before->timestampMs, 5000U);

  clock.advance(milliseconds(700));
  // The replacement simulator is created here, at 5700 ms.
  hub.use_auto_detection();
  EXPECT_EQ(hub.detection(), kWaiting);
  EXPECT_FALSE(hub.active_provider_id());
  EXPECT_FALSE(hub.poll());  // frames no longer come from the simulator
  EXPECT_EQ(hub.enabled_ids(), (std::vector<std::string>{"lmu", "simulator"}));

  clock.advance(milliseconds(300));
  ASSERT_TRUE(hub.use_simulator());
  auto after = hub.poll();
  ASSERT_TRUE(after);
  // The clock reads 6000 ms, 300 after the replacement was made. Its packet count starts over as
  // well.
  EXPECT_EQ(after->timestampMs, 300U);  // the new provider counts from its own creation
  EXPECT_EQ(after->packetId, 1U);
  EXPECT_EQ(after->speedKmh, 88.0F);  // the same handle's inputs
}

TEST(TelemetryHub, AutoDetectionKeepsDisabledGamesAndReenablesTheSimulator) {
  core::FakeMonotonicClock clock;
  TelemetryHub hub({"acc", "iracing"}, clock);
  hub.set_game_enabled("iracing", false);
  hub.set_game_enabled("simulator", false);
  EXPECT_EQ(hub.enabled_ids(), std::vector<std::string>{"acc"});
  // Restores the simulator alone; iracing, which was turned off in the same way, stays off.
  hub.use_auto_detection();
  EXPECT_EQ(hub.enabled_ids(), (std::vector<std::string>{"acc", "simulator"}));
}

TEST(TelemetryHub, SimulatorCanBeForcedEvenWhenDisabled) {
  core::FakeMonotonicClock clock;
  TelemetryHub hub({}, clock);
  hub.set_game_enabled("simulator", false);
  // Forcing does not depend on the enabled flag, so it works although the simulator was just
  // turned off.
  ASSERT_TRUE(hub.use_simulator());
  EXPECT_TRUE(hub.poll());
  hub.set_game_enabled("simulator", false);  // turning the active one off detaches it
  EXPECT_EQ(hub.detection(), kWaiting);
}

TEST(TelemetryHub, LastIdentityMemory) {
  core::FakeMonotonicClock clock;
  TelemetryHub hub({}, clock);
  EXPECT_FALSE(hub.last_identity());
  // Three empty values are still a remembered identity, equal to a default key. Only clearing
  // brings back the state in which nothing is remembered.
  hub.set_last_identity(std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(hub.last_identity());
  EXPECT_EQ(*hub.last_identity(), SessionKey{});
  hub.set_last_identity("simulator", "car", "track");
  EXPECT_EQ(hub.last_identity(), (SessionKey{"simulator", "car", "track"}));
  hub.clear_last_identity();
  EXPECT_FALSE(hub.last_identity());
}

TEST(TelemetryHub, ShutdownGoesIdleTwiceAndALaterPollDetectsAgain) {
  core::FakeMonotonicClock clock;
  TelemetryHub hub({}, clock);
  ASSERT_TRUE(hub.use_simulator());
  hub.shutdown();
  EXPECT_EQ(hub.detection(), telemetry::DetectionState{td::Idle{}});
  EXPECT_FALSE(hub.active_provider_id());
  hub.shutdown();
  EXPECT_EQ(hub.detection(), telemetry::DetectionState{td::Idle{}});
  // The search finds nothing, but it moves the hub from Idle to waiting, so shutdown does not
  // block later use.
  EXPECT_FALSE(hub.poll());
  EXPECT_EQ(hub.detection(), kWaiting);
}

// Commands, the snapshot refresh and the telemetry thread use the hub at once.
TEST(TelemetryHub, ConcurrentUseFromSeveralThreads) {
  // Without a clock argument the hub runs on its default clock, as a fake one would have to be
  // advanced by hand between the threads.
  TelemetryHub hub({"acc", "lmu", "iracing"});
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> frames{0};
  std::thread telemetry_thread([&] {
    while (!stop) {
      if (auto f = hub.poll()) {
        ++frames;
        // The id is fetched by a second call, and the command thread may have detached the
        // simulator since the poll. It can therefore be empty, which the identity memory accepts.
        hub.set_last_identity(hub.active_provider_id(), f->identity.carModel, f->identity.track);
      }
    }
  });
  std::thread command_thread([&] {
    // One handle is kept throughout, although the simulator behind it is replaced on each return
    // to auto-detection, 20 times in 200 rounds.
    telemetry::mock::SimulatorHandle sim = hub.simulator();
    for (int i = 0; i < 200; ++i) {
      EXPECT_TRUE(hub.use_simulator());
      sim.play(telemetry::mock::scenario::fast_lap());
      (void)sim.scenario_progress();
      (void)hub.provider_infos();
      (void)hub.availabilities();
      hub.set_game_enabled("acc", i % 2 == 0);
      if (i % 10 == 0) hub.use_auto_detection();
    }
  });
  command_thread.join();
  // Makes sure the simulator is attached, so that the wait below ends even if no frame was caught
  // during the commands.
  ASSERT_TRUE(hub.use_simulator());
  while (frames == 0) std::this_thread::yield();
  stop = true;
  // The polling thread must have ended before shutdown, since one more poll would turn Idle back
  // into waiting and fail the last check.
  telemetry_thread.join();
  EXPECT_GT(frames.load(), 0U);
  hub.shutdown();
  EXPECT_EQ(hub.detection(), telemetry::DetectionState{td::Idle{}});
}

}  // namespace
}  // namespace bv::daemon
