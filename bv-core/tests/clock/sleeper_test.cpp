/*
 * Exercises the real sleeper against elapsed steady time, and the fake one against a fake clock
 * that it moves itself. In both, true means that the wait ran its course and false that it was cut
 * short.
 */
#include "bv/core/sleeper.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace bv::core {
namespace {

using namespace std::chrono_literals;

TEST(SystemSleeper, WaitsTheDurationOrEndsAtTheStop) {
  Sleeper& sleeper = system_sleeper();
  std::stop_source source;
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(sleeper.sleep_for(20ms, source.get_token()));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(sleeper.sleep_until(start + 20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);

  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    source.request_stop();
  });
  // An hour-long wait ends at the stop.
  EXPECT_FALSE(sleeper.sleep_for(1h, source.get_token()));
  // A stop request is permanent, so this wait and the next find it already made and return without
  // help from the thread.
  EXPECT_FALSE(sleeper.sleep_for(1h, source.get_token()));
  EXPECT_FALSE(sleeper.sleep_until(std::chrono::steady_clock::now() + 1h, source.get_token()));
}

TEST(FakeSleeper, MovesTheClockRecordsTheWaitsAndEndsAfterItsCount) {
  FakeMonotonicClock clock;
  const auto start = clock.now();
  FakeSleeper sleeper(clock, 3);
  std::stop_source source;
  EXPECT_TRUE(sleeper.sleep_for(45s, source.get_token()));
  EXPECT_TRUE(sleeper.sleep_until(start + 165s));
  EXPECT_TRUE(sleeper.sleep_until(start + 100s));  // already past: no time passes
  // The count of 3 is used up, so the fourth wait fails, leaves the clock alone and is not
  // recorded.
  EXPECT_FALSE(sleeper.sleep_for(1s, source.get_token()));
  EXPECT_EQ(clock.now() - start, 165s);
  // Waits are recorded as durations, even for deadlines: 165s less the 45s already passed gives
  // 120s.
  EXPECT_EQ(sleeper.waits(), (std::vector<Nanos>{45s, 120s, 0s}));
  EXPECT_EQ(sleeper.sleeps(), 3U);
}

TEST(FakeSleeper, AStoppedSleepMovesNothing) {
  FakeMonotonicClock clock;
  const auto start = clock.now();
  FakeSleeper sleeper(clock);
  std::stop_source source;
  source.request_stop();
  EXPECT_FALSE(sleeper.sleep_for(1s, source.get_token()));
  EXPECT_EQ(clock.now(), start);
  EXPECT_TRUE(sleeper.waits().empty());
}

}  // namespace
}  // namespace bv::core
