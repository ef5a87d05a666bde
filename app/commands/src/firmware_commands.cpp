// Controller firmware (files, USB flashing, the release feed, wireless updates) and the
// application's own updates.
//
// Only the recovery steps are part of this build yet; the other commands read their arguments
// by the same rules as later, try the firmware permit where they will hold it, and refuse with
// "not available yet".

#include "bv/app/commands/firmware_permit.hpp"
#include "call.hpp"
#include "codecs.hpp"

namespace bv::app::commands::detail {
namespace {

constexpr std::string_view kFirmware = "controller firmware work";
constexpr std::string_view kAppUpdate = "the application updater";

Reply inspect_firmware_file(SyncCall& call) {
  BV_ARG(path, call.args.required<std::string>("path"));
  BV_ARG(expected_chip, call.args.optional<std::string>("expectedChip"));
  return not_available(call.args.command(), kFirmware);
}

asio::awaitable<Reply> flash_firmware(AsyncCall call) {
  BV_CO_ARG(path, call.args.required<std::string>("path"));
  BV_CO_ARG(port, call.args.required<std::string>("port"));
  BV_CO_ARG(erase_all, call.args.required<bool>("eraseAll"));
  // Held for the whole flash, given back on every way out.
  const auto permit = FIRMWARE_OPERATION.try_acquire();
  if (!permit) co_return fail(firmware_operation_running());
  co_return not_available(call.args.command(), kFirmware);
}

Reply firmware_recovery_steps(SyncCall&) { return ok(firmware::recovery_steps()); }

asio::awaitable<Reply> check_firmware_update(AsyncCall call) {
  BV_CO_ARG(manifest_url, call.args.optional<std::string>("manifestUrl"));
  co_return not_available(call.args.command(), kFirmware);
}

asio::awaitable<Reply> download_firmware_update(AsyncCall call) {
  BV_CO_ARG(url, call.args.required<std::string>("url"));
  BV_CO_ARG(sha256, call.args.required<std::string>("sha256"));
  BV_CO_ARG(size_bytes, call.args.required<std::uint64_t>("sizeBytes"));
  co_return not_available(call.args.command(), kFirmware);
}

asio::awaitable<Reply> install_firmware_ota(AsyncCall call) {
  BV_CO_ARG(path, call.args.required<std::string>("path"));
  // Held until the wireless update has started (or failed to start).
  const auto permit = FIRMWARE_OPERATION.try_acquire();
  if (!permit) co_return fail(firmware_operation_running());
  co_return not_available(call.args.command(), kFirmware);
}


}  // namespace

std::vector<Row> firmware_rows() {
  return {
      {"inspect_firmware_file", inspect_firmware_file},
      {"flash_firmware", nullptr, flash_firmware},
      {"firmware_recovery_steps", firmware_recovery_steps},
      {"check_firmware_update", nullptr, check_firmware_update},
      {"download_firmware_update", nullptr, download_firmware_update},
      {"install_firmware_ota", nullptr, install_firmware_ota},
  };
}

}  // namespace bv::app::commands::detail
