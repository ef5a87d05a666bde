#pragma once
// Awaiting work that completes on another thread (the D-Bus connection's own thread). The other
// thread never touches an asio object: it stores the result and writes to an eventfd, which the
// awaiting task waits on together with a limit, so that it resumes even when the other side
// never answers. The completion may be called from any thread (rules.hpp).

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "bv/support/fd.hpp"
#include "bv/transport/async/rules.hpp"

namespace bv::transport {

// Hands the result over; callable from any thread, any number of times: the first call counts.
template <class T>
using Complete = std::function<void(T)>;

template <class T>
struct ForeignResult {
  ForeignResult() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ForeignResult(const ForeignResult&) = delete;
  ForeignResult& operator=(const ForeignResult&) = delete;

  void set(T v) {
    {
      std::lock_guard lock(mutex);
      if (value) return;
      value.emplace(std::move(v));
    }
    const std::uint64_t one = 1;
    (void)!::write(fd.get(), &one, sizeof one);
  }
  std::optional<T> take() {
    std::lock_guard lock(mutex);
    return std::exchange(value, std::nullopt);
  }

  const support::UniqueFd fd;
  std::mutex mutex;
  std::optional<T> value;
};

// Runs `start(complete)` and waits for the first `complete(value)`, or for `limit` to pass, in
// which case the result is `timed_out`.
template <class T, class Start>
asio::awaitable<T> await_foreign(Start start, std::chrono::nanoseconds limit, T timed_out) {
  using asio::experimental::awaitable_operators::operator||;
  const auto token = asio::experimental::as_tuple(asio::use_awaitable);
  const auto executor = co_await asio::this_coro::executor;
  auto result = std::make_shared<ForeignResult<T>>();
  // A descriptor of its own for the asio object, which closes it; close-on-exec like the first.
  const int own = result->fd ? ::fcntl(result->fd.get(), F_DUPFD_CLOEXEC, 0) : -1;
  if (own < 0) co_return timed_out;
  asio::posix::stream_descriptor ready(executor, own);
  start(Complete<T>([result](T value) { result->set(std::move(value)); }));

  asio::steady_timer limit_timer(executor, limit);
  while (true) {
    if (auto value = result->take()) co_return std::move(*value);
    auto first = co_await (ready.async_wait(asio::posix::stream_descriptor::wait_read, token) ||
                           limit_timer.async_wait(token));
    if (first.index() == 1) {
      if (auto value = result->take()) co_return std::move(*value);
      co_return timed_out;
    }
    std::uint64_t count = 0;
    (void)!::read(own, &count, sizeof count);
  }
}

}  // namespace bv::transport
