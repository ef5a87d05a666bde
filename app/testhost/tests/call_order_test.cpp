// The bridge calls of one page run reach the shell in the order they were sent, whatever order
// their requests arrive in; a call that never comes holds the later ones only until the deadline.
#include "bv/app/testhost/call_order.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace bv::app::testhost {
namespace {

using namespace std::chrono_literals;

// Waits (with a deadline) until `count` calls are parked in enter().
bool parked(const CallOrder& order, std::size_t count) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (order.waiting() != count) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(CallTicket, ReadsRunAndNumberAndRefusesAnythingElse) {
  const auto ticket = parse_call_ticket("lq3x-9f2a:17");
  ASSERT_TRUE(ticket);
  EXPECT_EQ(ticket->run, "lq3x-9f2a");
  EXPECT_EQ(ticket->number, 17U);
  for (const char* bad : {"", "run", ":3", "run:", "run:x", "run:-1", "run:1 ", "ru n:1", "r/n:1",
                          "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa:1"}) {
    EXPECT_FALSE(parse_call_ticket(bad)) << bad;
  }
}

TEST(CallOrder, LaterCallsThatArriveFirstWaitForTheEarlierOnes) {
  // A deadline far beyond any wait here: the order may not depend on how busy the machine is.
  CallOrder order(10min);
  std::mutex mutex;
  std::vector<std::uint64_t> handed;
  auto call = [&](std::uint64_t number) {
    const CallTicket ticket{"page", number};
    order.enter(ticket);
    {
      std::lock_guard lock(mutex);
      handed.push_back(number);
    }
    order.leave(ticket);
  };
  // Calls 2 and 1 arrive before call 0.
  std::thread second([&] { call(2); });
  ASSERT_TRUE(parked(order, 1));
  std::thread first([&] { call(1); });
  ASSERT_TRUE(parked(order, 2));
  call(0);
  first.join();
  second.join();
  EXPECT_EQ(handed, (std::vector<std::uint64_t>{0, 1, 2}));

  // A number already past (a request repeated late) passes at once.
  call(1);
  EXPECT_EQ(handed.back(), 1U);
  EXPECT_EQ(order.waiting(), 0U);
}

TEST(CallOrder, ACallThatNeverComesHoldsTheNextOnlyUntilTheDeadline) {
  CallOrder order(20ms);
  order.enter({"page", 1});  // call 0 was lost
  order.leave({"page", 1});
  order.enter({"page", 0});  // late: passes, and moves nothing back
  order.leave({"page", 0});
  EXPECT_EQ(order.waiting(), 0U);
  order.enter({"page", 2});
  order.leave({"page", 2});
}

}  // namespace
}  // namespace bv::app::testhost
