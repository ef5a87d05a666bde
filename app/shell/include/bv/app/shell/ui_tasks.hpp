#pragma once
// The window's background tasks that feed the page: the UI tick, which emits the live snapshot
// as "bv://tick" at the interface rate while somebody can see the page, and the one start-up
// notice "bv://notice". Each runs on a thread of its own until `stop` (or destruction), which
// wakes and joins it at once.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bv/app/shell/event_emitter.hpp"

namespace bv::app::shell {

using TickClock = std::chrono::steady_clock;

// 1 / clamp(rate_hz, 5, 60) seconds, worked out in single precision and rounded to the
// nanosecond (40 ms at the default 25 Hz). A rate that is not a number counts as 25 Hz.
std::chrono::nanoseconds ui_tick_period(float rate_hz);

// The first point of the schedule start, start + period, start + 2 period, … that lies after
// `now`: ticks that fell behind are skipped, never delivered in a burst.
TickClock::time_point next_tick(TickClock::time_point start, std::chrono::nanoseconds period,
                                TickClock::time_point now);

// The start-up notice's payload: {"level": "warning", "message": message}, with "parts": the
// names the message lists, where it lists any (the page translates them one by one).
std::string warning_notice(std::string_view message, const std::vector<std::string>& parts = {});

class UiTasks {
 public:
  // `emitter` must outlive the tasks (or `stop` must run first).
  explicit UiTasks(EventEmitter& emitter) : emitter_(emitter) {}
  ~UiTasks() { stop(); }
  UiTasks(const UiTasks&) = delete;
  UiTasks& operator=(const UiTasks&) = delete;

  // Emits `snapshot()` as "bv://tick" at once and then every `period`, while watched.
  void start_ticks(std::chrono::nanoseconds period, std::function<std::string()> snapshot);
  // The same for a snapshot that knows when it is unchanged: `snapshot(false)` gives nothing when
  // nothing changed since the last one it gave, and no tick is emitted. `snapshot(true)` always
  // gives one: asked for at each start of watching and once `resend_after` passed without a tick.
  void start_ticks(std::chrono::nanoseconds period, std::function<std::optional<std::string>(bool)> snapshot,
                   std::chrono::nanoseconds resend_after);
  // Whether anybody sees the page (watched from the start). Unwatched, the tick takes no
  // snapshot and emits nothing; watched again, it emits one at once and keeps its period from
  // there. Callable from any thread.
  void set_watched(bool watched);
  // Emits the warning `message` (with the `parts` it lists) as "bv://notice" once, `delay` from now.
  void notice_after(std::chrono::nanoseconds delay, std::string_view message, const std::vector<std::string>& parts = {});
  // Stops and joins every task; safe to repeat.
  void stop();

 private:
  EventEmitter& emitter_;
  std::mutex watch_mutex_;
  std::condition_variable_any watch_changed_;
  bool watched_ = true;
  bool resumed_ = false;  // watched again since the tick last started its schedule
  // Last: the tasks are joined before the state above goes.
  std::vector<std::jthread> tasks_;
};

}  // namespace bv::app::shell
