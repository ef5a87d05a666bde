// Feeds arbitrary text to the readers of the live snapshot, the control mode and the phone
// remote's messages (all come from another computer or from the page) and to the diagnostics masking. Whatever reads must write
// valid JSON, and when that reads back it must write the same text again.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bv/daemon/control_mode_json.hpp"
#include "bv/daemon/redact.hpp"
#include "bv/daemon/remote_protocol_json.hpp"
#include "bv/daemon/ui_snapshot_json.hpp"
#include "bv/json/json.hpp"

namespace {

template <class T>
void round_trip(std::string_view text) {
  auto first = bv::json::from_text<T>(text);
  if (!first) return;
  const std::string written = bv::json::to_compact(*first);
  if (!bv::json::parse(written)) std::abort();
  // A level beyond the 32-bit range reads as an infinity and is written as null, which does not
  // read again: that is the only way back that may fail.
  auto second = bv::json::from_text<T>(written);
  if (second && bv::json::to_compact(*second) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<bv::daemon::UiSnapshot>(text);
  round_trip<bv::daemon::ControlMode>(text);
  round_trip<bv::daemon::RemoteRequest>(text);
  round_trip<bv::daemon::RemoteResponse>(text);
  const std::string homes[] = {"/home/player"};
  (void)bv::daemon::redact(text, homes);
  return 0;
}
