#pragma once
// What keeps strangers out of the phone remote: the local-network test for peers, the pairing
// code and its comparison, and the table of wrong codes per peer address.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "bv/core/clock.hpp"

namespace bv::daemon {

// Whether an IPv4 address (host byte order) is on the local network: 10/8, 127/8, 169.254/16,
// 172.16/12 and 192.168/16.
bool is_private(std::uint32_t ipv4);

// Six decimal digits from four random bytes read little-endian, modulo 1,000,000.
std::string code_from_bytes(std::array<std::uint8_t, 4> bytes);
// A fresh pairing code from the system's random source; none when it fails (logged).
std::optional<std::string> generate_code();

// Equal length and equal bytes, every byte visited whatever the contents.
bool constant_time_eq(std::string_view a, std::string_view b);

// Wrong pairing codes per peer address. A peer with more than four wrong codes is refused
// until 300 s have passed since its latest one; a right code forgets it. The table holds at most
// 512 addresses: entries older than 300 s go first, then the unblocked ones with the oldest
// wrong code, blocked ones last.
// Not locked: the server holds its mutex around every call.
class Attempts {
 public:
  static constexpr std::uint32_t kAllowedFailures = 4;
  static constexpr std::chrono::seconds kBlockTime{300};
  static constexpr std::size_t kCapacity = 512;

  explicit Attempts(const core::MonotonicClock& clock) : clock_(&clock) {}

  bool is_blocked(const std::string& ip) const;
  void record_failure(const std::string& ip);
  void clear(const std::string& ip);

  std::size_t size() const { return entries_.size(); }
  std::optional<std::uint32_t> failures(const std::string& ip) const;

 private:
  struct Entry {
    std::uint32_t failures = 0;
    core::MonoTime last_failure;
  };
  bool expired(const Entry& entry, core::MonoTime now) const;

  const core::MonotonicClock* clock_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace bv::daemon
