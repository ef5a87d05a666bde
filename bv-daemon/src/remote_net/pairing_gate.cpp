// The attempt table, the shared turns of sources that guessed wrong and the gate that counts
// connections.

#include <algorithm>
#include <iterator>
#include <utility>

#include "bv/daemon/remote_guard.hpp"

namespace bv::daemon {

namespace {

using Verdict = PairingGate::Verdict;

Verdict answered(bool right) {
  Verdict verdict;
  verdict.outcome = right ? Verdict::Outcome::paired : Verdict::Outcome::wrong;
  return verdict;
}

Verdict refused(Refusal refusal, Verdict verdict = {}) {
  verdict.outcome = Verdict::Outcome::refused;
  verdict.refusal = refusal;
  return verdict;
}

Verdict not_compared(Verdict verdict = {}) {
  verdict.outcome = Verdict::Outcome::slowed;
  return verdict;
}

Verdict wait_until(core::MonoTime turn, Verdict verdict = {}) {
  verdict.outcome = Verdict::Outcome::wait;
  verdict.turn = turn;
  return verdict;
}

}  // namespace

bool Attempts::expired(const Entry& entry, core::MonoTime now) const {
  return std::chrono::duration_cast<std::chrono::seconds>(now - entry.last_failure) >= kBlockTime;
}

void Attempts::forget_expired(core::MonoTime now) {
  std::erase_if(entries_, [&](const auto& item) { return expired(item.second, now); });
}

bool Attempts::is_blocked(const std::string& ip, core::MonoTime now) const {
  const auto it = entries_.find(ip);
  if (it == entries_.end()) return false;
  return it->second.failures > kAllowedFailures && !expired(it->second, now);
}

void Attempts::record_failure(const std::string& ip, core::MonoTime now) {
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

bool PairingBudget::is_first_guess(const std::string& source) const {
  return !guessed_.contains(source) && guessed_.size() < kRemembered;
}

// The turns work as a rate with a burst: each turn taken pays back one spacing, and a turn is
// free while what is still to pay back is less than the burst's worth.
core::MonoTime PairingBudget::next_turn(core::MonoTime now) const {
  if (!paid_back_) return now;
  const auto tolerance = rate_.spacing * static_cast<std::int64_t>(rate_.burst > 0 ? rate_.burst - 1 : 0);
  return std::max(now, *paid_back_ - tolerance);
}

void PairingBudget::take_turn(core::MonoTime now, core::MonoTime at) {
  if (turns_all_free(now)) slowed_ = false;
  paid_back_ = std::max(paid_back_.value_or(at), at) + rate_.spacing;
}

bool PairingBudget::note_slowed() { return !std::exchange(slowed_, true); }

void PairingBudget::record_wrong(const std::string& source) {
  ++wrong_codes_;
  if (guessed_.size() < kRemembered) guessed_.insert(source);
}

void PairingBudget::record_right(const std::string& source) { guessed_.erase(source); }

bool PairingBudget::turns_all_free(core::MonoTime now) const { return !paid_back_ || *paid_back_ <= now; }

std::optional<PairingSlowing> PairingBudget::slowing(core::MonoTime now) const {
  if (!slowed_ || turns_all_free(now)) return std::nullopt;
  const auto first = guessed_.begin();
  const auto named_end = std::next(first, static_cast<std::ptrdiff_t>(std::min(guessed_.size(), PairingSlowing::kNamed)));
  return PairingSlowing{.wrong_codes = wrong_codes_, .sources = guessed_.size(),
                        .named = std::vector<std::string>(first, named_end),
                        .new_sources_slowed = guessed_.size() >= kRemembered};
}

void PairingBudget::reset() {
  paid_back_.reset();
  slowed_ = false;
  wrong_codes_ = 0;
  guessed_.clear();
}

std::optional<Refusal> PairingGate::refusal_locked(const std::string& source, core::MonoTime now) const {
  if (attempts_.is_blocked(source, now)) return Refusal::blocked;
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
    if (const auto refusal = refusal_locked(source, clock_->now())) {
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
    unpaired_.push_back({.ticket = admission.ticket, .source = source, .exchanging = false, .close = std::move(close),
                         .turn = std::nullopt});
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

Verdict PairingGate::compare_locked(const std::string& source, std::string_view code, core::MonoTime now) {
  if (code_ && !code_->empty() && constant_time_eq(code, *code_)) {
    attempts_.clear(source);
    budget_.record_right(source);
    ++sessions_;
    return answered(true);
  }
  attempts_.record_failure(source, now);
  budget_.record_wrong(source);
  return answered(false);
}

Verdict PairingGate::check(std::uint64_t ticket, std::string_view code, core::MonoTime deadline) {
  std::lock_guard lock(mutex_);
  const core::MonoTime now = clock_->now();
  const auto it = std::ranges::find(unpaired_, ticket, &Unpaired::ticket);
  // Its place went to a newcomer: nothing of it is answered.
  if (it == unpaired_.end()) return refused(Refusal::server_busy);
  // Checked again here: connections let in before a source's fifth wrong code would otherwise
  // each get one more guess.
  if (const auto refusal = refusal_locked(it->source, now)) return refused(*refusal);
  if (budget_.is_first_guess(it->source)) return compare_locked(it->source, code, now);
  const core::MonoTime turn = budget_.next_turn(now);
  if (turn <= now) {
    budget_.take_turn(now, now);
    return compare_locked(it->source, code, now);
  }
  Verdict verdict;
  verdict.every_address = !budget_.remembers(it->source);
  if (budget_.note_slowed()) verdict.slowing = budget_.slowing(now);
  const auto waiting = std::ranges::count_if(unpaired_, [](const Unpaired& u) { return u.turn.has_value(); });
  if (turn > deadline || static_cast<std::size_t>(waiting) >= limits_.max_waiting) {
    return not_compared(std::move(verdict));
  }
  budget_.take_turn(now, turn);
  it->turn = turn;
  return wait_until(turn, std::move(verdict));
}

Verdict PairingGate::take_turn(std::uint64_t ticket, std::string_view code) {
  std::lock_guard lock(mutex_);
  const core::MonoTime now = clock_->now();
  const auto it = std::ranges::find(unpaired_, ticket, &Unpaired::ticket);
  if (it == unpaired_.end()) return refused(Refusal::server_busy);
  if (!it->turn) return not_compared();
  if (now < *it->turn) return wait_until(*it->turn);
  it->turn.reset();
  if (const auto refusal = refusal_locked(it->source, now)) return refused(*refusal);
  return compare_locked(it->source, code, now);
}

void PairingGate::session_ended() {
  std::lock_guard lock(mutex_);
  if (sessions_ > 0) --sessions_;
}

std::optional<PairingSlowing> PairingGate::slowing() const {
  std::lock_guard lock(mutex_);
  return budget_.slowing(clock_->now());
}

std::optional<std::uint32_t> PairingGate::failures(const std::string& source) const {
  std::lock_guard lock(mutex_);
  return attempts_.failures(source);
}

}  // namespace bv::daemon
