/*
 * Writes a DiagnosticsReport as one JSON object, with each member in a fixed order and the events
 * as an array at the end. Most members go through the Codec of their own type, while the
 * connection state and the transport are written as the same texts that the plain text report
 * uses.
 */
#include "bv/daemon/diagnostics_report_json.hpp"

#include "bv/core/device_json.hpp"
#include "bv/core/device_status_json.hpp"
#include "bv/daemon/diagnostics_json.hpp"

namespace bv::json {

void Codec<daemon::DiagnosticsReport>::write(Writer& w, const daemon::DiagnosticsReport& r) {
  // T is deduced from the member itself, so an optional member picks the Codec for that optional
  // type, which then decides how an absent value is written.
  const auto member = [&w]<class T>(std::string_view key, const T& value) {
    w.key(key);
    Codec<T>::write(w, value);
  };
  w.begin_object();
  member("generatedAtMs", r.generatedAtMs);
  member("appVersion", r.appVersion);
  member("platform", r.platform);
  member("architecture", r.architecture);
  w.key("connectionState");
  w.string(core::text_form(r.connectionState));
  w.key("transport");
  if (r.transport) {
    w.string(core::display_label(*r.transport));
  } else {
    w.null();
  }
  member("device", r.device);
  member("deviceStatus", r.deviceStatus);
  member("link", r.link);
  member("activeGame", r.activeGame);
  member("telemetryConnected", r.telemetryConnected);
  member("telemetryTornReads", r.telemetryTornReads);
  member("telemetryConnectFailures", r.telemetryConnectFailures);
  member("engineRateHz", r.engineRateHz);
  member("engineOverruns", r.engineOverruns);
  member("reconnectAttempts", r.reconnectAttempts);
  member("activeProfile", r.activeProfile);
  member("windSettingsSummary", r.windSettingsSummary);
  w.key("events");
  w.begin_array();
  for (const auto& event : r.events) Codec<daemon::DiagnosticEvent>::write(w, event);
  w.end_array();
  w.end_object();
}

}  // namespace bv::json
