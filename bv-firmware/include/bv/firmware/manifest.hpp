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
#include "bv/json/codec.hpp"
#include "bv/json/error.hpp"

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

  // The newest readable release for this chip and hardware (exact comparison), betas only when
  // asked; among equal versions the last one listed. Nothing when no release suits.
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

template <>
struct bv::json::Record<bv::firmware::FirmwareRelease> {
  using R = bv::firmware::FirmwareRelease;
  static constexpr std::string_view expecting = "struct FirmwareRelease";
  static constexpr auto fields = std::make_tuple(
      field("version", &R::version), field("channel", &R::channel), field("chip", &R::chip),
      field("hardware", &R::hardware), field("url", &R::url), field("sha256", &R::sha256),
      field("sizeBytes", &R::sizeBytes), field("releasedAt", &R::releasedAt),
      field("changelog", &R::changelog), field("protocolVersion", &R::protocolVersion),
      defaulted(field("mandatory", &R::mandatory)));
};

template <>
struct bv::json::Record<bv::firmware::FirmwareManifest> {
  using R = bv::firmware::FirmwareManifest;
  static constexpr std::string_view expecting = "struct FirmwareManifest";
  static constexpr auto fields = std::make_tuple(field("releases", &R::releases));
};

template <>
struct bv::json::Record<bv::firmware::update_status::UpToDate> {
  using R = bv::firmware::update_status::UpToDate;
  static constexpr std::string_view expecting = "struct variant UpdateStatus::UpToDate";
  static constexpr auto fields = std::make_tuple(field("current", &R::current));
};

template <>
struct bv::json::Record<bv::firmware::update_status::Ahead> {
  using R = bv::firmware::update_status::Ahead;
  static constexpr std::string_view expecting = "struct variant UpdateStatus::Ahead";
  static constexpr auto fields =
      std::make_tuple(field("current", &R::current), field("latest", &R::latest));
};

template <>
struct bv::json::Record<bv::firmware::update_status::UpdateAvailable> {
  using R = bv::firmware::update_status::UpdateAvailable;
  static constexpr std::string_view expecting = "struct variant UpdateStatus::UpdateAvailable";
  static constexpr auto fields = std::make_tuple(
      field("current", &R::current), field("available", &R::available),
      field("mandatory", &R::mandatory), field("url", &R::url), field("sha256", &R::sha256),
      field("sizeBytes", &R::sizeBytes), field("changelog", &R::changelog));
};

template <>
struct bv::json::Tagged<bv::firmware::UpdateStatus> {
  static constexpr std::string_view name = "UpdateStatus";
  static constexpr std::string_view tag = "state", content = "detail";
  static constexpr std::array<Alternative, 4> alternatives{{{"upToDate", "UpToDate"},
                                                            {"ahead", "Ahead"},
                                                            {"updateAvailable", "UpdateAvailable"},
                                                            {"unknown", "Unknown"}}};
};
