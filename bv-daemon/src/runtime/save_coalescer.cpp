/*
 * Gathers save requests and writes them from one background thread, with at least kMinInterval
 * between the starts of its writes. request() marks work and starts the thread on first use;
 * flush() writes in the caller's thread without waiting for the interval. One mutex guards all
 * flags, and writing_ keeps two writes from overlapping.
 */
#include "bv/daemon/save_coalescer.hpp"

#include <pthread.h>

#include <utility>

namespace bv::daemon {

SaveCoalescer::SaveCoalescer(std::function<void()> write, const core::MonotonicClock& clock)
    : write_(std::move(write)), clock_(clock) {}

SaveCoalescer::~SaveCoalescer() {
  std::thread writer;
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    // Moved out so that join() runs unlocked, since the writer needs the mutex to finish. The
    // flush afterwards writes what is still pending.
    writer = std::move(writer_);
  }
  changed_.notify_all();
  if (writer.joinable()) writer.join();
  flush();
}

void SaveCoalescer::request() {
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
    if (!writer_.joinable() && !quit_) writer_ = std::thread([this] { writer_loop(); });
  }
  changed_.notify_all();
}

bool SaveCoalescer::flush() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !writing_; });
  if (!pending_) return false;
  write_locked(lock);
  return true;
}

void SaveCoalescer::wake() { changed_.notify_all(); }

void SaveCoalescer::wait_idle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !writing_ && (!pending_ || !due(clock_.now()) || quit_); });
}

bool SaveCoalescer::pending() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

std::uint64_t SaveCoalescer::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

bool SaveCoalescer::due(core::MonoTime now) const {
  return !last_write_ || now >= *last_write_ + kMinInterval;
}

void SaveCoalescer::write_locked(std::unique_lock<std::mutex>& lock) {
  // Cleared before unlocking, so a request made during the write stays pending and gets its own
  // write.
  pending_ = false;
  writing_ = true;
  last_write_ = clock_.now();
  lock.unlock();
  write_();
  lock.lock();
  writing_ = false;
  ++writes_;
  changed_.notify_all();
}

void SaveCoalescer::writer_loop() {
  (void)::pthread_setname_np(::pthread_self(), "bv-settings");
  std::unique_lock lock(mutex_);
  while (!quit_) {
    if (!pending_ || writing_) {
      changed_.wait(lock);
      continue;
    }
    const core::MonoTime now = clock_.now();
    if (!due(now)) {
      // Waits only for the rest of the interval, then checks everything again.
      changed_.wait_for(lock, *last_write_ + kMinInterval - now);
      continue;
    }
    write_locked(lock);
  }
}

}  // namespace bv::daemon
