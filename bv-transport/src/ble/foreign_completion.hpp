#pragma once
// Awaiting work that completes on another thread (the D-Bus connection's own thread). The
// awaiting task resumes on its own executor with the first result given; a limit guarantees that
// it resumes even when the other side never answers.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace bv::transport::ble::detail {

// Hands the result over; callable from any thread, any number of times: the first call counts.
template <class T>
using Complete = std::function<void(T)>;

// Runs `start(complete)` and waits for the first `complete(value)`, or for `limit` to pass, in
// which case the result is `timed_out`. The work counts as outstanding on the executor until
// then, so a context that runs until it has no work waits for the answer.
template <class T, class Start>
asio::awaitable<T> await_foreign(Start start, std::chrono::nanoseconds limit, T timed_out) {
  const auto executor = co_await asio::this_coro::executor;
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(T)>(
      [executor, limit](auto handler, Start start, T timed_out) {
        using Handler = decltype(handler);
        using WorkExecutor = asio::any_io_executor;
        WorkExecutor work = asio::prefer(asio::get_associated_executor(handler, executor),
                                         asio::execution::outstanding_work.tracked);
        // The handler and the work it counts go together, and both leave at the first
        // completion: whatever the other side keeps afterwards holds nothing of the task.
        struct Pending {
          Handler handler;
          WorkExecutor work_executor;
        };
        struct Core {
          std::mutex mutex;
          std::optional<Pending> pending;
        };
        auto core = std::make_shared<Core>();
        core->pending.emplace(Pending{std::move(handler), std::move(work)});
        auto timer = std::make_shared<asio::steady_timer>(executor, limit);
        std::weak_ptr<asio::steady_timer> weak_timer = timer;

        Complete<T> complete = [core, weak_timer](T value) {
          std::optional<Pending> taken;
          {
            std::lock_guard lock(core->mutex);
            if (core->pending) {
              taken.emplace(std::move(*core->pending));
              core->pending.reset();
            }
          }
          if (!taken) return;
          auto work_executor = taken->work_executor;
          asio::post(work_executor, [p = std::move(*taken), v = std::move(value), weak_timer]() mutable {
            if (auto t = weak_timer.lock()) t->cancel();
            std::move(p.handler)(std::move(v));
          });
        };
        timer->async_wait([timer, complete, timed_out](std::error_code ec) mutable {
          if (!ec) complete(std::move(timed_out));
        });
        start(std::move(complete));
      },
      asio::use_awaitable, std::move(start), std::move(timed_out));
}

}  // namespace bv::transport::ble::detail
