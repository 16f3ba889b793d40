// The GL window on Windows: loading the GL driver and its WGL entry points, the
// monitor the window lives on, display modes for full screen with their
// fall-backs, the window, the pixel format, the context, the swap and shut-down.
//
// [SECTION] driver: YGL_Init YGL_Shutdown GLW_GetProcAddress GLW_LoadDriver
// [SECTION] display: GLW_UpdateMonitor GLW_ChangeDisplaySettings GLW_RestoreDisplaySettings GLW_SetMode
// [SECTION] window: GLW_ChoosePFD GLW_MakeContext GLW_CreateWindow GLW_DestroyWindow
// [SECTION] seam: GLW_StartOpenGL GLimp_EndFrame GLW_ShutdownOpenGL
#include "platform/windows/sys_local.h"

#include <stdio.h>
#include <string.h>

#include "core/core.h"
#include "core/sys.h"
#include "platform/glw.h"
#include "platform/windows/win_glw.h"
#include "renderer/tr_public.h"

// GLW_StartOpenGL loads a driver and sets a mode, which brings up the window, its device context,
// the pixel format and the GL context in that order, each needing the one before. The results are
// kept in glw and the driver's entry points in wgl; both show later calls what already exists, so
// those steps are skipped. When a mode or driver fails, a plainer one is tried before start-up
// ends in a fatal error. GLimp_EndFrame presents each frame, and GLW_ShutdownOpenGL takes
// everything down in reverse.
GLWindowHooks glw_hooks;

static LRESULT CALLBACK GLW_DefaultProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}
// The window class is registered once, with the value held here at that moment. Another procedure
// has to be put in before the first GLW_CreateWindow to receive any messages.
WNDPROC sysWindowProcedure = GLW_DefaultProcedure;
GLWindowState glw;

namespace {

// Serves both as the class name and as the window's title.
constexpr char WINDOW_CLASS[] = "Vorn_mulk2019";
constexpr int PFD_SUPPORT_COMPOSITION_BIT = 0x8000;

typedef HGLRC(WINAPI *CreateContextFn)(HDC);
typedef BOOL(WINAPI *DeleteContextFn)(HGLRC);
typedef HGLRC(WINAPI *GetCurrentContextFn)(void);
typedef PROC(WINAPI *GetProcAddressFn)(LPCSTR);
typedef BOOL(WINAPI *MakeCurrentFn)(HDC, HGLRC);
typedef BOOL(WINAPI *SwapIntervalFn)(int);

// YGL_Init sets the first five together or leaves them all null. The swap interval entry is an
// extension: it is looked up once a context exists, and may stay null. A null wglMakeCurrent also
// tells GLW_ShutdownOpenGL that nothing is running.
struct WglEntries {
    CreateContextFn     wglCreateContext;
    DeleteContextFn     wglDeleteContext;
    GetCurrentContextFn wglGetCurrentContext;
    GetProcAddressFn    wglGetProcAddress;
    MakeCurrentFn       wglMakeCurrent;
    SwapIntervalFn      wglSwapIntervalEXT;
};
WglEntries wgl;

// GLW_StartOpenGL registers the r_ variables and GLW_SetMode the vid_ ones. GLW_CreateWindow reads
// both kinds without checking, so it has to be reached through those two.
ConsoleVariable *r_maskMinidriver, *r_stereoEnabled, *r_verbose, *r_noborder, *vid_xpos, *vid_ypos;

ConsoleVariable *Cvar(const char *name, const char *value, uint32_t flags) { return Cvar_Get(name, value, flags); }

}  // namespace

// [SECTION] driver

void *GLW_GetProcAddress(const char *name) {
    // The library's own exports come first; wglGetProcAddress then answers for extensions. While
    // YGL_Init is still filling the table that second source is null, so the earliest lookups rely
    // on exports alone.
    void *address = glw.driver ? Sys_GetProcAddress(glw.driver, name) : nullptr;
    if (!address && wgl.wglGetProcAddress) {
        address = (void *)wgl.wglGetProcAddress(name);
        // Some drivers answer "not found" with small numbers or -1.
        intptr_t value = (intptr_t)address;
        if (value == 1 || value == 2 || value == 3 || value == -1)
            address = nullptr;
    }
    return address;
}

