/*
 * Holds a JSON value in one small tagged node and parses text into a tree of them. Value owns its
 * heap block through kind_ and count_, which tell release() what to destroy; ValueBuilder makes
 * and fills those blocks. parse() first runs count_containers() over the text, then gives the
 * counts to a Parser, which descends recursively and takes them in the order containers open. If a
 * count proves too small, a second Parser starts afresh using stacks. Parsed values get the span
 * they were read from, and syntax errors carry a line and column.
 */
#include "bv/json/value.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "bv/json/writer.hpp"
#include "bv/support/utf8.hpp"

namespace bv::json {

// Integers beyond 2^53 may round: 9007199254740993 gives 9007199254740992.
double Number::as_double() const {
  if (auto u = std::get_if<std::uint64_t>(&value)) return static_cast<double>(*u);
  if (auto i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
  return std::get<double>(value);
}

// ---------------------------------------------------------------------------------------------
// Storage. A string owns its bytes; an array its items; an object one block holding its members
// followed by the bytes of their keys (each Member::key views that block).

using MemberPair = std::pair<Member, Value>;

// The blocks are raw memory, so values are constructed with placement new and count_ must say how
// many exist; release() destroys just those.
class ValueBuilder {
 public:
  static char* allocate_chars(std::size_t n) { return static_cast<char*>(::operator new(n)); }

  static Value* allocate_items(std::size_t n) {
    return static_cast<Value*>(::operator new(n * sizeof(Value)));
  }

  // Keys need no alignment, so they can follow the pairs directly. Two members with keys `a` and
  // `bcd` take two pairs plus 4 bytes, and key_area() gives where those bytes begin.
  static MemberPair* allocate_members(std::size_t n, std::size_t key_bytes) {
    return static_cast<MemberPair*>(::operator new(n * sizeof(MemberPair) + key_bytes));
  }

  static char* key_area(MemberPair* members, std::size_t n) {
    return reinterpret_cast<char*>(members + n);
  }

  static Value empty(Kind kind) {
    Value v;
    v.kind_ = kind;
    return v;
  }

  // Building in place: a block for `n` values (or members and `key_bytes` of keys) that the
  // values are then placed into one by one (count_ is the number placed).
  static void reserve_items(Value& array, std::size_t n) {
    // The block is attached before anything is placed, so a parse that stops midway still frees it
    // along with the values placed so far.
    if (n > 0) array.payload_.items = allocate_items(n);
  }
  static char* reserve_members(Value& object, std::size_t n, std::size_t key_bytes) {
    if (n == 0) return nullptr;
    object.payload_.members = allocate_members(n, key_bytes);
    return key_area(object.payload_.members, n);
  }
  static std::size_t placed(const Value& v) { return v.count_; }
  static void place_item(Value& array, Value item) {
    // No bounds check here: the caller compares placed() with the block's size first. The count
    // goes up only after the value exists.
    new (array.payload_.items + array.count_) Value(std::move(item));
    ++array.count_;
  }
  static void place_member(Value& object, std::string_view key, std::optional<Position> key_end,
                           Value value) {
    // The key bytes are not copied; `key` must already view this object's own key area.
    new (object.payload_.members + object.count_) MemberPair(Member{key, key_end}, std::move(value));
    ++object.count_;
  }

  // An array of the values in [first, last), moved.
  template <class It>
  static Value array(It first, It last) {
    Value v;
    v.kind_ = Kind::Array;
    const auto n = static_cast<std::size_t>(last - first);
    if (n == 0) return v;
    Value* items = allocate_items(n);
    // The sources are left as Null values, so their owner may still destroy them.
    for (std::size_t k = 0; k < n; ++k) new (items + k) Value(std::move(first[k]));
    v.payload_.items = items;
    v.count_ = static_cast<std::uint32_t>(n);
    return v;
  }

  // An object of `n` members; `key(k)`, `key_end(k)` and `take(k)` give member k's parts.
  template <class Key, class KeyEnd, class Take>
  static Value object(std::size_t n, Key key, KeyEnd key_end, Take take) {
    Value v;
    v.kind_ = Kind::Object;
    if (n == 0) return v;
    std::size_t key_bytes = 0;
    // `key(k)` is asked twice, here for the total and below for the copy, and must give the same
    // text both times. `take(k)` is called once, since it may move the value out.
    for (std::size_t k = 0; k < n; ++k) key_bytes += key(k).size();
    MemberPair* members = allocate_members(n, key_bytes);
    char* chars = key_area(members, n);
    for (std::size_t k = 0; k < n; ++k) {
      std::string_view text = key(k);
      // An empty view may hold a null pointer, which memcpy must not be given even for 0 bytes.
      if (!text.empty()) std::memcpy(chars, text.data(), text.size());
      new (members + k) MemberPair(Member{std::string_view(chars, text.size()), key_end(k)}, take(k));
      chars += text.size();
    }
    v.payload_.members = members;
    v.count_ = static_cast<std::uint32_t>(n);
    return v;
  }
};

Value::Value(const Value& other) { copy_from(other); }

Value::Value(Value&& other) noexcept
    : payload_(other.payload_),
      begin_(other.begin_),
      end_(other.end_),
      count_(other.count_),
      kind_(other.kind_),
      number_kind_(other.number_kind_) {
  // The block now belongs to this value; as Null, `other` has nothing to free.
  other.kind_ = Kind::Null;
  other.count_ = 0;
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // Copying first leaves this value unchanged if an allocation throws, and lets `other` be a
    // part of this value, as in assigning an array one of its own items.
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    // The old block goes before the fields are taken, so `other` must not lie inside this value's
    // own tree.
    release();
    payload_ = other.payload_;
    begin_ = other.begin_;
    end_ = other.end_;
    count_ = other.count_;
    kind_ = other.kind_;
    number_kind_ = other.number_kind_;
    other.kind_ = Kind::Null;
    other.count_ = 0;
  }
  return *this;
}

Value::~Value() { release(); }

void Value::release() noexcept {
  switch (kind_) {
    case Kind::String:
      // Shorter strings sit in the node itself and own no block.
      if (count_ > kInlineChars) ::operator delete(payload_.chars);
      break;
    case Kind::Array:
      for (std::uint32_t k = 0; k < count_; ++k) payload_.items[k].~Value();
      ::operator delete(payload_.items);
      break;
    case Kind::Object:
      for (std::uint32_t k = 0; k < count_; ++k) payload_.members[k].~MemberPair();
      ::operator delete(payload_.members);
      break;
    default: break;
  }
  count_ = 0;
  payload_.unsigned_integer = 0;
}

void Value::copy_from(const Value& other) {
  // Strings and containers are built as temporaries and moved in; that assignment also takes the
  // temporary's positions, so the source's are set after the switch.
  switch (other.kind_) {
    case Kind::String: *this = string(other.as_string()); break;
    case Kind::Array: {
      // Copying each item comes back here through the copy constructor, so the whole tree is
      // duplicated.
      std::vector<Value> copies(other.items().begin(), other.items().end());
      *this = ValueBuilder::array(copies.begin(), copies.end());
      break;
    }
    case Kind::Object: {
      auto members = other.members();
      *this = ValueBuilder::object(
          members.size(), [&](std::size_t k) { return members[k].first.key; },
          [&](std::size_t k) { return members[k].first.key_end; },
          [&](std::size_t k) { return Value(members[k].second); });
      break;
    }
    default:
      payload_ = other.payload_;
      count_ = 0;
      kind_ = other.kind_;
  }
  begin_ = other.begin_;
  end_ = other.end_;
  number_kind_ = other.number_kind_;
}

Value Value::null() { return Value{}; }

Value Value::boolean(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.payload_.boolean = b;
  return v;
}

Value Value::number(Number n) {
  Value v;
  v.kind_ = Kind::Number;
  if (auto u = std::get_if<std::uint64_t>(&n.value)) {
    v.number_kind_ = NumberKind::Unsigned;
    v.payload_.unsigned_integer = *u;
  } else if (auto i = std::get_if<std::int64_t>(&n.value)) {
    v.number_kind_ = NumberKind::Signed;
    v.payload_.signed_integer = *i;
  } else {
    v.number_kind_ = NumberKind::Double;
    v.payload_.real = std::get<double>(n.value);
  }
  return v;
}

Value Value::string(std::string_view s) {
  Value v;
  v.kind_ = Kind::String;
  if (s.empty()) return v;
  // Short text is stored in the node, without a terminator; the length is in count_, and
  // as_string() makes the same comparison to find the bytes.
  if (s.size() <= kInlineChars) {
    std::memcpy(v.payload_.inline_chars, s.data(), s.size());
  } else {
    v.payload_.chars = ValueBuilder::allocate_chars(s.size());
    std::memcpy(v.payload_.chars, s.data(), s.size());
  }
  v.count_ = static_cast<std::uint32_t>(s.size());
  return v;
}

Value Value::array(std::vector<Value> items) { return ValueBuilder::array(items.begin(), items.end()); }

Value Value::object(std::vector<std::pair<Member, Value>> members) {
  return ValueBuilder::object(
      members.size(), [&](std::size_t k) { return members[k].first.key; },
      [&](std::size_t k) { return members[k].first.key_end; },
      [&](std::size_t k) { return std::move(members[k].second); });
}

Number Value::as_number() const {
  // Asking a value of another kind gives 0 rather than an error; as_string(), items() and
  // members() likewise give empty results, so check kind() where the difference matters.
  if (kind_ != Kind::Number) return Number{std::uint64_t{0}};
  switch (number_kind_) {
    case NumberKind::Unsigned: return Number{payload_.unsigned_integer};
    case NumberKind::Signed: return Number{payload_.signed_integer};
    case NumberKind::Double: break;
  }
  return Number{payload_.real};
}

std::string_view Value::as_string() const {
  if (kind_ != Kind::String || count_ == 0) return {};
  // The view points into this very node, so it ends when the value is moved or destroyed; a longer
  // string's bytes keep their address over a move.
  if (count_ <= kInlineChars) return {payload_.inline_chars, count_};
  return {payload_.chars, count_};
}

std::span<const Value> Value::items() const {
  if (kind_ != Kind::Array || count_ == 0) return {};
  return {payload_.items, count_};
}

std::span<const std::pair<Member, Value>> Value::members() const {
  if (kind_ != Kind::Object || count_ == 0) return {};
  return {payload_.members, count_};
}

std::optional<Position> Value::begin() const {
  if (!from_text()) return std::nullopt;
  return begin_;
}

std::optional<Position> Value::end() const {
  if (!from_text()) return std::nullopt;
  return end_;
}

namespace {

// The text of a string as a debug form shows it: in double quotes with escapes.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  // Read as unsigned, because where char is signed the UTF-8 bytes from 0x80 up would be negative
  // and pass the `< 0x20` test below.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

// Gives a phrase fit for a message: scalars show their content, while arrays and objects are named
// by kind alone.
std::string Value::describe() const {
  switch (kind_) {
    case Kind::Null: return "null";
    case Kind::Bool: return payload_.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Number:
      switch (number_kind_) {
        case NumberKind::Unsigned: return fmt::format("integer `{}`", payload_.unsigned_integer);
        case NumberKind::Signed: return fmt::format("integer `{}`", payload_.signed_integer);
        case NumberKind::Double: break;
      }
      return fmt::format("floating point `{}`", float64_text(payload_.real));
    case Kind::String: return "string " + debug_quoted(as_string());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

// ---------------------------------------------------------------------------------------------
// The text parser. A first pass counts the values of every container (and the key bytes of
// every object), so the second builds each container's block at its exact size in place, and
// the parse holds little more than the finished tree: for `[[],[],...]` a 32-byte node per 3
// bytes of text and nothing to copy. Should the counts fall short (only a malformed text can
// make them, and the parser refuses it) the parse runs again with the items and members of the
// open containers waiting on two stacks shared by every level, each container moving its own
// into a block of their size as it closes.

namespace {

// Used by both passes, so they agree: 128 nested containers are accepted and the 129th is refused.
// It also bounds the parser's recursion.
constexpr int kMaxDepth = 128;

// Counts, in the order containers open: for an array the number of its values, for an object
// the number of its members followed by the raw bytes of its keys (at least their decoded
// size). Nothing when the text nests deeper than the parser allows or closes what it did not
// open: the parser refuses such a text anyway.
std::optional<std::vector<std::uint32_t>> count_containers(std::string_view text) {
  struct Open {
    std::size_t slot;  // into the counts
    bool object;
    bool expect_key;
  };
  // An array takes one slot and an object two, member count then key bytes. `[1,{"ab":[]}]` gives
  // 2, 1, 2, 0: two items, one member, two key bytes, an empty array.
  std::vector<std::uint32_t> counts;
  std::vector<Open> open;
  // True inside a number or literal, so that its characters count as one value.
  bool in_token = false;
  auto value_starts = [&] {
    // An object's values are not counted here, since each of its keys already stands for one
    // member.
    if (!open.empty() && !open.back().object) ++counts[open.back().slot];
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
      case ':': in_token = false; break;
      case '"': {
        in_token = false;
        // A backslash skips the character after it, so `\"` does not end the string. That may step
        // past the end of the text, hence the min below.
        std::size_t j = i + 1;
        while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
        const std::size_t raw = std::min(j, text.size()) - (i + 1);
        if (!open.empty() && open.back().object && open.back().expect_key) {
          open.back().expect_key = false;
          ++counts[open.back().slot];
          counts[open.back().slot + 1] += static_cast<std::uint32_t>(raw);
        } else {
          value_starts();
        }
        i = j;
        break;
      }
      case '[':
      case '{':
        in_token = false;
        // Counted in the parent before it becomes the innermost open container itself.
        value_starts();
        if (open.size() >= static_cast<std::size_t>(kMaxDepth)) return std::nullopt;
        open.push_back(Open{counts.size(), c == '{', c == '{'});
        counts.push_back(0);
        if (c == '{') counts.push_back(0);
        break;
      case ']':
      case '}':
        in_token = false;
        if (open.empty()) return std::nullopt;
        // The kind of bracket is not compared; the parser refuses a mismatch.
        open.pop_back();
        break;
      case ',':
        in_token = false;
        if (!open.empty() && open.back().object) open.back().expect_key = true;
        break;
      default:
        if (!in_token) value_starts();
        in_token = true;
    }
  }
  return counts;
}

// Keys are held as offsets because keys_ may move its bytes as it grows.
struct PendingMember {
  std::size_t key_offset;  // into Parser::keys_
  std::size_t key_size;
  std::optional<Position> key_end;
  Value value;
};

// A recursive descent over text_ with i_ as the one cursor. Each reader of a value starts on its
// first character and stops just after its last, and a failure is passed straight up without
// restoring anything. buffer_ is shared by every string, so its content lasts only until the next
// string() call.
class Parser {
 public:
  // `counts`: those of count_containers, or nothing to build every container on the stacks.
  Parser(std::string_view text, std::optional<std::vector<std::uint32_t>> counts)
      : text_(text), counts_(std::move(counts)) {}

  Result<Value> document() {
    skip_whitespace();
    auto v = value(0);
    if (!v) return v;
    skip_whitespace();
    // Anything left after the one value is an error, so `1 2` is refused.
    if (i_ < text_.size()) return fail_here("trailing characters");
    return v;
  }

  // The counts fell short of what the text holds: parse again without them.
  bool counts_fell_short() const { return short_; }

 private:
  // Where a reader stands after consuming everything before index i_.
  Position here() const {
    return Position{line_, static_cast<std::uint32_t>(i_ - line_start_)};
  }
  // The position of the character at i_ (a reader that peeks at it and refuses).
  Position at_peek() const {
    // The refused character counts as read, so index 4 on the first line gives column 5. At the
    // end of the text there is none, and the result equals here().
    std::size_t next = std::min(text_.size(), i_ + 1);
    return Position{line_, static_cast<std::uint32_t>(next - line_start_)};
  }
  std::unexpected<Error> fail_here(std::string_view message) const {
    return std::unexpected(Error(std::string(message), at_peek()));
  }
  std::unexpected<Error> fail_consumed(std::string_view message) const {
    return std::unexpected(Error(std::string(message), here()));
  }

  bool at_end() const { return i_ >= text_.size(); }
  char peek() const { return text_[i_]; }
  void advance() {
    // Columns count bytes from the start of the line, so a line break moves that start to the next
    // byte.
    if (text_[i_] == '\n') {
      ++line_;
      line_start_ = i_ + 1;
    }
    ++i_;
  }

  void skip_whitespace() {
    while (!at_end()) {
      char c = peek();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        advance();
      } else {
        break;
      }
    }
  }

  // Callers skip whitespace first, so the span begins on the value's first character. `depth` is
  // the number of containers around it.
  Result<Value> value(int depth) {
    if (at_end()) return fail_here("EOF while parsing a value");
    Position begin = here();
    Result<Value> out;
    switch (peek()) {
      case 'n': out = literal("null", Value::null()); break;
      case 't': out = literal("true", Value::boolean(true)); break;
      case 'f': out = literal("false", Value::boolean(false)); break;
      case '"': {
        auto s = string();
        if (!s) return std::unexpected(s.error());
        // string() leaves the decoded text in buffer_; it is copied out here before another string
        // overwrites it.
        out = Value::string(buffer_);
        break;
      }
      case '[': out = array(depth); break;
      case '{': out = object(depth); break;
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          out = number();
        } else {
          return fail_here("expected value");
        }
    }
    // In `[1, 2]` the item 2 gets columns 4 and 5, the bytes consumed before it and after it.
    if (out) out->set_span(begin, here());
    return out;
  }

  Result<Value> literal(std::string_view word, Value v) {
    advance();
    // value() already matched the first character. What follows the word is left to the caller, so
    // `nullx` fails there, not here.
    for (std::size_t k = 1; k < word.size(); ++k) {
      if (at_end()) return fail_here("EOF while parsing a value");
      if (peek() != word[k]) return fail_here("expected ident");
      advance();
    }
    return v;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  Result<Value> number() {
    std::size_t start = i_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      advance();
    }
    if (at_end()) return fail_here("EOF while parsing a value");
    if (!is_digit(peek())) return fail_here("invalid number");
    // A leading zero must stand alone: `0` and `0.5` pass, `01` does not.
    if (peek() == '0') {
      advance();
      if (!at_end() && is_digit(peek())) return fail_here("invalid number");
    } else {
      while (!at_end() && is_digit(peek())) advance();
    }
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      advance();
      if (at_end()) return fail_here("EOF while parsing a value");
      if (!is_digit(peek())) return fail_here("invalid number");
      while (!at_end() && is_digit(peek())) advance();
    }
    bool negative_exponent = false;
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      advance();
      if (!at_end() && (peek() == '+' || peek() == '-')) {
        negative_exponent = peek() == '-';
        advance();
      }
      if (at_end()) return fail_here("EOF while parsing a value");
      if (!is_digit(peek())) return fail_here("invalid number");
      while (!at_end() && is_digit(peek())) advance();
    }
    std::string_view digits = text_.substr(start, i_ - start);
    if (!is_float) {
      if (negative) {
        std::int64_t n = 0;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec == std::errc() && p == digits.data() + digits.size()) {
          // `-0` becomes unsigned 0 and loses its sign, while `-0.0` goes on as a double and keeps
          // it. The parser thus makes Signed numbers only below zero.
          if (n == 0) return Value::number(Number{std::uint64_t{0}});
          return Value::number(Number{n});
        }
      } else {
        std::uint64_t n = 0;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec == std::errc() && p == digits.data() + digits.size()) {
          return Value::number(Number{n});
        }
      }
      // Whole numbers beyond 64 bits are read as doubles.
    }
    // 18446744073709551616, one more than 64 bits hold, arrives here and becomes a double.
    double d = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
    // from_chars reports overflow and underflow alike and leaves d alone, so the exponent's sign
    // decides: `1e999` is refused, `1e-999` becomes 0 and `-1e-999` becomes -0.0.
    if (ec == std::errc::result_out_of_range) {
      if (!negative_exponent) return fail_consumed("number out of range");
      d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || p != digits.data() + digits.size()) {
      return fail_consumed("invalid number");
    }
    if (!std::isfinite(d)) return fail_consumed("number out of range");
    return Value::number(Number{d});
  }

  // Takes exactly four digits: `00e9` runs 0, 0, 14, then 14 * 16 + 9 = 233.
  Result<unsigned> hex4() {
    unsigned n = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return fail_here("EOF while parsing a string");
      char c = peek();
      unsigned digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<unsigned>(c - 'A' + 10);
      } else {
        return fail_here("invalid escape");
      }
      n = n * 16 + digit;
      advance();
    }
    return n;
  }

  // Reads a string into buffer_.
  Result<void> string() {
    advance();  // opening quote
    std::string& out = buffer_;
    out.clear();
    while (true) {
      if (at_end()) return fail_here("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        advance();
        return {};
      }
      // This also refuses a raw line break, so strings cannot span lines.
      if (c < 0x20) {
        return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c == '\\') {
        advance();
        if (at_end()) return fail_here("EOF while parsing a string");
        char e = peek();
        // Consumed before it is judged, so the error for an unknown escape points just past it.
        advance();
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            auto hi = hex4();
            if (!hi) return std::unexpected(hi.error());
            unsigned cp = *hi;
            // A low surrogate means something only after a high one.
            if (cp >= 0xDC00 && cp <= 0xDFFF) {
              return fail_consumed("lone leading surrogate in hex escape");
            }
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (at_end() || peek() != '\\') return fail_here("unexpected end of hex escape");
              advance();
              if (at_end() || peek() != 'u') return fail_here("unexpected end of hex escape");
              advance();
              auto lo = hex4();
              if (!lo) return std::unexpected(lo.error());
              if (*lo < 0xDC00 || *lo > 0xDFFF) {
                return fail_consumed("lone leading surrogate in hex escape");
              }
              cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
            }
            support::append_utf8(out, static_cast<char32_t>(cp));
            break;
          }
          default: return fail_consumed("invalid escape");
        }
        continue;
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
        advance();
        continue;
      }
      // Valid sequences are copied as they are; an invalid one is refused, not replaced.
      const support::Utf8Step step = support::decode_utf8(text_, i_);
      if (!step.valid) return fail_here("invalid unicode code point");
      out.append(text_.substr(i_, step.length));
      // No line break inside a multi-byte sequence.
      i_ += step.length;
    }
  }

  // The container being read: built in place in a block of its counted size, or on the stacks.
  struct Open {
    Value value;               // counted: the block with the values placed so far
    std::size_t capacity = 0;  // counted: values the block holds
    char* keys = nullptr;      // counted object: the next free byte of the key area
    char* keys_end = nullptr;
    std::size_t base = 0;      // on the stacks: where its values (members) begin
  };

  // parse() throws this error away and starts over, so it carries no position.
  std::unexpected<Error> fell_short() {
    short_ = true;
    return std::unexpected(Error("counts fell short"));
  }

  // Must be called in the order containers open, the order count_containers() wrote. Running out
  // gives 0, so the first value to be placed reports the shortfall.
  std::size_t next_count() { return next_ < counts_->size() ? (*counts_)[next_++] : 0; }

  Open open_array() {
    Open o{ValueBuilder::empty(Kind::Array)};
    if (!counts_) {
      // Values of the enclosing containers lie below this index and stay untouched.
      o.base = items_.size();
      return o;
    }
    o.capacity = next_count();
    ValueBuilder::reserve_items(o.value, o.capacity);
    return o;
  }

  bool add_item(Open& o, Value item) {
    if (!counts_) {
      items_.push_back(std::move(item));
      return true;
    }
    if (ValueBuilder::placed(o.value) >= o.capacity) return false;
    ValueBuilder::place_item(o.value, std::move(item));
    return true;
  }

  Value close_array(Open& o) {
    if (counts_) return std::move(o.value);
    // In `[1,[2,3]]` the inner array has base 1: at its close the stack holds 1, 2, 3, the last
    // two move into its block, and the stack shrinks back to one value for the outer array.
    Value v = ValueBuilder::array(items_.begin() + static_cast<std::ptrdiff_t>(o.base), items_.end());
    items_.resize(o.base);
    return v;
  }

  Result<Value> array(int depth) {
    if (depth + 1 > kMaxDepth) return fail_here("recursion limit exceeded");
    advance();  // [
    Open o = open_array();
    skip_whitespace();
    if (at_end()) return fail_here("EOF while parsing a list");
    if (peek() == ']') {
      advance();
      return close_array(o);
    }
    while (true) {
      auto item = value(depth + 1);
      if (!item) return item;
      if (!add_item(o, std::move(*item))) return fell_short();
      skip_whitespace();
      if (at_end()) return fail_here("EOF while parsing a list");
      if (peek() == ']') {
        advance();
        return close_array(o);
      }
      if (peek() != ',') return fail_here("expected `,` or `]`");
      advance();
      skip_whitespace();
      // If the text ends after the comma, value() reports it on the next turn.
      if (!at_end() && peek() == ']') return fail_here("trailing comma");
    }
  }

  Open open_object() {
    Open o{ValueBuilder::empty(Kind::Object)};
    if (!counts_) {
      o.base = members_.size();
      return o;
    }
    // Both counts are taken even for an empty object, so next_ stays in step with the two slots
    // written for it.
    o.capacity = next_count();
    const std::size_t key_bytes = next_count();
    o.keys = ValueBuilder::reserve_members(o.value, o.capacity, key_bytes);
    o.keys_end = o.keys == nullptr ? nullptr : o.keys + key_bytes;
    return o;
  }

  // Keeps the key just read (in buffer_) before its value is read; where it is kept.
  std::optional<std::size_t> keep_key(Open& o) {
    if (!counts_) {
      keys_ += buffer_;
      return keys_.size() - buffer_.size();
    }
    // The first test covers an object counted as having no members, which has no key area.
    if (ValueBuilder::placed(o.value) >= o.capacity ||
        buffer_.size() > static_cast<std::size_t>(o.keys_end - o.keys)) {
      return std::nullopt;
    }
    if (!buffer_.empty()) std::memcpy(o.keys, buffer_.data(), buffer_.size());
    o.keys += buffer_.size();
    return 0;  // just before o.keys
  }

  void add_member(Open& o, std::size_t key_at, std::size_t key_size, std::optional<Position> key_end,
                  Value value) {
    if (!counts_) {
      members_.push_back(PendingMember{key_at, key_size, key_end, std::move(value)});
      return;
    }
    // o.keys stands just after this key: objects nested in the value have key areas of their own,
    // so nothing has moved it since keep_key().
    ValueBuilder::place_member(o.value, std::string_view(o.keys - key_size, key_size), key_end,
                               std::move(value));
  }

  Value close_object(Open& o) {
    if (counts_) return std::move(o.value);
    // `first` and the key views point into the stacks, so these are cut back only after the new
    // object has copied the keys and moved the values out.
    PendingMember* first = members_.data() + o.base;
    const std::size_t n = members_.size() - o.base;
    Value v = ValueBuilder::object(
        n,
        [&](std::size_t k) { return std::string_view(keys_).substr(first[k].key_offset, first[k].key_size); },
        [&](std::size_t k) { return first[k].key_end; },
        [&](std::size_t k) { return std::move(first[k].value); });
    // Keys of nested objects are already gone, so the first key's offset is where this object's
    // keys began. With no members nothing was added.
    if (n > 0) keys_.resize(first[0].key_offset);
    members_.resize(o.base);
    return v;
  }

  // A repeated key is not refused; both members are kept in text order.
  Result<Value> object(int depth) {
    if (depth + 1 > kMaxDepth) return fail_here("recursion limit exceeded");
    advance();  // {
    Open o = open_object();
    skip_whitespace();
    if (at_end()) return fail_here("EOF while parsing an object");
    if (peek() == '}') {
      advance();
      return close_object(o);
    }
    while (true) {
      if (at_end()) return fail_here("EOF while parsing an object");
      if (peek() != '"') return fail_here("key must be a string");
      auto key = string();
      if (!key) return std::unexpected(key.error());
      const Position key_end = here();
      skip_whitespace();
      if (at_end()) return fail_here("EOF while parsing an object");
      if (peek() != ':') return fail_here("expected `:`");
      advance();
      skip_whitespace();
      // Saved now, because reading the value may overwrite buffer_. For the same reason keep_key()
      // runs before value().
      const std::size_t key_size = buffer_.size();
      const auto key_at = keep_key(o);
      if (!key_at) return fell_short();
      auto v = value(depth + 1);
      if (!v) return v;
      add_member(o, *key_at, key_size, key_end, std::move(*v));
      skip_whitespace();
      if (at_end()) return fail_here("EOF while parsing an object");
      if (peek() == '}') {
        advance();
        return close_object(o);
      }
      if (peek() != ',') return fail_here("expected `,` or `}`");
      advance();
      skip_whitespace();
      if (!at_end() && peek() == '}') return fail_here("trailing comma");
    }
  }

  std::string_view text_;
  std::size_t i_ = 0;
  // Lines count from 1 and columns from 0, the column being the bytes already read on the line.
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;
  std::optional<std::vector<std::uint32_t>> counts_;
  std::size_t next_ = 0;  // the next container's count
  bool short_ = false;
  std::vector<Value> items_;
  std::vector<PendingMember> members_;
  std::string keys_;
  std::string buffer_;
};

}  // namespace

Result<Value> parse(std::string_view text) {
  {
    // A text that cannot be counted gives no counts, and this parser then works on the stacks from
    // the start, so its result stands.
    Parser counted(text, count_containers(text));
    auto v = counted.document();
    if (!counted.counts_fell_short()) return v;
  }
  // The first parser is gone by now, its partial tree freed with it.
  return Parser(text, std::nullopt).document();
}

}  // namespace bv::json
