#pragma once
// SLIP framing as the ESP32 serial bootloader uses it: every packet starts and ends with 0xC0;
// inside, 0xC0 is sent as 0xDB 0xDC and 0xDB as 0xDB 0xDD.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace bv::firmware::slip {

inline constexpr std::uint8_t kEnd = 0xC0;
inline constexpr std::uint8_t kEsc = 0xDB;
inline constexpr std::uint8_t kEscEnd = 0xDC;
inline constexpr std::uint8_t kEscEsc = 0xDD;

// One framed packet: 0xC0, the escaped payload, 0xC0.
std::vector<std::uint8_t> encode(std::span<const std::uint8_t> payload);
// Appends the framed packet to `out` (no allocation when `out` has room).
void encode_into(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out);

// Turns a received byte stream into packets. Bytes outside a frame (boot messages) and empty
// frames are dropped; a frame with a bad escape or longer than the limit is dropped whole and
// counted, and the decoder picks up again at the next 0xC0.
class Decoder {
 public:
  explicit Decoder(std::size_t max_frame = 64 * 1024) : max_frame_(max_frame) {}

  // Feeds one byte; returns a packet when this byte completed one.
  std::optional<std::vector<std::uint8_t>> push(std::uint8_t byte);

  std::size_t dropped_frames() const { return dropped_; }
  void reset();

 private:
  enum class State { Outside, Inside, Escape, Discard };
  std::size_t max_frame_;
  State state_ = State::Outside;
  std::vector<std::uint8_t> frame_;
  std::size_t dropped_ = 0;
};

}  // namespace bv::firmware::slip
