#pragma once
// The shell's asynchronous runtime: one Asio I/O context served by a few worker threads. The
// asynchronous commands and the background tasks (the interface tick, the start-up notice) run
// on it; whatever they hand back to the window is posted by the receiver.

#include <thread>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace bv::app::commands {

class AsyncRuntime {
 public:
  explicit AsyncRuntime(unsigned threads = 2);
  // Stops the context and joins the threads; tasks still waiting are abandoned.
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  asio::any_io_executor executor() { return context_.get_executor(); }

  // Lets the threads end once no task is left (a task that never ends keeps them: stop it
  // first), then joins them. Safe to call more than once.
  void finish();

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace bv::app::commands
