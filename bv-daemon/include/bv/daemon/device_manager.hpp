#pragma once
// The device manager keeps one controller connection alive. A connect task opens the controller's
// transport, runs one link session to its end and then gives up or tries again after a back-off,
// looking for the controller elsewhere before every sixth attempt. An event pump beside each
// session folds the link's events into the `DeviceState` and hands them to the caller's
// callback. Every connect and disconnect starts a new generation; tasks of an older generation
// stop at their next check and never touch the state again.
//
// Locks: `connect_lock` comes first, then the state lock, the sender lock, the task lock or the
// lock of the tasks started. None is held across a wait, and none while the callback runs.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "bv/core/clock.hpp"
#include "bv/core/device.hpp"
#include "bv/core/device_wifi.hpp"
#include "bv/daemon/device_manager_port.hpp"
#include "bv/daemon/device_state.hpp"
#include "bv/link/commands.hpp"
#include "bv/link/events.hpp"
#include "bv/link/link.hpp"
#include "bv/transport/device_transport.hpp"
#include "bv/transport/transport_error.hpp"

namespace bv::daemon {

// How the connect task waits out its back-off. Tests give one that runs on fake time.
class AsyncSleeper {
 public:
  virtual ~AsyncSleeper() = default;
  virtual asio::awaitable<void> sleep_for(std::chrono::nanoseconds duration) = 0;
};

// Sleeps on a timer of the calling task's executor.
AsyncSleeper& system_async_sleeper();

// What the manager is built from; every member has the real default.
struct DeviceManagerParts {
  // Looks for controllers of the given kinds for at most the given time.
  std::function<asio::awaitable<std::vector<core::DiscoveredDevice>>(std::vector<core::TransportKind>,
                                                                      std::chrono::nanoseconds)>
      discover;
  // A new, unconnected transport for a found controller.
  std::function<transport::TransportResult<std::unique_ptr<transport::DeviceTransport>>(
      const core::DiscoveredDevice&)>
      open;
  // Both are used by the manager's tasks only, which end before the manager does.
  AsyncSleeper* sleeper = nullptr;                  // the back-off
  const core::MonotonicClock* link_clock = nullptr;  // the links' clock
  // How long `stop_fans` waits for the zero frame's write: what the link's closing steps give
  // that frame.
  std::chrono::nanoseconds stop_wait = link::kClosingWriteLimit;
};

namespace device_timing {
inline constexpr std::chrono::milliseconds kCloseQueueWait{200};
inline constexpr std::chrono::seconds kPreviousTaskWait{3};
// After an abort a task ends at its next wait; this bounds waiting for that.
inline constexpr std::chrono::seconds kAbortedTaskWait{2};
// The event pump ends once the link's sender is gone; this bounds waiting for it.
inline constexpr std::chrono::seconds kPumpWait{5};
inline constexpr std::chrono::milliseconds kRediscoveryTime{1500};
inline constexpr std::chrono::milliseconds kAfterReboot{2500};
inline constexpr std::uint32_t kRediscoveryEvery = 6;
}  // namespace device_timing

inline constexpr std::string_view kConnectionLostDuringUpdate = "Connection lost during firmware update.";
inline constexpr std::string_view kConnectionClosedDuringUpdate =
    "Connection closed during firmware update.";

class DeviceManager final : public DeviceManagerPort {
 public:
  static constexpr std::string_view kLogTarget = "bv_daemon::devices";

  explicit DeviceManager(DeviceManagerParts parts = {});
  // `stop`.
  ~DeviceManager() override;
  DeviceManager(const DeviceManager&) = delete;
  DeviceManager& operator=(const DeviceManager&) = delete;

  void connect(core::DiscoveredDevice device, DeviceEventCallback events) override;
  void disconnect() override;
  asio::awaitable<void> async_disconnect() override;
  // Ends the connection as `disconnect` does, then every task the manager started (connect
  // tasks, event pumps), and returns once they have ended: from then on nothing the parts lent
  // (the sleeper, the clock) or the event callbacks are used. Each wait is bounded; a task that
  // outlives it is logged. Blocks the calling thread; later connects start nothing.
  void stop();
  // Queues one command without waiting; false when there is no link or its queue is full or
  // closed. A queued reboot makes the normally ended link reconnect.
  bool send(link::LinkCommand command) override;
  void send_fans(const core::FanOutput& fans) override;
  bool stop_fans() override;
  DeviceState state() const override;
  bool ota_running() const override;
  // Starts a wireless update on the connected controller if it still is the one the caller
  // checked (`identity`) and no update runs.
  bool start_ota(std::shared_ptr<const std::vector<std::uint8_t>> image, std::uint16_t chunk_size,
                 const core::DeviceIdentity& identity) override;
  bool current(std::uint64_t generation) const;
  void found_by_search(const std::vector<core::DiscoveredDevice>& found) override;
  std::optional<core::DiscoveredDevice> linked_device() const override;

  std::uint64_t generation() const;
  // Reconnect attempts after a failed link.
  std::uint64_t reconnects() const override;
  // Fan updates lost to a full or closed command queue.
  std::uint64_t dropped_fan_updates() const override;

  // One event of generation `generation` as the pump handles it: applied and true while that
  // generation is current, ignored and false otherwise.
  bool accept_event(std::uint64_t generation, const link::LinkEvent& event);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

// ---- The rules, on plain values ------------------------------------------------------------

// One event into the state.
void apply_event(DeviceState& state, const link::LinkEvent& event);
// A failure into the state: failed, the error's texts, a running update failed.
void apply_failure(DeviceState& state, const transport::TransportError& error);
// One entry per SSID (the strongest), strongest first, SSIDs in byte order among equals.
std::vector<core::WifiNetwork> dedup_networks(std::vector<core::WifiNetwork> networks);
// Serial; TCP after TCP or while the controller's Wi-Fi is connected; Bluetooth LE after it.
std::vector<core::TransportKind> search_kinds(core::TransportKind last,
                                              const std::optional<core::DeviceWifiState>& wifi);
// 200, 500, 1000, 2000, 4000 ms for attempts 0 to 4, then 8000 ms.
std::chrono::milliseconds backoff_delay(std::uint32_t attempts);
// The controller to try after a search: the one with the known device id, else the one at the
// address in use, else the first likely controller; none keeps the current one.
std::optional<core::DiscoveredDevice> pick_rediscovered(const std::vector<core::DiscoveredDevice>& found,
                                                        const std::optional<std::string>& device_id,
                                                        const core::DiscoveredDevice& in_use);
// Whether the connect task tries again after a link that ended with this error.
bool retried(const transport::TransportError& error);
// Whether a link's failure says that something answered at its place, but not as a controller
// this application can talk to (a greeting answered with something else, another protocol).
bool answered_as_another(const transport::TransportError& error);
// What a link's failure counts as. A handshake that got no answer at all from a controller that
// identified itself before (`identified_before`) is a time-out: it hangs (a long flash write, a
// brown-out) and is tried again. Anything else stays what it is.
transport::TransportError counted_failure(const transport::TransportError& error, bool identified_before);

}  // namespace bv::daemon
