/*
 * Turns the game's shared memory into telemetry frames, one for each new tick that is read whole.
 * Attaching fills the variable map; each read then parses the header again, picks the newest
 * buffer, copies its row and checks the tick a second time before decoding. After a reset the map
 * is empty until the next attach.
 */
#include "bv/telemetry/iracing/sdk_reader.hpp"

#include <vector>

namespace bv::telemetry::iracing {

bool SdkReader::attach(Bytes memory) {
  const auto header = parse_header(memory);
  if (!header) return false;
  vars_ = parse_var_headers(memory, *header);
  return true;
}

std::optional<core::TelemetryFrame> SdkReader::read(const SharedMemory& memory,
                                                    std::uint64_t timestamp_ms) {
  const Bytes bytes = memory.bytes();
  const auto header = parse_header(bytes);
  if (!header) {
    ++torn_reads_;
    return std::nullopt;
  }
  if ((static_cast<std::uint32_t>(header->status) & kStatusConnected) == 0) return std::nullopt;
  const auto choice = latest_buffer(bytes, *header);
  if (!choice || choice->tick == last_tick_) return std::nullopt;

  std::vector<std::byte> row_bytes(static_cast<std::size_t>(header->row_length));
  memory.copy(choice->row_offset, row_bytes);
  if (buffer_tick(memory.bytes(), choice->index) != choice->tick) {
    // The game rewrote the buffer while it was copied; the next poll tries again.
    ++torn_reads_;
    return std::nullopt;
  }
  // Stored only once the copy has proved whole, so a torn tick stays eligible for the next poll.
  last_tick_ = choice->tick;

  const Row row(std::move(row_bytes), vars_);
  // Latched at the first positive value; later rows no longer change it.
  if (steering_range_ <= 0.0F) steering_range_ = row.f32("SteeringWheelAngleMax").value_or(0.0F);
  return frame_from_row(row, identity_, timestamp_ms,
                        static_cast<std::uint64_t>(static_cast<std::int64_t>(choice->tick)),
                        steering_range_, negate_steering_, negate_lateral_);
}

void SdkReader::reset() {
  vars_.clear();
  identity_ = {};
  last_session_info_update_ = -1;
  last_tick_ = kNoTick;
  steering_range_ = 0.0F;
}

}  // namespace bv::telemetry::iracing
