#pragma once
// Injectable clocks. Everything with timing takes a clock, so tests run on fake time.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace bv::core {

using MonoTime = std::chrono::steady_clock::time_point;
using Nanos = std::chrono::nanoseconds;

// Monotonic time for deadlines, time-outs and rates.
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual MonoTime now() const = 0;
};

// Wall-clock time for timestamps: milliseconds since the Unix epoch.
class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual std::int64_t now_ms() const = 0;
};

// The process's real clocks.
MonotonicClock& system_monotonic_clock();
WallClock& system_wall_clock();

// Milliseconds since the Unix epoch from the real wall clock.
std::int64_t now_ms();

// `now + limit`, the furthest representable time when that does not fit.
MonoTime saturating_deadline(MonoTime now, Nanos limit);

// A monotonic clock that moves only when told; safe to read from any thread.
class FakeMonotonicClock final : public MonotonicClock {
 public:
  FakeMonotonicClock() = default;
  explicit FakeMonotonicClock(MonoTime start) : ns_(start.time_since_epoch().count()) {}
  MonoTime now() const override { return MonoTime(Nanos(ns_.load())); }
  void advance(Nanos by) { ns_ += by.count(); }
  void set(MonoTime t) { ns_ = t.time_since_epoch().count(); }

 private:
  // Starts well away from zero so that "now - something" never underflows in tests.
  std::atomic<std::int64_t> ns_{std::chrono::duration_cast<Nanos>(std::chrono::hours(1)).count()};
};

class FakeWallClock final : public WallClock {
 public:
  explicit FakeWallClock(std::int64_t start_ms = 1'700'000'000'000) : ms_(start_ms) {}
  std::int64_t now_ms() const override { return ms_.load(); }
  void advance_ms(std::int64_t by) { ms_ += by; }
  void set_ms(std::int64_t ms) { ms_ = ms; }

 private:
  std::atomic<std::int64_t> ms_;
};

}  // namespace bv::core
