/*
 * Defines the single permit object shared by the firmware commands.
 */
#include "bv/app/commands/firmware_permit.hpp"

namespace bv::app::commands {

constinit FirmwarePermit FIRMWARE_OPERATION;

}  // namespace bv::app::commands
