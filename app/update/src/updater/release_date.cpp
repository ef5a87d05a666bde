/*
 * Parses a date and time with a zone, such as "2024-03-05T09:07:00Z", and prints it back as text.
 * The parser moves one position through the text from field to field and gives nullopt at the
 * first mismatch. The offset is stored beside the local time, which is not converted to UTC.
 */
#include "bv/update/release_date.hpp"

#include <fmt/format.h>

namespace bv::update {
namespace {

// Reads exactly `count` digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t count) {
  // The position moves only on success. Digits must fill the whole width, so a month written as
  // "3-" fails.
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return value;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // So 2024 and 2000 are leap years and 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<ReleaseDate> parse_release_date(std::string_view text) {
  ReleaseDate d;
  std::size_t pos = 0;
  auto year = digits(text, pos, 4);
  if (!year || !expect(text, pos, '-')) return std::nullopt;
  auto month = digits(text, pos, 2);
  if (!month || !expect(text, pos, '-')) return std::nullopt;
  auto day = digits(text, pos, 2);
  if (!day || pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) return std::nullopt;
  ++pos;
  auto hour = digits(text, pos, 2);
  if (!hour || !expect(text, pos, ':')) return std::nullopt;
  auto minute = digits(text, pos, 2);
  if (!minute || !expect(text, pos, ':')) return std::nullopt;
  auto second = digits(text, pos, 2);
  if (!second) return std::nullopt;
  d.year = *year;
  d.month = *month;
  d.day = *day;
  d.hour = *hour;
  d.minute = *minute;
  d.second = *second;
  // The month is tested before days_in_month uses it as an index. A second of 60 is refused.
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > days_in_month(d.year, d.month) || d.hour > 23 ||
      d.minute > 59 || d.second > 59) {
    return std::nullopt;
  }
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t count = 0;
    std::uint32_t fraction = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Nine digits at most, so the value stays within 999999999 and fits 32 bits.
      if (++count > 9) return std::nullopt;
      fraction = fraction * 10 + static_cast<std::uint32_t>(text[pos] - '0');
      ++pos;
    }
    if (count == 0) return std::nullopt;
    // Pads to nanoseconds: ".25" is read as 25 with two digits and becomes 250000000.
    for (; count < 9; ++count) fraction *= 10;
    d.nanosecond = fraction;
  }
  if (pos >= text.size()) return std::nullopt;
  const char zone = text[pos++];
  if (zone == 'Z' || zone == 'z') {
    d.offset_seconds = 0;
  } else if (zone == '+' || zone == '-') {
    auto oh = digits(text, pos, 2);
    if (!oh || !expect(text, pos, ':')) return std::nullopt;
    auto om = digits(text, pos, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    // "+05:30" gives 5 * 3600 + 30 * 60 = 19800, and "-02:00" gives -7200.
    d.offset_seconds = (zone == '-' ? -1 : 1) * (*oh * 3600 + *om * 60);
  } else {
    return std::nullopt;
  }
  // Text left over after the zone makes the whole date invalid.
  if (pos != text.size()) return std::nullopt;
  return d;
}

std::string date_text(const ReleaseDate& d) {
  // Nine digits keep the leading zeros: 5000000 gives "005000000" and then "005". One digit stays,
  // so zero prints as "0".
  std::string fraction = fmt::format("{:09}", d.nanosecond);
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  // The sign is printed separately, so the divisions work on a positive number: -19800 becomes
  // "-05:30:00".
  const int offset = d.offset_seconds < 0 ? -d.offset_seconds : d.offset_seconds;
  return fmt::format("{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:{:02}", d.year, d.month, d.day, d.hour,
                     d.minute, d.second, fraction, d.offset_seconds < 0 ? '-' : '+', offset / 3600,
                     offset / 60 % 60, offset % 60);
}

}  // namespace bv::update
