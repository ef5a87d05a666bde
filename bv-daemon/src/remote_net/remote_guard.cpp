#include "bv/daemon/remote_guard.hpp"

#include <sys/random.h>

#include <cerrno>

#include <fmt/format.h>

#include "bv/core/log.hpp"
#include "bv/support/errno_text.hpp"

namespace bv::daemon {

bool is_private(std::uint32_t ip) {
  const std::uint32_t a = ip >> 24;
  const std::uint32_t b = (ip >> 16) & 0xFF;
  if (a == 10 || a == 127) return true;
  if (a == 169 && b == 254) return true;
  if (a == 172 && b >= 16 && b <= 31) return true;
  if (a == 192 && b == 168) return true;
  return false;
}

std::string code_from_bytes(std::array<std::uint8_t, 4> bytes) {
  const std::uint32_t n = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                          (static_cast<std::uint32_t>(bytes[2]) << 16) |
                          (static_cast<std::uint32_t>(bytes[3]) << 24);
  return fmt::format("{:06}", n % 1'000'000U);
}

std::optional<std::string> generate_code() {
  std::array<std::uint8_t, 4> bytes{};
  std::size_t have = 0;
  while (have < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + have, bytes.size() - have, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      bv::log::error("bv_daemon::remote",
                     fmt::format("the system random source failed: {}", support::errno_text(errno)));
      return std::nullopt;
    }
    have += static_cast<std::size_t>(got);
  }
  return code_from_bytes(bytes);
}

bool constant_time_eq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  // Keeps the compiler from turning the loop into an early exit.
  volatile unsigned char total = diff;
  return total == 0;
}

}  // namespace bv::daemon
