/*
 * Parses a header into a ticket and holds each run's calls to number order: enter() blocks while
 * the run's next number is below the ticket's, and leave() raises that number and wakes the
 * waiters. A caller hands its call on between the two.
 */
#include "bv/app/testhost/call_order.hpp"

#include <algorithm>
#include <charconv>

namespace bv::app::testhost {

std::optional<CallTicket> parse_call_ticket(std::string_view header) {
  const auto colon = header.rfind(':');
  // The last colon splits, so "a:b:3" gives run "a:b", which the character check refuses.
  if (colon == std::string_view::npos || colon == 0 || colon > 64) return std::nullopt;
  const std::string_view run = header.substr(0, colon);
  const bool plain = std::all_of(run.begin(), run.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!plain) return std::nullopt;
  const std::string_view digits = header.substr(colon + 1);
  std::uint64_t number = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return CallTicket{std::string(run), number};
}

std::uint64_t& CallOrder::next_of(const std::string& run) {
  for (auto& [name, next] : runs_) {
    if (name == run) return next;
  }
  // A new page run; the oldest ones are forgotten (their late calls pass unordered).
  if (runs_.size() == runs_kept_) runs_.pop_front();
  runs_.emplace_back(run, 0);
  return runs_.back().second;
}

void CallOrder::enter(const CallTicket& ticket) {
  // Fixed once, so wake-ups for other calls don't extend the wait.
  const auto until = std::chrono::steady_clock::now() + deadline_;
  std::unique_lock lock(mutex_);
  ++waiting_;
  while (next_of(ticket.run) < ticket.number) {
    if (turned_.wait_until(lock, until) == std::cv_status::timeout) break;
  }
  --waiting_;
}

void CallOrder::leave(const CallTicket& ticket) {
  {
    std::lock_guard lock(mutex_);
    std::uint64_t& next = next_of(ticket.run);
    // After call 5 timed out and left, next is 6; a late call 3 must not lower it to 4.
    next = std::max(next, ticket.number + 1);
  }
  // Waiters of all runs and numbers share this condition, so waking just one could miss the call
  // whose turn came.
  turned_.notify_all();
}

std::size_t CallOrder::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

}  // namespace bv::app::testhost
