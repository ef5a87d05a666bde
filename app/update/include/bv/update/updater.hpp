#pragma once
// The self-updater: asks the update feed for a newer release of this build, downloads it while
// checking its minisign signature piece by piece, and installs it into the installed layout.
//
//   auto updater = Updater::obtain(config);          // fails without a usable configuration
//   auto offered = updater->check();                 // nothing newer, a release, or an error
//   auto restart = updater->download_and_install(**offered, on_piece);
//
// A release is installed only when all of these hold: its version is a semantic version newer
// than the running one; its signature is by the configured key and verifies over the whole
// download; the signature's trusted comment names that same version ("version:1.2.0" as one of
// its blank-separated words), so that an older signed release cannot be offered again under a
// newer version; the download is complete; the archive unpacks into a complete version folder.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "bv/http/client.hpp"
#include "bv/update/installed_layout.hpp"
#include "bv/update/minisign.hpp"
#include "bv/update/release_date.hpp"

namespace bv::update {

struct UpdaterConfig {
  // The feed's address, with "{{target}}", "{{arch}}" and "{{current_version}}" in it.
  std::string endpoint{};
  // The minisign public key every release is checked against.
  std::string public_key{};
  std::string current_version{};
  std::string target = "linux";
  std::string arch{};  // empty: the machine's (uname)
  // The installed layout; empty: `default_layout_root()`.
  std::filesystem::path layout_root{};
  // The running program; empty: `running_executable()`.
  std::filesystem::path executable{};
  std::chrono::milliseconds check_timeout{30'000};
  std::chrono::milliseconds download_timeout{std::chrono::minutes(15)};
  std::uint64_t max_download_bytes = 512ull << 20;
};

// The machine name as uname reports it ("x86_64", "aarch64").
std::string machine_name();

struct AvailableUpdate {
  std::string version{};
  std::optional<std::string> notes{};
  std::optional<ReleaseDate> date{};
  std::string url{};
  std::string signature{};
};

// What the shell starts after its shutdown sequence and the release of its single-instance lock.
struct RestartRequest {
  std::filesystem::path executable;
};

// Called once per received piece: its length and the length the server announced, if any.
using PieceProgress = std::function<void(std::uint64_t piece_bytes, std::optional<std::uint64_t> total)>;

class Updater {
 public:
  // Fails (lower-case text) without an endpoint, with a public key that cannot be read, with a
  // running version that is not a semantic version, or when the HTTPS client cannot be made.
  static std::expected<Updater, std::string> obtain(UpdaterConfig config);

  const UpdaterConfig& config() const { return config_; }
  // The feed's address for this build.
  std::string feed_url() const;

  // None when the feed offers nothing newer than the running version. A stop abandons the request
  // within 100 ms.
  std::expected<std::optional<AvailableUpdate>, std::string> check(std::stop_token stop = {}) const;

  // The installed layout this program runs from, or why there is none.
  std::expected<InstalledLayout, std::string> installed_layout() const;

  // Downloads, verifies and installs `update`; on failure (lower-case text) the installed layout
  // is unchanged. Success switched `current` to the new version; the caller restarts. A stop
  // abandons the download, which then fails.
  std::expected<RestartRequest, std::string> download_and_install(const AvailableUpdate& update,
                                                                   const PieceProgress& on_piece = {},
                                                                   std::stop_token stop = {}) const;

 private:
  Updater(UpdaterConfig config, MinisignPublicKey key, http::Client client)
      : config_(std::move(config)), key_(key), client_(std::move(client)) {}
  UpdaterConfig config_;
  MinisignPublicKey key_;
  http::Client client_;
};

}  // namespace bv::update
