/*
 * Pins how the application settings are read from JSON and written back. A key missing from the
 * text takes its default, so an empty object is valid, while a wrong type, an integer out of
 * range, an unknown variant or a repeated key fails the read. Errors are compared with their
 * wording and position, and the written form as text, so a change in key order or number format
 * shows up here.
 */
#include "bv/daemon/app_settings.hpp"

#include <gtest/gtest.h>

#include "bv/daemon/app_settings_json.hpp"
#include "bv/json/json.hpp"

using bv::daemon::AppSettings;
using bv::json::from_text;
using bv::json::to_compact;

TEST(AppSettings, EmptyObjectReadsAsTheDefaults) {
  EXPECT_EQ(from_text<AppSettings>("{}"), AppSettings::defaults());
}

TEST(AppSettings, PartialObjectChangesOnlyWhatItHolds) {
  // The unknown key holds an object, so the reader has to skip a nested value and not just a
  // scalar.
  auto r = from_text<AppSettings>(R"({"language": "de", "futureKey": {"x": 1}})");
  ASSERT_TRUE(r) << r.error().text();
  AppSettings expected = AppSettings::defaults();
  expected.language = "de";
  EXPECT_EQ(*r, expected);
}

TEST(AppSettings, DefaultCompactForm) {
  std::string text = to_compact(AppSettings::defaults());
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // check. The contents of the fan layout are left out of both comparisons.
  EXPECT_EQ(text.rfind(R"({"heartbeatEnabled":true,"heartbeatNoticeSeen":false,"fanLayout":{)", 0), 0u) << text;
  EXPECT_NE(text.find(R"("lastDeviceAddress":null,"lastDeviceTransport":null,"enabledGames":["acc","lmu","iracing"],"updateChannel":"stable","firmwareChannel":"stable","autoUpdate":true,"engineRateHz":100.0,"uiRateHz":25.0,"logLevel":"info","remoteEnabled":false,"remotePort":3412,"onboardingComplete":false,"deviceConfig":{"failsafeTimeoutMs":1000,"pwmFrequencyHz":25000,"statusIntervalMs":250,"invertLeft":false,"invertRight":false,"tachEnabled":false}})"),
            std::string::npos)
      << text;
}

TEST(AppSettings, ValuesAreStoredAsGivenAndTypesAreChecked) {
  auto r = from_text<AppSettings>(R"({"engineRateHz": 1000, "uiRateHz": 25.5, "lastDeviceTransport": "spp"})");
  ASSERT_TRUE(r) << r.error().text();
  // An integer literal is accepted for a float field, and no upper limit is applied to the rate.
  EXPECT_EQ(r->engineRateHz, 1000.0F);
  EXPECT_EQ(r->uiRateHz, 25.5F);
  EXPECT_EQ(r->lastDeviceTransport, bv::core::TransportKind::Spp);
  EXPECT_EQ(from_text<AppSettings>(to_compact(*r)), *r);

  // A u16 ends at 65535. The column is that of the value's last character: the digits fill columns
  // 16 to 20.
  EXPECT_EQ(from_text<AppSettings>(R"({"remotePort": 70000})").error().text(),
            "invalid value: integer `70000`, expected u16 at line 1 column 20");
  EXPECT_EQ(from_text<AppSettings>(R"({"updateChannel": "nightly"})").error().text(),
            "unknown variant `nightly`, expected one of `stable`, `beta` at line 1 column 27");
  // Column 29 is the closing quote of the second key, so the repeat is refused before its value is
  // read.
  EXPECT_EQ(from_text<AppSettings>(R"({"language": "de", "language": "en"})").error().text(),
            "duplicate field `language` at line 1 column 29");
}

TEST(AppSettings, NullOnlyMeansNoneForTheOptionalKeys) {
  auto none = from_text<AppSettings>(R"({"lastDeviceAddress": null, "lastDeviceTransport": null})");
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_EQ(*none, AppSettings::defaults());

  // A wrong element inside a list is reported at the element, and 3412.0 is refused for an integer
  // field although its value is whole.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"({"language": null})", "invalid type: null, expected a string at line 1 column 17"},
      {R"({"engineRateHz": null})", "invalid type: null, expected f32 at line 1 column 21"},
      {R"({"fanLayout": null})", "invalid type: null, expected struct FanLayout at line 1 column 18"},
      {R"({"enabledGames": ["acc", 1]})",
       "invalid type: integer `1`, expected a string at line 1 column 26"},
      {R"({"remotePort": 3412.0})", "invalid type: floating point `3412.0`, expected u16 at line 1 column 21"},
  };
  for (const auto& [text, message] : refused) {
    auto r = from_text<AppSettings>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text(), message) << text;
  }
}
