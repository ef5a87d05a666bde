/*
 * Checks the steerable fake clocks, the real system clocks, and the deadline arithmetic that stays
 * within the time point's range.
 */
#include "bv/core/clock.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(Clock, FakeMonotonicMovesOnlyWhenTold) {
  bv::core::FakeMonotonicClock clock;
  auto t0 = clock.now();
  EXPECT_EQ(clock.now(), t0);
  clock.advance(250ms);
  EXPECT_EQ(clock.now() - t0, 250ms);
}

TEST(Clock, FakeWallClockAdvances) {
  bv::core::FakeWallClock clock(1000);
  clock.advance_ms(5);
  EXPECT_EQ(clock.now_ms(), 1005);
}

TEST(Clock, SystemClocksMoveForward) {
  auto& mono = bv::core::system_monotonic_clock();
  auto a = mono.now();
  EXPECT_LE(a, mono.now());
  // A count of seconds since the Unix epoch would be about a thousand times too small to pass.
  EXPECT_GT(bv::core::now_ms(), 1'600'000'000'000);
}

TEST(SaturatingDeadline, NeverOverflows) {
  using TP = std::chrono::steady_clock::time_point;
  const TP now = std::chrono::steady_clock::now();
  EXPECT_EQ(bv::core::saturating_deadline(now, std::chrono::nanoseconds::max()), TP::max());
  EXPECT_EQ(bv::core::saturating_deadline(now, 5ms), now + 5ms);
  EXPECT_EQ(bv::core::saturating_deadline(now, -5ms), now);
  // One nanosecond of room is left for a wait of two, so plain addition would overflow; the result
  // stays at the maximum.
  EXPECT_EQ(bv::core::saturating_deadline(TP::max() - 1ns, 2ns), TP::max());
}
