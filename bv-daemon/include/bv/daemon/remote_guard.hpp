#pragma once
// What keeps strangers out of the phone remote: the local-network test for peers, the pairing
// code and its comparison, the table of wrong codes per peer address, the budget of wrong codes
// of all peers together, and the limits on connections at once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bv/core/clock.hpp"

namespace bv::daemon {

// Whether an IPv4 address (host byte order) is on the local network: 10/8, 127/8, 169.254/16,
// 172.16/12 and 192.168/16.
bool is_private(std::uint32_t ipv4);

// The source a peer address counts as for wrong codes and pairing places: all of 127.0.0.0/8 and
// ::1 are one ("loopback"), an IPv6 address counts by its /64 ("2001:db8:1:2::/64"), an
// IPv4-mapped IPv6 address as its IPv4 address, any other IPv4 address as itself. Text that is
// no address stays as it is.
std::string pairing_source(std::string_view ip);

// Six decimal digits from four random bytes read little-endian, modulo 1,000,000.
std::string code_from_bytes(std::array<std::uint8_t, 4> bytes);
// A fresh pairing code from the system's random source; none when it fails (logged).
std::optional<std::string> generate_code();

// Equal length and equal bytes, every byte visited whatever the contents.
bool constant_time_eq(std::string_view a, std::string_view b);

// Wrong pairing codes per source (`pairing_source`). A source with more than four wrong codes is refused
// until 300 s have passed since its latest one; a right code forgets it. The table holds at most
// 512 sources and forgets none of them before its 300 s are over: while it is full, a new
// source is not let in to guess (else a guesser with many sources would wipe its own counts).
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

// A pause of pairing: until when, and how many sources sent the wrong codes that caused it or
// were refused during it, the first few of them by name (in order) for the log.
struct PairingPause {
  static constexpr std::size_t kNamed = 16;
  core::MonoTime until;
  std::size_t sources = 0;
  std::vector<std::string> named;
};

// Wrong pairing codes from all sources together. More than 20 within 300 s pause pairing until
// 300 s have passed since the first of them; the count starts afresh with the pause (the caller
// makes a new code, so what was guessed so far is worth nothing). A new code from the person at
// the screen (`reset`) ends a pause at once.
class PairingBudget {
 public:
  static constexpr std::size_t kAllowedFailures = 20;
  static constexpr std::chrono::seconds kWindow{300};
  // Sources remembered for the count of a pause; more are not counted.
  static constexpr std::size_t kCountedSources = 512;

  explicit PairingBudget(const core::MonotonicClock& clock) : clock_(&clock) {}

  bool is_paused() const;
  std::optional<PairingPause> pause() const;
  // Counts one wrong code from `source`; when it is the one that pauses pairing, how long the
  // pause lasts.
  std::optional<core::Nanos> record_failure(const std::string& source);
  // A source turned away while paused, for the pause's count.
  void record_refused(const std::string& source);
  // Forgets the wrong codes counted and ends a pause.
  void reset();

 private:
  struct Failure {
    core::MonoTime at;
    std::string source;
  };
  const core::MonotonicClock* clock_;
  std::deque<Failure> failures_;  // within the window, oldest first
  std::optional<core::MonoTime> paused_until_;
  std::set<std::string> paused_sources_;  // ordered: the first of them are named
};

// How many connections the server keeps at once, so that a flood of them cannot take the
// process's descriptors. The unpaired places are counted per source.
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
//
// A newcomer that finds its source's unpaired places, or the server's, taken is not turned away
// while one of the connections in its way has not sent a complete line yet: the oldest such one
// gives its place up (a phone sends its code at once, an idle connection never does).
class PairingGate {
 public:
  PairingGate(const core::MonotonicClock& clock, PairingLimits limits)
      : limits_(limits), attempts_(clock), budget_(clock) {}

  // The current pairing code; none while the server is off.
  std::optional<std::string> code() const;
  // A code means the remote was switched on by the person at the screen: a pause ends with it
  // and the wrong codes counted towards one are forgotten. None: the remote is off.
  void set_code(std::optional<std::string> code);

  // The unpaired place a connection took, or why it goes. `evicted` tells whose place it took:
  // that connection's `close` was called (outside the lock) and its place is gone.
  struct Admission {
    std::optional<Refusal> refusal;
    std::uint64_t ticket = 0;
    std::optional<std::string> evicted;  // the source of the connection that gave its place
    std::optional<Refusal> crowded;      // which places were full when one was given up
  };
  // A connection accepted from `source`; `close` ends it should it have to give its place up.
  Admission enter(const std::string& source, std::function<void()> close);
  // Whether the connection still has its unpaired place.
  bool holds(std::uint64_t ticket) const;
  // The connection sent its first complete line: it is exchanging and keeps its place. False
  // when it had given its place up already.
  bool line_arrived(std::uint64_t ticket);
  // Gives back the unpaired place of a connection (it paired, or it ended); nothing when it
  // gave it up already.
  void leave(std::uint64_t ticket);

  struct Verdict {
    enum class Outcome { paired, wrong, refused } outcome = Outcome::refused;
    Refusal refusal = Refusal::blocked;  // why, when refused
    // This wrong code paused pairing for so long, and the pairing code was replaced.
    std::optional<core::Nanos> pause;
    PairingPause paused;  // that pause, when `pause` is set: taken under the same lock, for the log
  };
  // The code a connection from `source` sent, against the current one (none: every code is
  // wrong). A right code takes a session place, which `session_ended` gives back.
  Verdict check(const std::string& source, std::string_view code);
  void session_ended();

  std::optional<PairingPause> pause() const;
  std::optional<std::uint32_t> failures(const std::string& source) const;

 private:
  struct Unpaired {
    std::uint64_t ticket = 0;
    std::string source;
    bool exchanging = false;
    std::function<void()> close;
  };
  std::optional<Refusal> refusal_locked(const std::string& source);
  // The oldest connection among those `in_way` that has not sent a line; none when all have.
  template <class InWay>
  std::vector<Unpaired>::iterator oldest_idle(InWay in_way);

  const PairingLimits limits_;
  mutable std::mutex mutex_;
  std::optional<std::string> code_;
  Attempts attempts_;
  PairingBudget budget_;
  std::vector<Unpaired> unpaired_;  // open unpaired connections, oldest first
  std::uint64_t next_ticket_ = 1;
  std::size_t sessions_ = 0;
};

}  // namespace bv::daemon
