#include "page_commands.hpp"

#include <thread>

#include <nlohmann/json.hpp>

namespace bv::app {

void PageCommands::invoke(std::string_view name, std::string args_json, shell::ReplyFn reply) {
  if (name == "automation_emit" && automation_ && emitter_ != nullptr) {
    const nlohmann::json args = nlohmann::json::parse(args_json, nullptr, false);
    const auto event = args.is_object() ? args.find("event") : args.end();
    const auto payloads = args.is_object() ? args.find("payloads") : args.end();
    if (!args.is_object() || event == args.end() || !event->is_string() || payloads == args.end() ||
        !payloads->is_array()) {
      reply(shell::Reply::rejection("invalid args for command `automation_emit`: an event and a list of payloads"));
      return;
    }
    std::thread([emitter = emitter_, event = event->get<std::string>(), payloads = *payloads] {
      for (const auto& payload : payloads) emitter->emit(event, payload.dump());
    }).join();
    reply(shell::Reply::ok("null"));
    return;
  }
  if (!commands_) {
    reply(shell::Reply::rejection("the command `" + std::string(name) + "` is not available before start-up"));
    return;
  }
  commands_->invoke(name, std::move(args_json), std::move(reply));
}

}  // namespace bv::app
