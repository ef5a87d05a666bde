#pragma once
// How the runtime's threads sleep. Injected beside the monotonic clock, so the loops' timing
// runs on fake time in tests: the fake sleeper does not wait, it moves its fake clock on.

#include <atomic>
#include <cstdint>

#include "bv/core/clock.hpp"

namespace bv::daemon {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Returns at or after `deadline` on the clock the sleeper belongs to.
  virtual void sleep_until(core::MonoTime deadline) = 0;
  virtual void sleep_for(core::Nanos duration) = 0;
};

// Sleeps on the operating system's monotonic clock (the one `core::system_monotonic_clock`
// reads); a signal does not cut a sleep short.
Sleeper& system_sleeper();

// Moves a fake clock to the end of each sleep at once. Safe to share between threads, though
// two threads sleeping on one fake clock see each other's sleeps.
class FakeSleeper final : public Sleeper {
 public:
  explicit FakeSleeper(core::FakeMonotonicClock& clock) : clock_(clock) {}

  void sleep_until(core::MonoTime deadline) override {
    if (clock_.now() < deadline) clock_.set(deadline);
    sleeps_.fetch_add(1, std::memory_order_relaxed);
  }
  void sleep_for(core::Nanos duration) override {
    if (duration.count() > 0) clock_.advance(duration);
    sleeps_.fetch_add(1, std::memory_order_relaxed);
  }

  std::uint64_t sleeps() const { return sleeps_.load(std::memory_order_relaxed); }

 private:
  core::FakeMonotonicClock& clock_;
  std::atomic<std::uint64_t> sleeps_{0};
};

}  // namespace bv::daemon
