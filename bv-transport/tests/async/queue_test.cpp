/*
 * Checks how the two ends of a bounded queue behave when handles are moved, copied or closed.
 * Closing one sender handle leaves its copies working, while close_queue ends the queue for both
 * ends at once. When the last sender closes, values already queued still come out first. The tests
 * use only the non-waiting try_ calls, so they need no executor.
 */
#include "bv/transport/async/queue.hpp"

#include <gtest/gtest.h>

#include <string>

namespace bv::transport {
namespace {

TEST(Queue, SendersThatWereClosedOrMovedFromFailCleanly) {
  auto [sender, receiver] = make_queue<std::string>(4);
  Sender<std::string> moved = std::move(sender);
  EXPECT_FALSE(sender.is_open());
  EXPECT_FALSE(sender.try_send("lost"));  // NOLINT(bugprone-use-after-move): what is tested
  EXPECT_TRUE(moved.try_send("kept"));
  Sender<std::string> copy = moved;
  copy.close();
  EXPECT_FALSE(copy.try_send("after close"));
  EXPECT_TRUE(moved.try_send("still open"));
  EXPECT_EQ(receiver.try_receive(), "kept");
  EXPECT_EQ(receiver.try_receive(), "still open");
  EXPECT_FALSE(receiver.try_receive());

  Receiver<std::string> moved_receiver = std::move(receiver);
  EXPECT_FALSE(receiver.try_receive());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(receiver.closed());        // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(receiver.size(), 0U);        // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(moved.try_send("to the new receiver"));
  EXPECT_EQ(moved_receiver.try_receive(), "to the new receiver");
}

TEST(Queue, CloseQueueEndsItAtOnceEvenWhenFull) {
  auto [sender, receiver] = make_queue<int>(2);
  EXPECT_TRUE(sender.try_send(1));
  EXPECT_TRUE(sender.try_send(2));
  EXPECT_FALSE(sender.try_send(3));
  EXPECT_FALSE(receiver.closed());
  sender.close_queue();
  EXPECT_TRUE(receiver.closed());
  // The queued 1 and 2 can no longer be received, unlike after close().
  EXPECT_FALSE(receiver.try_receive());
  EXPECT_FALSE(sender.try_send(4));
}

TEST(Queue, DroppingTheLastSenderClosesOnlyOnceDrained) {
  auto [sender, receiver] = make_queue<int>(2);
  EXPECT_TRUE(sender.try_send(7));
  sender.close();
  // The 7 is still queued; taking it is what turns closed() true.
  EXPECT_FALSE(receiver.closed());
  EXPECT_EQ(receiver.try_receive(), 7);
  EXPECT_TRUE(receiver.closed());
}

}  // namespace
}  // namespace bv::transport
