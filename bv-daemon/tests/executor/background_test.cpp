// The spawn rule, the fallback executor and task handles. The fallback executor is process-wide,
// so the test that must not create it comes first.

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "bv/daemon/background.hpp"

using namespace bv::daemon;
using namespace std::chrono_literals;

namespace {

std::string thread_name() {
  // Zeroed, so the name is a terminated, empty string even if the call below fails; its result is
  // ignored.
  char name[32] = {};
  (void)::pthread_getname_np(::pthread_self(), name, sizeof name);
  return name;
}

// The promise is borrowed, so it has to outlive the task. The tests ensure this by waiting on its
// future before it leaves scope.
asio::awaitable<void> record_thread(std::promise<std::pair<std::thread::id, std::string>>* out) {
  out->set_value({std::this_thread::get_id(), thread_name()});
  co_return;
}

// The inner spawn runs inside a task, so it sees that task's executor as the caller's.
asio::awaitable<void> spawn_nested(std::promise<std::pair<std::thread::id, std::string>>* out) {
  (void)runtime::spawn(record_thread(out));
  co_return;
}

asio::awaitable<void> sleep_then(std::chrono::milliseconds d, std::atomic<int>* reached) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  // An abort takes effect at this wait: the cancelled wait throws, and the count below is not
  // reached.
  co_await timer.async_wait(asio::use_awaitable);
  reached->fetch_add(1);
}

}  // namespace

TEST(Spawn, InsideTheCallersExecutorStaysThereAndMakesNoFallback) {
  // Holds only while nothing in the process has spawned from a plain thread yet.
  ASSERT_FALSE(runtime::fallback_started());
  asio::io_context shell;
  std::promise<std::pair<std::thread::id, std::string>> where;
  std::thread runner([&] {
    // Makes the shell context this thread's current executor, which is what spawn looks for. The
    // task is then queued and runs inside shell.run() on the same thread.
    const runtime::ExecutorScope scope(shell.get_executor());
    auto work = asio::make_work_guard(shell);
    (void)runtime::spawn(record_thread(&where));
    work.reset();
    shell.run();
  });
  // Read before join, since a joined std::thread no longer reports the id it had.
  const std::thread::id runner_id = runner.get_id();
  const auto [id, name] = where.get_future().get();
  runner.join();
  EXPECT_EQ(id, runner_id);
  EXPECT_FALSE(runtime::fallback_started());
}

TEST(Spawn, FromPlainThreadsUsesOneFallbackOfTwoNamedWorkers) {
  std::set<std::thread::id> workers;
  for (int i = 0; i < 40; ++i) {
    std::promise<std::pair<std::thread::id, std::string>> where;
    // A new thread without an ExecutorScope each round, so each spawn has to take the fallback.
    std::thread plain([&] { (void)runtime::spawn(record_thread(&where)); });
    plain.join();
    const auto [id, name] = where.get_future().get();
    EXPECT_EQ(name, "bv-daemon");
    EXPECT_NE(id, std::this_thread::get_id());
    workers.insert(id);
  }
  EXPECT_TRUE(runtime::fallback_started());
  // An upper bound only, because one worker may happen to run all 40 tasks.
  EXPECT_LE(workers.size(), 2u);
  // A running fallback does not become the current executor of threads outside it.
  EXPECT_FALSE(runtime::current_executor().has_value());

  // A task spawned by a fallback task stays on the fallback executor.
  std::promise<std::pair<std::thread::id, std::string>> nested;
  (void)runtime::spawn(spawn_nested(&nested));
  EXPECT_EQ(nested.get_future().get().second, "bv-daemon");
}

TEST(TaskHandle, DroppingDetachesAndAbortCancelsAtTheNextWait) {
  std::atomic<int> reached{0};
  { (void)runtime::spawn(sleep_then(20ms, &reached)); }
  ASSERT_TRUE(runtime::spawn(sleep_then(0ms, &reached)).join_for(10s));

  const runtime::TaskHandle long_one = runtime::spawn(sleep_then(std::chrono::hours(1), &reached));
  // Running into the limit only ends the wait; the task goes on, as the next check shows.
  EXPECT_FALSE(long_one.join_for(30ms));
  EXPECT_FALSE(long_one.finished());
  long_one.abort();
  EXPECT_TRUE(long_one.join_for(10s));
  EXPECT_TRUE(long_one.finished());
  long_one.abort();  // no effect once ended

  // Nothing can join the dropped task, so its end is polled for. The expected 2 are the sleeps of
  // 20 ms and 0 ms.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (reached.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(reached.load(), 2);  // the detached one ran to its end; the aborted one never did
}

namespace {

// The handle is taken by value, so the coroutine keeps its own while it is suspended.
asio::awaitable<void> join_from_task(runtime::TaskHandle other, std::chrono::nanoseconds limit,
                                     std::promise<bool>* out) {
  out->set_value(co_await other.async_join_for(limit));
}

}  // namespace

TEST(TaskHandle, AsyncJoinWaitsForTheEndOrTheLimit) {
  std::atomic<int> reached{0};
  const runtime::TaskHandle slow = runtime::spawn(sleep_then(std::chrono::hours(1), &reached));
  std::promise<bool> timed_out;
  (void)runtime::spawn(join_from_task(slow, 20ms, &timed_out));
  EXPECT_FALSE(timed_out.get_future().get());

  std::promise<bool> ended;
  // A limit too long to add to the current time waits without one.
  (void)runtime::spawn(join_from_task(slow, std::chrono::nanoseconds::max(), &ended));
  // The abort may come before or after the other task starts to wait; the join gives true either
  // way.
  slow.abort();
  EXPECT_TRUE(ended.get_future().get());
  // A handle without a task counts as ended, even with no time to wait.
  EXPECT_TRUE(runtime::TaskHandle().join_for(0ms));
}
