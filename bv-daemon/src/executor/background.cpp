// The spawn rule, the fallback executor and task handles.

#include "bv/daemon/background.hpp"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "bv/core/clock.hpp"
#include "bv/core/log.hpp"
#include "bv/transport/async/wakeup.hpp"

namespace bv::daemon::runtime {

namespace detail {

struct TaskState {
  explicit TaskState(asio::strand<asio::any_io_executor> s) : strand(std::move(s)) {}

  void finish() {
    {
      std::lock_guard lock(mutex);
      done = true;
      // Woken under the lock that a waiter takes to unregister: once its wait has ended, no wake
      // of it is under way. Woken outside it, a wake could hold the waiter's timer last and
      // destroy it on this thread after the waiter's executor was gone.
      for (auto& [id, wake] : waiters) wake();
      waiters.clear();
    }
    ended.notify_all();
  }
  bool is_done() {
    std::lock_guard lock(mutex);
    return done;
  }

  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;  // emitted on the strand only
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  // The tasks waiting in async_join_for, by number; each takes itself out when it stops waiting,
  // so none is woken (nor its timer kept) once its executor may be gone.
  std::map<std::uint64_t, std::function<void()>> waiters;
  std::uint64_t next_waiter = 0;
};

}  // namespace detail

namespace {

constexpr std::string_view kTarget = "bv_daemon::runtime";

thread_local std::optional<asio::any_io_executor> t_current;

struct Fallback {
  asio::io_context io{kFallbackWorkers};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
};

std::atomic<bool> g_fallback_started{false};

void run_worker(Fallback* fallback) {
  (void)::pthread_setname_np(::pthread_self(), kFallbackThreadName);
  ExecutorScope scope(fallback->io.get_executor());
  while (true) {
    try {
      fallback->io.run();
      return;
    } catch (const std::exception& e) {
      // A handler that throws must not take a worker away from everyone else.
      bv::log::warn(kTarget, "background work ended abnormally", {{"error", e.what()}});
    } catch (...) {
      bv::log::warn(kTarget, "background work ended abnormally");
    }
  }
}

// Never destroyed: its threads end with the process.
Fallback* make_fallback() {
  auto* fallback = new Fallback;
  try {
    for (int i = 0; i < kFallbackWorkers; ++i) std::thread(run_worker, fallback).detach();
  } catch (const std::system_error& e) {
    const std::string text = fmt::format("could not start the Borvane background runtime: {}", e.what());
    bv::log::error(kTarget, text);
    bv::log::flush();
    std::fprintf(stderr, "%s\n", text.c_str());
    std::abort();
  }
  g_fallback_started.store(true, std::memory_order_release);
  return fallback;
}

}  // namespace

bool TaskHandle::finished() const { return !state_ || state_->is_done(); }

void TaskHandle::abort() const {
  if (!state_ || state_->is_done()) return;
  asio::post(state_->strand, [state = state_] {
    if (!state->is_done()) state->signal.emit(asio::cancellation_type::terminal);
  });
}

bool TaskHandle::join_for(std::chrono::nanoseconds limit) const {
  if (!state_) return true;
  const auto deadline = core::saturating_deadline(std::chrono::steady_clock::now(), limit);
  std::unique_lock lock(state_->mutex);
  if (deadline == std::chrono::steady_clock::time_point::max()) {
    state_->ended.wait(lock, [&] { return state_->done; });
    return true;
  }
  return state_->ended.wait_until(lock, deadline, [&] { return state_->done; });
}

asio::awaitable<bool> TaskHandle::async_join_for(std::chrono::nanoseconds limit) const {
  if (!state_) co_return true;
  const auto executor = co_await asio::this_coro::executor;
  // Held by this frame alone: a late wake from the task's end finds it gone.
  const auto wakeup = std::make_shared<transport::Wakeup>(executor);
  std::uint64_t waiter = 0;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->done) co_return true;
    waiter = state_->next_waiter++;
    state_->waiters.emplace(waiter, [weak = std::weak_ptr<transport::Wakeup>(wakeup)] {
      if (const auto held = weak.lock()) held->notify();
    });
  }
  // Taken out again however this wait ends.
  struct Unregister {
    detail::TaskState& state;
    std::uint64_t waiter;
    ~Unregister() {
      std::lock_guard lock(state.mutex);
      state.waiters.erase(waiter);
    }
  };
  const Unregister unregister{*state_, waiter};
  const auto deadline = core::saturating_deadline(std::chrono::steady_clock::now(), limit);
  while (true) {
    if (state_->is_done()) co_return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) co_return false;
    const std::chrono::nanoseconds left = deadline - now;
    co_await wakeup->wait_for(left);
  }
}

TaskHandle spawn_on(const asio::any_io_executor& executor, asio::awaitable<void> task) {
  auto state = std::make_shared<detail::TaskState>(asio::make_strand(executor));
  auto on_end = [state](std::exception_ptr error) {
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::system_error& e) {
        if (e.code() != asio::error::operation_aborted) {
          bv::log::warn(kTarget, "background task ended abnormally", {{"error", e.what()}});
        }
      } catch (const std::exception& e) {
        bv::log::warn(kTarget, "background task ended abnormally", {{"error", e.what()}});
      } catch (...) {
        bv::log::warn(kTarget, "background task ended abnormally");
      }
    }
    state->finish();
  };
  asio::co_spawn(state->strand, std::move(task),
                 asio::bind_cancellation_slot(state->signal.slot(), std::move(on_end)));
  return TaskHandle(std::move(state));
}

TaskHandle spawn(asio::awaitable<void> task) {
  if (t_current) return spawn_on(*t_current, std::move(task));
  return spawn_on(fallback_executor(), std::move(task));
}

ExecutorScope::ExecutorScope(asio::any_io_executor executor) : previous_(std::move(t_current)) {
  t_current = std::move(executor);
}

ExecutorScope::~ExecutorScope() { t_current = std::move(previous_); }

std::optional<asio::any_io_executor> current_executor() { return t_current; }

asio::any_io_executor fallback_executor() {
  static Fallback* const fallback = make_fallback();
  return fallback->io.get_executor();
}

bool fallback_started() { return g_fallback_started.load(std::memory_order_acquire); }

}  // namespace bv::daemon::runtime
