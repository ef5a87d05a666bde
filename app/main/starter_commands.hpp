#pragma once
// The commands this build answers until the command layer takes the window's commands over:
// the application settings as stored, and the page's language.

#include <mutex>
#include <string>

#include "bv/app/shell/command_sink.hpp"
#include "bv/app/shell/event_emitter.hpp"
#include "bv/daemon/app_settings.hpp"

namespace bv::app {

class StarterCommands final : public shell::CommandSink {
 public:
  // With `automation`, the command "automation_emit" {event, payloads} emits each payload in
  // turn, so a WebDriver test can watch events reach the page.
  explicit StarterCommands(bool automation) : automation_(automation) {}
  void set_settings(daemon::AppSettings settings);
  void set_emitter(shell::EventEmitter* emitter) { emitter_ = emitter; }
  void invoke(std::string_view name, std::string args_json, shell::ReplyFn reply) override;

 private:
  bool automation_;
  shell::EventEmitter* emitter_ = nullptr;
  std::mutex mutex_;
  daemon::AppSettings settings_;
  std::string language_ = "en";
};

}  // namespace bv::app
