#include "bv/app/shell/ui_tasks.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace std::chrono_literals;
using bv::app::shell::next_tick;
using bv::app::shell::TickClock;
using bv::app::shell::ui_tick_period;
using bv::app::shell::UiTasks;

TEST(UiTickPeriod, ClampsTheRateToFiveToSixtyHertz) {
  const struct {
    float rate;
    std::chrono::nanoseconds period;
  } cases[] = {
      {25.0F, 40ms},
      {100.0F, 16'666'667ns},
      {60.0F, 16'666'667ns},
      {1.0F, 200ms},
      {0.0F, 200ms},
      {-3.0F, 200ms},
      {std::numeric_limits<float>::infinity(), 16'666'667ns},
      {std::numeric_limits<float>::quiet_NaN(), 40ms},
  };
  for (const auto& c : cases) {
    // Single precision: within a few nanoseconds of the exact value.
    EXPECT_NEAR(static_cast<double>(ui_tick_period(c.rate).count()), static_cast<double>(c.period.count()), 4.0)
        << "rate " << c.rate;
  }
}

TEST(NextTick, SkipsTicksThatFellBehind) {
  const TickClock::time_point start{1h};
  const std::chrono::nanoseconds period = 40ms;
  EXPECT_EQ(next_tick(start, period, start), start + 40ms);
  EXPECT_EQ(next_tick(start, period, start + 39ms), start + 40ms);
  EXPECT_EQ(next_tick(start, period, start + 40ms), start + 80ms);
  // A stall of over a second: the next tick is the next point of the schedule, not 30 late ones.
  EXPECT_EQ(next_tick(start, period, start + 1234ms), start + 1240ms);
  EXPECT_EQ(next_tick(start, period, start - 5ms), start);
}

class RecordingEmitter final : public bv::app::shell::EventEmitter {
 public:
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, std::move(payload));
    changed_.notify_all();
  }
  // Waits (generously) until `count` events arrived; returns what arrived.
  std::vector<std::pair<std::string, std::string>> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 60s, [&] { return events_.size() >= count; });
    return events_;
  }
  // Waits (generously) until an event named `name` arrived.
  void wait_for_event(std::string_view name) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 60s, [&] {
      return std::any_of(events_.begin(), events_.end(), [&](const auto& event) { return event.first == name; });
    });
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> events_;
};

TEST(UiTasks, TicksEmitTheSnapshotUntilStopped) {
  RecordingEmitter emitter;
  UiTasks tasks(emitter);
  int taken = 0;
  tasks.start_ticks(2ms, [&] { return R"({"tick":)" + std::to_string(++taken) + "}"; });
  const auto events = emitter.wait_for(5);
  ASSERT_GE(events.size(), 5U);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(events[i].first, "bv://tick");
    EXPECT_EQ(events[i].second, R"({"tick":)" + std::to_string(i + 1) + "}");
  }
  tasks.stop();
  const std::size_t after_stop = emitter.count();
  tasks.stop();
  EXPECT_EQ(emitter.count(), after_stop);
}

// Unwatched (the window hidden), the tick takes no snapshot at all; watched again it emits one at
// once, even in the middle of a long period, and goes on from there.
TEST(UiTasks, AnUnwatchedTickTakesNoSnapshotAndCatchesUpAtOnceWhenWatched) {
  RecordingEmitter emitter;
  UiTasks tasks(emitter);
  std::atomic<int> taken = 0;
  tasks.set_watched(false);
  tasks.start_ticks(24h, [&] { return std::to_string(++taken); });
  tasks.notice_after(20ms, "a notice still comes");
  // The notice shows that time passed with the task running.
  ASSERT_EQ(emitter.wait_for(1).size(), 1U);
  EXPECT_EQ(taken.load(), 0);

  tasks.set_watched(true);
  auto events = emitter.wait_for(2);
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[1], (std::pair<std::string, std::string>{"bv://tick", "1"}));

  // Hidden and shown again within the 24 h period: one more tick at once.
  tasks.set_watched(false);
  tasks.set_watched(true);
  events = emitter.wait_for(3);
  ASSERT_EQ(events.size(), 3U);
  EXPECT_EQ(events[2].second, "2");
  tasks.stop();
  EXPECT_EQ(taken.load(), 2);
}

