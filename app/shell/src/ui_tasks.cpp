/*
 * Runs the shell's background work on stoppable tasks: ticks that emit snapshots while the page is
 * watched, and single delayed notices. set_watched steers the tick loop through state guarded by
 * watch_mutex_, and stop ends and joins every task.
 */
#include "bv/app/shell/ui_tasks.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include <nlohmann/json.hpp>

#include "bv/core/sleeper.hpp"

namespace bv::app::shell {
namespace {

constexpr float kMinRateHz = 5.0F;
constexpr float kMaxRateHz = 60.0F;
constexpr float kDefaultRateHz = 25.0F;

}  // namespace

std::chrono::nanoseconds ui_tick_period(float rate_hz) {
  // NaN is caught first because clamp would pass it through. 25 Hz gives 40 ms; 100 Hz is clamped
  // to 60 and gives about 16.7 ms.
  const float rate = std::isnan(rate_hz) ? kDefaultRateHz : std::clamp(rate_hz, kMinRateHz, kMaxRateHz);
  return std::chrono::round<std::chrono::nanoseconds>(std::chrono::duration<float>(1.0F / rate));
}

TickClock::time_point next_tick(TickClock::time_point start, std::chrono::nanoseconds period,
                                TickClock::time_point now) {
  if (now < start) return start;
  // Missed slots are skipped, not made up: with a 40 ms period and 100 ms passed, 100 / 40 + 1 =
  // 3, so the next tick is at 120 ms. The period must not be zero.
  const auto passed = (now - start) / period + 1;
  return start + passed * period;
}

std::string warning_notice(std::string_view message, const std::vector<std::string>& parts) {
  nlohmann::json payload{{"level", "warning"}, {"message", message}};
  if (!parts.empty()) payload["parts"] = parts;
  return payload.dump();
}

void UiTasks::start_ticks(std::chrono::nanoseconds period, std::function<std::string()> snapshot) {
  start_ticks(
      period, [snapshot = std::move(snapshot)](bool) { return std::optional<std::string>(snapshot()); },
      std::chrono::nanoseconds::max());
}

void UiTasks::start_ticks(std::chrono::nanoseconds period, std::function<std::optional<std::string>(bool)> snapshot,
                          std::chrono::nanoseconds resend_after) {
  tasks_.emplace_back([this, period, resend_after, snapshot = std::move(snapshot)](std::stop_token stop) {
    std::unique_lock lock(watch_mutex_);
    while (watch_changed_.wait(lock, stop, [this] { return watched_; }) && !stop.stop_requested()) {
      // A new schedule from each start of watching, so that the page catches up at once.
      resumed_ = false;
      const auto start = TickClock::now();
      auto due = start;
      std::optional<TickClock::time_point> last_emit;
      do {
        // The snapshot and the emit run unlocked, so set_watched never waits for them.
        lock.unlock();
        const auto now = TickClock::now();
        const bool even_unchanged = !last_emit || now - *last_emit >= resend_after;
        if (auto payload = snapshot(even_unchanged)) {
          emitter_.emit(kTickEvent, std::move(*payload));
          last_emit = now;
        }
        // Taking the later of due and the clock keeps the schedule moving: a reading just short of
        // due would give the same slot again.
        due = next_tick(start, period, std::max(due, TickClock::now()));
        lock.lock();
      } while (!watch_changed_.wait_until(lock, stop, due, [this] { return !watched_ || resumed_; }) &&
               !stop.stop_requested());
    }
  });
}

void UiTasks::set_watched(bool watched) {
  {
    std::lock_guard lock(watch_mutex_);
    // Records an off and on that falls between two looks of the tick loop, which would otherwise
    // miss it and keep the old schedule.
    if (watched && !watched_) resumed_ = true;
    watched_ = watched;
  }
  watch_changed_.notify_all();
}

void UiTasks::notice_after(std::chrono::nanoseconds delay, std::string_view message,
                           const std::vector<std::string>& parts) {
  tasks_.emplace_back([this, deadline = TickClock::now() + delay, payload = warning_notice(message, parts)](std::stop_token stop) {
    if (core::system_sleeper().sleep_until(deadline, stop)) emitter_.emit(kNoticeEvent, payload);
  });
}

void UiTasks::stop() {
  // Every task is asked first, so that they wind down side by side before the joins.
  for (auto& task : tasks_) task.request_stop();
  tasks_.clear();  // joins
}

}  // namespace bv::app::shell
