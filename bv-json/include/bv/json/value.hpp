#pragma once
// A parsed JSON document node. Read from text, every node remembers where it stands so that
// record readers can report " at line L column C"; built from a generic value tree it has no
// positions. Objects keep every member in document order, duplicates included: whether a
// repeated key is an error is the record reader's decision.
//
// A node is 32 bytes: one 8-byte payload (a boolean, a number, a string of up to 8 bytes, or the
// one exactly sized block of a longer string's bytes, an array's items or an object's members and
// their keys), the count of that block, and 32-bit line/column pairs for its two ends. Short
// strings and empty arrays and objects allocate nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bv/json/error.hpp"

namespace bv::json {

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

// A JSON number as the reader classified it: a whole number without fraction or exponent that
// fits 64 bits is an integer (unsigned when not negative); everything else is a double.
struct Number {
  std::variant<std::uint64_t, std::int64_t, double> value;

  bool is_integer() const { return !std::holds_alternative<double>(value); }
  double as_double() const;
};

class Value;

struct Member {
  std::string_view key;             // held by the object's own block
  std::optional<Position> key_end;  // just after the key's closing quote
};

class Value {
 public:
  Value() = default;
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  static Value null();
  static Value boolean(bool b);
  static Value number(Number n);
  static Value string(std::string_view s);
  static Value array(std::vector<Value> items);
  static Value object(std::vector<std::pair<Member, Value>> members);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_object() const { return kind_ == Kind::Object; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_string() const { return kind_ == Kind::String; }

  bool as_bool() const { return kind_ == Kind::Bool && payload_.boolean; }
  Number as_number() const;
  std::string_view as_string() const;
  std::span<const Value> items() const;
  std::span<const std::pair<Member, Value>> members() const;

  // True when the node came from JSON text (it then has positions).
  bool from_text() const { return begin_.line != 0; }
  // Position after everything before the value (serde's "last consumed" before it).
  std::optional<Position> begin() const;
  // Position after the value's last character.
  std::optional<Position> end() const;
  void set_span(Position begin, Position end) {
    begin_ = begin;
    end_ = end;
  }

  // How a message names this value: "null", "boolean `true`", "integer `5`",
  // "floating point `1.5`", "string \"x\"", "sequence", "map".
  std::string describe() const;

 private:
  friend class ValueBuilder;
  enum class NumberKind : std::uint8_t { Unsigned, Signed, Double };

  void release() noexcept;
  void copy_from(const Value& other);

  static constexpr std::uint32_t kInlineChars = 8;
  union Payload {
    bool boolean;
    std::uint64_t unsigned_integer;
    std::int64_t signed_integer;
    double real;
    char inline_chars[8];  // a string of up to 8 bytes
    char* chars;
    Value* items;
    std::pair<Member, Value>* members;
  };
  Payload payload_{.unsigned_integer = 0};
  // Line 0: no position (the node was not read from text).
  Position begin_{0, 0};
  Position end_{0, 0};
  std::uint32_t count_ = 0;  // string bytes, items or members
  Kind kind_ = Kind::Null;
  NumberKind number_kind_ = NumberKind::Unsigned;
};

// Parses one JSON text: whitespace around one value and nothing else, at most 128 levels of
// nesting, strings in UTF-8. Errors carry their position.
Result<Value> parse(std::string_view text);

}  // namespace bv::json
