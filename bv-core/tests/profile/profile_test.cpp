/*
 * Checks a single Profile outside any store: the ids it is given, its JSON forms and the two
 * functions that build one, make_profile and make_duplicate. The JSON tests go through both the
 * text functions and the generic nlohmann tree, and read the result back to compare whole
 * profiles. The sample profile has a fixed id and times so that its text can be compared exactly,
 * whereas freshly built profiles are checked only for the form of their id.
 */
#include "bv/core/profile.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <string_view>

#include "bv/core/presets.hpp"
#include "bv/core/presets_json.hpp"
#include "bv/core/profile_id.hpp"
#include "bv/core/profile_json.hpp"
#include "bv/json/tree.hpp"

namespace bv::core {
namespace {

// The whole string must match, in lower case. The third group has to start with 4, the version,
// and the fourth with 8, 9, a or b, the digits whose top two bits are 10.
bool is_uuid_v4(const std::string& id) {
  static const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(id, form);
}

// Two of the ten overrides are set, so the written form shows both values and nulls. 0.45F has no
// exact binary value, which makes the difference between float and double output visible, and the
// times are too large for 32 bits.
Profile sample_car_profile() {
  WindOverrides o;
  o.masterScale = 0.45F;
  o.telemetryTimeoutMs = 800;
  return Profile{.id = "p1",
                 .name = "M4 at Spa",
                 .scope = ProfileScope{TrackScope{"acc", "bmw_m4", "spa"}},
                 .overrides = o,
                 .basedOn = std::nullopt,
                 .createdAtMs = 1700000000000ULL,
                 .updatedAtMs = 1700000000001ULL};
}

TEST(ProfileId, FreshIdsAreDistinctVersion4Uuids) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto id = new_profile_id();
    ASSERT_TRUE(id) << id.error().message();
    EXPECT_EQ(id->size(), 36U);
    EXPECT_TRUE(is_uuid_v4(*id)) << *id;
    seen.insert(*id);
  }
  // A repeated id would collapse in the set, so a size of 64 proves that all were distinct.
  EXPECT_EQ(seen.size(), 64U);
}

// Two bytes are altered and the rest pass through. Byte 6 keeps its low four bits under a 4, so FF
// becomes 4f and CD becomes 4d; byte 8 keeps its low six bits under binary 10, so FF becomes bf,
// 00 becomes 80 and 01 becomes 81. All ones and all zeros show that bits are both cleared and set.
TEST(ProfileId, TextFormSetsVersionAndVariantBits) {
  std::array<std::uint8_t, 16> ones{};
  ones.fill(0xFF);
  EXPECT_EQ(uuid_v4_text(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(uuid_v4_text({}), "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(uuid_v4_text({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67,
                          0x89, 0xAB, 0xCD, 0xEF}),
            "01234567-89ab-4def-8123-456789abcdef");
}

TEST(ProfileJson, WrittenWithEveryKeyInFieldOrder) {
  const std::string text = json::to_compact(sample_car_profile());
  EXPECT_EQ(text,
            R"({"id":"p1","name":"M4 at Spa","scope":{"kind":"track","value":{"gameId":"acc",)"
            R"("carId":"bmw_m4","trackId":"spa"}},"overrides":{"enabled":null,"speedMap":null,)"
            R"("limits":null,"deadzone":null,"startupBoost":null,"smoothing":null,)"
            R"("directional":null,"effects":null,"masterScale":0.45,"telemetryTimeoutMs":800},)"
            R"("basedOn":null,"createdAtMs":1700000000000,"updatedAtMs":1700000000001})");
}

// nlohmann::json keeps object keys in a sorted map, so the field order of the text form is lost
// here. It stores numbers as double, which is why 0.45F appears as 0.44999998807907104; narrowing
// that back gives the same float, so the profile still compares equal.
TEST(ProfileJson, GenericValueSortsKeysAndWidensFloats) {
  const nlohmann::json tree = json::to_tree(sample_car_profile());
  std::string keys;
  for (const auto& [key, value] : tree.items()) keys += key + ",";
  EXPECT_EQ(keys, "basedOn,createdAtMs,id,name,overrides,scope,updatedAtMs,");
  EXPECT_EQ(tree["overrides"]["masterScale"].dump(), "0.44999998807907104");
  EXPECT_EQ(tree["scope"].dump(),
            R"({"kind":"track","value":{"carId":"bmw_m4","gameId":"acc","trackId":"spa"}})");
  auto back = json::from_tree<Profile>(tree);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, sample_car_profile());
}

TEST(ProfileJson, EveryRenderingReadsBackEqual) {
  Profile p = sample_car_profile();
  p.basedOn = "Strong";
  p.overrides = WindOverrides::full(presets::strong().settings);
  for (const std::string& text : {json::to_compact(p), json::to_pretty(p)}) {
    auto back = json::from_text<Profile>(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, p);
  }
  auto tree = json::from_tree<Profile>(json::to_tree(p));
  ASSERT_TRUE(tree) << tree.error().text();
  EXPECT_EQ(*tree, p);
}

