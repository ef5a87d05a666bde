/*
 * Plays both ends of a controller connection in one thread. A send goes straight into the fake
 * controller, whose answers are queued in `arrivals` with the fake time they are due; a recv takes
 * the front of that queue and moves the clock to it, or on by the time-out. All state lives in the
 * SimulatedLink, which must outlive the transport, and connect has to succeed before send or recv
 * can.
 */
#include "bv/testkit/simulated_transport.hpp"

#include <algorithm>
#include <cstring>

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "bv/protocol/frame_codec.hpp"

namespace bv::testkit {

using transport::TransportError;
using transport::TransportResult;

namespace {

// Keeps the queue sorted by time. upper_bound places a new arrival behind those with an equal
// time, so frames due together stay in order and a close scheduled after them is read last.
void schedule(std::deque<SimulatedLink::Arrival>& arrivals, SimulatedLink::Arrival arrival) {
  auto at = std::upper_bound(arrivals.begin(), arrivals.end(), arrival.at,
                             [](core::MonoTime t, const SimulatedLink::Arrival& a) { return t < a.at; });
  arrivals.insert(at, std::move(arrival));
}

}  // namespace

void SimulatedLink::inject(std::span<const std::uint8_t> bytes, std::optional<core::MonoTime> at) {
  schedule(arrivals, {at.value_or(clock.now()), {bytes.begin(), bytes.end()}, false});
}

void SimulatedLink::inject(const protocol::Message& message, std::optional<core::MonoTime> at) {
  inject(FakeControllerCore::frame(message), at);
}

// One decoder reads all recorded sends, so a message split over two of them is still put together.
std::vector<protocol::Message> SimulatedLink::sent_messages() const {
  protocol::FrameDecoder decoder;
  std::vector<protocol::Message> out;
  for (const auto& frame : sent_frames) {
    for (auto& m : decoder.push(frame)) out.push_back(std::move(m));
  }
  return out;
}

asio::awaitable<TransportResult<void>> SimulatedTransport::connect() {
  // Counted before the fault check, so failed attempts show up too, and they take connect_time as
  // well.
  ++link_.connects;
  link_.clock.advance(link_.connect_time);
  if (link_.fail_connect) co_return std::unexpected(*link_.fail_connect);
  link_.connected = true;
  link_.controller.begin_session();
  co_return TransportResult<void>{};
}

asio::awaitable<TransportResult<void>> SimulatedTransport::send(std::span<const std::uint8_t> bytes,
                                                                std::chrono::nanoseconds timeout) {
  if (!link_.connected) co_return std::unexpected(TransportError(transport::error::Disconnected{}));
  if (!link_.reading) {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    link_.clock.advance(timeout);
    // This send is not recorded in sent_frames, so it does not use up an index of fail_sends_from.
    ++link_.timed_out_sends;
    co_return std::unexpected(TransportError(transport::error::Timeout{}));
  }
  // The size is the index of this send: with a value of 2, sends 0 and 1 go through and the third
  // fails. Failed sends are recorded but never reach the controller.
  if (link_.fail_sends_from && link_.sent_frames.size() >= *link_.fail_sends_from) {
    link_.sent_frames.emplace_back(bytes.begin(), bytes.end());
    link_.sent_at.push_back(link_.clock.now());
    co_return std::unexpected(TransportError(transport::error::Disconnected{}));
  }
  link_.sent_frames.emplace_back(bytes.begin(), bytes.end());
  link_.sent_at.push_back(link_.clock.now());
  auto out = link_.controller.on_bytes(bytes);
  // At clock 100 ms, with a delay of 5 ms and a latency of 20 ms, all answers are due at 125 ms.
  const auto due = link_.clock.now() + out.delay + link_.latency;
  for (auto& frame : out.frames) schedule(link_.arrivals, {due, std::move(frame), false});
  if (out.close_after) schedule(link_.arrivals, {due, {}, true});
  co_return TransportResult<void>{};
}

asio::awaitable<TransportResult<std::size_t>> SimulatedTransport::recv(std::span<std::uint8_t> buffer,
                                                                      std::chrono::nanoseconds timeout) {
  // A real read completes through the scheduler; so does this one, so that other tasks on the
  // same context (the test script, the event pump) get their turn between reads.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  if (!link_.connected) co_return std::unexpected(TransportError(transport::error::Disconnected{}));
  const auto now = link_.clock.now();
  // An arrival exactly at the limit still counts: at 100 ms with a time-out of 50 ms, one due at
  // 150 ms is delivered, while one at 151 ms gives 0 bytes with the clock at 150 ms.
  if (link_.arrivals.empty() || link_.arrivals.front().at > now + timeout) {
    link_.clock.advance(timeout);
    co_return std::size_t{0};
  }
  if (link_.arrivals.front().at > now) link_.clock.set(link_.arrivals.front().at);
  auto& next = link_.arrivals.front();
  if (next.close) {
    link_.arrivals.pop_front();
    link_.connected = false;
    co_return std::unexpected(TransportError(transport::error::Disconnected{}));
  }
  // One read takes from one arrival only. With a buffer of 4, an arrival of 10 bytes leaves 6 at
  // the front, already due, so the next read gets them without moving the clock.
  const std::size_t n = std::min(buffer.size(), next.bytes.size());
  std::memcpy(buffer.data(), next.bytes.data(), n);
  next.bytes.erase(next.bytes.begin(), next.bytes.begin() + static_cast<std::ptrdiff_t>(n));
  if (next.bytes.empty()) link_.arrivals.pop_front();
  co_return n;
}

asio::awaitable<TransportResult<void>> SimulatedTransport::disconnect() {
  ++link_.disconnects;
  link_.connected = false;
  co_return TransportResult<void>{};
}

}  // namespace bv::testkit
