/*
 * Makes, parses and stores the id and token under which an installation reports. Bytes from the
 * kernel become two UUIDs; to_json and identity_from_json convert between the struct and its text,
 * and read_identity and persist join them to the file. Nothing is cached here: the caller holds
 * the Identity and must call persist after changing it.
 */
#include "bv/heartbeat/identity.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "bv/json/value.hpp"
#include "bv/json/writer.hpp"
#include "bv/support/errno_text.hpp"
#include "bv/support/file.hpp"

namespace bv::heartbeat {
namespace {

constexpr std::size_t kMaxIdentityBytes = 64 * 1024;

// getrandom may be interrupted by a signal or return fewer bytes than asked, so the loop goes on
// from what is already filled.
void random_bytes(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // getrandom cannot fail otherwise on a Linux that runs this program.
      std::abort();
    }
    filled += static_cast<std::size_t>(got);
  }
}

}  // namespace

std::string new_uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  random_bytes(b);
  // Byte 6 gets the version in its high half (0xab becomes 0x4b), byte 8 the variant in its top
  // two bits (0xff becomes 0xbf). The other 122 bits stay random.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                     b[15]);
}

Identity new_identity() { return Identity{new_uuid_v4(), new_uuid_v4(), false}; }

std::string to_json(const Identity& identity) {
  json::TextWriter w(json::Layout::Compact);
  w.begin_object();
  w.key("id");
  w.string(identity.id);
  w.key("token");
  w.string(identity.token);
  w.key("registered");
  w.boolean(identity.registered);
  w.end_object();
  return w.take();
}

std::expected<Identity, std::string> identity_from_json(std::string_view text) {
  auto parsed = json::parse(text);
  // The parser's message may quote the text; keep only where it failed.
  if (!parsed) return std::unexpected(std::string("the identity file is not JSON"));
  // The three pointers below refer into `parsed`, which must live until the strings are copied in
  // the final return.
  const json::Value& root = *parsed;
  const json::Value* id = nullptr;
  const json::Value* token = nullptr;
  const json::Value* registered = nullptr;
  if (root.is_array()) {
    if (root.items().size() != 3) return std::unexpected(std::string("the identity array does not hold three values"));
    id = &root.items()[0];
    token = &root.items()[1];
    registered = &root.items()[2];
  } else if (root.is_object()) {
    for (const auto& [member, value] : root.members()) {
      // Selects which pointer this key fills. One that is already set marks a duplicate, and that
      // works for a JSON null as well, because the pointer refers to the value and is itself not
      // null.
      const json::Value** slot = member.key == "id"           ? &id
                                 : member.key == "token"      ? &token
                                 : member.key == "registered" ? &registered
                                                              : nullptr;
      if (slot == nullptr) continue;
      // Quotes the key, which can only be one of the three known names, and not the value, which
      // might be the token.
      if (*slot != nullptr) return std::unexpected(fmt::format("the identity names \"{}\" twice", member.key));
      *slot = &value;
    }
    if (id == nullptr || token == nullptr || registered == nullptr) {
      return std::unexpected(std::string("the identity lacks one of id, token and registered"));
    }
  } else {
    return std::unexpected(std::string("the identity is neither an object nor an array"));
  }
  // Checked for both forms before the values are read. Only the types count: a string that is not
  // a UUID is accepted as it stands.
  if (!id->is_string() || !token->is_string() || registered->kind() != json::Kind::Bool) {
    return std::unexpected(std::string("the identity's values have the wrong types"));
  }
  return Identity{std::string(id->as_string()), std::string(token->as_string()), registered->as_bool()};
}

std::expected<Identity, std::string> read_identity(const std::filesystem::path& path) {
  // The token is a credential: a file an older install left readable by others is made private
  // as it is read.
  auto text = support::read_file(path, kMaxIdentityBytes, {.keep_only = 0600});
  // Includes a file that does not exist, so a first start arrives here as an ordinary error for
  // the caller to handle.
  if (!text) return std::unexpected(text.error().text);
  return identity_from_json(*text);
}

std::expected<void, std::string> persist(const std::filesystem::path& path, const Identity& identity) {
  // A folder that cannot be made ends the call before the old file is touched. One made here is
  // open to its owner only, like the file.
  if (auto made = support::make_folder(path.parent_path(), 0700); !made) return made;
  return support::replace_file(path, to_json(identity), {.mode = 0600});
}

}  // namespace bv::heartbeat
