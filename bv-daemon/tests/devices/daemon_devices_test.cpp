// The Daemon with the real device manager: the events it takes from the link, the disconnect on
// request, the orderly stop as the controller sees it, and no Daemon kept alive by its links.

#include <array>
#include <filesystem>
#include <mutex>
#include <thread>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "../runtime/daemon_rig.hpp"
#include "bv/daemon/daemon.hpp"
#include "bv/testkit/fake_controller.hpp"
#include "bv/testkit/run_awaitable.hpp"
#include "device_fixture.hpp"

using namespace bv;
using namespace bv::daemon;
using namespace bv::daemon::testing;
namespace ev = bv::link::link_event;

namespace {

using Clock = std::chrono::steady_clock;

// The Daemon's sleeper: sleeps as the system does, and counts the shutdown's settles, apart
// those that began once the gate had seen a zero frame written, and notes when the last began.
class SettleProbe final : public core::Sleeper {
 public:
  explicit SettleProbe(const ZeroFrameGate& gate) : gate_(gate) {}
  int settles() const {
    std::lock_guard lock(mutex_);
    return settles_;
  }
  int settles_after_the_write() const {
    std::lock_guard lock(mutex_);
    return after_the_write_;
  }
  Clock::time_point began() const {
    std::lock_guard lock(mutex_);
    return began_;
  }

 private:
  bool wait_until(core::MonoTime deadline, std::stop_token stop) override {
    return core::system_sleeper().sleep_until(deadline, std::move(stop));
  }
  bool wait_for(core::Nanos duration, std::stop_token stop) override {
    if (duration == Daemon::kShutdownFanSettle) {
      std::lock_guard lock(mutex_);
      if (gate_.zero_written()) ++after_the_write_;
      ++settles_;
      began_ = Clock::now();
    }
    return core::system_sleeper().sleep_for(duration, std::move(stop));
  }

  const ZeroFrameGate& gate_;
  mutable std::mutex mutex_;
  int settles_ = 0;
  int after_the_write_ = 0;
  Clock::time_point began_{};
};

struct DaemonWithController {
  TempFolder dir;
  GatedSleeper back_off;
  std::shared_ptr<ZeroFrameGate> gate = std::make_shared<ZeroFrameGate>();
  SettleProbe settle{*gate};
  std::shared_ptr<DeviceManager> manager;
  std::shared_ptr<Daemon> daemon;

  // `stop_wait`: how long the shutdown waits for the zero frame's write.
  explicit DaemonWithController(std::chrono::nanoseconds stop_wait = link::kClosingWriteLimit) {
    DeviceManagerParts parts;
    parts.sleeper = &back_off;
    parts.open = gated_open(gate);
    parts.stop_wait = stop_wait;
    manager = std::make_shared<DeviceManager>(std::move(parts));
    DaemonParts daemon_parts;
    daemon_parts.sleeper = &settle;
    daemon_parts.devices = [m = manager] { return m; };
    daemon = Daemon::create(dir.path(), std::move(daemon_parts)).daemon;
  }
  bool connected() const {
    return eventually([&] { return manager->state().connection == core::ConnectionState::Connected; });
  }
  // Connected, with the engine driving the fans at a manual level: the next zero frame is the
  // shutdown's.
  bool driving(const testkit::FakeController& fake) {
    daemon->start();
    daemon->connect_device(fake.device());
    if (!connected()) return false;
    daemon->set_control_mode(control::Manual{60.0F, 60.0F, true});
    return fake.wait_until([](const testkit::FakeControllerCore& c) { return c.applied()[0] >= 500; });
  }
};

}  // namespace

// With the engine thread driving the fans at a manual level: no tick may follow the zero frame
// with the smoothed fall of the fans.
TEST(DaemonShutdown, WithTheEngineRunningTheZeroFrameIsTheLastLevelAndTheClose140msLater) {
  auto fake = tcp_controller();
  ASSERT_TRUE(fake);
  DaemonWithController rig;
  const auto settings_file = rig.dir.path() / "borvane.json";
  ASSERT_FALSE(std::filesystem::exists(settings_file));

  rig.daemon->start();
  rig.daemon->connect_device(fake->device());
  ASSERT_TRUE(rig.connected());
  rig.daemon->set_control_mode(control::Manual{60.0F, 60.0F, true});
  ASSERT_TRUE(fake->wait_until([](const testkit::FakeControllerCore& c) {
    return c.applied()[0] >= 500 && c.applied()[1] >= 500;
  }));

  const auto began = Clock::now();
  rig.daemon->shutdown();

  EXPECT_TRUE(fake->wait_for_disconnect());
  EXPECT_EQ(testkit::fan_stop_fault(fake->fan_frames(), began, 140ms), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(settings_file));
  EXPECT_EQ(rig.manager->state().connection, core::ConnectionState::Disconnected);
  EXPECT_TRUE(rig.daemon->control_mode().is_disabled());
  EXPECT_EQ(fake->applied(), (std::array<std::uint16_t, 6>{}));
}

