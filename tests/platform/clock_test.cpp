// The clock's origin is its first call; a program of its own so nothing calls it first.
#include "core/sys.h"

#include <gtest/gtest.h>

TEST(SysClockOrigin, FirstCallReturnsZero) {
    EXPECT_EQ(Sys_ElapsedMilliseconds(), 0);
    Sys_Sleep(20);
    int later = Sys_ElapsedMilliseconds();
    EXPECT_GE(later, 15);  // Sleep may wake a little early on a coarse timer
    Sys_Sleep(0);
    EXPECT_GE(Sys_ElapsedMilliseconds(), later);
}
