#pragma once
// What the window hands the page's commands to: the command layer, once start-up has made it
// (a second copy of the application never does, and answers nothing), and the window's own
//   "tray_status" {}: {"hostPresent": bool}, whether the desktop shows the tray icon (a page
//     tells the user when closing the window cannot keep it in the tray); once the tray is set up.
//   "quit_app" {}: null, and then the application ends as by Ctrl+Q in the window (the runtime
//     shuts down and the settings are saved on the way out); once the window is made.
// With automation on, also two test commands a WebDriver test drives the page with:
//   "automation_emit" {event, payloads}: emits each payload in turn from another thread, as the
//     back end's tasks do, so a test can watch events reach the page;
//   "automation_answer" {command, result}: from now on the named command answers `result`
//     without running (a shape the page may not expect, to provoke its faults); a null result
//     lets the command run again.
// Neither exists in a normal run: without "--automation" they are unknown commands.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "bv/app/shell/command_sink.hpp"
#include "bv/app/shell/event_emitter.hpp"

namespace bv::app {

class PageCommands final : public shell::CommandSink {
 public:
  explicit PageCommands(bool automation) : automation_(automation) {}
  // Set on the window's thread before the window exists.
  void set_commands(std::unique_ptr<shell::CommandSink> commands) { commands_ = std::move(commands); }
  void set_emitter(shell::EventEmitter* emitter) { emitter_ = emitter; }
  // Set on the window's thread once the tray is set up; asked on it.
  void set_tray_host(std::function<bool()> present) { tray_host_ = std::move(present); }
  // Set on the window's thread; called on it after "quit_app" has been answered.
  void set_quit(std::function<void()> quit) { quit_ = std::move(quit); }
  void invoke(std::string_view name, std::string args_json, shell::ReplyFn reply) override;

 private:
  // True when `name` was one of the automation commands (and has been answered).
  bool automation_command(std::string_view name, const std::string& args_json, shell::ReplyFn& reply);

  bool automation_;
  shell::EventEmitter* emitter_ = nullptr;
  std::unique_ptr<shell::CommandSink> commands_;
  std::function<bool()> tray_host_;
  std::function<void()> quit_;
  // Set answers by command name; touched on the window's thread only, as `invoke` runs there.
  std::map<std::string, std::string, std::less<>> answers_;
};

}  // namespace bv::app
