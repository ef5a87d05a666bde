#pragma once
// Runs tasks concurrently and collects their results in the order they were started. A task that
// ends abnormally (an exception) gives no result. With a limit, tasks still running when it
// passes are cancelled and give no result either; what finished before is kept. Safe to await
// from any executor: the tasks run on a strand of their own (rules.hpp).

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include <asio/experimental/as_tuple.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "bv/transport/async/rules.hpp"
#include "bv/transport/async/wait_ready.hpp"

namespace bv::transport {

namespace detail {

template <class T>
struct GatherState {
  GatherState(const asio::any_io_executor& executor, std::size_t n)
      : timer(executor), results(n), signals(n), finished(n, false), remaining(n) {}
  asio::steady_timer timer;
  std::vector<std::optional<T>> results;
  std::vector<asio::cancellation_signal> signals;
  std::vector<bool> finished;
  std::size_t remaining;
  bool collected = false;  // results handed out; late completions are discarded
};

// Must run on a strand (or a single-threaded executor): the tasks, their completions and the
// collection share the state without a lock.
template <class T>
asio::awaitable<std::vector<std::optional<T>>> gather_on_strand(
    std::vector<asio::awaitable<T>> tasks, std::optional<std::chrono::nanoseconds> limit) {
  const auto executor = co_await asio::this_coro::executor;
  auto state = std::make_shared<GatherState<T>>(executor, tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    asio::co_spawn(executor, std::move(tasks[i]),
                   asio::bind_cancellation_slot(
                       state->signals[i].slot(), [state, i](std::exception_ptr e, T value) {
                         if (state->collected) return;
                         if (!e) state->results[i] = std::move(value);
                         state->finished[i] = true;
                         if (--state->remaining == 0) state->timer.cancel();
                       }));
  }
  if (state->remaining > 0) {
    if (limit && is_bounded(*limit)) {
      state->timer.expires_after(*limit);
    } else {
      state->timer.expires_at(asio::steady_timer::time_point::max());
    }
    co_await state->timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  }
  if (state->remaining > 0) {
    for (std::size_t i = 0; i < state->finished.size(); ++i) {
      if (!state->finished[i]) state->signals[i].emit(asio::cancellation_type::terminal);
    }
  }
  state->collected = true;
  co_return std::move(state->results);
}

}  // namespace detail

// Runs `tasks` on a strand of the calling task's executor.
template <class T>
asio::awaitable<std::vector<std::optional<T>>> gather(
    std::vector<asio::awaitable<T>> tasks,
    std::optional<std::chrono::nanoseconds> limit = std::nullopt) {
  const auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, detail::gather_on_strand(std::move(tasks), limit),
                                    asio::use_awaitable);
}

}  // namespace bv::transport
