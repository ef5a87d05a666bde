#pragma once
// Waits inside a coroutine until a condition holds, for tests whose timing is real:
//
//   EXPECT_TRUE(co_await bv::testkit::poll_until(identified));
//
// The condition is looked at every 10 ms on the coroutine's own executor (so whatever it reads
// is made there too), for at most a deadline generous enough for a loaded machine under the
// sanitizers. True once it holds, false when the deadline passed first.

#include <chrono>
#include <functional>

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace bv::testkit {

inline constexpr std::chrono::seconds kPollDeadline{60};

inline asio::awaitable<bool> poll_until(std::function<bool()> done,
                                        std::chrono::milliseconds deadline = kPollDeadline) {
  const auto give_up = std::chrono::steady_clock::now() + deadline;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) co_return false;
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return true;
}

}  // namespace bv::testkit
