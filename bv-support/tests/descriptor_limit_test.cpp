#include "bv/support/descriptor_limit.hpp"

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace bv::support {
namespace {

TEST(DescriptorLimit, TheSoftLimitRisesToTheHardOne) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max <= 1024) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  rlimit desktop = saved;
  desktop.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &desktop), 0);

  const auto raised = raise_descriptor_limit();
  rlimit now{};
  ::getrlimit(RLIMIT_NOFILE, &now);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(raised.has_value());
  EXPECT_EQ(*raised, saved.rlim_max);
  EXPECT_EQ(now.rlim_cur, saved.rlim_max);
  EXPECT_EQ(now.rlim_max, saved.rlim_max);
  // Raised already: nothing changes.
  EXPECT_EQ(raise_descriptor_limit(), saved.rlim_max);
}

}  // namespace
}  // namespace bv::support