// A driver that is already loaded is kept, whatever name is passed. When an entry cannot be
// resolved the library stays loaded, and GLW_LoadDriver unloads it through YGL_Shutdown.
static int YGL_Init(const char *name) {
    Com_Print("...initializing YGL\n");
    if (!glw.driver) {
        char file[1024];
        Com_sprintf(file, sizeof(file), "%s.dll", name);
        glw.driver = Sys_LoadLibrary(file);
        if (!glw.driver) {
            Com_Print("...loading '%s' : ^3failed\n", file);
            return 0;
        }
        char path[MAX_PATH];
        // The full path is wanted only for the message, so the bare file name will do if it cannot
        // be had.
        if (!GetModuleFileNameA((HMODULE)glw.driver, path, sizeof(path)))
            Y_strncpyz(path, file, sizeof(path));
        Com_Print("...loading '%s' : succeeded\n", path);
    }
    Sys_TakeProcAddressFailures();
    // All or nothing: a missing entry leaves none of them set.
#define YGL_RESOLVE(name)                                       \
    wgl.name = (decltype(wgl.name))GLW_GetProcAddress(#name);   \
    if (!wgl.name) {                                            \
        memset(&wgl, 0, sizeof(wgl));                           \
        Com_Print("Error resolving core Win32 functions\n");    \
        return 0;                                               \
    }
    YGL_RESOLVE(wglCreateContext)
    YGL_RESOLVE(wglDeleteContext)
    YGL_RESOLVE(wglGetCurrentContext)
    YGL_RESOLVE(wglGetProcAddress)
    YGL_RESOLVE(wglMakeCurrent)
#undef YGL_RESOLVE
    return 1;
}

// With unload at 0 the library stays loaded for the next YGL_Init to reuse. The entry table is
// emptied either way.
static void YGL_Shutdown(int unload) {
    Com_Print("...shutting down YGL\n");
    if (glw.driver && unload) {
        Com_Print("...unloading OpenGL DLL\n");
        Sys_FreeLibrary(glw.driver);
        glw.driver = nullptr;
    }
    memset(&wgl, 0, sizeof(wgl));
}

// [SECTION] display

void GLW_UpdateMonitor(const RECT *rect) {
    glw.monitorCount = GetSystemMetrics(SM_CMONITORS);
    RECT r;
    // The caller's rectangle wins and is remembered. Without one the live window's position
    // decides, and without a window the last remembered rectangle.
    if (rect) {
        r = *rect;
        glw.lastRect = r;
    } else if (sysMainWindow && GetWindowRect(sysMainWindow, &r)) {
    } else {
        r = glw.lastRect;
    }
    // The nearest monitor is taken, so a rectangle lying wholly off screen still finds one.
    HMONITOR monitor = MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST);
    MONITORINFOEXA info;
    memset(&info, 0, sizeof(info));
    info.cbSize = sizeof(info);
    DEVMODEA mode;
    memset(&mode, 0, sizeof(mode));
    mode.dmSize = sizeof(mode);
    // If any of the three queries fails, the desktop's size and depth stand in. The emptied device
    // name then sends later calls to the default display.
    if (!monitor || !GetMonitorInfoA(monitor, &info) || !EnumDisplaySettingsA(info.szDevice, ENUM_CURRENT_SETTINGS, &mode)) {
        HDC hdc = GetDC(GetDesktopWindow());
        glw.monitor.width = GetDeviceCaps(hdc, HORZRES);
        glw.monitor.height = GetDeviceCaps(hdc, VERTRES);
        glw.monitor.bitsPerPixel = GetDeviceCaps(hdc, BITSPIXEL);
        ReleaseDC(GetDesktopWindow(), hdc);
        glw.monitor.x = glw.monitor.y = 0;
        glw.monitor.device[0] = '\0';
        return;
    }
    int x = info.rcMonitor.left, y = info.rcMonitor.top;
    int width = info.rcMonitor.right - info.rcMonitor.left, height = info.rcMonitor.bottom - info.rcMonitor.top;
    // Under DPI scaling the monitor rectangle can be smaller than the real mode: 1920x1080 at 125%
    // reads as 1536x864. A scale other than 0 switches to the mode's own pixel size.
    int scale = GLW_DetectDpiScale(width, height, (int)mode.dmPelsWidth, (int)mode.dmPelsHeight);
    if (scale) {
        Com_Print("^3...detected DPI scale: %i%%\n", scale);
        width = (int)mode.dmPelsWidth;
        height = (int)mode.dmPelsHeight;
    }
    // With the same monitor, place and size there is nothing to do, and the gamma ramp is left
    // alone.
    if (width == glw.monitor.width && height == glw.monitor.height && x == glw.monitor.x && y == glw.monitor.y &&
        monitor == glw.monitor.handle)
        return;
    // The old ramp has to go back before the device name below changes, because
    // GLW_RestoreGammaRamp finds the monitor by that name. The flag is copied first since a
    // successful restore clears it.
    bool gamma = glw.gammaApplied;
    if (gamma)
        GLW_RestoreGammaRamp();
    glw.monitor.width = width;
    glw.monitor.height = height;
    glw.monitor.x = x;
    glw.monitor.y = y;
    glw.monitor.handle = monitor;
    glw.monitor.bitsPerPixel = (int)mode.dmBitsPerPel;
    Y_strncpyz(glw.monitor.device, info.szDevice, sizeof(glw.monitor.device));
    Com_Print("...current monitor: %ix%i@%i,%i %s\n", width, height, x, y, glw.monitor.device);
    if (gamma) {
        // The new monitor's own ramp is what a later restore must put back.
        GLW_SaveGammaRamp();
        if (glw_hooks.applyColorMappings)
            glw_hooks.applyColorMappings();
    }
}

