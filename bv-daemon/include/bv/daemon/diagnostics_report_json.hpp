#pragma once
// JSON form of the diagnostics report (written only): one object with its 19 keys in order,
// absent values as null, the device records in their own forms and the events unmasked.

#include "bv/daemon/diagnostics_report.hpp"
#include "bv/json/codec.hpp"

template <>
struct bv::json::Codec<bv::daemon::DiagnosticsReport> {
  static void write(Writer& w, const bv::daemon::DiagnosticsReport& report);
};
