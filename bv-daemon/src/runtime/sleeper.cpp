#include "bv/daemon/sleeper.hpp"

#include <time.h>

#include <cerrno>
#include <chrono>

namespace bv::daemon {
namespace {

timespec to_timespec(core::Nanos since_epoch) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  return timespec{static_cast<time_t>(secs.count()),
                  static_cast<long>((since_epoch - secs).count())};
}

// std::chrono::steady_clock is CLOCK_MONOTONIC on Linux; sleeping to an absolute instant keeps
// the engine's deadlines free of the drift a relative sleep adds.
class SystemSleeper final : public Sleeper {
 public:
  void sleep_until(core::MonoTime deadline) override {
    const timespec at = to_timespec(deadline.time_since_epoch());
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
  }
  void sleep_for(core::Nanos duration) override {
    if (duration.count() <= 0) return;
    sleep_until(std::chrono::steady_clock::now() + duration);
  }
};

}  // namespace

Sleeper& system_sleeper() {
  static SystemSleeper sleeper;
  return sleeper;
}

}  // namespace bv::daemon
