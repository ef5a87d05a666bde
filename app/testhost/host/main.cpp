// bv_ui_testhost: the page's browser test host (a test program, never installed). It starts the
// real Daemon headless as the command host does, in a temporary HOME of its own (or the folder
// given with --home, kept afterwards), and serves the embedded page with the application's path
// rules and policy on 127.0.0.1, the bridge over HTTP and the events as server-sent events.
//
//   bv_ui_testhost [--port N] [--home DIR] [--serial-port PATH]... [--update-key KEY]
//
// The page's file dialogs take the answers the test program queues over HTTP (PageHost).
//
// --serial-port adds PATH (a pseudo-terminal of a test's fake device) to the serial ports the
// controller search and the flasher's port list see, as a USB serial bridge of an ESP32 board.
//
// --update-key KEY checks releases against a test's own minisign public key (the .pub file as one
// base64 text) in place of the build's, and takes the installed layout the test laid out in the
// home ($XDG_DATA_HOME/borvane with `current` naming the running version) as the one this program
// runs from. The feed is still BORVANE_UPDATE_URL's; a restart asked for is only logged.
//
// The first line of its standard output is the URL it serves ("http://127.0.0.1:<port>/");
// nothing else is written there. It runs until its standard input ends or it gets SIGINT or
// SIGTERM, then shuts the Daemon down (the settings written) and exits 0. Nothing here contacts a
// network beyond loopback: the HTTPS client is held to loopback (BORVANE_LOOPBACK_ONLY, so the
// firmware feed the page asks for is refused too), the automatic update and the heartbeat run as
// in the application but are off unless BORVANE_UPDATE_URL / BORVANE_HEARTBEAT_URL name a
// loopback server, the controller search sweeps loopback only, Bluetooth is off, and the login
// item is never touched.

#include <atomic>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bv/app/commands/app_state.hpp"
#include "bv/heartbeat/heartbeat.hpp"
#include "bv/app/commands/async_runtime.hpp"
#include "bv/app/commands/background_tasks.hpp"
#include "bv/app/commands/dispatcher.hpp"
#include "bv/app/commands/startup.hpp"
#include "bv/app/page/embedded_page.hpp"
#include "bv/app/shell/app_config.hpp"
#include "bv/app/shell/ui_tasks.hpp"
#include "bv/app/testhost/page_host.hpp"
#include "bv/core/log.hpp"
#include "bv/daemon/daemon.hpp"
#include "bv/daemon/persistence.hpp"
#include "bv/daemon/ui_snapshot_json.hpp"
#include "bv/json/json.hpp"
#include "bv/serial/port_listing.hpp"
#include "bv/support/errno_text.hpp"
#include "bv/support/fd.hpp"
#include "bv/transport/registry.hpp"
#include "bv/update/build_config.hpp"
#include "bv/update/updater.hpp"

namespace {

namespace fs = std::filesystem;
using namespace bv::app;

constexpr std::string_view kLogTarget = "bv_ui_testhost";
constexpr std::chrono::milliseconds kNoticeDelay{400};

struct Options {
  std::uint16_t port = 0;
  std::optional<fs::path> home;
  std::vector<std::string> serial_ports;
  std::optional<std::string> update_key;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--port" || arg == "--home" || arg == "--serial-port" || arg == "--update-key") && i + 1 < argc) {
      const std::string_view value = argv[++i];
      if (arg == "--update-key") {
        if (value.empty()) return std::nullopt;
        options.update_key = std::string(value);
        continue;
      }
      if (arg == "--serial-port") {
        if (!value.starts_with("/dev/pts/")) return std::nullopt;
        options.serial_ports.emplace_back(value);
        continue;
      }
      if (arg == "--home") {
        if (value.empty()) return std::nullopt;
        options.home = fs::absolute(fs::path(value));
        continue;
      }
      unsigned port = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (ec != std::errc() || end != value.data() + value.size() || port > 65535) return std::nullopt;
      options.port = static_cast<std::uint16_t>(port);
      continue;
    }
    return std::nullopt;
  }
  return options;
}

// The Daemon's folders below `home`, for this process and everything it starts.
bool use_home(const fs::path& home) {
  std::error_code ec;
  fs::create_directories(home / ".config", ec);
  if (ec) return false;
  return ::setenv("HOME", home.c_str(), 1) == 0 && ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1) == 0 &&
         ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1) == 0 &&
         ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1) == 0 &&
         ::setenv("BORVANE_DISABLE_BLE", "1", 1) == 0;
}

std::optional<fs::path> make_temporary_home() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = (fs::path(base != nullptr && *base != '\0' ? base : "/tmp") / "bv-ui-testhost-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return fs::path(pattern);
}

