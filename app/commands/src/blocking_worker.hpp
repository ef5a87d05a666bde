#pragma once
// Runs one piece of long blocking work (an HTTP transfer, a file read, the wait for a closed
// connection) on a thread of its own and resumes the calling task on its executor when it is
// done, so neither the runtime's threads nor the shared blocking pool are held for minutes. An
// exception from the work is rethrown to the awaiting task.
//
// Callers name the work first and move it in: a capturing lambda made inside the co_await would
// be a temporary that g++ 12 destroys twice (bv/transport/async/rules.hpp).

#include <type_traits>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace bv::app::commands::detail {

// The work as the worker runs it; made here, outside any co_await.
template <class Work>
auto worker_task(Work& work) {
  using Result = std::invoke_result_t<Work&>;
  return [&work]() -> asio::awaitable<Result> { co_return work(); };
}

template <class Work>
asio::awaitable<std::invoke_result_t<Work&>> on_blocking_worker(Work work) {
  asio::thread_pool worker(1);
  auto task = worker_task(work);
  co_return co_await asio::co_spawn(worker.get_executor(), std::move(task), asio::use_awaitable);
}

}  // namespace bv::app::commands::detail
