// Windows-only services under Wine: the clipboard, waking from an idle sleep, and
// the process affinity.
#include "core/sys.h"
#include "platform/windows/sys_local.h"

#include <string.h>

#include <string>

#include "platform_fixture.h"

namespace {

bool PutClipboardText(const char *text) {
    if (!OpenClipboard(nullptr))
        return false;
    EmptyClipboard();
    size_t len = strlen(text) + 1;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, len);
    memcpy(GlobalLock(block), text, len);
    GlobalUnlock(block);
    bool ok = SetClipboardData(CF_TEXT, block) != nullptr;
    CloseClipboard();
    return ok;
}

TEST(WindowsClipboard, TextIsCutAtTheFirstLineBreak) {
    BringUpCore();
    if (!PutClipboardText("abc\r\ndef"))
        GTEST_SKIP() << "no clipboard here";
    char *text = Sys_GetClipboardText();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "abc");
    Z_Free(text);

    // A long text is taken only as far as a paste can use.
    std::string big(100000, 'x');
    ASSERT_TRUE(PutClipboardText(big.c_str()));
    text = Sys_GetClipboardText();
    ASSERT_NE(text, nullptr);
    EXPECT_GT(strlen(text), 0u);
    EXPECT_LT(strlen(text), big.size());
    Z_Free(text);
}

TEST(WindowsSleep, IdleWaitEndsWhenAMessageArrives) {
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread gets its queue
    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0));
    int before = Sys_ElapsedMilliseconds();
    Sys_Sleep(-1);
    EXPECT_LT(Sys_ElapsedMilliseconds() - before, 250);
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

TEST(WindowsAffinity, ZeroRestoresTheFirstCallsMask) {
    BringUpCore();
    DWORD_PTR process = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    ::testing::internal::CaptureStdout();
    Sys_SetAffinityMask(1);
    Sys_SetAffinityMask(0);
    std::string out = ::testing::internal::GetCapturedStdout();
    DWORD_PTR now = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &now, &system));
    EXPECT_EQ(now, process);
    EXPECT_EQ(out, "setting CPU affinity mask to 1\nsetting CPU affinity mask to " +
                       std::to_string((int)process) + "\n");
}

}  // namespace
