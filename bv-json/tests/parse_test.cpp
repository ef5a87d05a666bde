/*
 * Pins down what the parser accepts, what it refuses and what positions it reports. A table of
 * malformed texts is run through one parameterised test that compares the whole error text, line
 * and column included. The remaining tests parse good input and walk the resulting values,
 * checking number types, decoded strings, key order and source spans. Each test parses its own
 * text, so they can run in any order.
 */
#include <string>

#include <gtest/gtest.h>

#include "bv/json/tree.hpp"

using bv::json::parse;

namespace {

// A successful parse comes back as a marker string, so input that should have failed shows up as a
// plain text mismatch and error() is reached only when there is an error.
std::string parse_error(std::string_view text) {
  auto r = parse(text);
  return r ? std::string("(parsed)") : r.error().text();
}

}  // namespace

// One malformed input with its complete expected message. The name becomes part of the test's
// name, so it has to be unique in the table and limited to characters googletest accepts there.
struct SyntaxCase {
  const char* name;
  std::string text;
  std::string message;
};

class Syntax : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(Syntax, MessageAndPosition) { EXPECT_EQ(parse_error(GetParam().text), GetParam().message); }

// Columns count bytes from 1, and 0 means nothing was consumed. A truncated text reports its last
// byte, while a wrong character reports itself: in "[1 2]" column 4 is the '2'. Bad UTF-8 is
// reported at the first byte of the sequence, and a bad word where it stops matching, so "tru" on
// the second line fails at the newline in column 11.
INSTANTIATE_TEST_SUITE_P(
    Malformed, Syntax,
    ::testing::Values(
        SyntaxCase{"empty", "", "EOF while parsing a value at line 1 column 0"},
        SyntaxCase{"truncated_object", "{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
        SyntaxCase{"truncated_list", "[1, 2", "EOF while parsing a list at line 1 column 5"},
        SyntaxCase{"truncated_string", "\"abc", "EOF while parsing a string at line 1 column 4"},
        SyntaxCase{"trailing_garbage", "{} x", "trailing characters at line 1 column 4"},
        SyntaxCase{"two_values", "1 2", "trailing characters at line 1 column 3"},
        SyntaxCase{"missing_colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
        SyntaxCase{"missing_comma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        SyntaxCase{"trailing_comma", "[1,]", "trailing comma at line 1 column 4"},
        SyntaxCase{"bare_word", "nope", "expected ident at line 1 column 2"},
        SyntaxCase{"key_not_string", "{1:2}", "key must be a string at line 1 column 2"},
        SyntaxCase{"leading_zero", "01", "invalid number at line 1 column 2"},
        SyntaxCase{"lone_minus", "-x", "invalid number at line 1 column 2"},
        SyntaxCase{"huge_number", "1e400", "number out of range at line 1 column 5"},
        SyntaxCase{"control_char", "\"a\x01\"",
                   "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        SyntaxCase{"bad_escape", "\"\\q\"", "invalid escape at line 1 column 3"},
        SyntaxCase{"lone_surrogate", "\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        SyntaxCase{"invalid_utf8", "\"\xff\"", "invalid unicode code point at line 1 column 2"},
        SyntaxCase{"overlong_utf8", "\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},
        SyntaxCase{"utf8_surrogate", "\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
        SyntaxCase{"second_line", "{\n  \"a\": tru\n}", "expected ident at line 2 column 11"}),
    [](const auto& info) { return std::string(info.param.name); });

// The error points at the bracket that crosses the limit: the 129th '[' sits in column 129.
TEST(Parse, NestingIsLimitedTo128Levels) {
  std::string ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse(ok));
  std::string deep = std::string(129, '[') + std::string(129, ']');
  EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 129");
  // Far deeper input must not exhaust the stack either.
  EXPECT_FALSE(parse(std::string(100000, '{')));
}

// std::get throws when the variant holds another type, so each line checks the chosen type as well
// as the value. Note that "-0" comes out as unsigned zero.
TEST(Parse, NumbersAreClassified) {
  auto v = parse("[0, -0, 5, -7, 18446744073709551616, 1.5, 1e2, 1e-400]");
  ASSERT_TRUE(v);
  const auto& items = v->items();
  EXPECT_EQ(std::get<std::uint64_t>(items[0].as_number().value), 0u);
  EXPECT_EQ(std::get<std::uint64_t>(items[1].as_number().value), 0u);
  EXPECT_EQ(std::get<std::uint64_t>(items[2].as_number().value), 5u);
  EXPECT_EQ(std::get<std::int64_t>(items[3].as_number().value), -7);
  // This is 2^64, one more than std::uint64_t can hold, so it falls back to double. As a power of
  // two it is represented exactly.
  EXPECT_EQ(std::get<double>(items[4].as_number().value), 18446744073709551616.0);
  EXPECT_EQ(std::get<double>(items[5].as_number().value), 1.5);
  EXPECT_EQ(std::get<double>(items[6].as_number().value), 100.0);
  // Too small for a double, this becomes zero instead of an error, unlike 1e400 in the table
  // above.
  EXPECT_EQ(std::get<double>(items[7].as_number().value), 0.0);
}

TEST(Parse, StringsDecodeEscapesAndKeepUtf8) {
  auto v = parse(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00 é")");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->as_string(), "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80 \xc3\xa9");
}

TEST(Parse, ObjectsKeepRepeatedKeysInOrderButTreesKeepTheLast) {
  auto v = parse(R"({"a": 1, "b": 2, "a": 3})");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->members().size(), 3u);
  EXPECT_EQ(v->members()[2].first.key, "a");
  // Columns 18 to 20 hold the second "a" with its quotes, so key_end is the closing quote.
  EXPECT_EQ(v->members()[2].first.key_end, (bv::json::Position{1, 20}));
  auto tree = bv::json::parse_tree(R"({"a": 1, "b": 2, "a": 3})");
  ASSERT_TRUE(tree);
  EXPECT_EQ((*tree)["a"], 3);
  EXPECT_EQ(tree->size(), 2u);
}

TEST(Parse, ValuesRememberTheirSpan) {
  auto v = parse("{\n  \"k\": [1, 2]\n}");
  ASSERT_TRUE(v);
  const auto& list = v->members()[0].second;
  // The two ends are counted differently: begin is the column just before the '[' in column 8,
  // while end is the column of the ']' itself.
  EXPECT_EQ(list.begin(), (bv::json::Position{2, 7}));
  EXPECT_EQ(list.end(), (bv::json::Position{2, 13}));
  EXPECT_EQ(v->end(), (bv::json::Position{3, 1}));
}

TEST(Parse, StructuralCharactersInsideStringsDoNotCountAsStructure) {
  auto v = parse(R"({"a,]}" : ["[,{", {"\"k\\" : [ ]}, "x\u005d"], "" : {}, "b":[1,[2,[]],-3e1,true,null]})");
  ASSERT_TRUE(v) << v.error().text();
  const auto members = v->members();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].first.key, "a,]}");
  EXPECT_EQ(members[1].first.key, "");
  EXPECT_EQ(members[2].first.key, "b");
  const auto list = members[0].second.items();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].as_string(), "[,{");
  // The key ends in an escaped backslash right before its closing quote. Taking that quote as
  // escaped would run the string on into the structure behind it.
  EXPECT_EQ(list[1].members()[0].first.key, "\"k\\");
  EXPECT_TRUE(list[1].members()[0].second.items().empty());
  EXPECT_EQ(list[2].as_string(), "x]");
  EXPECT_EQ(members[2].second.items().size(), 5u);
  EXPECT_EQ(members[2].second.items()[1].items()[1].kind(), bv::json::Kind::Array);
  // A copy is a deep copy whose keys live on after the original.
  bv::json::Value copy;
  {
    // The source value dies at the end of this block, so the checks after it hold only if the copy
    // owns its keys and strings.
    auto again = parse(R"({"key":{"inner":["text"]}})");
    ASSERT_TRUE(again);
    copy = *again;
  }
  EXPECT_EQ(copy.members()[0].first.key, "key");
  EXPECT_EQ(copy.members()[0].second.members()[0].second.items()[0].as_string(), "text");
  EXPECT_EQ(copy.end(), (bv::json::Position{1, 26}));
}
