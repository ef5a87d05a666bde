#pragma once
// Cursor and builder over one payload. A read past the end fails with `PayloadTooShort` whose
// `expected` is the offset the read needed to reach and whose `got` is the payload length.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bv/protocol/protocol_error.hpp"
#include "payload_text.hpp"

namespace bv::protocol::detail {

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t size() const { return bytes_.size(); }
  std::size_t position() const { return pos_; }

  Result<std::uint8_t> u8() {
    if (auto r = need(1); !r) return std::unexpected(r.error());
    return bytes_[pos_++];
  }
  Result<std::int8_t> i8() {
    auto r = u8();
    if (!r) return std::unexpected(r.error());
    return static_cast<std::int8_t>(*r);
  }
  Result<std::uint16_t> u16() {
    if (auto r = need(2); !r) return std::unexpected(r.error());
    const auto v = static_cast<std::uint16_t>(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
  }
  Result<std::uint32_t> u32() {
    if (auto r = need(4); !r) return std::unexpected(r.error());
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) v |= std::uint32_t{bytes_[pos_ + k]} << (8 * k);
    pos_ += 4;
    return v;
  }
  // Length byte, then that many bytes of text.
  Result<std::string> lstr() {
    auto length = u8();
    if (!length) return std::unexpected(length.error());
    if (auto r = need(*length); !r) return std::unexpected(r.error());
    auto text = lossy_utf8(bytes_.subspan(pos_, *length));
    pos_ += *length;
    return text;
  }
  // 16 bytes; the text ends at the first zero byte.
  Result<std::string> str16() {
    auto raw = array<16>();
    if (!raw) return std::unexpected(raw.error());
    std::size_t end = 0;
    while (end < raw->size() && (*raw)[end] != 0) ++end;
    return lossy_utf8(std::span<const std::uint8_t>(raw->data(), end));
  }
  Result<std::array<std::uint8_t, 4>> bytes4() { return array<4>(); }
  Result<std::array<std::uint8_t, 32>> bytes32() { return array<32>(); }
  // Everything not yet read.
  std::span<const std::uint8_t> rest() {
    auto r = bytes_.subspan(pos_);
    pos_ = bytes_.size();
    return r;
  }

 private:
  Result<void> need(std::size_t count) const {
    if (bytes_.size() - pos_ < count) {
      return std::unexpected(PayloadTooShort{pos_ + count, bytes_.size()});
    }
    return {};
  }
  template <std::size_t N>
  Result<std::array<std::uint8_t, N>> array() {
    if (auto r = need(N); !r) return std::unexpected(r.error());
    std::array<std::uint8_t, N> out{};
    for (std::size_t k = 0; k < N; ++k) out[k] = bytes_[pos_ + k];
    pos_ += N;
    return out;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}

  void u8(std::uint8_t v) { out_.push_back(v); }
  void i8(std::int8_t v) { out_.push_back(static_cast<std::uint8_t>(v)); }
  void u16(std::uint16_t v) {
    out_.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  void u32(std::uint32_t v) {
    for (std::size_t k = 0; k < 4; ++k) out_.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  }
  void bytes(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  // Length byte and the text cut to `cap` (at most 255) at a character boundary.
  void lstr(std::string_view text, std::size_t cap) {
    const auto cut = cut_to_cap(text, cap);
    u8(static_cast<std::uint8_t>(cut.size()));
    out_.insert(out_.end(), cut.begin(), cut.end());
  }
  // The first 16 bytes of the text, zero-filled.
  void str16(std::string_view text) {
    const std::size_t n = text.size() < 16 ? text.size() : 16;
    out_.insert(out_.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    out_.insert(out_.end(), 16 - n, std::uint8_t{0});
  }

 private:
  std::vector<std::uint8_t>& out_;
};

}  // namespace bv::protocol::detail