// A controller slow to take the zero frame: the time the fans get to run down begins once the
// frame is written, not when the Daemon handed it to the link.
TEST(DaemonShutdown, TheSettleBeginsOnlyOnceTheZeroFrameIsWritten) {
  auto fake = tcp_controller();
  ASSERT_TRUE(fake);
  // A wait for the write that ran into its limit would be a broken test.
  DaemonWithController rig(testkit::kWaitLimit);
  ASSERT_TRUE(rig.driving(*fake));

  rig.gate->hold();
  std::thread shutting_down([&] { rig.daemon->shutdown(); });
  const bool held = rig.gate->wait_held();
  const int settles_while_held = rig.settle.settles();
  rig.gate->release();
  shutting_down.join();

  ASSERT_TRUE(held);
  EXPECT_EQ(settles_while_held, 0);
  EXPECT_EQ(rig.settle.settles(), 1);
  EXPECT_EQ(rig.settle.settles_after_the_write(), 1);
  EXPECT_TRUE(fake->wait_for_disconnect());
  EXPECT_EQ(fake->applied(), (std::array<std::uint16_t, 6>{}));
}

// A controller that never takes the zero frame: the settle begins once the wait for the write
// has run out, the stop is held up by the link's closing limit twice (that wait, then the
// link's closing steps) and the settle, and everything else still happens.
TEST(DaemonShutdown, AZeroFrameThatIsNeverWrittenHoldsTheStopUpOnlyForItsLimits) {
  auto fake = tcp_controller();
  ASSERT_TRUE(fake);
  DaemonWithController rig;
  ASSERT_TRUE(rig.driving(*fake));

  rig.gate->hold();
  const auto began = Clock::now();
  rig.daemon->shutdown();
  const auto took = Clock::now() - began;

  EXPECT_FALSE(rig.gate->zero_written());
  EXPECT_EQ(rig.settle.settles(), 1);
  EXPECT_EQ(rig.manager->state().connection, core::ConnectionState::Disconnected);
  EXPECT_TRUE(fake->wait_for_disconnect());
  EXPECT_TRUE(std::filesystem::exists(rig.dir.path() / "borvane.json"));
  EXPECT_GE(rig.settle.began() - began, link::kClosingWriteLimit);
  // Well before the write itself would be given up as a dead link's.
  EXPECT_LT(took, transport::kDeadLinkBound)
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

TEST(DaemonShutdown, TwoAtOnceAndAThirdLaterDoNoHarm) {
  auto fake = tcp_controller();
  ASSERT_TRUE(fake);
  DaemonWithController rig;
  rig.daemon->start();
  rig.daemon->connect_device(fake->device());
  ASSERT_TRUE(rig.connected());

  std::thread a([&] { rig.daemon->shutdown(); });
  std::thread b([&] { rig.daemon->shutdown(); });
  a.join();
  b.join();
  EXPECT_TRUE(fake->wait_for_disconnect());
  EXPECT_TRUE(std::filesystem::exists(rig.dir.path() / "borvane.json"));
  const std::uint64_t ticks = rig.daemon->ticks();
  rig.daemon->shutdown();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(rig.daemon->ticks(), ticks);  // the engine stays stopped
  EXPECT_EQ(rig.manager->state().connection, core::ConnectionState::Disconnected);
  EXPECT_EQ(fake->connections(), 1u);
}

TEST(DaemonShutdown, WhileWatchingAnotherComputerMutesItAndStillStopsTheLocalWind) {
  Rig rig;
  TempFolder dir;
  auto created = rig.create(dir.path());
  rig.client->watching = true;
  rig.client->fresh = true;
  created.daemon->set_control_mode_local(control::Telemetry{});
  created.daemon->shutdown();
  ASSERT_GE(rig.client->requests.size(), 2u);
  EXPECT_EQ(rig.client->requests.front(), "mute");
  EXPECT_EQ(rig.client->requests.back(), "disconnect");
  EXPECT_TRUE(created.daemon->inputs().mode.read([](const ControlMode& m) { return m.is_disabled(); }));
  ASSERT_FALSE(rig.devices->sent.empty());
  EXPECT_EQ(rig.devices->sent.back(), core::FanOutput{});
  EXPECT_EQ(rig.devices->disconnects.load(), 1);
  EXPECT_EQ(rig.server->stops.load(), 1);
  EXPECT_EQ(rig.sleeper.sleeps() > 0, true);
}

TEST(DaemonDevices, TheEventCallbackRecordsFirmwareTextsAndResumesTheWindAfterAnUpdate) {
  DaemonWithController rig;
  Daemon& d = *rig.daemon;
  d.on_device_event(ev::Log{1, "heap low"});
  d.on_device_event(ev::Log{9, "chatter"});
  d.on_device_event(ev::Error{26, "fan stalled"});
  d.on_device_event(ev::Error{3, "x"});
  const auto events = d.diagnostics().events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].level, "warn");
  EXPECT_EQ(events[0].source, "firmware");
  EXPECT_EQ(events[0].message, "heap low");
  EXPECT_EQ(events[1].level, "trace");
  EXPECT_EQ(events[2].level, "error");
  EXPECT_EQ(events[2].message, "[0x001a] fan stalled");
  EXPECT_EQ(events[3].message, "[0x0003] x");

  d.set_control_mode(control::Telemetry{});
  d.mute_for_firmware();
  d.on_device_event(ev::Ota{core::OtaProgress::verifying()});
  EXPECT_TRUE(d.control_mode().is_disabled());
  d.on_device_event(ev::Ota{core::OtaProgress::failed("no")});
  EXPECT_FALSE(d.control_mode().is_disabled());
  d.set_control_mode(control::Disabled{});
  d.on_device_event(ev::Ota{core::OtaProgress::done(10)});  // not muted for firmware: nothing
  EXPECT_TRUE(d.control_mode().is_disabled());
}

