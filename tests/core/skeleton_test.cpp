/*
 * Checks that the platform clock links and gives no negative time.
 */
#include <gtest/gtest.h>
int Sys_ElapsedMilliseconds(void);
TEST(Skeleton, ClockRuns) { EXPECT_GE(Sys_ElapsedMilliseconds(), 0); }
