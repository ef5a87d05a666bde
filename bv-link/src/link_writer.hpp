#pragma once
// The link's writes. They run as a task of their own, so the link goes on serving commands and
// reads while a controller takes its time to read (one that writes its flash stops reading for
// about 1.5 s). One frame is written at a time, and a write is never abandoned: a frame cut off
// half-way would garble the stream. Frames go out in the order given, except that fan frames are
// latest-wins: a newer one replaces one still waiting, so no backlog of old levels builds and the
// controller gets the newest level as soon as it reads again. A fan frame may carry a promise,
// fulfilled once the frame is written and dropped with it otherwise. A write that does not end
// within `transport::kDeadLinkBound` fails; what waited behind it is dropped, and the failure
// stays for the link to end on. Like the reader, the task shares the transport, so it outlives
// the link by at most that bound.

#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "bv/transport/async/wakeup.hpp"
#include "bv/transport/device_transport.hpp"

namespace bv::link::detail {

class LinkWriter {
 public:
  // `wakeup` is notified whenever a write ends.
  LinkWriter(std::shared_ptr<transport::DeviceTransport> transport, transport::Wakeup wakeup,
             asio::any_io_executor executor);

  // Queues a frame behind those waiting; its write may take `deadline` once it has begun.
  void send(std::vector<std::uint8_t> frame, std::chrono::nanoseconds deadline = transport::kDeadLinkBound);
  // Queues a fan frame, in place of a fan frame still waiting; `written` is fulfilled once the
  // frame is written.
  void send_fans(std::vector<std::uint8_t> frame, std::chrono::nanoseconds deadline = transport::kDeadLinkBound,
                 std::shared_ptr<std::promise<void>> written = nullptr);

  // Nothing is being written and nothing waits.
  bool idle() const;
  // Why the first failed write failed (its deadline passed, the connection went); the
  // connection is then unusable for frames.
  const std::optional<transport::TransportError>& failure() const;
  // How many frames were written since the last call.
  std::uint32_t take_written();

  // Waits until everything queued is written or dropped after a failed write, for `limit` at
  // most; true when nothing is left.
  asio::awaitable<bool> flush(std::chrono::nanoseconds limit) const;

 private:
  struct Frame {
    std::vector<std::uint8_t> bytes;
    std::chrono::nanoseconds deadline;
    bool fans = false;
    std::shared_ptr<std::promise<void>> written;
  };
  struct State {
    State(std::shared_ptr<transport::DeviceTransport> t, transport::Wakeup w, asio::any_io_executor e)
        : transport(std::move(t)), wakeup(std::move(w)), executor(std::move(e)) {}
    std::shared_ptr<transport::DeviceTransport> transport;
    transport::Wakeup wakeup;
    asio::any_io_executor executor;
    std::deque<Frame> waiting;
    bool writing = false;
    std::optional<transport::TransportError> failure;
    std::uint32_t written = 0;
  };

  void queue(Frame frame);
  static asio::awaitable<void> write_all(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

}  // namespace bv::link::detail
