/*
 * Pins the JSON form of progress reports, the recovery steps and the wording of flash errors. The
 * expectations are exact strings, so a renamed key, another key order or a reworded sentence fails
 * here. Progress values are also read back from the same text and must compare equal to the
 * originals.
 */
#include "bv/firmware/flash_progress.hpp"

#include <gtest/gtest.h>

#include "bv/firmware/flash_error.hpp"
#include "bv/firmware/flash_progress_json.hpp"
#include "bv/firmware/flasher.hpp"
#include "bv/json/json.hpp"

namespace bv::firmware {
namespace {

TEST(FlashProgressJson, EveryPhase) {
  // The order of the rows matters: the loop compares each index with the numeric value of the
  // phase, so a phase added in the middle of the enum needs its row at the same position.
  const std::vector<std::pair<FlashProgress, const char*>> cases{
      {FlashProgress::connecting(), R"({"phase":"connecting"})"},
      {flash_progress::Detected{"esp32", "24:0a:c4:12:34:56"},
       R"({"phase":"detected","detail":{"chip":"esp32","mac":"24:0a:c4:12:34:56"}})"},
      {FlashProgress::erasing(), R"({"phase":"erasing"})"},
      {flash_progress::Writing{12, 240},
       R"({"phase":"writing","detail":{"written":12,"total":240}})"},
      {flash_progress::Verifying{0, 240},
       R"({"phase":"verifying","detail":{"verified":0,"total":240}})"},
      {FlashProgress::rebooting(), R"({"phase":"rebooting"})"},
      {flash_progress::Done{12345, false},
       R"({"phase":"done","detail":{"durationMs":12345,"resetByHand":false}})"},
      {flash_progress::Failed{"The firmware could not be installed.", true},
       R"({"phase":"failed","detail":{"message":"The firmware could not be installed.","recovery":true}})"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [progress, text] = cases[i];
    EXPECT_EQ(static_cast<std::size_t>(progress.phase()), i);
    EXPECT_EQ(to_compact(progress), text);
    const auto back = json::from_text<FlashProgress>(text);
    // Stops the test before the dereference below when the text could not be read.
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, progress);
  }
  EXPECT_EQ(phase_name(FlashProgress::Phase::Verifying), "verifying");
}

TEST(FlashProgressJson, DoneSaysWhenTheBoardMustBeResetByHand) {
  const FlashProgress by_hand = flash_progress::Done{900, true};
  EXPECT_EQ(to_compact(by_hand), R"({"phase":"done","detail":{"durationMs":900,"resetByHand":true}})");
  // Without the key the board was restarted.
  const auto older = json::from_text<FlashProgress>(R"({"phase":"done","detail":{"durationMs":900}})");
  ASSERT_TRUE(older) << older.error().text();
  EXPECT_EQ(*older, FlashProgress(flash_progress::Done{900, false}));
}

TEST(RecoverySteps, FiveStepsInOrder) {
  const auto steps = recovery_steps();
  ASSERT_EQ(steps.size(), 5u);
  // Steps are numbered from 1 while the index starts at 0, so steps[2] is the step shown as number
  // 3.
  for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i].number, i + 1);
  EXPECT_EQ(steps[2].instruction, "Briefly press RESET, then let go of it");
  EXPECT_FALSE(steps[2].detail);
  EXPECT_EQ(steps[4].detail,
            "If it still does not work, try a different USB cable \u2014 some cables only carry "
            "power, not data.");
  const std::string text = to_compact(steps);
  // Compares the beginning of the array up to the comma after the first step, which also fixes the
  // key order number, instruction, detail.
  EXPECT_TRUE(text.starts_with(
      R"([{"number":1,"instruction":"Find the two small buttons on your controller board",)"
      R"("detail":"They are usually marked BOOT and RESET, or sometimes IO0 and EN."},)"));
  // A step without a detail still writes the key, with null. That differs from a progress phase
  // without data, such as "erasing", whose object has no detail key at all.
  EXPECT_NE(
      text.find(
          R"({"number":3,"instruction":"Briefly press RESET, then let go of it","detail":null})"),
      std::string::npos);
}

TEST(FlashErrorText, TextsAndRecovery) {
  // For each kind of error, `text` is the technical wording and `user` the sentence for the person
  // at the screen. The recovery flag is true for the bootloader and flash errors and false for a
  // port that will not open or a rejected image.
  struct Case {
    FlashError error;
    const char* text;
    const char* user;
    bool recovery;
  };
  const std::vector<Case> cases{
      {flash_error::Bootloader{}, "the controller could not be contacted in bootloader mode",
       "Borvane could not put your controller into update mode.", true},
      {flash_error::Port{"/dev/ttyUSB0"}, "port /dev/ttyUSB0 could not be opened",
       "/dev/ttyUSB0 could not be opened. Another program may be using it.", false},
      {flash_error::Image{image_error::NotEsp32{0x4D}},
       "the image was rejected: this is not an ESP32 firmware image (expected magic 0xE9, found "
       "0x4D)",
       "That file is not an ESP32 firmware image. Choose a .bin file built for the Borvane "
       "controller.",
       false},
      {flash_error::Flash{"timed out waiting for the response to FLASH_DATA"},
       "flashing failed: timed out waiting for the response to FLASH_DATA",
       "The firmware could not be installed.", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.user_message(), c.user);
    EXPECT_EQ(c.error.recovery(), c.recovery);
    // The failed report has to carry the user's sentence, not the technical text, and hand the
    // recovery flag on unchanged.
    EXPECT_EQ(failed_progress(c.error), FlashProgress(flash_progress::Failed{c.user, c.recovery}));
  }
}

}  // namespace
}  // namespace bv::firmware
