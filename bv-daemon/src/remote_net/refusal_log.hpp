#pragma once
// The phone remote's refusals and evictions in the log. Anyone on the network can cause them by
// the thousand, so each kind (and source, where a source caused it) reaches the log at warn level
// at most once a minute, with how many were left out since the last line; the others go to debug.
// All of them are bulk records (bv::log::BulkRecords): the day's log file keeps its last room for
// others.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bv/core/clock.hpp"
#include "bv/daemon/remote_guard.hpp"

namespace bv::daemon {

class RefusalLog {
 public:
  static constexpr std::chrono::minutes kSpacing{1};
  // Kinds and sources remembered at once; past it, new sources share one line per kind.
  static constexpr std::size_t kCapacity = 1024;

  explicit RefusalLog(const core::MonotonicClock& clock) : clock_(&clock) {}

  // A connection from `peer` (address and port), counted as `source`, closed without a word.
  void refused(Refusal refusal, const std::string& source, const std::string& peer);
  // A code from `peer` was not compared, for sources that guessed wrong had no turn free in time;
  // the peer was told that its codes are slowed.
  void not_compared(const std::string& peer);
  // A connection from `ip` (`peer` with its port), outside the local network, closed at once.
  void non_local(const std::string& ip, const std::string& peer);
  // A connection from `evicted` gave its unpaired place up to one from `newcomer` because the
  // places of the newcomer's source (peer_busy) or of the server (server_busy) were taken.
  void evicted(Refusal crowded, const std::string& newcomer, const std::string& evicted);

 private:
  // Lines are spaced per kind (its message, a literal) and source; a kind not about one source has none.
  struct Key {
    std::string_view message;
    std::string source;
    auto operator<=>(const Key&) const = default;
  };
  struct Entry {
    core::MonoTime logged;
    std::uint64_t left_out = 0;
  };
  // Whether a line for `key` is due now; when it is, how many were not logged since.
  std::optional<std::uint64_t> due(Key key);

  const core::MonotonicClock* clock_;
  std::mutex mutex_;
  std::map<Key, Entry> entries_;
};

}  // namespace bv::daemon
