/*
 * Converts provider descriptions to and from JSON and writes availability as a status tag with
 * optional detail. The two plain records are driven by field tables shared by reading and writing,
 * while availability and its list are written by hand and have no reader. The list writer calls
 * the availability writer for the second half of its pairs.
 */
#include "bv/telemetry/provider_json.hpp"

#include "bv/json/record.hpp"

namespace bv::json {
namespace {

using telemetry::ProviderInfo;
using telemetry::SetupRequirement;

// One table serves both directions, so changing a key here changes what is accepted as well as
// what is written.
constexpr auto kSetupRequirement = record<SetupRequirement>(
    "struct SetupRequirement", field<&SetupRequirement::title>("title"),
    field<&SetupRequirement::explanation>("explanation"),
    field<&SetupRequirement::canAutoInstall>("canAutoInstall"),
    field<&SetupRequirement::docsUrl>("docsUrl"));

constexpr auto kProviderInfo = record<ProviderInfo>(
    "struct ProviderInfo", field<&ProviderInfo::id>("id"), field<&ProviderInfo::name>("name"),
    field<&ProviderInfo::interface>("interface"), field<&ProviderInfo::interfaceKey>("interfaceKey"),
    field<&ProviderInfo::platforms>("platforms"), field<&ProviderInfo::channels>("channels"),
    field<&ProviderInfo::setupRequired>("setupRequired"));

}  // namespace

Result<SetupRequirement> Codec<SetupRequirement>::read(const Value& v) {
  return kSetupRequirement.read(v);
}
void Codec<SetupRequirement>::write(Writer& w, const SetupRequirement& s) {
  kSetupRequirement.write(w, s);
}
Result<ProviderInfo> Codec<ProviderInfo>::read(const Value& v) { return kProviderInfo.read(v); }
void Codec<ProviderInfo>::write(Writer& w, const ProviderInfo& p) { kProviderInfo.write(w, p); }

// The status comes first, and "detail" follows only for alternatives that carry a reason.
// SetupIncomplete{"r", "k"} gives
// {"status":"setupIncomplete","detail":{"reason":"r","reasonKey":"k"}}. An empty reason is still
// written, as an empty string.
void Codec<telemetry::ProviderAvailability>::write(Writer& w, const telemetry::ProviderAvailability& a) {
  namespace av = telemetry::availability;
  w.begin_object();
  w.key("status");
  if (std::holds_alternative<av::Ready>(a)) {
    w.string("ready");
  } else if (std::holds_alternative<av::GameNotRunning>(a)) {
    w.string("gameNotRunning");
  } else if (const auto* s = std::get_if<av::SetupIncomplete>(&a)) {
    w.string("setupIncomplete");
    w.key("detail");
    w.begin_object();
    w.key("reason");
    w.string(s->reason);
    w.key("reasonKey");
    w.string(s->reasonKey);
    w.end_object();
  } else if (const auto* u = std::get_if<av::Unsupported>(&a)) {
    w.string("unsupported");
    w.key("detail");
    w.begin_object();
    w.key("reason");
    w.string(u->reason);
    w.end_object();
  }
  w.end_object();
}

// Pairs are written as two-element arrays, not object members, which keeps their order and lets an
// id occur twice. An empty list gives [].
void Codec<telemetry::AvailabilityList>::write(Writer& w, const telemetry::AvailabilityList& list) {
  w.begin_array();
  for (const auto& [id, availability] : list) {
    w.begin_array();
    w.string(id);
    Codec<telemetry::ProviderAvailability>::write(w, availability);
    w.end_array();
  }
  w.end_array();
}

}  // namespace bv::json
