#pragma once
// Bounded queues between the runtime's threads and a link task. Senders never block a thread:
// `try_send` drops when the queue is full, and the awaitable `send` suspends its task until there
// is room. The queue closes for the receiver when every sender is gone, and sends fail once the
// receiver is gone. A sender that was closed or moved from fails every send. The threading rule
// is in rules.hpp: sending is safe from any thread, one task at a time receives.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>

#include "bv/transport/async/rules.hpp"
#include "bv/transport/async/wakeup.hpp"

namespace bv::transport {

namespace detail {

template <class T>
struct QueueState {
  explicit QueueState(std::size_t cap) : capacity(cap) {}

  std::mutex mutex;
  std::deque<T> items;
  const std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
  bool shut = false;  // closed at once by a sender: nothing more is sent or received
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

  // Puts `item` on the queue without waiting; false when the queue is full, the receiver is
  // gone or this sender was closed or moved from (the item is then dropped).
  bool try_send(T item) const {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    if (!state_->receiver_alive || state_->shut || state_->items.size() >= state_->capacity) return false;
    state_->items.push_back(std::move(item));
    state_->wake_receiver(lock);
    return true;
  }

  // Waits for room; false when the receiver is gone or this sender was closed or moved from (the
  // item is then dropped).
  asio::awaitable<bool> send(T item) const {
    if (!state_) co_return false;
    std::optional<Wakeup> wakeup;
    while (true) {
      {
        std::unique_lock lock(state_->mutex);
        if (!state_->receiver_alive || state_->shut) co_return false;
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

  // Whether this sender can still send (it was neither closed nor moved from).
  bool is_open() const { return state_ != nullptr; }

  // Closes the queue for everyone at once, also when it is full: what is still queued is
  // dropped, the receiver sees the queue closed, and every later send fails. (Dropping the last
  // sender closes it only after the receiver has taken what was queued.)
  void close_queue() const {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    state_->shut = true;
    state_->items.clear();
    auto wake = state_->on_item;
    auto waiting = std::move(state_->on_space);
    state_->on_space.clear();
    lock.unlock();
    if (wake) wake();
    for (auto& w : waiting) w();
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
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
      wakeup_ = std::move(other.wakeup_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  // Nothing for a receiver that was moved from.
  std::optional<T> try_receive() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    if (state_->items.empty()) return std::nullopt;
    T item = std::move(state_->items.front());
    state_->items.pop_front();
    state_->wake_senders(lock);
    return item;
  }

  // Every sender is gone and nothing is left to receive, or a sender closed the queue.
  bool closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->shut || (state_->senders == 0 && state_->items.empty());
  }

  std::size_t size() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
  }

  // Calls `wake` (from the sending thread) after every item put on the queue and when the last
  // sender goes; replaces an earlier one.
  void set_waker(std::function<void()> wake) {
    if (!state_) return;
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

  void release() {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    state_->receiver_alive = false;
    state_->on_item = nullptr;
    state_->items.clear();
    state_->wake_senders(lock);  // unlocks
    state_.reset();
  }

  std::shared_ptr<detail::QueueState<T>> state_;
  std::optional<Wakeup> wakeup_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_queue(std::size_t capacity) {
  auto state = std::make_shared<detail::QueueState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace bv::transport
