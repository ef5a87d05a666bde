#pragma once
// Runs one piece of blocking work (file reads, HTTP transfers) on a thread of its own and
// resumes the calling task when it is done, so the runtime's few threads stay free for the other
// commands. An exception from the work is rethrown to the awaiting task.

#include <type_traits>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace bv::app::commands::detail {

template <class Work>
asio::awaitable<std::invoke_result_t<Work&>> on_blocking_worker(Work work) {
  using Result = std::invoke_result_t<Work&>;
  asio::thread_pool worker(1);
  co_return co_await asio::co_spawn(
      worker.get_executor(), [&work]() -> asio::awaitable<Result> { co_return work(); }, asio::use_awaitable);
}

}  // namespace bv::app::commands::detail