TEST(DaemonDevices, TheControllersLogReachesTheRingThroughTheLink) {
  auto fake = tcp_controller();
  ASSERT_TRUE(fake);
  DaemonWithController rig;
  rig.daemon->connect_device(fake->device());
  ASSERT_TRUE(rig.connected());
  protocol::Log line;
  line.level = 2;
  line.message = "wifi up";
  ASSERT_TRUE(fake->send(line));
  ASSERT_TRUE(eventually([&] {
    for (const auto& e : rig.daemon->diagnostics().events()) {
      if (e.source == "firmware" && e.message == "wifi up" && e.level == "info") return true;
    }
    return false;
  }));
  asio::io_context io;
  testkit::run_awaitable(io, rig.daemon->disconnect_device());
  EXPECT_TRUE(fake->wait_for_disconnect());
  const auto events = rig.daemon->diagnostics().events();
  EXPECT_EQ(events.back().message, "disconnected");
  EXPECT_EQ(events.back().source, "device");
}

TEST(DaemonDevices, DisconnectWithNothingConnectedStillRecordsIt) {
  DaemonWithController rig;
  asio::io_context io;
  testkit::run_awaitable(io, rig.daemon->disconnect_device());
  const auto events = rig.daemon->diagnostics().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, "info");
  EXPECT_EQ(events[0].message, "disconnected");
  EXPECT_EQ(rig.manager->state().connection, core::ConnectionState::Disconnected);
}

// Daemon -> manager -> connect task -> callback must not lead back to the Daemon.
TEST(DaemonDevices, ALinkKeepsNoDaemonAlive) {
  auto fake = tcp_controller();
  ASSERT_TRUE(fake);
  for (std::size_t i = 0; i < 12; ++i) {
    TempFolder dir;
    std::weak_ptr<Daemon> weak;
    {
      DaemonParts parts;
      parts.devices = [] { return std::make_shared<DeviceManager>(); };
      auto daemon = Daemon::create(dir.path(), std::move(parts)).daemon;
      weak = daemon;
      daemon->connect_device(fake->device());
      ASSERT_TRUE(eventually([&] {
        return daemon->devices().state().connection == core::ConnectionState::Connected;
      }));
    }
    EXPECT_TRUE(eventually([&] { return weak.expired(); })) << i;
    // Dropping the manager ends its link.
    EXPECT_TRUE(fake->wait_for_disconnect()) << i;
  }
}
