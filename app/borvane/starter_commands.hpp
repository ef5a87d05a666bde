#pragma once
// The commands this build answers until the command layer takes the window's commands over:
// the application settings as stored, and the page's language.

#include <mutex>
#include <string>

#include "bv/app/shell/command_sink.hpp"
#include "bv/daemon/app_settings.hpp"

namespace bv::app {

class StarterCommands final : public shell::CommandSink {
 public:
  void set_settings(daemon::AppSettings settings);
  void invoke(std::string_view name, std::string args_json, shell::ReplyFn reply) override;

 private:
  std::mutex mutex_;
  daemon::AppSettings settings_;
  std::string language_ = "en";
};

}  // namespace bv::app
