/*
 * Supplies the fixed instructions for putting a board into its bootloader by hand. BOOT has to be
 * down while RESET is let go, because the chip reads that pin as it comes out of reset, so the
 * order of the steps matters. The step numbers are literals and must be renumbered when a step is
 * added or moved.
 */
#include "bv/firmware/flash_progress.hpp"

namespace bv::firmware {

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

}  // namespace bv::firmware
