#pragma once
// What keeps strangers out of the phone remote: the local-network test for peers, the pairing
// code and its comparison, the table of wrong codes per peer address, the budget of wrong codes
// of all peers together, and the limits on connections at once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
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
// 512 addresses and forgets none of them before its 300 s are over: while it is full, a new
// address is not let in to guess (else a guesser with many addresses would wipe its own counts).
// Not locked: `PairingGate` holds its mutex around every call.
class Attempts {
 public:
  static constexpr std::uint32_t kAllowedFailures = 4;
  static constexpr std::chrono::seconds kBlockTime{300};
  static constexpr std::size_t kCapacity = 512;

  enum class Admission { admitted, blocked, table_full };

  explicit Attempts(const core::MonotonicClock& clock) : clock_(&clock) {}

  bool is_blocked(const std::string& ip) const;
  // Whether `ip` may try a code now.
  Admission admit(const std::string& ip);
  // Counts a wrong code of an admitted `ip` (one that is not admitted has no room and is not
  // counted).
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
  void forget_expired(core::MonoTime now);

  const core::MonotonicClock* clock_;
  std::unordered_map<std::string, Entry> entries_;
};

// Wrong pairing codes from all peers together. More than 20 within 300 s pause pairing until
// 300 s have passed since the first of them; the count starts afresh with the pause (the caller
// makes a new code, so what was guessed so far is worth nothing).
class PairingBudget {
 public:
  static constexpr std::size_t kAllowedFailures = 20;
  static constexpr std::chrono::seconds kWindow{300};

  explicit PairingBudget(const core::MonotonicClock& clock) : clock_(&clock) {}

  bool is_paused() const;
  // Counts one wrong code; when it is the one that pauses pairing, how long the pause lasts.
  std::optional<core::Nanos> record_failure();

 private:
  const core::MonotonicClock* clock_;
  std::deque<core::MonoTime> failures_;  // within the window, oldest first
  std::optional<core::MonoTime> paused_until_;
};

// How many connections the server keeps at once, so that a flood of them cannot take the
// process's descriptors.
struct PairingLimits {
  std::size_t max_unpaired_per_peer = 2;
  std::size_t max_unpaired = 32;
  std::size_t max_sessions = 16;
};

// Why a connection is closed without a word.
enum class Refusal { blocked, table_full, paused, sessions_full, peer_busy, server_busy };

// The door of the server: the pairing code, which connections may stay to pair, and what a
// code they send gets. Every check, count and change of the code happens under one lock, so
// parallel connections get no extra guesses and none is compared with a code already replaced.
class PairingGate {
 public:
  PairingGate(const core::MonotonicClock& clock, PairingLimits limits)
      : limits_(limits), attempts_(clock), budget_(clock) {}

  // The current pairing code; none while the server is off.
  std::optional<std::string> code() const;
  void set_code(std::optional<std::string> code);

  // A connection accepted from `ip`: takes one of the unpaired places, or says why it goes.
  std::optional<Refusal> enter(const std::string& ip);
  // Gives back the unpaired place of a connection from `ip` (it paired, or it ended).
  void leave(const std::string& ip);

  struct Verdict {
    enum class Outcome { paired, wrong, refused } outcome = Outcome::refused;
    Refusal refusal = Refusal::blocked;  // why, when refused
    // This wrong code paused pairing for so long, and the pairing code was replaced.
    std::optional<core::Nanos> pause;
  };
  // The code a connection from `ip` sent, against the current one (none: every code is wrong).
  // A right code takes a session place, which `session_ended` gives back.
  Verdict check(const std::string& ip, std::string_view code);
  void session_ended();

  std::optional<std::uint32_t> failures(const std::string& ip) const;

 private:
  std::optional<Refusal> refusal_locked(const std::string& ip);

  const PairingLimits limits_;
  mutable std::mutex mutex_;
  std::optional<std::string> code_;
  Attempts attempts_;
  PairingBudget budget_;
  std::unordered_map<std::string, std::size_t> unpaired_;  // open unpaired connections per peer
  std::size_t unpaired_total_ = 0;
  std::size_t sessions_ = 0;
};

}  // namespace bv::daemon
