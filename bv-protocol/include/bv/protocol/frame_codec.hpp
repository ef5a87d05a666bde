#pragma once
// Framing of controller messages on a byte stream:
//   AA 55 | version 1 | type | length (u16 LE, <= 1024) | payload | CRC-16/CCITT-FALSE (low first)
// The CRC covers version through payload. `FrameDecoder` turns arbitrary chunks back into
// messages, tolerating garbage, split and joined frames and corruption: nothing it rejects is an
// error to its caller, only a count.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bv/protocol/message.hpp"
#include "bv/protocol/protocol_error.hpp"

namespace bv::protocol {

inline constexpr std::uint8_t kSync1 = 0xAA;
inline constexpr std::uint8_t kSync2 = 0x55;
inline constexpr std::size_t kHeaderSize = 6;
inline constexpr std::size_t kFrameOverhead = 8;  // header and CRC
inline constexpr std::size_t kMaxPayload = 1024;
inline constexpr std::size_t kMaxFrame = kMaxPayload + kFrameOverhead;  // 1032
// A buffer above this many bytes is cut back to its newest kMaxFrame bytes.
inline constexpr std::size_t kDecoderLimit = 4 * kMaxFrame;  // 4128

// CRC-16/CCITT-FALSE: polynomial 0x1021, initial 0xFFFF, not reflected, no final XOR.
std::uint16_t crc16(std::span<const std::uint8_t> bytes);

// One complete frame for the message; fails with the payload's error or `PayloadTooLong`.
Result<std::vector<std::uint8_t>> encode(const Message& message);

class FrameDecoder {
 public:
  // Appends the chunk (which may be empty) and returns the messages it completes, in stream
  // order. Never fails: every rejected candidate frame only raises a counter.
  std::vector<Message> push(std::span<const std::uint8_t> bytes);

  // Gives up the candidate frame at the front (counted as one resync) and returns what the rest
  // of the buffer yields.
  std::vector<Message> resync();

  // Drops every buffered byte; the counters keep their values.
  void clear_buffer();

  // Candidate frames dropped for a checksum mismatch.
  std::uint64_t crc_errors() const { return crc_errors_; }
  // Resynchronisations: trims, over-long lengths, bad version/type/payload, `resync` calls.
  std::uint64_t resyncs() const { return resyncs_; }
  // Bytes received and not yet consumed.
  std::span<const std::uint8_t> buffered() const { return buffer_; }

 private:
  void parse(std::vector<Message>& out);

  std::vector<std::uint8_t> buffer_;
  std::uint64_t crc_errors_ = 0;
  std::uint64_t resyncs_ = 0;
};

}  // namespace bv::protocol
