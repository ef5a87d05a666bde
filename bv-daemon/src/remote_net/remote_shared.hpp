#pragma once
// The state the server, its accept loop and every session share.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "bv/daemon/remote_guard.hpp"
#include "bv/daemon/remote_server.hpp"
#include "refusal_log.hpp"
#include "remote_io.hpp"

namespace bv::daemon {

// Profile pins asked for by phones: written through at most once per spacing; a pin that comes
// sooner waits (only the latest one) and is written when the spacing has passed or the server
// stops.
class PinSaver {
 public:
  PinSaver(const core::MonotonicClock& clock, std::chrono::nanoseconds spacing)
      : clock_(&clock), spacing_(spacing) {}
  // True when the pin was written now; false when it waits for its turn (on `executor`, with
  // `owner`, which holds this saver, kept alive until then).
  bool submit(const std::shared_ptr<Daemon>& daemon, std::optional<std::string> profile_id,
              const asio::any_io_executor& executor, std::shared_ptr<void> owner);
  // Writes a waiting pin now.
  void flush();

 private:
  void write(Daemon& daemon, std::optional<std::string> profile_id);
  const core::MonotonicClock* clock_;
  std::chrono::nanoseconds spacing_;
  std::mutex mutex_;
  std::optional<core::MonoTime> last_write_;
  bool scheduled_ = false;
  std::optional<std::optional<std::string>> pending_;
  std::weak_ptr<Daemon> pending_daemon_;
};

struct RemoteServer::Shared {
  explicit Shared(RemoteServerOptions o)
      : options(std::move(o)),
        gate(*options.clock, options.limits),
        refusals(*options.clock),
        pins(*options.clock, options.pin_save_spacing) {}

  const RemoteServerOptions options;
  std::string instance;

  mutable std::mutex daemon_mutex;
  std::weak_ptr<Daemon> daemon;
  std::shared_ptr<Daemon> lock_daemon() const {
    std::lock_guard lock(daemon_mutex);
    return daemon.lock();
  }

  remote_io::Generation generation;
  mutable std::mutex clients_mutex;
  std::vector<std::string> clients;
  PairingGate gate;
  RefusalLog refusals;
  std::atomic<bool> enabled{false};
  std::atomic<int> bound_port{-1};

  // The accept loop and paired sessions still running, so that stop can wait for them.
  std::mutex tasks_mutex;
  std::condition_variable tasks_done;
  std::size_t tasks = 0;

  PinSaver pins;
};

// Counts one running task for as long as it lives.
class TaskCount {
 public:
  explicit TaskCount(std::shared_ptr<RemoteServer::Shared> shared) : shared_(std::move(shared)) {
    std::lock_guard lock(shared_->tasks_mutex);
    ++shared_->tasks;
  }
  ~TaskCount() {
    std::lock_guard lock(shared_->tasks_mutex);
    if (--shared_->tasks == 0) shared_->tasks_done.notify_all();
  }
  TaskCount(const TaskCount&) = delete;
  TaskCount& operator=(const TaskCount&) = delete;

 private:
  std::shared_ptr<RemoteServer::Shared> shared_;
};

// Where an accepted connection comes from: its address, the source it counts as, and the address
// with its port for the log.
struct PeerOrigin {
  std::string ip;
  std::string source;
  std::string text;
};

// One accepted connection, from accept to its end. It holds the unpaired place `ticket` until
// it pairs or ends; `evicted` wakes it when it has to give that place up.
asio::awaitable<void> run_session(std::shared_ptr<RemoteServer::Shared> shared, remote_io::tcp::socket socket,
                                  PeerOrigin origin, std::uint64_t ticket,
                                  std::shared_ptr<transport::Wakeup> evicted);

}  // namespace bv::daemon
