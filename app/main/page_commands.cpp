/*
 * Offers a command's name to one handler after another until one takes it: the automation branch
 * when that is on, then the window's tray status and quit once their callbacks are set, and the
 * command layer last. A set answer belongs to the automation branch, so it also hides
 * `tray_status` and `quit_app`. The arguments are moved on in the last step alone, so the branches
 * before it can still read them.
 */
#include "page_commands.hpp"

#include <thread>

#include <nlohmann/json.hpp>

namespace bv::app {

bool PageCommands::automation_command(std::string_view name, const std::string& args_json, shell::ReplyFn& reply) {
  if (name == "automation_emit" && emitter_ != nullptr) {
    const nlohmann::json args = nlohmann::json::parse(args_json, nullptr, false);
    const auto event = args.is_object() ? args.find("event") : args.end();
    const auto payloads = args.is_object() ? args.find("payloads") : args.end();
    if (!args.is_object() || event == args.end() || !event->is_string() || payloads == args.end() ||
        !payloads->is_array()) {
      reply(shell::Reply::rejection("invalid args for command `automation_emit`: an event and a list of payloads"));
      return true;
    }
    // The join holds the reply back until the last payload has been emitted, and the thread uses
    // the emitter no longer than this call lasts.
    std::thread([emitter = emitter_, event = event->get<std::string>(), payloads = *payloads] {
      for (const auto& payload : payloads) emitter->emit(event, payload.dump());
    }).join();
    reply(shell::Reply::ok("null"));
    return true;
  }
  if (name == "automation_answer") {
    const nlohmann::json args = nlohmann::json::parse(args_json, nullptr, false);
    const auto command = args.is_object() ? args.find("command") : args.end();
    const auto result = args.is_object() ? args.find("result") : args.end();
    if (!args.is_object() || command == args.end() || !command->is_string() || command->get_ref<const std::string&>().empty() ||
        result == args.end()) {
      reply(shell::Reply::rejection("invalid args for command `automation_answer`: a command and a result (null to clear)"));
      return true;
    }
    // The result is kept as JSON text: 7 is stored as `7` and sent back as it stands. Clearing a
    // name that has no answer changes nothing and still succeeds.
    if (result->is_null()) {
      answers_.erase(command->get<std::string>());
    } else {
      answers_.insert_or_assign(command->get<std::string>(), result->dump());
    }
    reply(shell::Reply::ok("null"));
    return true;
  }
  if (const auto answer = answers_.find(name); answer != answers_.end()) {
    reply(shell::Reply::ok(answer->second));
    return true;
  }
  return false;
}

void PageCommands::invoke(std::string_view name, std::string args_json, shell::ReplyFn reply) {
  if (automation_ && automation_command(name, args_json, reply)) return;
  if (name == "tray_status" && tray_host_) {
    reply(shell::Reply::ok(tray_host_() ? R"({"hostPresent":true})" : R"({"hostPresent":false})"));
    return;
  }
  if (name == "quit_app" && quit_) {
    // Answered first: the page hears that the request was taken before the window goes.
    reply(shell::Reply::ok("null"));
    quit_();
    return;
  }
  if (!commands_) {
    reply(shell::Reply::rejection("the command `" + std::string(name) + "` is not available before start-up"));
    return;
  }
  commands_->invoke(name, std::move(args_json), std::move(reply));
}

}  // namespace bv::app
