/*
 * Counts frames in both directions and turns them into link statistics. on_tx and on_rx add to
 * running totals and to the current window; tick, meant to be called repeatedly, copies the
 * decoder's error counts and folds each window of at least 500 ms into smoothed rates.
 */
#include <chrono>

#include "bv/link/link.hpp"

namespace bv::link {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

StatsTracker::StatsTracker(const core::MonotonicClock& clock)
    : clock_(&clock), window_start_(clock.now()) {}

void StatsTracker::on_tx(std::uint32_t frames) {
  stats_.packetsSent += frames;
  window_tx_ += frames;
}

void StatsTracker::on_rx() {
  ++stats_.packetsReceived;
  ++window_rx_;
  last_rx_ = clock_->now();
}

void StatsTracker::tick(const protocol::FrameDecoder& decoder) {
  const auto now = clock_->now();
  stats_.crcErrors = decoder.crc_errors();
  stats_.framingErrors = decoder.resyncs();
  if (last_rx_) {
    stats_.lastPacketAgeMs = static_cast<std::uint64_t>(duration_cast<milliseconds>(now - *last_rx_).count());
  } else {
    stats_.lastPacketAgeMs.reset();
  }
  const nanoseconds window = now - window_start_;
  if (window < std::chrono::milliseconds(500)) return;
  const auto whole = duration_cast<std::chrono::seconds>(window);
  const float seconds = static_cast<float>(whole.count()) +
                        static_cast<float>((window - whole).count()) / 1e9F;
  // Each window moves the rate 40 % of the way to its own value: from 0, 50 frames in 0.5 s (100
  // Hz) give 40, and a second such window gives 64.
  stats_.txRateHz += (static_cast<float>(window_tx_) / seconds - stats_.txRateHz) * 0.4F;
  stats_.rxRateHz += (static_cast<float>(window_rx_) / seconds - stats_.rxRateHz) * 0.4F;
  window_tx_ = 0;
  window_rx_ = 0;
  window_start_ = now;
}

}  // namespace bv::link
