// Feeds arbitrary text to the readers of the telemetry frame and the detection state (both come
// from another computer's snapshot). Whatever reads must write text that reads back the same.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bv/core/telemetry_json.hpp"
#include "bv/json/json.hpp"
#include "bv/telemetry/detection_state.hpp"
#include "bv/telemetry/detection_state_json.hpp"

namespace {

template <class T>
void round_trip(std::string_view text) {
  auto first = bv::json::from_text<T>(text);
  if (!first) return;
  const std::string written = bv::json::to_compact(*first);
  auto second = bv::json::from_text<T>(written);
  if (!second) std::abort();
  if (bv::json::to_compact(*second) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<bv::core::TelemetryFrame>(text);
  round_trip<bv::telemetry::DetectionState>(text);
  return 0;
}
