// The attempt table, the server-wide budget of wrong codes and the gate that counts connections.

#include <algorithm>
#include <iterator>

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

std::optional<PairingPause> PairingBudget::pause() const {
  if (!is_paused()) return std::nullopt;
  const auto first = paused_sources_.begin();
  const auto named_end = std::next(first, std::min(paused_sources_.size(), PairingPause::kNamed));
  return PairingPause{.until = *paused_until_, .sources = paused_sources_.size(),
                      .named = std::vector<std::string>(first, named_end)};
}

std::optional<core::Nanos> PairingBudget::record_failure(const std::string& source) {
  const core::MonoTime now = clock_->now();
  while (!failures_.empty() && now - failures_.front().at >= kWindow) failures_.pop_front();
  failures_.push_back({now, source});
  if (failures_.size() <= kAllowedFailures) return std::nullopt;
  paused_until_ = failures_.front().at + kWindow;
  paused_sources_.clear();
  for (const Failure& failure : failures_) paused_sources_.insert(failure.source);
  failures_.clear();
  return *paused_until_ - now;
}

void PairingBudget::record_refused(const std::string& source) {
  if (!is_paused() || paused_sources_.size() >= kCountedSources) return;
  paused_sources_.insert(source);
}

void PairingBudget::reset() {
  failures_.clear();
  paused_until_.reset();
  paused_sources_.clear();
}

std::optional<Refusal> PairingGate::refusal_locked(const std::string& source) {
  switch (attempts_.admit(source)) {
    case Attempts::Admission::blocked:
      return Refusal::blocked;
    case Attempts::Admission::table_full:
      return Refusal::table_full;
    case Attempts::Admission::admitted:
      break;
  }
  if (budget_.is_paused()) {
    budget_.record_refused(source);
    return Refusal::paused;
  }
  // No room for one more session: pairing would be for nothing.
  if (sessions_ >= limits_.max_sessions) return Refusal::sessions_full;
  return std::nullopt;
}

template <class InWay>
std::vector<PairingGate::Unpaired>::iterator PairingGate::oldest_idle(InWay in_way) {
  return std::ranges::find_if(unpaired_, [&](const Unpaired& u) { return in_way(u) && !u.exchanging; });
}

PairingGate::Admission PairingGate::enter(const std::string& source, std::function<void()> close) {
  Admission admission;
  std::function<void()> close_evicted;
  {
    std::lock_guard lock(mutex_);
    if (const auto refusal = refusal_locked(source)) {
      admission.refusal = refusal;
      return admission;
    }
    const auto same_source = [&](const Unpaired& u) { return u.source == source; };
    const auto any = [](const Unpaired&) { return true; };
    std::vector<Unpaired>::iterator way_out = unpaired_.end();
    if (static_cast<std::size_t>(std::ranges::count_if(unpaired_, same_source)) >= limits_.max_unpaired_per_peer) {
      admission.crowded = Refusal::peer_busy;
      way_out = oldest_idle(same_source);
    } else if (unpaired_.size() >= limits_.max_unpaired) {
      admission.crowded = Refusal::server_busy;
      way_out = oldest_idle(any);
    }
    if (admission.crowded) {
      if (way_out == unpaired_.end()) {
        admission.refusal = admission.crowded;
        admission.crowded.reset();
        return admission;
      }
      admission.evicted = std::move(way_out->source);
      close_evicted = std::move(way_out->close);
      unpaired_.erase(way_out);
    }
    admission.ticket = next_ticket_++;
    unpaired_.push_back({.ticket = admission.ticket, .source = source, .exchanging = false, .close = std::move(close)});
  }
  if (close_evicted) close_evicted();
  return admission;
}

bool PairingGate::holds(std::uint64_t ticket) const {
  std::lock_guard lock(mutex_);
  return std::ranges::find(unpaired_, ticket, &Unpaired::ticket) != unpaired_.end();
}

bool PairingGate::line_arrived(std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  const auto it = std::ranges::find(unpaired_, ticket, &Unpaired::ticket);
  if (it == unpaired_.end()) return false;
  it->exchanging = true;
  return true;
}

void PairingGate::leave(std::uint64_t ticket) {
  std::function<void()> close;
  std::lock_guard lock(mutex_);
  const auto it = std::ranges::find(unpaired_, ticket, &Unpaired::ticket);
  if (it == unpaired_.end()) return;
  // Destroyed after the lock is let go: the callback's captures are the caller's business.
  close = std::move(it->close);
  unpaired_.erase(it);
}

std::optional<std::string> PairingGate::code() const {
  std::lock_guard lock(mutex_);
  return code_;
}

void PairingGate::set_code(std::optional<std::string> code) {
  std::lock_guard lock(mutex_);
  if (code) budget_.reset();
  code_ = std::move(code);
}

PairingGate::Verdict PairingGate::check(const std::string& source, std::string_view code) {
  using Outcome = Verdict::Outcome;
  std::lock_guard lock(mutex_);
  // Checked again here: connections let in before a source's fifth wrong code, or before the
  // budget ran out, would otherwise each get one more guess.
  if (const auto refusal = refusal_locked(source)) {
    return {.outcome = Outcome::refused, .refusal = *refusal, .pause = std::nullopt, .paused = {}};
  }
  if (code_ && !code_->empty() && constant_time_eq(code, *code_)) {
    attempts_.clear(source);
    ++sessions_;
    return {.outcome = Outcome::paired, .refusal = {}, .pause = std::nullopt, .paused = {}};
  }
  attempts_.record_failure(source);
  if (auto pause = budget_.record_failure(source)) {
    // What was guessed so far is worth nothing with a new code; without one (the random source
    // failed) the old one must not stay, and pairing waits for the next start. The code that
    // used up the budget is not answered either: pairing is paused from it on.
    if (code_) code_ = generate_code();
    return {.outcome = Outcome::refused, .refusal = Refusal::paused, .pause = pause,
            .paused = budget_.pause().value_or(PairingPause{})};
  }
  return {.outcome = Outcome::wrong, .refusal = {}, .pause = std::nullopt, .paused = {}};
}

void PairingGate::session_ended() {
  std::lock_guard lock(mutex_);
  if (sessions_ > 0) --sessions_;
}

std::optional<PairingPause> PairingGate::pause() const {
  std::lock_guard lock(mutex_);
  return budget_.pause();
}

std::optional<std::uint32_t> PairingGate::failures(const std::string& source) const {
  std::lock_guard lock(mutex_);
  return attempts_.failures(source);
}

}  // namespace bv::daemon
