#include "bv/core/sleeper.hpp"

#include <time.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>

namespace bv::core {
namespace {

timespec to_timespec(Nanos since_epoch) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  return timespec{static_cast<time_t>(secs.count()), static_cast<long>((since_epoch - secs).count())};
}

// std::chrono::steady_clock is CLOCK_MONOTONIC on Linux; sleeping to an absolute instant keeps
// the engine's deadlines free of the drift a relative sleep adds. A wait that can be stopped
// waits on a condition the stop wakes instead.
class SystemSleeper final : public Sleeper {
  bool wait_until(MonoTime deadline, std::stop_token stop) override {
    if (!stop.stop_possible()) {
      const timespec at = to_timespec(deadline.time_since_epoch());
      while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
      }
      return true;
    }
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // Returns true only when the stop was requested.
    return !wake.wait_until(lock, stop, deadline, [] { return false; }) && !stop.stop_requested();
  }
  bool wait_for(Nanos duration, std::stop_token stop) override {
    if (duration.count() <= 0) return !stop.stop_requested();
    return wait_until(saturating_deadline(std::chrono::steady_clock::now(), duration), std::move(stop));
  }
};

}  // namespace

Sleeper& system_sleeper() {
  static SystemSleeper sleeper;
  return sleeper;
}

bool FakeSleeper::allowed(const std::stop_token& stop) const {
  return !stop.stop_requested() && (stop_after_ == 0 || waits_.size() < stop_after_);
}

bool FakeSleeper::wait_until(MonoTime deadline, std::stop_token stop) {
  std::lock_guard lock(mutex_);
  if (!allowed(stop)) return false;
  const MonoTime now = clock_.now();
  waits_.push_back(now < deadline ? deadline - now : Nanos::zero());
  if (now < deadline) clock_.set(deadline);
  return true;
}

bool FakeSleeper::wait_for(Nanos duration, std::stop_token stop) {
  std::lock_guard lock(mutex_);
  if (!allowed(stop)) return false;
  waits_.push_back(duration.count() > 0 ? duration : Nanos::zero());
  if (duration.count() > 0) clock_.advance(duration);
  return true;
}

std::vector<Nanos> FakeSleeper::waits() const {
  std::lock_guard lock(mutex_);
  return waits_;
}

std::size_t FakeSleeper::sleeps() const {
  std::lock_guard lock(mutex_);
  return waits_.size();
}

}  // namespace bv::core
