#pragma once
// The application-update paths over the running Daemon and the desktop around it, shared by the
// two commands and the automatic task started at start-up.

#include <memory>

#include "bv/app/commands/dispatcher.hpp"
#include "bv/update/app_update.hpp"

namespace bv::daemon {
class Daemon;
}

namespace bv::app::commands {

// The platform's updater when it gives one, else this build's configuration.
update::ObtainUpdater updater_source(std::shared_ptr<const Platform> platform);

// The Daemon's settings, restart rule and controller; the firmware permit; the platform's events
// and restart.
std::shared_ptr<update::UpdateHost> update_host(std::shared_ptr<daemon::Daemon> daemon,
                                                std::shared_ptr<const Platform> platform);

}  // namespace bv::app::commands
