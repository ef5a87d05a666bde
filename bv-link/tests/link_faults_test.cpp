// A controller that stops reading or goes silent, on the simulated transport's fake time: the
// link ends within its bound through its closing steps, and Close works with a full queue.

#include <gtest/gtest.h>

#include "link_harness.hpp"

using namespace bv;
using namespace bv::transport;
using namespace bv::link;
using namespace std::chrono_literals;
using bv::link::test::LinkHarness;
using core::ConnectionState;

namespace {

core::FanOutput fans(std::uint16_t level) {
  core::FanOutput f;
  f.left = level;
  f.right = level;
  return f;
}

TEST(LinkFaults, AControllerThatStopsReadingEndsTheLinkWithATimeout) {
  LinkHarness h;
  core::MonoTime stopped{};
  h.run([&](LinkHarness& l) -> asio::awaitable<void> {
    co_await l.wait_for<link_event::Identified>();
    co_await l.pass(300ms);
    l.sim.reading = false;
    stopped = l.sim.clock.now();
    l.send(link_command::SetFans{fans(1234)});
    co_await l.pass(10s);
  });
  ASSERT_TRUE(h.finished);
  ASSERT_FALSE(h.result);
  EXPECT_EQ(h.result.error().kind(), TransportErrorKind::Timeout);
  EXPECT_GE(h.sim.timed_out_sends, 1);
  // The write that failed waited out the dead-link bound; the zero-fan frame after it waits for
  // nothing.
  EXPECT_GE(h.event_times.back() - stopped, kDeadLinkBound);
  EXPECT_LE(h.event_times.back() - stopped, kDeadLinkBound + 100ms);
  EXPECT_EQ(h.states().back(), ConnectionState::Failed);
  EXPECT_EQ(h.sim.disconnects, 1);
}

TEST(LinkFaults, CloseEndsTheLinkAlsoWithAFullQueueAndAPeerThatReadsNothing) {
  LinkHarness h;
  core::MonoTime closed{};
  std::size_t queued = 0;
  h.run([&](LinkHarness& l) -> asio::awaitable<void> {
    co_await l.wait_for<link_event::Identified>();
    l.sim.reading = false;
    for (std::uint16_t i = 1; l.send(link_command::SetFans{fans(i)}); ++i) ++queued;
    EXPECT_FALSE(l.send(link_command::Close{}));  // no room for it
    l.close_queue();
    closed = l.sim.clock.now();
    co_await l.pass(30s);
  });
  EXPECT_GE(queued, kLinkCommandQueueSize - 1);
  ASSERT_TRUE(h.finished);
  EXPECT_NE(h.states().back(), ConnectionState::Connected);
  // The link ends at once; only the zero-fan frame waits out its closing limit.
  EXPECT_LE(h.event_times.back() - closed, kClosingWriteLimit + 100ms);
}

TEST(LinkFaults, ASilentControllerEndsTheLinkAfterThreeSecondsAndALiveOneDoesNot) {
  LinkHarness h;
  core::MonoTime silent{};
  bool alive_after_ten_seconds = false;
  h.run([&](LinkHarness& l) -> asio::awaitable<void> {
    co_await l.wait_for<link_event::Identified>();
    // Answering every heartbeat, the link stays up however long it runs.
    co_await l.pass(10s);
    alive_after_ten_seconds = !l.finished;
    l.sim.controller.options().answering = false;  // goes silent
    silent = l.sim.clock.now();
    co_await l.pass(10s);
  });
  EXPECT_TRUE(alive_after_ten_seconds);
  ASSERT_TRUE(h.finished);
  ASSERT_FALSE(h.result);
  EXPECT_EQ(h.result.error().kind(), TransportErrorKind::Timeout);
  EXPECT_EQ(h.states().back(), ConnectionState::Failed);
  // The last byte came just before the silence began: the end follows about 3 s later.
  const auto took = h.event_times.back() - silent;
  EXPECT_GE(took, 2800ms);
  EXPECT_LE(took, 3500ms);
}

}  // namespace
