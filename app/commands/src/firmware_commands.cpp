// Controller firmware (files, USB flashing, the release feed, wireless updates) and the
// application's own updates. The longer firmware bodies are in firmware_flash.cpp and
// firmware_download.cpp.

#include "bv/firmware/flash_progress_json.hpp"
#include "call.hpp"
#include "codecs.hpp"
#include "firmware_parts.hpp"

namespace bv::app::commands::detail {
namespace {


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
