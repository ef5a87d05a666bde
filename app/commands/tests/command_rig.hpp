#pragma once
// A headless Daemon in a temporary configuration folder behind a dispatcher, with a recording
// login-item hook, the real device manager, a controller search that sees no serial port and
// sweeps only loopback (Bluetooth off), events recorded with the control mode of their moment, a
// cache folder inside the temporary folder, and an asynchronous runtime of its own.

#include <unistd.h>

#include <chrono>
#include <expected>
#include <optional>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bv/app/commands/async_runtime.hpp"
#include "bv/app/commands/dispatcher.hpp"
#include "bv/app/commands/firmware_permit.hpp"
#include "bv/app/commands/startup.hpp"
#include "bv/daemon/daemon.hpp"
#include "bv/daemon/device_manager.hpp"
#include "bv/daemon/remote_server.hpp"
#include "bv/heartbeat/heartbeat.hpp"
#include "bv/testkit/env_guard.hpp"
#include "bv/testkit/loopback.hpp"
#include "bv/transport/registry.hpp"
#include "bv/testkit/temp_folder.hpp"

namespace bv::app::commands::testing {

namespace fs = std::filesystem;
using shell::Reply;

using ::bv::testkit::TempFolder;

// A deadline for replies that come from another thread; generous, so a busy machine cannot fail
// a test by being slow.
inline constexpr std::chrono::seconds kReplyDeadline{60};

// Waits (bounded) for a condition that another thread makes true.
inline bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kReplyDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

struct Answer {
  Reply reply;
  std::thread::id thread;        // where the reply was given
  bool before_return = false;    // given while invoke was still running
};

class CommandRig {
 public:
  struct Search {
    std::chrono::nanoseconds limit;
    std::vector<core::TransportKind> kinds;
  };

  // `backoff`: the device manager's waits between connection attempts (real time when null);
  // `runtime_threads`: the asynchronous commands' threads (two, as in the application).
  explicit CommandRig(bv::daemon::AsyncSleeper* backoff = nullptr, unsigned runtime_threads = 2)
      : runtime(runtime_threads) {
    // Every search, the commands' and the device manager's own, goes through the one recording
    // hook; it holds only the shared record, since a device manager task may outlive the rig.
    record_->discovery.serial_ports = [] { return std::vector<serial::ListedPort>{}; };
    record_->discovery.tcp_prefix = [] { return std::optional<std::string>("127.0.0."); };
    // Not the controller port, where a fake of another program on this machine may listen.
    record_->discovery.tcp.port = quiet_port_.port();
    record_->discovery.tcp.min_outer_timeout = std::chrono::milliseconds(0);
    DiscoverFn discover = [record = record_](std::chrono::nanoseconds limit, std::vector<core::TransportKind> kinds,
                                             std::vector<core::DiscoveredDevice> linked) {
      transport::DiscoverySettings settings;
      {
        std::lock_guard lock(record->mutex);
        record->searches.push_back({limit, kinds});
        settings = record->discovery;
      }
      settings.linked = std::move(linked);
      return transport::discover(limit, std::move(kinds), std::move(settings));
    };
    // The phone remote listens on loopback only.
    daemon = create_daemon(folder.path(), DeviceHooks{.discover = discover, .backoff = backoff}, "127.0.0.1").daemon;
    state = std::make_shared<AppState>(std::string(kAppVersion), daemon,
                                       heartbeat::Heartbeat::create(std::string(kAppVersion), std::nullopt));
    Platform platform;
    platform.sync_autostart = [this](bool enabled) {
      std::lock_guard lock(mutex);
      autostart_calls.push_back(enabled);
    };
    platform.discover = std::move(discover);
    platform.emit = [this](std::string_view event, std::string payload) {
      // The control mode at the moment of the event shows what the wind did around it.
      const bv::daemon::ControlMode mode = daemon->control_mode();
      std::lock_guard lock(mutex);
      events.push_back({std::string(event), std::move(payload), mode});
    };
    platform.cache_dir = [this]() -> std::expected<std::string, std::string> {
      std::lock_guard lock(mutex);
      if (!cache_dir) return std::unexpected(std::string("no cache folder in this test"));
      return cache_dir->string();
    };
    dispatcher = std::make_unique<Dispatcher>(state, runtime.executor(), std::move(platform));
  }
  ~CommandRig() {
    dispatcher.reset();
    runtime.finish();
    daemon->devices().disconnect();
  }

  Answer answer(std::string_view name, std::string args = "{}") {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    auto returned = std::make_shared<std::atomic<bool>>(false);
    dispatcher->invoke(name, std::move(args), [promise, returned](Reply reply) {
      promise->set_value(Answer{std::move(reply), std::this_thread::get_id(), !returned->load()});
    });
    returned->store(true);
    if (future.wait_for(kReplyDeadline) != std::future_status::ready) {
      ADD_FAILURE() << "no reply from " << name;
      return Answer{Reply::rejection("no reply"), {}, false};
    }
    return future.get();
  }
  Reply call(std::string_view name, std::string args = "{}") { return answer(name, std::move(args)).reply; }

  fs::path settings_file() const { return folder.path() / "borvane.json"; }

  struct Event {
    std::string name;
    std::string payload;
    bv::daemon::ControlMode mode;
  };
  std::vector<Event> recorded_events() {
    std::lock_guard lock(mutex);
    return events;
  }

  testkit::EnvGuard no_bluetooth{"BORVANE_DISABLE_BLE", "1"};
  TempFolder folder;
  std::shared_ptr<bv::daemon::Daemon> daemon;
  std::shared_ptr<AppState> state;
  AsyncRuntime runtime;
  std::unique_ptr<Dispatcher> dispatcher;

 private:
  struct Record {
    std::mutex mutex;
    transport::DiscoverySettings discovery;  // under `mutex`
    std::vector<Search> searches;            // under `mutex`
  };
  std::shared_ptr<Record> record_ = std::make_shared<Record>();
  // A loopback port on which nothing listens while the rig lives: the search's default.
  testkit::ClosedLoopbackPort quiet_port_ = testkit::ClosedLoopbackPort::open().value();

 public:
  std::mutex& mutex = record_->mutex;
  std::vector<bool> autostart_calls;                           // under `mutex`
  transport::DiscoverySettings& discovery = record_->discovery;  // under `mutex`
  std::vector<Search>& searches = record_->searches;            // under `mutex`
  std::vector<Event> events;                                   // under `mutex`
  std::optional<fs::path> cache_dir = folder.path() / "cache";  // under `mutex`
};

inline nlohmann::json parsed(const Reply& reply) { return nlohmann::json::parse(reply.text); }

// A rig whose phone remote listens on any free loopback port once started.
struct RemoteRig : CommandRig {
  RemoteRig() { (void)daemon->update_app_settings([](bv::daemon::AppSettings& s) { s.remotePort = 0; }); }
  ~RemoteRig() { daemon->shutdown(); }
};

// The port the rig's running phone-remote server listens on; 0 when it does not run.
inline std::uint16_t bound_port(CommandRig& rig) {
  auto& server = dynamic_cast<bv::daemon::RemoteServer&>(rig.daemon->remote_server());
  return server.bound_port().value_or(0);
}

// Waits (bounded) until the controller connection reaches `state`.
inline bool wait_for_connection(CommandRig& rig, core::ConnectionState state) {
  return eventually([&] { return rig.daemon->devices().state().connection == state; });
}

}  // namespace bv::app::commands::testing