TEST(ProfileJson, BasedOnMayBeMissingEveryOtherKeyIsRequired) {
  const std::string_view base =
      R"({"id":"a","name":"n","scope":{"kind":"global"},"overrides":{},"createdAtMs":1,"updatedAtMs":2})";
  auto ok = json::from_text<Profile>(base);
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_FALSE(ok->basedOn);
  EXPECT_EQ(ok->updatedAtMs, 2U);

  // Each text is the one above with a single required key left out, so the error can only be about
  // that key.
  const std::pair<std::string_view, std::string_view> missing[] = {
      {R"({"name":"n","scope":{"kind":"global"},"overrides":{},"createdAtMs":1,"updatedAtMs":2})", "id"},
      {R"({"id":"a","scope":{"kind":"global"},"overrides":{},"createdAtMs":1,"updatedAtMs":2})", "name"},
      {R"({"id":"a","name":"n","overrides":{},"createdAtMs":1,"updatedAtMs":2})", "scope"},
      {R"({"id":"a","name":"n","scope":{"kind":"global"},"createdAtMs":1,"updatedAtMs":2})", "overrides"},
      {R"({"id":"a","name":"n","scope":{"kind":"global"},"overrides":{},"updatedAtMs":2})", "createdAtMs"},
      {R"({"id":"a","name":"n","scope":{"kind":"global"},"overrides":{},"createdAtMs":1})", "updatedAtMs"},
  };
  for (const auto& [text, key] : missing) {
    auto r = json::from_text<Profile>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), "missing field `" + std::string(key) + "`");
  }
}

// The time cases are a negative number, a fraction and 18446744073709551616, which is one more
// than a 64-bit unsigned integer can hold. The two arrays have six and eight elements, one on
// either side of the required seven.
TEST(ProfileJson, WrongTypesAndLengthsFail) {
  const char* cases[] = {
      R"({"id":"a","name":"n","scope":{"kind":"global"},"overrides":{},"createdAtMs":-1,"updatedAtMs":2})",
      R"({"id":"a","name":"n","scope":{"kind":"global"},"overrides":{},"createdAtMs":1.5,"updatedAtMs":2})",
      R"({"id":"a","name":"n","scope":{"kind":"global"},"overrides":{},"createdAtMs":1,"updatedAtMs":18446744073709551616})",
      R"({"id":7,"name":"n","scope":{"kind":"global"},"overrides":{},"createdAtMs":1,"updatedAtMs":2})",
      R"({"id":"a","name":"n","scope":{"kind":"moon"},"overrides":{},"createdAtMs":1,"updatedAtMs":2})",
      R"({"id":"a","id":"b","name":"n","scope":{"kind":"global"},"overrides":{},"createdAtMs":1,"updatedAtMs":2})",
      R"(["a","n",{"kind":"global"},{},null,1])",
      R"(["a","n",{"kind":"global"},{},null,1,2,3])",
  };
  for (const char* text : cases) EXPECT_FALSE(json::from_text<Profile>(text)) << text;

  auto seven = json::from_text<Profile>(R"(["a","n",{"kind":"game","value":{"gameId":"acc"}},{},"Gt",1,2])");
  ASSERT_TRUE(seven) << seven.error().text();
  EXPECT_EQ(seven->basedOn, "Gt");
  EXPECT_EQ(seven->scope, (ProfileScope{GameScope{"acc"}}));
  // In the array form basedOn needs its place even when null, and a short array is an error rather
  // than being filled with defaults as it is for ProfileStore.
  auto six = json::from_text<Profile>(R"(["a","n",{"kind":"global"},{},null,1])");
  ASSERT_FALSE(six);
  EXPECT_EQ(six.error().message(), "invalid length 6, expected struct Profile with 7 elements");
}

TEST(MakeProfile, FromAPresetOverridesEverySetting) {
  auto p = make_profile("Mine", ProfileScope{CarScope{"acc", "m4"}}, "strong", 1234);
  ASSERT_TRUE(p);
  EXPECT_TRUE(is_uuid_v4(p->id)) << p->id;
  EXPECT_EQ(p->name, "Mine");
  EXPECT_EQ(p->scope, (ProfileScope{CarScope{"acc", "m4"}}));
  EXPECT_EQ(p->overrides, WindOverrides::full(presets::strong().settings));
  EXPECT_EQ(p->basedOn, "Strong");
  EXPECT_EQ(p->createdAtMs, 1234U);
  EXPECT_EQ(p->updatedAtMs, 1234U);
}

TEST(MakeProfile, WithoutOrWithAnUnknownPresetOverridesNothing) {
  // Presets are looked up by exact id, so the display name "Strong" finds nothing and behaves just
  // like no preset, leaving basedOn unset too.
  for (auto preset : {std::optional<std::string_view>{}, std::optional<std::string_view>{"Strong"}}) {
    auto p = make_profile("", ProfileScope{GameScope{"lmu"}}, preset, 5);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->overrides.empty());
    EXPECT_FALSE(p->basedOn);
    EXPECT_EQ(p->name, "");
  }
}

TEST(MakeDuplicate, CopiesScopeOverridesAndBaseUnderANewIdAndName) {
  Profile source = sample_car_profile();
  source.basedOn = "Gt";
  auto copy = make_duplicate(source, 99);
  ASSERT_TRUE(copy);
  EXPECT_NE(copy->id, source.id);
  EXPECT_TRUE(is_uuid_v4(copy->id));
  EXPECT_EQ(copy->name, "M4 at Spa (copy)");
  EXPECT_EQ(copy->scope, source.scope);
  EXPECT_EQ(copy->overrides, source.overrides);
  EXPECT_EQ(copy->basedOn, "Gt");
  EXPECT_EQ(copy->createdAtMs, 99U);
  EXPECT_EQ(copy->updatedAtMs, 99U);
  // The suffix is added to whatever name the source has, so a copy of a copy carries it twice.
  auto second = make_duplicate(*copy, 100);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->name, "M4 at Spa (copy) (copy)");
}

}  // namespace
}  // namespace bv::core
