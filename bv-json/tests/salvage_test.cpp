// Reading what can be read of a document: the values the reader refuses are dropped, as if they
// had not been written, and named by their place in the document.

#include "bv/json/salvage.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "bv/json/json.hpp"
#include "bv/json/tree.hpp"
#include "sample_records.hpp"

namespace {

using bv::json::Fate;
using bv::json::parse;
using bv::json::read_salvaging;
using sample::Sample;

// A whole sample whose members are given as JSON text, each replaceable.
std::string salvage_sample(std::string_view offset = "7", std::string_view label = R"("kept")",
                        std::string_view enabled = "false") {
  return fmt::format(R"({{"enabled": {}, "timeoutMs": 900, "scale": 50, "colour": "off",
    "limits": {{"low": 1, "high": 2}}, "shape": {{"mode": "none"}}, "label": {}, "offset": {}}})",
                     enabled, label, offset);
}

// `sample` with its limits given as `limits`.
std::string with_limits(std::string sample, std::string_view limits) {
  const std::string_view written = R"({"low": 1, "high": 2})";
  sample.replace(sample.find(written), written.size(), limits);
  return sample;
}

Sample salvaged_sample(std::int16_t offset = 7, std::optional<std::string> label = "kept") {
  Sample s;
  s.enabled = false;
  s.timeout_ms = 900;
  s.scale = 50;
  s.colour = sample::Colour::Off;
  s.limits = {1, 2};
  s.shape = bv::json::Unit{};
  s.label = std::move(label);
  s.offset = offset;
  return s;
}

std::vector<std::string> dropped_paths(const std::vector<bv::json::Dropped>& dropped) {
  std::vector<std::string> out;
  for (const auto& d : dropped) out.push_back(d.path);
  return out;
}

std::vector<Fate> fates(const std::vector<bv::json::Dropped>& dropped) {
  std::vector<Fate> out;
  for (const auto& d : dropped) out.push_back(d.fate);
  return out;
}

TEST(Salvage, ADocumentThatReadsIsReadAsItIs) {
  auto document = parse("[" + salvage_sample() + "]");
  ASSERT_TRUE(document);
  auto read = read_salvaging<std::vector<Sample>>(*document);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->value, std::vector<Sample>{salvaged_sample()});
  EXPECT_TRUE(read->dropped.empty());
}

TEST(Salvage, AValueThatCannotBeReadIsDroppedAndTheRestKept) {
  // A defaulted member takes its default, an optional one is absent, and a required one takes the
  // record holding it along; the other records are kept whole.
  const std::string text = "[" + salvage_sample(R"("fast")") + ", " + salvage_sample("7", "5") + ", " +
                           salvage_sample("7", R"("kept")", R"("yes")") + ", " + salvage_sample("70000") + "]";
  auto document = parse(text);
  ASSERT_TRUE(document);
  auto read = read_salvaging<std::vector<Sample>>(*document);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->value, (std::vector<Sample>{salvaged_sample(-3), salvaged_sample(7, std::nullopt), salvaged_sample(-3)}));
  EXPECT_EQ(dropped_paths(read->dropped), (std::vector<std::string>{"[0].offset", "[1].label", "[2]", "[3].offset"}));
  // A member takes its default (or is absent); the record that could not stand is left out.
  EXPECT_EQ(fates(read->dropped), (std::vector<Fate>{Fate::Default, Fate::Default, Fate::LeftOut, Fate::Default}));
  // Each with the reader's reason, placed in the text; the dropped record's is the fault inside it.
  EXPECT_EQ(read->dropped[0].error.message(), R"(invalid type: string "fast", expected i16)");
  EXPECT_EQ(read->dropped[2].error.message(), R"(invalid type: string "yes", expected a boolean)");
  EXPECT_EQ(read->dropped[3].error.message(), "invalid value: integer `70000`, expected i16");
  EXPECT_TRUE(read->dropped[3].error.position().has_value());
}

