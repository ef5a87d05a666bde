#include "bv/json/writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace bv::json {
namespace {

// Appends the shortest round-trip digits of a finite value laid out the way the reading side
// expects them: plain decimals for moderate magnitudes (whole values with ".0"), an exponent
// beyond them. `max_int_digits` and `min_exp` are the limits of the plain forms for the type.
// Works in stack buffers: the live snapshot writes dozens of these many times a second.
template <class F>
void append_shortest(std::string& out, F value, int max_int_digits, int min_exp) {
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  char sci[64];
  const char* const end =
      std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  const char* p = sci;
  char text[64];
  char* o = text;
  if (*p == '-') {
    *o++ = '-';
    ++p;
  }
  const char* e = std::find(p, end, 'e');
  char digits[32];
  int length = 0;
  for (const char* q = p; q != e; ++q) {
    if (*q != '.') digits[length++] = *q;
  }
  const char* x = e + 1;
  if (x != end && *x == '+') ++x;
  int exponent = 0;
  std::from_chars(x, end, exponent);
  const int kk = exponent + 1;  // 10^(kk-1) <= |value| < 10^kk
  const int k = kk - length;    // value = digits * 10^k
  const auto put = [&o](const char* from, int count) {
    o = std::copy(from, from + count, o);
  };
  if (k >= 0 && kk <= max_int_digits) {
    put(digits, length);
    o = std::fill_n(o, kk - length, '0');
    *o++ = '.';
    *o++ = '0';
  } else if (kk > 0 && kk <= max_int_digits) {
    put(digits, kk);
    *o++ = '.';
    put(digits + kk, length - kk);
  } else if (kk > min_exp && kk <= 0) {
    *o++ = '0';
    *o++ = '.';
    o = std::fill_n(o, -kk, '0');
    put(digits, length);
  } else {
    *o++ = digits[0];
    if (length > 1) {
      *o++ = '.';
      put(digits + 1, length - 1);
    }
    *o++ = 'e';
    o = std::to_chars(o, text + sizeof text, kk - 1).ptr;
  }
  out.append(text, static_cast<std::size_t>(o - text));
}

template <class I>
void append_integer(std::string& out, I n) {
  char buf[24];
  const char* end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  out.append(buf, static_cast<std::size_t>(end - buf));
}

}  // namespace

std::string float32_text(float f) {
  std::string out;
  append_shortest(out, f, 13, -6);
  return out;
}

std::string float64_text(double d) {
  std::string out;
  append_shortest(out, d, 16, -5);
  return out;
}

namespace {
// The bytes a string literal cannot hold as they are: control characters, '"' and '\\'.
constexpr auto kNeedsEscape = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

// The first byte at or after `p` that needs an escape, or `end`: eight bytes at a time while
// they last (a byte below 0x20, '"' or '\\' in a word), then one by one.
const char* find_escape(const char* p, const char* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  for (; end - p >= 8; p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    const std::uint64_t quote = word ^ (kOnes * '"');
    const std::uint64_t backslash = word ^ (kOnes * '\\');
    // Each term has a byte's high bit set where that byte is zero (or below 0x20), and only
    // there or above such a byte, so the first flagged word is found exactly.
    const std::uint64_t flagged = ((word - kOnes * 0x20) | (quote - kOnes) | (backslash - kOnes)) &
                                  ~(word & kHighs) & kHighs;
    if (flagged != 0) break;
  }
  while (p != end && !kNeedsEscape[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  // (pointer, count) appends throughout: the iterator-pair overload goes through replace().
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  const char* run = s.data();
  const char* const end = s.data() + s.size();
  // Runs of characters that need no escape go in at once.
  for (const char* p = find_escape(run, end); p != end; p = find_escape(run, end)) {
    out.append(run, static_cast<std::size_t>(p - run));
    run = p + 1;
    const auto c = static_cast<unsigned char>(*p);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escape, sizeof escape);
      }
    }
  }
  out.append(run, static_cast<std::size_t>(end - run));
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
  append_integer(out_, n);
}

void TextWriter::signed_integer(std::int64_t n) {
  before_value();
  append_integer(out_, n);
}

void TextWriter::float32(float f) {
  before_value();
  if (std::isfinite(f)) {
    append_shortest(out_, f, 13, -6);
  } else {
    out_ += "null";
  }
}

void TextWriter::float64(double d) {
  before_value();
  if (std::isfinite(d)) {
    append_shortest(out_, d, 16, -5);
  } else {
    out_ += "null";
  }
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
