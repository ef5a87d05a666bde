#pragma once
// Coalesces settings saves that nobody waits for. A slider drag asks for a save up to 60 times a
// second; each save is a durable file replacement (fsync), too slow for the caller's thread and
// pointless at that rate. Requests only mark the settings as changed; a writer thread writes at
// most once per interval, and always once more after the last request (the write reads the
// settings when it runs, so the newest state is what lands on disk). `flush` writes what is
// pending at once, on the caller's thread (the shutdown calls it).
//
// The interval is measured on the injected clock. With a fake clock the writer still waits in
// real time for the remaining interval; a test that moves the clock calls `wake` so the writer
// looks again, and `wait_idle` to let it finish what is due.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "bv/core/clock.hpp"

namespace bv::daemon {

class SaveCoalescer {
 public:
  static constexpr std::chrono::milliseconds kMinInterval{250};

  // `write` performs one save and reports its own failure; it is called with no lock of this
  // object held, on the writer thread or on the thread that flushes. The clock must outlive
  // this object.
  SaveCoalescer(std::function<void()> write, const core::MonotonicClock& clock);
  // Stops the writer, then writes what is still pending.
  ~SaveCoalescer();
  SaveCoalescer(const SaveCoalescer&) = delete;
  SaveCoalescer& operator=(const SaveCoalescer&) = delete;

  // Never waits for a write. Starts the writer thread ("bv-settings") on first use.
  void request();
  // Waits for a write in progress, then writes a pending request at once. Returns whether it
  // wrote.
  bool flush();

  // Makes the writer look at the clock again.
  void wake();
  // Until no write runs and nothing is due at the clock's current time.
  void wait_idle();

  bool pending() const;
  // Writes done so far, by the writer and by `flush`.
  std::uint64_t writes() const;

 private:
  void writer_loop();
  bool due(core::MonoTime now) const;
  // Called with `lock` held; releases it around the write.
  void write_locked(std::unique_lock<std::mutex>& lock);

  std::function<void()> write_;
  const core::MonotonicClock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool pending_ = false;
  bool writing_ = false;
  bool quit_ = false;
  std::optional<core::MonoTime> last_write_;
  std::uint64_t writes_ = 0;
  std::thread writer_;
};

}  // namespace bv::daemon
