#include "bv/daemon/remote_protocol_json.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "bv/daemon/ui_snapshot_json.hpp"
#include "bv/json/record.hpp"

namespace bv::json {

using daemon::RemoteProfile;
using daemon::RemoteRequest;
using daemon::RemoteResponse;
namespace request = daemon::request;
namespace response = daemon::response;

namespace {

constexpr auto kProfile = record<RemoteProfile>(
    "struct RemoteProfile", field<&RemoteProfile::id>("id"), field<&RemoteProfile::name>("name"),
    field<&RemoteProfile::active>("active"));

constexpr auto kPair = record<request::Pair>("struct variant RemoteRequest::Pair",
                                             field<&request::Pair::code>("code"),
                                             field<&request::Pair::client_name>("client_name"));
constexpr auto kSetMasterScale = record<request::SetMasterScale>(
    "struct variant RemoteRequest::SetMasterScale", field<&request::SetMasterScale::value>("value"));
constexpr auto kSetManual = record<request::SetManual>(
    "struct variant RemoteRequest::SetManual", field<&request::SetManual::left>("left"),
    field<&request::SetManual::right>("right"), field<&request::SetManual::linked>("linked"));
constexpr auto kPinProfile = record<request::PinProfile>(
    "struct variant RemoteRequest::PinProfile",
    field<&request::PinProfile::profile_id>("profile_id"));

constexpr auto kPaired = record<response::Paired>(
    "struct variant RemoteResponse::Paired", field<&response::Paired::host_name>("host_name"),
    field<&response::Paired::app_version>("app_version"),
    field<&response::Paired::instance>("instance"));
constexpr auto kRejected = record<response::Rejected>(
    "struct variant RemoteResponse::Rejected", field<&response::Rejected::reason>("reason"));
constexpr auto kSnapshot = record<response::Snapshot>(
    "struct variant RemoteResponse::Snapshot", field<&response::Snapshot::snapshot>("snapshot"));
constexpr auto kProfiles = record<response::Profiles>(
    "struct variant RemoteResponse::Profiles", field<&response::Profiles::profiles>("profiles"));
constexpr auto kError = record<response::Error>(
    "struct variant RemoteResponse::Error", field<&response::Error::message>("message"));

constexpr std::array<std::string_view, 7> kRequestTags{
    "pair", "setMasterScale", "setManual", "mute", "unmute", "pinProfile", "ping"};
constexpr std::array<std::string_view, 6> kResponseTags{"paired",   "rejected", "snapshot",
                                                        "profiles", "pong",     "error"};

// The tag of a message object: exactly one "type" key, a string naming one of `tags`.
template <std::size_t N>
Result<std::size_t> read_tag(const Value& v, std::string_view expecting,
                             const std::array<std::string_view, N>& tags) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, expecting));
  const Value* tag = nullptr;
  for (const auto& [member, value] : v.members()) {
    if (member.key != "type") continue;
    if (tag != nullptr) return std::unexpected(duplicate_field("type", member.key_end));
    tag = &value;
  }
  if (tag == nullptr) return std::unexpected(missing_field("type", v));
  return detail::read_variant_name(*tag, tags, false);
}

// The variant's own keys, read from the same object (the "type" key is one it skips).
template <class Out, class Table>
Result<Out> read_body(const Table& table, const Value& v) {
  auto r = table.read_object(v);
  if (!r) return std::unexpected(std::move(r.error()));
  return Out(std::move(*r));
}

// {"type":tag, then the members of `table`}
template <class Table, class T>
void write_message(Writer& w, std::string_view tag, const Table* table, const T& body) {
  w.begin_object();
  w.key("type");
  w.string(tag);
  if (table != nullptr) {
    for (const MemberSpec& m : table->members) {
      w.key(m.key);
      m.write(w, &body);
    }
  }
  w.end_object();
}

}  // namespace

Result<RemoteProfile> Codec<RemoteProfile>::read(const Value& v) { return kProfile.read_object(v); }

void Codec<RemoteProfile>::write(Writer& w, const RemoteProfile& profile) {
  kProfile.write(w, profile);
}

Result<RemoteRequest> Codec<RemoteRequest>::read(const Value& v) {
  auto tag = read_tag(v, "struct RemoteRequest", kRequestTags);
  if (!tag) return std::unexpected(std::move(tag.error()));
  switch (*tag) {
    case 0: return read_body<RemoteRequest>(kPair, v);
    case 1: return read_body<RemoteRequest>(kSetMasterScale, v);
    case 2: return read_body<RemoteRequest>(kSetManual, v);
    case 3: return RemoteRequest(request::Mute{});
    case 4: return RemoteRequest(request::Unmute{});
    case 5: return read_body<RemoteRequest>(kPinProfile, v);
    default: return RemoteRequest(request::Ping{});
  }
}

void Codec<RemoteRequest>::write(Writer& w, const RemoteRequest& message) {
  const std::string_view tag = kRequestTags[message.index()];
  std::visit(
      [&](const auto& body) {
        using B = std::remove_cvref_t<decltype(body)>;
        if constexpr (std::is_same_v<B, request::Pair>) {
          write_message(w, tag, &kPair, body);
        } else if constexpr (std::is_same_v<B, request::SetMasterScale>) {
          write_message(w, tag, &kSetMasterScale, body);
        } else if constexpr (std::is_same_v<B, request::SetManual>) {
          write_message(w, tag, &kSetManual, body);
        } else if constexpr (std::is_same_v<B, request::PinProfile>) {
          write_message(w, tag, &kPinProfile, body);
        } else {
          write_message(w, tag, static_cast<const decltype(kPair)*>(nullptr), body);
        }
      },
      static_cast<const RemoteRequest::variant&>(message));
}

Result<RemoteResponse> Codec<RemoteResponse>::read(const Value& v) {
  auto tag = read_tag(v, "struct RemoteResponse", kResponseTags);
  if (!tag) return std::unexpected(std::move(tag.error()));
  switch (*tag) {
    case 0: return read_body<RemoteResponse>(kPaired, v);
    case 1: return read_body<RemoteResponse>(kRejected, v);
    case 2: return read_body<RemoteResponse>(kSnapshot, v);
    case 3: return read_body<RemoteResponse>(kProfiles, v);
    case 4: return RemoteResponse(response::Pong{});
    default: return read_body<RemoteResponse>(kError, v);
  }
}

void Codec<RemoteResponse>::write(Writer& w, const RemoteResponse& message) {
  const std::string_view tag = kResponseTags[message.index()];
  std::visit(
      [&](const auto& body) {
        using B = std::remove_cvref_t<decltype(body)>;
        if constexpr (std::is_same_v<B, response::Paired>) {
          write_message(w, tag, &kPaired, body);
        } else if constexpr (std::is_same_v<B, response::Rejected>) {
          write_message(w, tag, &kRejected, body);
        } else if constexpr (std::is_same_v<B, response::Snapshot>) {
          write_message(w, tag, &kSnapshot, body);
        } else if constexpr (std::is_same_v<B, response::Profiles>) {
          write_message(w, tag, &kProfiles, body);
        } else if constexpr (std::is_same_v<B, response::Error>) {
          write_message(w, tag, &kError, body);
        } else {
          write_message(w, tag, static_cast<const decltype(kError)*>(nullptr), body);
        }
      },
      static_cast<const RemoteResponse::variant&>(message));
}

}  // namespace bv::json
