/*
 * Converts a ProfileScope to and from JSON: an object with a "kind" name and, except for the
 * global kind, a "value" object holding ids. Reading also takes an array whose first two elements
 * are the kind and the value. Both read paths turn the name into an index into kKinds and pass it
 * to read_content, which settles the global case and leaves the others to read_ids. That index
 * also picks the expected text and the number of ids, so the tables must keep one order.
 */
#include "bv/core/profile_scope_json.hpp"

#include <array>
#include <cstddef>
#include <optional>

#include "bv/json/record.hpp"

namespace bv::json {
namespace {

using bv::core::ProfileScope;

constexpr std::array<std::string_view, 4> kKinds{"global", "game", "car", "track"};
// Indexed by kind like kKinds. Slot 0 stays empty because read_content handles global itself and
// uses kGlobalExpecting.
constexpr std::array<std::string_view, 4> kStructExpecting{
    "", "struct variant ProfileScope::Game", "struct variant ProfileScope::Car",
    "struct variant ProfileScope::Track"};
constexpr std::string_view kGlobalExpecting = "unit variant ProfileScope::Global";
constexpr std::string_view kScopeExpecting = "adjacently tagged enum ProfileScope";
// Kind n needs the first n keys, so the order matters: car (2) takes "gameId" and "carId", and a
// "trackId" beside them is skipped like an unknown key.
constexpr std::array<std::string_view, 3> kIdKeys{"gameId", "carId", "trackId"};

// The content of an alternative is refused only after the text reader has stepped into it: an
// empty array or object is refused after its closing bracket, a filled one in front of its first
// value (or key).
Error refused_after_entering(const Value& found, std::string_view expected) {
  Error plain = invalid_type(found, expected);
  // Only an array or object that came from text has an inner place to point at; other values keep
  // the position that invalid_type gave them.
  if (!found.from_text() || !(found.is_array() || found.is_object())) return plain;
  std::optional<Position> at = found.end();
  if (found.is_array() && !found.items().empty()) {
    at = found.items().front().begin();
  } else if (found.is_object() && !found.members().empty()) {
    const Member& first = found.members().front().first;
    if (first.key_end) {
      // The opening quote of the first key; keys hold no line breaks.
      at = first.key_end;
      const auto width = static_cast<std::uint32_t>(first.key.size() + 2);
      // For the key abc the width is 5 with its quotes, so a key_end in column 9 moves back to
      // column 4. The comparison stops the subtraction from going below zero.
      at->column = at->column > width ? at->column - width : 0;
    }
  }
  return Error(plain.message(), at);
}

// Expects kind 1 to 3. Ids are gathered in whatever order the members come, and completeness is
// checked afterwards, so the first absent id in kIdKeys order is the one reported.
Result<ProfileScope> read_ids(std::size_t kind, const Value& content) {
  if (!content.is_object()) {
    return std::unexpected(refused_after_entering(content, kStructExpecting[kind]));
  }
  const std::size_t count = kind;  // game 1 id, car 2, track 3
  std::array<std::optional<std::string>, 3> ids;
  for (const auto& [member, value] : content.members()) {
    for (std::size_t k = 0; k < count; ++k) {
      if (member.key != kIdKeys[k]) continue;
      // Tested before the value is decoded, so a repeated key is reported as a duplicate even when
      // its second value is not a string.
      if (ids[k]) return std::unexpected(duplicate_field(kIdKeys[k], member.key_end));
      auto text = Codec<std::string>::read(value);
      if (!text) return std::unexpected(text.error());
      ids[k] = std::move(*text);
      break;
    }
  }
  for (std::size_t k = 0; k < count; ++k) {
    if (!ids[k]) return std::unexpected(missing_field(kIdKeys[k], content));
  }
  switch (kind) {
    case 1: return ProfileScope{bv::core::GameScope{std::move(*ids[0])}};
    case 2: return ProfileScope{bv::core::CarScope{std::move(*ids[0]), std::move(*ids[1])}};
    // Kind 3. The loop above has proved that the ids used in each case are present, so
    // dereferencing them is valid.
    default:
      return ProfileScope{
          bv::core::TrackScope{std::move(*ids[0]), std::move(*ids[1]), std::move(*ids[2])}};
  }
}

// The content of alternative `kind`; `content` is null when the object had no "value".
Result<ProfileScope> read_content(std::size_t kind, const Value* content, const Value& whole) {
  if (kind == 0) {
    // Global accepts an absent or null value and nothing else; even an empty object is refused.
    if (content != nullptr && !content->is_null()) {
      return std::unexpected(refused_after_entering(*content, kGlobalExpecting));
    }
    return ProfileScope{bv::core::GlobalScope{}};
  }
  if (content == nullptr) return std::unexpected(missing_field("value", whole));
  return read_ids(kind, *content);
}

Result<ProfileScope> read_array(const Value& v) {
  const auto& items = v.items();
  // The array form needs both elements for every kind: ["global"] fails on its length, while
  // ["global", null] is accepted.
  if (items.size() < 2) return std::unexpected(invalid_length(items.size(), v, kScopeExpecting));
  auto kind = detail::read_variant_name(items[0], kKinds, false);
  if (!kind) return std::unexpected(kind.error());
  auto scope = read_content(*kind, &items[1], v);
  if (!scope) return scope;
  // Checked last, so a fault in the first two elements is reported ahead of the surplus ones.
  if (items.size() > 2) return std::unexpected(too_many_elements(v, 2));
  return scope;
}

// The members may come in either order. A value that follows the kind is decoded at once; one that
// precedes it is kept by pointer until the kind tells how to read it.
Result<ProfileScope> read_object(const Value& v) {
  std::optional<std::size_t> kind;
  const Value* held = nullptr;  // "value" seen before "kind", read once the kind is known
  bool value_seen = false;
  std::optional<ProfileScope> scope;
  for (const auto& [member, value] : v.members()) {
    if (member.key == "kind") {
      if (kind) return std::unexpected(duplicate_field("kind", member.key_end));
      auto index = detail::read_variant_name(value, kKinds, true);
      if (!index) return std::unexpected(index.error());
      kind = *index;
      if (held != nullptr) {
        auto r = read_content(*kind, held, v);
        // The held value has no place of its own in the reader's progress: a fault in it is
        // reported where the reader stands, just after the kind.
        if (!r) return std::unexpected(Error(r.error().message(), value.end()));
        scope = std::move(*r);
      }
    } else if (member.key == "value") {
      if (value_seen) return std::unexpected(duplicate_field("value", member.key_end));
      value_seen = true;
      if (kind) {
        auto r = read_content(*kind, &value, v);
        if (!r) return r;
        scope = std::move(*r);
      } else {
        held = &value;
      }
    }
  }
  if (!kind) return std::unexpected(missing_field("kind", v));
  if (scope) return std::move(*scope);
  // Reached when there was a kind but no "value": global succeeds, the other kinds report the
  // missing field.
  return read_content(*kind, nullptr, v);
}

}  // namespace

Result<ProfileScope> Codec<ProfileScope>::read(const Value& v) {
  if (v.is_object()) return read_object(v);
  if (v.is_array()) return read_array(v);
  return std::unexpected(invalid_type(v, kScopeExpecting));
}

// Writes the kind first, so read_object can decode the value as it meets it. A global scope gets
// no "value" at all. Reading the result back relies on kind_name giving the names listed in
// kKinds.
void Codec<ProfileScope>::write(Writer& w, const ProfileScope& scope) {
  w.begin_object();
  w.key("kind");
  w.string(bv::core::kind_name(scope));
  struct Content {
    Writer& w;
    void operator()(const bv::core::GlobalScope&) const {}
    void operator()(const bv::core::GameScope& s) const {
      begin();
      id("gameId", s.gameId);
      w.end_object();
    }
    void operator()(const bv::core::CarScope& s) const {
      begin();
      id("gameId", s.gameId);
      id("carId", s.carId);
      w.end_object();
    }
    void operator()(const bv::core::TrackScope& s) const {
      begin();
      id("gameId", s.gameId);
      id("carId", s.carId);
      id("trackId", s.trackId);
      w.end_object();
    }
    void begin() const {
      w.key("value");
      w.begin_object();
    }
    void id(std::string_view key, const std::string& text) const {
      w.key(key);
      w.string(text);
    }
  };
  // The cast gives std::visit the underlying variant. An alternative for which Content has no
  // overload would fail to compile.
  std::visit(Content{w}, static_cast<const ProfileScope::variant&>(scope));
  w.end_object();
}

}  // namespace bv::json
