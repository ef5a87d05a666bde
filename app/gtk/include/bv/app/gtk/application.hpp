#pragma once
// The desktop front end: a GtkApplication with one window, "main", that shows the embedded page
// in a WebKit web view and bridges it to the command sink. One copy runs per settings folder,
// kept by a lock file in that folder: a second launch says that Borvane is already running and
// ends without touching the settings; where the session bus reaches the first copy, that one
// shows and focuses its window. A launch on another settings folder that finds a copy on its
// session bus hands over to it as well, and says which settings folder that copy runs with.
//
// Everything here runs on the GTK main thread except `emit`, which any thread may call.
// No GTK header is needed to use it.

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "bv/app/shell/app_config.hpp"
#include "bv/app/shell/command_sink.hpp"
#include "bv/app/shell/event_emitter.hpp"

namespace bv::app::gtk {

struct Options {
  bool minimised = false;   // "--minimised": start with the window hidden
  bool automation = false;  // "--automation": let a WebDriver session drive the window
  // The settings folder, where the single-instance lock file lies.
  std::filesystem::path config_dir;
};

// Reads the program's own arguments; the rest is ignored (a second launch's arguments never
// matter). An argument that is not valid text never matches.
Options parse_arguments(std::span<char* const> arguments);

// What a close request of the window does.
enum class CloseAction {
  Close,     // the window closes, and with it the application
  Hide,      // the window hides (the tray keeps the application reachable)
  Minimise,  // the window goes to the taskbar, where the desktop keeps it reachable
};

// Sets up the web view's environment; call it first thing in `main`, before any thread starts
// (it sets environment variables). The page is painted on the CPU: it changes only a few small
// read-outs at a time, and painting them through the graphics processor costs over a hundred MB
// of memory in the web process and, where the GL driver runs in software, far more CPU. A value
// the user set already is kept.
void prepare_web_view_environment();

class Application final : public shell::EventEmitter {
 public:
  struct Hooks {
    // In the first copy only, before the window is made: true starts it hidden, as
    // "--minimised" does.
    std::function<bool()> start_hidden;
    // Once the main loop runs and the window exists (hidden already when asked for).
    std::function<void()> ready;
    // On a close request of the window: what it does. Without it, closing the window ends the
    // application.
    std::function<CloseAction()> close_action;
    // When the main loop ends, before the window goes away; may block.
    std::function<void()> exiting;
    // On the main thread, whenever the window starts or stops being seen (shown and not
    // minimised); false when it is made.
    std::function<void(bool)> window_watched;
  };

  Application(const shell::AppContext& context, shell::CommandSink& sink, Options options, Hooks hooks);
  ~Application() override;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs until the application ends; returns the process's exit status. A second copy returns
  // at once after handing over to the first.
  int run();

  void emit(std::string_view event, std::string payload_json) override;

  // Shows, unminimises and focuses the window.
  void show_main_window();
  void hide_main_window();
  // Puts a hidden window in the taskbar, minimised; a window that is shown stays as it is.
  void minimise_hidden_main_window();
  bool main_window_visible() const;
  // Ends the main loop (the exiting hook runs).
  void quit();
  // The same from any thread: queued to the main loop, returns at once.
  void quit_soon();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace bv::app::gtk
