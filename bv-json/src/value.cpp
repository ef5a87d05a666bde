#include "bv/json/value.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bv/json/writer.hpp"

namespace bv::json {

double Number::as_double() const {
  if (auto u = std::get_if<std::uint64_t>(&value)) return static_cast<double>(*u);
  if (auto i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
  return std::get<double>(value);
}

Value Value::null() { return Value{}; }

Value Value::boolean(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.bool_ = b;
  return v;
}

Value Value::number(Number n) {
  Value v;
  v.kind_ = Kind::Number;
  v.number_ = n;
  return v;
}

Value Value::string(std::string s) {
  Value v;
  v.kind_ = Kind::String;
  v.string_ = std::move(s);
  return v;
}

Value Value::array(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::Array;
  v.items_ = std::move(items);
  return v;
}

Value Value::object(std::vector<std::pair<Member, Value>> members) {
  Value v;
  v.kind_ = Kind::Object;
  v.members_ = std::move(members);
  return v;
}

namespace {

// The text of a string as a debug form shows it: in double quotes with escapes.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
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

std::string Value::describe() const {
  switch (kind_) {
    case Kind::Null: return "null";
    case Kind::Bool: return bool_ ? "boolean `true`" : "boolean `false`";
    case Kind::Number:
      if (auto u = std::get_if<std::uint64_t>(&number_.value)) return fmt::format("integer `{}`", *u);
      if (auto i = std::get_if<std::int64_t>(&number_.value)) return fmt::format("integer `{}`", *i);
      return fmt::format("floating point `{}`", float64_text(std::get<double>(number_.value)));
    case Kind::String: return "string " + debug_quoted(string_);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

// ---------------------------------------------------------------------------------------------
// The text parser.

namespace {

constexpr int kMaxDepth = 128;

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<Value> document() {
    skip_whitespace();
    auto v = value(0);
    if (!v) return v;
    skip_whitespace();
    if (i_ < text_.size()) return fail_here("trailing characters");
    return v;
  }

 private:
  // Where a reader stands after consuming everything before index i_.
  Position here() const {
    return Position{line_, static_cast<std::uint32_t>(i_ - line_start_)};
  }
  // The position of the character at i_ (a reader that peeks at it and refuses).
  Position at_peek() const {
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
        out = Value::string(std::move(*s));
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
    if (out) out->set_span(begin, here());
    return out;
  }

  Result<Value> literal(std::string_view word, Value v) {
    advance();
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
    double d = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
    if (ec == std::errc::result_out_of_range) {
      if (!negative_exponent) return fail_consumed("number out of range");
      d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || p != digits.data() + digits.size()) {
      return fail_consumed("invalid number");
    }
    if (!std::isfinite(d)) return fail_consumed("number out of range");
    return Value::number(Number{d});
  }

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

  static void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Length of the UTF-8 sequence starting at i_, or 0 when it is not well formed.
  std::size_t utf8_sequence() const {
    auto byte = [&](std::size_t k) -> unsigned {
      return i_ + k < text_.size() ? static_cast<unsigned char>(text_[i_ + k]) : 0x100u;
    };
    auto cont = [&](std::size_t k) { return (byte(k) & 0xC0u) == 0x80u; };
    unsigned b0 = byte(0);
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
      unsigned b1 = byte(1);
      if (b0 == 0xE0 && b1 < 0xA0) return 0;
      if (b0 == 0xED && b1 >= 0xA0) return 0;  // surrogates
      return cont(1) && cont(2) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
      unsigned b1 = byte(1);
      if (b0 == 0xF0 && b1 < 0x90) return 0;
      if (b0 == 0xF4 && b1 >= 0x90) return 0;
      return cont(1) && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
  }

  Result<std::string> string() {
    advance();  // opening quote
    std::string out;
    while (true) {
      if (at_end()) return fail_here("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        advance();
        return out;
      }
      if (c < 0x20) {
        return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c == '\\') {
        advance();
        if (at_end()) return fail_here("EOF while parsing a string");
        char e = peek();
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
            append_utf8(out, cp);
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
      std::size_t n = utf8_sequence();
      if (n == 0) return fail_here("invalid unicode code point");
      out.append(text_.substr(i_, n));
      for (std::size_t k = 0; k < n; ++k) advance();
    }
  }

  Result<Value> array(int depth) {
    if (depth + 1 > kMaxDepth) return fail_here("recursion limit exceeded");
    advance();  // [
    std::vector<Value> items;
    skip_whitespace();
    if (at_end()) return fail_here("EOF while parsing a list");
    if (peek() == ']') {
      advance();
      return Value::array(std::move(items));
    }
    while (true) {
      auto item = value(depth + 1);
      if (!item) return item;
      items.push_back(std::move(*item));
      skip_whitespace();
      if (at_end()) return fail_here("EOF while parsing a list");
      if (peek() == ']') {
        advance();
        return Value::array(std::move(items));
      }
      if (peek() != ',') return fail_here("expected `,` or `]`");
      advance();
      skip_whitespace();
      if (!at_end() && peek() == ']') return fail_here("trailing comma");
    }
  }

  Result<Value> object(int depth) {
    if (depth + 1 > kMaxDepth) return fail_here("recursion limit exceeded");
    advance();  // {
    std::vector<std::pair<Member, Value>> members;
    skip_whitespace();
    if (at_end()) return fail_here("EOF while parsing an object");
    if (peek() == '}') {
      advance();
      return Value::object(std::move(members));
    }
    while (true) {
      if (at_end()) return fail_here("EOF while parsing an object");
      if (peek() != '"') return fail_here("key must be a string");
      auto key = string();
      if (!key) return std::unexpected(key.error());
      Member member{std::move(*key), here()};
      skip_whitespace();
      if (at_end()) return fail_here("EOF while parsing an object");
      if (peek() != ':') return fail_here("expected `:`");
      advance();
      skip_whitespace();
      auto v = value(depth + 1);
      if (!v) return v;
      members.emplace_back(std::move(member), std::move(*v));
      skip_whitespace();
      if (at_end()) return fail_here("EOF while parsing an object");
      if (peek() == '}') {
        advance();
        return Value::object(std::move(members));
      }
      if (peek() != ',') return fail_here("expected `,` or `}`");
      advance();
      skip_whitespace();
      if (!at_end() && peek() == '}') return fail_here("trailing comma");
    }
  }

  std::string_view text_;
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;
};

}  // namespace

Result<Value> parse(std::string_view text) { return Parser(text).document(); }

Value from_tree(const nlohmann::json& tree) {
  using nlohmann::json;
  switch (tree.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
    case json::value_t::binary: return Value::null();
    case json::value_t::boolean: return Value::boolean(tree.get<bool>());
    case json::value_t::number_unsigned: return Value::number(Number{tree.get<std::uint64_t>()});
    case json::value_t::number_integer: {
      auto n = tree.get<std::int64_t>();
      if (n >= 0) return Value::number(Number{static_cast<std::uint64_t>(n)});
      return Value::number(Number{n});
    }
    case json::value_t::number_float: return Value::number(Number{tree.get<double>()});
    case json::value_t::string: return Value::string(tree.get<std::string>());
    case json::value_t::array: {
      std::vector<Value> items;
      items.reserve(tree.size());
      for (const auto& item : tree) items.push_back(from_tree(item));
      return Value::array(std::move(items));
    }
    case json::value_t::object: {
      std::vector<std::pair<Member, Value>> members;
      members.reserve(tree.size());
      for (const auto& [key, item] : tree.items()) {
        members.emplace_back(Member{key, std::nullopt}, from_tree(item));
      }
      return Value::object(std::move(members));
    }
  }
  return Value::null();
}

nlohmann::json to_tree(const Value& value) {
  switch (value.kind()) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return value.as_bool();
    case Kind::Number: {
      const auto& n = value.as_number().value;
      if (auto u = std::get_if<std::uint64_t>(&n)) return *u;
      if (auto i = std::get_if<std::int64_t>(&n)) return *i;
      return std::get<double>(n);
    }
    case Kind::String: return value.as_string();
    case Kind::Array: {
      auto out = nlohmann::json::array();
      for (const auto& item : value.items()) out.push_back(to_tree(item));
      return out;
    }
    case Kind::Object: {
      auto out = nlohmann::json::object();
      for (const auto& [member, item] : value.members()) out[member.key] = to_tree(item);
      return out;
    }
  }
  return nullptr;
}

Result<nlohmann::json> parse_tree(std::string_view text) {
  auto v = parse(text);
  if (!v) return std::unexpected(v.error());
  return to_tree(*v);
}

}  // namespace bv::json
