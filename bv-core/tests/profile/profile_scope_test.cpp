/*
 * Fixes how a profile scope is matched against the ids of a session, how scopes rank by
 * specificity, and how they travel through JSON. A scope is global or names a game, a game and
 * car, or a game, car and track; in JSON that becomes a "kind" and a "value" holding the ids. Most
 * reader cases run twice, once straight from text and once from a parsed nlohmann tree. Both must
 * accept the same input, but only the text reader can say where an error lies.
 */
#include "bv/core/profile_scope.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "bv/core/profile_scope_json.hpp"
#include "bv/json/tree.hpp"
#include "../record_test_support.hpp"

namespace bv::core {
namespace {

using Id = std::optional<std::string_view>;
using bv::core::test::none;

// The three ids describe the session, and none stands for an id that is not known.
struct MatchCase {
  std::string_view label;
  ProfileScope scope;
  Id game, car, track;
  bool expected;
};

// Every id that the scope names must be present and exactly equal, and ids it does not name are
// ignored. The car scope acc/bmw_m4 therefore matches at monza or with no track at all, but not
// while the car is unknown.
TEST(ProfileScope, MatchesFollowsTheSessionIds) {
  const ProfileScope global{GlobalScope{}};
  const ProfileScope game{GameScope{"acc"}};
  const ProfileScope car{CarScope{"acc", "bmw_m4"}};
  const ProfileScope track{TrackScope{"acc", "bmw_m4", "spa"}};
  // An empty id is an ordinary value and no wildcard: it matches a session id that is present and
  // empty, not one that is absent.
  const ProfileScope empty_game{GameScope{""}};
  const MatchCase cases[] = {
      {"global, nothing known", global, none, none, none, true},
      {"global, everything known", global, "acc", "bmw_m4", "spa", true},
      {"game, nothing known", game, none, none, none, false},
      {"game, only game known", game, "acc", none, none, true},
      {"game, other game", game, "lmu", "bmw_m4", "spa", false},
      {"game, case differs", game, "ACC", none, none, false},
      {"game, trailing space", game, "acc ", none, none, false},
      {"car, track absent", car, "acc", "bmw_m4", none, true},
      {"car, any track", car, "acc", "bmw_m4", "monza", true},
      {"car, car absent", car, "acc", none, "spa", false},
      {"car, other car", car, "acc", "bmw_m3", "spa", false},
      {"car, other game same car", car, "lmu", "bmw_m4", none, false},
      {"track, all equal", track, "acc", "bmw_m4", "spa", true},
      {"track, track absent", track, "acc", "bmw_m4", none, false},
      {"track, other car", track, "acc", "ferrari", "spa", false},
      {"track, other track", track, "acc", "bmw_m4", "monza", false},
      {"empty game id, present and empty", empty_game, "", none, none, true},
      {"empty game id, absent", empty_game, none, none, none, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.scope.matches(c.game, c.car, c.track), c.expected) << c.label;
  }
}

TEST(ProfileScope, SpecificityRisesWithEachNamedId) {
  EXPECT_EQ(ProfileScope{GlobalScope{}}.specificity(), 0);
  EXPECT_EQ(ProfileScope{GameScope{"a"}}.specificity(), 1);
  // The extra parentheses are needed because the preprocessor splits macro arguments at commas
  // inside braces.
  EXPECT_EQ((ProfileScope{CarScope{"a", "b"}}.specificity()), 2);
  EXPECT_EQ((ProfileScope{TrackScope{"a", "b", "c"}}.specificity()), 3);
  // A default-constructed scope is the global one, which matches every session.
  EXPECT_TRUE(ProfileScope{}.is_global());
}

// The text writers emit the ids in declared order: gameId, carId, trackId. The tree is an
// nlohmann::json, whose objects keep their keys sorted, so carId comes first there. A global scope
// has no "value" key at all.
TEST(ProfileScopeJson, WritersGiveTheDeclaredAndTheSortedKeyOrder) {
  const ProfileScope track{TrackScope{"acc", "bmw_m4", "spa"}};
  EXPECT_EQ(json::to_compact(ProfileScope{GlobalScope{}}), R"({"kind":"global"})");
  EXPECT_EQ(json::to_compact(ProfileScope{GameScope{"acc"}}),
            R"({"kind":"game","value":{"gameId":"acc"}})");
  EXPECT_EQ(json::to_compact(track),
            R"({"kind":"track","value":{"gameId":"acc","carId":"bmw_m4","trackId":"spa"}})");
  EXPECT_EQ(json::to_tree(track).dump(),
            R"({"kind":"track","value":{"carId":"bmw_m4","gameId":"acc","trackId":"spa"}})");
  EXPECT_EQ(json::to_pretty(ProfileScope{CarScope{"acc", "bmw"}}),
            "{\n  \"kind\": \"car\",\n  \"value\": {\n    \"gameId\": \"acc\",\n"
            "    \"carId\": \"bmw\"\n  }\n}");
  EXPECT_EQ(json::to_pretty(ProfileScope{GlobalScope{}}), "{\n  \"kind\": \"global\"\n}");
}

TEST(ProfileScopeJson, EveryWriterReadsBackEqual) {
  // The ids hold what a writer could lose or damage: an empty string, quotes, non-ASCII bytes,
  // outer spaces and a line break.
  const ProfileScope scopes[] = {
      ProfileScope{GlobalScope{}},
      ProfileScope{GameScope{""}},
      ProfileScope{CarScope{"acc", "Porsche 911 \"GT3\" \xC3\xA9"}},
      ProfileScope{TrackScope{"simulator", " car ", "Spa\nFrancorchamps"}},
  };
  for (const auto& scope : scopes) {
    auto compact = json::from_text<ProfileScope>(json::to_compact(scope));
    auto pretty = json::from_text<ProfileScope>(json::to_pretty(scope));
    auto tree = json::from_tree<ProfileScope>(json::to_tree(scope));
    ASSERT_TRUE(compact && pretty && tree) << json::to_compact(scope);
    EXPECT_EQ(*compact, scope);
    EXPECT_EQ(*pretty, scope);
    EXPECT_EQ(*tree, scope);
  }
}

struct AcceptCase {
  std::string_view text;
  ProfileScope expected;
};

// Accepted besides the written form are "value" ahead of "kind", a kind given as an object with
// one key and null, a two-element array, and null as the value of global. Unknown keys are skipped
// and key names are case-sensitive. In the long case "Kind", "VALUE", "trackId", "x" and "more"
// are all passed over, which leaves a car scope with g and c.
TEST(ProfileScopeJson, ReaderAcceptsTheLenientForms) {
  const AcceptCase cases[] = {
      {R"({"kind":"global"})", ProfileScope{GlobalScope{}}},
      {R"({"kind":"global","value":null})", ProfileScope{GlobalScope{}}},
      {R"({"value":null,"kind":"global"})", ProfileScope{GlobalScope{}}},
      {R"({"value":{"gameId":"acc"},"kind":"game"})", ProfileScope{GameScope{"acc"}}},
      {R"({"kind":{"game":null},"value":{"gameId":"acc"}})", ProfileScope{GameScope{"acc"}}},
      {R"({"Kind":1,"kind":"car","VALUE":[],"value":{"trackId":"spa","carId":"c","gameId":"g","x":{}},"more":null})",
       ProfileScope{CarScope{"g", "c"}}},
      {R"(["game",{"gameId":"acc"}])", ProfileScope{GameScope{"acc"}}},
      {R"(["global",null])", ProfileScope{GlobalScope{}}},
      {R"(["track",{"gameId":"a","carId":"b","trackId":"c"}])",
       ProfileScope{TrackScope{"a", "b", "c"}}},
  };
  for (const auto& c : cases) {
    auto text = json::from_text<ProfileScope>(c.text);
    ASSERT_TRUE(text) << c.text << ": " << text.error().text();
    EXPECT_EQ(*text, c.expected) << c.text;
    auto tree = json::from_tree<ProfileScope>(nlohmann::json::parse(c.text));
    ASSERT_TRUE(tree) << c.text << ": " << tree.error().text();
    EXPECT_EQ(*tree, c.expected) << c.text;
  }
}

struct RefuseCase {
  std::string_view text;
  std::string_view from_text;  // message with the reader's position
  std::string_view from_tree;  // message read from a generic value (empty: same without position)
};

constexpr std::string_view kUnknownGame =
    "unknown variant `Game`, expected one of `global`, `game`, `car`, `track`";

// Columns count from 1 and mark how far the reader had got. {"kind":"game"} has 15 characters, and
// the missing value is noticed at the closing brace, column 15. An unfit value that follows its
// kind is reported on the spot, so the 5 in {"kind":"game","value":{"gameId":5}} gives column 34.
// If the value comes first, it can be judged only once the kind is known, so the error moves to
// the end of "game", column 35.
TEST(ProfileScopeJson, ReaderMessagesFromText) {
  const RefuseCase cases[] = {
      {R"({"kind":"global","value":{}})",
       "invalid type: map, expected unit variant ProfileScope::Global at line 1 column 27", ""},
      {R"({"kind":"global","value":{"a":1}})",
       "invalid type: map, expected unit variant ProfileScope::Global at line 1 column 26", ""},
      {R"({"kind":"global","value":false})",
       "invalid type: boolean `false`, expected unit variant ProfileScope::Global at line 1 column 30",
       ""},
      {R"({"value":{},"kind":"global"})",
       "invalid type: map, expected unit variant ProfileScope::Global at line 1 column 27", ""},
      {R"({"kind":"Game","value":{"gameId":"acc"}})",
       "unknown variant `Game`, expected one of `global`, `game`, `car`, `track` at line 1 column 14",
       kUnknownGame},
      {R"({"kind":"game"})", "missing field `value` at line 1 column 15", ""},
      {R"({"kind":"game","value":{}})", "missing field `gameId` at line 1 column 25", ""},
      {R"({"kind":"track","value":{"gameId":"a","trackId":"t"}})",
       "missing field `carId` at line 1 column 52", ""},
      {R"({"kind":"game","value":{"gameId":5}})",
       "invalid type: integer `5`, expected a string at line 1 column 34", ""},
      {R"({"value":{"gameId":5},"kind":"game"})",
       "invalid type: integer `5`, expected a string at line 1 column 35", ""},
      {R"({"value":{"gameId":"a"}})", "missing field `kind` at line 1 column 24", ""},
      {R"({})", "missing field `kind` at line 1 column 2", ""},
      {R"({"other":1})", "missing field `kind` at line 1 column 11", ""},
      {R"({"kind":"car","value":[]})",
       "invalid type: sequence, expected struct variant ProfileScope::Car at line 1 column 24", ""},
      {R"({"kind":"track","value":"spa"})",
       "invalid type: string \"spa\", expected struct variant ProfileScope::Track at line 1 column 29",
       ""},
      {R"({"kind":5})", "expected value at line 1 column 9",
       "invalid type: integer `5`, expected string or map"},
      {R"({"kind":null})", "expected value at line 1 column 9",
       "invalid type: null, expected string or map"},
      {R"({"kind":{}})", "expected value at line 1 column 10",
       "invalid value: map, expected map with a single key"},
      {R"({"kind":{"game":null,"car":null}})", "expected value at line 1 column 20",
       "invalid value: map, expected map with a single key"},
      {R"({"kind":{"game":1}})", "invalid type: integer `1`, expected unit at line 1 column 17", ""},
      {R"({"kind":{"gam":null}})",
       "unknown variant `gam`, expected one of `global`, `game`, `car`, `track` at line 1 column 14",
       ""},
      {R"([])", "invalid length 0, expected adjacently tagged enum ProfileScope at line 1 column 2",
       ""},
      {R"(["global"])",
       "invalid length 1, expected adjacently tagged enum ProfileScope at line 1 column 10", ""},
      {R"(["game",{"gameId":"acc"},1])", "trailing characters at line 1 column 26",
       "invalid length 3, expected fewer elements in array"},
      {R"([5,null])", "invalid type: integer `5`, expected variant identifier at line 1 column 2", ""},
      {R"([{"global":null},null])",
       "invalid type: map, expected variant identifier at line 1 column 1", ""},
      {R"("global")",
       "invalid type: string \"global\", expected adjacently tagged enum ProfileScope at line 1 column 8",
       ""},
      {R"(1.5)",
       "invalid type: floating point `1.5`, expected adjacently tagged enum ProfileScope at line 1 column 3",
       ""},
      {"{\n  \"kind\": \"track\",\n  \"value\": {\n    \"gameId\": \"acc\",\n    \"carId\": \"x\"\n  }\n}",
       "missing field `trackId` at line 6 column 3", ""},
  };
  for (const auto& c : cases) {
    auto text = json::from_text<ProfileScope>(c.text);
    ASSERT_FALSE(text) << c.text;
    EXPECT_EQ(text.error().text(), c.from_text) << c.text;

    std::string tree_message(c.from_tree);
    if (tree_message.empty()) {
      tree_message = std::string(c.from_text.substr(0, c.from_text.rfind(" at line ")));
    }
    // nlohmann's parse throws on malformed input, so each row must be well-formed JSON that is
    // wrong only as a scope.
    auto tree = json::from_tree<ProfileScope>(nlohmann::json::parse(c.text));
    ASSERT_FALSE(tree) << c.text;
    EXPECT_EQ(tree.error().text(), tree_message) << c.text;
    EXPECT_FALSE(tree.error().position().has_value()) << c.text;
  }
}

// Tested from text alone, because an nlohmann object keeps one value per key and the repetition
// would be gone before from_tree saw it. The error lies at the end of the second key: in
// {"kind":"game","kind":"car"} that key fills columns 16 to 21. Repeating the same value, or
// following a null, is refused too.
TEST(ProfileScopeJson, RepeatedKeysInTextAreRefused) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"kind":"game","kind":"car"})", "duplicate field `kind` at line 1 column 21"},
      {R"({"value":null,"value":null})", "duplicate field `value` at line 1 column 21"},
      {R"({"kind":"game","value":{"gameId":"a"},"value":{}})",
       "duplicate field `value` at line 1 column 45"},
      {R"({"value":{"gameId":"a"},"kind":"game","kind":"game"})",
       "duplicate field `kind` at line 1 column 44"},
      {R"({"kind":"car","value":{"gameId":"a","gameId":"b","carId":"c"}})",
       "duplicate field `gameId` at line 1 column 44"},
  };
  for (const auto& [text, message] : cases) {
    auto r = json::from_text<ProfileScope>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text(), message) << text;
  }
}

// Reads a scope out of a larger document that is already parsed, without writing it back to text.
// The pointer refers to a member inside args, so args must stay alive until the read is done.
TEST(ProfileScopeJson, ReadsInPlaceFromACommandArgument) {
  auto args = json::parse(R"({"name":"Spa","scope":{"kind":"car","value":{"gameId":"acc","carId":"m4"}}})");
  ASSERT_TRUE(args);
  const json::Value* scope = nullptr;
  for (const auto& [member, value] : args->members()) {
    if (member.key == "scope") scope = &value;
  }
  // The pointer stays null if the loop finds no "scope" key, so this has to stop the test before
  // the dereference.
  ASSERT_NE(scope, nullptr);
  auto r = json::read<ProfileScope>(*scope);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (ProfileScope{CarScope{"acc", "m4"}}));
}

}  // namespace
}  // namespace bv::core
