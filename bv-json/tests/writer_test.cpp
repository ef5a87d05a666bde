/*
 * Pins down the exact text the JSON writer produces for floats, strings, integers and trees,
 * mostly by comparing it with literal expectations. The float tests also send text back through
 * the reader, so a form that is short but loses precision fails. The tests share no state and can
 * run in any order.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bv/json/tree.hpp"

using bv::json::float32_text;
using bv::json::float64_text;

TEST(FloatText, ShortestFormsThatReadBack) {
  struct Case {
    float value;
    const char* text;
  };
  // Whole values keep ".0". Small floats stay in plain notation down to 1e-6 and use an exponent
  // at 1e-7.
  const Case cases[] = {
      {100.0f, "100.0"},  {0.45f, "0.45"},      {-20.0f, "-20.0"}, {0.0f, "0.0"},
      {-0.0f, "-0.0"},    {1.5e-7f, "1.5e-7"},  {1e-6f, "0.000001"}, {1e-7f, "1e-7"},   {1e-5f, "0.00001"},
      {1e13f, "1e13"},    {123456.7f, "123456.7"}, {3.4028235e38f, "3.4028235e38"},
      {0.1f, "0.1"},      {16777216.0f, "16777216.0"}};
  for (const auto& c : cases) EXPECT_EQ(float32_text(c.value), c.text) << c.value;
}

// The step is below 0x01000000, so adding it to a pattern under 0xFF000000 cannot wrap past 32
// bits and the loop ends after 271 patterns. Patterns from 0x80000000 up cover negative floats.
TEST(FloatText, EveryFloatReadsBack) {
  // A sweep over many bit patterns, finite ones only.
  for (std::uint32_t bits = 0; bits < 0xFF000000u; bits += 0x00F0F0F1u) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    if (!std::isfinite(f)) continue;
    auto back = bv::json::from_text<float>(float32_text(f));
    ASSERT_TRUE(back) << float32_text(f);
    EXPECT_EQ(*back, f) << float32_text(f);
  }
}

TEST(FloatText, DoublesWidenedFromFloats) {
  // Widening keeps the float's rounding error, so the shortest double text is not "0.45".
  EXPECT_EQ(float64_text(static_cast<double>(0.45f)), "0.44999998807907104");
  EXPECT_EQ(float64_text(1e16), "1e16");
  EXPECT_EQ(float64_text(1e15), "1000000000000000.0");
  EXPECT_EQ(float64_text(0.0001), "0.0001");
  EXPECT_EQ(float64_text(0.00001), "0.00001");
  // Doubles switch to an exponent one decade earlier than floats: 1e-6 is "0.000001" as a float
  // but "1e-6" here.
  EXPECT_EQ(float64_text(0.000001), "1e-6");
}

TEST(Writer, NonFiniteFloatsAreNull) {
  EXPECT_EQ(bv::json::to_compact(std::numeric_limits<float>::quiet_NaN()), "null");
  EXPECT_EQ(bv::json::to_compact(std::vector<float>{INFINITY, 1}), "[null,1.0]");
  EXPECT_TRUE(bv::json::to_tree(-INFINITY).is_null());
}

TEST(Writer, StringsAreEscaped) {
  // The two bytes of é pass through as UTF-8, and the slash is not escaped.
  EXPECT_EQ(bv::json::to_compact(std::string("a\"b\\c\n\x01\xc3\xa9/")), R"("a\"b\\c\n\u0001é/")");
  // Escapes at either end, back to back, the highest control character and DEL (not escaped).
  struct Case {
    std::string text;
    const char* json;
  };
  // The explicit length of 2 keeps the leading NUL, where a plain C string would end.
  const Case cases[] = {{"", R"("")"},
                        {"\"", R"("\"")"},
                        {"\t\r\b\f", R"("\t\r\b\f")"},
                        {std::string("\0x", 2), R"("\u0000x")"},
                        {"plain run\x1f", R"("plain run\u001f")"},
                        {"\x7f~", "\"\x7f~\""}};
  for (const auto& c : cases) EXPECT_EQ(bv::json::to_compact(c.text), c.json) << c.json;
  // One byte at every place of a 20-byte text (plain words of eight and a short tail): those
  // that need an escape and their neighbours that do not.
  const std::pair<char, std::string> bytes[] = {
      {'"', "\\\""}, {'\\', "\\\\"}, {'\x01', "\\u0001"}, {'\x1f', "\\u001f"},
      {' ', " "},    {'!', "!"},      {'#', "#"},         {'[', "["},
      {']', "]"},    {'\x7f', "\x7f"}, {'\x80', "\x80"},   {'\xff', "\xff"}};
  for (const auto& [byte, escaped] : bytes) {
    // Twenty bytes are two words of eight and a tail of four, so places 0 to 15 test the words and
    // 16 to 19 the tail.
    for (std::size_t at = 0; at < 20; ++at) {
      std::string text(20, 'a');
      text[at] = byte;
      // At place 3 this gives 3 letters, the escaped byte and 16 letters, which keeps the total at
      // 20 source bytes.
      const std::string expected =
          '"' + std::string(at, 'a') + escaped + std::string(19 - at, 'a') + '"';
      EXPECT_EQ(bv::json::to_compact(text), expected) << static_cast<int>(byte) << " at " << at;
    }
  }
}

TEST(Writer, IntegersAtTheirLimits) {
  // The magnitude of INT64_MIN does not fit in int64_t, so a writer that simply negated it would
  // overflow.
  EXPECT_EQ(bv::json::to_compact(std::vector<std::int64_t>{INT64_MIN, -1, 0, INT64_MAX}),
            "[-9223372036854775808,-1,0,9223372036854775807]");
  EXPECT_EQ(bv::json::to_compact(UINT64_MAX), "18446744073709551615");
}

TEST(Writer, TreeTextSortsKeysAndIndents) {
  // The input order b, a, c shows that sorting happens, and the empty containers show that they
  // stay on one line even when indented.
  auto tree = nlohmann::json::parse(R"({"b": [1, -2, 0.5], "a": {}, "c": []})");
  EXPECT_EQ(bv::json::tree_to_text(tree, bv::json::Layout::Compact), R"({"a":{},"b":[1,-2,0.5],"c":[]})");
  EXPECT_EQ(bv::json::tree_to_text(tree, bv::json::Layout::Pretty),
            "{\n  \"a\": {},\n  \"b\": [\n    1,\n    -2,\n    0.5\n  ],\n  \"c\": []\n}");
}
