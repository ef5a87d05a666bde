// bv_command_host: the application without its window, for tests and the page's browser tests.
// It starts the real Daemon in the configuration folder of HOME / XDG_CONFIG_HOME as the
// application does, serves the commands one JSON line at a time on standard input, prints
// replies and events as JSON lines on standard output, and at the end of its input shuts the
// Daemon down and exits 0.
//
// Nothing but protocol lines reaches standard output: the program's own output stream is moved
// to standard error before anything can log. Nothing here reaches beyond the local host: the
// HTTPS client is held to loopback (BORVANE_LOOPBACK_ONLY), the automatic update and the
// heartbeat run as in the application but are off unless BORVANE_UPDATE_URL /
// BORVANE_HEARTBEAT_URL name a loopback server, the controller search sweeps loopback only, and
// the login item is never touched. An installed update asks for no restart here.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "bv/app/commands/async_runtime.hpp"
#include "bv/app/commands/background_tasks.hpp"
#include "bv/app/commands/dispatcher.hpp"
#include "bv/app/commands/startup.hpp"
#include "bv/app/shell/event_emitter.hpp"
#include "bv/app/shell/ui_tasks.hpp"
#include "bv/core/log.hpp"
#include "bv/daemon/daemon.hpp"
#include "bv/daemon/persistence.hpp"
#include "bv/daemon/ui_snapshot_json.hpp"
#include "bv/heartbeat/heartbeat.hpp"
#include "bv/json/json.hpp"
#include "bv/support/fd.hpp"
#include "bv/transport/registry.hpp"
#include "bv/update/updater.hpp"
#include "host_lines.hpp"

namespace {

using namespace bv::app::commands;

constexpr std::string_view kLogTarget = "bv_command_host";
// Far beyond any invocation the page makes (an import of a large profile file included).
constexpr std::size_t kMaxLineBytes = 16u * 1024 * 1024;
// How long the end of input waits for replies of asynchronous commands still running.
constexpr std::chrono::seconds kReplyDrainTime{10};
constexpr std::chrono::milliseconds kNoticeDelay{400};

// One line at a time, whole, from any thread.
class LineOut {
 public:
  explicit LineOut(int fd) : fd_(fd) {}
  void write(std::string line) {
    line += '\n';
    std::lock_guard lock(mutex_);
    (void)bv::support::write_all(fd_, line);
  }

 private:
  int fd_;
  std::mutex mutex_;
};

class LineEmitter final : public bv::app::shell::EventEmitter {
 public:
  explicit LineEmitter(LineOut& out) : out_(out) {}
  void emit(std::string_view event, std::string payload_json) override {
    out_.write(host::event_line(event, payload_json));
  }

 private:
  LineOut& out_;
};

// Counts the replies still owed, so the end of input can wait for them.
class Pending {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mutex_);
    --count_;
    idle_.notify_all();
  }
  bool wait_idle(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t count_ = 0;
};

}  // namespace

int main() {
  // Before any thread starts: the environment is only read from here on.
  confine_to_loopback();
  // A reader that goes away ends the output, not the process: the end of input still shuts down.
  ::signal(SIGPIPE, SIG_IGN);
  // Protocol lines go to the original standard output; anything else written there goes to
  // standard error.
  const int protocol_fd = ::dup(STDOUT_FILENO);
  if (protocol_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::fprintf(stderr, "bv_command_host: standard output cannot be set aside\n");
    return 1;
  }
  LineOut out(protocol_fd);

  const auto config_dir = bv::daemon::persistence::default_config_dir();
  auto log_guard = begin_start_up(config_dir, kAppVersion);

  // A test program: every controller search, the commands' and the device manager's own, sweeps
  // loopback, never the machine's network.
  StartedDaemon created = create_daemon(config_dir, DeviceHooks{.discover = loopback_discovery()}, "127.0.0.1");
  std::shared_ptr<bv::daemon::Daemon> daemon = created.daemon;

  // The heartbeat's endpoint from the environment, as in the application (none unless a test gives one).
  auto state = std::make_shared<AppState>(std::string(kAppVersion), daemon,
                                          bv::heartbeat::Heartbeat::create(std::string(kAppVersion)));
  LineEmitter emitter(out);
  Pending pending;
  {
    AsyncRuntime runtime(2);
    Platform platform;
    platform.emit = [&emitter](std::string_view event, std::string payload) { emitter.emit(event, std::move(payload)); };
    platform.discover = loopback_discovery();
    platform.sync_autostart = [](bool enabled) {
      bv::log::info(kLogTarget, "the login item is left alone by the command host", {{"enabled", enabled ? "true" : "false"}});
    };
    platform.restart = [](const bv::update::RestartRequest& request) {
      bv::log::info(kLogTarget, "the command host does not restart", {{"program", request.executable.string()}});
    };
    const auto shared_platform = std::make_shared<const Platform>(platform);
    Dispatcher dispatcher(state, runtime.executor(), std::move(platform));

    // The application's set-up step, without a window: the Daemon's threads, the interface tick
    // and the start-up notice.
    start_daemon(*daemon);
    bv::app::shell::UiTasks tasks(emitter);
    tasks.start_ticks(bv::app::shell::ui_tick_period(daemon->app_settings().uiRateHz),
                      [daemon] { return bv::json::to_compact(daemon->snapshot()); });
    if (created.warning) tasks.notice_after(kNoticeDelay, created.warning->message, created.warning->parts);
    BackgroundTasks background = BackgroundTasks::start(state, shared_platform);

    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      if (line.size() > kMaxLineBytes) {
        out.write(host::bad_request_line({std::nullopt, "the line is too long"}));
        continue;
      }
      auto request = host::parse_request(line);
      if (!request) {
        out.write(host::bad_request_line(request.error()));
        continue;
      }
      pending.add();
      dispatcher.invoke(request->cmd, std::move(request->args_json),
                        [&out, &pending, id = request->id](bv::app::shell::Reply reply) {
                          out.write(host::reply_line(id, reply));
                          pending.done();
                        });
    }

    if (!pending.wait_idle(kReplyDrainTime)) {
      bv::log::warn(kLogTarget, "commands still running at the end of input are abandoned");
    }
    state->begin_closing();
    background.stop();
    tasks.stop();
    // The Daemon before the runtime, as in the window: the phone remote's server and the session
    // with a watched computer run on the runtime and end only with the Daemon's shutdown.
    shut_down(*daemon);
    runtime.finish();
  }

  daemon.reset();
  state.reset();
  created.daemon.reset();
  return 0;
}