static void GLW_PrintDisplayError(LONG code) {
    switch (code) {
    case DISP_CHANGE_RESTART: Com_Print("restart required\n"); break;
    case DISP_CHANGE_BADPARAM: Com_Print("bad param\n"); break;
    case DISP_CHANGE_BADFLAGS: Com_Print("bad flags\n"); break;
    case DISP_CHANGE_NOTUPDATED: Com_Print("not updated\n"); break;
    case DISP_CHANGE_BADMODE: Com_Print("bad mode\n"); break;
    case DISP_CHANGE_FAILED: Com_Print("DISP_CHANGE_FAILED\n"); break;
    default: Com_Print("unknown error %d\n", (int)code); break;
    }
}

// Null means the default display to the display settings calls this is passed to.
static const char *GLW_DeviceName(void) { return glw.monitor.device[0] ? glw.monitor.device : nullptr; }

static LONG GLW_ChangeDisplaySettings(DEVMODEA *mode) {
    DEVMODEA current;
    memset(&current, 0, sizeof(current));
    current.dmSize = sizeof(current);
    // -1 equals DISP_CHANGE_FAILED, so GLW_PrintDisplayError can name it.
    if (!EnumDisplaySettingsA(GLW_DeviceName(), ENUM_CURRENT_SETTINGS, &current))
        return -1;
    // No switch is made when the display already runs what was asked. Depth and refresh rate count
    // only if their dmFields bit is set: on a 1920x1080 display at 60 Hz, asking for that size
    // alone returns at once, while also asking for 144 Hz goes on.
    if (current.dmDisplayFrequency && current.dmPelsWidth == mode->dmPelsWidth &&
        current.dmPelsHeight == mode->dmPelsHeight &&
        (!(mode->dmFields & DM_BITSPERPEL) || current.dmBitsPerPel == mode->dmBitsPerPel) &&
        (!(mode->dmFields & DM_DISPLAYFREQUENCY) || current.dmDisplayFrequency == mode->dmDisplayFrequency)) {
        glw.activeMode = current;
        return 0;
    }
    // A mode that is zero in all four values stands for the desktop, once the desktop mode is
    // known.
    if (!mode->dmDisplayFrequency && !mode->dmPelsWidth && !mode->dmPelsHeight && !mode->dmBitsPerPel &&
        glw.desktopKnown)
        mode = &glw.desktopMode;
    // Neither form stores the mode in the registry, so the user's own setting remains what
    // GLW_RestoreDisplaySettings goes back to.
    LONG result = GLW_DeviceName() ? ChangeDisplaySettingsExA(GLW_DeviceName(), mode, nullptr, CDS_FULLSCREEN, nullptr)
                                   : ChangeDisplaySettingsA(mode, 0);
    if (result == DISP_CHANGE_SUCCESSFUL)
        glw.activeMode = *mode;
    return result;
}

// A null mode tells Windows to return to the settings held in the registry.
void GLW_RestoreDisplaySettings(int verbose) {
    if (verbose)
        Com_Print("...restoring display settings\n");
    if (GLW_DeviceName())
        ChangeDisplaySettingsExA(GLW_DeviceName(), nullptr, nullptr, 0, nullptr);
    else
        ChangeDisplaySettingsA(nullptr, 0);
}

// The display is restored before it is read; the other way round, a game mode still in force would
// be recorded as the desktop.
void GLW_RestoreDesktopMode(void) {
    GLW_RestoreDisplaySettings(0);
    memset(&glw.desktopMode, 0, sizeof(glw.desktopMode));
    glw.desktopMode.dmSize = sizeof(glw.desktopMode);
    glw.desktopKnown = EnumDisplaySettingsA(GLW_DeviceName(), ENUM_CURRENT_SETTINGS, &glw.desktopMode) != 0;
}

// The mode is the last one that took effect. Before there was one it is all zero, which
// GLW_ChangeDisplaySettings reads as the desktop.
void GLW_ReapplyDisplayMode(void) { GLW_ChangeDisplaySettings(&glw.activeMode); }

static bool GLW_CreateWindow(int width, int height, int colorBits, bool fullscreen);

// Records what the display really runs, which may differ from the request. This replaces the
// colour depth that GLW_CreateWindow took from the pixel format. If the query fails, only the
// full-screen flag is written.
static void GLW_ReadCurrentMode(bool fullscreen) {
    DEVMODEA mode;
    memset(&mode, 0, sizeof(mode));
    mode.dmSize = sizeof(mode);
    if (EnumDisplaySettingsA(GLW_DeviceName(), ENUM_CURRENT_SETTINGS, &mode)) {
        glw.config->displayFrequency = (int)mode.dmDisplayFrequency;
        glw.config->colorBits = (int)mode.dmBitsPerPel;
    }
    glw.config->isFullscreen = fullscreen ? 1 : 0;
}

