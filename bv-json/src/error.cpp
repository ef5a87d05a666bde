/*
 * Builds the messages for refused values and picks the place they report. The position comes from
 * the node at fault: the start of an array or object of the wrong type, the end of a scalar, and
 * the end of the enclosing container when something is absent from it. Nodes not read from text
 * have no position, and the text is then the message alone.
 */
#include "bv/json/error.hpp"

#include <fmt/format.h>

#include "bv/json/value.hpp"

namespace bv::json {
namespace {

// Readers stand after a scalar once they have read it, but in front of an array or object they
// refuse without entering it.
std::optional<Position> where_noticed(const Value& v) {
  if (v.is_array() || v.is_object()) return v.begin();
  return v.end();
}

}  // namespace

std::string Error::text() const {
  if (!position_) return message_;
  return fmt::format("{} at line {} column {}", message_, position_->line, position_->column);
}

Error invalid_type(const Value& found, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", found.describe(), expected),
               where_noticed(found));
}

Error invalid_value(const Value& found, std::string_view expected) {
  return Error(fmt::format("invalid value: {}, expected {}", found.describe(), expected),
               where_noticed(found));
}

// A shortage is certain only once the closing bracket is reached, hence the array's end.
Error invalid_length(std::size_t length, const Value& array, std::string_view expected) {
  return Error(fmt::format("invalid length {}, expected {}", length, expected), array.end());
}

Error too_many_elements(const Value& array, std::size_t allowed) {
  // The size test also keeps the index below in range. With allowed 2 and [1,2,3], items()[2] is
  // the first surplus element.
  if (!array.from_text() || allowed >= array.items().size()) {
    return Error(
        fmt::format("invalid length {}, expected fewer elements in array", array.items().size()));
  }
  // A text reader notices the surplus when it looks at the first value too many.
  auto at = array.items()[allowed].begin();
  if (at) at->column += 1;
  return Error("trailing characters", at);
}

// A key can still turn up until the object closes, so the object's end is reported.
Error missing_field(std::string_view key, const Value& object) {
  return Error(fmt::format("missing field `{}`", key), object.end());
}

Error duplicate_field(std::string_view key, std::optional<Position> key_end) {
  return Error(fmt::format("duplicate field `{}`", key), key_end);
}

// Two names a and b give "one of `a`, `b`"; a single name stands alone in its backticks.
std::string one_of(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0: return "there are no variants";
    case 1: return fmt::format("`{}`", names[0]);
    default: {
      std::string out = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", names[i]);
      }
      return out;
    }
  }
}

Error unknown_variant(const Value& found, std::span<const std::string_view> expected) {
  // A string appears bare between the backticks; describe() would add its kind and quotes.
  const std::string text = found.is_string() ? std::string(found.as_string()) : found.describe();
  if (expected.empty()) {
    // The text of one_of for an empty list does not fit after "expected", so this case has its own
    // ending.
    return Error(fmt::format("unknown variant `{}`, there are no variants", text), found.end());
  }
  return Error(fmt::format("unknown variant `{}`, expected {}", text, one_of(expected)),
               found.end());
}

Error custom(std::string message, const Value& at) { return Error(std::move(message), at.end()); }

}  // namespace bv::json
