#pragma once
// How the runtime's threads and the application's background loops wait. Injected beside the
// monotonic clock, so their timing runs on fake time in tests: the fake sleeper does not wait, it
// moves its fake clock on.

#include <cstddef>
#include <mutex>
#include <stop_token>
#include <vector>

#include "bv/core/clock.hpp"

namespace bv::core {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Returns at or after `deadline` on the clock the sleeper belongs to; false, early, once `stop`
  // is requested (before or during the wait). A signal does not cut a sleep short.
  bool sleep_until(MonoTime deadline, std::stop_token stop = {}) { return wait_until(deadline, std::move(stop)); }
  // The same for `duration` from now.
  bool sleep_for(Nanos duration, std::stop_token stop = {}) { return wait_for(duration, std::move(stop)); }

 private:
  virtual bool wait_until(MonoTime deadline, std::stop_token stop) = 0;
  virtual bool wait_for(Nanos duration, std::stop_token stop) = 0;
};

// Sleeps on the operating system's monotonic clock (the one `system_monotonic_clock` reads).
Sleeper& system_sleeper();

// Moves `clock` to the end of each sleep at once and records how long each was. After
// `stop_after` sleeps (when not 0) every further one returns false, which ends a loop. Safe to
// share between threads, though two threads sleeping on one fake clock see each other's sleeps.
class FakeSleeper final : public Sleeper {
 public:
  explicit FakeSleeper(FakeMonotonicClock& clock, std::size_t stop_after = 0)
      : clock_(clock), stop_after_(stop_after) {}

  std::vector<Nanos> waits() const;
  std::size_t sleeps() const;

 private:
  bool wait_until(MonoTime deadline, std::stop_token stop) override;
  bool wait_for(Nanos duration, std::stop_token stop) override;
  // Under `mutex_`: whether this sleep may happen.
  bool allowed(const std::stop_token& stop) const;

  FakeMonotonicClock& clock_;
  std::size_t stop_after_;
  mutable std::mutex mutex_;
  std::vector<Nanos> waits_;
};

}  // namespace bv::core
