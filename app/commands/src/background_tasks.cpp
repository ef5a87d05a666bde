/*
 * Starts the update and heartbeat threads over the shared Daemon and ends them again, and sets the
 * environment that confines test programs to loopback.
 */
#include "bv/app/commands/background_tasks.hpp"

#include <stdlib.h>

#include "bv/heartbeat/endpoint.hpp"
#include "bv/heartbeat/heartbeat.hpp"
#include "bv/http/client.hpp"
#include "bv/update/app_update.hpp"
#include "bv/update/build_config.hpp"
#include "bv/app/commands/update_host.hpp"

namespace bv::app::commands {

BackgroundTasks BackgroundTasks::start(const std::shared_ptr<AppState>& state, std::shared_ptr<const Platform> platform) {
  BackgroundTasks tasks;
  tasks.autoupdate_ = update::autoupdate::spawn(updater_source(platform),
                                                update_host(state->shared_daemon(), platform),
                                                {.website_host = update::website_host()});
  tasks.heartbeat_ = heartbeat::Heartbeat::spawn(state->shared_heartbeat(), state->heartbeat_host());
  return tasks;
}

// The tasks end one after the other: the heartbeat is asked to stop only once the update thread
// has been joined. The joinable check skips tasks never started, moved away or already joined.
void BackgroundTasks::stop() {
  for (std::jthread* task : {&autoupdate_, &heartbeat_}) {
    if (!task->joinable()) continue;
    task->request_stop();
    task->join();
  }
}

// Call it before other threads start, because setenv can race with their reads of the environment.
void confine_to_loopback() {
  ::setenv(http::kLoopbackOnlyVariable, "1", 1);
  // An existing value is kept (overwrite 0): a test points them at its own loopback server.
  ::setenv(update::kUpdateEndpointVariable, "", 0);
  ::setenv(heartbeat::kEndpointVariable, "", 0);
}

}  // namespace bv::app::commands
