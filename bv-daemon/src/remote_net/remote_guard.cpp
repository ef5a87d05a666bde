/*
 * Decides which IPv4 peers count as local, turns an address into a text key under which related
 * addresses fall together, draws the pairing code and compares strings without letting the time
 * taken show where they differ. The functions keep no state between calls.
 */
#include "bv/daemon/remote_guard.hpp"

#include <arpa/inet.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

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

std::string pairing_source(std::string_view ip) {
  const std::string text(ip);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    if ((ntohl(v4.s_addr) >> 24) == 127) return "loopback";
    return text;
  }
  in6_addr v6{};
  // Text that is no address at all comes back unchanged and forms its own key.
  if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return text;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return "loopback";
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::array<char, INET_ADDRSTRLEN> mapped{};
    ::inet_ntop(AF_INET, &v6.s6_addr[12], mapped.data(), mapped.size());
    return pairing_source(mapped.data());
  }
  // The network half only: one host hands out addresses from its /64 at will.
  std::fill(std::begin(v6.s6_addr) + 8, std::end(v6.s6_addr), std::uint8_t{0});
  std::array<char, INET6_ADDRSTRLEN> prefix{};
  ::inet_ntop(AF_INET6, &v6, prefix.data(), prefix.size());
  return std::string(prefix.data()) + "/64";
}

std::string code_from_bytes(std::array<std::uint8_t, 4> bytes) {
  // Low byte first on any host: {7, 0, 0, 0} gives 7 and prints as 000007, since the padding keeps
  // six digits.
  const std::uint32_t n = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                          (static_cast<std::uint32_t>(bytes[2]) << 16) |
                          (static_cast<std::uint32_t>(bytes[3]) << 24);
  return fmt::format("{:06}", n % 1'000'000U);
}

std::optional<std::string> generate_code() {
  std::array<std::uint8_t, 4> bytes{};
  std::size_t have = 0;
  while (have < bytes.size()) {
    // getrandom may deliver fewer bytes than asked, so the loop fills the rest.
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
  // Only strings of equal length are compared in constant time.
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
