#pragma once
// Reads new samples out of the SDK's shared memory: picks the newest buffer, copies its row,
// and checks the buffer's tick again afterwards so that a row the game rewrote during the copy
// is discarded (counted as a torn read) instead of turned into a frame.

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>

#include "bv/core/telemetry.hpp"
#include "bv/telemetry/iracing/sdk.hpp"

namespace bv::telemetry::iracing {

// The game's shared memory. The game may rewrite it at any time; `copy` is the one read of a
// row's bytes.
class SharedMemory {
 public:
  virtual ~SharedMemory() = default;
  virtual Bytes bytes() const = 0;
  // Copies out.size() bytes from `offset`; the caller keeps the range within bytes().
  virtual void copy(std::size_t offset, std::span<std::byte> out) const {
    std::memcpy(out.data(), bytes().data() + offset, out.size());
  }
};

class SdkReader {
 public:
  static constexpr std::int32_t kNoTick = std::numeric_limits<std::int32_t>::min();

  // Fills the descriptor map from the memory's variable headers; false without a valid header.
  bool attach(Bytes memory);
  // A frame for a new sample, nothing otherwise (no valid header, not publishing, no buffer, the
  // same tick as last time, or a torn copy).
  std::optional<core::TelemetryFrame> read(const SharedMemory& memory, std::uint64_t timestamp_ms);
  // Back to the state of a new reader, but for the torn-read count.
  void reset();

  std::uint64_t torn_reads() const { return torn_reads_; }
  const VarMap& vars() const { return vars_; }
  float steering_range() const { return steering_range_; }

 private:
  VarMap vars_;
  core::SessionIdentity identity_;
  std::uint64_t torn_reads_ = 0;
  std::int32_t last_session_info_update_ = -1;
  std::int32_t last_tick_ = kNoTick;
  float steering_range_ = 0.0F;
  bool negate_steering_ = true;
  bool negate_lateral_ = false;
};

}  // namespace bv::telemetry::iracing
