#include "refusal_log.hpp"

#include "bv/core/log.hpp"
#include "bv/daemon/remote_server.hpp"

namespace bv::daemon {

namespace {

constexpr std::string_view kTarget = RemoteServer::kLogTarget;

std::string_view message_of(Refusal refusal) {
  switch (refusal) {
    case Refusal::blocked:
      return "refused a blocked peer";
    case Refusal::peer_busy:
      return "refused a peer that is still pairing on other connections";
    case Refusal::sessions_full:
      return "refused a peer: every session place is taken";
    case Refusal::server_busy:
      return "refused a peer: too many connections are pairing";
  }
  return "refused a peer";
}

// Refusals that follow from the state of the whole server, not from one source.
bool server_wide(Refusal refusal) { return refusal == Refusal::sessions_full || refusal == Refusal::server_busy; }

// At warn when a line was due (with how many were left out since the last), else at debug.
void write(std::optional<std::uint64_t> left_out, std::string_view message, const std::string& peer) {
  if (!left_out) {
    bv::log::debug(kTarget, message, {{"peer", peer}});
  } else if (*left_out == 0) {
    bv::log::warn(kTarget, message, {{"peer", peer}});
  } else {
    bv::log::warn(kTarget, message, {{"peer", peer}, {"left_out", *left_out}});
  }
}

}  // namespace

std::optional<std::uint64_t> RefusalLog::due(Key key) {
  std::lock_guard lock(mutex_);
  const core::MonoTime now = clock_->now();
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    if (entries_.size() >= kCapacity) {
      std::erase_if(entries_, [&](const auto& item) { return now - item.second.logged >= kSpacing; });
    }
    if (entries_.size() >= kCapacity) return std::nullopt;
    entries_.emplace(std::move(key), Entry{.logged = now, .left_out = 0});
    return 0;
  }
  if (now - it->second.logged < kSpacing) {
    ++it->second.left_out;
    return std::nullopt;
  }
  it->second.logged = now;
  return std::exchange(it->second.left_out, 0);
}

void RefusalLog::refused(Refusal refusal, const std::string& source, const std::string& peer) {
  const bv::log::BulkRecords bulk;
  const std::string_view message = message_of(refusal);
  write(due({message, server_wide(refusal) ? std::string() : source}), message, peer);
}

void RefusalLog::not_compared(const std::string& peer) {
  const bv::log::BulkRecords bulk;
  constexpr std::string_view kMessage =
      "answered a code uncompared: sources that sent wrong codes have no turn free within its pairing time";
  // One kind for all sources: turns are shared by all of them, and one host may use many.
  write(due({kMessage, std::string()}), kMessage, peer);
}

void RefusalLog::non_local(const std::string& ip, const std::string& peer) {
  const bv::log::BulkRecords bulk;
  constexpr std::string_view kMessage = "refused a non-local remote connection";
  // By address: peers outside have no pairing source.
  write(due({kMessage, ip}), kMessage, peer);
}

void RefusalLog::evicted(Refusal crowded, const std::string& newcomer, const std::string& evicted) {
  const bv::log::BulkRecords bulk;
  const std::string_view message = crowded == Refusal::server_busy
                                       ? "every pairing place is taken: an idle connection gave its place to a newcomer"
                                       : "a peer's pairing places are taken: its idle connection gave its place to a newcomer";
  const auto left_out = due({message, crowded == Refusal::server_busy ? std::string() : newcomer});
  if (!left_out) {
    bv::log::debug(kTarget, message, {{"newcomer", newcomer}, {"closed", evicted}});
  } else {
    bv::log::warn(kTarget, message, {{"newcomer", newcomer}, {"closed", evicted}, {"left_out", *left_out}});
  }
}

}  // namespace bv::daemon
