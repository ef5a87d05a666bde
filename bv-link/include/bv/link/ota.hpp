#pragma once
// The over-the-air update: an application image written into a connected controller over its
// running link, stop-and-wait, one chunk in flight.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "bv/protocol/message.hpp"
#include "bv/transport/transport_error.hpp"

namespace bv::link {

inline constexpr std::uint16_t kMinOtaChunk = 16;
inline constexpr std::uint16_t kMaxOtaChunk = 1016;

// The requested chunk size raised to 16 and lowered to 1016.
std::uint16_t effective_chunk_size(std::uint16_t requested);

// The chunk of `chunk_size` bytes (fewer at the end) starting at `offset`.
protocol::OtaChunk chunk_at(std::span<const std::uint8_t> image, std::uint32_t offset,
                            std::uint16_t chunk_size);

struct OtaPlan {
  protocol::OtaBegin begin;
  std::vector<protocol::OtaChunk> chunks;  // in image order
};

// `Io` "the firmware image is empty" for an image without bytes.
transport::TransportResult<OtaPlan> bv_firmware_plan(std::span<const std::uint8_t> image,
                                          std::uint16_t chunk_size);

}  // namespace bv::link
