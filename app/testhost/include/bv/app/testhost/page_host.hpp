#pragma once
// The page's browser test host: the embedded page served on 127.0.0.1 with the application's
// path rules and security policy, and the page's bridge carried over HTTP — each bridge message
// POSTed to "/__bridge" and answered with the shell's reply text, events streamed as server-sent
// events from "/__events". A browser test injects "/__testhost/init.js" as an init script: it
// puts a channel over those two in place of WebKit's message handler and then runs the window's
// own bridge script, so the page sees the same `window.__BORVANE__`.
//
// Bridge messages are handled one at a time on the host's shell thread (the window's thread in
// the application), where the command sink's synchronous commands run. Only requests from the
// host's own origin reach the bridge. The host has no one to answer dialogs: each is cancelled,
// unless the test program queued an answer at kDialogsPath (one POST per dialog, the body the
// absolute path to choose, an empty body a cancel); a GET there lists the dialogs asked for so
// far. That path is for the test program only: a request a browser sends is refused.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "bv/app/assets/asset_table.hpp"
#include "bv/app/shell/command_sink.hpp"
#include "bv/app/shell/event_emitter.hpp"

namespace bv::app::testhost {

inline constexpr std::string_view kBridgePath = "/__bridge";
inline constexpr std::string_view kEventsPath = "/__events";
inline constexpr std::string_view kInitScriptPath = "/__testhost/init.js";
inline constexpr std::string_view kDialogsPath = "/__testhost/dialogs";

// The init script, for the top frame only: the HTTP channel, the window's relay and bridge
// scripts, the event stream.
std::string init_script();

class PageHost {
 public:
  PageHost(const assets::AssetTable& page, std::string policy, shell::CommandSink& sink);
  ~PageHost();
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  // Listens on 127.0.0.1:`port` (0: a free port); serves on threads of its own until stop().
  std::expected<void, std::string> start(std::uint16_t port = 0);
  // "http://127.0.0.1:<port>/"
  std::string url() const;
  std::uint16_t port() const;

  // Where the back end's events go; usable from any thread, also before start().
  shell::EventEmitter& emitter();

  // Ends the streams, stops serving and waits for the shell thread; replies still owed are
  // answered with a refusal. Safe to call more than once.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace bv::app::testhost
