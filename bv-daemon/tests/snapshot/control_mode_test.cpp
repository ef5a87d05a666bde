/*
 * Pins the JSON form and the log form of ControlMode through tables of cases, with one loop per
 * table. Reading goes through from_text, whose result holds either a mode or an error with its
 * text, so the loops check it before they use the value. Writing goes through to_compact, and the
 * written text is read again to show that both directions agree. The expected texts are exact down
 * to field order, column numbers and the .0 on whole levels, so a change of wording or number
 * format in the codec fails here.
 */
#include "bv/daemon/control_mode.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "bv/daemon/control_mode_json.hpp"
#include "bv/json/json.hpp"

namespace {

using bv::daemon::ControlMode;
namespace control = bv::daemon::control;
using bv::json::from_text;
using bv::json::to_compact;

// The levels differ although `linked` is true, so a reader that copied one side to the other would
// fail. Both values are exact in binary, which lets the tests compare with plain equality.
const ControlMode kManual = control::Manual{40.0F, 30.5F, true};

TEST(ControlMode, ReaderAcceptsEachVariantInEitherKeyOrder) {
  // Variants without data take a missing or a null detail. Unknown keys are skipped both beside
  // `mode` and inside the detail. The array form is read by place, mode first. Fan outputs of 150
  // and -3 come through unchanged, because reading does not clamp them to 0..100.
  const std::pair<std::string_view, ControlMode> cases[] = {
      {R"({"mode":"telemetry"})", control::Telemetry{}},
      {R"({"mode":"telemetry","detail":null})", control::Telemetry{}},
      {R"({"detail":null,"mode":"disabled"})", control::Disabled{}},
      {R"({"mode":"disabled","comment":[1,{"x":2}]})", control::Disabled{}},
      {R"({"mode":"manual","detail":{"left":40,"right":30.5,"linked":true}})", kManual},
      {R"({"detail":{"left":40,"right":30.5,"linked":true},"mode":"manual"})", kManual},
      {R"({"future":1,"detail":{"linked":true,"note":"x","right":30.5,"left":40.0},"mode":"manual"})",
       kManual},
      {R"({"mode":"test","detail":{"name":"sweep","progress":0.25}})", control::Test{"sweep", 0.25F}},
      {R"({"mode":"calibration","detail":{"channel":"Left fan","output":55}})",
       control::Calibration{"Left fan", 55.0F}},
      {R"({"mode":"fans","detail":{"outputs":[1,2,3.5,4,150,-3],"raw":true}})",
       control::Fans{{1.0F, 2.0F, 3.5F, 4.0F, 150.0F, -3.0F}, true}},
      {R"(["manual",{"left":40,"right":30.5,"linked":true}])", kManual},
      {R"(["disabled",null])", control::Disabled{}},
  };
  for (const auto& [text, expected] : cases) {
    auto r = from_text<ControlMode>(text);
    ASSERT_TRUE(r) << text << ": " << r.error().text();
    EXPECT_EQ(*r, expected) << text;
  }
}

TEST(ControlMode, ReaderRefusesWithTheFaultAndItsPosition) {
  // The column counts what was consumed when the fault was noticed. A null is consumed first, so
  // it is reported at its last letter, column 30; a wrong `[` is only looked at, so the column is
  // that of the colon before it, 26. When the detail comes before the mode, it can be judged only
  // once the mode is known, yet the fault still points at the detail's own closing brace, column
  // 32.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"mode":"manual"})", "missing field `detail` at line 1 column 17"},
      {R"({"mode":"manual","detail":null})",
       "invalid type: null, expected struct variant ControlMode::Manual at line 1 column 30"},
      {R"({"mode":"manual","detail":{"left":40,"right":40}})",
       "missing field `linked` at line 1 column 48"},
      {R"({"detail":{"left":40,"right":40},"mode":"manual"})",
       "missing field `linked` at line 1 column 32"},
      {R"({"mode":"manual","detail":[40,40,true]})",
       "invalid type: sequence, expected struct variant ControlMode::Manual at line 1 column 26"},
      {R"({"mode":"manual","detail":{"left":null,"right":1,"linked":true}})",
       "invalid type: null, expected f32 at line 1 column 38"},
      {R"({"mode":"fans","detail":{"outputs":[1,2,3],"raw":false}})",
       "invalid length 3, expected an array of length 6 at line 1 column 42"},
      {R"({"mode":"fans","detail":{"outputs":[1,2,3,4,5,6,7],"raw":false}})",
       "trailing characters at line 1 column 49"},
      {R"({"mode":"test","detail":{"name":"sweep"}})", "missing field `progress` at line 1 column 40"},
      {R"({"mode":"telemetry","detail":{}})",
       "invalid type: map, expected unit variant ControlMode::Telemetry at line 1 column 29"},
      {R"({"mode":"disabled","detail":0})",
       "invalid type: integer `0`, expected unit variant ControlMode::Disabled at line 1 column 29"},
      {R"({"mode":"turbo"})",
       "unknown variant `turbo`, expected one of `telemetry`, `manual`, `test`, `calibration`, "
       "`disabled`, `fans` at line 1 column 15"},
      {R"({"mode":3})", "invalid type: integer `3`, expected variant identifier at line 1 column 9"},
      {R"({"detail":null})", "missing field `mode` at line 1 column 15"},
      {R"({"mode":"telemetry","mode":"disabled"})", "duplicate field `mode` at line 1 column 26"},
      {R"({"detail":null,"detail":null,"mode":"telemetry"})",
       "duplicate field `detail` at line 1 column 23"},
      {R"("telemetry")",
       "invalid type: string \"telemetry\", expected adjacently tagged enum ControlMode at line 1 "
       "column 11"},
      {R"(["manual"])",
       "invalid length 1, expected adjacently tagged enum ControlMode at line 1 column 10"},
  };
  for (const auto& [text, message] : cases) {
    auto r = from_text<ControlMode>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text(), message) << text;
  }
}

