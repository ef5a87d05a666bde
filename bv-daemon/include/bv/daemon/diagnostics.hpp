#pragma once
// The diagnostics ring: the most recent notable events of the running system (controller
// connections, what the controller firmware logs and reports as errors, USB flashing results,
// phone-remote warnings) for the diagnostics page and the exported report. Kept in memory only.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bv/core/clock.hpp"

namespace bv::daemon {

struct DiagnosticEvent {
  std::uint64_t timestamp = 0;  // wall-clock milliseconds since the Unix epoch
  std::string level;            // "error", "warn", "info", "debug" or "trace"
  std::string source;           // "device", "firmware" or "remote"
  std::string message;          // as recorded, unmasked

  friend bool operator==(const DiagnosticEvent&, const DiagnosticEvent&) = default;
};

inline constexpr std::size_t kDiagnosticsCapacity = 500;

// At most kDiagnosticsCapacity events, oldest first; recording one more drops the oldest. Safe
// to use from any thread: each call takes the ring's own reader-writer lock for that call only,
// so a reader copying the events never holds recorders up for longer than the copy.
class Diagnostics {
 public:
  explicit Diagnostics(const core::WallClock& clock = core::system_wall_clock()) : clock_(clock) {}

  Diagnostics(const Diagnostics&) = delete;
  Diagnostics& operator=(const Diagnostics&) = delete;

  // Stamps the event with now_ms and appends it.
  void record(std::string_view level, std::string_view source, std::string message);
  void clear();

  // A copy of every event, oldest first.
  std::vector<DiagnosticEvent> events() const;
  // Runs `f` on the events, oldest first, with the ring's read lock held throughout: recorders
  // wait until it returns. `f` must not record or clear.
  template <class F>
  auto read(F&& f) const {
    std::shared_lock lock(mutex_);
    return std::forward<F>(f)(static_cast<const std::deque<DiagnosticEvent>&>(events_));
  }
  std::size_t size() const;

 private:
  const core::WallClock& clock_;
  mutable std::shared_mutex mutex_;
  std::deque<DiagnosticEvent> events_;
};

// Wall-clock milliseconds since the Unix epoch; 0 when the clock reads earlier than the epoch.
std::uint64_t now_ms(const core::WallClock& clock = core::system_wall_clock());

// The level text of a controller firmware log level: 0 "error", 1 "warn", 2 "info", 3 "debug",
// anything else "trace".
std::string_view firmware_level_text(std::uint8_t level);

}  // namespace bv::daemon
