/*
 * Pins the exact compact JSON text that provider availability, provider info and lists of either
 * turn into. Each test builds a value, serialises it with `json::to_compact` and compares either
 * the whole string or chosen fragments. Key order, key spelling and explicit nulls are therefore
 * part of what is checked, so renaming or reordering a key in the serialiser fails here.
 */
#include <gtest/gtest.h>

#include "bv/json/json.hpp"
#include "bv/telemetry/provider_json.hpp"

namespace bv::telemetry {
namespace {

TEST(ProviderAvailabilityJson, DataLessVariantsWriteOnlyTheStatus) {
  EXPECT_EQ(json::to_compact(ProviderAvailability{availability::Ready{}}), R"({"status":"ready"})");
  EXPECT_EQ(json::to_compact(ProviderAvailability{availability::GameNotRunning{}}),
            R"({"status":"gameNotRunning"})");
}

// The variant's fields go into a nested `detail` object. `Unsupported` carries only a reason,
// while `SetupIncomplete` also writes its key as `reasonKey`.
TEST(ProviderAvailabilityJson, VariantsWithDataWriteStatusThenDetail) {
  EXPECT_EQ(json::to_compact(ProviderAvailability{availability::Unsupported{"Only on Windows."}}),
            R"({"status":"unsupported","detail":{"reason":"Only on Windows."}})");
  EXPECT_EQ(json::to_compact(ProviderAvailability{availability::SetupIncomplete{"Plugin missing", "games.lmu.plugin"}}),
            R"({"status":"setupIncomplete","detail":{"reason":"Plugin missing","reasonKey":"games.lmu.plugin"}})");
}

TEST(ProviderInfoJson, WritesSevenKeysAndNullWithoutSetupStep) {
  ProviderInfo info{"acc", "Assetto Corsa Competizione", "Shared memory (Kunos API)", "games.interface.acc",
                    {"windows"}, core::ChannelSupport{}, std::nullopt};
  info.channels.vertG = true;
  // The first literal needs the `j` delimiter because its text contains `API)"`, and a plain raw
  // string would end at that `)"`.
  EXPECT_EQ(json::to_compact(info),
            R"j({"id":"acc","name":"Assetto Corsa Competizione","interface":"Shared memory (Kunos API)",)j"
            R"("interfaceKey":"games.interface.acc","platforms":["windows"],)"
            R"("channels":{"vertG":true,"engineRunning":false,"ignition":false,"drs":false,"rain":false,)"
            R"("ambientTemp":false,"trackTemp":false,"carClass":false},"setupRequired":null})");
  info.setupRequired = SetupRequirement{"Step", "Why", false, std::nullopt};
  // An empty `docsUrl` is written as null, not left out.
  EXPECT_NE(json::to_compact(info).find(
                R"("setupRequired":{"title":"Step","explanation":"Why","canAutoInstall":false,"docsUrl":null})"),
            std::string::npos);
}

TEST(AvailabilityListJson, IsAnArrayOfIdAvailabilityPairs) {
  // Each pair becomes a two-element array, not an object member, so the list order survives in the
  // text.
  AvailabilityList list{{"acc", availability::Unsupported{"x"}}, {"simulator", availability::GameNotRunning{}}};
  EXPECT_EQ(json::to_compact(list),
            R"([["acc",{"status":"unsupported","detail":{"reason":"x"}}],["simulator",{"status":"gameNotRunning"}]])");
}

}  // namespace
}  // namespace bv::telemetry

namespace bv::telemetry {
namespace {

TEST(ProviderInfoJson, ProviderListIsAnArrayInOrder) {
  const std::vector<ProviderInfo> list{
      {"a", "A", "i", "k", {}, core::ChannelSupport{}, std::nullopt},
      {"b", "B", "i", "k", {"windows", "macos"}, core::ChannelSupport{}, SetupRequirement{"t", "e", true, "https://x"}}};
  const std::string text = json::to_compact(list);
  // `rfind` with position 0 can only match at the very start, which makes this a prefix test. An
  // empty platform list is written as `[]`.
  EXPECT_EQ(text.rfind(R"([{"id":"a","name":"A","interface":"i","interfaceKey":"k","platforms":[],)", 0), 0U);
  EXPECT_NE(text.find(R"(},{"id":"b",)"), std::string::npos);
  EXPECT_NE(text.find(R"("platforms":["windows","macos"])"), std::string::npos);
  // The closing `}}]` also proves that `setupRequired` is the last key and "b" the last element.
  EXPECT_NE(text.find(R"("setupRequired":{"title":"t","explanation":"e","canAutoInstall":true,"docsUrl":"https://x"}}])"),
            std::string::npos);
}

}  // namespace
}  // namespace bv::telemetry
