#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bv/daemon/save_coalescer.hpp"

namespace bv::daemon {
namespace {

using namespace std::chrono_literals;

// Counts the writes, the value each one saw and the thread that made it.
struct Writes {
  std::mutex mutex;
  int value = 0;  // the state a write reads
  std::vector<int> seen;
  std::vector<std::thread::id> threads;

  std::function<void()> writer() {
    return [this] {
      std::lock_guard lock(mutex);
      seen.push_back(value);
      threads.push_back(std::this_thread::get_id());
    };
  }
  void set(int v) {
    std::lock_guard lock(mutex);
    value = v;
  }
};

TEST(SaveCoalescer, SixtyRequestsASecondBecomeFiveWritesWithTheLastStateLast) {
  core::FakeMonotonicClock clock;
  Writes w;
  SaveCoalescer saver(w.writer(), clock);
  for (int i = 0; i < 60; ++i) {
    w.set(i);
    saver.request();
    saver.wake();
    saver.wait_idle();
    clock.advance(16ms);
  }
  EXPECT_EQ(saver.writes(), 4U);  // at 0, 256, 512 and 768 ms
  EXPECT_TRUE(saver.pending());
  clock.advance(57ms);  // 1017 ms: not yet 250 ms after the write at 768 ms
  saver.wake();
  saver.wait_idle();
  EXPECT_EQ(saver.writes(), 4U);
  clock.advance(1ms);
  saver.wake();
  saver.wait_idle();
  EXPECT_EQ(saver.writes(), 5U);
  EXPECT_FALSE(saver.pending());
  std::lock_guard lock(w.mutex);
  EXPECT_EQ(w.seen, (std::vector<int>{0, 16, 32, 48, 59}));
  // Written by the writer thread, never by the caller.
  for (const std::thread::id& id : w.threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(SaveCoalescer, FlushWritesAPendingRequestOnTheCallersThread) {
  core::FakeMonotonicClock clock;
  Writes w;
  SaveCoalescer saver(w.writer(), clock);
  EXPECT_FALSE(saver.flush());  // nothing pending
  saver.request();
  saver.wait_idle();
  w.set(7);
  saver.request();  // within the interval: waits for the writer
  EXPECT_TRUE(saver.flush());
  EXPECT_FALSE(saver.flush());
  std::lock_guard lock(w.mutex);
  EXPECT_EQ(w.seen, (std::vector<int>{0, 7}));
  EXPECT_EQ(w.threads.back(), std::this_thread::get_id());
}

TEST(SaveCoalescer, ARequestNeverWaitsForAWriteInProgress) {
  core::FakeMonotonicClock clock;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> writes{0};
  SaveCoalescer saver(
      [&] {
        if (writes.fetch_add(1) == 0) {
          entered.set_value();
          released.wait();
        }
      },
      clock);
  saver.request();
  entered.get_future().wait();  // the first write is blocked inside the file write
  for (int i = 0; i < 100; ++i) saver.request();
  EXPECT_TRUE(saver.pending());
  release.set_value();
  clock.advance(250ms);
  saver.wake();
  saver.wait_idle();
  EXPECT_EQ(writes.load(), 2);
}

TEST(SaveCoalescer, DestroyingItWritesWhatIsStillPending) {
  core::FakeMonotonicClock clock;
  Writes w;
  {
    SaveCoalescer saver(w.writer(), clock);
    saver.request();
    saver.wait_idle();
    w.set(3);
    saver.request();
  }
  std::lock_guard lock(w.mutex);
  EXPECT_EQ(w.seen, (std::vector<int>{0, 3}));
}

TEST(SaveCoalescer, OnTheRealClockTheTrailingWriteComesByItself) {
  Writes w;
  SaveCoalescer saver(w.writer(), core::system_monotonic_clock());
  saver.request();
  saver.wait_idle();
  w.set(1);
  saver.request();
  // No wake: the writer waits out the interval on its own.
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (saver.writes() < 2 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(saver.writes(), 2U);
}

}  // namespace
}  // namespace bv::daemon
