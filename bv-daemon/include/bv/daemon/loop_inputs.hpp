#pragma once
// The engine inputs: what the commands, the telemetry thread and the engine thread share. Each
// part sits behind its own reader-writer lock and is only ever copied in or out, so the engine
// thread never waits longer than one copy (the layout aside: the engine holds its read lock for
// the whole wind-engine computation, so a layout change waits for the current tick).
//
// Which lock may be taken while holding another is written down once, in daemon.hpp.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "bv/core/clock.hpp"
#include "bv/core/fans.hpp"
#include "bv/core/settings.hpp"
#include "bv/core/telemetry.hpp"
#include "bv/daemon/control_mode.hpp"

namespace bv::daemon {

// A value behind its own reader-writer lock. `read` and `write` run a function on the value with
// the lock held; the function must not take any other lock the lock order does not allow.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  T get() const {
    std::shared_lock lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::unique_lock lock(mutex_);
    value_ = std::move(value);
  }
  template <class F>
  auto read(F&& f) const {
    std::shared_lock lock(mutex_);
    return std::forward<F>(f)(static_cast<const T&>(value_));
  }
  template <class F>
  auto write(F&& f) {
    std::unique_lock lock(mutex_);
    return std::forward<F>(f)(value_);
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

struct LoopInputs {
  LoopInputs(core::FanLayout layout_value, core::WindSettings settings_value)
      : layout(std::move(layout_value)), settings(std::move(settings_value)) {}
  LoopInputs(const LoopInputs&) = delete;
  LoopInputs& operator=(const LoopInputs&) = delete;

  Guarded<core::FanLayout> layout;      // always normalised
  Guarded<core::WindSettings> settings;  // the effective wind settings
  Guarded<ControlMode> mode;             // telemetry at first
  Guarded<std::optional<core::TelemetryFrame>> frame;  // the newest frame, if any
  Guarded<std::optional<core::MonoTime>> frame_at;     // when that frame was stored

  // Engine ticks that started after their deadline (the previous tick ran past it); raised by
  // the engine loop only.
  std::atomic<std::uint64_t> engine_overruns{0};
  // Set once by the shutdown; ends both threads. Nothing clears it.
  std::atomic<bool> stop{false};
};

}  // namespace bv::daemon
