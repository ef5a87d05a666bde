#pragma once
// Waiting for a descriptor or socket to become ready, bounded by a time-out. Only readiness is
// awaited, never the read itself, so a cancelled wait loses no data. The I/O object is used by
// one task at a time (rules.hpp).

#include <chrono>
#include <system_error>

#include <asio/experimental/as_tuple.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "bv/transport/async/rules.hpp"

namespace bv::transport {

enum class WaitResult { Ready, TimedOut, Failed };

// Whether `timeout` can be added to the current time; if not, the wait has no limit.
inline bool is_bounded(std::chrono::nanoseconds timeout) {
  const auto now = std::chrono::steady_clock::now();
  return timeout < std::chrono::steady_clock::time_point::max() - now;
}

// A point in time `timeout` from now, or none when the time-out is unbounded.
class Deadline {
 public:
  explicit Deadline(std::chrono::nanoseconds timeout)
      : bounded_(is_bounded(timeout)), at_(bounded_ ? std::chrono::steady_clock::now() + timeout
                                                   : std::chrono::steady_clock::time_point::max()) {}
  // What is left (0 once passed); unbounded stays unbounded.
  std::chrono::nanoseconds left() const {
    if (!bounded_) return std::chrono::nanoseconds::max();
    const auto rest = at_ - std::chrono::steady_clock::now();
    return rest > std::chrono::nanoseconds::zero() ? std::chrono::nanoseconds(rest)
                                                   : std::chrono::nanoseconds::zero();
  }
  bool passed() const { return bounded_ && std::chrono::steady_clock::now() >= at_; }

 private:
  bool bounded_;
  std::chrono::steady_clock::time_point at_;
};

template <class Waitable, class WaitType>
asio::awaitable<WaitResult> wait_ready(Waitable& w, WaitType type,
                                       std::chrono::nanoseconds timeout) {
  using asio::experimental::awaitable_operators::operator||;
  const auto token = asio::experimental::as_tuple(asio::use_awaitable);
  if (!is_bounded(timeout)) {
    auto [ec] = co_await w.async_wait(type, token);
    co_return ec ? WaitResult::Failed : WaitResult::Ready;
  }
  if (timeout <= std::chrono::nanoseconds::zero()) co_return WaitResult::TimedOut;
  asio::steady_timer timer(w.get_executor());
  timer.expires_after(timeout);
  auto first = co_await (w.async_wait(type, token) || timer.async_wait(token));
  if (first.index() == 1) co_return WaitResult::TimedOut;
  co_return std::get<0>(std::get<0>(first)) ? WaitResult::Failed : WaitResult::Ready;
}

}  // namespace bv::transport
