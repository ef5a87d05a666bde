/*
 * Answers a few page commands from values held in memory. The settings and the language share one
 * mutex, so `set_settings` may run on another thread than `invoke`. The arguments are parsed
 * before the name is looked at, and a name that no branch takes ends in a rejection.
 */
#include "starter_commands.hpp"

#include <thread>

#include <nlohmann/json.hpp>

#include "bv/json/json.hpp"

namespace bv::app {

void StarterCommands::set_settings(daemon::AppSettings settings) {
  std::lock_guard lock(mutex_);
  settings_ = std::move(settings);
}

void StarterCommands::invoke(std::string_view name, std::string args_json, shell::ReplyFn reply) {
  const nlohmann::json args = nlohmann::json::parse(args_json, nullptr, false);
  // The parse gives a discarded value instead of throwing. An empty text or `[]` is refused here
  // even for `get_app_settings`, which reads no arguments.
  if (args.is_discarded() || !args.is_object()) {
    reply(shell::Reply::rejection("invalid args for command `" + std::string(name) + "`: not one JSON object"));
    return;
  }
  if (name == "get_app_settings") {
    // The lock lasts through the reply, so the reply must not call back into a method that takes
    // this mutex.
    std::lock_guard lock(mutex_);
    reply(shell::Reply::ok(json::to_compact(settings_)));
    return;
  }
  if (name == "set_ui_language") {
    const auto language = args.find("language");
    if (language == args.end() || !language->is_string()) {
      reply(shell::Reply::rejection("invalid args `language` for command `set_ui_language`: a text is required"));
      return;
    }
    std::lock_guard lock(mutex_);
    language_ = language->get<std::string>();
    reply(shell::Reply::ok("null"));
    return;
  }
  // Without automation or an emitter the name falls through to the final rejection.
  if (name == "automation_emit" && automation_ && emitter_ != nullptr) {
    const auto event = args.find("event");
    const auto payloads = args.find("payloads");
    if (event == args.end() || !event->is_string() || payloads == args.end() || !payloads->is_array()) {
      reply(shell::Reply::rejection("invalid args for command `automation_emit`: an event and a list of payloads"));
      return;
    }
    // From another thread, as the back end's tasks emit.
    std::thread([emitter = emitter_, event = event->get<std::string>(), payloads = *payloads] {
      for (const auto& payload : payloads) emitter->emit(event, payload.dump());
    }).join();
    reply(shell::Reply::ok("null"));
    return;
  }
  reply(shell::Reply::rejection("the command `" + std::string(name) + "` is not available in this build"));
}

}  // namespace bv::app
