// The Windows GL window: its pure rules, and the full-screen fall-back to a
// window under Wine on Xvfb (one display mode, so larger modes cannot be set).
#include <gtest/gtest.h>

#include <string>

#include "platform/glw.h"
#include "platform/windows/win_glw.h"
#include "renderer/tr_public.h"
#include "tests/renderer/renderer_fixture.h"

namespace {

// Builds a descriptor holding just the fields the ranking test varies. The memset leaves
// everything else zero, and the default flags are the same three that the requests below ask for.
PIXELFORMATDESCRIPTOR Format(int color, int depth, int stencil, DWORD flags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER) {
    PIXELFORMATDESCRIPTOR f;
    memset(&f, 0, sizeof(f));
    f.dwFlags = flags;
    f.iPixelType = PFD_TYPE_RGBA;
    f.cColorBits = (BYTE)color;
    f.cDepthBits = (BYTE)depth;
    f.cStencilBits = (BYTE)stencil;
    return f;
}

// The size FakeLookup reports for every mode but 3. Both must be set before the window code asks
// for a mode, since the height is a divisor in the aspect.
int fakeWidth, fakeHeight;
// Stands in for the video mode table. It returns 1 for any mode number, so a mode is never refused
// at lookup and a failure has to come from setting the display.
int FakeLookup(int *width, int *height, float *aspect, int mode, const char *, int, int, int) {
    *width = mode == 3 ? 320 : fakeWidth;
    *height = mode == 3 ? 240 : fakeHeight;
    *aspect = (float)*width / *height;
    return 1;
}

}  // namespace

TEST(GLWindow, PixelFormatRanking) {
    const DWORD flags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    PIXELFORMATDESCRIPTOR formats[] = {Format(32, 24, 8), Format(32, 16, 0), Format(32, 24, 0),
                                       Format(32, 24, 8, flags | PFD_GENERIC_FORMAT), Format(32, 8, 0)};
    PfdRequest full = {flags, 32, 24, 8, false, false};
    // The result counts from 1, as Windows numbers pixel formats, and 0 means none was acceptable.
    // Here the exact match is first. Without a stencil request the third format wins, because it
    // has the depth and no unrequested stencil.
    EXPECT_EQ(GLW_RankPixelFormats(formats, 3, &full), 1);
    PfdRequest noStencil = {flags, 32, 24, 0, false, false};
    EXPECT_EQ(GLW_RankPixelFormats(formats, 3, &noStencil), 3);
    // Generic formats and shallow depth buffers never win.
    PIXELFORMATDESCRIPTOR onlyBad[] = {formats[3], formats[4]};
    EXPECT_EQ(GLW_RankPixelFormats(onlyBad, 2, &full), 0);
    PfdRequest software = full;
    software.allowSoftware = true;
    // With software allowed, the generic format, entry 1 of onlyBad, becomes acceptable.
    EXPECT_EQ(GLW_RankPixelFormats(onlyBad, 2, &software), 1);

    int depth, stencil;
    // An explicit depth of 16 drops the requested 8 stencil bits. A depth of 0 lets the third
    // value choose: 32 gives 24 and 8, while 16 gives 16 and 0.
    GLW_DepthStencilRequest(16, 8, 32, &depth, &stencil);
    EXPECT_EQ(depth, 16);
    EXPECT_EQ(stencil, 0);
    GLW_DepthStencilRequest(0, 8, 32, &depth, &stencil);
    EXPECT_EQ(depth, 24);
    EXPECT_EQ(stencil, 8);
    GLW_DepthStencilRequest(0, 8, 16, &depth, &stencil);
    EXPECT_EQ(depth, 16);
    EXPECT_EQ(stencil, 0);

    int x, y;
    // A window larger than the desktop is pinned to its top left corner. In the next call 1800 +
    // 400 passes 1920, so x moves back to 1920 - 400 = 1520, while 22 + 300 fits and y stays.
    GLW_PlaceWindow(3, 22, 2000, 1200, 0, 0, 1920, 1080, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    GLW_PlaceWindow(1800, 22, 400, 300, 0, 0, 1920, 1080, &x, &y);
    EXPECT_EQ(x, 1520);
    EXPECT_EQ(y, 22);
    // 1920/1536 and 1080/864 are both exactly 1.25, which gives 125. The next pair gives 0:
    // 2560/1707 is about 1.4997 beside 1440/960 = 1.5. Equal sizes give 0 too.
    EXPECT_EQ(GLW_DetectDpiScale(1536, 864, 1920, 1080), 125);
    EXPECT_EQ(GLW_DetectDpiScale(1707, 960, 2560, 1440), 0);
    EXPECT_EQ(GLW_DetectDpiScale(1920, 1080, 1920, 1080), 0);
}

// Full screen at a size the display does not have: no larger mode either, so
// the window takes over; the context is real afterwards.
TEST(GLWindow, FullscreenFallsBackToAWindow) {
    TestRendererImports();
    fakeWidth = 2048;
    fakeHeight = 1536;
    glw_hooks.lookupVideoMode = FakeLookup;
    Cvar_Set("r_fullscreen", "1");
    Cvar_Set("r_mode", "5");
    GLConfiguration config;
    memset(&config, 0, sizeof(config));
    std::string text;
    {
        // The text is copied out before the capture goes out of scope, so the checks below can
        // still print it on failure.
        PrintCapture capture;
        GLW_StartOpenGL(&config);
        text = capture.text();
    }
    EXPECT_NE(text.find("...setting mode 5: 2048 1536 FS\n"), std::string::npos) << text;
    EXPECT_NE(text.find("...calling CDS: failed, "), std::string::npos) << text;
    EXPECT_NE(text.find("...trying next higher resolution: failed, "), std::string::npos) << text;
    EXPECT_NE(text.find("...restoring display settings\n"), std::string::npos) << text;
    EXPECT_NE(text.find("...WARNING: fullscreen unavailable in this mode\n"), std::string::npos) << text;
    EXPECT_NE(text.find("...creating GL context: succeeded\n"), std::string::npos) << text;
    // Looked up before the shutdown below, while the context still exists.
    EXPECT_NE(GLW_GetProcAddress("glGetString"), nullptr);
    GLW_ShutdownOpenGL(1);
    // Cvars outlive the test, so full screen is switched off again for whatever runs next in this
    // process.
    Cvar_Set("r_fullscreen", "0");
    Cvar_Set("r_mode", "0");
}