// 0 success, 1 full screen unavailable (a window instead), 2 failure.
static int GLW_SetMode(int modeNumber, const char *modeText, int colorBits, bool fullscreen) {
    vid_xpos = Cvar("vid_xpos", "3", CVAR_ARCHIVE);
    vid_ypos = Cvar("vid_ypos", "22", CVAR_ARCHIVE);
    // The size 320x240 only serves to find the monitor at the stored position. The real size is
    // not known yet, because looking up the mode needs that monitor's size.
    RECT r = {vid_xpos->integer, vid_ypos->integer, vid_xpos->integer + 320, vid_ypos->integer + 240};
    GLW_UpdateMonitor(&r);
    // The desktop mode has to be captured before the first switch away from it.
    if (!glw.desktopKnown)
        GLW_RestoreDesktopMode();

    Com_Print("...setting mode %d:", modeNumber);
    int width = 640, height = 480;
    float aspect = 640.0f / 480;
    // Without a lookup hook the mode stays at 640x480. A hook that refuses the mode ends the
    // attempt before any window or display change.
    if (glw_hooks.lookupVideoMode && !glw_hooks.lookupVideoMode(&width, &height, &aspect, modeNumber, modeText,
                                                                glw.monitor.width, glw.monitor.height, fullscreen)) {
        Com_Print(" invalid mode\n");
        return 2;
    }
    glw.config->vidWidth = width;
    glw.config->vidHeight = height;
    glw.config->windowAspect = aspect;
    Com_Print(" %d %d %s\n", width, height, fullscreen ? "FS" : "W");

    int wantedBits = Cvar_IntegerValue("r_colorbits");
    if (glw.monitor.bitsPerPixel <= 14 || glw.monitor.bitsPerPixel == 24) {
        // The question is left out when full screen comes with its own depth, or when a depth of
        // 14 bits or less was asked for. On a 24-bit desktop with r_colorbits at 32, a windowed
        // start asks and a full-screen one does not.
        if (!(fullscreen && wantedBits) && !(wantedBits && wantedBits <= 14)) {
            int answer = MessageBoxA(nullptr,
                                     "It is highly unlikely that a correct\nwindowed display can be initialized with\n"
                                     "the current desktop display depth.  Select\n'OK' to try anyway.  Press 'Cancel' if you\n"
                                     "have a 3Dfx Voodoo, Voodoo-2, or Voodoo Rush\n3D accelerator installed, or if you otherwise\n"
                                     "wish to quit.",
                                     "Low Desktop Color Depth", MB_OKCANCEL | MB_ICONEXCLAMATION);
            if (answer != IDOK)
                return 2;
        }
    }

    if (!fullscreen) {
        // The desktop mode comes back first, so the new window is placed on the desktop and not on
        // the game's display mode.
        if (sysFullscreen) {
            GLW_RestoreDisplaySettings(1);
            sysFullscreen = false;
        }
        if (!GLW_CreateWindow(width, height, colorBits, false))
            return 2;
        GLW_ReadCurrentMode(false);
        return 0;
    }

    DEVMODEA mode;
    memset(&mode, 0, sizeof(mode));
    mode.dmSize = sizeof(mode);
    mode.dmPelsWidth = (DWORD)width;
    mode.dmPelsHeight = (DWORD)height;
    mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
    // With 0 the DM_DISPLAYFREQUENCY bit stays off and the refresh rate is left to the system.
    // Windows heeds only the members named in dmFields.
    if (int refresh = Cvar_IntegerValue("r_displayRefresh")) {
        mode.dmDisplayFrequency = (DWORD)refresh;
        mode.dmFields |= DM_DISPLAYFREQUENCY;
    }
    if (colorBits) {
        mode.dmBitsPerPel = (DWORD)colorBits;
        mode.dmFields |= DM_BITSPERPEL;
        Com_Print("...using colorsbits of %d\n", colorBits);
    } else {
        Com_Print("...using desktop display depth of %d\n", glw.monitor.bitsPerPixel);
    }
    // GLW_CreateWindow sets sysFullscreen when it makes a full-screen window, so the display has
    // been switched by then.
    if (sysFullscreen) {
        Com_Print("...already fullscreen, avoiding redundant CDS\n");
    } else {
        Com_Print("...calling CDS: ");
        LONG result = GLW_ChangeDisplaySettings(&mode);
        if (result == DISP_CHANGE_SUCCESSFUL) {
            Com_Print("ok\n");
        } else {
            Com_Print("failed, ");
            GLW_PrintDisplayError(result);
            Com_Print("...trying next higher resolution:");
            DEVMODEA candidate;
            bool found = false;
            for (DWORD i = 0;; i++) {
                memset(&candidate, 0, sizeof(candidate));
                candidate.dmSize = sizeof(candidate);
                if (!EnumDisplaySettingsA(GLW_DeviceName(), i, &candidate))
                    break;
                // This takes the first listed mode that is large enough both ways and deeper than
                // 14 bits, in the driver's order and not by closeness. If 800x600, 1024x768 and
                // 1280x1024 are listed in that order, a request for 1000x700 gets 1024x768.
                if (candidate.dmPelsWidth >= (DWORD)width && candidate.dmPelsHeight >= (DWORD)height &&
                    candidate.dmBitsPerPel > 14) {
                    found = true;
                    break;
                }
            }
            LONG next = DISP_CHANGE_FAILED;
            if (found) {
                // The listed mode also carries a refresh rate; leaving its bit out keeps that rate
                // from being demanded.
                candidate.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL;
                next = GLW_ChangeDisplaySettings(&candidate);
            }
            if (found && next == DISP_CHANGE_SUCCESSFUL) {
                Com_Print(" ok\n");
            } else {
                Com_Print(" failed, ");
                GLW_PrintDisplayError(next);
                // Full screen is given up here. The display goes back to the desktop before the
                // window is made, and the answer 1 tells of the change.
                GLW_RestoreDisplaySettings(1);
                sysFullscreen = false;
                glw.config->isFullscreen = 0;
                if (!GLW_CreateWindow(width, height, colorBits, false))
                    return 2;
                GLW_ReadCurrentMode(false);
                return 1;
            }
        }
    }
    if (!GLW_CreateWindow(width, height, colorBits, true)) {
        // The display was already switched, so it must be put back when no window could be made
        // for it.
        GLW_RestoreDisplaySettings(1);
        sysFullscreen = false;
        return 2;
    }
    GLW_ReadCurrentMode(true);
    return 0;
}