// Reads and discards standard input until it ends, or waits for one of the blocked signals.
void wait_for_end(int signal_fd) {
  char buffer[4096];
  bool input_open = true;
  for (;;) {
    pollfd fds[2] = {{signal_fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const int ready = ::poll(fds, input_open ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((fds[0].revents & POLLIN) != 0) return;
    if (input_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) {
      const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: the environment is only read from here on.
  commands::confine_to_loopback();
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: bv_ui_testhost [--port N] [--home DIR] [--serial-port /dev/pts/N]... [--update-key KEY]\n");
    return 2;
  }

  // Signals are taken through a descriptor; blocked before any thread starts, so every thread
  // inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  sigaddset(&signals, SIGPIPE);
  if (::pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return 1;
  sigdelset(&signals, SIGPIPE);
  bv::support::UniqueFd signal_fd(::signalfd(-1, &signals, SFD_CLOEXEC));
  if (!signal_fd) {
    std::fprintf(stderr, "bv_ui_testhost: no signal descriptor: %s\n", bv::support::errno_text(errno).c_str());
    return 1;
  }

  // Only the URL line reaches standard output.
  bv::support::UniqueFd url_out(::dup(STDOUT_FILENO));
  if (!url_out || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::fprintf(stderr, "bv_ui_testhost: standard output cannot be set aside\n");
    return 1;
  }

  const bool own_home = !options->home;
  const auto home = own_home ? make_temporary_home() : options->home;
  if (!home || !use_home(*home)) {
    std::fprintf(stderr, "bv_ui_testhost: no home folder to run in\n");
    return 1;
  }

  int status = 0;
  {
    const auto config_dir = bv::daemon::persistence::default_config_dir();
    auto log_guard = commands::begin_start_up(config_dir, commands::kAppVersion);

    // A test program: every controller search, the commands' and the device manager's own, sweeps
    // loopback, never the machine's network; the serial ports named on the command line are
    // listed beside the real ones.
    const commands::DiscoverFn discover = [extra = options->serial_ports](
                                              std::chrono::nanoseconds limit, std::vector<bv::core::TransportKind> kinds,
                                              std::vector<bv::core::DiscoveredDevice> linked) {
      bv::transport::DiscoverySettings settings;
      settings.tcp_prefix = [] { return std::optional<std::string>("127.0.0."); };
      settings.linked = std::move(linked);
      if (!extra.empty()) {
        settings.serial_ports = [extra]() -> std::expected<std::vector<bv::serial::ListedPort>, std::string> {
          auto ports = bv::serial::enumerate_ports();
          if (!ports) return ports;
          for (const auto& path : extra) {
            bv::serial::ListedPort port;
            port.path = path;
            port.type = bv::serial::PortType::Usb;
            port.vendor_id = 0x10C4;  // a CP210x bridge, as on many ESP32 boards
            port.product_id = 0xEA60;
            port.product = "bv_fake_devices";
            ports->push_back(std::move(port));
          }
          return ports;
        };
      }
      return bv::transport::discover(limit, std::move(kinds), std::move(settings));
    };
    // Every search and the phone remote stay on loopback.
    commands::StartedDaemon created =
        commands::create_daemon(config_dir, commands::DeviceHooks{.discover = discover}, "127.0.0.1");
    std::shared_ptr<bv::daemon::Daemon> daemon = created.daemon;
    // The heartbeat's endpoint from the environment, as in the application (none unless a test gives one).
    auto state = std::make_shared<commands::AppState>(std::string(commands::kAppVersion), daemon,
                                                      bv::heartbeat::Heartbeat::create(std::string(commands::kAppVersion)));
    {
      commands::AsyncRuntime runtime(2);
      // The page host is made after the dispatcher; events before it exists are dropped.
      std::atomic<shell::EventEmitter*> events{nullptr};
      commands::Platform platform;
      platform.emit = [&events](std::string_view event, std::string payload) {
        if (shell::EventEmitter* emitter = events.load()) emitter->emit(event, std::move(payload));
      };
      platform.discover = discover;
      platform.sync_autostart = [](bool enabled) {
        bv::log::info(kLogTarget, "the login item is left alone by the test host", {{"enabled", enabled}});
      };
      platform.restart = [](const bv::update::RestartRequest& request) {
        bv::log::info(kLogTarget, "the test host does not restart", {{"program", request.executable.string()}});
      };
      if (options->update_key) {
        platform.obtain_updater = [key = *options->update_key] {
          auto config = bv::update::build_updater_config(std::string(commands::kAppVersion));
          config.public_key = key;
          // The program that runs from the layout is this one, as far as the updater can tell.
          if (auto root = bv::update::default_layout_root()) {
            config.layout_root = *root;
            config.executable = *root / "current" / bv::update::kExecutableName;
          }
          return bv::update::Updater::obtain(std::move(config));
        };
      }
      const auto shared_platform = std::make_shared<const commands::Platform>(platform);
      commands::Dispatcher dispatcher(state, runtime.executor(), std::move(platform));
      testhost::PageHost host(page::embedded_page(), std::string(shell::app_config().policy), dispatcher);
      events.store(&host.emitter());
      shell::UiTasks tasks(host.emitter());
      commands::BackgroundTasks background;

      if (auto started = host.start(options->port); !started) {
        bv::log::error(kLogTarget, "the test host cannot serve", {{"error", started.error()}});
        status = 1;
      } else {
        commands::start_daemon(*daemon);
        tasks.start_ticks(shell::ui_tick_period(daemon->app_settings().uiRateHz),
                          [daemon] { return bv::json::to_compact(daemon->snapshot()); });
        if (created.warning) tasks.notice_after(kNoticeDelay, created.warning->message, created.warning->parts);
        background = commands::BackgroundTasks::start(state, shared_platform);

        const std::string line = host.url() + "\n";
        if (!bv::support::write_all(url_out.get(), line)) status = 1;
        url_out.reset();
        bv::log::info(kLogTarget, "serving the page", {{"url", host.url()}, {"home", home->string()}});
        if (status == 0) wait_for_end(signal_fd.get());
      }

      state->begin_closing();
      background.stop();
      host.stop();
      tasks.stop();
      // The Daemon before the runtime, as in the window: the phone remote's server and the
      // session with a watched computer run on the runtime and end only with the Daemon's
      // shutdown.
      commands::shut_down(*daemon);
      runtime.finish();
      events.store(nullptr);
    }
    daemon.reset();
    state.reset();
    created.daemon.reset();
  }

  if (own_home) {
    std::error_code ec;
    fs::remove_all(*home, ec);
  }
  return status;
}
