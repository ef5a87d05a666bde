/*
 * Checks the text side of the updater on literal input, with no server or files. It turns release
 * dates into display text, feed JSON into a release for one platform, and endpoint templates into
 * addresses. The tests share no state and can run in any order.
 */
#include "bv/update/feed.hpp"

#include <gtest/gtest.h>

namespace bv::update {
namespace {

TEST(ReleaseDate, TextForm) {
  struct Case {
    const char* feed;
    const char* text;
  };
  // The hour loses its leading zero (09 becomes 9) and the fraction its trailing zeros, though one
  // digit stays: .250 becomes .25 and a missing fraction becomes .0. The offset is kept, not
  // converted to UTC. Lower-case t and z, and a space in place of the T, are accepted.
  const Case cases[] = {
      {"2024-03-05T09:07:03Z", "2024-03-05 9:07:03.0 +00:00:00"},
      {"2024-03-05T19:07:03.250Z", "2024-03-05 19:07:03.25 +00:00:00"},
      {"2024-03-05t00:00:00.000000001z", "2024-03-05 0:00:00.000000001 +00:00:00"},
      {"2024-02-29T23:59:59.5+05:30", "2024-02-29 23:59:59.5 +05:30:00"},
      {"2000-12-31 12:30:00-08:00", "2000-12-31 12:30:00.0 -08:00:00"},
      {"2024-01-01T00:00:00-00:00", "2024-01-01 0:00:00.0 +00:00:00"},
  };
  for (const auto& c : cases) {
    auto date = parse_release_date(c.feed);
    ASSERT_TRUE(date) << c.feed;
    EXPECT_EQ(date_text(*date), c.text) << c.feed;
  }
  // Among these are 29 February outside a leap year, hour 24, second 60, a dot with no digits, ten
  // fraction digits where nine are still read, and a trailing space.
  for (const char* bad : {"", "2024-03-05", "2024-03-05T09:07:03", "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z",
                          "2024-04-31T00:00:00Z", "2024-03-05T24:00:00Z", "2024-03-05T23:59:60Z",
                          "2024-03-05T09:07:03.Z", "2024-03-05T09:07:03.1234567890Z", "2024-03-05T09:07:03+5:00",
                          "2024-03-05T09:07:03Z ", "24-03-05T09:07:03Z"}) {
    EXPECT_FALSE(parse_release_date(bad)) << bad;
  }
}

TEST(Feed, ReadsThePlatformEntryOrTheTopLevel) {
  auto release = parse_feed(
      R"({"version":"v1.2.0","notes":null,"platforms":{"linux-aarch64":{"url":"a","signature":"sa"},"linux-x86_64":{"url":"x","signature":"sx"}},"extra":1})",
      "linux-x86_64");
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->version, "1.2.0");
  EXPECT_FALSE(release->notes);
  EXPECT_FALSE(release->date);
  EXPECT_EQ(release->url, "x");
  EXPECT_EQ(release->signature, "sx");

  auto flat = parse_feed(R"({"version":"1.2.0","pub_date":"yesterday","url":"u","signature":"s"})", "linux-x86_64");
  ASSERT_TRUE(flat) << flat.error();
  EXPECT_FALSE(flat->date);  // a date that cannot be read is shown as none
  EXPECT_EQ(flat->url, "u");

  // A repeated key is refused even inside a platform entry; neither value wins.
  EXPECT_FALSE(parse_feed(R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"x","url":"y","signature":"s"}}})",
                          "linux-x86_64"));
  EXPECT_FALSE(parse_feed(R"({"version":1,"url":"u","signature":"s"})", "linux-x86_64"));
  EXPECT_FALSE(parse_feed(R"([])", "linux-x86_64"));
}

TEST(Feed, EndpointPlaceholders) {
  // The + and / of the version are percent-encoded, so a build suffix cannot add a path segment.
  EXPECT_EQ(expand_endpoint("https://u.example/updates/{{target}}/{{arch}}/{{current_version}}", "linux", "x86_64",
                            "0.6.0+build/1"),
            "https://u.example/updates/linux/x86_64/0.6.0%2Bbuild%2F1");
  // Unknown and unclosed placeholders stay as written.
  EXPECT_EQ(expand_endpoint("https://u.example/{{other}}/{{arch", "linux", "arm64", "1"), "https://u.example/{{other}}/{{arch");
}

}  // namespace
}  // namespace bv::update