// Only 0 counts as success. Result 1 is reported as false although a window did come up, so
// GLW_LoadDriver moves on to its fall-back mode.
static bool GLW_SetModeChecked(int modeNumber, const char *modeText, int colorBits, bool fullscreen) {
    int result = GLW_SetMode(modeNumber, modeText, colorBits, fullscreen);
    if (result == 1)
        Com_Print("...WARNING: fullscreen unavailable in this mode\n");
    else if (result == 2)
        Com_Print("...WARNING: could not set the given mode (%d)\n", modeNumber);
    return result == 0;
}

// [SECTION] window

static int GLW_ChoosePFD(HDC hdc, PIXELFORMATDESCRIPTOR *request) {
    Com_Print("...GLW_ChoosePFD( %d, %d, %d )\n", request->cColorBits, request->cDepthBits, request->cStencilBits);
    // With a null descriptor the call just returns the highest format number, which is also how
    // many there are to read.
    int count = DescribePixelFormat(hdc, 1, sizeof(PIXELFORMATDESCRIPTOR), nullptr);
    // The table is fixed in size, so formats numbered above MAX_PFDS are never considered.
    if (count > MAX_PFDS) {
        Com_Print("^3WARNING: ...numPFDs > MAX_PFDS (%d > %d)\n", count, MAX_PFDS);
        Com_Print("...%d PFDs found\n", MAX_PFDS - 1);
        count = MAX_PFDS;
    } else {
        Com_Print("...%d PFDs found\n", count - 1);
    }
    // Format n lives at index n - 1.
    static PIXELFORMATDESCRIPTOR formats[MAX_PFDS];
    for (int i = 0; i < count; i++)
        DescribePixelFormat(hdc, i + 1, sizeof(PIXELFORMATDESCRIPTOR), &formats[i]);
    bool allowSoftware = Cvar_IntegerValue("r_allowSoftwareGL") != 0;
    PfdRequest want = {request->dwFlags, request->cColorBits, request->cDepthBits, request->cStencilBits, allowSoftware,
                       r_verbose->integer != 0};
    int best = GLW_RankPixelFormats(formats, count, &want);
    // Desktop composition is a wish, not a condition: when no format offers it, the ranking runs
    // once more without that flag. A rank result of 0 means no format fits.
    if (!best && (want.flags & PFD_SUPPORT_COMPOSITION_BIT)) {
        want.flags &= ~(DWORD)PFD_SUPPORT_COMPOSITION_BIT;
        best = GLW_RankPixelFormats(formats, count, &want);
    }
    if (!best)
        return 0;
    const PIXELFORMATDESCRIPTOR &chosen = formats[best - 1];
    if (chosen.dwFlags & PFD_GENERIC_FORMAT) {
        // Returning 0 makes this the same as finding no format, so a software format is accepted
        // only with r_allowSoftwareGL on.
        if (!allowSoftware) {
            Com_Print("...no hardware acceleration found\n");
            return 0;
        }
        Com_Print("...using software emulation\n");
    } else if (chosen.dwFlags & PFD_GENERIC_ACCELERATED) {
        Com_Print("...MCD acceleration found\n");
    } else {
        Com_Print("...hardware acceleration found\n");
    }
    *request = chosen;
    return best;
}

