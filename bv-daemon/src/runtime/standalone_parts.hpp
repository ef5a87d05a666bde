#pragma once
// The parts a Daemon runs with when it is not given its own: no controller connection, no
// phone-remote server, not watching another computer. Each reports what it cannot do instead of
// pretending to do it.

#include <memory>
#include <string>

#include "bv/daemon/device_manager_port.hpp"
#include "bv/daemon/remote_client_link.hpp"
#include "bv/daemon/remote_server_port.hpp"

namespace bv::daemon::standalone {

std::shared_ptr<RemoteServerPort> remote_server();
std::shared_ptr<DeviceManagerPort> devices();
std::shared_ptr<RemoteClientLink> remote_client();

}  // namespace bv::daemon::standalone
