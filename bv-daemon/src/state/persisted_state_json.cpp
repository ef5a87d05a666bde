#include "bv/daemon/persisted_state_json.hpp"

#include "bv/json/record.hpp"

namespace bv::json {
namespace {

using S = bv::daemon::PersistedState;

constexpr auto kPersistedState =
    record<S>("struct PersistedState", field<&S::version>("version"), field<&S::app>("app"),
              field<&S::profiles>("profiles"));

}  // namespace

Result<S> Codec<S>::read(const Value& v) { return kPersistedState.read(v); }

void Codec<S>::write(Writer& w, const S& s) {
  // What the settings file holds must load again: no float of it may be written as null.
  ReadableFloats readable(w);
  kPersistedState.write(readable, s);
}

}  // namespace bv::json
