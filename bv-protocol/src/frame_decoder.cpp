#include <algorithm>

#include "bv/protocol/frame_codec.hpp"

namespace bv::protocol {

namespace {

constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// First position at or after `from` holding AA 55.
std::size_t find_sync(std::span<const std::uint8_t> buf, std::size_t from) {
  for (std::size_t i = from; i + 1 < buf.size(); ++i) {
    if (buf[i] == kSync1 && buf[i + 1] == kSync2) return i;
  }
  return kNotFound;
}

}  // namespace

std::vector<Message> FrameDecoder::push(std::span<const std::uint8_t> bytes) {
  std::vector<Message> out;
  if (buffer_.size() + bytes.size() > kDecoderLimit) {
    // Too much without a frame to show for it: keep only the newest maximal frame's worth. Only
    // that tail of the chunk is copied, so a huge chunk costs no huge buffer.
    std::vector<std::uint8_t> tail;
    tail.reserve(kMaxFrame);
    if (bytes.size() < kMaxFrame) {
      const std::size_t from_old = kMaxFrame - bytes.size();
      tail.insert(tail.end(), buffer_.end() - static_cast<std::ptrdiff_t>(from_old),
                  buffer_.end());
      tail.insert(tail.end(), bytes.begin(), bytes.end());
    } else {
      tail.insert(tail.end(), bytes.end() - static_cast<std::ptrdiff_t>(kMaxFrame), bytes.end());
    }
    buffer_.swap(tail);
    ++resyncs_;
  } else {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  }
  parse(out);
  return out;
}

void FrameDecoder::parse(std::vector<Message>& out) {
  const std::span<const std::uint8_t> buf(buffer_);
  std::size_t pos = 0;  // everything before it is consumed
  while (buf.size() - pos >= 2) {
    const std::size_t i = find_sync(buf, pos);
    // Without a sync pair every byte stays: later bytes may complete a pair, and the trim in
    // `push` bounds what waits.
    if (i == kNotFound) break;
    if (buf.size() - i < kHeaderSize) break;
    const std::size_t length = buf[i + 4] | (std::size_t{buf[i + 5]} << 8);
    if (length > kMaxPayload) {
      ++resyncs_;
      pos = i + 2;
      continue;
    }
    if (buf.size() - i < length + kFrameOverhead) break;
    const std::uint16_t computed = crc16(buf.subspan(i + 2, length + 4));
    const std::uint16_t carried =
        static_cast<std::uint16_t>(buf[i + 6 + length] | (buf[i + 7 + length] << 8));
    if (computed != carried) {
      // Possibly a false sync pair: search again from just behind it.
      ++crc_errors_;
      pos = i + 2;
      continue;
    }
    pos = i + kFrameOverhead + length;
    if (buf[i + 2] != kProtocolVersion) {
      ++resyncs_;
      continue;
    }
    const auto type = message_type_from_u8(buf[i + 3]);
    if (!type) {
      ++resyncs_;
      continue;
    }
    auto message = decode_payload(*type, buf.subspan(i + kHeaderSize, length));
    if (!message) {
      ++resyncs_;
      continue;
    }
    out.push_back(std::move(*message));
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos));
}

std::vector<Message> FrameDecoder::resync() {
  std::vector<Message> out;
  if (buffer_.empty()) return out;
  ++resyncs_;
  const std::size_t skip = std::min<std::size_t>(2, buffer_.size());
  if (buffer_.size() - skip < 2) {
    buffer_.clear();
    return out;
  }
  const std::size_t next = find_sync(buffer_, skip);
  if (next == kNotFound) {
    buffer_.clear();
    return out;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(next));
  parse(out);
  return out;
}

void FrameDecoder::clear_buffer() { buffer_.clear(); }

}  // namespace bv::protocol
