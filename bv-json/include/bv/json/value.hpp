#pragma once
// A parsed JSON document node. Read from text, every node remembers where it stands so that
// record readers can report " at line L column C"; built from a generic value tree it has no
// positions. Objects keep every member in document order, duplicates included: whether a
// repeated key is an error is the record reader's decision.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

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
  std::string key;
  std::optional<Position> key_end;  // just after the key's closing quote
};

class Value {
 public:
  Value() = default;
  static Value null();
  static Value boolean(bool b);
  static Value number(Number n);
  static Value string(std::string s);
  static Value array(std::vector<Value> items);
  static Value object(std::vector<std::pair<Member, Value>> members);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_object() const { return kind_ == Kind::Object; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_string() const { return kind_ == Kind::String; }

  bool as_bool() const { return bool_; }
  const Number& as_number() const { return number_; }
  const std::string& as_string() const { return string_; }
  const std::vector<Value>& items() const { return items_; }
  const std::vector<std::pair<Member, Value>>& members() const { return members_; }

  // True when the node came from JSON text (it then has positions).
  bool from_text() const { return begin_.has_value(); }
  // Position after everything before the value (serde's "last consumed" before it).
  std::optional<Position> begin() const { return begin_; }
  // Position after the value's last character.
  std::optional<Position> end() const { return end_; }
  void set_span(Position begin, Position end) {
    begin_ = begin;
    end_ = end;
  }

  // How a message names this value: "null", "boolean `true`", "integer `5`",
  // "floating point `1.5`", "string \"x\"", "sequence", "map".
  std::string describe() const;

 private:
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  Number number_{};
  std::string string_;
  std::vector<Value> items_;
  std::vector<std::pair<Member, Value>> members_;
  std::optional<Position> begin_;
  std::optional<Position> end_;
};

// Parses one JSON text: whitespace around one value and nothing else, at most 128 levels of
// nesting, strings in UTF-8. Errors carry their position.
Result<Value> parse(std::string_view text);

// The node of a generic value tree (no positions; the tree already holds each key once).
Value from_tree(const nlohmann::json& tree);
// And back: the generic value of a node, the last of repeated keys winning.
nlohmann::json to_tree(const Value& value);

// Parses text into a generic value tree (repeated keys: the last wins), for the documents that
// are read as generic values first.
Result<nlohmann::json> parse_tree(std::string_view text);

}  // namespace bv::json
