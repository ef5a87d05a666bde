#pragma once
// Runs one link against a simulated controller on fake time, with a test script that sends
// commands and waits for link time to pass.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "bv/testkit/simulated_transport.hpp"
#include "bv/link/link.hpp"

namespace bv::link::test {

using transport::make_queue;
using transport::TransportError;
using transport::TransportResult;
namespace error = transport::error;

using namespace std::chrono_literals;

class LinkHarness {
 public:
  explicit LinkHarness(testkit::FakeControllerOptions options = {},
                       core::TransportKind kind = core::TransportKind::Serial)
      : sim(std::move(options)), kind_(kind) {}

  using Script = std::function<asio::awaitable<void>(LinkHarness&)>;

  // Runs the link to its end. The script runs beside it; when the script returns, the command
  // queue is dropped (which ends the link like Close) unless `keep_queue` is set.
  void run(Script script) {
    auto [command_tx, command_rx] = make_queue<LinkCommand>(kLinkCommandQueueSize);
    auto [event_tx, event_rx] = make_queue<LinkEvent>(kLinkEventQueueSize);
    commands_.emplace(std::move(command_tx));
    auto transport = std::make_unique<testkit::SimulatedTransport>(sim, kind_);
    transport_ = transport.get();
    asio::co_spawn(
        io_,
        [this, transport = std::move(transport), rx = std::move(command_rx),
         tx = std::move(event_tx)]() mutable -> asio::awaitable<void> {
          result = co_await run_link(std::move(transport), std::move(rx), std::move(tx), sim.clock);
          finished = true;
        },
        asio::detached);
    asio::co_spawn(
        io_,
        [this, rx = std::move(event_rx)]() mutable -> asio::awaitable<void> {
          while (auto event = co_await rx.receive()) {
            events.push_back(*event);
            event_times.push_back(sim.clock.now());
          }
        },
        asio::detached);
    asio::co_spawn(
        io_,
        [this, script = std::move(script)]() -> asio::awaitable<void> {
          co_await script(*this);
          commands_.reset();
        },
        asio::detached);
    io_.run();
  }

  bool send(LinkCommand command) { return commands_->try_send(std::move(command)); }
  // Closes the command queue at once (what the runtime does when `Close` does not fit).
  void close_queue() { commands_->close_queue(); }

  // Lets the link run until `duration` of link time has passed (or the link has ended).
  asio::awaitable<void> pass(std::chrono::nanoseconds duration) {
    const auto until = sim.clock.now() + duration;
    while (sim.clock.now() < until && !finished) co_await yield();
  }
  // Lets the link run until an event of type E has arrived (or the link has ended).
  template <class E>
  asio::awaitable<void> wait_for() {
    while (!finished && count<E>() == 0) co_await yield();
  }
  asio::awaitable<void> yield() { co_await asio::post(io_, asio::use_awaitable); }

  template <class E>
  std::size_t count() const {
    std::size_t n = 0;
    for (const auto& e : events) n += std::holds_alternative<E>(e) ? 1 : 0;
    return n;
  }
  template <class E>
  std::vector<E> all() const {
    std::vector<E> out;
    for (const auto& e : events) {
      if (auto* x = std::get_if<E>(&e)) out.push_back(*x);
    }
    return out;
  }
  std::vector<core::ConnectionState> states() const {
    std::vector<core::ConnectionState> out;
    for (const auto& s : all<link_event::State>()) out.push_back(s.state);
    return out;
  }
  template <class M>
  std::vector<M> sent() const {
    std::vector<M> out;
    for (const auto& m : sim.sent_messages()) {
      if (auto* x = std::get_if<M>(&m)) out.push_back(*x);
    }
    return out;
  }

  testkit::SimulatedLink sim;
  std::vector<LinkEvent> events;
  std::vector<core::MonoTime> event_times;
  TransportResult<void> result = std::unexpected(TransportError(error::Io{"link did not run"}));
  bool finished = false;
  testkit::SimulatedTransport* transport() { return transport_; }

 private:
  core::TransportKind kind_;
  asio::io_context io_;
  std::optional<LinkCommandSender> commands_;
  testkit::SimulatedTransport* transport_ = nullptr;
};

}  // namespace bv::link::test
