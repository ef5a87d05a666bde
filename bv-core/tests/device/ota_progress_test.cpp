/*
 * Pins the JSON form of update progress, where the phase name selects which detail belongs to it.
 * Phases without data are written with no detail key at all.
 */
#include "bv/core/ota_progress.hpp"

#include <gtest/gtest.h>

#include "bv/core/ota_progress_json.hpp"
#include "bv/json/json.hpp"

using bv::core::OtaProgress;
using bv::json::from_text;
using bv::json::to_compact;

TEST(OtaProgress, CompactForms) {
  EXPECT_EQ(to_compact(OtaProgress::preparing()), R"({"phase":"preparing"})");
  EXPECT_EQ(to_compact(OtaProgress::transferring(512, 1000)),
            R"({"phase":"transferring","detail":{"sent":512,"total":1000}})");
  EXPECT_EQ(to_compact(OtaProgress::verifying()), R"({"phase":"verifying"})");
  EXPECT_EQ(to_compact(OtaProgress::rebooting()), R"({"phase":"rebooting"})");
  EXPECT_EQ(to_compact(OtaProgress::done(1234)), R"({"phase":"done","detail":{"durationMs":1234}})");
  EXPECT_EQ(to_compact(OtaProgress::failed("x")), R"({"phase":"failed","detail":{"message":"x"}})");
}

TEST(OtaProgress, ReadersTakeEitherKeyOrderAndTheArrayForm) {
  // The detail arrives before the phase that says how to interpret it, so the reader cannot depend
  // on key order.
  EXPECT_EQ(from_text<OtaProgress>(R"({"detail":{"sent":1,"total":2},"phase":"transferring"})"),
            OtaProgress::transferring(1, 2));
  EXPECT_EQ(from_text<OtaProgress>(R"({"phase":"verifying"})"), OtaProgress::verifying());
  // A phase without data also accepts an explicit null.
  EXPECT_EQ(from_text<OtaProgress>(R"({"phase":"rebooting","detail":null})"), OtaProgress::rebooting());
  EXPECT_EQ(from_text<OtaProgress>(R"(["done",{"durationMs":7}])"), OtaProgress::done(7));
  // Here the detail is required; the error is placed at the closing brace.
  EXPECT_EQ(from_text<OtaProgress>(R"({"phase":"done"})").error().text(),
            "missing field `detail` at line 1 column 16");
  EXPECT_EQ(from_text<OtaProgress>(R"({"phase":"paused"})").error().message(),
            "unknown variant `paused`, expected one of `preparing`, `transferring`, `verifying`, "
            "`rebooting`, `done`, `failed`");
  // The detail may itself be an array, so an empty one counts as zero of one element.
  EXPECT_EQ(from_text<OtaProgress>(R"({"phase":"failed","detail":[]})").error().message(),
            "invalid length 0, expected struct variant OtaProgress::Failed with 1 element");
}
