// bv_demo: the wind path without the desktop shell. The built-in simulator plays a scenario,
// the wind engine turns each frame into fan levels at 100 Hz with the default settings and fan
// layout, and the levels are printed; given a controller (--serial PATH or --tcp HOST[:PORT]),
// they are also streamed to it over a real link.
//
//   bv_demo [--scenario ID] [--seconds N] [--serial PATH | --tcp HOST[:PORT]]

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <fmt/format.h>

#include "bv/core/clock.hpp"
#include "bv/core/fans.hpp"
#include "bv/core/settings.hpp"
#include "bv/telemetry/mock/scenario.hpp"
#include "bv/telemetry/mock/simulator.hpp"
#include "bv/link/link.hpp"
#include "bv/transport/registry.hpp"
#include "bv/wind/engine.hpp"

namespace {

using namespace bv;
using namespace std::chrono_literals;

// Set by the signal handlers in main and polled by its loop. It has to be global: std::signal
// takes a plain function pointer, and a lambda converts to one only when it captures nothing.
std::atomic<bool> g_stop{false};

struct Options {
  std::string scenario = "fast_lap";
  // Without a value there is no time limit, and the loop in main runs until a signal sets g_stop.
  std::optional<double> seconds;
  std::optional<core::DiscoveredDevice> controller;
};

void usage() {
  std::fputs("usage: bv_demo [--scenario ID] [--seconds N] [--serial PATH | --tcp HOST[:PORT]]\n"
             "scenarios:",
             stderr);
  for (const auto& s : telemetry::mock::scenario::all()) std::fprintf(stderr, " %s", s.id.c_str());
  std::fputs("\n", stderr);
}

// Walks the arguments once, each option also consuming the one after it. An unknown option, or one
// standing last without its value, gives nullopt, which main answers with the usage text. A
// repeated option overwrites the earlier one; --serial and --tcp share one field, so the last of
// them wins.
std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--scenario" && has_value) {
      o.scenario = argv[++i];
    } else if (arg == "--seconds" && has_value) {
      char* end = nullptr;
      o.seconds = std::strtod(argv[++i], &end);
      // strtod leaves `end` at the first character it could not use, so "5s" is refused. Writing
      // the test as a negated `> 0` refuses NaN together with 0 and negative numbers.
      if (end == nullptr || *end != '\0' || !(*o.seconds > 0)) return std::nullopt;
    } else if ((arg == "--serial" || arg == "--tcp") && has_value) {
      core::DiscoveredDevice d;
      d.address = argv[++i];
      d.transport = arg == "--serial" ? core::TransportKind::Serial : core::TransportKind::Tcp;
      o.controller = d;
    } else {
      return std::nullopt;
    }
  }
  return o;
}

std::string_view mode_name(wind::EngineMode mode) {
  switch (mode) {
    case wind::EngineMode::telemetry: return "telemetry";
    case wind::EngineMode::manual: return "manual";
    case wind::EngineMode::failsafe: return "failsafe";
    case wind::EngineMode::idle: return "idle";
  }
  return "?";
}

// Runs the controller link on its own thread; fan levels are offered without waiting.
class ControllerLink {
 public:
  // If the transport cannot be opened, this returns with commands_ empty and thread_ not started.
  // offer() and the destructor then do nothing, and the demo goes on printing levels without a
  // controller.
  explicit ControllerLink(const core::DiscoveredDevice& device) {
    auto transport = transport::open(device);
    if (!transport) {
      std::fprintf(stderr, "cannot open %s: %s\n", device.address.c_str(),
                   transport.error().user_message().c_str());
      return;
    }
    auto [command_tx, command_rx] = transport::make_queue<link::LinkCommand>(link::kLinkCommandQueueSize);
    auto [event_tx, event_rx] = transport::make_queue<link::LinkEvent>(link::kLinkEventQueueSize);
    commands_.emplace(std::move(command_tx));
    // The lambda owns the transport and its queue ends, and co_spawn keeps it alive while the
    // coroutine runs. Both coroutines only get going once thread_ calls io_.run().
    asio::co_spawn(
        io_,
        [this, t = std::move(*transport), rx = std::move(command_rx),
         tx = std::move(event_tx)]() mutable -> asio::awaitable<void> {
          auto ended = co_await link::run_link(std::move(t), std::move(rx), std::move(tx));
          if (!ended) std::fprintf(stderr, "controller link ended: %s\n", ended.error().user_message().c_str());
        },
        asio::detached);
    asio::co_spawn(
        io_,
        [rx = std::move(event_rx)]() mutable -> asio::awaitable<void> {
          // Ends when receive() yields nothing. Events of other kinds are taken off the queue and
          // ignored.
          while (auto event = co_await rx.receive()) {
            if (auto* s = std::get_if<link::link_event::State>(&*event)) {
              std::printf("controller: %s\n", std::string(core::text_form(s->state)).c_str());
            } else if (auto* id = std::get_if<link::link_event::Identified>(&*event)) {
              // An identity that gives no fan count is printed as 2 fans.
              std::printf("controller: %s, firmware %s, %d fans\n", id->identity.deviceId.value_or("?").c_str(),
                          id->identity.firmwareVersion.value_or("?").c_str(), id->identity.fanChannels.value_or(2));
            }
          }
        },
        asio::detached);
    // Started last because run() returns as soon as the context has no work; both coroutines must
    // be spawned by then.
    thread_ = std::thread([this] { io_.run(); });
  }

