#pragma once
// The runtime's pool for blocking work (listing serial ports and the like), and the bridge that
// runs a blocking function there and resumes the awaiting task with its result. Safe from any
// executor (rules.hpp).

#include <exception>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "bv/transport/async/rules.hpp"

namespace bv::transport {

// Two worker threads, started on first use and joined when the process exits.
asio::thread_pool& blocking_pool();

namespace detail {

// The work as the pool runs it. Made by a plain function, not inside the co_await of
// `run_blocking`: there the capturing lambda would be a temporary of the kind g++ 12 destroys
// twice (rules.hpp), which frees `fn` — a lister holding state, say — while the work still runs.
template <class R, class F>
auto blocking_task(F fn) {
  return [fn = std::move(fn)]() mutable -> asio::awaitable<std::expected<R, std::string>> {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        co_return std::expected<R, std::string>{};
      } else {
        co_return std::expected<R, std::string>{fn()};
      }
    } catch (const std::exception& e) {
      co_return std::unexpected(std::string(e.what()));
    } catch (...) {
      co_return std::unexpected(std::string("blocking work ended abnormally"));
    }
  };
}

}  // namespace detail

// Runs `fn` on the blocking pool. The error is the description of an exception that escaped it
// (the work "ended abnormally"); the caller's task resumes on its own executor.
template <class F, class R = std::invoke_result_t<F&>>
asio::awaitable<std::expected<R, std::string>> run_blocking(F fn) {
  auto task = detail::blocking_task<R>(std::move(fn));
  co_return co_await asio::co_spawn(blocking_pool().get_executor(), std::move(task),
                                    asio::use_awaitable);
}

}  // namespace bv::transport
