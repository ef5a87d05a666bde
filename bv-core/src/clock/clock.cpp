/*
 * Supplies the process-wide steady and wall clocks, each built on the first call of its accessor,
 * and computes deadlines that cannot overflow.
 */
#include "bv/core/clock.hpp"

namespace bv::core {
namespace {

class SystemMonotonicClock final : public MonotonicClock {
 public:
  MonoTime now() const override { return std::chrono::steady_clock::now(); }
};

class SystemWallClock final : public WallClock {
 public:
  std::int64_t now_ms() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

MonotonicClock& system_monotonic_clock() {
  static SystemMonotonicClock clock;
  return clock;
}

WallClock& system_wall_clock() {
  static SystemWallClock clock;
  return clock;
}

std::int64_t now_ms() { return system_wall_clock().now_ms(); }

// A limit of zero or less gives `now`. Comparing with the room left avoids signed overflow: with 5
// ns left, a limit of 7 ns gives the maximum.
MonoTime saturating_deadline(MonoTime now, Nanos limit) {
  if (limit <= Nanos::zero()) return now;
  if (limit >= MonoTime::max() - now) return MonoTime::max();
  return now + limit;
}

}  // namespace bv::core
