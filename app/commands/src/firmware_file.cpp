// Reading and describing firmware files, and the small helpers the firmware commands share.

#include "bv/core/log.hpp"
#include "bv/json/json.hpp"
#include "bv/support/file.hpp"
#include "firmware_parts.hpp"

namespace bv::app::commands::detail {

// The fields are filled by position, so this order must match the declaration of FirmwareFileInfo.
// Swapping chip and sha256 would still compile, since both are strings.
FirmwareFileInfo file_info(std::string path, const firmware::ImageInfo& info) {
  return FirmwareFileInfo{std::move(path),
                          info.chip,
                          static_cast<std::uint64_t>(info.size),
                          info.sha256,
                          info.version,
                          info.project,
                          info.complete,
                          std::string(info.kind_label())};
}

std::string to_compact(const FirmwareFileInfo& info) { return json::to_compact(info); }

std::expected<std::vector<std::uint8_t>, CommandError> read_firmware(const std::string& path) {
  auto content = support::read_file(path, kMaxFirmwareBytes);
  if (!content) {
    // Only the size refusal has its own message, without detail. A file of 4,194,305 bytes, one
    // past the bound, ends here; the other read failures share the general message and carry the
    // reader's text as detail.
    if (content.error().kind == support::ReadFailure::Kind::TooLarge) {
      return std::unexpected(CommandError::make("That file is too large to be controller firmware."));
    }
    return std::unexpected(
        CommandError::make("That firmware file could not be read.").with_detail(std::move(content.error().text)));
  }
  // This copies the bytes, so two buffers exist for a moment: about 8 MiB together for a file at
  // the limit.
  return std::vector<std::uint8_t>(content->begin(), content->end());
}

CommandError image_refused(const firmware::ImageError& error) {
  return CommandError::make(error.user_message()).with_detail(error.text());
}

void emit_event(const Platform& platform, std::string_view event, std::string payload_json) {
  if (!platform.emit) return;
  // The USB flash reports its progress through this function, so an exception from the emitter is
  // caught here rather than thrown into the running flasher.
  try {
    platform.emit(event, std::move(payload_json));
  } catch (const std::exception& e) {
    log::debug(kFirmwareLogTarget, "an event could not be sent", {{"event", std::string(event)}, {"error", std::string(e.what())}});
  }
}

}  // namespace bv::app::commands::detail

// Backs to_compact above. The key strings are written out by hand, so renaming a struct field does
// not change the JSON.
void bv::json::Codec<bv::app::commands::detail::FirmwareFileInfo>::write(
    Writer& w, const bv::app::commands::detail::FirmwareFileInfo& info) {
  w.begin_object();
  w.key("path");
  w.string(info.path);
  w.key("chip");
  w.string(info.chip);
  w.key("sizeBytes");
  w.unsigned_integer(info.sizeBytes);
  w.key("sha256");
  w.string(info.sha256);
  w.key("version");
  Codec<std::optional<std::string>>::write(w, info.version);
  w.key("project");
  Codec<std::optional<std::string>>::write(w, info.project);
  w.key("complete");
  w.boolean(info.complete);
  w.key("kindLabel");
  w.string(info.kindLabel);
  w.end_object();
}
