/*
 * Lets the runtime tests drive a Daemon without a real controller, network peer or waiting time.
 * Rig passes its fakes to Daemon::create through the factories in parts(), and the tests then use
 * the same objects to set state or read back what was recorded. The client fake does not exist
 * until create() has run. read_back() loads the settings file independently of the daemon, to
 * check what was really saved.
 */
#pragma once
// A Daemon on fake time in a temporary configuration folder, with recording stand-ins for the
// controller connection, the phone-remote server and the remote client.

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bv/core/clock.hpp"
#include "bv/daemon/daemon.hpp"
#include "bv/daemon/persistence.hpp"
#include "bv/testkit/temp_folder.hpp"

namespace bv::daemon::testing {

namespace fs = std::filesystem;

using ::bv::testkit::TempFolder;

// Records what the Daemon offers the controller; its state is set by the test.
class FakeDevices final : public DeviceManagerPort {
 public:
  // Each entry in ticks_at_send belongs to an output in sent. The two line up by index as long as
  // the daemon pointer was set before the first send.
  void send_fans(const core::FanOutput& fans) override {
    std::lock_guard lock(mutex_);
    sent.push_back(fans);
    if (daemon != nullptr) ticks_at_send.push_back(daemon->ticks());
  }
  // Taken as written at once.
  bool stop_fans() override {
    // Leaves a default-constructed output in the record. The lock is taken inside send_fans, and
    // std::mutex is not recursive, so locking here as well would deadlock.
    send_fans(core::FanOutput{});
    return true;
  }
  DeviceState state() const override {
    std::lock_guard lock(mutex_);
    // Copied out under the lock, so a test that changes device_state has to hold mutex_ while it
    // does so.
    return device_state;
  }
  bool ota_running() const override { return ota.load(); }
  void connect(core::DiscoveredDevice device, DeviceEventCallback) override {
    std::lock_guard lock(mutex_);
    // The event callback is dropped, so this fake never reports device events back to the daemon.
    connected.push_back(std::move(device));
  }
  void found_by_search(const std::vector<core::DiscoveredDevice>&) override {}
  void disconnect() override { disconnects.fetch_add(1); }
  asio::awaitable<void> async_disconnect() override {
    // Shares the counter with disconnect(). An asio awaitable starts suspended, so the count rises
    // when it is awaited, not when the function is called.
    disconnects.fetch_add(1);
    co_return;
  }
  bool send(link::LinkCommand) override { return false; }
  bool start_ota(std::shared_ptr<const std::vector<std::uint8_t>>, std::uint16_t,
                 const core::DeviceIdentity&) override {
    // Every update is refused. A test that needs one in progress sets the ota flag instead.
    return false;
  }
  std::optional<core::DiscoveredDevice> linked_device() const override { return std::nullopt; }
  std::uint64_t reconnects() const override { return reconnect_count.load(); }
  std::uint64_t dropped_fan_updates() const override { return 0; }

  mutable std::mutex mutex_;
  // Not owned, and only valid while the created daemon lives. Null until Rig::create sets it, and
  // until then no ticks are recorded.
  const Daemon* daemon = nullptr;
  std::vector<core::FanOutput> sent;
  std::vector<std::uint64_t> ticks_at_send;
  std::vector<core::DiscoveredDevice> connected;
  DeviceState device_state;
  std::atomic<bool> ota{false};
  std::atomic<int> disconnects{0};
  std::atomic<std::uint64_t> reconnect_count{0};
};

class FakeRemoteServer final : public RemoteServerPort {
 public:
  std::string instance_id() const override { return "5b1f0c1e-7a47-4a43-9d61-3f0f2a2b9c11"; }
  void start_at_launch(std::uint16_t port, std::function<void(std::string)> failed) override {
    // The port is recorded even when the start fails. A failure set by the test is reported
    // straight away, before this call returns.
    started_on.push_back(port);
    if (failure) failed(*failure);
  }
  void stop() override { stops.fetch_add(1); }
  std::atomic<int> stops{0};
  std::vector<std::uint16_t> started_on;
  std::optional<std::string> failure;
};

// A remote client whose session state the test sets: watching or not, a fresh snapshot or not.
class FakeRemoteClient final : public RemoteClientLink {
 public:
  explicit FakeRemoteClient(std::string id) : identity(std::move(id)) {}
  bool is_watching() const override { return watching; }
  std::optional<UiSnapshot> latest_snapshot() const override {
    // The same flag answers has_fresh_snapshot(), so the two can never disagree.
    if (fresh) return snapshot;
    return std::nullopt;
  }
  bool has_fresh_snapshot() const override { return fresh; }
  bool forward_master_scale(float percent) override {
    // The forwarding calls all report success and leave one line each, for example "setMasterScale
    // 50.000000" for 50.
    requests.push_back("setMasterScale " + std::to_string(percent));
    return true;
  }
  bool forward_manual(float left, float right, bool linked) override {
    requests.push_back("setManual " + std::to_string(left) + " " + std::to_string(right) +
                       (linked ? " linked" : " unlinked"));
    return true;
  }
  bool forward_mute() override {
    requests.push_back("mute");
    return true;
  }
  bool forward_unmute() override {
    requests.push_back("unmute");
    return true;
  }
  void disconnect() override {
    requests.push_back("disconnect");
    // Ends the watching state too, so later mode changes are no longer forwarded.
    watching = false;
  }

  std::string identity;
  bool watching = false;
  bool fresh = false;
  UiSnapshot snapshot;
  std::vector<std::string> requests;
};

struct Rig {
  core::FakeMonotonicClock clock;
  core::FakeWallClock wall;
  // Bound to the clock above, which therefore has to be declared first.
  core::FakeSleeper sleeper{clock};
  std::shared_ptr<FakeDevices> devices = std::make_shared<FakeDevices>();
  std::shared_ptr<FakeRemoteServer> server = std::make_shared<FakeRemoteServer>();
  std::shared_ptr<FakeRemoteClient> client;
  std::vector<std::string> built;  // the order in which the parts were made
  std::atomic<bool> permit_held{false};

  // The parts hold raw pointers to the clocks and sleeper, and the factories capture this. The Rig
  // must therefore stay in place and outlive the daemon made from it.
  DaemonParts parts() {
    DaemonParts p;
    p.monotonic = &clock;
    p.wall = &wall;
    p.sleeper = &sleeper;
    p.remote_server = [this] {
      built.push_back("server");
      return server;
    };
    p.devices = [this] {
      built.push_back("devices");
      return devices;
    };
    p.remote_client = [this](const std::string& instance) {
      built.push_back("client");
      // Kept in the Rig as well, so a test can steer the very client the daemon uses.
      client = std::make_shared<FakeRemoteClient>(instance);
      return client;
    };
    // Read at each call, so a test can change permit_held after the daemon has been created.
    p.firmware_permit_held = [this] { return permit_held.load(); };
    return p;
  }

  Daemon::Created create(const fs::path& config_dir) {
    Daemon::Created created = Daemon::create(config_dir, parts());
    // Only possible once create() has returned, so anything sent during creation would carry no
    // tick.
    devices->daemon = created.daemon.get();
    return created;
  }
};

// The settings file as the next start would read it.
inline PersistedState read_back(const fs::path& config_dir) {
  return persistence::load(config_dir).state;
}

}  // namespace bv::daemon::testing
