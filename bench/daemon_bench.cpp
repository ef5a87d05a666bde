// The Daemon's wind path: one engine-loop iteration with its tick sink and a snapshot refresh;
// the loop's cadence and CPU time on the real clock; the whole runtime's CPU use at the default
// rate; and a slider drag of 60 wind-settings changes a second, as the caller feels it.

#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bv/core/log.hpp"
#include "bv/daemon/daemon.hpp"
#include "bv/telemetry/mock/scenario.hpp"
#include "bv/testkit/temp_folder.hpp"

namespace {

using namespace bv;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using ::bv::testkit::TempFolder;

// A Daemon whose simulator plays a lap, with one frame already stored.
std::shared_ptr<daemon::Daemon> driving_daemon(const fs::path& dir, float ui_rate_hz) {
  auto daemon = daemon::Daemon::create(dir).daemon;
  (void)daemon->update_app_settings([&](daemon::AppSettings& a) { a.uiRateHz = ui_rate_hz; });
  (void)daemon->hub().use_simulator();
  telemetry::mock::SimulatorHandle sim = daemon->hub().simulator();
  sim.play(*telemetry::mock::scenario::by_id("acceleration"));
  for (int i = 0; i < 5 && !daemon->inputs().frame.get(); ++i) {
    daemon->poll_telemetry();
    std::this_thread::sleep_for(10ms);
  }
  return daemon;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

double thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One tick without the wait: copy the inputs, run the wind engine, offer the fans and refresh
// the snapshot. At the lowest engine rate and the highest UI rate every tick refreshes.
void BM_DaemonEngineIteration(benchmark::State& state) {
  const bv::log::ScopedFilter quiet("warn");
  TempFolder tmp;
  auto daemon = driving_daemon(tmp.path(), 60.0F);
  daemon::EngineLoop loop = daemon->make_engine_loop(20.0F);
  for (auto _ : state) loop.compute_and_report();
  benchmark::DoNotOptimize(daemon->snapshot().tick);
  state.counters["refreshes"] = static_cast<double>(daemon->snapshot().tick + 1);
}
BENCHMARK(BM_DaemonEngineIteration);

// The engine loop on its own thread, named as in the runtime, for 2 s on the real clock:
// tick-start jitter (distance of each tick-to-tick interval from the period) and the thread's
// CPU time per second.
void BM_DaemonEngineCadence(benchmark::State& state) {
  const bv::log::ScopedFilter quiet("warn");
  const auto rate = static_cast<float>(state.range(0));
  TempFolder tmp;
  auto daemon = driving_daemon(tmp.path(), 25.0F);
  for (auto _ : state) {
    std::vector<core::MonoTime> starts;
    starts.reserve(static_cast<std::size_t>(rate) * 3);
    double cpu = 0.0;
    double idle_cpu = 0.0;
    std::thread engine([&] {
      (void)::pthread_setname_np(::pthread_self(), "bv-engine");
      const core::MonotonicClock& clock = core::system_monotonic_clock();
      daemon::EngineLoop* self = nullptr;
      daemon::EngineLoop loop(
          daemon->inputs(),
          [&](const daemon::TickReport& report) {
            starts.push_back(self->last_tick_start());
            daemon->on_tick(report);
          },
          rate, clock, core::system_sleeper());
      self = &loop;
      // The same wake-ups without any work, for comparison: on a busy or virtual machine a
      // wake-up alone costs tens of microseconds.
      {
        const double idle_start = thread_cpu_seconds();
        core::MonoTime at = clock.now();
        for (int i = 0; i < static_cast<int>(rate); ++i) {
          at += daemon::engine_period(rate);
          core::system_sleeper().sleep_until(at);
        }
        idle_cpu = thread_cpu_seconds() - idle_start;
      }
      const core::MonoTime end = clock.now() + 2s;
      const double cpu_start = thread_cpu_seconds();
      while (clock.now() < end) loop.tick();
      cpu = thread_cpu_seconds() - cpu_start;
    });
    engine.join();

    const double period_us = 1e6 / static_cast<double>(rate);
    std::vector<double> jitter_us;
    for (std::size_t i = 1; i < starts.size(); ++i) {
      const double interval_us =
          std::chrono::duration<double, std::micro>(starts[i] - starts[i - 1]).count();
      jitter_us.push_back(std::abs(interval_us - period_us));
    }
    state.counters["ticks"] = static_cast<double>(starts.size());
    state.counters["jitter_median_us"] = percentile(jitter_us, 0.5);
    state.counters["jitter_p99_us"] = percentile(jitter_us, 0.99);
    state.counters["engine_cpu_ms_per_s"] = cpu / 2.0 * 1e3;
    state.counters["sleep_only_cpu_ms_per_s"] = idle_cpu * 1e3;
  }
}
BENCHMARK(BM_DaemonEngineCadence)->Arg(500)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

// The whole runtime (both threads, simulator, snapshot refreshes) started at the default 100 Hz
// for 2 s: the process's CPU time per second while the benchmark's own thread sleeps.
void BM_DaemonRuntimeCpuAt100Hz(benchmark::State& state) {
  const bv::log::ScopedFilter quiet("warn");
  TempFolder tmp;
  auto daemon = driving_daemon(tmp.path(), 25.0F);
  for (auto _ : state) {
    daemon->start();
    std::this_thread::sleep_for(200ms);  // past the start-up
    const std::uint64_t ticks = daemon->ticks();
    const double cpu_start = process_cpu_seconds();
    std::this_thread::sleep_for(2s);
    const double cpu = process_cpu_seconds() - cpu_start;
    state.counters["ticks_per_s"] = static_cast<double>(daemon->ticks() - ticks) / 2.0;
    state.counters["cpu_percent_of_a_core"] = cpu / 2.0 * 100.0;
    daemon->stop_loops();
  }
}
BENCHMARK(BM_DaemonRuntimeCpuAt100Hz)->Iterations(1)->Unit(benchmark::kMillisecond);

// A slider drag: 60 apply_wind_settings calls a second for 10 s. The caller's time per call and
// how many times the settings file was written (the writes are coalesced).
void BM_DaemonSliderDrag(benchmark::State& state) {
  const bv::log::ScopedFilter quiet("warn");
  for (auto _ : state) {
    TempFolder tmp;
    auto daemon = daemon::Daemon::create(tmp.path()).daemon;
    core::WindSettings settings = daemon->wind_settings();
    std::vector<double> call_us;
    call_us.reserve(600);
    std::vector<double> read_us;
    read_us.reserve(600);
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < 600; ++i) {
      settings.masterScale = 50.0F + static_cast<float>(i % 100);
      const auto t0 = std::chrono::steady_clock::now();
      daemon->apply_wind_settings(settings, std::nullopt);
      const auto t1 = std::chrono::steady_clock::now();
      call_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      // For comparison, the cheapest read of the Daemon at the same moment: what the machine's
      // own scheduling adds to any call.
      benchmark::DoNotOptimize(daemon->wind_settings());
      read_us.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t1).count());
      next += std::chrono::microseconds(16'667);
      std::this_thread::sleep_until(next);
    }
    daemon->flush_pending_save();
    state.counters["call_median_us"] = percentile(call_us, 0.5);
    state.counters["call_p99_us"] = percentile(call_us, 0.99);
    state.counters["read_p99_us"] = percentile(read_us, 0.99);
    state.counters["file_writes"] = static_cast<double>(daemon->settings_writes());
  }
}
BENCHMARK(BM_DaemonSliderDrag)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
