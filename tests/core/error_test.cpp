// The error path and the frame loop: drops land at the top of the frame with memory
// intact, the storm rule, fatal kinds, redirection, and the jump through code that
// carries no unwind data.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "core/sys.h"
#include "engine_fixture.h"

namespace {

void Boom_f(void) {
    Com_Error(ERROR_DROP, "boom %s", Cmd_Argument(1));
}

void Disconnect_f(void) {
    Com_Error(ERROR_DISCONNECT, "gone");
}

std::string flushed;
void CollectFlush(const char *text) {
    flushed += "[" + std::string(text) + "]";
    if (!strcmp(text, "reprint"))
        Com_Print("from flush\n");
}

}  // namespace

TEST(ErrorPath, DropInsideFrameReturnsToNextFrame) {
    StartEngine();
    Cmd_AddCommand("boom", Boom_f);
    Com_ResetErrorState();
    void *zoneBlock = Z_MallocGeneral(64);
    void *hunkBlock = Hunk_Alloc(64, HUNK_DONT_CARE);
    int zoneUsed = Z_UsedBytes(0);
    int hunkFree = Hunk_MemoryRemaining();

    PrintCapture capture;
    Cbuf_AddText("boom now; echo after\n");
    Com_Frame(1);
    EXPECT_NE(capture.text().find("********************\nERROR: boom now\n********************\n"), std::string::npos);
    EXPECT_EQ(capture.text().find("after"), std::string::npos);
    EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), "boom now");
    EXPECT_STREQ(Cvar_StringValue("com_errorCode"), "1");
    EXPECT_FALSE(com_recoveryPoint.valid);   // the frame restored the point it found
    EXPECT_EQ(Com_ErrorEntered(), 0);

    int frame = com_frameNumber;
    PrintCapture next;   // the error ended the first redirect
    Cbuf_AddText("echo next frame\n");
    Com_Frame(1);
    EXPECT_NE(next.text().find("next frame\n"), std::string::npos);
    EXPECT_EQ(com_frameNumber, frame + 1);
    EXPECT_EQ(Z_UsedBytes(0), zoneUsed);
    EXPECT_EQ(Hunk_MemoryRemaining(), hunkFree);
    Z_Free(zoneBlock);
    (void)hunkBlock;
}

TEST(ErrorPath, DisconnectKeepsTheLastMessage) {
    StartEngine();
    Cmd_AddCommand("disc", Disconnect_f);
    Cvar_Set("com_errorMessage", "earlier");
    Com_ResetErrorState();
    PrintCapture capture;
    Cbuf_AddText("disc\n");
    Com_Frame(1);
    EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), "earlier");
    EXPECT_STREQ(Cvar_StringValue("com_errorCode"), "3");
    EXPECT_EQ(capture.text().find("ERROR:"), std::string::npos);
}

TEST(ErrorPath, FifthQuickErrorIsFatal) {
    StartEngine();
    Com_ResetErrorState();
    for (int i = 0; i < 4; i++)
        EXPECT_TRUE(RaisesDrop([] { Com_Error(ERROR_DROP, "storm"); }, true)) << i;
    EXPECT_EXIT(RaisesDrop([] { Com_Error(ERROR_DROP, "fifth"); }, true), ::testing::ExitedWithCode(1), "fifth");
}

TEST(ErrorPath, FatalKinds) {
    StartEngine();
    EXPECT_EXIT(
        {
            Cvar_Set("com_buildScript", "1");
            RaisesDrop([] { Com_Error(ERROR_DROP, "drop under a build script"); });
        },
        ::testing::ExitedWithCode(1), "drop under a build script");
    EXPECT_EXIT(RaisesDrop([] { Com_Error((ErrorKind)7, "unknown kind"); }), ::testing::ExitedWithCode(1),
                "unknown kind");
    // An error raised while the error path runs (here from the redirect flush) ends it all.
    EXPECT_EXIT(
        {
            static char buffer[64];
            Com_BeginRedirect(buffer, sizeof(buffer), [](const char *) { Com_Error(ERROR_DROP, "inner"); });
            RaisesDrop([] { Com_Error(ERROR_DROP, "outer"); });
        },
        ::testing::ExitedWithCode(1), "recursive error after: outer");
}

