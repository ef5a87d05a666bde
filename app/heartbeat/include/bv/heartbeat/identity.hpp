#pragma once
// The installation's identity, kept in "heartbeat-identity.json" in the configuration folder as
// compact JSON {"id":…,"token":…,"registered":…}. The token is a credential: it is only ever
// written to that file (readable by its owner alone) and sent as the bearer token of reports.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace bv::heartbeat {

inline constexpr std::string_view kIdentityFileName = "heartbeat-identity.json";

struct Identity {
  std::string id;     // version-4 UUID, lower case
  std::string token;  // a second, independent version-4 UUID
  bool registered = false;

  friend bool operator==(const Identity&, const Identity&) = default;
};

// A random version-4 UUID in its 36-character lower-case form (getrandom).
std::string new_uuid_v4();
// A fresh identity: new id, new token, not registered.
Identity new_identity();

std::string to_json(const Identity& identity);
// The object form (keys in any order, each exactly once, others ignored) or the array form
// [id, token, registered]; the error is a lower-case text that never holds the token.
std::expected<Identity, std::string> identity_from_json(std::string_view text);

// The identity in `path`, whose file is made readable and writable by its owner only as it is
// read; any failure (missing, unreadable, malformed) as a lower-case text.
std::expected<Identity, std::string> read_identity(const std::filesystem::path& path);

// Writes `identity` to `path` whole (its folder made first), readable and writable by the owner
// only, through the hardened replace: a new sibling, synced and renamed over the old file.
std::expected<void, std::string> persist(const std::filesystem::path& path, const Identity& identity);

}  // namespace bv::heartbeat
