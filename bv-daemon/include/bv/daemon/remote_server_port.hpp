#pragma once
// What the Daemon needs of the phone-remote server at start-up. The remote server implements it.

#include <cstdint>
#include <functional>
#include <string>

namespace bv::daemon {

class RemoteServerPort {
 public:
  virtual ~RemoteServerPort() = default;

  // This server's instance id, fixed for the process; the remote client is given a copy so it
  // recognises this computer in a paired reply.
  virtual std::string instance_id() const = 0;
  // Starts listening on `port` in the background and returns at once. When the server cannot
  // start, `failed` is called (on whatever thread found out) with the error text.
  virtual void start_at_launch(std::uint16_t port, std::function<void(std::string)> failed) = 0;
};

}  // namespace bv::daemon
