#pragma once
// JSON form of a diagnostics event (written only, inside the diagnostics report):
// {"timestampMs":1700000000000,"level":"info","source":"device","message":"..."}.

#include "bv/daemon/diagnostics.hpp"
#include "bv/json/codec.hpp"

template <>
struct bv::json::Codec<bv::daemon::DiagnosticEvent> {
  static void write(Writer& w, const bv::daemon::DiagnosticEvent& event);
};
