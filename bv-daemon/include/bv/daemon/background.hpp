#pragma once
// Where the runtime's asynchronous work runs. `runtime::spawn` starts a task on the executor of
// the calling thread when it has one (a thread of the shell's executor marks itself with an
// `ExecutorScope`), and otherwise on the fallback executor: two worker threads named
// "bv-daemon", made on first use and kept until the process ends. Each task runs on a strand of
// its own, so a task may own single-threaded state (a link and its outstanding read).
//
// The handle of a spawned task: dropping it lets the task run on; `abort` cancels the task at
// its next wait; `join_for` waits for its end, at most for the given time.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace bv::daemon::runtime {

namespace detail {
struct TaskState;
}

class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}

  // Whether the task has ended (normally, by an error or aborted). A handle without a task
  // counts as ended.
  bool finished() const;
  // Cancels the task at its next wait point; nothing once it has ended. Safe from any thread.
  void abort() const;
  // Blocks the calling thread until the task has ended or `limit` has passed; true if it ended.
  bool join_for(std::chrono::nanoseconds limit) const;
  // The same for a task: suspends instead of blocking.
  asio::awaitable<bool> async_join_for(std::chrono::nanoseconds limit) const;

 private:
  std::shared_ptr<detail::TaskState> state_;
};

// Starts `task` on the calling thread's executor, or on the fallback executor.
TaskHandle spawn(asio::awaitable<void> task);
// Starts `task` on a strand of `executor`.
TaskHandle spawn_on(const asio::any_io_executor& executor, asio::awaitable<void> task);

// Marks the calling thread as one that runs `executor`, for as long as the scope lives: work it
// spawns stays there. The shell's executor threads hold one while they run.
class ExecutorScope {
 public:
  explicit ExecutorScope(asio::any_io_executor executor);
  ~ExecutorScope();
  ExecutorScope(const ExecutorScope&) = delete;
  ExecutorScope& operator=(const ExecutorScope&) = delete;

 private:
  std::optional<asio::any_io_executor> previous_;
};

// The executor the calling thread runs, if it marked one (the fallback workers do).
std::optional<asio::any_io_executor> current_executor();
// The fallback executor, made now if this is its first use.
asio::any_io_executor fallback_executor();
// Whether the fallback executor has been made.
bool fallback_started();

inline constexpr int kFallbackWorkers = 2;
inline constexpr const char* kFallbackThreadName = "bv-daemon";

}  // namespace bv::daemon::runtime
