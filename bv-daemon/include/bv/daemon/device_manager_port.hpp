#pragma once
// What the Daemon needs of the controller connection. The device manager implements it; the
// Daemon holds it shared and calls it from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "bv/core/device.hpp"
#include "bv/core/fan_output.hpp"
#include "bv/daemon/device_state.hpp"
#include "bv/link/commands.hpp"
#include "bv/link/events.hpp"

namespace bv::daemon {

// Given every event of the running link after it was folded into the state, on a background
// task, with no lock of the device manager held.
using DeviceEventCallback = std::function<void(const link::LinkEvent&)>;

class DeviceManagerPort {
 public:
  virtual ~DeviceManagerPort() = default;

  // Offers one fan update to the running link without waiting; called on every engine tick.
  // Nothing is sent without a link or during an over-the-air update.
  virtual void send_fans(const core::FanOutput& fans) = 0;
  // The zero fan frame of the orderly stop, then a wait until the link has written it (or given
  // it up), so that the fans' settle counts from when the controller can have it; true once it
  // was written. The wait is bounded (the device manager's `stop_wait`) and none is made without
  // a connected controller; nothing is sent during an over-the-air update. Blocks the calling
  // thread meanwhile, as `disconnect` does.
  virtual bool stop_fans() = 0;
  // A copy taken under the state's read lock. Called with the snapshot's write lock held, so it
  // must take no lock of the Daemon.
  virtual DeviceState state() const = 0;
  // While an over-the-air update is preparing, transferring, verifying or rebooting.
  virtual bool ota_running() const = 0;
  // Starts connecting in the background and returns at once; the previous link is closed by the
  // new connection's task. `events` sees every event of the links this connection runs. A place
  // where a controller identified itself before is waited for when it hangs at the handshake,
  // unless the user chose it from a search made since (`found_by_search`) or something else
  // answered there since: then a silent device there fails as one that did not identify itself.
  virtual void connect(core::DiscoveredDevice device, DeviceEventCallback events) = 0;
  // What a search of the user's has just listed (the controller list they choose from).
  virtual void found_by_search(const std::vector<core::DiscoveredDevice>& found) = 0;
  // Ends the connection and returns when its link has stopped (a few seconds at most); the final
  // state is disconnected. Blocks the calling thread meanwhile: for plain threads.
  virtual void disconnect() = 0;
  // The same for a task: it waits without holding its executor's thread.
  virtual asio::awaitable<void> async_disconnect() = 0;
  // Queues one command for the running link without waiting; false when there is no link or
  // its queue is full or closed.
  virtual bool send(link::LinkCommand command) = 0;
  // Starts a wireless update if the connected controller is still `identity` and none runs.
  virtual bool start_ota(std::shared_ptr<const std::vector<std::uint8_t>> image, std::uint16_t chunk_size,
                         const core::DeviceIdentity& identity) = 0;
  // The controller a link is open to (from its connect to its end), if any: a search must not
  // reach out to it, since a controller takes a new connection as its new session.
  virtual std::optional<core::DiscoveredDevice> linked_device() const = 0;
  // Reconnect attempts after a failed link, and fan updates lost to a full or closed queue.
  virtual std::uint64_t reconnects() const = 0;
  virtual std::uint64_t dropped_fan_updates() const = 0;
};

}  // namespace bv::daemon
