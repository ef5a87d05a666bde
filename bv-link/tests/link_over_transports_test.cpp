// The link task over the real transports, against the fake controller on loopback TCP and on a
// pseudo-terminal. Timing here is real, so assertions are about what happens, not when.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "bv/testkit/fake_controller.hpp"
#include "bv/testkit/poll_until.hpp"
#include "bv/link/link.hpp"
#include "bv/transport/serial_transport.hpp"
#include "bv/transport/tcp_transport.hpp"

using namespace bv;
using namespace bv::transport;
using namespace bv::link;
using namespace std::chrono_literals;

namespace {

enum class Carrier { Tcp, Pty };

std::unique_ptr<testkit::FakeController> make_controller(Carrier carrier, testkit::FakeControllerOptions options) {
  auto c = carrier == Carrier::Tcp ? testkit::FakeController::listen_tcp(options)
                                   : testkit::FakeController::open_pty(options);
  EXPECT_TRUE(c) << (c ? "" : c.error());
  return c ? std::move(*c) : nullptr;
}

std::unique_ptr<DeviceTransport> open_transport(Carrier carrier, const testkit::FakeController& controller) {
  if (carrier == Carrier::Tcp) return std::make_unique<TcpTransport>(controller.address());
  return std::make_unique<SerialTransport>(controller.address());
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

struct RealLink {
  asio::io_context io;
  std::vector<LinkEvent> events;
  TransportResult<void> result = std::unexpected(TransportError(error::Io{"not run"}));

  template <class Script>
  void run(std::unique_ptr<DeviceTransport> transport, Script script) {
    auto [command_tx, command_rx] = make_queue<LinkCommand>(kLinkCommandQueueSize);
    auto [event_tx, event_rx] = make_queue<LinkEvent>(kLinkEventQueueSize);
    asio::co_spawn(
        io,
        [this, t = std::move(transport), rx = std::move(command_rx), tx = std::move(event_tx)]() mutable
        -> asio::awaitable<void> { result = co_await run_link(std::move(t), std::move(rx), std::move(tx)); },
        asio::detached);
    asio::co_spawn(
        io,
        [this, rx = std::move(event_rx)]() mutable -> asio::awaitable<void> {
          while (auto e = co_await rx.receive()) events.push_back(*e);
        },
        asio::detached);
    asio::co_spawn(
        io,
        [this, script, tx = std::move(command_tx)]() mutable -> asio::awaitable<void> {
          co_await script(tx, *this);
          tx.try_send(link_command::Close{});
        },
        asio::detached);
    io.run();
  }

  asio::awaitable<void> until_identified() {
    const auto identified = [this] {
      return std::any_of(events.begin(), events.end(),
                         [](const LinkEvent& e) { return std::holds_alternative<link_event::Identified>(e); });
    };
    EXPECT_TRUE(co_await testkit::poll_until(identified)) << "the link never identified the controller";
  }
  std::size_t status_events() const {
    std::size_t n = 0;
    for (const auto& e : events) n += std::holds_alternative<link_event::Status>(e) ? 1 : 0;
    return n;
  }
};

class LinkOverTransport : public ::testing::TestWithParam<Carrier> {};

}  // namespace

TEST_P(LinkOverTransport, FullSessionWithFansAndClose) {
  auto controller = make_controller(GetParam(), {});
  ASSERT_TRUE(controller);
  RealLink link;
  link.run(open_transport(GetParam(), *controller),
           [&](LinkCommandSender& tx, RealLink& l) -> asio::awaitable<void> {
             co_await l.until_identified();
             tx.try_send(link_command::SetFans{core::FanOutput{600, 300, {10, 20, 30, 40}}});
             co_await sleep_for(300ms);
           });
  ASSERT_TRUE(link.result) << link.result.error().technical_text();
  ASSERT_TRUE(controller->wait_until([](const testkit::FakeControllerCore& core) {
    return !core.received().empty() && std::holds_alternative<protocol::FanSet>(core.received().back());
  }));
  auto multi = controller->received_of<protocol::FanSetMulti>();
  ASSERT_EQ(multi.size(), 1u);
  EXPECT_EQ(multi[0], (protocol::FanSetMulti{{600, 300, 10, 20, 30, 40}, 1}));
  EXPECT_EQ(controller->received_of<protocol::FanSet>().back(), (protocol::FanSet{0, 0, 2}));
  EXPECT_FALSE(controller->received_of<protocol::Heartbeat>().empty());
  EXPECT_EQ(controller->received_of<protocol::GetConfig>().size(), 1u);
}

TEST_P(LinkOverTransport, NoBytesAreLostWhileCommandsArriveInBursts) {
  auto controller = make_controller(GetParam(), {});
  ASSERT_TRUE(controller);
  constexpr int kStatusFrames = 200;
  RealLink link;
  std::thread sender;
  link.run(open_transport(GetParam(), *controller),
           [&](LinkCommandSender& tx, RealLink& l) -> asio::awaitable<void> {
             co_await l.until_identified();
             sender = std::thread([&] {
               for (int i = 0; i < kStatusFrames; ++i) {
                 controller->send_status();
                 if (i % 10 == 0) std::this_thread::sleep_for(1ms);
               }
             });
             // Bursts of commands race the reads the whole time.
             for (int burst = 0; burst < 40; ++burst) {
               for (int i = 0; i < 20; ++i) {
                 tx.try_send(link_command::SetFans{core::FanOutput{static_cast<std::uint16_t>(burst * 20 + i), 0, {}}});
               }
               co_await sleep_for(2ms);
             }
             const auto all_status = [&] { return l.status_events() >= kStatusFrames; };
             co_await testkit::poll_until(all_status);
           });
  sender.join();
  EXPECT_EQ(link.status_events(), static_cast<std::size_t>(kStatusFrames));
}

INSTANTIATE_TEST_SUITE_P(Carriers, LinkOverTransport, ::testing::Values(Carrier::Tcp, Carrier::Pty),
                         [](const auto& info) { return info.param == Carrier::Tcp ? "Tcp" : "Pty"; });

namespace {

core::ConnectionState last_state(const RealLink& link) {
  core::ConnectionState last = core::ConnectionState::Disconnected;
  for (const auto& e : link.events) {
    if (const auto* s = std::get_if<link_event::State>(&e)) last = s->state;
  }
  return last;
}

}  // namespace

// The bounds below are generous (a loaded two-core machine); what matters is that the link ends
// at all, and through its closing steps.
TEST_P(LinkOverTransport, AControllerThatStopsReadingEndsTheLink) {
  auto controller = make_controller(GetParam(), {});
  ASSERT_TRUE(controller);
  RealLink link;
  const auto started = std::chrono::steady_clock::now();
  link.run(open_transport(GetParam(), *controller),
           [&](LinkCommandSender& tx, RealLink& l) -> asio::awaitable<void> {
             co_await l.until_identified();
             controller->set_reading(false);
             // Frames keep coming until the buffers between host and controller are full and a
             // write cannot finish in time.
             std::uint16_t level = 0;
             for (int round = 0; round < 4000 && last_state(l) == core::ConnectionState::Connected; ++round) {
               while (tx.try_send(link_command::SetFans{core::FanOutput{++level, level, {}}})) {
               }
               co_await sleep_for(5ms);
             }
           });
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(link.result);
  EXPECT_EQ(link.result.error().kind(), TransportErrorKind::Timeout) << link.result.error().technical_text();
  EXPECT_EQ(last_state(link), core::ConnectionState::Failed);
  EXPECT_LT(took, 30s);
}

TEST_P(LinkOverTransport, CloseEndsTheLinkWithAFullQueueAndAControllerThatReadsNothing) {
  auto controller = make_controller(GetParam(), {});
  ASSERT_TRUE(controller);
  RealLink link;
  std::chrono::steady_clock::time_point closed{};
  link.run(open_transport(GetParam(), *controller),
           [&](LinkCommandSender& tx, RealLink& l) -> asio::awaitable<void> {
             co_await l.until_identified();
             controller->set_reading(false);
             std::uint16_t level = 0;
             while (tx.try_send(link_command::SetFans{core::FanOutput{++level, level, {}}})) {
             }
             EXPECT_FALSE(tx.try_send(link_command::Close{}));
             tx.close_queue();
             closed = std::chrono::steady_clock::now();
             co_return;
           });
  EXPECT_LT(std::chrono::steady_clock::now() - closed, 20s);
  EXPECT_NE(last_state(link), core::ConnectionState::Connected);
}

TEST_P(LinkOverTransport, ASilentControllerEndsTheLinkAsATimeout) {
  auto controller = make_controller(GetParam(), {});
  ASSERT_TRUE(controller);
  RealLink link;
  link.run(open_transport(GetParam(), *controller),
           [&](LinkCommandSender&, RealLink& l) -> asio::awaitable<void> {
             co_await l.until_identified();
             controller->go_silent();
             for (int i = 0; i < 2000 && last_state(l) == core::ConnectionState::Connected; ++i) {
               co_await sleep_for(10ms);
             }
           });
  ASSERT_FALSE(link.result);
  EXPECT_EQ(link.result.error().kind(), TransportErrorKind::Timeout);
  EXPECT_EQ(last_state(link), core::ConnectionState::Failed);
}

// ---- A controller that pauses reading, on a pseudo-terminal -----------------------------------

namespace {

using std::chrono::steady_clock;

// Stands in for the frames a paused controller has left unread: a second writer on the
// pseudo-terminal fills the buffer between host and controller to the brim, so that the pause
// starts with the link's next write waiting, however fast or slow the machine. Open it before the
// link opens the port (the port is exclusive from then on).
class PtyBufferFiller {
 public:
  explicit PtyBufferFiller(const std::string& slave_path)
      : fd_(::open(slave_path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
  ~PtyBufferFiller() {
    if (fd_ >= 0) ::close(fd_);
  }
  PtyBufferFiller(const PtyBufferFiller&) = delete;
  PtyBufferFiller& operator=(const PtyBufferFiller&) = delete;

  bool opened() const { return fd_ >= 0; }
  // Writes zero bytes (garbage that the controller's decoder skips) until the buffer takes no
  // more. For a moment after a write the kernel still moves bytes on towards the controller's
  // side, which makes room again: the filling goes on until no room has come for 300 ms. Returns
  // how many bytes it took.
  std::size_t fill() {
    std::size_t total = fill_once();
    pollfd room{fd_, POLLOUT, 0};
    while (::poll(&room, 1, 300) > 0) total += fill_once();
    return total;
  }

 private:
  std::size_t fill_once() {
    const std::array<std::uint8_t, 512> zeros{};
    std::size_t total = 0;
    while (true) {
      const ssize_t n = ::write(fd_, zeros.data(), zeros.size());
      if (n > 0) {
        total += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return total;
      }
    }
  }

  int fd_;
};

// The fake controller on a pseudo-terminal, still sending statuses while it does not read (so
// that only the writes can end the link), with the filler opened before the link.
struct PausingController {
  PausingController() {
    testkit::FakeControllerOptions options;
    options.status_interval = 100ms;
    controller = make_controller(Carrier::Pty, options);
    if (controller) filler.emplace(controller->address());
  }
  bool ready() const { return controller && filler && filler->opened(); }

  // Runs `link` to its end; `during_pause` starts once the link is up and the controller has
  // stopped reading, with everything the host writes from then on waiting.
  template <class Script>
  void run(RealLink& link, Script during_pause) {
    link.run(open_transport(Carrier::Pty, *controller),
             [this, during_pause](LinkCommandSender& tx, RealLink& l) -> asio::awaitable<void> {
               co_await l.until_identified();
               controller->set_reading(false);
               EXPECT_GT(filler->fill(), 0u);
               co_await during_pause(tx, l);
             });
  }

  std::unique_ptr<testkit::FakeController> controller;
  std::optional<PtyBufferFiller> filler;
};

core::FanOutput level_of(std::uint16_t level) { return core::FanOutput{level, level, {}}; }

}  // namespace

TEST(LinkPausedReading, APauseOfOneAndAHalfSecondsKeepsTheLinkAndTheNewestLevelFollowsIt) {
  PausingController paused;
  ASSERT_TRUE(paused.ready());
  auto& controller = *paused.controller;
  constexpr std::uint16_t kFirstPauseLevel = 400;
  std::uint16_t newest = 0;
  bool connected_after_pause = false;
  std::uint16_t applied_after_pause = 0;
  RealLink link;
  paused.run(link, [&](LinkCommandSender& tx, RealLink& l) -> asio::awaitable<void> {
    // The engine goes on at 100 Hz for the 1.5 s the controller does not read.
    const auto started = steady_clock::now();
    for (std::uint16_t level = kFirstPauseLevel; steady_clock::now() - started < 1500ms; ++level) {
      tx.try_send(link_command::SetFans{level_of(level)});
      newest = level;
      co_await sleep_for(10ms);
    }
    connected_after_pause = last_state(l) == core::ConnectionState::Connected;
    controller.set_reading(true);
    for (int i = 0; i < 500 && controller.applied()[0] != newest; ++i) co_await sleep_for(10ms);
    // Read before the link closes: its closing frame sets the fans to zero.
    applied_after_pause = controller.applied()[0];
  });
  EXPECT_TRUE(connected_after_pause);
  ASSERT_TRUE(link.result) << link.result.error().technical_text();
  EXPECT_EQ(last_state(link), core::ConnectionState::Disconnected);
  EXPECT_EQ(controller.connections(), 1u);
  EXPECT_EQ(applied_after_pause, newest);
  // No backlog: the levels that came while a write waited replaced each other instead of
  // queueing, so right after the last level written before the wait (or the one under way) the
  // controller got the newest, most of the pause's levels later.
  std::vector<std::uint16_t> from_pause;
  for (const auto& frame : controller.received_of<protocol::FanSetMulti>()) {
    if (frame.outputs[0] >= kFirstPauseLevel) from_pause.push_back(frame.outputs[0]);
  }
  ASSERT_FALSE(from_pause.empty());
  EXPECT_EQ(from_pause.back(), newest);
  if (from_pause.size() >= 2) {
    const int skipped = newest - from_pause[from_pause.size() - 2] - 1;
    EXPECT_GT(skipped, (newest - kFirstPauseLevel) / 2) << testing::PrintToString(from_pause);
  }
}

TEST(LinkPausedReading, AControllerThatNeverReadsAgainEndsTheLinkWithinFiveSeconds) {
  PausingController paused;
  ASSERT_TRUE(paused.ready());
  steady_clock::time_point started{};
  steady_clock::time_point ended{};
  RealLink link;
  paused.run(link, [&](LinkCommandSender& tx, RealLink& l) -> asio::awaitable<void> {
    started = steady_clock::now();
    for (std::uint16_t level = 0; last_state(l) == core::ConnectionState::Connected &&
                                  steady_clock::now() - started < 20s;
         level = static_cast<std::uint16_t>((level + 1) % 1000)) {
      tx.try_send(link_command::SetFans{level_of(level)});
      co_await sleep_for(10ms);
    }
    ended = steady_clock::now();
  });
  ASSERT_FALSE(link.result);
  EXPECT_EQ(link.result.error().kind(), TransportErrorKind::Timeout) << link.result.error().technical_text();
  EXPECT_EQ(last_state(link), core::ConnectionState::Failed);
  // A write waits out the dead-link bound before the link gives up; the closing steps then wait
  // for nothing.
  EXPECT_GE(ended - started, kDeadLinkBound);
  EXPECT_LT(ended - started, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(ended - started).count() << " ms";
}

TEST(LinkPausedReading, CloseDuringAPauseEndsTheLinkWithinItsClosingLimit) {
  for (const bool close_queue : {false, true}) {
    SCOPED_TRACE(close_queue ? "the queue closed" : "a queued Close");
    PausingController paused;
    ASSERT_TRUE(paused.ready());
    bool connected_before_close = false;
    steady_clock::time_point closed{};
    RealLink link;
    paused.run(link, [&](LinkCommandSender& tx, RealLink& l) -> asio::awaitable<void> {
      // A second of fan levels: the link waits in a write all along.
      for (std::uint16_t level = 1; level <= 100; ++level) {
        tx.try_send(link_command::SetFans{level_of(level)});
        co_await sleep_for(10ms);
      }
      connected_before_close = last_state(l) == core::ConnectionState::Connected;
      closed = steady_clock::now();
      if (close_queue) {
        tx.close_queue();
      } else {
        EXPECT_TRUE(tx.try_send(link_command::Close{}));
      }
    });
    const auto took = steady_clock::now() - closed;
    EXPECT_TRUE(connected_before_close);
    ASSERT_TRUE(link.result) << link.result.error().technical_text();
    EXPECT_EQ(last_state(link), core::ConnectionState::Disconnected);
    // The zero-fan frame gets the closing limit, then the disconnect also ends the waiting write.
    EXPECT_LT(took, kClosingWriteLimit + 1s);
  }
}
