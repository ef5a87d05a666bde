/*
 * Carries a record from `write` to the captures and sinks, with one process-wide logger holding
 * the filter, the sink list and the registered captures. A record that passes the filter goes
 * first to the live captures, as structured data, and is turned into text only if there is a sink
 * to take it. Filter, sinks and captures have separate mutexes, and sinks are called with none of
 * these held, so a slow sink does not hold up a change of filter.
 */
#include <algorithm>
#include <atomic>
#include <cstdlib>

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/sink.h>

#include "bv/core/log.hpp"
#include "spdlog_level.hpp"

namespace bv::log {
namespace {

// Below the value of every level, so the quick check in `enabled` rejects all records when the
// whole filter is off.
constexpr int kAllOff = -1;

// The process's logger. Created at the first use (reading BORVANE_LOG then) and never
// destroyed, so records written from other objects' destructors at exit still work.
class Logger {
 public:
  Logger() {
    const char* env = std::getenv("BORVANE_LOG");
    set_filter(Filter::parse(env != nullptr ? env : ""));
    sinks_ = std::make_shared<const std::vector<SinkPtr>>(std::vector<SinkPtr>{console_sink()});
  }

  bool enabled(Level level, std::string_view target) {
    // Most records are below every directive: reject them without taking the lock.
    if (static_cast<int>(level) > most_verbose_.load(std::memory_order_relaxed)) return false;
    std::scoped_lock lock(filter_mutex_);
    return filter_.passes(level, target);
  }

  void set_filter(Filter filter) {
    std::scoped_lock lock(filter_mutex_);
    // Worked out before the filter is moved from; the stored number must describe the filter
    // installed with it.
    auto most = filter.most_verbose();
    filter_ = std::move(filter);
    most_verbose_.store(most ? static_cast<int>(*most) : kAllOff, std::memory_order_relaxed);
  }

  Filter filter() {
    std::scoped_lock lock(filter_mutex_);
    return filter_;
  }

  // Hands out a snapshot: the list is immutable and shared, so a writer can loop over it unlocked
  // while `set_sinks` installs another.
  std::shared_ptr<const std::vector<SinkPtr>> sinks() {
    std::scoped_lock lock(sinks_mutex_);
    return sinks_;
  }

  void set_sinks(std::vector<SinkPtr> sinks) {
    // Null entries are dropped here, so the loops over the list can call each sink unchecked.
    std::erase(sinks, nullptr);
    auto list = std::make_shared<const std::vector<SinkPtr>>(std::move(sinks));
    std::scoped_lock lock(sinks_mutex_);
    sinks_ = std::move(list);
  }

  // Captures are registered here; a record reaches those alive when it is written.
  std::mutex captures_mutex;
  // Not owned: each capture adds and removes itself under `captures_mutex`.
  std::vector<Capture*> captures;

 private:
  std::mutex filter_mutex_;
  Filter filter_;
  std::atomic<int> most_verbose_{static_cast<int>(Level::Info)};
  std::mutex sinks_mutex_;
  std::shared_ptr<const std::vector<SinkPtr>> sinks_;
};

Logger& logger() {
  static Logger* instance = new Logger;
  return *instance;
}

}  // namespace

bool enabled(Level level, std::string_view target) { return logger().enabled(level, target); }

void set_filter(Filter filter) { logger().set_filter(std::move(filter)); }

Filter current_filter() { return logger().filter(); }

ScopedFilter::ScopedFilter(std::string_view directives) : previous_(current_filter()) {
  set_filter(Filter::parse(directives));
}

// Nested scopes must end in reverse order of creation, or an outdated filter is put back.
ScopedFilter::~ScopedFilter() { set_filter(std::move(previous_)); }

void set_sinks(std::vector<SinkPtr> list) { logger().set_sinks(std::move(list)); }

std::vector<SinkPtr> sinks() { return *logger().sinks(); }

void flush() {
  for (const SinkPtr& sink : *logger().sinks()) {
    try {
      sink->flush();
    } catch (...) {
      // A sink that cannot write must not take the caller down with it.
    }
  }
}

void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
  Logger& log = logger();
  if (!log.enabled(level, target)) return;
  // The marks are thread-local, so they have to be read here, on the thread that writes the
  // record.
  const RecordMarks marks = current_marks();
  Record record{level, std::string(target), std::string(message), std::vector<Field>(fields), marks.bulk,
                marks.group};
  {
    // Held while the captures are called, so `~Capture` has to wait and none goes away in mid-add.
    // The lock order is this mutex, then the capture's own.
    std::scoped_lock lock(log.captures_mutex);
    for (Capture* capture : log.captures) capture->add(record);
  }
  auto sinks = log.sinks();
  if (sinks->empty()) return;
  std::string text = format_text(record);
  // `msg` keeps views of `target` and `text`, so both must outlive the loop below. The target
  // takes the place of spdlog's logger name.
  spdlog::details::log_msg msg(spdlog::source_loc{}, target, to_spdlog(level), text);
  for (const SinkPtr& sink : *sinks) {
    try {
      if (sink->should_log(msg.level)) sink->log(msg);
    } catch (...) {
      // As above: logging never throws into the caller.
    }
  }
}

Capture::Capture() {
  Logger& log = logger();
  std::scoped_lock lock(log.captures_mutex);
  log.captures.push_back(this);
}

Capture::~Capture() {
  Logger& log = logger();
  std::scoped_lock lock(log.captures_mutex);
  std::erase(log.captures, this);
}

void Capture::add(const Record& r) {
  std::scoped_lock lock(mutex_);
  records_.push_back(r);
}

std::vector<Record> Capture::records() const {
  std::scoped_lock lock(mutex_);
  return records_;
}

// An empty `target` matches records of any target; the message must be equal in full.
std::vector<Record> Capture::find(std::string_view message, std::string_view target) const {
  std::scoped_lock lock(mutex_);
  std::vector<Record> out;
  for (const Record& r : records_) {
    if (r.message == message && (target.empty() || r.target == target)) out.push_back(r);
  }
  return out;
}

}  // namespace bv::log
