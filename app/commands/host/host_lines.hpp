#pragma once
// The command host's line protocol. In: one invocation per line,
//   {"id": 7, "cmd": "get_snapshot", "args": {}}
// ("args" may be left out for a command without arguments). Out: one line per reply and per
// event,
//   {"id":7,"ok":<result>}   {"id":7,"err":<CommandError object or plain text>}
//   {"event":"bv://tick","payload":<value>}
// A line that is not an invocation is answered with {"id":<id or null>,"err":"<why>"}.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "bv/app/shell/command_sink.hpp"

namespace bv::app::commands::host {

struct Request {
  std::uint64_t id = 0;
  std::string cmd;
  std::string args_json = "{}";
};

struct BadRequest {
  std::optional<std::uint64_t> id;  // when the line carried a readable one
  std::string reason;
};

std::expected<Request, BadRequest> parse_request(std::string_view line);

std::string reply_line(std::uint64_t id, const shell::Reply& reply);
std::string bad_request_line(const BadRequest& bad);
std::string event_line(std::string_view event, std::string_view payload_json);

}  // namespace bv::app::commands::host
