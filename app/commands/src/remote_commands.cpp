// The phone-remote server on this computer and the client that watches another one.

#include "bv/daemon/daemon.hpp"
#include "bv/daemon/remote_client.hpp"
#include "bv/daemon/remote_server.hpp"
#include "bv/daemon/remote_status_json.hpp"
#include "bv/core/log.hpp"
#include "call.hpp"
#include "codecs.hpp"

namespace bv::app::commands::detail {
namespace {

constexpr std::string_view kLogTarget = "bv_app::commands";
constexpr std::string_view kServer = "the phone remote";
constexpr std::string_view kClient = "watching another computer";

// The Daemon's parts as this build makes them; none when it runs without them.
daemon::RemoteServer* server_of(AppState& state) {
  // The Daemon hands out its part by a base type, so the cast gives null when that part is another
  // implementation, and callers answer not_available. Attaching happens on each lookup, so the
  // server knows its Daemon before a command uses it.
  auto* server = dynamic_cast<daemon::RemoteServer*>(&state.daemon().remote_server());
  if (server) server->attach(state.shared_daemon());
  return server;
}

daemon::RemoteClient* client_of(AppState& state) {
  return dynamic_cast<daemon::RemoteClient*>(&state.daemon().remote_client());
}

// Called only after the server has started or stopped, so a failed start leaves the stored setting
// as it was.
void remember_enabled(daemon::Daemon& daemon, bool enabled) {
  // The server's state is what counts; a settings file that cannot be written is only logged.
  if (auto saved = daemon.update_app_settings([&](daemon::AppSettings& s) { s.remoteEnabled = enabled; }); !saved) {
    log::warn(kLogTarget, "could not save the settings", {{"what", "remoteEnabled"}, {"error", saved.error()}});
  }
}

asio::awaitable<Reply> start_remote(AsyncCall call) {
  daemon::RemoteServer* server = server_of(*call.state);
  if (!server) co_return not_available(call.args.command(), kServer);
  // Read once and used for both the start and the status reply, so a settings change during the
  // await cannot make the two disagree.
  const std::uint16_t port = call.state->daemon().app_settings().remotePort;
  auto started = co_await server->start(port);
  if (!started) {
    // The remedy names the likeliest cause only; the actual start error goes into the detail.
    co_return fail(CommandError::make("The phone remote could not be started.")
                       .with_remedy("Another program may already be using that port. Try a different one in Settings.")
                       .with_detail(started.error()));
  }
  remember_enabled(call.state->daemon(), true);
  co_return ok(server->status(port));
}

Reply stop_remote(SyncCall& call) {
  daemon::RemoteServer* server = server_of(call.state);
  if (!server) return not_available(call.args.command(), kServer);
  // Stopping comes first, so a settings file that cannot be written does not keep the server
  // running, and the reply is still a success.
  server->stop();
  remember_enabled(call.state.daemon(), false);
  return ok_null();
}

Reply remote_status(SyncCall& call) {
  daemon::RemoteServer* server = server_of(call.state);
  if (!server) return not_available(call.args.command(), kServer);
  return ok(server->status(call.state.daemon().app_settings().remotePort));
}

// A failed connect as the user sees it, from the state it left.
CommandError connect_error(const daemon::RemoteClientState& state, std::string detail) {
  // Null when the state is anything other than Failed. The general could-not-reach message and the
  // last remedy below then apply.
  const auto* failed = std::get_if<daemon::client_state::Failed>(&state);
  CommandError error =
      CommandError::make(failed ? failed->reason : std::string(daemon::remote_client_text::kCouldNotReach));
  // The two reason keys are tested before needsNewCode, so a failure that carries a key and also
  // asks for a new code gets the remedy for its key.
  if (failed && failed->reasonKey == daemon::client_state::kSelfKey) {
    error.remedy = "Enter the address shown on the other computer's Settings page, not this one's.";
  } else if (failed && failed->reasonKey == daemon::client_state::kSlowedKey) {
    error.remedy = "Try again in a minute, or with a new code from the other computer.";
  } else if (failed && failed->needsNewCode) {
    error.remedy = "Check the pairing code on the other computer \u2014 it changes each time the remote is switched on.";
  } else {
    error.remedy = "Make sure both devices are on the same network and that the phone remote is switched on over there.";
  }
  // The error text returned by the connect call, kept apart from the reason taken from the state.
  error.detail = std::move(detail);
  return error;
}

asio::awaitable<Reply> remote_connect(AsyncCall call) {
  BV_CO_ARG(host, call.args.required<std::string>("host"));
  BV_CO_ARG(port, call.args.required<std::uint16_t>("port"));
  BV_CO_ARG(code, call.args.required<std::string>("code"));
  BV_CO_ARG(client_name, call.args.optional<std::string>("clientName"));
  daemon::RemoteClient* client = client_of(*call.state);
  if (!client) co_return not_available(call.args.command(), kClient);
  // Keeps the client alive across the handshake whatever happens to the page.
  const std::shared_ptr<daemon::RemoteClient> keep = client->shared_from_this();
  // Only an absent name gets the default; an empty string would be passed on as it is.
  const std::string name = client_name->value_or(std::string("Borvane"));
  auto connected = co_await keep->connect(*host, *port, *code, name);
  // The state is read after the handshake has ended. If it has moved on from Failed by then,
  // connect_error falls back to its general wording.
  if (!connected) co_return fail(connect_error(keep->state(), connected.error()));
  co_return ok(keep->status());
}

Reply remote_disconnect(SyncCall& call) {
  daemon::RemoteClient* client = client_of(call.state);
  if (!client) return not_available(call.args.command(), kClient);
  client->disconnect();
  return ok_null();
}

Reply remote_client_status(SyncCall& call) {
  daemon::RemoteClient* client = client_of(call.state);
  if (!client) return not_available(call.args.command(), kClient);
  return ok(client->status());
}

}  // namespace

// The two commands that await something leave the second slot null and put their coroutine in the
// third; the others run synchronously from the second slot. The strings are the command names.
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
