/*
 * Checks how the saved state, an envelope of version, app and profiles, is read from and written
 * to JSON. The envelope is strict where the settings inside it are lenient: its three keys are
 * required once each, though app and profiles may be empty objects. The later tests make round
 * trips with infinities and NaN, which JSON has no literal for, and show that the form chosen for
 * them depends on whether the whole state or a single record is written.
 */
#include "bv/daemon/persisted_state.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "bv/daemon/persisted_state_json.hpp"
#include "bv/json/json.hpp"

using bv::daemon::PersistedState;
using bv::json::from_text;

namespace {

// Gives the message without the line and column that text() adds. The marker for a successful read
// matches no expected message, so a text that is wrongly accepted fails the comparison.
std::string read_error(std::string_view text) {
  auto r = from_text<PersistedState>(text);
  return r ? std::string("(read)") : r.error().message();
}

}  // namespace

// Empty objects stand in for app and profiles so that the envelope is the sole cause of each
// error. The array form has no keys, so a missing element is reported as a wrong length.
TEST(PersistedState, ReaderRequiresEveryEnvelopeKeyOnce) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"app":{},"profiles":{}})", "missing field `version`"},
      {R"({"version":1,"profiles":{}})", "missing field `app`"},
      {R"({"version":1,"app":{}})", "missing field `profiles`"},
      {R"({"version":1,"version":1,"app":{},"profiles":{}})", "duplicate field `version`"},
      {R"({"version":1,"app":{},"app":{},"profiles":{}})", "duplicate field `app`"},
      {R"({"version":1,"app":{},"profiles":{},"profiles":{}})", "duplicate field `profiles`"},
      {R"([1,{}])", "invalid length 2, expected struct PersistedState with 3 elements"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(read_error(text), message) << text;
}

TEST(PersistedState, ReaderTakesAnyKeyOrderTheArrayFormAndSkipsUnknownKeys) {
  // Version 3 is stored as it stands; the reader itself does not turn down a number other than 1.
  auto object = from_text<PersistedState>(R"({"profiles":{},"future":[1,{"a":2}],"app":{},"version":3})");
  ASSERT_TRUE(object) << object.error().text();
  EXPECT_EQ(object->version, 3u);
  // The array form goes by position: version, app, profiles.
  auto array = from_text<PersistedState>(R"([3,{},{}])");
  ASSERT_TRUE(array) << array.error().text();
  EXPECT_EQ(*array, *object);
  // After the closing brace whitespace may follow, but a further character such as x fails the
  // read.
  EXPECT_FALSE(from_text<PersistedState>(R"({"version":1,"app":{},"profiles":{}} x)"));
  EXPECT_TRUE(from_text<PersistedState>(" {\"version\":1,\"app\":{},\"profiles\":{}}\r\n\t "));
}

// A settings file must load again whatever it holds: a rate of 1e39 reads as an infinity, and
// written back it must not become null (which the next start could not read, setting the whole
// file aside).
TEST(PersistedState, NonFiniteFloatsOfTheFileReadBackAsTheSameValues) {
  // The largest float is about 3.4e38, so 1e39 overflows to infinity when it is narrowed.
  auto first = from_text<PersistedState>(
      R"({"version":1,"app":{"engineRateHz":1e39,"uiRateHz":-1e39},"profiles":{}})");
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->app.engineRateHz, std::numeric_limits<float>::infinity());
  EXPECT_EQ(first->app.uiRateHz, -std::numeric_limits<float>::infinity());

  const std::string written = bv::json::to_pretty(*first);
  // Infinity is written as a number too large for a float, which overflows to the same infinity on
  // the next read.
  EXPECT_NE(written.find("\"engineRateHz\": 1e39"), std::string::npos) << written;
  EXPECT_NE(written.find("\"uiRateHz\": -1e39"), std::string::npos) << written;
  auto second = from_text<PersistedState>(written);
  ASSERT_TRUE(second) << second.error().text() << "\n" << written;
  EXPECT_EQ(*second, *first);
  // The second writing gives the same text, so repeated loading and saving does not alter the
  // file.
  EXPECT_EQ(bv::json::to_pretty(*second), written);
}

TEST(PersistedState, EveryFloatInTheFileIsWrittenSoItReadsBack) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  PersistedState state;
  // NaN comes back as 0, and it never equals itself, so this test compares single fields instead
  // of the whole state.
  state.app.engineRateHz = std::numeric_limits<float>::quiet_NaN();  // no reader makes one: 0
  state.app.uiRateHz = kInf;
  state.app.fanLayout.channels[0].gain = -kInf;
  bv::core::WindOverrides overrides;
  overrides.masterScale = kInf;  // a plain optional float, null on the page
  // Relies on a default-constructed state already holding at least one profile.
  state.profiles.profiles[0].overrides = overrides;

  const std::string written = bv::json::to_pretty(state);
  auto again = from_text<PersistedState>(written);
  ASSERT_TRUE(again) << again.error().text() << "\n" << written;
  EXPECT_EQ(again->app.engineRateHz, 0.0F);
  EXPECT_EQ(again->app.uiRateHz, kInf);
  EXPECT_EQ(again->app.fanLayout.channels[0].gain, -kInf);
  EXPECT_EQ(again->profiles.profiles[0].overrides.masterScale, kInf);
  // The compact writer has to follow the same rule as the pretty one.
  EXPECT_EQ(bv::json::from_text<PersistedState>(bv::json::to_compact(state))->app.uiRateHz, kInf);

  // The same records written on their own (to the page, to the network) keep null.
  EXPECT_NE(bv::json::to_compact(state.app).find("\"uiRateHz\":null"), std::string::npos);
  // The same infinity that came back intact through the state is null here, so the number form
  // belongs to writing the state and not to the record's own codec.
  EXPECT_NE(bv::json::to_compact(overrides).find("\"masterScale\":null"), std::string::npos);
}
