/*
 * Makes random version 4 UUIDs as text from 16 bytes supplied by the kernel.
 */
#include "bv/core/profile_id.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>

namespace bv::core {

std::expected<std::string, std::error_code> new_profile_id() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // May return fewer bytes than asked for, so each round continues at `filled`; a signal just
    // causes a retry.
    ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    filled += static_cast<std::size_t>(n);
  }
  return uuid_v4_text(bytes);
}

std::string uuid_v4_text(std::array<std::uint8_t, 16> bytes) {
  // The version takes the high four bits: 0xAB becomes 0x4B.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  // The variant takes the top two bits: 0xFF becomes 0xBF.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // 32 hex digits and 4 dashes.
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace bv::core