// 0 success, 1 no pixel format, 2 context failure.
static int GLW_MakeContext(PIXELFORMATDESCRIPTOR *pfd) {
    // Windows lets a window's pixel format be set only once, so the flag keeps a later call from
    // trying again on the same window.
    if (!glw.pixelFormatSet) {
        int format = GLW_ChoosePFD(glw.hdc, pfd);
        if (!format) {
            Com_Print("...GLW_ChoosePFD failed\n");
            return 1;
        }
        Com_Print("...PIXELFORMAT %d selected\n", format);
        // The descriptor is overwritten with what the format really offers. The caller passes
        // glw.pfd, so the bits reported later are those granted, not those requested.
        DescribePixelFormat(glw.hdc, format, sizeof(*pfd), pfd);
        if (!SetPixelFormat(glw.hdc, format, pfd)) {
            Com_Print("...SetPixelFormat failed\n");
            return 1;
        }
        glw.pixelFormatSet = true;
    }
    if (glw.hglrc)
        return 0;
    Com_Print("...creating GL context: ");
    glw.hglrc = wgl.wglCreateContext(glw.hdc);
    if (!glw.hglrc) {
        Com_Print("failed\n");
        return 2;
    }
    Com_Print("succeeded\n");
    Com_Print("...making context current: ");
    // A context that cannot be made current is deleted at once, so a non-null glw.hglrc stands for
    // one that was.
    if (!wgl.wglMakeCurrent(glw.hdc, glw.hglrc)) {
        wgl.wglDeleteContext(glw.hglrc);
        glw.hglrc = nullptr;
        Com_Print("failed\n");
        return 2;
    }
    Com_Print("succeeded\n");
    return 0;
}

// Every failure path goes through here: the context, the device context and the
// pixel format go with the window, so a later attempt starts from nothing and
// can never report a context it does not have.
static void GLW_DestroyWindow(void) {
    // The entry points are checked singly because the table may already be empty. The context is
    // released from the thread before it is deleted.
    if (glw.hglrc) {
        if (wgl.wglMakeCurrent)
            wgl.wglMakeCurrent(nullptr, nullptr);
        if (wgl.wglDeleteContext)
            wgl.wglDeleteContext(glw.hglrc);
        glw.hglrc = nullptr;
    }
    if (glw.hdc) {
        // The device context belongs to the window and has to be given back while the window still
        // exists.
        ReleaseDC(sysMainWindow, glw.hdc);
        glw.hdc = nullptr;
    }
    if (sysMainWindow) {
        ShowWindow(sysMainWindow, SW_HIDE);
        DestroyWindow(sysMainWindow);
        sysMainWindow = nullptr;
    }
    glw.pixelFormatSet = false;
}

