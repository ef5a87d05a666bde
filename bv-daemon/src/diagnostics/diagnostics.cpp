/*
 * Keeps recent events in a bounded queue behind a reader-writer lock: recording drops the oldest
 * events to make room, and readers get a copy that later writes cannot change.
 */
#include "bv/daemon/diagnostics.hpp"

#include <mutex>

namespace bv::daemon {

void Diagnostics::record(std::string_view level, std::string_view source, std::string message) {
  std::unique_lock lock(mutex_);
  while (events_.size() >= kDiagnosticsCapacity) events_.pop_front();
  // Stamped under the lock, so the ring's order and its timestamps agree.
  events_.push_back(DiagnosticEvent{now_ms(clock_), std::string(level), std::string(source),
                                    std::move(message)});
}

void Diagnostics::clear() {
  std::unique_lock lock(mutex_);
  events_.clear();
}

std::vector<DiagnosticEvent> Diagnostics::events() const {
  std::shared_lock lock(mutex_);
  return {events_.begin(), events_.end()};
}

std::size_t Diagnostics::size() const {
  std::shared_lock lock(mutex_);
  return events_.size();
}

std::uint64_t now_ms(const core::WallClock& clock) {
  const std::int64_t ms = clock.now_ms();
  // A negative reading would wrap to a huge unsigned value, so -5 becomes 0 instead.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string_view firmware_level_text(std::uint8_t level) {
  // Numbers from 4 up share "trace", so 200 still gets a name.
  switch (level) {
    case 0: return "error";
    case 1: return "warn";
    case 2: return "info";
    case 3: return "debug";
    default: return "trace";
  }
}

}  // namespace bv::daemon
