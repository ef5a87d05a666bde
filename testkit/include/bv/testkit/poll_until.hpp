#pragma once
// Waits inside a coroutine until a condition holds, for tests whose timing is real:
//
//   EXPECT_TRUE(co_await bv::testkit::poll_until(identified));
//
// The condition is looked at every 10 ms on the coroutine's own executor (so whatever it reads
// is made there too), for at most `deadline`. True once it holds, false when the deadline passed
// first.

#include <chrono>
#include <functional>

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "bv/testkit/wait_limit.hpp"

namespace bv::testkit {

inline asio::awaitable<bool> poll_until(std::function<bool()> done, std::chrono::milliseconds deadline = kWaitLimit) {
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
