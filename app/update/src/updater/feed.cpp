/*
 * Reads the JSON of an update feed into a FeedRelease and fills the placeholders of a feed
 * address. parse_feed takes the version, notes and date from the top level, and the download
 * address and signature from the platform's entry or, without a "platforms" member, from the top
 * level too. It stops at the first error and returns it as text. The signature is passed on as
 * text and not checked here.
 */
#include "bv/update/feed.hpp"

#include <fmt/format.h>

#include "bv/json/value.hpp"

namespace bv::update {
namespace {

using json::Value;

// The member `key` of `object`: null when missing, an error when given twice.
std::expected<const Value*, std::string> member(const Value& object, std::string_view key) {
  const Value* found = nullptr;
  for (const auto& [m, value] : object.members()) {
    // The loop runs on after a match so that a repeated name is noticed. An object with two "url"
    // members is refused instead of one of them winning by position.
    if (m.key != key) continue;
    if (found != nullptr) return std::unexpected(fmt::format("the update feed names \"{}\" twice", key));
    found = &value;
  }
  return found;
}

std::expected<std::optional<std::string>, std::string> text_member(const Value& object, std::string_view key,
                                                                   bool required) {
  auto found = member(object, key);
  if (!found) return std::unexpected(found.error());
  // A JSON null counts as missing. A required member therefore comes back with a value, which is
  // why parse_feed can dereference it twice; an empty text is still a value.
  if (*found == nullptr || (*found)->is_null()) {
    if (required) return std::unexpected(fmt::format("the update feed has no \"{}\"", key));
    return std::optional<std::string>{};
  }
  if (!(*found)->is_string()) return std::unexpected(fmt::format("the update feed's \"{}\" is not a text", key));
  return std::optional<std::string>{std::string((*found)->as_string())};
}

bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string percent_encoded(std::string_view value) {
  std::string out;
  for (const char c : value) {
    if (unreserved(c)) {
      out += c;
    } else {
      // Works byte by byte, and the cast keeps values within 0 to 255: the bytes C3 A9 become
      // "%C3%A9", and "1.2.0+5" becomes "1.2.0%2B5".
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

}  // namespace

std::expected<FeedRelease, std::string> parse_feed(std::string_view body, std::string_view platform) {
  auto parsed = json::parse(body);
  if (!parsed) return std::unexpected("the update feed is not JSON: " + parsed.error().text());
  const Value& root = *parsed;
  if (!root.is_object()) return std::unexpected(std::string("the update feed is not a JSON object"));

  FeedRelease release;
  auto version = text_member(root, "version", true);
  if (!version) return std::unexpected(version.error());
  release.version = **version;
  // Drops one "v": "v1.2.3" becomes "1.2.3".
  if (release.version.starts_with('v')) release.version.erase(0, 1);

  auto notes = text_member(root, "notes", false);
  if (!notes) return std::unexpected(notes.error());
  release.notes = *notes;

  auto date = text_member(root, "pub_date", false);
  if (!date) return std::unexpected(date.error());
  // A date that does not parse is not an error; the release simply has no date.
  if (*date) release.date = parse_release_date(**date);

  // The entry of this platform, else the top level.
  const Value* entry = &root;
  auto platforms = member(root, "platforms");
  if (!platforms) return std::unexpected(platforms.error());
  if (*platforms != nullptr && !(*platforms)->is_null()) {
    if (!(*platforms)->is_object()) return std::unexpected(std::string("the update feed's \"platforms\" is not an object"));
    auto mine = member(**platforms, platform);
    if (!mine) return std::unexpected(mine.error());
    if (*mine == nullptr || !(*mine)->is_object()) {
      return std::unexpected(fmt::format("the update feed offers nothing for {}", platform));
    }
    // From here the top level is no longer a fallback: an entry without "url" or "signature" fails
    // even if the top level has them.
    entry = *mine;
  }
  auto url = text_member(*entry, "url", true);
  if (!url) return std::unexpected(url.error());
  auto signature = text_member(*entry, "signature", true);
  if (!signature) return std::unexpected(signature.error());
  release.url = **url;
  release.signature = **signature;
  return release;
}

std::string expand_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                            std::string_view current_version) {
  const std::pair<std::string_view, std::string> names[] = {
      {"{{target}}", percent_encoded(target)},
      {"{{arch}}", percent_encoded(arch)},
      {"{{current_version}}", percent_encoded(current_version)},
  };
  std::string out;
  std::size_t pos = 0;
  while (pos < endpoint.size()) {
    bool replaced = false;
    for (const auto& [name, value] : names) {
      // The scan moves past inserted text, so a value is not expanded again. An unknown
      // placeholder matches no name and is copied character by character.
      if (endpoint.substr(pos).starts_with(name)) {
        out += value;
        pos += name.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += endpoint[pos++];
  }
  return out;
}

}  // namespace bv::update
