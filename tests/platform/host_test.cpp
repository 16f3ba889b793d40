// The native host layer's own parts: the stdin console and the CPU affinity.
#include "core/sys.h"
#include "core/sys_shared.h"

#include <sched.h>

#include <string>

#include "platform_fixture.h"

namespace {

// Checks that typed lines are echoed and handed over once, that the console level and status read
// back as set, and that affinity mask 0 brings back the starting mask. CurrentMask asks the
// scheduler which of the first 32 CPUs are allowed, so the affinity test compares real state as
// well as printed text.
int CurrentMask(void) {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof(set), &set);
    int mask = 0;
    for (int i = 0; i < 32; i++)
        if (CPU_ISSET(i, &set))
            mask |= 1 << i;
    return mask;
}

TEST(HostConsole, TypedLinesAreTakenOnce) {
    BringUpCore();
    EXPECT_EQ(Sys_TakeConsoleInput(), nullptr);
    ::testing::internal::CaptureStdout();
    Sys_QueueTypedLine("//echo hi");
    Sys_QueueTypedLine("map q3dm");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "]//echo hi\n]map q3dm\n");
    const char *taken = Sys_TakeConsoleInput();
    ASSERT_NE(taken, nullptr);
    // Both lines arrive joined in one text, each ended by a newline; the leading slashes are
    // dropped here though the echo kept them.
    EXPECT_STREQ(taken, "echo hi\nmap q3dm\n");
    EXPECT_EQ(Sys_TakeConsoleInput(), nullptr);
}

TEST(HostConsole, LevelsAndStatus) {
    BringUpCore();
    Sys_ShowConsole(2, false);
    EXPECT_EQ(Sys_ConsoleLevel(), 2);
    Sys_ShowConsole(0, false);
    EXPECT_EQ(Sys_ConsoleLevel(), 0);
    Sys_SetConsoleStatus("Loading map %s", "q3dm17");
    EXPECT_STREQ(Sys_ConsoleStatus(), " Loading map q3dm17");
}

TEST(HostAffinity, ZeroRestoresTheFirstCallsMask) {
    BringUpCore();
    // Read before the first Sys_SetAffinityMask call, because mask 0 goes back to what was in
    // force then.
    int original = CurrentMask();
    ::testing::internal::CaptureStdout();
    Sys_SetAffinityMask(1);
    EXPECT_EQ(CurrentMask(), 1);
    Sys_SetAffinityMask(0);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(CurrentMask(), original);
    EXPECT_EQ(out, "setting CPU affinity mask to 1\nsetting CPU affinity mask to " + std::to_string(original) + "\n");
}

}  // namespace