static bool GLW_CreateWindow(int width, int height, int colorBits, bool fullscreen) {
    // Programs without WinMain (the tests) register with their own module.
    if (!sysInstance)
        sysInstance = GetModuleHandleA(nullptr);
    // The class outlives the window: a later window reuses it, and registering the same name twice
    // would fail.
    if (!glw.classRegistered) {
        WNDCLASSA wc;
        memset(&wc, 0, sizeof(wc));
        wc.lpfnWndProc = sysWindowProcedure;
        wc.hInstance = sysInstance;
        wc.hIcon = LoadIconA(sysInstance, MAKEINTRESOURCEA(1));
        wc.hCursor = LoadCursorA(nullptr, (LPCSTR)IDC_ARROW);
        wc.hbrBackground = (HBRUSH)(INT_PTR)17;
        wc.lpszClassName = WINDOW_CLASS;
        if (!RegisterClassA(&wc))
            Com_Error(ERROR_FATAL, "GLW_CreateWindow: could not register window class");
        glw.classRegistered = true;
        Com_Print("...registered window class\n");
    }
    RECT r = {vid_xpos->integer, vid_ypos->integer, vid_xpos->integer + width, vid_ypos->integer + height};
    GLW_UpdateMonitor(&r);
    if (sysMainWindow) {
        Com_Print("...window already present, CreateWindowEx skipped\n");
    } else {
        DWORD style, exStyle = 0;
        RECT rect = {0, 0, width, height};
        if (fullscreen) {
            style = WS_POPUP | WS_CLIPCHILDREN;
            exStyle = WS_EX_TOPMOST;
            glw.borderless = 0;
        } else if (r_noborder->integer) {
            style = WS_POPUP;
            // Width and height are those of the drawing area, and this call turns them into the
            // outer size. A bare popup has no frame, so 640x480 stays 640x480; the captioned style
            // below grows.
            AdjustWindowRect(&rect, WS_POPUP | WS_VISIBLE, FALSE);
            glw.borderless = r_noborder->integer;
        } else {
            style = WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
            AdjustWindowRect(&rect, style | WS_VISIBLE, FALSE);
            glw.borderless = 0;
        }
        int w = rect.right - rect.left, h = rect.bottom - rect.top;
        // The frame can make the window reach further onto another monitor than the bare size did,
        // so the monitor is chosen again before the position is worked out from it.
        RECT placed = {vid_xpos->integer, vid_ypos->integer, vid_xpos->integer + w, vid_ypos->integer + h};
        GLW_UpdateMonitor(&placed);
        int x, y;
        if (fullscreen) {
            x = glw.monitor.x;
            y = glw.monitor.y;
        } else {
            GLW_PlaceWindow(vid_xpos->integer, vid_ypos->integer, w, h, glw.monitor.x, glw.monitor.y,
                            glw.monitor.width, glw.monitor.height, &x, &y);
        }
        // The flag is set before the window exists because CreateWindowExA calls the window
        // procedure while it runs, and that procedure should find the new state. If creation fails
        // the old value comes back.
        bool wasFullscreen = sysFullscreen;
        sysFullscreen = fullscreen;
        sysMainWindow = CreateWindowExA(exStyle, WINDOW_CLASS, WINDOW_CLASS, style, x, y, w, h, nullptr, nullptr,
                                        sysInstance, nullptr);
        if (!sysMainWindow) {
            sysFullscreen = wasFullscreen;
            Com_Error(ERROR_FATAL, "GLW_CreateWindow() - Couldn't create window (%lu)", (unsigned long)GetLastError());
        }
        Com_Print("...created window@%d,%d (%dx%d)\n", x, y, w, h);
    }
    Com_Print("Initializing OpenGL driver\n");
    if (!glw.hdc) {
        Com_Print("...getting DC: ");
        glw.hdc = GetDC(sysMainWindow);
        if (!glw.hdc) {
            Com_Print("failed\n");
            GLW_DestroyWindow();
            return false;
        }
        Com_Print("succeeded\n");
    }
    // A depth of 0 means that of the desktop.
    if (!colorBits)
        colorBits = glw.monitor.bitsPerPixel;
    int depthBits, stencilBits;
    GLW_DepthStencilRequest(Cvar_IntegerValue("r_depthbits"), Cvar_IntegerValue("r_stencilbits"), colorBits, &depthBits,
                            &stencilBits);
    // This window already has its format and cannot take another, so the granted bits are reported
    // again and the request is ignored.
    if (glw.pixelFormatSet) {
        glw.config->colorBits = glw.pfd.cColorBits;
        glw.config->depthBits = glw.pfd.cDepthBits;
        glw.config->stencilBits = glw.pfd.cStencilBits;
        return true;
    }
    // The second try asks for less: no stencil bits, and a colour depth no greater than the
    // desktop's.
    for (int attempt = 0; attempt < 2; attempt++) {
        PIXELFORMATDESCRIPTOR &pfd = glw.pfd;
        memset(&pfd, 0, sizeof(pfd));
        pfd.nSize = sizeof(pfd);
        pfd.nVersion = 1;
        pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
        // Composition with the desktop matters only to a window, so full screen does not ask for
        // it.
        if (!fullscreen)
            pfd.dwFlags |= PFD_SUPPORT_COMPOSITION_BIT;
        glw.config->stereoEnabled = 0;
        if (r_stereoEnabled->integer) {
            Com_Print("...attempting to use stereo\n");
            pfd.dwFlags |= PFD_STEREO;
            glw.config->stereoEnabled = 1;
        }
        pfd.iPixelType = PFD_TYPE_RGBA;
        pfd.cColorBits = (BYTE)colorBits;
        pfd.cDepthBits = (BYTE)depthBits;
        pfd.cStencilBits = (BYTE)stencilBits;
        int result = GLW_MakeContext(&pfd);
        // A context failure is not retried, because by then the window's pixel format is fixed and
        // asking for fewer bits could not change it.
        if (result == 2) {
            Com_Print("^3...failed hard\n");
            GLW_DestroyWindow();
            return false;
        }
        if (result == 0)
            break;
        // A retry is pointless when it would ask for the same thing. With r_colorbits at 32 on a
        // 32-bit desktop, 8 stencil bits earn a second try without them, but 0 stencil bits give
        // up at once.
        if (attempt == 1 || (Cvar_IntegerValue("r_colorbits") == glw.monitor.bitsPerPixel && stencilBits == 0)) {
            Com_Print("...failed to find an appropriate PIXELFORMAT\n");
            GLW_DestroyWindow();
            return false;
        }
        if (colorBits > glw.monitor.bitsPerPixel)
            colorBits = glw.monitor.bitsPerPixel;
        stencilBits = 0;
    }
    // Stereo was only requested, and the chosen format may lack it. The setting is corrected from
    // the descriptor that GLW_MakeContext filled in.
    if (glw.config->stereoEnabled && !(glw.pfd.dwFlags & PFD_STEREO)) {
        Com_Print("...failed to select stereo pixel format\n");
        glw.config->stereoEnabled = 0;
    }
    glw.config->colorBits = glw.pfd.cColorBits;
    glw.config->depthBits = glw.pfd.cDepthBits;
    glw.config->stencilBits = glw.pfd.cStencilBits;
    return true;
}

static bool GLW_LoadDriver(const char *name) {
    char lower[256];
    Y_strncpyz(lower, name, sizeof(lower));
    Y_strlwr(lower);
    // r_maskMinidriver has any other library recorded as type 0 too; it does not change which
    // library is loaded.
    if (!strcmp(lower, "opengl32") || r_maskMinidriver->integer) {
        glw.config->driverType = 0;
    } else {
        glw.config->driverType = 1;
        Com_Print("...assuming '%s' is a standalone driver\n", lower);
    }
    if (YGL_Init(lower)) {
        int mode = Cvar_IntegerValue("r_mode");
        int bits = Cvar_IntegerValue("r_colorbits");
        bool fullscreen = Cvar_IntegerValue("r_fullscreen") != 0;
        if (GLW_SetModeChecked(mode, Cvar_StringValue("r_modeFullscreen"), bits, fullscreen))
            return true;
        // The fall-back, unless it is what was just tried.
        if (!(bits == 16 && fullscreen && mode == 3) && GLW_SetModeChecked(3, "", 16, true))
            return true;
    }
    // The library must be unloaded here, or YGL_Init would keep it when GLW_StartOpenGL tries
    // another name.
    YGL_Shutdown(1);
    return false;
}

