// The phone-remote server on this computer and the client that watches another one. Neither is
// part of this build yet: the commands read their arguments by the same rules as later and
// refuse with "not available yet".

#include "call.hpp"
#include "codecs.hpp"

namespace bv::app::commands::detail {
namespace {

constexpr std::string_view kServer = "the phone remote";
constexpr std::string_view kClient = "watching another computer";

asio::awaitable<Reply> start_remote(AsyncCall call) { co_return not_available(call.args.command(), kServer); }
Reply stop_remote(SyncCall& call) { return not_available(call.args.command(), kServer); }
Reply remote_status(SyncCall& call) { return not_available(call.args.command(), kServer); }

asio::awaitable<Reply> remote_connect(AsyncCall call) {
  BV_CO_ARG(host, call.args.required<std::string>("host"));
  BV_CO_ARG(port, call.args.required<std::uint16_t>("port"));
  BV_CO_ARG(code, call.args.required<std::string>("code"));
  BV_CO_ARG(client_name, call.args.optional<std::string>("clientName"));
  co_return not_available(call.args.command(), kClient);
}

Reply remote_disconnect(SyncCall& call) { return not_available(call.args.command(), kClient); }
Reply remote_client_status(SyncCall& call) { return not_available(call.args.command(), kClient); }

}  // namespace

std::vector<Row> remote_rows() {
  return {
      {"start_remote", nullptr, start_remote},
      {"stop_remote", stop_remote},
      {"remote_status", remote_status},
      {"remote_connect", nullptr, remote_connect},
      {"remote_disconnect", remote_disconnect},
      {"remote_client_status", remote_client_status},
  };
}

}  // namespace bv::app::commands::detail
