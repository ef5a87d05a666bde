#pragma once
// What the window hands the page's commands to: the command layer, once start-up has made it
// (a second copy of the application never does, and answers nothing). With automation on, also
// the test command "automation_emit" {event, payloads}, which emits each payload in turn from
// another thread, as the back end's tasks do, so a WebDriver test can watch events reach the
// page.

#include <memory>

#include "bv/app/shell/command_sink.hpp"
#include "bv/app/shell/event_emitter.hpp"

namespace bv::app {

class PageCommands final : public shell::CommandSink {
 public:
  explicit PageCommands(bool automation) : automation_(automation) {}
  // Set on the window's thread before the window exists.
  void set_commands(std::unique_ptr<shell::CommandSink> commands) { commands_ = std::move(commands); }
  void set_emitter(shell::EventEmitter* emitter) { emitter_ = emitter; }
  void invoke(std::string_view name, std::string args_json, shell::ReplyFn reply) override;

 private:
  bool automation_;
  shell::EventEmitter* emitter_ = nullptr;
  std::unique_ptr<shell::CommandSink> commands_;
};

}  // namespace bv::app
