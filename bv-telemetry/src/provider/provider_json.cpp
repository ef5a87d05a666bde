#include "bv/telemetry/provider_json.hpp"

namespace bv::json {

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