// [SECTION] seam

void GLW_StartOpenGL(GLConfiguration *config) {
    Com_Print("Initializing OpenGL subsystem\n");
    r_maskMinidriver = Cvar("r_maskMinidriver", "0", CVAR_LATCH);
    r_stereoEnabled = Cvar("r_stereoEnabled", "0", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_ND);
    r_verbose = Cvar("r_verbose", "0", 0);
    r_noborder = Cvar("r_noborder", "0", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_ND);
    Cvar_SetValidation(r_noborder, "0", "1", CV_INTEGER);
    glw.config = config;
    ConsoleVariable *driver = Cvar("r_glDriver", "opengl32", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_ND);
    if (!GLW_LoadDriver(driver->string)) {
        // The standard driver is tried only if it was not the one that just failed. On success its
        // name is stored and the change mark cleared, so the setting names the driver in use and
        // does not look newly altered.
        if (Y_stricmp(driver->string, "opengl32") && GLW_LoadDriver("opengl32")) {
            Cvar_Set("r_glDriver", "opengl32");
            driver->modified = 0;
        } else {
            Com_Error(ERROR_FATAL, "GLW_StartOpenGL() - could not load OpenGL subsystem\n");
        }
    }
    config->hardwareType = 0;
    // Extension entries can be looked up only while a context is current, so this has to wait for
    // GLW_LoadDriver.
    wgl.wglSwapIntervalEXT = (SwapIntervalFn)GLW_GetProcAddress("wglSwapIntervalEXT");
    if (wgl.wglSwapIntervalEXT) {
        Com_Print("...using WGL_EXT_swap_control\n");
        // The mark makes the first GLimp_EndFrame pass the interval to the driver even though
        // nobody changed it.
        Cvar("r_swapInterval", "0", CVAR_ARCHIVE | CVAR_ARCHIVE_ND)->modified = 1;
    } else {
        Com_Print("...WGL_EXT_swap_control not found\n");
    }
    // The window was created without WS_VISIBLE and stays hidden until all of start-up has
    // succeeded.
    ShowWindow(sysMainWindow, SW_SHOW);
}

void GLimp_EndFrame(void) {
    ConsoleVariable *interval = Cvar("r_swapInterval", "0", CVAR_ARCHIVE | CVAR_ARCHIVE_ND);
    if (interval->modified) {
        interval->modified = 0;
        if (wgl.wglSwapIntervalEXT)
            wgl.wglSwapIntervalEXT(interval->integer);
    }
    // When drawing goes straight to the front buffer there is nothing to swap. A failed swap
    // otherwise ends the program's run with a fatal error.
    if (Y_stricmp(Cvar_StringValue("r_drawBuffer"), "GL_FRONT") && !SwapBuffers(glw.hdc))
        Com_Error(ERROR_FATAL, "GLimp_EndFrame() - SwapBuffers() failed!\n");
}

void GLW_ShutdownOpenGL(int unloadDriver) {
    // The table is empty before start-up and after a shut-down, so a repeated call does nothing.
    if (!wgl.wglMakeCurrent)
        return;
    Com_Print("Shutting down OpenGL subsystem\n");
    if (glw.gammaApplied) {
        GLW_RestoreGammaRamp();
        // Cleared even if the restore failed, so a later start does not take the old ramp for its
        // own.
        glw.gammaApplied = false;
    }
    Com_Print("...wglMakeCurrent( NULL, NULL ): %s\n", wgl.wglMakeCurrent(nullptr, nullptr) ? "success" : "failed");
    if (glw.hglrc) {
        Com_Print("...deleting GL context: %s\n", wgl.wglDeleteContext(glw.hglrc) ? "success" : "failed");
        glw.hglrc = nullptr;
    }
    if (glw.hdc) {
        Com_Print("...releasing DC: %s\n", ReleaseDC(sysMainWindow, glw.hdc) ? "success" : "failed");
        glw.hdc = nullptr;
    }
    if (sysMainWindow) {
        Com_Print("...destroying window\n");
        // The context and device context are already null here, so this call only removes the
        // window and clears the pixel format flag.
        GLW_DestroyWindow();
    }
    // The display mode changes back only after the window is gone, so the full-screen window does
    // not live through the switch.
    if (sysFullscreen) {
        GLW_RestoreDisplaySettings(1);
        sysFullscreen = false;
    }
    // This comes last because the steps above still call through the table it empties.
    YGL_Shutdown(unloadDriver);
}
