#pragma once
// Wakes a task that waits on one executor (see rules.hpp for the threading rule). `notify` may be
// called from any thread; a notification that comes while nobody waits is kept, so the next
// `wait` returns at once.

#include <chrono>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "bv/transport/async/rules.hpp"

namespace bv::transport {

class Wakeup {
 public:
  explicit Wakeup(const asio::any_io_executor& executor);

  void notify() const;

  // Returns when notified (possibly spuriously: callers check their condition again).
  asio::awaitable<void> wait() const;
  // Like `wait`, but returns after `timeout` at the latest.
  asio::awaitable<void> wait_for(std::chrono::nanoseconds timeout) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace bv::transport