  // The order matters: queue Close, drop the sender, then join. The join waits for io_.run() to
  // return, which takes the end of both coroutines, and it must come before the members go, since
  // destroying a joinable std::thread terminates the program.
  ~ControllerLink() {
    if (commands_) {
      commands_->try_send(link::link_command::Close{});
      commands_.reset();
    }
    if (thread_.joinable()) thread_.join();
  }

  void offer(const core::FanOutput& fans) {
    // The result of try_send is not looked at: levels that were not taken are not retried, as the
    // next tick offers newer ones 10 ms later.
    if (commands_) commands_->try_send(link::link_command::SetFans{fans});
  }

 private:
  asio::io_context io_;
  std::optional<link::LinkCommandSender> commands_;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  auto options = parse(argc, argv);
  if (!options) {
    usage();
    return 2;
  }
  auto scenario = telemetry::mock::scenario::by_id(options->scenario);
  if (!scenario) {
    std::fprintf(stderr, "unknown scenario \"%s\"\n", options->scenario.c_str());
    usage();
    return 2;
  }
  std::signal(SIGINT, [](int) { g_stop = true; });
  std::signal(SIGTERM, [](int) { g_stop = true; });

  telemetry::mock::SimulatorHandle simulator;
  telemetry::mock::SimulatorProvider provider(simulator);
  if (auto connected = provider.connect(); !connected) {
    std::fprintf(stderr, "simulator: %s\n", connected.error().user_message().c_str());
    return 1;
  }
  simulator.play(*scenario);
  std::printf("Playing \"%s\" through the wind engine (Ctrl-C stops).\n", scenario->name.c_str());
  std::printf("   time   km/h gear  mode       left%%  right%%\n");

  std::optional<ControllerLink> link;
  // Built in place because the thread's lambda holds `this`, so the object must stay at one
  // address.
  if (options->controller) link.emplace(*options->controller);

  const auto settings = core::WindSettings::defaults();
  const auto layout = core::FanLayout::normalised(core::FanLayout::defaults());
  wind::WindEngine engine;
  core::TelemetryFrame frame = core::default_frame();
  const auto start = std::chrono::steady_clock::now();
  // Both deadlines begin at `start`, so the first pass prints a row at once.
  auto next_tick = start;
  auto next_print = start;
  constexpr auto kTick = 10ms;
  while (!g_stop) {
    const auto now = std::chrono::steady_clock::now();
    if (options->seconds && now - start >= std::chrono::duration<double>(*options->seconds)) break;
    // An error or a poll without a new frame leaves the previous frame in place (the default frame
    // at first), so the engine still ticks on every pass.
    if (auto polled = provider.poll(); polled && *polled) frame = **polled;
    // The step of 0.01 s is kTick in seconds; the two must be changed together.
    const auto output = engine.tick_with_layout(wind::TelemetryInput{}, frame, settings, layout, 0.01F);
    if (link) link->offer(output.fans);
    if (now >= next_print) {
      std::printf("%6.2fs %6.1f %4d  %-9s %6.1f %7.1f\n", std::chrono::duration<double>(now - start).count(),
                  static_cast<double>(frame.speedKmh), static_cast<int>(frame.gear),
                  std::string(mode_name(output.mode)).c_str(), static_cast<double>(output.leftPercent),
                  static_cast<double>(output.rightPercent));
      std::fflush(stdout);
      next_print += 250ms;
    }
    // Deadlines advance from the schedule and not from `now`, so delays do not add up. If the
    // first pass takes 25 ms, the deadlines at 10 and 20 ms are already past and their sleeps
    // return at once; the one at 30 ms waits again.
    next_tick += kTick;
    std::this_thread::sleep_until(next_tick);
  }
  // The link is still up here; its destructor closes it and joins its thread when main returns.
  provider.disconnect();
  return 0;
}
