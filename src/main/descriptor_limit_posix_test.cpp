/*
 * Lowers the soft limit to 64, calls the function and compares the result with the hard limit.
 */
#include "main/descriptor_limit.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace tollamo::app {
namespace {

TEST(DescriptorLimit, RaisesTheSoftLimitToTheHardOne) {
  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  if (original.rlim_max <= 64) {
    GTEST_SKIP() << "hard limit too low to lower the soft one";
  }
  rlimit lowered = original;
  lowered.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  raise_descriptor_limit();
  rlimit now{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  // Puts the process-wide limit back, since later tests in this process would otherwise inherit
  // the changed one.
  setrlimit(RLIMIT_NOFILE, &original);
  EXPECT_EQ(now.rlim_cur, original.rlim_max);
  EXPECT_EQ(now.rlim_max, original.rlim_max);
}

}  // namespace
}  // namespace tollamo::app
