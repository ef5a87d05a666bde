#pragma once
// The firmware release manifest the maker publishes, the choice of the newest release that suits a
// controller, and how that release compares with what the controller runs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bv/firmware/channel.hpp"
#include "bv/firmware/semver.hpp"
#include "bv/json/error.hpp"
#include "bv/json/unit.hpp"

namespace bv::firmware {

struct FirmwareRelease {
  std::string version;  // as written; read with parse_version
  Channel channel = Channel::Stable;
  std::string chip;
  std::string hardware;
  std::string url;
  std::string sha256;
  std::uint64_t sizeBytes = 0;
  std::string releasedAt;
  std::vector<std::string> changelog;
  std::uint16_t protocolVersion = 0;
  bool mandatory = false;

  bool operator==(const FirmwareRelease&) const = default;
};

struct UpdateStatus;

struct FirmwareManifest {
  std::vector<FirmwareRelease> releases;

  // The newest readable release for this chip (as `same_chip` compares it) and hardware (exact
  // comparison), betas only when asked; among equal versions the last one listed. Nothing when
  // no release suits.
  const FirmwareRelease* latest_for(bool include_beta, std::string_view chip,
                                    std::string_view hardware) const;

  UpdateStatus status(std::optional<std::string_view> current, bool include_beta,
                      std::string_view chip, std::string_view hardware) const;

  bool operator==(const FirmwareManifest&) const = default;
};

// A version text as people write it: blanks around it, leading "v"/"V", and the short forms
// "1" and "1.2" are accepted. Nothing for an unreadable text.
std::optional<SemVer> parse_version(std::string_view text);

namespace update_status {
struct UpToDate {
  std::string current;
  bool operator==(const UpToDate&) const = default;
};
struct Ahead {
  std::string current;
  std::string latest;
  bool operator==(const Ahead&) const = default;
};
struct UpdateAvailable {
  std::string current;
  std::string available;
  bool mandatory = false;
  std::string url;
  std::string sha256;
  std::uint64_t sizeBytes = 0;
  std::vector<std::string> changelog;
  bool operator==(const UpdateAvailable&) const = default;
};
using Unknown = json::Unit;
}  // namespace update_status

// What the firmware page shows for one controller.
struct UpdateStatus : std::variant<update_status::UpToDate, update_status::Ahead,
                                   update_status::UpdateAvailable, update_status::Unknown> {
  using variant::variant;
};

// Reads a whole manifest text; one unreadable release makes the manifest unreadable.
json::Result<FirmwareManifest> read_manifest(std::string_view text);
// The compact JSON form of a status ("state" and "detail").
std::string to_compact(const UpdateStatus& status);

}  // namespace bv::firmware
