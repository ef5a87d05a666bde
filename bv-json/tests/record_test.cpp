/*
 * Exercises reading and writing of whole records through compact text, pretty text and nlohmann
 * trees, using the sample types as subjects. Good values are written and read back or compared
 * with exact text, and bad ones are compared with exact error messages. Text errors carry a line
 * and column while tree errors do not, so several tests feed the same mistake through both routes.
 * The default record's text is shared as a constant, and the tests that use it depend on the
 * sample defaults.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "bv/json/tree.hpp"
#include "sample_records.hpp"

using bv::json::from_text;
using bv::json::from_tree;
using bv::json::to_compact;
using bv::json::to_pretty;
using bv::json::to_tree;
using sample::Sample;

namespace {

// Gives a marker for a successful read, so an input that is wrongly accepted fails the comparison
// with a clear text.
std::string error_text(const bv::json::Result<Sample>& r) {
  return r ? std::string("(read fine)") : r.error().text();
}

// The compact text of a default Sample. The overflow test below edits it by searching for the
// first "100.0", which must remain the value of "scale".
constexpr const char* kFull =
    R"({"enabled":true,"timeoutMs":500,"scale":100.0,"colour":"red","limits":{"low":0.0,"high":100.0},)"
    R"("shape":{"mode":"linear","config":{"maxSpeed":200.0}},"label":null,"offset":-3})";

}  // namespace

TEST(Record, CompactFormKeepsDeclarationOrderAndWritesAbsentAsNull) {
  EXPECT_EQ(to_compact(Sample{}), kFull);
}

// The values sit near limits: 4'000'000'000 needs all 32 unsigned bits, and -32768 is the lowest
// signed 16-bit number. For 1e-7f append_shortest gets kk = -6, which is not above the minimum of
// -6, so the exponent form "1e-7" is covered too. The label needs both escapes and raw UTF-8
// bytes.
TEST(Record, RoundTripsThroughEveryWriter) {
  Sample s;
  s.enabled = false;
  s.timeout_ms = 4'000'000'000u;
  s.scale = 0.45f;
  s.colour = sample::Colour::GreenBlue;
  s.limits = {12.5f, 80};
  s.shape = sample::Points{{1.5f, -2, 1e-7f}};
  s.label = "caf\xc3\xa9 \"quoted\"\n";
  s.offset = -32768;
  EXPECT_EQ(from_text<Sample>(to_compact(s)), s);
  EXPECT_EQ(from_text<Sample>(to_pretty(s)), s);
  // Floats are held as doubles in the tree. Widening is exact, so narrowing them again must give
  // back the same float.
  EXPECT_EQ(from_tree<Sample>(to_tree(s)), s);
  // This alternative carries no content, so its tag alone has to tell the reader which one to
  // restore.
  s.shape = bv::json::Unit{};
  EXPECT_EQ(from_text<Sample>(to_compact(s)), s);
}

TEST(Record, PrettyLayout) {
  sample::Limits l{1, 2};
  EXPECT_EQ(to_pretty(l), "{\n  \"low\": 1.0,\n  \"high\": 2.0\n}");
  sample::Points p;
  // close() breaks the line only if the level received an element, so an empty list stays "[]" on
  // one line.
  EXPECT_EQ(to_pretty(p), "{\n  \"points\": []\n}");
  p.points = {1, 2};
  EXPECT_EQ(to_pretty(p), "{\n  \"points\": [\n    1.0,\n    2.0\n  ]\n}");
}

// Object keys in a nlohmann tree are sorted, so declaration order is lost here, unlike in the
// compact form.
TEST(Record, TreeIsSortedAndWidensFloats) {
  Sample s;
  s.scale = 0.45f;
  auto tree = to_tree(s);
  EXPECT_EQ(tree["scale"].get<double>(), static_cast<double>(0.45f));
  std::string text = bv::json::tree_to_text(tree, bv::json::Layout::Compact);
  // rfind with start 0 can match only at the beginning, which makes this a prefix check.
  EXPECT_EQ(text.rfind(R"({"colour":"red","enabled":true,"label":null,"limits":{"high":100.0,"low":0.0},)", 0), 0u)
      << text;
  // The shortest digits for a double differ from those for a float: 0.45f is "0.45" as a float,
  // but widened it needs 0.44999998807907104 to read back exactly.
  EXPECT_NE(text.find("\"scale\":0.44999998807907104"), std::string::npos) << text;
}

TEST(Record, UnknownKeysAreSkippedAndOptionalAndDefaultedMembersMayBeMissing) {
  // "limits" uses the array form, filled in member order, and "config" comes before "mode", so the
  // content has to be read correctly although its tag is not yet known. "label" and "offset" are
  // left out.
  auto r = from_text<Sample>(
      R"({"extra":{"deep":[1,2]},"enabled":false,"timeoutMs":1,"scale":2,"colour":"off",)"
      R"("limits":[3,4],"shape":{"config":{"maxSpeed":5},"mode":"linear"}})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(r->enabled);
  EXPECT_EQ(r->scale, 2.0f);
  EXPECT_EQ(r->limits, (sample::Limits{3, 4}));
  EXPECT_FALSE(r->label);
  EXPECT_EQ(r->offset, -3);
  EXPECT_EQ(std::get<sample::Linear>(r->shape).max_speed, 5.0f);
}

TEST(Record, FloatMembersTakeAnyNumberAndOverflowToInfinity) {
  // 1e39 fits a double but exceeds the largest float, about 3.4e38, so it parses and becomes
  // infinity on narrowing.
  auto r = from_text<Sample>(std::string(kFull).replace(std::string(kFull).find("100.0"), 5, "1e39"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(std::isinf(r->scale));
  // Infinity is written as null, which a float member refuses to read (see float_from_null below).
  // A record with such a value does not survive a round trip in this form.
  EXPECT_EQ(to_compact(*r).find("\"scale\":null") != std::string::npos, true);
}

// One text that cannot be read as a Sample, with the full message expected for it.
struct ErrorCase {
  const char* name;
  std::string text;
  std::string message;
};

class RecordErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RecordErrors, MessageAndPosition) {
  EXPECT_EQ(error_text(from_text<Sample>(GetParam().text)), GetParam().message);
}

// Scalars of the wrong type are reported at their last byte, arrays and maps just before their
// opening bracket: in record_from_array_value the '[' is in column 39 and the error says 38.
// Missing fields are reported at the closing bracket, duplicates at the end of the repeated key.
// The "shape" cases omit "enabled" yet fail on the shape, because members are read as they come
// and missing ones are noticed only at the end. Numbers are printed from their value, so 5e2
// appears as 500.0.
INSTANTIATE_TEST_SUITE_P(
    Readers, RecordErrors,
    ::testing::Values(
        ErrorCase{"empty_object", "{}", "missing field `enabled` at line 1 column 2"},
        ErrorCase{"duplicate", R"({"enabled":true,"enabled":false})",
                  "duplicate field `enabled` at line 1 column 25"},
        ErrorCase{"bool_type", R"({"enabled":5})",
                  "invalid type: integer `5`, expected a boolean at line 1 column 12"},
        ErrorCase{"uint_from_float", R"({"enabled":true,"timeoutMs":500.0})",
                  "invalid type: floating point `500.0`, expected u32 at line 1 column 33"},
        ErrorCase{"uint_from_exponent", R"({"enabled":true,"timeoutMs":5e2})",
                  "invalid type: floating point `500.0`, expected u32 at line 1 column 31"},
        ErrorCase{"uint_negative", R"({"enabled":true,"timeoutMs":-1})",
                  "invalid value: integer `-1`, expected u32 at line 1 column 30"},
        ErrorCase{"uint_too_big", R"({"enabled":true,"timeoutMs":4294967296})",
                  "invalid value: integer `4294967296`, expected u32 at line 1 column 38"},
        ErrorCase{"float_from_string", R"({"enabled":true,"timeoutMs":1,"scale":"x"})",
                  "invalid type: string \"x\", expected f32 at line 1 column 41"},
        ErrorCase{"float_from_null", R"({"enabled":true,"timeoutMs":1,"scale":null})",
                  "invalid type: null, expected f32 at line 1 column 42"},
        ErrorCase{"record_from_array_value", R"({"enabled":true,"timeoutMs":1,"scale":[1]})",
                  "invalid type: sequence, expected f32 at line 1 column 38"},
        ErrorCase{"record_wrong_type", "\"text\"",
                  "invalid type: string \"text\", expected struct Sample at line 1 column 6"},
        ErrorCase{"unknown_enum", R"({"enabled":true,"timeoutMs":1,"scale":1,"colour":"Red"})",
                  "unknown variant `Red`, expected one of `red`, `greenBlue`, `off` at line 1 column 54"},
        ErrorCase{"short_array", "[true,1,2]",
                  "invalid length 3, expected struct Sample with 8 elements at line 1 column 10"},
        ErrorCase{"nested_missing", "{\n  \"enabled\": true,\n  \"limits\": {\"low\": 1}\n}",
                  "missing field `high` at line 3 column 22"},
        ErrorCase{"tag_missing", R"({"shape":{"config":{}}})", "missing field `mode` at line 1 column 22"},
        ErrorCase{"config_missing", R"({"shape":{"mode":"points"}})",
                  "missing field `config` at line 1 column 26"},
        ErrorCase{"unit_with_content", R"({"shape":{"mode":"none","config":{}}})",
                  "invalid type: map, expected unit variant Shape::None at line 1 column 33"},
        ErrorCase{"tag_unknown", R"({"shape":{"mode":"Linear"}})",
                  "unknown variant `Linear`, expected one of `linear`, `points`, `none` at line 1 column 25"},
        ErrorCase{"variant_content_type", R"({"shape":{"mode":"linear","config":[]}})",
                  "invalid length 0, expected struct variant Shape::Linear with 1 element at line 1 column 37"},
        ErrorCase{"tagged_short_array", R"({"shape":["linear"]})",
                  "invalid length 1, expected adjacently tagged enum Shape at line 1 column 19"},
        ErrorCase{"tagged_long_array", R"({"shape":["linear",{"maxSpeed":1},3]})",
                  "trailing characters at line 1 column 35"},
        ErrorCase{"tag_duplicate", R"({"shape":{"mode":"none","mode":"none"}})",
                  "duplicate field `mode` at line 1 column 30"},
        ErrorCase{"tagged_wrong_type", R"({"shape":7})",
                  "invalid type: integer `7`, expected adjacently tagged enum Shape at line 1 column 10"},
        ErrorCase{"array_form_tag_object", R"({"shape":[{"none":null},null]})",
                  "invalid type: map, expected variant identifier at line 1 column 10"}),
    [](const auto& info) { return std::string(info.param.name); });

// The text reader stops at the third element, in column 8, as at any surplus input. The tree
// reader can state the whole length, so its message differs.
TEST(Record, LongArrayFormsAreRefused) {
  auto r = from_text<sample::Limits>("[1, 2, 3]");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "trailing characters at line 1 column 8");
  auto t = from_tree<sample::Limits>(nlohmann::json::array({1, 2, 3}));
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text(), "invalid length 3, expected fewer elements in array");
}

TEST(Record, ArrayFormFillsOnlyDefaultedTrailingMembers) {
  // Seven of eight elements are given, so only "offset" falls back to its default of -3. The
  // short_array case above stops after three and is refused, as "colour" has no default.
  auto r = from_text<Sample>(
      R"([true, 7, 1.5, "off", [0, 1], ["none", null], "x"])");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->timeout_ms, 7u);
  EXPECT_EQ(r->label, "x");
  EXPECT_EQ(r->offset, -3);
}

// A variant may also be written as an object with a single key, whose value must be null. For the
// number 5 the two routes word the error differently.
TEST(Record, EnumReadsFromUnitObjectButNotOtherTypes) {
  auto ok = from_text<sample::Colour>(R"({"off": null})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, sample::Colour::Off);
  EXPECT_EQ(from_text<sample::Colour>(R"({"off": 1})").error().text(),
            "invalid type: integer `1`, expected unit at line 1 column 9");
  EXPECT_EQ(from_text<sample::Colour>("5").error().text(), "expected value at line 1 column 1");
  EXPECT_EQ(from_tree<sample::Colour>(nlohmann::json(5)).error().text(),
            "invalid type: integer `5`, expected string or map");
  EXPECT_EQ(from_tree<sample::Colour>(nlohmann::json::object()).error().text(),
            "invalid value: map, expected map with a single key");
}

TEST(Record, TreeMessagesHaveNoPosition) {
  auto r = from_tree<Sample>(nlohmann::json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "missing field `enabled`");
  // Without a position, text() leaves out the "at line" part.
  EXPECT_FALSE(r.error().position());
}

TEST(Record, IntegerRanges) {
  EXPECT_EQ(from_text<std::int8_t>("-128"), std::int8_t{-128});
  // message() is the error without its position. 128 is a valid integer out of range, hence
  // "invalid value".
  EXPECT_EQ(from_text<std::int8_t>("128").error().message(), "invalid value: integer `128`, expected i8");
  EXPECT_EQ(from_text<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  // One past the largest 64-bit integer is already a double after parsing, so the complaint is
  // about the type and not the range.
  EXPECT_EQ(from_text<std::uint64_t>("18446744073709551616").error().message(),
            "invalid type: floating point `1.8446744073709552e19`, expected u64");
  EXPECT_EQ(from_text<std::int64_t>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(from_text<std::uint32_t>("-0"), 0u);
}

TEST(Record, FixedLengthListsNeedExactlyTheirLength) {
  using Six = std::array<float, 6>;
  EXPECT_EQ(from_text<Six>("[1,2,3,4,5,6]"), (Six{1, 2, 3, 4, 5, 6}));
  // Too few elements are noticed at the closing bracket in column 7, too many at the first surplus
  // element, the 7 in column 14.
  EXPECT_EQ(from_text<Six>("[1,2,3]").error().text(),
            "invalid length 3, expected an array of length 6 at line 1 column 7");
  EXPECT_EQ(from_text<Six>("[1,2,3,4,5,6,7]").error().text(), "trailing characters at line 1 column 14");
  // Column 0 because a map is reported just before its brace, and nothing precedes it here.
  EXPECT_EQ(from_text<Six>("{}").error().text(),
            "invalid type: map, expected an array of length 6 at line 1 column 0");
  EXPECT_EQ(to_compact(Six{0, 0.5f, 1, 2, 3, 4}), "[0.0,0.5,1.0,2.0,3.0,4.0]");
}
