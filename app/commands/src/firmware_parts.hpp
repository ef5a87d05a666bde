#pragma once
// The pieces the firmware commands share: reading a firmware file within its bound, the file
// description the page shows, the image refusal, event emission, the release manifest fetch,
// and the longer command bodies that live in files of their own.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "bv/app/commands/command_error.hpp"
#include "bv/firmware/image.hpp"
#include "bv/firmware/manifest.hpp"
#include "call.hpp"

namespace bv::app::commands::detail {

inline constexpr std::string_view kFirmwareLogTarget = "bv_app::firmware";
inline constexpr std::string_view kUserAgent = "Borvane/0.6.0";
inline constexpr std::string_view kProgressEvent = "bv://progress";
// Largest firmware file read or downloaded; a file of exactly this size is accepted.
inline constexpr std::size_t kMaxFirmwareBytes = 4'194'304;
inline constexpr std::size_t kMaxManifestBytes = 524'288;
inline constexpr int kMaxRedirects = 3;
inline constexpr std::string_view kNotConnected = "Your controller is not connected.";

// What `inspect_firmware_file` returns.
struct FirmwareFileInfo {
  std::string path;
  std::string chip;
  std::uint64_t sizeBytes = 0;
  std::string sha256;
  std::optional<std::string> version;
  std::optional<std::string> project;
  bool complete = false;
  std::string kindLabel;
};

FirmwareFileInfo file_info(std::string path, const firmware::ImageInfo& info);
std::string to_compact(const FirmwareFileInfo& info);

// The whole file, read up to one byte past the bound so an oversized file is never read to its
// end; not a regular file (a pipe, a device, a folder) is refused before it is opened.
std::expected<std::vector<std::uint8_t>, CommandError> read_firmware(const std::string& path);

// An image the inspection refused: its user message, its technical text as detail.
CommandError image_refused(const firmware::ImageError& error);

// One event to every window; a failed or missing emitter is ignored.
void emit_event(const Platform& platform, std::string_view event, std::string payload_json);

// Fetches and reads a release manifest over https; the error is a lower-case technical text.
std::expected<firmware::FirmwareManifest, std::string> fetch_manifest(std::string_view url);

asio::awaitable<Reply> flash_firmware(AsyncCall call);
asio::awaitable<Reply> install_firmware_ota(AsyncCall call);
asio::awaitable<Reply> check_firmware_update(AsyncCall call);
asio::awaitable<Reply> download_firmware_update(AsyncCall call);

}  // namespace bv::app::commands::detail

template <>
struct bv::json::Codec<bv::app::commands::detail::FirmwareFileInfo> {
  static void write(Writer& w, const bv::app::commands::detail::FirmwareFileInfo& value);
};
