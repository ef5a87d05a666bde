#include "bv/daemon/persisted_state.hpp"

#include <gtest/gtest.h>

#include "bv/daemon/persisted_state_json.hpp"
#include "bv/json/json.hpp"

using bv::daemon::PersistedState;
using bv::json::from_text;

namespace {

std::string read_error(std::string_view text) {
  auto r = from_text<PersistedState>(text);
  return r ? std::string("(read)") : r.error().message();
}

}  // namespace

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
  auto object = from_text<PersistedState>(R"({"profiles":{},"future":[1,{"a":2}],"app":{},"version":3})");
  ASSERT_TRUE(object) << object.error().text();
  EXPECT_EQ(object->version, 3u);
  auto array = from_text<PersistedState>(R"([3,{},{}])");
  ASSERT_TRUE(array) << array.error().text();
  EXPECT_EQ(*array, *object);
  EXPECT_FALSE(from_text<PersistedState>(R"({"version":1,"app":{},"profiles":{}} x)"));
  EXPECT_TRUE(from_text<PersistedState>(" {\"version\":1,\"app\":{},\"profiles\":{}}\r\n\t "));
}
