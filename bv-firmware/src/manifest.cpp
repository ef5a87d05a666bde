/*
 * Chooses the release to offer a board and tells how the running version compares with it. status
 * parses the running version, lets latest_for find the highest matching release, and then goes
 * through the list once more for mandatory ones. Versions are compared only after parse_version,
 * and both scans pass over a release whose version does not parse.
 */
#include "bv/firmware/manifest.hpp"

#include <algorithm>

#include "bv/firmware/chip_name.hpp"
#include "bv/support/utf8.hpp"

namespace bv::firmware {

std::optional<SemVer> parse_version(std::string_view text) {
  // White space at either end is dropped the way the image descriptor's text reader drops it,
  // Unicode white space (U+00A0, U+3000, ...) included.
  std::string_view rest = support::trim_unicode_white_space(text);
  while (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
  while (!rest.empty() && rest.front() == 'V') rest.remove_prefix(1);
  if (auto v = SemVer::parse(rest)) return v;
  // Reached only when the text is not a full version. Missing parts are filled with zeros: "v1.2"
  // becomes 1.2.0 and "3" becomes 3.0.0, while text with two or more dots is given up.
  const std::size_t dots = static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '.'));
  if (dots == 0) return SemVer::parse(std::string(rest) + ".0.0");
  if (dots == 1) return SemVer::parse(std::string(rest) + ".0");
  return std::nullopt;
}

const FirmwareRelease* FirmwareManifest::latest_for(bool include_beta, std::string_view chip,
                                                    std::string_view hardware) const {
  // The result points into `releases`, so it lasts only as long as that list is left unchanged. It
  // stays null when no release matches.
  const FirmwareRelease* best = nullptr;
  std::optional<SemVer> best_version;
  for (const FirmwareRelease& r : releases) {
    if (!same_chip(r.chip, chip) || r.hardware != hardware) continue;
    if (r.channel != Channel::Stable && !include_beta) continue;
    auto v = parse_version(r.version);
    if (!v) continue;
    // ">=": among equal versions the one listed last wins.
    if (!best_version || *v >= *best_version) {
      best = &r;
      best_version = std::move(v);
    }
  }
  return best;
}

UpdateStatus FirmwareManifest::status(std::optional<std::string_view> current, bool include_beta,
                                      std::string_view chip, std::string_view hardware) const {
  if (!current) return update_status::Unknown{};
  const auto current_version = parse_version(*current);
  if (!current_version) return update_status::Unknown{};
  const FirmwareRelease* offer = latest_for(include_beta, chip, hardware);
  // Having nothing to offer this board counts as up to date; Unknown is kept for a running version
  // that is absent or unreadable.
  if (offer == nullptr) return update_status::UpToDate{std::string(*current)};
  // Dereferenced without a check because latest_for returns only releases whose version has
  // parsed.
  const SemVer offered = *parse_version(offer->version);
  const auto order = *current_version <=> offered;
  if (order == 0) return update_status::UpToDate{std::string(*current)};
  if (order > 0) return update_status::Ahead{std::string(*current), offer->version};

  // Any mandatory release for this board between what runs and what is offered makes the update
  // mandatory, whatever its channel.
  bool mandatory = false;
  for (const FirmwareRelease& r : releases) {
    if (!r.mandatory || !same_chip(r.chip, chip) || r.hardware != hardware) continue;
    const auto v = parse_version(r.version);
    // The running version is excluded and the offered one included. Going from 1.0.0 to 1.3.0 with
    // a mandatory 1.2.0 in the list is mandatory, even if 1.3.0 itself is not marked.
    if (v && *v > *current_version && *v <= offered) {
      mandatory = true;
      break;
    }
  }
  return update_status::UpdateAvailable{
      std::string(*current), offer->version,   mandatory,       offer->url,
      offer->sha256,         offer->sizeBytes, offer->changelog};
}

}  // namespace bv::firmware
