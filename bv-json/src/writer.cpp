#include "bv/json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

namespace bv::json {
namespace {

// Lays out the shortest round-trip digits of a value the way the reading side expects them:
// plain decimals for moderate magnitudes (whole values with ".0"), an exponent beyond them.
// `max_int_digits` and `min_exp` are the limits of the plain forms for the type.
template <class F>
std::string shortest_text(F value, int max_int_digits, int min_exp) {
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // 10^(kk-1) <= |value| < 10^kk
  const int k = kk - length;    // value = digits * 10^k
  if (k >= 0 && kk <= max_int_digits) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_int_digits) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > min_exp && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

}  // namespace

std::string float32_text(float f) { return shortest_text(f, 13, -6); }
std::string float64_text(double d) { return shortest_text(d, 16, -5); }

void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// ---------------------------------------------------------------------------------------------

void TextWriter::newline_indent() {
  out_ += '\n';
  out_.append(levels_.size() * 2, ' ');
}

void TextWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  // An array element.
  Level& level = levels_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  if (layout_ == Layout::Pretty) newline_indent();
}

void TextWriter::null() {
  before_value();
  out_ += "null";
}

void TextWriter::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void TextWriter::unsigned_integer(std::uint64_t n) {
  before_value();
  out_ += fmt::format("{}", n);
}

void TextWriter::signed_integer(std::int64_t n) {
  before_value();
  out_ += fmt::format("{}", n);
}

void TextWriter::float32(float f) {
  before_value();
  out_ += std::isfinite(f) ? float32_text(f) : "null";
}

void TextWriter::float64(double d) {
  before_value();
  out_ += std::isfinite(d) ? float64_text(d) : "null";
}

void TextWriter::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
}

void TextWriter::begin_object() {
  before_value();
  out_ += '{';
  levels_.push_back({});
}

void TextWriter::key(std::string_view k) {
  Level& level = levels_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  if (layout_ == Layout::Pretty) newline_indent();
  append_quoted(out_, k);
  out_ += layout_ == Layout::Pretty ? ": " : ":";
  after_key_ = true;
}

void TextWriter::close(char bracket) {
  bool empty = levels_.back().empty;
  levels_.pop_back();
  if (layout_ == Layout::Pretty && !empty) newline_indent();
  out_ += bracket;
}

void TextWriter::end_object() { close('}'); }

void TextWriter::begin_array() {
  before_value();
  out_ += '[';
  levels_.push_back({});
}

void TextWriter::end_array() { close(']'); }

// ---------------------------------------------------------------------------------------------

void write_readable_float32(Writer& w, float f) {
  // Beyond the single-precision range: reads back as an infinity of the same sign.
  constexpr double kBeyondFloatRange = 1e39;
  if (std::isnan(f)) {
    w.float32(0.0F);
  } else if (std::isinf(f)) {
    w.float64(f > 0 ? kBeyondFloatRange : -kBeyondFloatRange);
  } else {
    w.float32(f);
  }
}

}  // namespace bv::json
