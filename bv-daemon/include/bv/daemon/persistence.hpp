#pragma once
// The settings file borvane.json in the configuration folder: loading with recovery from a
// damaged file and the version rule, durable atomic saves, and profile export and import.
//
// Every call works on the file afresh. One process-wide lock serialises saves, and a file that
// could not be read and could not be set aside is protected from being overwritten for the rest
// of the run.
//
// The settings file and a profile import are bounded in size: far beyond what either holds in
// real use, and small enough that reading one whole stays cheap.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bv/core/profile.hpp"
#include "bv/core/profile_store.hpp"
#include "bv/daemon/persisted_state.hpp"

namespace bv::daemon::persistence {

inline constexpr std::string_view kSettingsFileName = "borvane.json";
inline constexpr std::size_t kMaxSettingsFileBytes = 4u * 1024 * 1024;
inline constexpr std::size_t kMaxProfileImportBytes = 4u * 1024 * 1024;

struct PersistenceError {
  enum class Kind : std::uint8_t { Read, Write };
  Kind kind;
  std::string text;

  static PersistenceError read(std::string text) { return {Kind::Read, std::move(text)}; }
  static PersistenceError write(std::string text) { return {Kind::Write, std::move(text)}; }
  // "could not read the settings file: …" / "could not write the settings file: …"
  std::string display() const;

  friend bool operator==(const PersistenceError&, const PersistenceError&) = default;
};

// $XDG_CONFIG_HOME/borvane when that is an absolute path, else $HOME/.config/borvane (a relative
// ".config/borvane" when HOME is empty, "./.config/borvane" when it is unset). Touches nothing.
std::filesystem::path default_config_dir();

struct Loaded {
  PersistedState state;
  std::optional<std::string> notice;  // shown to the user once the window is up
};

// Never fails: every problem ends in a usable state. Does not create the folder.
// A file that is not a regular file or is larger than kMaxSettingsFileBytes is treated like one
// that cannot be read: set aside (or protected when that fails), defaults, a notice. A file that
// is JSON of the right form but holds values that cannot be read (a text where a number belongs,
// a number beyond its type's range) loses only those: each takes its default or what a new
// element of its kind holds, an element that cannot stand without it is left out, the rest is
// used; a profile store of the wrong form is replaced by the one a new user starts with. The
// file is set aside (or protected) all the same, the notice names each value and what became of
// it ("Interface rate (reset)"), and the repaired state is saved at once when the file could be
// set aside. Only a file that is not JSON, or whose envelope is wrong, resets everything.
Loaded load(const std::filesystem::path& folder);

// Writes the whole state (mode 0600) through a new, exclusively created sibling ending in ".tmp",
// flushed to disk, renamed over the file, the folder flushed; a symbolic link in place of the
// file is kept and its target replaced. Creates the folder (mode 0700) when missing and
// tightens an existing one to 0700. A state whose text is larger than kMaxSettingsFileBytes is
// refused, since the next start could not read it.
std::expected<void, PersistenceError> save(const std::filesystem::path& folder,
                                           const PersistedState& state);

// The profile export document for the requested ids (store order, each once).
std::expected<std::string, PersistenceError> export_profiles(const core::ProfileStore& store,
                                                             std::span<const std::string> ids);

// The profiles of an export document, each with a fresh id; unreadable entries are skipped with a
// warning. A text larger than kMaxProfileImportBytes is refused before it is parsed.
std::expected<std::vector<core::Profile>, PersistenceError> import_profiles(std::string_view text);

// Merges imported profiles into `store` only if saving the merged state succeeds, so a failed
// save leaves the store as it was and a retry cannot duplicate profiles. `save_merged` is given
// the merged store and returns the save's error text on failure. Returns the number of profiles.
std::expected<std::size_t, std::string> absorb_and_save(
    core::ProfileStore& store, std::vector<core::Profile> imported, std::uint64_t now_ms,
    const std::function<std::expected<void, std::string>(const core::ProfileStore&)>& save_merged);

}  // namespace bv::daemon::persistence
