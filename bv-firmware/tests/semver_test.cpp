/*
 * Checks strict parsing of version texts, writing them back, and two separate orderings.
 * compare_precedence ignores build metadata, while the comparison operators use it to separate
 * versions of equal precedence. Versions that differ only in build metadata are therefore equal to
 * the first and unequal to the second.
 */
#include "bv/firmware/semver.hpp"

#include <gtest/gtest.h>

namespace bv::firmware {
namespace {

TEST(SemVer, ParsesEveryPart) {
  const auto v = SemVer::parse("1.22.333-beta.1.x-y+exp.sha.0051");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 22u);
  EXPECT_EQ(v->patch, 333u);
  EXPECT_EQ(v->pre_release, (std::vector<std::string>{"beta", "1", "x-y"}));
  EXPECT_EQ(v->build, (std::vector<std::string>{"exp", "sha", "0051"}));
  EXPECT_EQ(v->to_string(), "1.22.333-beta.1.x-y+exp.sha.0051");
}

TEST(SemVer, RefusesMalformedTexts) {
  for (const char* text :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3+", "1.2.3-a..b",
        "1.2.3-01", "1.2.3-a_b", "1.2.3+a..b", " 1.2.3", "v1.2.3", "1.2.-3", "a.b.c",
        "18446744073709551616.0.0", "1.2.3-beta+"}) {
    EXPECT_FALSE(SemVer::parse(text)) << text;
  }
  // This is 2^64 - 1, the largest accepted number. The list above refuses 2^64, so overflow is a
  // parse failure and does not wrap.
  EXPECT_TRUE(SemVer::parse("18446744073709551615.0.0"));
  EXPECT_TRUE(SemVer::parse("1.2.3+001"));  // build identifiers may have leading zeros
  // A lone zero is a valid numeric identifier; "1.2.3-01" fails because of its leading zero.
  EXPECT_TRUE(SemVer::parse("1.2.3-0"));
}

// Each row ranks strictly below the next (the precedence example of SemVer 2.0.0, extended).
TEST(SemVer, PrecedenceOrder) {
  // Neighbouring rows isolate the rules: alpha.1 < alpha.beta puts numbers below words, beta.2 <
  // beta.11 compares by value where text order would reverse them, and rc.1 < 1.0.0 puts a
  // pre-release below its release.
  const std::vector<std::string> ordered{"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                         "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                         "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                                         "1.1.0",       "1.10.0",        "2.0.0",
                                         "10.0.0"};
  for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
    const auto a = *SemVer::parse(ordered[i]);
    const auto b = *SemVer::parse(ordered[i + 1]);
    EXPECT_TRUE(compare_precedence(a, b) < 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_LT(a, b) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(b, a);
  }
}

TEST(SemVer, BuildMetadataBreaksTiesOnly) {
  const auto plain = *SemVer::parse("1.0.0");
  const auto b1 = *SemVer::parse("1.0.0+1");
  const auto b2 = *SemVer::parse("1.0.0+2");
  const auto b10 = *SemVer::parse("1.0.0+10");
  const auto b01 = *SemVer::parse("1.0.0+01");
  const auto pre = *SemVer::parse("1.0.0-rc.1+zzz");
  EXPECT_TRUE(compare_precedence(plain, b1) == 0);
  EXPECT_TRUE(compare_precedence(b01, b1) == 0);
  EXPECT_NE(plain, b1);
  EXPECT_LT(plain, b1);
  // Numeric build identifiers also compare by value, so 2 sorts before 10.
  EXPECT_LT(b2, b10);
  EXPECT_NE(b01, b1);  // same value, different text: still a strict order
  // The three-way result must agree with operator==, or ordered containers would merge versions
  // that compare unequal.
  EXPECT_TRUE((b01 <=> b1) != 0);
  EXPECT_LT(pre, plain);  // precedence before build metadata
  EXPECT_EQ(*SemVer::parse("1.0.0+1"), b1);
}

}  // namespace
}  // namespace bv::firmware