TEST(UiTasks, TicksStopWhileUnwatched) {
  RecordingEmitter emitter;
  UiTasks tasks(emitter);
  std::atomic<int> taken = 0;
  tasks.start_ticks(1ms, [&] { return std::to_string(++taken); });
  ASSERT_GE(emitter.wait_for(3).size(), 3U);
  tasks.set_watched(false);
  // At most the tick under way when the flag changed comes after it.
  const int at_unwatch = taken.load();
  tasks.notice_after(50ms, "later");
  emitter.wait_for_event("bv://notice");
  EXPECT_LE(taken.load(), at_unwatch + 1);
  tasks.stop();
}

// What the tick asked its snapshot for: true where it wanted one even unchanged.
class AskedLog {
 public:
  // A snapshot that is always unchanged: it gives one only when asked for it whatever.
  std::function<std::optional<std::string>(bool)> unchanged_snapshot() {
    return [this](bool even_unchanged) -> std::optional<std::string> {
      add(even_unchanged);
      if (!even_unchanged) return std::nullopt;
      return "unchanged";
    };
  }
  // Waits (generously) until `count` asks came; returns them.
  std::vector<bool> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 60s, [&] { return asked_.size() >= count; });
    return asked_;
  }

 private:
  void add(bool even_unchanged) {
    std::lock_guard lock(mutex_);
    asked_.push_back(even_unchanged);
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> asked_;
};

// A snapshot that reports itself unchanged is not emitted; one is asked for whatever at each
// start of watching, so the page catches up after the window was hidden.
TEST(UiTasks, AnUnchangedSnapshotIsNotEmittedButIsAskedForWhenWatchingStarts) {
  RecordingEmitter emitter;
  UiTasks tasks(emitter);
  AskedLog asked;
  tasks.start_ticks(1ms, asked.unchanged_snapshot(), 24h);
  auto log = asked.wait_for(20);
  ASSERT_GE(log.size(), 20U);
  EXPECT_TRUE(log[0]);
  EXPECT_EQ(std::count(log.begin(), log.end(), true), 1);

  tasks.set_watched(false);
  const std::size_t before = asked.wait_for(0).size();
  tasks.set_watched(true);
  const auto events = emitter.wait_for(2);
  ASSERT_EQ(events.size(), 2U);
  log = asked.wait_for(before + 1);
  EXPECT_EQ(std::count(log.begin() + static_cast<std::ptrdiff_t>(before), log.end(), true), 1);
  tasks.stop();
  EXPECT_EQ(emitter.count(), 2U);
}

// Past the resend interval without a tick, the snapshot is asked for even unchanged.
TEST(UiTasks, AnUnchangedSnapshotIsResentAfterTheResendInterval) {
  RecordingEmitter emitter;
  UiTasks tasks(emitter);
  AskedLog asked;
  tasks.start_ticks(1ms, asked.unchanged_snapshot(), 0ns);
  const auto log = asked.wait_for(5);
  tasks.stop();
  ASSERT_GE(log.size(), 5U);
  EXPECT_EQ(std::count(log.begin(), log.end(), false), 0);
  EXPECT_EQ(emitter.count(), asked.wait_for(0).size());
}

TEST(UiTasks, TheNoticeComesOnceAsAWarningValue) {
  RecordingEmitter emitter;
  UiTasks tasks(emitter);
  tasks.notice_after(1ms, "borvane.json could not be read \"as JSON\"; it was set aside");
  const auto events = emitter.wait_for(1);
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].first, "bv://notice");
  EXPECT_EQ(nlohmann::json::parse(events[0].second),
            (nlohmann::json{{"level", "warning"}, {"message", "borvane.json could not be read \"as JSON\"; it was set aside"}}));
  tasks.stop();
  EXPECT_EQ(emitter.count(), 1U);
}

TEST(UiTasks, ANoticeThatListsNamesCarriesThemAsItsParts) {
  RecordingEmitter emitter;
  UiTasks tasks(emitter);
  const std::vector<std::string> parts{"Overall strength of the profile “Rain; Night” (reset)", "Interface rate (reset)"};
  tasks.notice_after(1ms, "Some of your settings could not be read: …", parts);
  const auto events = emitter.wait_for(1);
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(nlohmann::json::parse(events[0].second),
            (nlohmann::json{{"level", "warning"}, {"message", "Some of your settings could not be read: …"}, {"parts", parts}}));
  tasks.stop();
}

TEST(UiTasks, StoppingWakesAWaitingTaskWithoutEmitting) {
  RecordingEmitter emitter;
  {
    UiTasks tasks(emitter);
    tasks.notice_after(24h, "never");
    tasks.start_ticks(24h, [] { return std::string("{}"); });
    emitter.wait_for(1);  // the first tick comes at once
  }  // destruction stops and joins both at once
  EXPECT_EQ(emitter.count(), 1U);
}

}  // namespace
