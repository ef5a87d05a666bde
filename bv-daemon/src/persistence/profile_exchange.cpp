// Profile export and import documents.

#include <algorithm>

#include <fmt/format.h>

#include "bv/core/log.hpp"
#include "bv/core/profile_id.hpp"
#include "bv/core/profile_json.hpp"
#include "bv/daemon/persistence.hpp"
#include "bv/json/tree.hpp"

namespace bv::daemon::persistence {
namespace {

constexpr std::string_view kTarget = "bv_daemon::persistence";
constexpr std::string_view kExportKind = "borvane-profiles";

}  // namespace

// Walks the store and not `ids`, so the export keeps the store's order, an id given twice yields
// one entry, and an id the store lacks is passed over without an error. An empty selection still
// gives a document, but one that import_profiles refuses because it yields no profile.
std::expected<std::string, PersistenceError> export_profiles(const core::ProfileStore& store,
                                                             std::span<const std::string> ids) {
  auto profiles = nlohmann::json::array();
  for (const auto& profile : store.profiles) {
    if (std::find(ids.begin(), ids.end(), profile.id) != ids.end()) {
      profiles.push_back(bv::json::to_tree(profile));
    }
  }
  nlohmann::json document = {{"kind", kExportKind}, {"profiles", std::move(profiles)}, {"version", 1}};
  return bv::json::tree_to_text(document, bv::json::Layout::Pretty);
}

std::expected<std::vector<core::Profile>, PersistenceError> import_profiles(std::string_view text) {
  // Bounded before parsing: the generic tree takes many times the text's size.
  if (text.size() > kMaxProfileImportBytes) {
    return std::unexpected(PersistenceError::read(
        fmt::format("The file is larger than {} MiB, too large for a Borvane profile export.",
                    kMaxProfileImportBytes / (1024 * 1024))));
  }
  auto document = bv::json::parse_tree(text);
  if (!document) return std::unexpected(PersistenceError::read(document.error().text()));
  // The order of these tests matters: looking up a key in a tree that is not an object throws, and
  // `[]` on a missing key would insert a null.
  if (!document->is_object() || !document->contains("kind") || (*document)["kind"] != kExportKind) {
    return std::unexpected(PersistenceError::read("This file is not a Borvane profile export."));
  }
  auto entries = document->find("profiles");
  if (entries == document->end() || !entries->is_array()) {
    return std::unexpected(PersistenceError::read("The export contains no profiles."));
  }
  std::vector<core::Profile> out;
  for (const auto& entry : *entries) {
    // An entry that cannot be read costs only itself: with three entries and a bad second one, two
    // are imported.
    auto profile = bv::json::from_tree<core::Profile>(entry);
    if (!profile) {
      bv::log::warn(kTarget, fmt::format("skipping an unreadable profile in the import: {}",
                                         profile.error().text()));
      continue;
    }
    // The id in the file is replaced by a new one, so an imported profile does not carry the id of
    // the profile it was exported from. Failing to make an id ends the whole import, unlike an
    // unreadable entry.
    auto id = core::new_profile_id();
    if (!id) {
      return std::unexpected(
          PersistenceError::read(fmt::format("no profile id could be made: {}", id.error().message())));
    }
    profile->id = std::move(*id);
    out.push_back(std::move(*profile));
  }
  // Reached with an empty "profiles" array as well as when each entry was skipped.
  if (out.empty()) {
    return std::unexpected(PersistenceError::read("None of the profiles in that file could be read."));
  }
  return out;
}

// Merges into a copy and assigns it to `store` only once `save_merged` has succeeded, so a failed
// save leaves the caller's store as it was.
std::expected<std::size_t, std::string> absorb_and_save(
    core::ProfileStore& store, std::vector<core::Profile> imported, std::uint64_t now_ms,
    const std::function<std::expected<void, std::string>(const core::ProfileStore&)>& save_merged) {
  // Taken before the move below, after which `imported` can no longer be counted.
  const std::size_t count = imported.size();
  core::ProfileStore merged = store;
  merged.absorb(std::move(imported), now_ms);
  if (auto saved = save_merged(merged); !saved) return std::unexpected(saved.error());
  store = std::move(merged);
  return count;
}

}  // namespace bv::daemon::persistence
