/*
 * Writes the status of the remote server and of the remote client as JSON, key by key straight
 * into the Writer. The helpers write only a value, so the caller has to write the key before it
 * calls one. An optional value that is absent becomes null under its key and the key is not left
 * out, so a reader finds the same top-level keys in each status.
 */
#include "bv/daemon/remote_status_json.hpp"

#include "bv/daemon/remote_protocol_json.hpp"
#include "bv/json/writer.hpp"

namespace bv::json {

namespace {

void strings(Writer& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const std::string& s : list) w.string(s);
  w.end_array();
}

void optional_string(Writer& w, const std::optional<std::string>& s) {
  if (s) {
    w.string(*s);
  } else {
    w.null();
  }
}

// Writes one object whose "state" names the alternative held. Only connected and failed add a
// "detail" object; while connecting, the whole result is {"state":"connecting"}.
void client_state(Writer& w, const daemon::RemoteClientState& state) {
  namespace cs = daemon::client_state;
  w.begin_object();
  w.key("state");
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, cs::Disconnected>) {
          w.string("disconnected");
        } else if constexpr (std::is_same_v<S, cs::Connecting>) {
          w.string("connecting");
        } else if constexpr (std::is_same_v<S, cs::Pairing>) {
          w.string("pairing");
        } else if constexpr (std::is_same_v<S, cs::Connected>) {
          w.string("connected");
          w.key("detail");
          w.begin_object();
          w.key("hostName");
          w.string(s.hostName);
          w.key("hostVersion");
          w.string(s.hostVersion);
          w.end_object();
        } else {
          // This branch takes whatever the four tests above did not match. It reads reason,
          // needsNewCode and reasonKey, so a new state without these members fails to compile here
          // instead of being reported as failed.
          w.string("failed");
          w.key("detail");
          w.begin_object();
          w.key("reason");
          w.string(s.reason);
          w.key("needsNewCode");
          w.boolean(s.needsNewCode);
          w.key("reasonKey");
          optional_string(w, s.reasonKey);
          w.end_object();
        }
      },
      static_cast<const daemon::RemoteClientState::variant&>(state));
  w.end_object();
}

}  // namespace

void Codec<daemon::RemoteStatus>::write(Writer& w, const daemon::RemoteStatus& status) {
  w.begin_object();
  w.key("enabled");
  w.boolean(status.enabled);
  w.key("port");
  w.unsigned_integer(status.port);
  w.key("pairingCode");
  optional_string(w, status.pairingCode);
  w.key("pairingSlowed");
  // Null says that pairing is not slowed. A present value with zero counts still comes out as an
  // object.
  if (status.pairingSlowed) {
    w.begin_object();
    w.key("wrongCodes");
    w.unsigned_integer(status.pairingSlowed->wrongCodes);
    w.key("sources");
    w.unsigned_integer(status.pairingSlowed->sources);
    w.key("newSourcesSlowed");
    w.boolean(status.pairingSlowed->newSourcesSlowed);
    w.end_object();
  } else {
    w.null();
  }
  w.key("addresses");
  strings(w, status.addresses);
  w.key("connectedClients");
  strings(w, status.connectedClients);
  w.end_object();
}

void Codec<daemon::RemoteClientStatus>::write(Writer& w, const daemon::RemoteClientStatus& status) {
  w.begin_object();
  w.key("state");
  // The value is an object of its own, so the name of the state sits one level down:
  // {"state":{"state":"pairing"}, ...}.
  client_state(w, status.state);
  w.key("host");
  optional_string(w, status.host);
  w.key("latencyMs");
  if (status.latencyMs) {
    w.float32(*status.latencyMs);
  } else {
    w.null();
  }
  w.key("snapshotAgeMs");
  if (status.snapshotAgeMs) {
    w.unsigned_integer(*status.snapshotAgeMs);
  } else {
    w.null();
  }
  w.key("profiles");
  w.begin_array();
  for (const daemon::RemoteProfile& p : status.profiles) Codec<daemon::RemoteProfile>::write(w, p);
  w.end_array();
  w.end_object();
}

}  // namespace bv::json
