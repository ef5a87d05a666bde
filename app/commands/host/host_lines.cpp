/*
 * Turns input lines into requests and replies, errors and events into single output lines. A line
 * that parses becomes a Request; one that does not becomes a BadRequest, which bad_request_line
 * can render as the answer. Output is assembled by concatenation, so plain text goes through
 * json_string while text that is already JSON is inserted as it stands.
 */
#include "host_lines.hpp"

#include <nlohmann/json.hpp>

namespace bv::app::commands::host {
namespace {

using nlohmann::json;

std::string json_string(std::string_view text) {
  // The replace handler swaps invalid UTF-8 for U+FFFD; the default handler would throw on such
  // text.
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string id_text(const std::optional<std::uint64_t>& id) { return id ? std::to_string(*id) : "null"; }

}  // namespace

std::expected<Request, BadRequest> parse_request(std::string_view line) {
  // With exceptions turned off, malformed text yields a discarded value, which the next check
  // rejects together with arrays and scalars.
  const json message = json::parse(line.begin(), line.end(), nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    return std::unexpected(BadRequest{std::nullopt, "a line must be one JSON object"});
  }
  const auto id = message.find("id");
  // Accepts only non-negative integers: 7 passes, while -1, 7.0 and "7" are refused and answered
  // with a null id.
  if (id == message.end() || !id->is_number_unsigned()) {
    return std::unexpected(BadRequest{std::nullopt, "\"id\" must be a whole number"});
  }
  Request request;
  request.id = id->get<std::uint64_t>();
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    return std::unexpected(BadRequest{request.id, "\"cmd\" must be a command name"});
  }
  request.cmd = cmd->get<std::string>();
  // A null "args" counts as absent, so args_json keeps its default "{}". Other values, even
  // non-objects, are passed on as text.
  if (const auto args = message.find("args"); args != message.end() && !args->is_null()) {
    request.args_json = args->dump(-1, ' ', false, json::error_handler_t::replace);
  }
  return request;
}

std::string reply_line(std::uint64_t id, const shell::Reply& reply) {
  std::string line = "{\"id\":" + std::to_string(id);
  switch (reply.kind) {
    case shell::Reply::Kind::Ok:
      // Inserted unquoted, so the text must be valid JSON without line breaks: id 7 with text null
      // gives {"id":7,"ok":null}.
      line += ",\"ok\":" + reply.text;
      break;
    case shell::Reply::Kind::CommandError:
      line += ",\"err\":" + reply.text;
      break;
    case shell::Reply::Kind::Rejection:
      line += ",\"err\":" + json_string(reply.text);
      break;
  }
  return line + "}";
}

std::string bad_request_line(const BadRequest& bad) {
  return "{\"id\":" + id_text(bad.id) + ",\"err\":" + json_string(bad.reason) + "}";
}

std::string event_line(std::string_view event, std::string_view payload_json) {
  return "{\"event\":" + json_string(event) + ",\"payload\":" + std::string(payload_json) + "}";
}

}  // namespace bv::app::commands::host
