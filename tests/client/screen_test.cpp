// Screen drawing: colour codes in strings, the recording indicator, the debug graph,
// the recursion guard and the frame pacing of repeated updates.
#include <gtest/gtest.h>

#include <algorithm>

#include "client_fixture.h"

#ifdef CLIENT_HOST_LAYER
#include "platform/posix/sys_host.h"
#endif

namespace {

std::vector<std::string> Since(size_t mark) {
    return std::vector<std::string>(rec.log.begin() + (long)mark, rec.log.end());
}

}  // namespace

TEST(Screen, CaretsBeforeAColourCode) {
    ResetClient();
    static const float white[4] = {1, 1, 1, 1};
    SCR_DrawSmallStringExt(0, 0, "^^1x", white, 0, 0);
    std::vector<std::string> small = Since(0);
    EXPECT_EQ(Rec_Characters(small), "x");
    EXPECT_GE(FindLine(small, "SetDrawColor 1.00 0.00 0.00 1.00"), 0);

    rec.log.clear();
    SCR_DrawStringExt(0, 0, 8, "^^1x", white, 0, 0);
    std::vector<std::string> ext = Since(0);
    // The shadow pass draws both, then the text: one caret, then red.
    EXPECT_EQ(Rec_Characters(ext), "^x^x");
    int red = FindLine(ext, "SetDrawColor 1.00 0.00 0.00 1.00");
    ASSERT_GE(red, 0);
    EXPECT_EQ(Rec_Characters(std::vector<std::string>(ext.begin() + red, ext.end())), "x");
}

TEST(Screen, TheRecordingIndicatorIsCentred) {
    ResetClient(640, 480);
    for (const char *name : {"a", "a-much-longer-demo-name"}) {
        SCOPED_TRACE(name);
        Y_strncpyz(clc.demoName, name, sizeof(clc.demoName));
        rec.log.clear();
        SCR_DrawDemoRecording();
        std::string text = std::string("RECORDING ") + name + ": 0k";
        int x = 320 - 4 * (int)text.size();
        // The shadow starts 2 units right of the text; at 640x480 a unit is a pixel.
        char first[64];
        snprintf(first, sizeof(first), "DrawShaderRect %d 22 8 8", x + 2);
        EXPECT_EQ(rec.log[1].rfind(first, 0), 0u) << rec.log[1];
        std::string drawn = text;   // blanks are not drawn
        drawn.erase(std::remove(drawn.begin(), drawn.end(), ' '), drawn.end());
        EXPECT_EQ(Rec_Characters(rec.log), drawn + drawn);
    }
    clc.demoName[0] = 0;
}

TEST(Screen, DebugGraphFoldsNegativeValues) {
    ResetClient(640, 480);
    Cvar_Set("graphheight", "32");
    SCR_DebugGraph(-5);
    rec.log.clear();
    SCR_DrawDebugGraph();
    // The newest value is the rightmost column.
    EXPECT_EQ(rec.log[1], "DrawShaderRect 0 448 640 32 0 0 0 0 " + std::to_string(Rec_ShaderHandle("white")));
    EXPECT_EQ(rec.log[3].rfind("DrawShaderRect 639 453 1 27 ", 0), 0u) << rec.log[3];
}

TEST(Screen, OverlaysNeedAFieldOfView) {
    ResetClient();
    static const float white[4] = {1, 1, 1, 1};
    cl.fovX = cl.fovY = 0;
    SCR_DrawYawBand(0, 10, 0, 100, 8, white);
    SCR_DrawPitchMarker(0, 8, 0, 320, 8, white);
    EXPECT_TRUE(rec.log.empty());
    cl.fovX = 90;
    cl.fovY = 73.74f;
    SCR_DrawYawBand(0, 45, 0, 100, 8, white);
    // tan(45) / tan(45) = 1: from the centre to the right edge.
    EXPECT_EQ(rec.log[1].rfind("DrawShaderRect 512 ", 0), 0u) << rec.log[1];
    cl.fovX = cl.fovY = 0;
}

#if GTEST_HAS_DEATH_TEST && !defined(_WIN32)
namespace {
int nesting;
void Nest(int) {
    if (nesting-- > 0)
        SCR_UpdateScreen();
}
}  // namespace

TEST(ScreenDeathTest, OneNestedUpdateIsAllowedAndTwoAreFatal) {
    ResetClient();
    rec.onBeginFrame = Nest;
    nesting = 1;
    SCR_UpdateScreen();
    EXPECT_EQ(std::count(rec.log.begin(), rec.log.end(), std::string("FinishFrame")), 2);
    nesting = 2;
    EXPECT_EXIT(SCR_UpdateScreen(), ::testing::ExitedWithCode(1), "SCR_UpdateScreen: recursively called");
    rec.onBeginFrame = nullptr;
}

// A drop raised while a frame is drawn (a module fetching a command that cycled out)
// jumps past the end of the update: two or three in a row, from the top level or from
// a nested update, must leave the client drawing.
static void DropWhileDrawing(int) {
    if (nesting-- > 0)
        SCR_UpdateScreen();
    else
        Com_Error(ERROR_DROP, "drop while drawing");
}

TEST(ScreenDeathTest, DropsWhileDrawingLeaveTheClientUp) {
    EXPECT_EXIT(
        {
            for (int drops : {2, 3}) {
                for (int nested : {0, 1}) {
                    ResetClient();
                    rec.onBeginFrame = DropWhileDrawing;
                    for (int i = 0; i < drops; i++) {
                        nesting = nested;
                        if (!RaisesDrop([] { SCR_UpdateScreen(); }))
                            exit(2);
                    }
                    rec.onBeginFrame = nullptr;
                    rec.log.clear();
                    SCR_UpdateScreen();
                    if (std::count(rec.log.begin(), rec.log.end(), std::string("FinishFrame")) != 1)
                        exit(3);
                }
            }
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

#ifdef CLIENT_HOST_LAYER
TEST(Screen, RepeatedUpdatesWithinOneFrameSkipTheBackEnd) {
    ResetClient();
    Sys_HostDriveClock(100000);
    Frames(1);
    rec.log.clear();
    SCR_UpdateScreen();                 // same client frame: the pacing window starts
    Sys_HostAdvanceClock(10);
    SCR_UpdateScreen();                 // 10 ms later: the back end is skipped
    Sys_HostAdvanceClock(6);
    SCR_UpdateScreen();                 // 16 ms: drawn again
    Sys_HostReleaseClock();
    std::vector<int> skips;
    int frame = 0;
    for (const std::string &l : rec.log) {
        if (l == "SkipBackEndFrame")
            skips.push_back(frame);
        if (l == "FinishFrame")
            frame++;
    }
    EXPECT_EQ(frame, 3);
    EXPECT_EQ(skips, std::vector<int>({1}));
}
#endif
