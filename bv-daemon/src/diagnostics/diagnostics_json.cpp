/*
 * Writes a diagnostic event as a JSON object holding its time in milliseconds, level, source and
 * message, in that order.
 */
#include "bv/daemon/diagnostics_json.hpp"

namespace bv::json {

void Codec<daemon::DiagnosticEvent>::write(Writer& w, const daemon::DiagnosticEvent& event) {
  w.begin_object();
  w.key("timestampMs");
  w.unsigned_integer(event.timestamp);
  w.key("level");
  w.string(event.level);
  w.key("source");
  w.string(event.source);
  w.key("message");
  w.string(event.message);
  w.end_object();
}

}  // namespace bv::json
