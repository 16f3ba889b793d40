// State and rules of the Windows GL window shared by its files (win_glimp.cpp,
// win_gamma.cpp, win_glw_rules.cpp). The rules are plain functions over plain
// data so the tests can run them without a display.
#pragma once
#include "platform/windows/sys_local.h"

struct GLConfiguration;

constexpr int MAX_PFDS = 256;   // pixel formats examined; more are ignored

struct GLWindowMonitor {
    int      width, height, x, y, bitsPerPixel;
    HMONITOR handle;
    char     device[32];   // empty when unknown: the desktop is used
};

struct GLWindowState {
    void                 *driver;          // the loaded GL driver library
    HDC                   hdc;
    HGLRC                 hglrc;
    bool                  pixelFormatSet;  // a window's format can be set only once
    PIXELFORMATDESCRIPTOR pfd;             // the request, then the chosen format
    bool                  classRegistered;
    bool                  desktopKnown;
    DEVMODEA              desktopMode;
    DEVMODEA              activeMode;      // re-applied when the window regains focus
    GLWindowMonitor       monitor;
    int                   monitorCount;
    RECT                  lastRect;
    int                   borderless;
    GLConfiguration      *config;
    // Gamma: the device's own ramp, and whether the game's ramp is on the device.
    WORD                  savedRamp[3][256];
    bool                  gammaApplied;
};
extern GLWindowState glw;

// The window procedure the game window registers with; the main window's own
// procedure replaces DefWindowProcA when it starts.
extern WNDPROC sysWindowProcedure;

struct PfdRequest {
    DWORD flags;
    int   colorBits, depthBits, stencilBits;
    bool  allowSoftware;
    bool  verbose;
};

// The best format's number (formats[n - 1] is format n), or 0 when none passes.
int  GLW_RankPixelFormats(const PIXELFORMATDESCRIPTOR *formats, int count, const PfdRequest *request);
// Depth and stencil bits to ask for.
void GLW_DepthStencilRequest(int depthCvar, int stencilCvar, int colorBits, int *depthBits, int *stencilBits);
// Where a window of w x h asked for at (x0, y0) goes on the monitor.
void GLW_PlaceWindow(int x0, int y0, int w, int h, int monitorX, int monitorY, int monitorWidth, int monitorHeight,
                     int *x, int *y);
// The DPI scale in percent when the monitor rectangle is a scaled view of the
// display mode, else 0.
int  GLW_DetectDpiScale(int rectWidth, int rectHeight, int modeWidth, int modeHeight);

void GLW_UpdateMonitor(const RECT *rect);
void GLW_ReapplyDisplayMode(void);
void GLW_RestoreDesktopMode(void);
void GLW_RestoreDisplaySettings(int verbose);
void GLW_SaveGammaRamp(void);
