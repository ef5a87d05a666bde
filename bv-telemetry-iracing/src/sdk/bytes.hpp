#pragma once
// Bounded little-endian reads from a byte span.

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace bv::telemetry::iracing {

template <class T>
std::optional<T> read_le(std::span<const std::byte> bytes, std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return std::nullopt;
  using U = std::conditional_t<sizeof(T) == 8, std::uint64_t,
                               std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint8_t>>;
  static_assert(sizeof(U) == sizeof(T));
  U raw;
  std::memcpy(&raw, bytes.data() + offset, sizeof(U));
  if constexpr (std::endian::native == std::endian::big && sizeof(U) > 1) raw = std::byteswap(raw);
  return std::bit_cast<T>(raw);
}

}  // namespace bv::telemetry::iracing
