/*
 * Runs the background writer against a sink that keeps its lines in memory, so that queueing,
 * dropping, formatting and line classes are checked without a log file. Records enter through the
 * `log` facade or straight through `offer`, cross the queue to the writer thread, and end in a
 * `Received` that the test reads under its mutex. A test that counts or compares lines first calls
 * `flush`, `stop` or `wait_for_lines`, since the lines arrive on another thread. Tests that need a
 * full queue stall the first write and release it before they stop the writer.
 */
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bv/app/logging/background_writer.hpp"
#include "bv/core/clock.hpp"
#include "bv/core/log.hpp"
#include "log_test_support.hpp"

namespace bv::app::logging {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// What a test sink received, shared with the test (the writer owns the sink itself). With
// `hold_first`, the first write waits until the test releases it: a disk that has stalled.
class Received {
 public:
  explicit Received(bool hold_first = false) : holding_(hold_first) {}

  // Called on the writer thread. The line is stored and announced before the wait, so a test can
  // see that the writer has reached the stalled write; the wait gives up the mutex, which lets the
  // test read and call `release` meanwhile.
  void add(std::int64_t unix_ms, std::string_view line, LineClass kind) {
    std::unique_lock lock(mutex_);
    lines_.emplace_back(line);
    times_.push_back(unix_ms);
    kinds_.push_back(kind);
    changed_.notify_all();
    // Bounded so that a failing test cannot hang the run.
    changed_.wait_for(lock, 60s, [&] { return !holding_; });
  }
  void release() {
    std::scoped_lock lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  // Returns false when fewer than `count` lines have come within 30 s, so a lost line fails the
  // test instead of hanging it.
  bool wait_for_lines(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return lines_.size() >= count; });
  }
  std::vector<std::string> lines() const {
    std::scoped_lock lock(mutex_);
    return lines_;
  }
  std::vector<std::int64_t> times() const {
    std::scoped_lock lock(mutex_);
    return times_;
  }
  std::vector<LineClass> kinds() const {
    std::scoped_lock lock(mutex_);
    return kinds_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Under `mutex_`; once `release` clears it, later writes pass straight through.
  bool holding_;
  // The three lists grow together in `add`, so one index means the same line in each.
  std::vector<std::string> lines_;
  std::vector<std::int64_t> times_;
  std::vector<LineClass> kinds_;
};

class TestSink final : public LineSink {
 public:
  explicit TestSink(std::shared_ptr<Received> received) : received_(std::move(received)) {}
  void write(std::int64_t unix_ms, std::string_view line, LineClass kind) override {
    received_->add(unix_ms, line, kind);
  }
  void flush() override {}

 private:
  std::shared_ptr<Received> received_;
};

// Routes the facade's records to one sink for the life of a test.
class OnlySink {
 public:
  // The old sinks are saved in the initializer, before the body replaces them. The facade's sinks
  // are shared by the whole process, so without the restore the next test would log into this
  // one's writer.
  explicit OnlySink(log::SinkPtr sink) : previous_(log::sinks()) { log::set_sinks({std::move(sink)}); }
  ~OnlySink() { log::set_sinks(previous_); }
  OnlySink(const OnlySink&) = delete;
  OnlySink& operator=(const OnlySink&) = delete;

