/*
 * Provides two ways to wait between the steps of a loop: one blocks for real time, the other only
 * records the request and advances a fake clock. Both answer false once the stop token has been
 * triggered.
 */
#include "bv/app/sleeper.hpp"

#include <condition_variable>

namespace bv::app {

bool SystemSleeper::sleep_for(std::chrono::milliseconds duration, std::stop_token stop) {
  // The mutex and the condition variable belong to this one call, so nobody else notifies them;
  // only the time running out or the stop token ends the wait.
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // Returns true only when the stop was requested.
  return !wake.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
}

bool FakeSleeper::sleep_for(std::chrono::milliseconds duration, std::stop_token stop) {
  std::lock_guard lock(mutex_);
  if (stop.stop_requested()) return false;
  // With stop_after_ at 2, the third call finds two recorded waits and returns before it records
  // anything or moves the clock.
  if (stop_after_ != 0 && waits_.size() >= stop_after_) return false;
  waits_.push_back(duration);
  clock_.advance(duration);
  return true;
}

std::vector<std::chrono::milliseconds> FakeSleeper::waits() const {
  std::lock_guard lock(mutex_);
  return waits_;
}

}  // namespace bv::app
