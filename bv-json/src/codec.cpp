/*
 * Turns single parsed nodes into booleans, floats, strings, units, bounded integers and variant
 * indexes. Nothing is converted between kinds: a node of the wrong kind gives invalid_type, while
 * an integer outside the wanted range gives invalid_value. The integer helpers take their bounds
 * and the type name for messages as arguments. Errors take their position from the node, so a
 * value not read from text yields a message alone.
 */
#include "bv/json/codec.hpp"

#include "bv/json/record.hpp"

#include <fmt/format.h>

namespace bv::json {

Result<bool> Codec<bool>::read(const Value& v) {
  if (v.kind() != Kind::Bool) return std::unexpected(invalid_type(v, "a boolean"));
  return v.as_bool();
}

Result<float> Codec<float>::read(const Value& v) {
  if (v.kind() != Kind::Number) return std::unexpected(invalid_type(v, "f32"));
  // An integer goes to float straight from its 64-bit form, so it is rounded once, not first to
  // double and then again.
  const auto& n = v.as_number().value;
  // Magnitudes beyond the 32-bit range become infinities, as a narrowing conversion gives.
  if (auto u = std::get_if<std::uint64_t>(&n)) return static_cast<float>(*u);
  if (auto i = std::get_if<std::int64_t>(&n)) return static_cast<float>(*i);
  return static_cast<float>(std::get<double>(n));
}

Result<double> Codec<double>::read(const Value& v) {
  if (v.kind() != Kind::Number) return std::unexpected(invalid_type(v, "f64"));
  return v.as_number().as_double();
}

Result<std::string> Codec<std::string>::read(const Value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return std::string(v.as_string());
}

Result<Unit> Codec<Unit>::read(const Value& v) {
  if (!v.is_null()) return std::unexpected(invalid_type(v, "unit"));
  return Unit{};
}

namespace detail {

Result<std::int64_t> read_signed(const Value& v, std::int64_t min, std::int64_t max,
                                 std::string_view name) {
  // A number written as 5.0 is held as a double and so is refused here, although it is whole.
  if (v.kind() != Kind::Number || !v.as_number().is_integer()) {
    return std::unexpected(invalid_type(v, name));
  }
  const auto& n = v.as_number().value;
  if (auto u = std::get_if<std::uint64_t>(&n)) {
    // With bounds -128 and 127, 200 arrives unsigned and fails here, while -129 arrives signed and
    // fails the check below. The cast needs max to be zero or more.
    if (*u > static_cast<std::uint64_t>(max)) return std::unexpected(invalid_value(v, name));
    return static_cast<std::int64_t>(*u);
  }
  auto i = std::get<std::int64_t>(n);
  if (i < min || i > max) return std::unexpected(invalid_value(v, name));
  return i;
}

Result<std::uint64_t> read_unsigned(const Value& v, std::uint64_t max, std::string_view name) {
  if (v.kind() != Kind::Number || !v.as_number().is_integer()) {
    return std::unexpected(invalid_type(v, name));
  }
  const auto& n = v.as_number().value;
  if (auto u = std::get_if<std::uint64_t>(&n)) {
    if (*u > max) return std::unexpected(invalid_value(v, name));
    return *u;
  }
  // Integers that are not negative are held unsigned, so what is left is below zero: the right
  // type, but out of range.
  return std::unexpected(invalid_value(v, name));
}

std::string array_of_length(std::size_t n) { return fmt::format("an array of length {}", n); }

namespace {

std::optional<std::size_t> index_of(std::span<const std::string_view> names, std::string_view s) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == s) return i;
  }
  return std::nullopt;
}

// A text reader meeting something that cannot start a variant name stops at that character.
Error expected_value_at(const Value& v) {
  // begin() lies just before the value, so a value that begins after column 6 is reported at
  // column 7.
  auto at = v.begin();
  if (at) at->column += 1;
  return Error("expected value", at);
}

}  // namespace

// Gives the position of the name in names. With allow_object, an object whose single key is the
// name and whose content is null counts as that name: {"A": null} reads like "A".
Result<std::size_t> read_variant_name(const Value& v, std::span<const std::string_view> names,
                                      bool allow_object) {
  if (v.is_string()) {
    if (auto i = index_of(names, v.as_string())) return *i;
    return std::unexpected(unknown_variant(v, names));
  }
  if (!allow_object) return std::unexpected(invalid_type(v, "variant identifier"));
  if (v.is_object()) {
    const auto& members = v.members();
    if (members.size() != 1) {
      // From text, an empty object is reported at its own end, and one with several members just
      // after the first member's value, where the closing brace was due.
      if (!v.from_text()) return std::unexpected(Error("invalid value: map, expected map with a single key"));
      if (members.empty()) return std::unexpected(Error("expected value", v.end()));
      return std::unexpected(Error("expected value", members[0].second.end()));
    }
    const auto& [member, content] = members[0];
    auto i = index_of(names, member.key);
    if (!i) {
      // unknown_variant takes a node, so the key is wrapped in one. Only the key's end is known,
      // and it serves as both ends.
      Value key = Value::string(member.key);
      if (member.key_end) key.set_span(*member.key_end, *member.key_end);
      return std::unexpected(unknown_variant(key, names));
    }
    if (!content.is_null()) return std::unexpected(invalid_type(content, "unit"));
    return *i;
  }
  if (v.from_text()) return std::unexpected(expected_value_at(v));
  return std::unexpected(invalid_type(v, "string or map"));
}

}  // namespace detail
}  // namespace bv::json
