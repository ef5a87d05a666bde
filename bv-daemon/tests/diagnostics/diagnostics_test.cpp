/*
 * Checks the bounded, ordered store of diagnostic events, the clock reading that stamps them and
 * the text for firmware log levels. A fake wall clock makes the expected times exact: a test sets
 * or advances it, records events and reads them back through events(). The ring keeps using the
 * clock it was built with, so each test declares the clock first and it outlives the ring.
 */
#include "bv/daemon/diagnostics.hpp"

#include <string>

#include <gtest/gtest.h>

#include "bv/core/clock.hpp"
#include "bv/daemon/diagnostics_json.hpp"
#include "bv/json/json.hpp"

namespace {

using bv::core::FakeWallClock;
using bv::daemon::DiagnosticEvent;
using bv::daemon::Diagnostics;
using bv::daemon::kDiagnosticsCapacity;

TEST(Diagnostics, KeepsTheNewestFiveHundredOldestFirst) {
  FakeWallClock clock(1'000);
  Diagnostics ring(clock);
  // One more than the capacity, so exactly one event, the oldest, is pushed out.
  for (int i = 1; i <= 501; ++i) {
    ring.record("info", "device", "event " + std::to_string(i));
    clock.advance_ms(1);
  }
  const auto events = ring.events();
  ASSERT_EQ(events.size(), kDiagnosticsCapacity);
  for (std::size_t i = 0; i < events.size(); ++i) {
    // With event 1 gone, index 0 holds event 2, recorded at 1001, and index 499 holds event 501,
    // recorded at 1500.
    EXPECT_EQ(events[i].message, "event " + std::to_string(i + 2));
    EXPECT_EQ(events[i].timestamp, 1'000 + i + 1);
  }
}

TEST(Diagnostics, ClearEmptiesTheRingAndRecordingStartsAgain) {
  FakeWallClock clock;
  Diagnostics ring(clock);
  // Clearing a ring that never held anything must work too.
  ring.clear();
  EXPECT_EQ(ring.size(), 0u);
  for (int i = 0; i < 3; ++i) ring.record("warn", "remote", "x");
  ring.clear();
  EXPECT_TRUE(ring.events().empty());
  ring.record("error", "firmware", "again");
  ASSERT_EQ(ring.size(), 1u);
  EXPECT_EQ(ring.events()[0].message, "again");
}

TEST(Diagnostics, StoresTheMessageUnmaskedWithLevelSourceAndTime) {
  FakeWallClock clock(1'700'000'123'456);
  Diagnostics ring(clock);
  const std::string message = "cannot open /home/player/.config at 192.168.1.20";
  ring.record("info", "device", message);
  ring.record("debug", "firmware", std::string("moved in"));
  const auto events = ring.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (DiagnosticEvent{1'700'000'123'456, "info", "device", message}));
  // The JSON name is timestampMs although the field is called timestamp.
  EXPECT_EQ(bv::json::to_compact(events[1]),
            R"({"timestampMs":1700000123456,"level":"debug","source":"firmware","message":"moved in"})");
}

TEST(Diagnostics, NowMsIsZeroBeforeTheEpoch) {
  EXPECT_EQ(bv::daemon::now_ms(FakeWallClock(-5'000)), 0u);
  EXPECT_EQ(bv::daemon::now_ms(FakeWallClock(0)), 0u);
  EXPECT_EQ(bv::daemon::now_ms(FakeWallClock(1'234)), 1'234u);
  // Without the floor at zero, -1 would wrap to a huge unsigned timestamp.
  FakeWallClock before(-1);
  Diagnostics ring(before);
  ring.record("info", "device", "x");
  EXPECT_EQ(ring.events()[0].timestamp, 0u);
  // The real clock is well past 2023.
  EXPECT_GT(bv::daemon::now_ms(), 1'672'531'200'000u);
}

TEST(Diagnostics, FirmwareLogLevels) {
  // Levels above 3 share "trace", up to 255, the largest value the type holds.
  const std::pair<std::uint8_t, std::string_view> cases[] = {
      {0, "error"}, {1, "warn"}, {2, "info"}, {3, "debug"}, {4, "trace"}, {255, "trace"}};
  for (const auto& [level, text] : cases) EXPECT_EQ(bv::daemon::firmware_level_text(level), text);
}

}  // namespace
