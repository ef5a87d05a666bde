#pragma once
// The iRacing SDK's shared memory: a 112-byte header (little-endian 32-bit fields), up to four
// rotating buffers each holding one row of variables, and the variable headers that name them.
// Everything here works on byte spans and never reads outside them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bv/core/telemetry.hpp"

namespace bv::telemetry::iracing {

using Bytes = std::span<const std::byte>;

inline constexpr std::size_t kHeaderSize = 112;
inline constexpr std::size_t kBufferTableOffset = 48;
inline constexpr std::size_t kBufferEntrySize = 16;
inline constexpr std::size_t kMaxBuffers = 4;
inline constexpr std::size_t kVarHeaderSize = 144;  // type, offset, count, flag + pad, name, desc, unit
inline constexpr std::size_t kVarNameSize = 32;
inline constexpr std::uint32_t kStatusConnected = 0x01;

struct SdkHeader {
  std::int32_t version = 0;
  std::int32_t status = 0;
  std::int32_t tick_rate = 0;
  std::int32_t session_info_update = 0;
  std::uint32_t session_info_length = 0;
  std::uint32_t session_info_offset = 0;
  std::int32_t num_vars = 0;
  std::int32_t var_header_offset = 0;
  std::int32_t num_buffers = 0;  // 1..4
  std::int32_t row_length = 0;

  friend bool operator==(const SdkHeader&, const SdkHeader&) = default;
};

enum class VarType : std::int32_t { Char = 0, Bool = 1, Int = 2, BitField = 3, Float = 4, Double = 5 };

struct VarDesc {
  VarType type = VarType::Int;
  std::int32_t offset = 0;  // within a row
  friend bool operator==(const VarDesc&, const VarDesc&) = default;
};

using VarMap = std::unordered_map<std::string, VarDesc>;

// Nothing when the memory is shorter than the header or a checked field is out of range.
std::optional<SdkHeader> parse_header(Bytes memory);

struct BufferChoice {
  std::size_t index = 0;
  std::int32_t tick = 0;
  std::size_t row_offset = 0;
  friend bool operator==(const BufferChoice&, const BufferChoice&) = default;
};

// The buffer with the highest tick whose row lies within the memory (lower index on ties).
std::optional<BufferChoice> latest_buffer(Bytes memory, const SdkHeader& header);
// The tick count of buffer `index`, 0 when its entry lies beyond the memory.
std::int32_t buffer_tick(Bytes memory, std::size_t index);
// The descriptors of the variable headers at the header's offset; entries beyond the memory, of
// an unknown type or without a name are skipped; the first of a repeated name wins.
VarMap parse_var_headers(Bytes memory, const SdkHeader& header);

// One copied variable row. Every read is little-endian and bounded by the row.
class Row {
 public:
  Row(std::vector<std::byte> bytes, const VarMap& vars) : bytes_(std::move(bytes)), vars_(&vars) {}

  std::optional<float> f32(std::string_view name) const;
  std::optional<std::int32_t> i32(std::string_view name) const;
  std::optional<std::uint32_t> bits(std::string_view name) const;
  std::optional<bool> boolean(std::string_view name) const;

  std::span<const std::byte> bytes() const { return bytes_; }

 private:
  const VarDesc* find(std::string_view name) const;
  bool inside(const VarDesc& d, std::size_t size) const;

  std::vector<std::byte> bytes_;
  const VarMap* vars_;
};

inline constexpr float kGravity = 9.80665F;

core::CarLocation location_from_row(const Row& row);
core::SessionState session_from_row(const Row& row);

// One row as a frame. `steering_range` is the wheel's maximum angle in radians (used when above
// 0.05, else 4.0); the two flags negate steering and lateral acceleration.
core::TelemetryFrame frame_from_row(const Row& row, const core::SessionIdentity& identity,
                                    std::uint64_t timestamp_ms, std::uint64_t packet_id,
                                    float steering_range, bool negate_steering, bool negate_lateral);

}  // namespace bv::telemetry::iracing
