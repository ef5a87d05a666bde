/*
 * Checks both sleepers: the real one against the steady clock and a stop sent from a second
 * thread, the fake one against the clock it moves and the list of waits it keeps.
 */
#include "bv/app/sleeper.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace bv::app {
namespace {

using namespace std::chrono_literals;

TEST(SystemSleeper, WaitsTheDurationOrEndsAtTheStop) {
  SystemSleeper sleeper;
  std::stop_source source;
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(sleeper.sleep_for(20ms, source.get_token()));
  // Only a lower bound is checked, since a busy machine may wake the thread later than asked.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);

  // The thread refers to source, which is declared before it and so outlives it; the jthread joins
  // when the test's scope ends.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    source.request_stop();
  });
  // An hour-long wait ends at the stop.
  EXPECT_FALSE(sleeper.sleep_for(1h, source.get_token()));
  // A requested stop stays requested, so a second wait with the same source returns without
  // waiting.
  EXPECT_FALSE(sleeper.sleep_for(1h, source.get_token()));
}

TEST(FakeSleeper, MovesTheClockAndEndsAfterItsCount) {
  core::FakeMonotonicClock clock;
  const auto start = clock.now();
  FakeSleeper sleeper(clock, 2);
  std::stop_source source;
  EXPECT_TRUE(sleeper.sleep_for(45s, source.get_token()));
  EXPECT_TRUE(sleeper.sleep_for(120s, source.get_token()));
  EXPECT_FALSE(sleeper.sleep_for(1s, source.get_token()));
  // 45 s + 120 s = 165 s: the refused third wait adds nothing to the clock or to the list.
  EXPECT_EQ(clock.now() - start, 165s);
  EXPECT_EQ(sleeper.waits(), (std::vector<std::chrono::milliseconds>{45s, 120s}));
}

}  // namespace
}  // namespace bv::app
