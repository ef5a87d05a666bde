#pragma once
// What the Daemon needs of this computer's remote client, the session in which it watches and
// steers another computer. The remote client implements it.

#include <optional>

#include "bv/daemon/ui_snapshot.hpp"

namespace bv::daemon {

class RemoteClientLink {
 public:
  virtual ~RemoteClientLink() = default;

  // The client's state is connected (taken under its state lock).
  virtual bool is_watching() const = 0;
  // The watched computer's last snapshot while it arrived less than 2 s ago; nothing otherwise.
  virtual std::optional<UiSnapshot> latest_snapshot() const = 0;
  // Whether `latest_snapshot` would return one, without copying it.
  virtual bool has_fresh_snapshot() const = 0;

  // Hand one request to the running session without waiting; false when it could not be queued
  // (no session, queue full or closed), and the request is then lost.
  virtual bool forward_master_scale(float percent) = 0;
  virtual bool forward_manual(float left, float right, bool linked) = 0;
  virtual bool forward_mute() = 0;
  virtual bool forward_unmute() = 0;
};

}  // namespace bv::daemon
