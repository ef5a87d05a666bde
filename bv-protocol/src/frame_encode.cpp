/*
 * Builds a complete wire frame in one vector: the header goes in with a zero length, the payload
 * is appended behind it, and length and checksum follow once the size is known.
 */
#include "bv/protocol/frame_codec.hpp"

namespace bv::protocol {

Result<std::vector<std::uint8_t>> encode(const Message& message) {
  std::vector<std::uint8_t> frame;
  frame.reserve(kFrameOverhead + 16);
  frame.insert(frame.end(), {kSync1, kSync2, kProtocolVersion,
                             static_cast<std::uint8_t>(type_of(message)), 0, 0});
  if (auto r = encode_payload_into(message, frame); !r) return std::unexpected(r.error());
  const std::size_t length = frame.size() - kHeaderSize;
  if (length > kMaxPayload) return std::unexpected(PayloadTooLong{length});
  frame[4] = static_cast<std::uint8_t>(length & 0xFF);
  frame[5] = static_cast<std::uint8_t>(length >> 8);
  // The checksum skips the two sync bytes but covers the length, so the length must be filled in
  // first.
  const std::uint16_t crc = crc16(std::span<const std::uint8_t>(frame).subspan(2));
  frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  return frame;
}

}  // namespace bv::protocol
