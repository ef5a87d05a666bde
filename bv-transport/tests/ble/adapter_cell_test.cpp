// The shared adapter cell: only successes are stored, one caller opens at a time, and waiting
// callers use the stored adapter or try themselves after a failure.

#include <gtest/gtest.h>

#include <deque>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include "bv/testkit/run_awaitable.hpp"
#include "bv/transport/ble_adapter.hpp"
#include "bv/testkit/env_guard.hpp"

namespace bv::transport::ble_test {
namespace {

using testkit::EnvGuard;

using namespace std::chrono_literals;

class NoScanAdapter final : public ble::Adapter {
 public:
  asio::awaitable<ble::BleResult<void>> start_scan(std::vector<std::string>) override {
    co_return ble::BleResult<void>{};
  }
  asio::awaitable<ble::BleResult<void>> stop_scan() override { co_return ble::BleResult<void>{}; }
  asio::awaitable<ble::BleResult<std::vector<std::shared_ptr<ble::Peripheral>>>> peripherals()
      override {
    co_return std::vector<std::shared_ptr<ble::Peripheral>>{};
  }
};

// What successive openings of the adapter list give: an error text, an empty list, or an adapter.
struct Outcome {
  enum Kind { Fails, Empty, Adapter } kind;
  std::string text;
};

// Each central answers its adapter list after a short wait, so that callers overlap.
struct Script {
  // Taken from the front, one for each adapters() call. A test must list at least as many as the
  // openings it causes, because front() on an empty deque is undefined.
  std::deque<Outcome> outcomes;
  // Counts the centrals made, which is how the tests see how many openings the cell began.
  int centrals = 0;
  std::shared_ptr<ble::Adapter> adapter = std::make_shared<NoScanAdapter>();
};

// Holds the script by reference, so the script must outlive each central made from it.
class ScriptedCentral final : public ble::BleCentral {
 public:
  explicit ScriptedCentral(Script& script) : script_(script) {}
  asio::awaitable<ble::BleResult<std::vector<std::shared_ptr<ble::Adapter>>>> adapters() override {
    asio::steady_timer timer(co_await asio::this_coro::executor, 5ms);
    co_await timer.async_wait(asio::use_awaitable);
    // Copied rather than referenced: pop_front destroys the element, and its text is still read
    // below.
    const auto outcome = script_.outcomes.front();
    script_.outcomes.pop_front();
    switch (outcome.kind) {
      case Outcome::Fails:
        co_return std::unexpected(ble::ble_failure(outcome.text));
      case Outcome::Empty:
        co_return std::vector<std::shared_ptr<ble::Adapter>>{};
      case Outcome::Adapter:
        break;
    }
    co_return std::vector<std::shared_ptr<ble::Adapter>>{script_.adapter};
  }

 private:
  Script& script_;
};

// The lambda captures the script by reference. The tests declare the script before the cell, so it
// is destroyed after it.
ble::AdapterCell cell_for(Script& script) {
  return ble::AdapterCell([&script] {
    ++script.centrals;
    return std::make_shared<ScriptedCentral>(script);
  });
}

class AdapterCellTest : public ::testing::Test {
  // Unset for each test; a value such as "1" in the developer's environment would make get() fail
  // before the script is used.
  EnvGuard enabled_{"BORVANE_DISABLE_BLE", std::nullopt};
};

TEST_F(AdapterCellTest, FailuresAreNotStoredTheFirstSuccessIs) {
  Script script;
  script.outcomes = {{Outcome::Fails, "org.bluez was not provided"}, {Outcome::Empty, ""},
                     {Outcome::Adapter, ""}};
  auto cell = cell_for(script);
  asio::io_context io;

  auto first = testkit::run_awaitable(io, cell.get("test"));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), TransportError{error::Bluetooth{"org.bluez was not provided"}});
  EXPECT_FALSE(cell.filled());

  auto second = testkit::run_awaitable(io, cell.get("test"));
  ASSERT_FALSE(second);
  // The central succeeded here with an empty list. The cell turns that into an error, and the text
  // is the cell's own, not the script's.
  EXPECT_EQ(second.error(), TransportError{error::Bluetooth{"no Bluetooth adapter"}});

  auto third = testkit::run_awaitable(io, cell.get("test"));
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, script.adapter);
  EXPECT_TRUE(cell.filled());

  auto fourth = testkit::run_awaitable(io, cell.get("test"));
  ASSERT_TRUE(fourth);
  EXPECT_EQ(*fourth, script.adapter);
  EXPECT_EQ(script.centrals, 3);  // the stored adapter needs no new central
}

TEST_F(AdapterCellTest, CallersArrivingDuringAnOpeningShareItsSuccess) {
  Script script;
  // One outcome for three callers: a second opening would find the deque empty.
  script.outcomes = {{Outcome::Adapter, ""}};
  auto cell = cell_for(script);
  asio::io_context io;
  // co_spawn only queues the work; the coroutines advance inside io.run() on this thread. Calling
  // get() on a future before run() would block forever.
  auto a = asio::co_spawn(io, cell.get("a"), asio::use_future);
  auto b = asio::co_spawn(io, cell.get("b"), asio::use_future);
  auto c = asio::co_spawn(io, cell.get("c"), asio::use_future);
  io.run();
  for (auto* f : {&a, &b, &c}) {
    auto got = f->get();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, script.adapter);
  }
  EXPECT_EQ(script.centrals, 1);
}

TEST_F(AdapterCellTest, AfterAFailedOpeningAWaitingCallerTriesItself) {
  Script script;
  // The first opening takes "busy" and fails for a alone. b, which was waiting, then opens a
  // second central and takes the adapter, so two centrals are made and b never sees the error of
  // a.
  script.outcomes = {{Outcome::Fails, "busy"}, {Outcome::Adapter, ""}};
  auto cell = cell_for(script);
  asio::io_context io;
  auto a = asio::co_spawn(io, cell.get("a"), asio::use_future);
  auto b = asio::co_spawn(io, cell.get("b"), asio::use_future);
  io.run();
  auto first = a.get();
  auto second = b.get();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), TransportError{error::Bluetooth{"busy"}});
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, script.adapter);
  EXPECT_EQ(script.centrals, 2);
}

}  // namespace
}  // namespace bv::transport::ble_test