TEST(Salvage, AFallbackTakesThePlaceOfARequiredMemberSoItsRecordStays) {
  // "enabled" and "limits" are required: without a fallback each takes its record along. Limits
  // fail inside ("low"), and the fallback is asked again for the limits once they fail whole.
  const std::string text = "[" + salvage_sample() + ", " + salvage_sample("7", R"("kept")", R"("yes")") + ", " +
                           with_limits(salvage_sample(), R"({"low": "x", "high": 2})") + "]";
  auto document = parse(text);
  ASSERT_TRUE(document);
  std::vector<std::string> asked;
  const bv::json::Fallback fallback = [&](const bv::json::Path& at, const bv::json::Value& whole) -> std::optional<bv::json::Value> {
    asked.push_back(bv::json::path_text(at));
    // The document as written: the record the value stands in can be looked at.
    const bv::json::Path record(at.begin(), at.end() - 1);
    EXPECT_TRUE(bv::json::value_at(whole, record) && bv::json::value_at(whole, record)->is_object());
    if (at.size() != 2 || at[0].key || at[1].key == std::nullopt) return std::nullopt;
    if (*at[1].key == "enabled") return bv::json::from_tree(nlohmann::json(true));
    if (*at[1].key == "limits") return bv::json::from_tree(nlohmann::json{{"low", 10}, {"high", 90}});
    return std::nullopt;
  };
  auto read = read_salvaging<std::vector<Sample>>(*document, fallback);
  ASSERT_TRUE(read) << read.error().text();
  Sample enabled = salvaged_sample();
  enabled.enabled = true;
  Sample limits = salvaged_sample();
  limits.limits = {10, 90};
  EXPECT_EQ(read->value, (std::vector<Sample>{salvaged_sample(), enabled, limits}));
  EXPECT_EQ(asked, (std::vector<std::string>{"[1].enabled", "[2].limits.low", "[2].limits"}));
  EXPECT_EQ(dropped_paths(read->dropped), (std::vector<std::string>{"[1].enabled", "[2].limits"}));
  EXPECT_EQ(fates(read->dropped), (std::vector<Fate>{Fate::FellBack, Fate::FellBack}));
  // The limits stand for the value inside them that was refused first.
  EXPECT_EQ(read->dropped[1].error.message(), R"(invalid type: string "x", expected f32)");
  EXPECT_EQ(read->dropped[1].at, (bv::json::Path{{2, std::nullopt}, {4, "limits"}}));
}

TEST(Salvage, APathMatchesAPatternOfKeysAndPositions) {
  const bv::json::Path at{{1, "profiles"}, {0, "profiles"}, {2, std::nullopt}, {3, "name"}};
  EXPECT_EQ(bv::json::path_text(at), "profiles.profiles[2].name");
  struct Case {
    std::initializer_list<std::string_view> pattern;
    bool matches;
  };
  const Case cases[] = {
      {{"profiles", "profiles", "[]", "name"}, true},
      {{"profiles", "profiles", "[]", "*"}, true},
      {{"*", "*", "[]", "*"}, true},
      {{"profiles", "profiles", "[]"}, false},        // it goes on
      {{"profiles", "profiles", "[]", "*", "*"}, false},  // it ends
      {{"profiles", "profiles", "*", "name"}, false},  // a position is no key
      {{"profiles", "[]", "[]", "name"}, false},       // nor a key a position
      {{"profiles", "profiles", "[]", "id"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bv::json::matches(at, c.pattern), c.matches) << fmt::format("{}", fmt::join(c.pattern, " "));
  }
}

TEST(Salvage, KeysOfNestedObjectsMakeThePath) {
  auto document = parse(R"({"inner": {"list": [)" + salvage_sample() + ", " + salvage_sample(R"([1])") + "]}}");
  ASSERT_TRUE(document);
  // The path is read from the document alone, whatever record reads it.
  auto drops = bv::json::detail::salvage(*document, 8, [](const bv::json::Value& v) -> std::optional<bv::json::Error> {
    for (const auto& [member, inner] : v.members()) {
      for (const auto& [key, list] : inner.members()) {
        if (auto read = bv::json::read<std::vector<Sample>>(list); !read) return read.error();
      }
    }
    return std::nullopt;
  });
  ASSERT_TRUE(drops) << drops.error().text();
  EXPECT_EQ(dropped_paths(*drops), (std::vector<std::string>{"inner.list[1].offset"}));
}

TEST(Salvage, AFaultAtTheTopOrTooManyFaultsRefuseTheDocumentWithItsFirstError) {
  struct Case {
    std::string text;
    std::size_t max_drops;
  };
  const std::vector<Case> cases{
      {"5", 8},                                                                 // not a list at all
      {R"({"a": 1})", 8},                                                       // a map for a list
      {"[" + salvage_sample(R"("x")") + ", " + salvage_sample(R"("y")") + "]", 1},  // two faults, one allowed
  };
  for (const auto& [text, max_drops] : cases) {
    auto document = parse(text);
    ASSERT_TRUE(document);
    const auto strict = bv::json::read<std::vector<Sample>>(*document);
    ASSERT_FALSE(strict);
    auto read = read_salvaging<std::vector<Sample>>(*document, nullptr, max_drops);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), strict.error()) << text;
  }
}

TEST(Salvage, ADocumentWithoutPlacesIsNotSalvaged) {
  auto document = parse("[" + salvage_sample(R"("fast")") + "]");
  ASSERT_TRUE(document);
  // A copy built from the values alone, as a generic tree gives them: no place in any text.
  std::vector<std::pair<bv::json::Member, bv::json::Value>> members;
  for (const auto& [member, value] : document->items()[0].members()) {
    members.emplace_back(bv::json::Member{member.key, std::nullopt}, bv::json::Value(value));
  }
  std::vector<bv::json::Value> items;
  items.push_back(bv::json::Value::object(std::move(members)));
  const auto placeless = bv::json::Value::array(std::move(items));
  EXPECT_FALSE(read_salvaging<std::vector<Sample>>(placeless));
}

}  // namespace
