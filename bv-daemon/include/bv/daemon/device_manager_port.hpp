#pragma once
// What the Daemon needs of the controller connection. The device manager implements it; the
// Daemon holds it shared and calls it from any thread.

#include "bv/core/device.hpp"
#include "bv/core/fan_output.hpp"
#include "bv/daemon/device_state.hpp"

namespace bv::daemon {

class DeviceManagerPort {
 public:
  virtual ~DeviceManagerPort() = default;

  // Offers one fan update to the running link without waiting; called on every engine tick.
  // Nothing is sent without a link or during an over-the-air update.
  virtual void send_fans(const core::FanOutput& fans) = 0;
  // A copy taken under the state's read lock. Called with the snapshot's write lock held, so it
  // must take no lock of the Daemon.
  virtual DeviceState state() const = 0;
  // While an over-the-air update is preparing, transferring, verifying or rebooting.
  virtual bool ota_running() const = 0;
  // Starts connecting in the background and returns at once.
  virtual void connect(core::DiscoveredDevice device) = 0;
};

}  // namespace bv::daemon
