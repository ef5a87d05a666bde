// Controller firmware (files, USB flashing, the release feed, wireless updates) and the
// application's own updates. The longer firmware bodies are in firmware_flash.cpp and
// firmware_download.cpp.

#include "bv/firmware/flash_progress_json.hpp"
#include "call.hpp"
#include "codecs.hpp"
#include "firmware_parts.hpp"

namespace bv::app::commands::detail {
namespace {

constexpr std::string_view kAppUpdate = "the application updater";

Reply inspect_firmware_file(SyncCall& call) {
  BV_ARG(path, call.args.required<std::string>("path"));
  BV_ARG(expected_chip, call.args.optional<std::string>("expectedChip"));
  auto bytes = read_firmware(*path);
  if (!bytes) return fail(bytes.error());
  auto info = firmware::inspect(*bytes, *expected_chip);
  if (!info) return fail(image_refused(info.error()));
  return ok(file_info(std::move(*path), *info));
}

Reply firmware_recovery_steps(SyncCall&) { return ok(firmware::recovery_steps()); }

asio::awaitable<Reply> check_app_update(AsyncCall call) { co_return not_available(call.args.command(), kAppUpdate); }
asio::awaitable<Reply> install_app_update(AsyncCall call) { co_return not_available(call.args.command(), kAppUpdate); }

}  // namespace

std::vector<Row> firmware_rows() {
  return {
      {"inspect_firmware_file", inspect_firmware_file},
      {"flash_firmware", nullptr, flash_firmware},
      {"firmware_recovery_steps", firmware_recovery_steps},
      {"check_firmware_update", nullptr, check_firmware_update},
      {"download_firmware_update", nullptr, download_firmware_update},
      {"install_firmware_ota", nullptr, install_firmware_ota},
      {"check_app_update", nullptr, check_app_update},
      {"install_app_update", nullptr, install_app_update},
  };
}

}  // namespace bv::app::commands::detail
