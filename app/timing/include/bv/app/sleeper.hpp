#pragma once
// How a background loop of the application waits. The real sleeper waits on the monotonic clock
// and wakes early when its stop is requested; the fake one moves a fake clock and returns at
// once, so that a loop with minutes or hours between its steps runs in a test in no time.

#include <chrono>
#include <mutex>
#include <stop_token>
#include <vector>

#include "bv/core/clock.hpp"

namespace bv::app {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Waits for `duration`; false when `stop` was requested before or during the wait.
  virtual bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) = 0;
};

// Real time.
class SystemSleeper final : public Sleeper {
 public:
  bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override;
};

// Moves `clock` by every duration asked for and records it. `stop_after` waits (when not 0) ends
// the loop: the next wait returns false.
class FakeSleeper final : public Sleeper {
 public:
  explicit FakeSleeper(core::FakeMonotonicClock& clock, std::size_t stop_after = 0)
      : clock_(clock), stop_after_(stop_after) {}
  bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override;
  std::vector<std::chrono::milliseconds> waits() const;

 private:
  core::FakeMonotonicClock& clock_;
  std::size_t stop_after_;
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> waits_;
};

}  // namespace bv::app
