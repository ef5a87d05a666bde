// What a log record costs the thread that logs it (the engine thread may log at any tick): the
// line is formatted there and queued for the background writer, or dropped when the queue is
// full. The writer puts the lines into real day files in a temporary folder.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "bv/app/logging/background_writer.hpp"
#include "bv/app/logging/log_files.hpp"
#include "bv/core/clock.hpp"
#include "bv/core/log.hpp"

namespace {

namespace fs = std::filesystem;
using bv::app::logging::BackgroundWriter;

class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern = (fs::temp_directory_path() / "bv-log-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~BenchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A disk that has stalled: the first write waits until the benchmark ends.
class Stall {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    released_cv_.wait(lock, [&] { return released_; });
  }
  void release() {
    std::scoped_lock lock(mutex_);
    released_ = true;
    released_cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
};

class StalledSink final : public bv::app::logging::LineSink {
 public:
  explicit StalledSink(std::shared_ptr<Stall> stall) : stall_(std::move(stall)) {}
  void write(std::int64_t, std::string_view, bv::app::logging::LineClass) override { stall_->wait(); }
  void flush() override {}

 private:
  std::shared_ptr<Stall> stall_;
};

// Records through the facade into the background writer, as the application logs.
void log_records(benchmark::State& state, std::unique_ptr<bv::app::logging::LineSink> out,
                 std::size_t capacity, const std::shared_ptr<Stall>& stall) {
  auto writer = BackgroundWriter::start(std::move(out), bv::core::system_wall_clock(), capacity);
  if (!writer) {
    state.SkipWithError(writer.error().c_str());
    return;
  }
  const auto previous_sinks = bv::log::sinks();
  bv::log::ScopedFilter filter("info");
  bv::log::set_sinks({(*writer)->sink()});
  std::int64_t n = 0;
  for (auto _ : state) {
    bv::log::info("bv_daemon::engine", "engine tick late", {{"late_us", ++n}, {"rate_hz", 500}});
  }
  bv::log::set_sinks(previous_sinks);
  if (stall) stall->release();
  (*writer)->stop();
  state.SetItemsProcessed(state.iterations());
  state.counters["dropped"] = static_cast<double>((*writer)->dropped());
}

void BM_LogRecordToDayFile(benchmark::State& state) {
  BenchFolder folder;
  auto files = bv::app::logging::DailyFiles::open(folder.path(), bv::core::now_ms());
  if (!files) {
    state.SkipWithError(files.error().c_str());
    return;
  }
  log_records(state, std::move(*files), bv::app::logging::kQueueLines, nullptr);
}
BENCHMARK(BM_LogRecordToDayFile);

// The writer is stuck and the queue (of 64 lines here) full: the cost of a dropped record.
void BM_LogRecordQueueFull(benchmark::State& state) {
  auto stall = std::make_shared<Stall>();
  log_records(state, std::make_unique<StalledSink>(stall), 64, stall);
}
BENCHMARK(BM_LogRecordQueueFull);

}  // namespace
