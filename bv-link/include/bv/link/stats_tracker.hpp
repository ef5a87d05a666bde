#pragma once
// The link's statistics and the heartbeats it waits answers for.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "bv/core/clock.hpp"
#include "bv/core/device.hpp"
#include "bv/protocol/frame_codec.hpp"

namespace bv::link {

// The link's statistics: counters, smoothed rates over windows of at least 500 ms, and the age
// of the last non-empty read.
class StatsTracker {
 public:
  explicit StatsTracker(const core::MonotonicClock& clock);

  // `frames` frames were written.
  void on_tx(std::uint32_t frames = 1);
  // A read returned at least one byte.
  void on_rx();
  // Refreshes the decoder counters, the packet age and, when a window has closed, the rates.
  void tick(const protocol::FrameDecoder& decoder);

  core::LinkStats& stats() { return stats_; }
  const core::LinkStats& stats() const { return stats_; }

 private:
  const core::MonotonicClock* clock_;
  core::LinkStats stats_;
  core::MonoTime window_start_;
  std::optional<core::MonoTime> last_rx_;
  std::uint32_t window_tx_ = 0;
  std::uint32_t window_rx_ = 0;
};

// Heartbeats sent and not yet acknowledged: (sequence number, time sent), oldest first.
struct PendingHeartbeat {
  std::uint32_t seq = 0;
  core::MonoTime sent;
};
inline constexpr std::size_t kMaxPendingHeartbeats = 16;

}  // namespace bv::link
