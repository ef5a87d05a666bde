#pragma once
// Bounded queues between the runtime's threads and a link task, and the wake-up both sides wait
// on. Senders never block a thread: `try_send` drops when the queue is full, and the awaitable
// `send` suspends its task until there is room. The queue closes for the receiver when every
// sender is gone, and sends fail once the receiver is gone.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace bv::transport {

// Wakes a task that waits on one executor. `notify` may be called from any thread; a
// notification that comes while nobody waits is kept, so the next `wait` returns at once.
class Wakeup {
 public:
  explicit Wakeup(const asio::any_io_executor& executor)
      : state_(std::make_shared<State>(executor)) {}

  void notify() const {
    state_->pending.store(true);
    asio::post(state_->timer.get_executor(), [state = state_] { state->timer.cancel(); });
  }

  // Returns when notified (possibly spuriously: callers check their condition again).
  asio::awaitable<void> wait() const {
    if (state_->pending.exchange(false)) co_return;
    state_->timer.expires_at(asio::steady_timer::time_point::max());
    co_await state_->timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  }

  // Like `wait`, but returns after `timeout` at the latest.
  asio::awaitable<void> wait_for(std::chrono::nanoseconds timeout) const {
    if (state_->pending.exchange(false)) co_return;
    state_->timer.expires_after(timeout);
    co_await state_->timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  }

 private:
  struct State {
    explicit State(const asio::any_io_executor& executor) : timer(executor) {}
    asio::steady_timer timer;
    std::atomic<bool> pending{false};
  };
  std::shared_ptr<State> state_;
};

namespace detail {

template <class T>
struct QueueState {
  explicit QueueState(std::size_t cap) : capacity(cap) {}

  std::mutex mutex;
  std::deque<T> items;
  const std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
  std::function<void()> on_item;                // the receiver's wake-up
  std::vector<std::function<void()>> on_space;  // senders waiting for room

  void wake_receiver(std::unique_lock<std::mutex>& lock) {
    auto wake = on_item;
    lock.unlock();
    if (wake) wake();
  }
  void wake_senders(std::unique_lock<std::mutex>& lock) {
    auto waiting = std::move(on_space);
    on_space.clear();
    lock.unlock();
    for (auto& wake : waiting) wake();
  }
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) { add_sender(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Puts `item` on the queue without waiting; false when the queue is full or the receiver is
  // gone (the item is then dropped).
  bool try_send(T item) const {
    std::unique_lock lock(state_->mutex);
    if (!state_->receiver_alive || state_->items.size() >= state_->capacity) return false;
    state_->items.push_back(std::move(item));
    state_->wake_receiver(lock);
    return true;
  }

  // Waits for room; false when the receiver is gone (the item is then dropped).
  asio::awaitable<bool> send(T item) const {
    std::optional<Wakeup> wakeup;
    while (true) {
      {
        std::unique_lock lock(state_->mutex);
        if (!state_->receiver_alive) co_return false;
        if (state_->items.size() < state_->capacity) {
          state_->items.push_back(std::move(item));
          state_->wake_receiver(lock);
          co_return true;
        }
        if (!wakeup) wakeup.emplace(co_await asio::this_coro::executor);
        state_->on_space.push_back([w = *wakeup] { w.notify(); });
      }
      co_await wakeup->wait();
    }
  }

  // Ends this sender early (as its destruction would).
  void close() {
    release();
    state_.reset();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_queue(std::size_t capacity);

  explicit Sender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}

  void add_sender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void release() {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    if (--state_->senders == 0) state_->wake_receiver(lock);
  }

  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    state_->receiver_alive = false;
    state_->on_item = nullptr;
    state_->items.clear();
    state_->wake_senders(lock);
  }

  std::optional<T> try_receive() {
    std::unique_lock lock(state_->mutex);
    if (state_->items.empty()) return std::nullopt;
    T item = std::move(state_->items.front());
    state_->items.pop_front();
    state_->wake_senders(lock);
    return item;
  }

  // Every sender is gone and nothing is left to receive.
  bool closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0 && state_->items.empty();
  }

  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
  }

  // Calls `wake` (from the sending thread) after every item put on the queue and when the last
  // sender goes; replaces an earlier one.
  void set_waker(std::function<void()> wake) {
    std::lock_guard lock(state_->mutex);
    state_->on_item = std::move(wake);
  }

  // Waits for the next item; nothing once the queue is closed and drained.
  asio::awaitable<std::optional<T>> receive() {
    if (!wakeup_) {
      wakeup_.emplace(co_await asio::this_coro::executor);
      set_waker([w = *wakeup_] { w.notify(); });
    }
    while (true) {
      if (auto item = try_receive()) co_return item;
      if (closed()) co_return std::nullopt;
      co_await wakeup_->wait();
    }
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_queue(std::size_t capacity);

  explicit Receiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::QueueState<T>> state_;
  std::optional<Wakeup> wakeup_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_queue(std::size_t capacity) {
  auto state = std::make_shared<detail::QueueState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace bv::transport
