#pragma once
// The settings file borvane.json in the configuration folder: loading with recovery from a
// damaged file and the version rule, durable atomic saves, and profile export and import.
//
// Every call works on the file afresh. One process-wide lock serialises saves, and a file that
// could not be read and could not be set aside, or whose repair could not be written, is
// protected from being overwritten until the next load.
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

// What the user is told about the settings file once the window is up.
struct Notice {
  std::string message;
  // The names the message lists between "; " (the values a repair changed), each as written
  // there: the page translates them one by one, and a name may hold "; " itself.
  std::vector<std::string> parts;

  friend bool operator==(const Notice&, const Notice&) = default;
};

struct Loaded {
  PersistedState state;
  std::optional<Notice> notice;
};

// Never fails: every problem ends in a usable state. Does not create the folder. What a save cut
// short left beside the file (its temporary sibling) is removed first.
//
// A file that cannot be used at all (not a regular file, larger than kMaxSettingsFileBytes, not
// JSON, an envelope of the wrong form) is kept under a set-aside name, and the session starts
// from the defaults with a notice. It is kept without being moved (a second name of the file, or a
// copy), so the file stays in place until the first save replaces it: a start cut short before
// that tells the user again. What can be neither linked nor copied is moved aside; where that
// fails too, the file is protected from being overwritten for the session.
//
// A file that is JSON of the right form but holds values that cannot be read (a text where a
// number belongs, a number beyond its type's range) loses only those: each takes its default or
// what a new element of its kind holds, an element that cannot stand without it is left out, the
// rest is used; a profile store of the wrong form is replaced by the one a new user starts with.
// The store then always holds the Global profile (id "global": put back where missing) and no pin
// that names no profile. The notice names each value and what became of it ("Interface rate
// (reset)"), and the repair is written at once: the repaired file first (synced), then the file as
// it was kept under a set-aside name without moving it, then the repaired file takes its place,
// so that a crash at any point leaves one of the two in place. Where the repaired file cannot be
// written (a full disk, larger than a settings file may be) the file stays as it was, protected
// for the session, and the notice says so. A symbolic link in the file's place is kept, its
// target repaired.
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