TEST(Printing, RedirectFlushesBeforeOverflow) {
    StartEngine();
    char buffer[8];
    flushed.clear();
    Com_BeginRedirect(buffer, sizeof(buffer), CollectFlush);
    Com_Print("abcd");
    Com_Print("efgh");          // 4 + 4 > 7: "abcd" goes out first
    Com_Print("0123456789xy");  // longer than the buffer: sent in full pieces, none cut
    Com_EndRedirect();
    EXPECT_EQ(flushed, "[abcd][efgh][0123456][789xy]");

    // A print from inside the flush reaches the consoles, not the buffer being flushed.
    flushed.clear();
    Com_BeginRedirect(buffer, sizeof(buffer), CollectFlush);
    Com_Print("reprint");
    Com_EndRedirect();
    EXPECT_EQ(flushed, "[reprint]");
}

TEST(Printing, DeveloperPrintsOnlyInDeveloperMode) {
    StartEngine();
    {
        PrintCapture capture;
        Com_DeveloperPrint("hidden\n");
        EXPECT_EQ(capture.text(), "");
    }
    Cvar_Set("developer", "1");
    {
        PrintCapture capture;
        Com_DeveloperPrint("shown %d\n", 5);
        EXPECT_EQ(capture.text(), "^5shown 5\n");
    }
    Cvar_Set("developer", "0");
}

// ---- the jump through code without unwind data --------------------------------

namespace {

// Stands in for compiled bytecode: a frame with no unwind data that calls back into C.
struct CodeBuffer {
    void  *code = nullptr;
    size_t size = 4096;
};

CodeBuffer MakeTrampoline() {
    CodeBuffer b;
    b.code = Sys_AllocateCodeMemory(b.size);
    if (!b.code)
        return b;
#if defined(__x86_64__) && defined(_WIN64)
    static const unsigned char bytes[] = {0x55, 0x48, 0x89, 0xe5, 0x48, 0x83, 0xec, 0x20,
                                          0xff, 0xd1, 0xc9, 0xc3};   // push rbp; mov rbp,rsp; sub rsp,32; call rcx; leave; ret
#elif defined(__x86_64__)
    static const unsigned char bytes[] = {0x55, 0x48, 0x89, 0xe5, 0x48, 0x83, 0xec, 0x20,
                                          0xff, 0xd7, 0xc9, 0xc3};   // ... call rdi ...
#else
    static const unsigned char bytes[] = {0x55, 0x89, 0xe5, 0x83, 0xec, 0x08,
                                          0xff, 0x55, 0x08, 0xc9, 0xc3};   // call [ebp+8]
#endif
    memcpy(b.code, bytes, sizeof(bytes));
    if (!Sys_MakeCodeExecutable(b.code, b.size)) {
        Sys_FreeCodeMemory(b.code, b.size);
        b.code = nullptr;
    }
    return b;
}

typedef void (*Trampoline)(void (*callback)(void));
Trampoline trampoline;
int callbacks;
uintptr_t callbackStack;
bool stackMoved;

void RaiseFromGeneratedCode(void) {
    volatile int marker = 0;
    uintptr_t here = (uintptr_t)&marker;
    if (callbackStack && here != callbackStack)
        stackMoved = true;
    callbackStack = here;
    callbacks++;
    Com_Error(ERROR_DROP, "raised through generated code");
}

void Generated_f(void) {
    trampoline(RaiseFromGeneratedCode);
}

}  // namespace

TEST(ErrorPath, JumpPassesGeneratedCodeWithoutUnwindData) {
    StartEngine();
    CodeBuffer buffer = MakeTrampoline();
    ASSERT_NE(buffer.code, nullptr);
    trampoline = (Trampoline)buffer.code;
    Cmd_AddCommand("generated", Generated_f);

    int zoneUsed = 0, smallUsed = 0;
    int landed = 0;
    for (int i = 0; i < 1000; i++) {
        if (i == 1) {   // after the first error has set its cvars
            zoneUsed = Z_UsedBytes(0);
            smallUsed = Z_UsedBytes(1);
        }
        Com_ResetErrorState();   // the storm rule would make the fifth quick drop fatal
        Cbuf_AddText("generated\n");
        PrintCapture capture;
        Com_Frame(1);
        if (capture.text().find("ERROR: raised through generated code") != std::string::npos)
            landed++;
    }
    EXPECT_EQ(callbacks, 1000);
    EXPECT_EQ(landed, 1000);
    EXPECT_FALSE(stackMoved);
    EXPECT_EQ(Z_UsedBytes(0), zoneUsed);
    EXPECT_EQ(Z_UsedBytes(1), smallUsed);
    Sys_FreeCodeMemory(buffer.code, buffer.size);
}

