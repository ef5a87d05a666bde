// Latency of the fan path through a running link: from a SetFans command entering the queue to
// its frame's last byte leaving through a loopback TCP transport to the fake controller.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <benchmark/benchmark.h>

#include "bv/testkit/fake_controller.hpp"
#include "bv/link/link.hpp"
#include "bv/transport/tcp_transport.hpp"

namespace {

using namespace bv;
using namespace bv::transport;
using namespace bv::link;
using Clock = std::chrono::steady_clock;

// Passes everything to the TCP transport and notes when a fan frame has been written.
class TimedTransport final : public DeviceTransport {
 public:
  explicit TimedTransport(std::unique_ptr<DeviceTransport> inner) : inner_(std::move(inner)) {}
  core::TransportKind kind() const override { return inner_->kind(); }
  std::string address() const override { return inner_->address(); }
  asio::awaitable<TransportResult<void>> connect() override { co_return co_await inner_->connect(); }
  asio::awaitable<TransportResult<void>> send(std::span<const std::uint8_t> bytes,
                                              std::chrono::nanoseconds timeout) override {
    // The count goes up only after the inner send has completed, so the measured time includes the
    // write itself. The size check below keeps the type lookup inside the buffer.
    auto r = co_await inner_->send(bytes, timeout);
    // Frame type at offset 3: FanSetMulti.
    if (bytes.size() > 3 && bytes[3] == static_cast<std::uint8_t>(protocol::MessageType::FanSetMulti)) {
      // This release pairs with the acquire loads on the benchmark's thread.
      fan_frames_sent.fetch_add(1, std::memory_order_release);
    }
    co_return r;
  }
  asio::awaitable<TransportResult<std::size_t>> recv(std::span<std::uint8_t> buffer,
                                                     std::chrono::nanoseconds timeout) override {
    co_return co_await inner_->recv(buffer, timeout);
  }
  asio::awaitable<TransportResult<void>> disconnect() override { co_return co_await inner_->disconnect(); }

  // Static because the transport is moved into the link and the benchmark keeps no pointer to it.
  // It is not reset between runs, so readers compare it with an earlier value, not with zero.
  static inline std::atomic<std::uint64_t> fan_frames_sent{0};

 private:
  std::unique_ptr<DeviceTransport> inner_;
};

// Runs the link on a second thread while this one sends a command, waits for its frame and only
// then sends the next, so commands do not pile up in the queue and add to the latency.
void BM_SetFansToWire(benchmark::State& state) {
  auto controller = testkit::FakeController::listen_tcp();
  if (!controller) {
    state.SkipWithError(controller.error().c_str());
    return;
  }
  asio::io_context io;
  auto [command_tx, command_rx] = make_queue<LinkCommand>(kLinkCommandQueueSize);
  auto [event_tx, event_rx] = make_queue<LinkEvent>(kLinkEventQueueSize);
  std::atomic<bool> connected{false};
  auto transport = std::make_unique<TimedTransport>(std::make_unique<TcpTransport>((*controller)->address()));
  asio::co_spawn(io, run_link(std::move(transport), std::move(command_rx), std::move(event_tx)), asio::detached);
  // Keeps receiving events for the whole run, not just until the connection is up, so that the
  // event queue is drained.
  asio::co_spawn(
      io,
      [&, rx = std::move(event_rx)]() mutable -> asio::awaitable<void> {
        while (auto e = co_await rx.receive()) {
          if (auto* s = std::get_if<link_event::State>(&*e); s && s->state == core::ConnectionState::Connected) {
            connected = true;
          }
        }
      },
      asio::detached);
  // Started after both coroutines are spawned, since run() returns at once when the context has no
  // work.
  std::thread runner([&] { io.run(); });
  while (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::vector<double> latencies_us;
  std::uint16_t level = 0;
  for (auto _ : state) {
    // Read before the command is queued; otherwise a frame sent quickly could already be included
    // and the wait below would not end.
    const auto before = TimedTransport::fan_frames_sent.load(std::memory_order_acquire);
    level = static_cast<std::uint16_t>((level + 1) % 1000);  // always a change, so always sent
    const auto start = Clock::now();
    command_tx.try_send(link_command::SetFans{core::FanOutput{level, level, {}}});
    // Spins instead of sleeping, because a wake-up delay would distort a result measured in
    // microseconds.
    while (TimedTransport::fan_frames_sent.load(std::memory_order_acquire) == before) {
    }
    const auto elapsed = Clock::now() - start;
    latencies_us.push_back(std::chrono::duration<double, std::micro>(elapsed).count());
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
  }
  // The link has to end before the join, which waits for io.run() to run out of work. The join
  // must come before the return because the runner's thread uses io and connected, both locals
  // here.
  command_tx.try_send(link_command::Close{});
  command_tx.close();
  runner.join();

  std::sort(latencies_us.begin(), latencies_us.end());
  if (!latencies_us.empty()) {
    // With 5,000 sorted samples these are the elements at index 2,500 and 4,950.
    state.counters["p50_us"] = latencies_us[latencies_us.size() / 2];
    state.counters["p99_us"] = latencies_us[latencies_us.size() * 99 / 100];
  }
}
BENCHMARK(BM_SetFansToWire)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
