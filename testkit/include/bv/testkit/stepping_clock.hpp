#pragma once
// A monotonic clock that moves on by a fixed step at every reading, safe to read from any
// thread: code that reads the time twice where it should read it once sees two different times.

#include <chrono>
#include <mutex>

#include "bv/core/clock.hpp"

namespace bv::testkit {

class SteppingClock final : public core::MonotonicClock {
 public:
  explicit SteppingClock(std::chrono::nanoseconds step) : step_(step) {}
  core::MonoTime now() const override {
    std::lock_guard lock(mutex_);
    const auto t = t_;
    t_ += step_;
    return t;
  }

 private:
  mutable std::mutex mutex_;
  // Well away from zero, as the fake clock's start, so that "now - something" never underflows.
  mutable core::MonoTime t_{std::chrono::hours(1)};
  std::chrono::nanoseconds step_;
};

}  // namespace bv::testkit
