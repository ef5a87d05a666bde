/*
 * Lets a coroutine sleep until it is notified, by waiting on a timer that a notification cancels.
 * The flag is set before the cancel, so a notification that comes ahead of the wait makes that
 * wait return at once. A wait ended by the cancel leaves the flag set and the next one returns
 * immediately, so callers recheck their condition in a loop.
 */
#include "bv/transport/async/wakeup.hpp"

#include <atomic>

#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "bv/transport/async/wait_ready.hpp"

namespace bv::transport {

struct Wakeup::State {
  explicit State(const asio::any_io_executor& executor) : timer(executor) {}
  asio::steady_timer timer;
  std::atomic<bool> pending{false};
};

Wakeup::Wakeup(const asio::any_io_executor& executor) : state_(std::make_shared<State>(executor)) {}

void Wakeup::notify() const {
  state_->pending.store(true);
  // Posted so that the timer is touched on its own executor; the captured state keeps it alive
  // until then.
  asio::post(state_->timer.get_executor(), [state = state_] { state->timer.cancel(); });
}

asio::awaitable<void> Wakeup::wait() const {
  if (state_->pending.exchange(false)) co_return;
  state_->timer.expires_at(asio::steady_timer::time_point::max());
  co_await state_->timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> Wakeup::wait_for(std::chrono::nanoseconds timeout) const {
  if (state_->pending.exchange(false)) co_return;
  if (is_bounded(timeout)) {
    state_->timer.expires_after(timeout);
  } else {
    state_->timer.expires_at(asio::steady_timer::time_point::max());
  }
  co_await state_->timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

}  // namespace bv::transport