// ---- frame-time arithmetic -----------------------------------------------------

TEST(FrameTime, MinimumCarriesABoundedBias) {
    int bias = 0;
    EXPECT_EQ(Com_FrameMinimum(125, 8, &bias), 8);
    bias = 0;
    EXPECT_EQ(Com_FrameMinimum(125, 9, &bias), 7);
    bias = 0;
    EXPECT_EQ(Com_FrameMinimum(125, 20, &bias), 4);
    EXPECT_EQ(bias, 4);
    bias = 0;
    EXPECT_EQ(Com_FrameMinimum(125, 7, &bias), 9);
    EXPECT_EQ(bias, -1);
    bias = 3;
    EXPECT_EQ(Com_FrameMinimum(0, 50, &bias), 1);
    EXPECT_EQ(bias, 0);
    bias = 0;
    EXPECT_EQ(Com_FrameMinimum(60, 16, &bias), 16);
}

TEST(FrameTime, ScaledReplacedAndClamped) {
    struct Case {
        int   msec;
        float timescale;
        int   fixedtime, cameraMode, dedicated, serverRunning;
        int   result, hitch;
    } cases[] = {
        {30, 1, 16, 0, 0, 0, 16, 0},       // fixedtime wins over real time
        {30, 0.5f, 0, 0, 0, 0, 15, 0},
        {30, 0, 0, 0, 0, 0, 30, 0},        // timescale 0 passes real time
        {30, 0, 0, 1, 0, 0, 0, 0},         // unless the camera mode is on
        {0, 1, 0, 0, 0, 0, 1, 0},
        {3000, 1, 0, 0, 0, 1, 200, 0},     // listen server
        {3000, 1, 0, 0, 0, 0, 3000, 0},    // client of a remote server
        {9000, 1, 0, 0, 0, 0, 5000, 0},
        {3000, 1, 0, 0, 1, 1, 3000, 3000}, // dedicated: hitch warning above 500
        {9000, 1, 0, 0, 1, 0, 5000, 0},
        {100, 1e30f, 0, 0, 0, 0, 5000, 0}, // no overflow before the clamp
    };
    for (const Case &c : cases) {
        int hitch = -1;
        EXPECT_EQ(Com_ModifyFrameMsec(c.msec, c.timescale, c.fixedtime, c.cameraMode, c.dedicated, c.serverRunning,
                                      &hitch),
                  c.result)
            << c.msec << " " << c.timescale;
        EXPECT_EQ(hitch, c.hitch);
    }
}

// A dedicated server has no client part in its frame: the figures are the server's own
// (they were the clock's reading, negated, and growing).
TEST(FrameTime, SpeedsOfADedicatedFrameAreTheServers) {
    StartEngine();
    ASSERT_NE(Cvar_IntegerValue("dedicated"), 0);
    while (Sys_ElapsedMilliseconds() < 50)
        Sys_Sleep(10);
    Cvar_Set("com_speeds", "1");
    PrintCapture capture;
    for (int i = 0; i < 3; i++)
        Com_Frame(1);
    Cvar_Set("com_speeds", "0");
    std::string text = capture.text();
    int frames = 0;
    for (size_t at = text.find("frame:"); at != std::string::npos; at = text.find("frame:", at + 1)) {
        int frame, all, sv, ev, cl;
        ASSERT_EQ(sscanf(text.c_str() + at, "frame:%d all:%d sv:%d ev:%d cl:%d", &frame, &all, &sv, &ev, &cl), 5)
            << text;
        EXPECT_GE(all, 0) << text;
        EXPECT_GE(sv, 0) << text;
        EXPECT_LE(sv, all) << text;
        EXPECT_EQ(cl, 0) << text;
        frames++;
    }
    EXPECT_EQ(frames, 3) << text;
}

TEST(ErrorPath, MessageArgumentsFromTemporaryBuffersSurvive) {
    StartEngine();
    EXPECT_TRUE(RaisesDrop([] {
        Com_Error(ERROR_DROP, "%s %s", Com_TempFormat("first"), Com_TempFormat("second"));
    }));
    EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), "first second");
}
