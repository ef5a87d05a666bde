#pragma once
// Running a test as a user who is not root, for what root's privileges would hide (a read-only
// folder that root writes into all the same). Where the test program runs as root, the current
// test is run again in a child program as "nobody" (uid and gid 65534, no supplementary groups,
// through util-linux's setpriv) and its outcome becomes this test's; elsewhere the test's body
// runs in this process.
//
//   TEST(Settings, AReadOnlyFolderRefusesTheSave) {
//     BV_RUN_AS_NON_ROOT();
//     ...  // runs as a user who is not root
//   }

#include <string>

#include <gtest/gtest.h>

namespace bv::testkit {

struct NonRootRun {
  enum class Outcome {
    RunHere,      // this process is not root: run the body
    ChildPassed,  // the child ran the body and passed (or skipped)
    ChildFailed,  // the child ran the body and failed; `text` says how it ended
    Unavailable,  // no child could run as another user here; `text` says why
  };
  Outcome outcome;
  std::string text;
};

// Runs the test named `gtest_filter` ("Suite.Name") of this program as "nobody" when this process
// is root; waits for it within a generous bound.
NonRootRun run_as_non_root(const std::string& gtest_filter);

// The current test's name as a filter for `run_as_non_root`.
inline std::string current_test_filter() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

}  // namespace bv::testkit

// Used first in a test's body: from here on the body runs as a user who is not root, or the
// test ends with the child's outcome, or it is skipped where no such user can be had.
#define BV_RUN_AS_NON_ROOT()                                                                    \
  do {                                                                                          \
    const ::bv::testkit::NonRootRun bv_non_root_run_ =                                          \
        ::bv::testkit::run_as_non_root(::bv::testkit::current_test_filter());                   \
    switch (bv_non_root_run_.outcome) {                                                         \
      case ::bv::testkit::NonRootRun::Outcome::RunHere:                                         \
        break;                                                                                  \
      case ::bv::testkit::NonRootRun::Outcome::ChildPassed:                                     \
        return;                                                                                 \
      case ::bv::testkit::NonRootRun::Outcome::ChildFailed:                                     \
        FAIL() << "as a user who is not root: " << bv_non_root_run_.text;                       \
      case ::bv::testkit::NonRootRun::Outcome::Unavailable:                                     \
        GTEST_SKIP() << "needs a user who is not root: " << bv_non_root_run_.text;              \
    }                                                                                           \
  } while (false)
