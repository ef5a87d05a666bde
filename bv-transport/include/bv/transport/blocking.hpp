#pragma once
// The runtime's pool for blocking work (listing serial ports and the like), and the bridge that
// runs a blocking function there and resumes the awaiting task with its result.

#include <exception>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace bv::transport {

// Two worker threads, started on first use and joined when the process exits.
asio::thread_pool& blocking_pool();

// Runs `fn` on the blocking pool. The error is the description of an exception that escaped it
// (the work "ended abnormally"); the caller's task resumes on its own executor.
template <class F, class R = std::invoke_result_t<F&>>
asio::awaitable<std::expected<R, std::string>> run_blocking(F fn) {
  co_return co_await asio::co_spawn(
      blocking_pool().get_executor(),
      [fn = std::move(fn)]() mutable -> asio::awaitable<std::expected<R, std::string>> {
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
      },
      asio::use_awaitable);
}

}  // namespace bv::transport