TEST(ControlMode, WriterPutsModeFirstAndLeavesDetailOutWithoutData) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 0.1F must come out as 0.1, not as the longer decimal expansion of the stored float, and must
  // still read back to the same float.
  const std::pair<ControlMode, std::string_view> cases[] = {
      {control::Telemetry{}, R"({"mode":"telemetry"})"},
      {control::Disabled{}, R"({"mode":"disabled"})"},
      {kManual, R"({"mode":"manual","detail":{"left":40.0,"right":30.5,"linked":true}})"},
      {control::Test{"sweep \"A\"", 0.5F},
       R"({"mode":"test","detail":{"name":"sweep \"A\"","progress":0.5}})"},
      {control::Calibration{"left", 12.5F},
       R"({"mode":"calibration","detail":{"channel":"left","output":12.5}})"},
      {control::Fans{{10.0F, 20.0F, 0.1F, 0.0F, 100.0F, 55.5F}, true},
       R"({"mode":"fans","detail":{"outputs":[10.0,20.0,0.1,0.0,100.0,55.5],"raw":true}})"},
      // Not finite: null, never invalid JSON.
      {control::Manual{nan, std::numeric_limits<float>::infinity(), false},
       R"({"mode":"manual","detail":{"left":null,"right":null,"linked":false}})"},
  };
  for (const auto& [mode, text] : cases) {
    EXPECT_EQ(to_compact(mode), text);
    auto back = from_text<ControlMode>(to_compact(mode));
    // NaN equals nothing, itself included, so this case cannot go through the equality check
    // below. The variant is tested first because std::get throws when another alternative is held.
    if (std::holds_alternative<control::Manual>(mode) &&
        std::isnan(std::get<control::Manual>(mode).left)) {
      EXPECT_FALSE(back) << "a null level does not read back";
    } else {
      ASSERT_TRUE(back) << back.error().text();
      EXPECT_EQ(*back, mode);
    }
  }
}

TEST(ControlMode, LogTextNamesTheVariantAndItsFields) {
  // Unlike the JSON, this form writes whole numbers without a decimal point: 40.0F gives 40 here
  // and 40.0 there.
  const std::pair<ControlMode, std::string_view> cases[] = {
      {control::Telemetry{}, "Telemetry"},
      {control::Disabled{}, "Disabled"},
      {control::Manual{40.0F, 40.0F, true}, "Manual { left: 40, right: 40, linked: true }"},
      {control::Test{"sweep", 0.25F}, R"(Test { name: "sweep", progress: 0.25 })"},
      {control::Calibration{"Left fan", 12.5F}, R"(Calibration { channel: "Left fan", output: 12.5 })"},
      {control::Fans{{1.0F, 2.0F, 3.5F, 0.0F, 0.0F, 100.0F}, false},
       "Fans { outputs: [1, 2, 3.5, 0, 0, 100], raw: false }"},
  };
  for (const auto& [mode, text] : cases) EXPECT_EQ(bv::daemon::text_form(mode), text);
}

TEST(ControlMode, DefaultIsTelemetry) {
  // The initial UiSnapshot is expected to be written with this same mode, so changing the default
  // also breaks its golden text.
  EXPECT_TRUE(ControlMode{}.is_telemetry());
  EXPECT_TRUE(ControlMode(control::Disabled{}).is_disabled());
}

}  // namespace