 private:
  std::vector<log::SinkPtr> previous_;
};

// Gives null after recording the failure, because gtest's ASSERT macros cannot be used in a
// function that returns a value; callers assert on the result before using it.
std::unique_ptr<BackgroundWriter> start_writer(std::shared_ptr<Received> received,
                                               const core::WallClock& clock, std::size_t capacity = kQueueLines) {
  auto writer = BackgroundWriter::start(std::make_unique<TestSink>(std::move(received)), clock, capacity);
  if (!writer) ADD_FAILURE() << writer.error();
  return writer ? std::move(*writer) : nullptr;
}

TEST(BackgroundWriter, AFullQueueDropsTheNewLinesWithoutBlockingTheCaller) {
  // The writer's state keeps a reference to the clock, so the clock is declared first and outlives
  // the writer.
  core::FakeWallClock clock(kMarch7Noon);
  auto received = std::make_shared<Received>(/*hold_first=*/true);
  auto writer = start_writer(received, clock);
  ASSERT_TRUE(writer);
  log::ScopedFilter filter("info");
  OnlySink only(writer->sink());

  log::info("bv_test", "line", {{"n", 0}});
  // The writer now sits in the stalled write of line 0; nothing else leaves the queue.
  ASSERT_TRUE(received->wait_for_lines(1));

  constexpr std::size_t kExtra = 2'000;
  for (std::size_t n = 1; n <= kQueueLines + kExtra; ++n) log::info("bv_test", "line", {{"n", n}});

  // Every call above has returned although nothing was written.
  EXPECT_EQ(writer->queued(), kQueueLines);
  EXPECT_EQ(writer->dropped(), kExtra);
  // The count rises only after a whole batch is written, so the line held in the sink is not in it
  // yet.
  EXPECT_EQ(writer->written(), 0u);

  // Must come before `stop`, which joins the writer thread and would otherwise sit out the 60 s
  // bound of the stalled write.
  received->release();
  writer->stop();
  // Line 0, then the queued lines in order; the newest, not the oldest, were dropped.
  const auto lines = received->lines();
  ASSERT_EQ(lines.size(), kQueueLines + 1);
  std::size_t wrong = 0;
  std::string first_wrong;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    if (!lines[n].ends_with(fmt::format(" bv_test: line n={}\n", n))) {
      if (wrong++ == 0) first_wrong = lines[n];
    }
  }
  EXPECT_EQ(wrong, 0u) << first_wrong;
  EXPECT_EQ(writer->written(), kQueueLines + 1);
}

TEST(BackgroundWriter, LinesCarryTimeLevelThreadNameAndTargetAndNeverInterleave) {
  core::FakeWallClock clock(kMarch7Noon + 42);
  auto received = std::make_shared<Received>();
  auto writer = start_writer(received, clock);
  ASSERT_TRUE(writer);
  log::ScopedFilter filter("debug");
  OnlySink only(writer->sink());

  constexpr int kThreads = 4;
  constexpr int kLines = 2'000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string name = fmt::format("bv-test-{}", t);
      ::pthread_setname_np(::pthread_self(), name.c_str());
      for (int n = 0; n < kLines; ++n) {
        log::debug("bv_test::threads", "line", {{"t", t}, {"n", n}, {"text", "a b"}});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  writer->stop();

  const auto lines = received->lines();
  // None of the 8,000 lines may be dropped, so the queue has to hold whatever the writer has not
  // yet taken.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  const std::regex layout(
      R"(2025-03-07T12:00:00\.042Z debug bv-test-([0-9]) bv_test::threads: line t=([0-9]) n=([0-9]+) text="a b"\n)");
  std::vector<int> next(kThreads, 0);
  std::size_t wrong = 0;
  std::string first_wrong;
  for (const std::string& line : lines) {
    std::smatch m;
    // The name in the line equals the record's own `t` only because the sink formats on the
    // logging thread; formatted on the writer thread, each line would carry that thread's name.
    bool ok = std::regex_match(line, m, layout) && m[1] == m[2];
    if (ok) {
      // Each thread's lines arrive in the order it logged them.
      const int t = std::stoi(m[2]);
      // The counter moves on whether or not the number matches, so it counts the lines seen from
      // thread `t`.
      ok = std::stoi(m[3]) == next[t]++;
    }
    if (!ok && wrong++ == 0) first_wrong = line;
  }
  EXPECT_EQ(wrong, 0u) << first_wrong;
  for (std::int64_t t : received->times()) EXPECT_EQ(t, kMarch7Noon + 42);
}

TEST(BackgroundWriter, FlushWaitsForTheQueuedLinesAndStopDropsLaterOnes) {
  core::FakeWallClock clock(kMarch7Noon);
  auto received = std::make_shared<Received>();
  auto writer = start_writer(received, clock);
  ASSERT_TRUE(writer);

  for (int n = 0; n < 100; ++n) EXPECT_TRUE(writer->offer(kMarch7Noon, fmt::format("line {}\n", n)));
  EXPECT_TRUE(writer->flush(30s));
  EXPECT_EQ(writer->written(), 100u);
  EXPECT_EQ(received->lines().size(), 100u);

  writer->stop();
  // A second stop does nothing more, as the thread is no longer joinable; the destructor relies on
  // this too.
  writer->stop();
  EXPECT_FALSE(writer->offer(kMarch7Noon, "too late\n"));
  // The sink of a stopped writer drops records instead of touching the stopped writer's parts.
  log::ScopedFilter filter("info");
  OnlySink only(writer->sink());
  log::info("bv_test", "after stop");
  EXPECT_EQ(received->lines().size(), 100u);
  // One refused `offer` and one record through the sink: both paths count their drops in the same
  // state.
  EXPECT_EQ(writer->dropped(), 2u);
}

