/*
 * Runs one I/O context on a fixed set of threads, kept alive by a work guard that must exist
 * before they start, or run() could return at once for lack of work.
 */
#include "bv/app/commands/async_runtime.hpp"

#include <algorithm>

namespace bv::app::commands {

AsyncRuntime::AsyncRuntime(unsigned threads) : work_(asio::make_work_guard(context_)) {
  // A count of 0 becomes 1, as otherwise no thread would run the tasks.
  threads = std::max(threads, 1U);
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { context_.run(); });
}

AsyncRuntime::~AsyncRuntime() {
  context_.stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void AsyncRuntime::finish() {
  work_.reset();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace bv::app::commands
