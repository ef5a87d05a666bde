/*
 * Queues encoded frames and writes them one at a time from a detached task that exists only while
 * there is work. A new frame joins the deque; if no task is running, one is spawned, drains the
 * deque and ends. Caller and task share one State through a shared_ptr, so a write in flight stays
 * valid after the LinkWriter is gone. Results come back as a written count and a stored failure.
 */
#include "link_writer.hpp"

#include <algorithm>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "bv/transport/async/wait_ready.hpp"

namespace bv::link::detail {

LinkWriter::LinkWriter(std::shared_ptr<transport::DeviceTransport> transport, transport::Wakeup wakeup,
                       asio::any_io_executor executor)
    : state_(std::make_shared<State>(std::move(transport), std::move(wakeup), std::move(executor))) {}

void LinkWriter::send(std::vector<std::uint8_t> frame, std::chrono::nanoseconds deadline) {
  queue(Frame{std::move(frame), deadline, false, nullptr});
}

void LinkWriter::send_fans(std::vector<std::uint8_t> frame, std::chrono::nanoseconds deadline,
                           std::shared_ptr<std::promise<void>> written) {
  const auto waiting = std::find_if(state_->waiting.begin(), state_->waiting.end(), [](const Frame& f) { return f.fans; });
  if (waiting != state_->waiting.end()) {
    *waiting = Frame{std::move(frame), deadline, true, std::move(written)};
    return;
  }
  queue(Frame{std::move(frame), deadline, true, std::move(written)});
}

void LinkWriter::queue(Frame frame) {
  state_->waiting.push_back(std::move(frame));
  if (state_->writing) return;
  // Set before the task first runs, so a second frame queued meanwhile cannot spawn a second
  // writer and interleave bytes.
  state_->writing = true;
  asio::co_spawn(state_->executor, write_all(state_), asio::detached);
}

asio::awaitable<void> LinkWriter::write_all(std::shared_ptr<State> state) {
  while (!state->waiting.empty()) {
    // Taken out of the deque before suspending, so a newer fan frame cannot overwrite bytes being
    // sent.
    Frame frame = std::move(state->waiting.front());
    state->waiting.pop_front();
    auto sent = co_await state->transport->send(frame.bytes, frame.deadline);
    if (!sent) {
      // What waited behind the failed write is dropped with it.
      if (!state->failure) state->failure = sent.error();
      state->waiting.clear();
      break;
    }
    ++state->written;
    if (frame.written) frame.written->set_value();
    state->wakeup.notify();
  }
  state->writing = false;
  // flush() needs this extra notice: the one after the last frame came while `writing` was still
  // true.
  state->wakeup.notify();
}

bool LinkWriter::idle() const { return !state_->writing && state_->waiting.empty(); }

const std::optional<transport::TransportError>& LinkWriter::failure() const { return state_->failure; }

std::uint32_t LinkWriter::take_written() { return std::exchange(state_->written, 0); }

asio::awaitable<bool> LinkWriter::flush(std::chrono::nanoseconds limit) const {
  const transport::Deadline deadline(limit);
  while (!idle() && !deadline.passed()) co_await state_->wakeup.wait_for(deadline.left());
  co_return idle();
}

}  // namespace bv::link::detail
