// The attempt table, the server-wide budget of wrong codes and the gate that counts connections.

#include "bv/daemon/remote_guard.hpp"

namespace bv::daemon {

bool Attempts::expired(const Entry& entry, core::MonoTime now) const {
  return std::chrono::duration_cast<std::chrono::seconds>(now - entry.last_failure) >= kBlockTime;
}

void Attempts::forget_expired(core::MonoTime now) {
  std::erase_if(entries_, [&](const auto& item) { return expired(item.second, now); });
}

bool Attempts::is_blocked(const std::string& ip) const {
  const auto it = entries_.find(ip);
  if (it == entries_.end()) return false;
  return it->second.failures > kAllowedFailures && !expired(it->second, clock_->now());
}

Attempts::Admission Attempts::admit(const std::string& ip) {
  forget_expired(clock_->now());
  if (is_blocked(ip)) return Admission::blocked;
  if (entries_.size() >= kCapacity && !entries_.contains(ip)) return Admission::table_full;
  return Admission::admitted;
}

void Attempts::record_failure(const std::string& ip) {
  const core::MonoTime now = clock_->now();
  forget_expired(now);
  auto it = entries_.find(ip);
  if (it == entries_.end()) {
    if (entries_.size() >= kCapacity) return;
    it = entries_.emplace(ip, Entry{}).first;
  }
  it->second.failures += 1;
  it->second.last_failure = now;
}

void Attempts::clear(const std::string& ip) { entries_.erase(ip); }

std::optional<std::uint32_t> Attempts::failures(const std::string& ip) const {
  const auto it = entries_.find(ip);
  if (it == entries_.end()) return std::nullopt;
  return it->second.failures;
}

bool PairingBudget::is_paused() const { return paused_until_ && clock_->now() < *paused_until_; }

std::optional<core::Nanos> PairingBudget::record_failure() {
  const core::MonoTime now = clock_->now();
  while (!failures_.empty() && now - failures_.front() >= kWindow) failures_.pop_front();
  failures_.push_back(now);
  if (failures_.size() <= kAllowedFailures) return std::nullopt;
  paused_until_ = failures_.front() + kWindow;
  failures_.clear();
  return *paused_until_ - now;
}

std::optional<Refusal> PairingGate::refusal_locked(const std::string& ip) {
  switch (attempts_.admit(ip)) {
    case Attempts::Admission::blocked:
      return Refusal::blocked;
    case Attempts::Admission::table_full:
      return Refusal::table_full;
    case Attempts::Admission::admitted:
      break;
  }
  if (budget_.is_paused()) return Refusal::paused;
  // No room for one more session: pairing would be for nothing.
  if (sessions_ >= limits_.max_sessions) return Refusal::sessions_full;
  return std::nullopt;
}

std::optional<Refusal> PairingGate::enter(const std::string& ip) {
  std::lock_guard lock(mutex_);
  if (const auto refusal = refusal_locked(ip)) return refusal;
  const auto it = unpaired_.find(ip);
  if (it != unpaired_.end() && it->second >= limits_.max_unpaired_per_peer) return Refusal::peer_busy;
  if (unpaired_total_ >= limits_.max_unpaired) return Refusal::server_busy;
  ++unpaired_[ip];
  ++unpaired_total_;
  return std::nullopt;
}

void PairingGate::leave(const std::string& ip) {
  std::lock_guard lock(mutex_);
  const auto it = unpaired_.find(ip);
  if (it == unpaired_.end()) return;
  if (--it->second == 0) unpaired_.erase(it);
  --unpaired_total_;
}

std::optional<std::string> PairingGate::code() const {
  std::lock_guard lock(mutex_);
  return code_;
}

void PairingGate::set_code(std::optional<std::string> code) {
  std::lock_guard lock(mutex_);
  code_ = std::move(code);
}

PairingGate::Verdict PairingGate::check(const std::string& ip, std::string_view code) {
  using Outcome = Verdict::Outcome;
  std::lock_guard lock(mutex_);
  // Checked again here: connections let in before a peer's fifth wrong code, or before the
  // budget ran out, would otherwise each get one more guess.
  if (const auto refusal = refusal_locked(ip)) {
    return {.outcome = Outcome::refused, .refusal = *refusal, .pause = std::nullopt};
  }
  if (code_ && !code_->empty() && constant_time_eq(code, *code_)) {
    attempts_.clear(ip);
    ++sessions_;
    return {.outcome = Outcome::paired, .refusal = {}, .pause = std::nullopt};
  }
  attempts_.record_failure(ip);
  if (auto pause = budget_.record_failure()) {
    // What was guessed so far is worth nothing with a new code; without one (the random source
    // failed) the old one must not stay, and pairing waits for the next start. The code that
    // used up the budget is not answered either: pairing is paused from it on.
    if (code_) code_ = generate_code();
    return {.outcome = Outcome::refused, .refusal = Refusal::paused, .pause = pause};
  }
  return {.outcome = Outcome::wrong, .refusal = {}, .pause = std::nullopt};
}

void PairingGate::session_ended() {
  std::lock_guard lock(mutex_);
  if (sessions_ > 0) --sessions_;
}

std::optional<std::uint32_t> PairingGate::failures(const std::string& ip) const {
  std::lock_guard lock(mutex_);
  return attempts_.failures(ip);
}

}  // namespace bv::daemon
