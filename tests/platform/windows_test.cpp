// Windows-only services under Wine: the clipboard, the idle sleep, and
// the process affinity.
#include "core/core.h"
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

// The idle wait (Sys_Sleep(-1)) watches the window input and, after each quiet round,
// the sockets. Told by the socket hook, not by a clock: a round that timed out
// would have asked the sockets.
int socketWaits[4], socketWaitCount;
int RecordSocketWait(int msec) {
    if (socketWaitCount < 4)
        socketWaits[socketWaitCount] = msec;
    socketWaitCount++;
    return 1;
}

TEST(WindowsSleep, IdleWaitEndsWhenAMessageArrives) {
    BringUpCore();
    auto saved = com_hooks.waitOnSockets;
    com_hooks.waitOnSockets = RecordSocketWait;
    MSG msg;
    // Without the console window nothing can be typed: the sockets are asked once, without waiting.
    ASSERT_EQ(Sys_ConsoleWindow(), nullptr);
    socketWaitCount = 0;
    Sys_Sleep(-1);
    ASSERT_EQ(socketWaitCount, 1);
    EXPECT_EQ(socketWaits[0], 0);

    // With it, a message that is waiting ends the wait before any round times out.
    Sys_CreateConsole("idle wait", 0, 0, true);
    ASSERT_NE(Sys_ConsoleWindow(), nullptr);
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0));
    socketWaitCount = 0;
    Sys_Sleep(-1);
    EXPECT_EQ(socketWaitCount, 0);
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    Sys_DestroyConsole();
    com_hooks.waitOnSockets = saved;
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