TEST(BackgroundWriter, EachLineCarriesItsClassFromItsLevelAndItsRecordsMarks) {
  core::FakeWallClock clock(kMarch7Noon);
  auto received = std::make_shared<Received>();
  auto writer = start_writer(received, clock);
  ASSERT_TRUE(writer);
  log::ScopedFilter filter("trace");
  OnlySink only(writer->sink());

  log::error("bv_test", "error");
  log::warn("bv_test", "warning");
  log::info("bv_test", "info");
  log::debug("bv_test", "debug");
  log::trace("bv_test", "trace");
  {
    // The mark lasts for this scope and is read when the record is logged, which makes even a
    // warning bulk.
    const log::BulkRecords bulk;
    log::warn("bv_test", "a refusal");
  }
  std::uint64_t group = 0;
  {
    const log::RecordGroup failure;
    // Read while the group is open and kept outside the scope, to compare with the lines' classes
    // later.
    group = log::current_marks().group;
    log::warn("bv_test", "a failure");
    log::info("bv_test", "its retry");
  }
  ASSERT_TRUE(writer->flush(30s));

  struct Expected {
    const char* text;
    bool bulk;
    bool grouped;
  };
  const Expected expected[] = {{"error", false, false},    {"warning", false, false},  {"info", false, false},
                               {"debug", true, false},     {"trace", true, false},     {"a refusal", true, false},
                               {"a failure", false, true}, {"its retry", false, true}};
  const auto lines = received->lines();
  const auto kinds = received->kinds();
  ASSERT_EQ(lines.size(), std::size(expected));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].ends_with(std::string(": ") + expected[i].text + "\n")) << lines[i];
    EXPECT_EQ(kinds[i].bulk, expected[i].bulk) << lines[i];
    EXPECT_EQ(kinds[i].group, expected[i].grouped ? group : 0u) << lines[i];
  }
}

TEST(BackgroundWriter, AGroupThatLostALineToAFullQueueLosesItsLaterLinesToo) {
  core::FakeWallClock clock(kMarch7Noon);
  auto received = std::make_shared<Received>(/*hold_first=*/true);
  // With room for two, the stalled line must have left the queue before the next offers, or
  // "queued 2" would be refused.
  auto writer = start_writer(received, clock, 2);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->offer(kMarch7Noon, "stalled\n"));
  ASSERT_TRUE(received->wait_for_lines(1));
  ASSERT_TRUE(writer->offer(kMarch7Noon, "queued 1\n"));
  ASSERT_TRUE(writer->offer(kMarch7Noon, "queued 2\n"));
  EXPECT_FALSE(writer->offer(kMarch7Noon, "controller error\n", {.bulk = false, .group = 7}));

  received->release();
  // Waits for the three accepted lines only; the refused one never counted as accepted.
  ASSERT_TRUE(writer->flush(30s));
  // Room again, but the cause of this line is gone.
  EXPECT_FALSE(writer->offer(kMarch7Noon, "retrying\n", {.bulk = false, .group = 7}));
  EXPECT_TRUE(writer->offer(kMarch7Noon, "another group\n", {.bulk = false, .group = 8}));
  EXPECT_TRUE(writer->offer(kMarch7Noon, "no group\n"));
  writer->stop();
  EXPECT_EQ(received->lines(),
            (std::vector<std::string>{"stalled\n", "queued 1\n", "queued 2\n", "another group\n", "no group\n"}));
  // Both are group 7's lines: the first met a full queue, the second an empty one but a group
  // already marked as lost.
  EXPECT_EQ(writer->dropped(), 2u);
}

}  // namespace
}  // namespace bv::app::logging
