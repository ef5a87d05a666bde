/*
 * Provides the fake memory that the parser and reader tests work on. An image starts out as a
 * valid, connected header with three buffers at tick 0, and tests then overwrite single fields or
 * publish rows in it; a separate builder makes standalone rows for decoding tests. Numeric writes
 * in both use bounds-checked access, so one past the end throws instead of corrupting memory.
 */
#pragma once
// Builds SDK shared-memory images byte by byte for the parser's tests: the 112-byte header, the
// buffer table, variable headers and rows, all little-endian.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bv/telemetry/iracing/sdk.hpp"

namespace bv::telemetry::iracing::testing {

struct VarSpec {
  std::string name;
  VarType type;
  std::int32_t offset;
};

class SdkImage {
 public:
  static constexpr std::size_t kRowLength = 256;
  // Variable headers sit between byte 112 and this offset, which leaves room for 27 of 144 bytes
  // each before they would run into the first row.
  static constexpr std::size_t kFirstRow = 4096;

  // The default size holds four rows, though the header announces three. A smaller size must be at
  // least 88 bytes, where the third buffer entry's offset ends, or the constructor throws.
  explicit SdkImage(std::vector<VarSpec> vars, std::size_t size = kFirstRow + 4 * kRowLength)
      : bytes_(size) {
    put_i32(0, 2);                                   // version
    put_i32(4, 1);                                   // status: connected
    put_i32(8, 60);                                  // tick rate
    put_i32(24, static_cast<std::int32_t>(vars.size()));
    put_i32(28, static_cast<std::int32_t>(kHeaderSize));
    put_i32(32, 3);                                  // buffers
    put_i32(36, static_cast<std::int32_t>(kRowLength));
    for (std::size_t i = 0; i < 3; ++i) set_buffer(i, 0, static_cast<std::int32_t>(row_offset(i)));
    for (std::size_t i = 0; i < vars.size(); ++i) {
      const std::size_t at = kHeaderSize + i * kVarHeaderSize;
      // In a small image the remaining headers are skipped, but the count at byte 24 still
      // includes them.
      if (at + kVarHeaderSize > bytes_.size()) break;
      put_i32(at, static_cast<std::int32_t>(vars[i].type));
      put_i32(at + 4, vars[i].offset);
      put_i32(at + 8, 1);
      std::memcpy(bytes_.data() + at + 16, vars[i].name.data(), vars[i].name.size());
    }
  }

  static std::size_t row_offset(std::size_t buffer) { return kFirstRow + buffer * kRowLength; }

  void set_buffer(std::size_t index, std::int32_t tick, std::int32_t offset) {
    // Entries start at byte 48 and take 16 bytes, tick first: index 2 has its tick at 80 and its
    // offset at 84.
    put_i32(48 + 16 * index, tick);
    put_i32(48 + 16 * index + 4, offset);
  }
  void set_tick(std::size_t index, std::int32_t tick) { put_i32(48 + 16 * index, tick); }

  void put_i32(std::size_t at, std::int32_t v) { put(at, std::bit_cast<std::uint32_t>(v)); }
  void put_f32(std::size_t at, float v) { put(at, std::bit_cast<std::uint32_t>(v)); }
  void put_f64(std::size_t at, double v) { put(at, std::bit_cast<std::uint64_t>(v)); }
  void put_u8(std::size_t at, std::uint8_t v) { bytes_.at(at) = std::byte{v}; }

  std::vector<std::byte>& bytes() { return bytes_; }
  Bytes span() const { return bytes_; }

 private:
  template <class U>
  void put(std::size_t at, U v) {
    // Lowest byte first on every host: 0x8000000C is stored as 0C 00 00 80.
    for (std::size_t i = 0; i < sizeof(U); ++i) bytes_.at(at + i) = std::byte((v >> (8 * i)) & 0xFF);
  }

  std::vector<std::byte> bytes_;
};

// A row of `length` bytes with values written at chosen offsets.
class RowBytes {
 public:
  explicit RowBytes(std::size_t length = 64) : bytes_(length) {}
  RowBytes& i32(std::size_t at, std::int32_t v) { return put(at, std::bit_cast<std::uint32_t>(v)); }
  RowBytes& f32(std::size_t at, float v) { return put(at, std::bit_cast<std::uint32_t>(v)); }
  RowBytes& f64(std::size_t at, double v) { return put(at, std::bit_cast<std::uint64_t>(v)); }
  RowBytes& u8(std::size_t at, std::uint8_t v) {
    bytes_.at(at) = std::byte{v};
    return *this;
  }
  // Moves the bytes out, so it must be the last call on the builder.
  std::vector<std::byte> take() { return std::move(bytes_); }

 private:
  template <class U>
  RowBytes& put(std::size_t at, U v) {
    for (std::size_t i = 0; i < sizeof(U); ++i) bytes_.at(at + i) = std::byte((v >> (8 * i)) & 0xFF);
    return *this;
  }
  std::vector<std::byte> bytes_;
};

}  // namespace bv::telemetry::iracing::testing
