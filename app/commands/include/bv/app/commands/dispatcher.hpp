#pragma once
// The command handler: the 64 commands the page invokes, by exact name. Arguments are read by
// their camelCase keys in the order of each command's list; a missing or malformed required
// argument rejects the call with a plain text before the body runs, an optional one that is
// missing or null is absent. A command without a result replies `null`; a failing one replies
// its CommandError object.
//
// Synchronous commands run inside `invoke` on the caller's (the window's) thread and reply before
// it returns. Asynchronous ones start one task on the runtime's executor and return at once; the
// task reads the arguments, runs the body and replies from the executor's thread.
//
// Argument objects are never logged: some carry secrets (a Wi-Fi password, a pairing code).

#include <chrono>
#include <expected>
#include <functional>
#include <vector>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "bv/app/commands/app_state.hpp"
#include "bv/app/commands/discovery.hpp"
#include "bv/app/shell/command_sink.hpp"
#include "bv/core/device.hpp"

namespace bv::update {
class Updater;
struct RestartRequest;
}  // namespace bv::update

namespace bv::app::commands {

// What the commands reach of the desktop around them.
struct Platform {
  // Makes the login item exist exactly when the flag is true (set_app_settings, after a
  // successful save that changed "startWithOs"). Empty: the user's real autostart entry.
  std::function<void(bool enabled)> sync_autostart;
  // Looks for controllers (discover_devices, list_flashable_ports). Empty: the computer's own
  // serial ports, Bluetooth and network.
  DiscoverFn discover;

  // Events to every window ("bv://progress", "bv://notice"), from any thread; a failed emit is
  // ignored. Empty: events are dropped.
  std::function<void(std::string_view event, std::string payload_json)> emit;
  // The application's cache folder, or the reason there is none. Empty: $XDG_CACHE_HOME/borvane,
  // else $HOME/.cache/borvane.
  std::function<std::expected<std::string, std::string>()> cache_dir;

  // ---- The application's own updates ----
  // Makes the self-updater, anew for every use. Empty: this build's configuration (the feed
  // endpoint replaced by BORVANE_UPDATE_URL when that is set, the built-in public key).
  std::function<std::expected<update::Updater, std::string>()> obtain_updater;
  // Ends the application after an installed update: the shutdown sequence, the single-instance
  // lock released, then the new version started. Called from any thread; must not wait for the
  // shutdown. Empty: the new version runs from the next start.
  std::function<void(const update::RestartRequest&)> restart;
};

enum class CommandMode { Sync, Async };

struct CommandName {
  std::string_view name;
  CommandMode mode;
};

class Dispatcher final : public shell::CommandSink {
 public:
  Dispatcher(std::shared_ptr<AppState> state, asio::any_io_executor executor, Platform platform = {});
  ~Dispatcher() override;
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  void invoke(std::string_view name, std::string args_json, shell::ReplyFn reply) override;

  // Every command in table order.
  static std::span<const CommandName> commands();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace bv::app::commands
