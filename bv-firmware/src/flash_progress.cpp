#include "bv/firmware/flash_progress.hpp"

#include "bv/json/json.hpp"

namespace bv::firmware {

std::string_view phase_name(FlashProgress::Phase phase) {
  return json::Tagged<FlashProgress>::alternatives[static_cast<std::size_t>(phase)].name;
}

std::string to_compact(const FlashProgress& progress) { return json::to_compact(progress); }

std::vector<RecoveryStep> recovery_steps() {
  return {
      {1, "Find the two small buttons on your controller board",
       "They are usually marked BOOT and RESET, or sometimes IO0 and EN."},
      {2, "Press and hold BOOT", "Keep holding it for the next two steps."},
      {3, "Briefly press RESET, then let go of it", std::nullopt},
      {4, "Now let go of BOOT", "Your controller is now waiting for new firmware."},
      {5, "Press Try again below",
       "If it still does not work, try a different USB cable \u2014 some cables only carry power, "
       "not data."},
  };
}

std::string to_compact(const std::vector<RecoveryStep>& steps) { return json::to_compact(steps); }

}  // namespace bv::firmware
