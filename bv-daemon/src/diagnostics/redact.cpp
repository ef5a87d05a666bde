#include "bv/daemon/redact.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "bv/support/utf8.hpp"

// Hand-written scanners: each looks a bounded distance ahead of its position (an address has at
// most a few dozen characters), so masking stays linear however long or hostile the text is.

namespace bv::daemon {
namespace {

constexpr std::size_t kNoMatch = std::string_view::npos;
constexpr std::size_t kMinHomeLength = 4;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_word(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// How many characters from `pos` satisfy `pred`, counting no further than `cap`.
template <class Pred>
std::size_t run(std::string_view s, std::size_t pos, std::size_t cap, Pred pred) {
  std::size_t n = 0;
  while (pos + n < s.size() && n < cap && pred(s[pos + n])) ++n;
  return n;
}

void replace_all(std::string& text, std::string_view needle, std::string_view by) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, from)) {
    out.append(text, from, at - from);
    out += by;
    from = at + needle.size();
  }
  if (from == 0) return;
  out.append(text, from);
  text = std::move(out);
}

// The end of a dotted IPv4 address starting at `pos`: four groups separated by single dots, each
// group the whole run of digits there and 1 to 3 digits long. Values are not range-checked.
std::size_t ipv4_end(std::string_view s, std::size_t pos) {
  for (int group = 0; group < 4; ++group) {
    if (group > 0) {
      if (pos >= s.size() || s[pos] != '.') return kNoMatch;
      ++pos;
    }
    const std::size_t digits = run(s, pos, 4, is_digit);
    if (digits == 0 || digits > 3) return kNoMatch;
    pos += digits;
  }
  return pos;
}

// The end of an IPv6 address starting at `start`: up to eight groups of 1 to 4 hexadecimal
// digits joined by ":", at most one "::" standing for zero groups, optionally a dotted IPv4 tail
// in place of the last two groups and a "%zone". It must hold at least one group (a bare "::"
// says nothing), and the characters on both sides must not continue a word, so names such as
// "ControlMode::Manual" and times such as "12:30:05" are left alone.
std::size_t ipv6_end(std::string_view s, std::size_t start) {
  if (start > 0 && is_word(s[start - 1])) return kNoMatch;
  std::size_t pos = start;
  int groups = 0;  // 16-bit groups; a dotted tail counts two
  bool compressed = false;
  if (s.substr(pos, 2) == "::") {
    compressed = true;
    pos += 2;
  }
  while (true) {
    if (pos > start && s[pos - 1] == ':' && groups <= 6) {
      if (const std::size_t tail = ipv4_end(s, pos); tail != kNoMatch) {
        groups += 2;
        pos = tail;
        break;
      }
    }
    const std::size_t digits = run(s, pos, 5, is_hex);
    if (digits == 0) break;
    if (digits > 4) return kNoMatch;
    ++groups;
    pos += digits;
    if (groups == 8 || pos + 1 >= s.size() || s[pos] != ':') break;
    if (s[pos + 1] == ':') {
      if (compressed) break;  // a second "::" ends the address before it
      compressed = true;
      pos += 2;
    } else if (is_hex(s[pos + 1])) {
      ++pos;
    } else {
      break;  // a colon that only ends a sentence or a label
    }
  }
  if (groups == 0 || (!compressed && groups != 8)) return kNoMatch;
  if (pos < s.size() && s[pos] == '%') {
    const std::size_t zone = run(s, pos + 1, s.size(), [](char c) {
      return is_word(c) || c == '.' || c == '-' || c == '~';
    });
    if (zone > 0) pos += 1 + zone;
  }
  if (pos < s.size() && is_word(s[pos])) return kNoMatch;
  return pos;
}

// Six hexadecimal pairs joined by one separator used throughout: ":" (the usual form, either
// case), "-" or "_" (BlueZ object paths such as ".../dev_AA_BB_CC_DD_EE_FF").
constexpr std::size_t kMacLength = 17;

bool is_mac_at(std::string_view s, std::size_t pos) {
  if (s.size() - pos < kMacLength) return false;
  const char separator = s[pos + 2];
  if (separator != ':' && separator != '-' && separator != '_') return false;
  for (std::size_t pair = 0; pair < 6; ++pair) {
    const std::size_t at = pos + pair * 3;
    if (!is_hex(s[at]) || !is_hex(s[at + 1])) return false;
    if (pair < 5 && s[at + 2] != separator) return false;
  }
  return true;
}

template <class End>
std::string mask_each(std::string_view s, std::string_view mask, End end_at) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (const std::size_t end = end_at(s, i); end != kNoMatch) {
      out += mask;
      i = end;
    } else {
      out += s[i++];
    }
  }
  return out;
}

std::string mask_ipv6(std::string_view s) {
  return mask_each(s, "<ip>", [](std::string_view t, std::size_t i) {
    const bool can_start = is_hex(t[i]) || t.substr(i, 2) == "::";
    return can_start ? ipv6_end(t, i) : kNoMatch;
  });
}

std::string mask_ipv4(std::string_view s) {
  return mask_each(s, "<ip>", [](std::string_view t, std::size_t i) {
    return is_digit(t[i]) ? ipv4_end(t, i) : kNoMatch;
  });
}

std::string mask_macs(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (is_mac_at(s, i)) {
      out += "<mac:";
      out.append(s.substr(i + kMacLength - 2, 2));
      out += '>';
      i += kMacLength;
    } else {
      out += s[i++];
    }
  }
  return out;
}

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  const std::string_view bytes(value);
  return support::lossy_utf8(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

std::string redact_pattern(std::string_view text, std::string_view prefix, char separator) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(prefix, from);
    if (at == std::string_view::npos) {
      out.append(text.substr(from));
      return out;
    }
    const std::size_t name = at + prefix.size();
    out.append(text.substr(from, name - from));
    out += "<user>";
    const std::size_t next = text.find(separator, name);
    if (next == std::string_view::npos) return out;
    from = next;
  }
}

std::string redact(std::string_view text, std::span<const std::string> home_folders) {
  std::string out(text);
  for (const std::string& home : home_folders) {
    if (home.size() >= kMinHomeLength) replace_all(out, home, "~");
  }
  out = redact_pattern(out, "C:\\Users\\", '\\');
  out = redact_pattern(out, "/Users/", '/');
  out = redact_pattern(out, "/home/", '/');
  out = mask_ipv6(out);
  out = mask_ipv4(out);
  return mask_macs(out);
}

std::string redact(std::string_view text) {
  std::array<std::string, 2> homes;
  std::size_t count = 0;
  for (const char* name : {"HOME", "USERPROFILE"}) {
    if (auto value = environment_text(name)) homes[count++] = std::move(*value);
  }
  return redact(text, std::span<const std::string>(homes.data(), count));
}

}  // namespace bv::daemon
