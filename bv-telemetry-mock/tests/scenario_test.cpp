/*
 * Checks scenarios at three levels: sampling a keyframe table at an offset, running a table
 * against a clock instant, and the built-in tables with their JSON form. Time is passed in as
 * plain values, so nothing here sleeps or reads a clock. Exact float comparisons are used where
 * the arithmetic itself is part of the contract, and tolerant ones elsewhere.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "bv/json/json.hpp"
#include "bv/telemetry/mock/scenario.hpp"
#include "bv/telemetry/mock/scenario_json.hpp"

namespace bv::telemetry::mock {
namespace {

using std::chrono::milliseconds;

// Sets only time, speed and gear; the other fields keep their defaults, which the JSON test below
// shows as zeros and false.
Keyframe key(std::uint32_t at, float speed, std::int8_t gear = 1) {
  Keyframe k;
  k.atMs = at;
  k.speedKmh = speed;
  k.gear = gear;
  return k;
}

TEST(ScenarioSampleAt, GearSweepInterpolatesButKeepsTheEarlierGear) {
  const Scenario gears = scenario::gear_sweep();
  auto at0 = gears.sample_at(0);
  ASSERT_TRUE(at0);
  EXPECT_EQ(at0->speedKmh, 40.0F);
  EXPECT_EQ(at0->rpm, 4000.0F);
  EXPECT_EQ(at0->longG, 0.8F);
  EXPECT_EQ(at0->gear, 1);

  auto at400 = gears.sample_at(400);
  ASSERT_TRUE(at400);
  EXPECT_EQ(at400->speedKmh, 55.0F);
  EXPECT_EQ(at400->rpm, 6250.0F);
  EXPECT_FLOAT_EQ(at400->longG, 0.8F);
  EXPECT_EQ(at400->gear, 1);

  // The table below has gear 2 at 850 ms. 25 ms earlier speed and rpm are already on their way to
  // that keyframe, but the gear is still 1, as it is held and not blended.
  auto at825 = gears.sample_at(825);
  ASSERT_TRUE(at825);
  EXPECT_EQ(at825->speedKmh, 71.0F);
  EXPECT_EQ(at825->rpm, 7000.0F);
  EXPECT_FLOAT_EQ(at825->longG, 0.75F);
  EXPECT_EQ(at825->gear, 1);
}

TEST(ScenarioSampleAt, EveryValueInFloatArithmeticInTheGivenOrder) {
  const Scenario braking = scenario::braking_zone();
  auto v = braking.sample_at(700);  // between 300 and 1200
  ASSERT_TRUE(v);
  // 700 lies 400 ms into the 900 ms between the keyframes, so f is about 0.444 and the speed about
  // 232.8. The comparisons are exact: doubles, or the form a * (1 - f) + b * f, may round
  // differently and fail.
  const float f = 400.0F / 900.0F;
  EXPECT_EQ(v->speedKmh, 275.0F + (180.0F - 275.0F) * f);
  EXPECT_EQ(v->brake, 1.0F + (0.95F - 1.0F) * f);
  EXPECT_EQ(v->longG, -2.4F + (-2.2F - -2.4F) * f);
  EXPECT_EQ(v->gear, 7);
}

TEST(ScenarioSampleAt, EqualAtMsResolvesToTheLaterKeyframe) {
  // Two keyframes at 100 ms make a jump. At 100 the later one wins with 30, while 99 still heads
  // for the earlier one: 10 + (20 - 10) * 0.99 = 19.9.
  Scenario s{"t", "t", "", {key(0, 10.0F, 1), key(100, 20.0F, 2), key(100, 30.0F, 3), key(200, 40.0F, 4)}, false};
  auto at100 = s.sample_at(100);
  ASSERT_TRUE(at100);
  EXPECT_EQ(at100->speedKmh, 30.0F);
  EXPECT_EQ(at100->gear, 3);
  auto at99 = s.sample_at(99);
  ASSERT_TRUE(at99);
  EXPECT_FLOAT_EQ(at99->speedKmh, 19.9F);
  EXPECT_EQ(at99->gear, 1);
}

TEST(ScenarioSampleAt, SingleKeyframeAndEmptyScenario) {
  Scenario one{"one", "", "", {key(500, 50.0F)}, false};
  // Offsets before the first and after the last keyframe hold its values. The last offset does not
  // fit a signed 32-bit integer, so it also catches signed comparisons.
  for (std::uint32_t t : {0U, 499U, 500U, 4000000000U}) {
    auto v = one.sample_at(t);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->speedKmh, 50.0F);
  }
  EXPECT_FALSE(Scenario{}.sample_at(0).has_value());
}

// Sampled inputs carry their own session and location and leave both texts empty, so a hand-set
// car or track does not show while a scenario plays.
TEST(ScenarioSampleAt, AlwaysRaceOnTrackWithoutIdentity) {
  auto v = scenario::fast_lap().sample_at(4321);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->session, core::SessionState::race);
  EXPECT_EQ(v->location, core::CarLocation::track);
  EXPECT_FALSE(v->carModel || v->track);
}

TEST(RunningScenario, NonLoopingEndsOneMillisecondAfterItsDuration) {
  // With a start other than zero, code that took the clock reading for the elapsed time would
  // fail.
  const core::MonoTime start{std::chrono::hours(2)};
  RunningScenario running(scenario::braking_zone(), start);
  // The end is inclusive: at exactly 3200 ms the last keyframe is still returned, and 3201 is the
  // first millisecond without a value.
  auto last = running.sample(start + milliseconds(3200));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->speedKmh, 72.0F);
  EXPECT_EQ(last->throttle, 0.5F);
  EXPECT_FALSE(running.sample(start + milliseconds(3201)).has_value());
  // Sub-millisecond excess still counts as exactly the duration.
  RunningScenario again(scenario::braking_zone(), start);
  EXPECT_TRUE(again.sample(start + milliseconds(3200) + std::chrono::microseconds(999)));
}

TEST(RunningScenario, LoopingWrapsAndMovesTheStartInstant) {
  const core::MonoTime start{std::chrono::hours(2)};
  RunningScenario running(scenario::corner_sequence(), start);
  auto at6000 = running.sample(start + milliseconds(6000));
  ASSERT_TRUE(at6000);
  EXPECT_EQ(at6000->steering, 0.0F);
  EXPECT_EQ(running.started_at(), start);  // no wrap at exactly the duration

  // 7000 ms is 1000 past the 6000 ms loop, so the sample is taken at 1000 and the start moves to
  // now minus 1000. The expected 0.6 and 1.6 are two thirds of the 0.9 and 2.4 that the table
  // below gives at 1500 ms.
  const core::MonoTime now = start + milliseconds(7000);
  auto wrapped = running.sample(now);
  ASSERT_TRUE(wrapped);
  EXPECT_FLOAT_EQ(wrapped->steering, 0.6F);
  EXPECT_FLOAT_EQ(wrapped->latG, 1.6F);
  EXPECT_EQ(running.started_at(), now - milliseconds(1000));
}

TEST(RunningScenario, FastLapIsSeamlessAcrossTheWrap) {
  const core::MonoTime start{std::chrono::hours(2)};
  RunningScenario running(scenario::fast_lap(), start);
  auto before = running.sample(start + milliseconds(11999));
  auto after = running.sample(start + milliseconds(12001));
  ASSERT_TRUE(before && after);
  // The two samples sit 1 ms either side of the wrap. The small tolerances leave room for that
  // much interpolation but not for a last keyframe that differs from the first.
  EXPECT_NEAR(before->speedKmh, after->speedKmh, 0.05F);
  EXPECT_NEAR(before->rpm, after->rpm, 0.5F);
  EXPECT_EQ(before->gear, after->gear);
}

TEST(RunningScenario, ScenariosOfDurationZeroEndAtOnce) {
  const core::MonoTime start{std::chrono::hours(2)};
  // Here sample gives nothing even though the scenario loops and has a keyframe that sample_at(0)
  // would return. A loop of no length has nothing to wrap by, as a remainder by zero is undefined.
  RunningScenario single(Scenario{"s", "", "", {key(0, 10.0F)}, true}, start);
  EXPECT_FALSE(single.sample(start).has_value());
  RunningScenario empty(Scenario{"e", "", "", {}, true}, start);
  EXPECT_FALSE(empty.sample(start).has_value());
}

// With no keyframes the duration is 0, so the divisor is raised to 1 ms. 999 microseconds truncate
// to 0 / 1 = 0, 1 ms gives 1 / 1 = 1, and 5000 is capped at 1.
TEST(RunningScenario, ProgressWithoutKeyframesDividesByOneMillisecond) {
  const core::MonoTime start{std::chrono::hours(2)};
  const RunningScenario empty(Scenario{"e", "", "", {}, false}, start);
  EXPECT_EQ(empty.progress(start), 0.0F);
  EXPECT_EQ(empty.progress(start + std::chrono::microseconds(999)), 0.0F);
  EXPECT_EQ(empty.progress(start + milliseconds(1)), 1.0F);
  EXPECT_EQ(empty.progress(start + milliseconds(5000)), 1.0F);
}

TEST(RunningScenario, ProgressIsCappedAtOneAndNeverWraps) {
  const core::MonoTime start{std::chrono::hours(2)};
  RunningScenario running(scenario::corner_sequence(), start);
  EXPECT_EQ(running.progress(start), 0.0F);
  EXPECT_EQ(running.progress(start + milliseconds(1500)), 0.25F);
  // Ten loops' worth of time still reads 1, and the start has not moved: asking for progress does
  // not wrap, only sampling does.
  EXPECT_EQ(running.progress(start + milliseconds(60000)), 1.0F);
  EXPECT_EQ(running.started_at(), start);
}

// Rows of the built-in tables, written out independently of the scenario constructors.
TEST(Scenarios, BuiltInTablesAtTheirKeyframes) {
  // The rows fill these members by position, so their order has to match the columns, with the
  // gear last.
  struct Row {
    const char* id;
    std::uint32_t at;
    float speed, rpm, throttle, brake, steering, lat, lon;
    std::int8_t gear;
  };
  const Row rows[] = {
      {"acceleration", 0, 0.0F, 1200.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 1},
      {"acceleration", 4000, 160.0F, 8000.0F, 1.0F, 0.0F, 0.0F, 0.0F, 0.45F, 5},
      {"acceleration", 10000, 280.0F, 8800.0F, 1.0F, 0.0F, 0.0F, 0.0F, 0.1F, 7},
      {"braking", 1200, 180.0F, 7000.0F, 0.0F, 0.95F, 0.05F, 0.2F, -2.2F, 5},
      {"braking", 2600, 70.0F, 5800.0F, 0.1F, 0.2F, 0.35F, 1.4F, -0.6F, 2},
      {"fast_lap", 4000, 130.0F, 6600.0F, 0.0F, 0.6F, 0.55F, 1.9F, -1.4F, 3},
      {"fast_lap", 7500, 150.0F, 7400.0F, 0.3F, 0.3F, -0.65F, -2.2F, -0.5F, 4},
      {"fast_lap", 12000, 240.0F, 8400.0F, 1.0F, 0.0F, 0.0F, 0.0F, 0.2F, 6},
      {"corners", 1500, 150.0F, 7000.0F, 0.6F, 0.0F, 0.9F, 2.4F, 0.0F, 4},
      {"corners", 4500, 150.0F, 7000.0F, 0.6F, 0.0F, -0.9F, -2.4F, 0.0F, 4},
      {"gears", 850, 72.0F, 5500.0F, 1.0F, 0.0F, 0.0F, 0.0F, 0.7F, 2},
      {"gears", 3950, 207.0F, 6200.0F, 1.0F, 0.0F, 0.0F, 0.0F, 0.4F, 5},
      {"gears", 5200, 250.0F, 8500.0F, 1.0F, 0.0F, 0.0F, 0.0F, 0.35F, 5},
  };
  for (const Row& r : rows) {
    const auto s = scenario::by_id(r.id);
    ASSERT_TRUE(s) << r.id;
    const auto v = s->sample_at(r.at);
    ASSERT_TRUE(v) << r.id;
    const SimulatorInputs& got = *v;
    // Exact equality holds only if a keyframe's own instant returns its stored values with no
    // rounding from interpolation.
    EXPECT_EQ(got.speedKmh, r.speed) << r.id << " @" << r.at;
    EXPECT_EQ(got.rpm, r.rpm) << r.id << " @" << r.at;
    EXPECT_EQ(got.throttle, r.throttle) << r.id << " @" << r.at;
    EXPECT_EQ(got.brake, r.brake) << r.id << " @" << r.at;
    EXPECT_EQ(got.steering, r.steering) << r.id << " @" << r.at;
    EXPECT_EQ(got.latG, r.lat) << r.id << " @" << r.at;
    EXPECT_EQ(got.longG, r.lon) << r.id << " @" << r.at;
    EXPECT_EQ(got.gear, r.gear) << r.id << " @" << r.at;
    EXPECT_FALSE(got.drsActive);
  }
  EXPECT_EQ(scenario::fast_lap().name, "Fast lap");
  EXPECT_EQ(scenario::corner_sequence().description,
            "Alternating left and right corners at constant speed. Use it to set the directional "
            "wind strength and check the left/right sense.");
}

TEST(Scenarios, AllInOrderAndByIdIsCaseSensitive) {
  const auto all = scenario::all();
  ASSERT_EQ(all.size(), 5U);
  const char* ids[] = {"acceleration", "braking", "fast_lap", "corners", "gears"};
  const std::uint32_t durations[] = {10000, 3200, 12000, 6000, 5200};
  const bool loops[] = {false, false, true, true, false};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(all[i].id, ids[i]);
    EXPECT_EQ(all[i].duration_ms(), durations[i]);
    EXPECT_EQ(all[i].loops, loops[i]);
    for (std::size_t k = 1; k < all[i].keyframes.size(); ++k) {
      // Equal neighbours are allowed, since sampling resolves them to the later keyframe; a time
      // that goes backwards is not.
      EXPECT_LE(all[i].keyframes[k - 1].atMs, all[i].keyframes[k].atMs);
    }
    for (const Keyframe& k : all[i].keyframes) EXPECT_FALSE(k.drsActive);
  }
  auto gears = scenario::by_id("gears");
  ASSERT_TRUE(gears);
  EXPECT_EQ(*gears, scenario::gear_sweep());
  EXPECT_FALSE(scenario::by_id("Gears").has_value());
  EXPECT_FALSE(scenario::by_id("").has_value());
}

TEST(ScenarioJson, WritesKeysInOrder) {
  Scenario s{"x", "X", "d", {key(5, 1.5F, 2)}, true};
  // Whole floats keep their decimal point, as in 0.0, while atMs and gear are written as integers.
  // The full text is compared, so a changed key order fails.
  EXPECT_EQ(json::to_compact(s),
            R"({"id":"x","name":"X","description":"d","keyframes":[{"atMs":5,"speedKmh":1.5,"rpm":0.0,)"
            R"("throttle":0.0,"brake":0.0,"steering":0.0,"latG":0.0,"longG":0.0,"gear":2,"drsActive":false}],)"
            R"("loops":true})");
  const std::string braking = json::to_compact(scenario::braking_zone());
  // -2.4 must appear in its short float form; widened to double first, it would print as
  // -2.4000000953674316.
  EXPECT_NE(braking.find(R"({"atMs":300,"speedKmh":275.0,"rpm":8700.0,"throttle":0.0,"brake":1.0,)"
                         R"("steering":0.0,"latG":0.0,"longG":-2.4,"gear":7,"drsActive":false})"),
            std::string::npos);
}

}  // namespace
}  // namespace bv::telemetry::mock
