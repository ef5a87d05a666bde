#pragma once
// The publication time of a release as an update feed gives it (RFC 3339, "2024-03-05T09:07:03.5Z"
// or with an offset such as "+02:00"), and the text form the settings page shows:
// "2024-03-05 9:07:03.5 +00:00:00" (hour without a leading zero, the fraction without trailing
// zeros but at least one digit, the offset with seconds).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bv::update {

struct ReleaseDate {
  int year = 1970;  // 0..9999
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanosecond = 0;
  int offset_seconds = 0;  // east of UTC

  friend bool operator==(const ReleaseDate&, const ReleaseDate&) = default;
};

// None for anything that is not a valid RFC 3339 date and time (a day that does not exist in
// its month, an hour of 24, a leap second, a fraction of more than nine digits, ...).
std::optional<ReleaseDate> parse_release_date(std::string_view text);

std::string date_text(const ReleaseDate& date);

}  // namespace bv::update
