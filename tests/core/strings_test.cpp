#include <gtest/gtest.h>

#include <string.h>

#include "engine_fixture.h"

TEST(Strings, CopyIsBoundedAndTerminated) {
    StartEngine();
    char buf[8];
    memset(buf, 'x', sizeof(buf));
    Y_strncpyz(buf, "abcdefghij", 1);
    EXPECT_STREQ(buf, "");
    Y_strncpyz(buf, "abcdefghij", sizeof(buf));
    EXPECT_STREQ(buf, "abcdefg");
}
