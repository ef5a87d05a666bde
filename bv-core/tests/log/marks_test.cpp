/*
 * Checks that a record carries the marks of the BulkRecords and RecordGroup objects alive on the
 * writing thread at the moment it is written. Marks begin and end with those objects, so the
 * blocks in the test decide which records are marked.
 */
#include <thread>

#include <gtest/gtest.h>

#include "bv/core/log.hpp"

namespace bv::log {
namespace {

TEST(RecordMarks, BulkAndGroupHoldForTheRecordsWrittenInTheirScopeOnTheirThread) {
  ScopedFilter filter("info");
  Capture capture;
  info("bv_test", "plain");
  std::uint64_t first = 0;
  {
    const BulkRecords bulk;
    const RecordGroup group;
    // Has to be read while the group is alive, because afterwards the current group is 0 again.
    first = current_marks().group;
    warn("bv_test", "bulk, grouped");
    {
      const RecordGroup nested;  // part of the outer group
      info("bv_test", "bulk, same group");
    }
    // Another thread's records carry neither mark.
    std::thread([] { warn("bv_test", "other thread"); }).join();
  }
  {
    const RecordGroup second;
    error("bv_test", "a new group");
  }
  info("bv_test", "plain again");

  const auto records = capture.records();
  ASSERT_EQ(records.size(), 6u);
  struct Expected {
    const char* message;
    bool bulk;
    bool grouped;
  };
  const Expected expected[] = {{"plain", false, false},          {"bulk, grouped", true, true},
                               {"bulk, same group", true, true}, {"other thread", false, false},
                               {"a new group", false, true},     {"plain again", false, false}};
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].message, expected[i].message);
    EXPECT_EQ(records[i].bulk, expected[i].bulk) << records[i].message;
    // Group ids are not fixed numbers, so the table only separates zero (no group) from non-zero.
    // The checks after the loop compare the ids with each other.
    EXPECT_EQ(records[i].group != 0, expected[i].grouped) << records[i].message;
  }
  EXPECT_NE(first, 0u);
  EXPECT_EQ(records[1].group, first);
  EXPECT_EQ(records[2].group, first);
  EXPECT_NE(records[4].group, first);
  EXPECT_EQ(current_marks().group, 0u);
  EXPECT_FALSE(current_marks().bulk);
}

}  // namespace
}  // namespace bv::log
