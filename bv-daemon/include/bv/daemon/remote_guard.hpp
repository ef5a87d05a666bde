#pragma once
// What keeps strangers out of the phone remote: the local-network test for peers, the pairing
// code and its comparison, the table of wrong codes per peer address, the turns that sources
// which guessed wrong share, and the limits on connections at once.

#include <array>
#include <cstddef>
#include <cstdint>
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
// source's wrong codes are not counted here (the pairing budget still bounds them).
// Not locked: `PairingGate` holds its mutex around every call and passes the time it read.
class Attempts {
 public:
  static constexpr std::uint32_t kAllowedFailures = 4;
  static constexpr std::chrono::seconds kBlockTime{300};
  static constexpr std::size_t kCapacity = 512;

  bool is_blocked(const std::string& ip, core::MonoTime now) const;
  // Counts a wrong code of `ip` at `now`, when the table has room for it.
  void record_failure(const std::string& ip, core::MonoTime now);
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

  std::unordered_map<std::string, Entry> entries_;
};

// How many codes the sources that sent a wrong one may have compared together: `burst` at once
// (one at least), then one more per `spacing`. The defaults give at most 19 in any five minutes.
struct PairingBudgetRate {
  std::size_t burst = 10;
  core::Nanos spacing = std::chrono::seconds(30);
};

// Guessing slowed: how many wrong codes were answered since the code was shown and how many
// sources sent them, the first few of them by name (in order) for the log, and whether more
// sources guessed than are remembered, so that a source that sent no wrong code takes turns too.
struct PairingSlowing {
  static constexpr std::size_t kNamed = 16;
  std::size_t wrong_codes = 0;
  std::size_t sources = 0;
  std::vector<std::string> named;
  bool new_sources_slowed = false;
};

// What bounds guessing from many addresses without keeping a phone out. The first code of a
// source that has sent no wrong one against the current code is compared at once: that is the
// phone, and at most one guess per source. Every further code of a source that guessed wrong
// takes a turn of the shared rate (`PairingBudgetRate`); a code whose turn is not free yet
// waits for it, when it comes before the code's own deadline, else it is not compared. So
// wrong codes answered stay below one per source plus the rate, whatever the number of
// addresses. Sources are remembered up to `kRemembered`; past it, a new source takes turns too.
// A new code (`reset`) forgets them all. Not locked: `PairingGate` holds its mutex around every
// call and passes the time it read: one reading per decision, so a turn free at that time is
// taken at once however far the clock has moved since.
class PairingBudget {
 public:
  static constexpr std::size_t kRemembered = 1024;

  explicit PairingBudget(PairingBudgetRate rate) : rate_(rate) {}

  // Whether a code of `source` is compared without a turn.
  bool is_first_guess(const std::string& source) const;
  // Whether `source` is among the sources remembered for their wrong codes.
  bool remembers(const std::string& source) const { return guessed_.contains(source); }
  // The earliest time from `now` on that a turn is free (`now`, when one is free at once).
  core::MonoTime next_turn(core::MonoTime now) const;
  // Takes the turn at `at` (from `next_turn(now)`), now or later.
  void take_turn(core::MonoTime now, core::MonoTime at);
  // A code found no turn free at once: slowing begins, unless it is on already. True when it
  // began with this code.
  bool note_slowed();
  // Counts a wrong code of `source`; from now on it takes turns.
  void record_wrong(const std::string& source);
  // A right code: the source is forgotten.
  void record_right(const std::string& source);
  // Guessing is slowed from the first code that found no turn free at once until every turn
  // is free again.
  std::optional<PairingSlowing> slowing(core::MonoTime now) const;
  // Forgets the sources, the turns taken and the slowing.
  void reset();

 private:
  bool turns_all_free(core::MonoTime now) const;

  const PairingBudgetRate rate_;
  // The time by which every turn taken so far has been paid back at the rate; none before the
  // first turn.
  std::optional<core::MonoTime> paid_back_;
  bool slowed_ = false;
  std::size_t wrong_codes_ = 0;
  std::set<std::string> guessed_;  // ordered: the first of them are named
};

// How many connections the server keeps at once, so that a flood of them cannot take the
// process's descriptors. The unpaired places are counted per source.
struct PairingLimits {
  std::size_t max_unpaired_per_peer = 2;
  std::size_t max_unpaired = 32;
  std::size_t max_sessions = 16;
  // Codes waiting for their turn at once; a code that finds them all taken is not compared.
  std::size_t max_waiting = 4;
  PairingBudgetRate budget;
};

// Why a connection is closed without a word.
enum class Refusal { blocked, sessions_full, peer_busy, server_busy };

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
      : limits_(limits), budget_(limits.budget), clock_(&clock) {}

  // The current pairing code; none while the server is off.
  std::optional<std::string> code() const;
  // A code means the remote was switched on by the person at the screen: the sources that
  // guessed wrong and the turns they took are forgotten. None: the remote is off.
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
  // gave it up already. A turn it waited for is not given back.
  void leave(std::uint64_t ticket);

  // `slowed`: the code was not compared, for no turn comes within its pairing time (or every
  // place to wait for one is taken); the peer is told so, as a phone that mistyped once must be.
  struct Verdict {
    enum class Outcome { paired, wrong, slowed, refused, wait } outcome = Outcome::refused;
    Refusal refusal = Refusal::blocked;  // why, when refused
    core::MonoTime turn{};               // when to come back (`take_turn`), on wait
    // On slowed: the source sent no wrong code that is remembered, and took turns only because
    // more sources guessed than are remembered, so codes from every new address are slowed.
    bool every_address = false;
    // Guessing became slowed with this code: what the log tells of it.
    std::optional<PairingSlowing> slowing;
  };
  // The code that the connection holding `ticket` sent, against the current one (none: every
  // code is wrong), or when it may be compared: not after `deadline`, the end of the
  // connection's pairing time. A right code takes a session place, which `session_ended` gives
  // back.
  Verdict check(std::uint64_t ticket, std::string_view code, core::MonoTime deadline);
  // After a wait: the code compared at the connection's turn (or a wait again, while it has
  // not come yet).
  Verdict take_turn(std::uint64_t ticket, std::string_view code);
  void session_ended();

  std::optional<PairingSlowing> slowing() const;
  std::optional<std::uint32_t> failures(const std::string& source) const;

 private:
  struct Unpaired {
    std::uint64_t ticket = 0;
    std::string source;
    bool exchanging = false;
    std::function<void()> close;
    std::optional<core::MonoTime> turn;  // the turn it waits for
  };
  std::optional<Refusal> refusal_locked(const std::string& source, core::MonoTime now) const;
  Verdict compare_locked(const std::string& source, std::string_view code, core::MonoTime now);
  // The oldest connection among those `in_way` that has not sent a line; none when all have.
  template <class InWay>
  std::vector<Unpaired>::iterator oldest_idle(InWay in_way);

  const PairingLimits limits_;
  mutable std::mutex mutex_;
  std::optional<std::string> code_;
  Attempts attempts_;
  PairingBudget budget_;
  const core::MonotonicClock* clock_;
  std::vector<Unpaired> unpaired_;  // open unpaired connections, oldest first
  std::uint64_t next_ticket_ = 1;
  std::size_t sessions_ = 0;
};

}  // namespace bv::daemon
