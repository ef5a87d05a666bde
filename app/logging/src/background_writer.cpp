#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <vector>

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>

#include "bv/app/logging/background_writer.hpp"
#include "file_line.hpp"

namespace bv::app::logging {

namespace {

// A batch buffer larger than this is given back after a burst instead of kept for the next.
constexpr std::size_t kKeptBatchCapacity = 4096;

struct Line {
  std::int64_t unix_ms;
  std::string text;
  LineClass kind;
};

}  // namespace

struct BackgroundWriter::State {
  State(std::unique_ptr<LineSink> sink, const core::WallClock& wall_clock, std::size_t limit)
      : out(std::move(sink)), clock(wall_clock), capacity(limit),
        formatter(log::make_formatter(file_pattern())) {}

  // Only the writer thread touches `out`.
  std::unique_ptr<LineSink> out;
  const core::WallClock& clock;
  const std::size_t capacity;

  mutable std::mutex mutex;
  std::condition_variable wake;     // lines arrived, or stop
  std::condition_variable written_cv;
  std::unique_ptr<spdlog::formatter> formatter;  // under `mutex`: spdlog's caches are not shared-safe
  std::vector<Line> pending;
  bool stopping = false;
  bool finished = false;  // the writer thread has ended
  std::uint64_t accepted = 0;
  std::uint64_t written = 0;
  std::uint64_t dropped = 0;
  LeftOutGroups dropped_groups;

  // Under `mutex`. False (and counted) when the line cannot be queued, or when an earlier line
  // of its group could not.
  bool admit(const LineClass& kind) {
    if (!stopping && pending.size() < capacity && !dropped_groups.lost(kind.group)) return true;
    ++dropped;
    dropped_groups.add(kind.group);
    return false;
  }

  // Under `mutex`, after `admit`. Tells the caller whether the writer may be asleep.
  bool push(std::int64_t unix_ms, std::string text, LineClass kind) {
    const bool was_empty = pending.empty();
    pending.push_back({unix_ms, std::move(text), kind});
    ++accepted;
    return was_empty;
  }

  void run() {
    (void)::pthread_setname_np(::pthread_self(), kWriterThread);
    std::vector<Line> batch;
    while (true) {
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopping || !pending.empty(); });
        if (pending.empty()) break;  // stopping, with nothing left
        batch.swap(pending);
      }
      for (const Line& line : batch) {
        try {
          out->write(line.unix_ms, line.text, line.kind);
        } catch (...) {
          // One line that cannot be written (memory) must not end the writer.
        }
      }
      try {
        out->flush();
      } catch (...) {
      }
      {
        std::scoped_lock lock(mutex);
        written += batch.size();
      }
      written_cv.notify_all();
      batch.clear();
      if (batch.capacity() > kKeptBatchCapacity) batch = {};
    }
    try {
      out->flush();
    } catch (...) {
    }
    out.reset();  // closes the file
    {
      std::scoped_lock lock(mutex);
      finished = true;
    }
    written_cv.notify_all();
  }
};

namespace {

class QueueSink final : public spdlog::sinks::sink {
 public:
  explicit QueueSink(std::shared_ptr<BackgroundWriter::State> state) : state_(std::move(state)) {}

  void log(const spdlog::details::log_msg& msg) override {
    auto& s = *state_;
    // Debug and trace lines are bulk too: the reserve of a day's file is not for them.
    const log::RecordMarks marks = log::current_marks();
    const LineClass kind{.bulk = marks.bulk || msg.level < spdlog::level::info, .group = marks.group};
    bool wake_writer = false;
    {
      std::scoped_lock lock(s.mutex);
      if (!s.admit(kind)) return;
      // Stamped by the injected clock so the line's time and its day's file agree.
      spdlog::details::log_msg stamped = msg;
      const std::int64_t now = s.clock.now_ms();
      stamped.time = spdlog::log_clock::time_point(std::chrono::milliseconds(now));
      spdlog::memory_buf_t text;
      s.formatter->format(stamped, text);
      wake_writer = s.push(now, std::string(text.data(), text.size()), kind);
    }
    if (wake_writer) s.wake.notify_one();
  }

  void flush() override {
    // The facade's flush: the lines written so far reach the file, within a bound.
    BackgroundWriter::State& s = *state_;
    std::unique_lock lock(s.mutex);
    const std::uint64_t target = s.accepted;
    s.written_cv.wait_for(lock, std::chrono::seconds(2), [&] { return s.written >= target || s.finished; });
  }

  void set_pattern(const std::string& pattern) override {
    auto formatter = log::make_formatter(pattern);
    std::scoped_lock lock(state_->mutex);
    state_->formatter = std::move(formatter);
  }

  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    std::scoped_lock lock(state_->mutex);
    state_->formatter = std::move(formatter);
  }

 private:
  std::shared_ptr<BackgroundWriter::State> state_;
};

}  // namespace

std::expected<std::unique_ptr<BackgroundWriter>, std::string> BackgroundWriter::start(
    std::unique_ptr<LineSink> out, const core::WallClock& clock, std::size_t capacity) {
  auto state = std::make_shared<State>(std::move(out), clock, capacity);
  std::unique_ptr<BackgroundWriter> writer(new BackgroundWriter(state));
  try {
    writer->thread_ = std::thread([state] { state->run(); });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("cannot start the log writer: ") + e.what());
  }
  return writer;
}

BackgroundWriter::~BackgroundWriter() { stop(); }

log::SinkPtr BackgroundWriter::sink() const { return std::make_shared<QueueSink>(state_); }

bool BackgroundWriter::offer(std::int64_t unix_ms, std::string line, LineClass kind) {
  bool wake_writer = false;
  {
    std::scoped_lock lock(state_->mutex);
    if (!state_->admit(kind)) return false;
    wake_writer = state_->push(unix_ms, std::move(line), kind);
  }
  if (wake_writer) state_->wake.notify_one();
  return true;
}

bool BackgroundWriter::flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  const std::uint64_t target = state_->accepted;
  return state_->written_cv.wait_for(lock, limit, [&] { return state_->written >= target || state_->finished; });
}

void BackgroundWriter::stop() {
  {
    std::scoped_lock lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_one();
  if (thread_.joinable()) thread_.join();
}

std::uint64_t BackgroundWriter::written() const {
  std::scoped_lock lock(state_->mutex);
  return state_->written;
}

std::uint64_t BackgroundWriter::dropped() const {
  std::scoped_lock lock(state_->mutex);
  return state_->dropped;
}

std::size_t BackgroundWriter::queued() const {
  std::scoped_lock lock(state_->mutex);
  return state_->pending.size();
}

}  // namespace bv::app::logging
