#pragma once
// Errors of the JSON layer: one message and, when the input was text, the position where the
// reader stood. Messages follow the reader conventions shared by every record:
//   missing field `k`, duplicate field `k`, unknown variant `x`, expected one of `a`, `b`,
//   invalid type: <found>, expected <what>, invalid value: <found>, expected <what>,
//   invalid length <n>, expected <what>
// each followed by " at line L column C" when read from text.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace bv::json {

struct Position {
  std::uint32_t line = 1;
  std::uint32_t column = 0;
  bool operator==(const Position&) const = default;
};

class Value;

class Error {
 public:
  explicit Error(std::string message, std::optional<Position> position = std::nullopt)
      : message_(std::move(message)), position_(position) {}

  // The message without its position.
  const std::string& message() const { return message_; }
  std::optional<Position> position() const { return position_; }
  // The message as shown to people and logs: with " at line L column C" when positioned.
  std::string text() const;

  bool operator==(const Error&) const = default;

 private:
  std::string message_;
  std::optional<Position> position_;
};

template <class T>
using Result = std::expected<T, Error>;

// Builders for the reader messages. `at` is the value the message is about; its position rules
// (where serde-style readers stand when they notice) are applied here so every record agrees.
Error invalid_type(const Value& found, std::string_view expected);
Error invalid_value(const Value& found, std::string_view expected);
// An array of `length` values where `expected` was wanted; positioned at the array's end.
Error invalid_length(std::size_t length, const Value& array, std::string_view expected);
// An array with more values than the record has members.
Error too_many_elements(const Value& array, std::size_t allowed);
// A required key absent from `object`; positioned at the object's end.
Error missing_field(std::string_view key, const Value& object);
// A key given a second time; positioned just after that key.
Error duplicate_field(std::string_view key, std::optional<Position> key_end);
Error unknown_variant(const Value& found, std::span<const std::string_view> expected);
// A free-form message positioned at the end of `at`.
Error custom(std::string message, const Value& at);

// "one of `a`, `b`, `c`" (two names too: "one of `a`, `b`"), "`a`", "there are no variants"
std::string one_of(std::span<const std::string_view> names);

}  // namespace bv::json
