#pragma once
// The socket work both ends of the phone remote share. Reads never race a cancellation: a task
// waits for readability (which loses nothing when another wait wins) and then reads what is
// there without blocking. Every wait has a limit.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "bv/daemon/remote_protocol.hpp"
#include "bv/transport/async/wakeup.hpp"

namespace bv::daemon::remote_io {

using asio::ip::tcp;
inline constexpr auto kToken = asio::experimental::as_tuple(asio::use_awaitable);

// A counter that wakes its subscribers when it is raised. Subscribers hold their wake-up; the
// counter only keeps weak references to it.
class Generation {
 public:
  std::uint64_t value() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  // Registers `wake` for the next raise and returns the value it is to compare with.
  std::uint64_t subscribe(const std::shared_ptr<transport::Wakeup>& wake) {
    std::lock_guard lock(mutex_);
    std::erase_if(subscribers_, [](const auto& w) { return w.expired(); });
    subscribers_.push_back(wake);
    return value_;
  }
  void raise() {
    std::vector<std::weak_ptr<transport::Wakeup>> woken;
    {
      std::lock_guard lock(mutex_);
      ++value_;
      woken.swap(subscribers_);
    }
    for (const auto& w : woken) {
      if (auto wake = w.lock()) wake->notify();
    }
  }

 private:
  mutable std::mutex mutex_;
  std::uint64_t value_ = 0;
  std::vector<std::weak_ptr<transport::Wakeup>> subscribers_;
};

// Close-on-exec, no delay, non-blocking reads; the send buffer when `send_buffer` is positive.
void prepare(tcp::socket& socket, int send_buffer);

// Reads what the socket holds into `reader` without blocking. False when nothing was there yet
// (the caller waits again); an error other than the end of the connection is returned.
struct ReadOutcome {
  bool got = false;
  std::error_code error;
};
ReadOutcome read_available(tcp::socket& socket, LineReader& reader);

// Writes one whole line, or fails: the write's error, or timed_out after `limit`.
asio::awaitable<std::error_code> write_line(tcp::socket& socket, const std::string& line,
                                            std::chrono::nanoseconds limit);

}  // namespace bv::daemon::remote_io
