// The native host's GL window: a compatibility-profile OpenGL context on a
// surfaceless EGL display (Mesa llvmpipe needs no display server), drawing into
// a pbuffer of the video mode's size that stays readable after each frame.
#include "platform/posix/glw_egl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <string.h>

#include "core/core.h"
#include "platform/glw.h"
#include "renderer/tr_public.h"

// Creates an offscreen OpenGL context, presents its frames and imitates a display's gamma ramp in
// memory. GLW_StartOpenGL picks the size, then opens the display, config, pbuffer and context in
// that order, and GLW_ShutdownOpenGL undoes them. Both halves keep their state in the one egl
// record. For gamma, GLW_SetFakeGammaDevice loads a device, GLW_InitGamma saves its ramp,
// GLW_SetGammaRamp replaces it and GLW_RestoreGammaRamp puts the saved one back, which shutdown
// also does.
GLWindowHooks glw_hooks;

namespace {

struct EglState {
    EGLDisplay display;
    EGLSurface surface;
    EGLContext context;
    // Set once eglInitialize succeeds; GLW_ShutdownOpenGL does nothing while it is false.
    bool       initialized;
    // The stand-in gamma device.
    bool       gammaDevice;
    bool       refuseGamma;
    // deviceRamp is what the device holds now, savedRamp what a restore writes back.
    uint16_t   deviceRamp[3][256];
    uint16_t   savedRamp[3][256];
    int        gammaSets;
    // True from a successful set until the restore, so a ramp nobody changed is not rewritten.
    bool       gammaApplied;
};
EglState egl = {EGL_NO_DISPLAY, EGL_NO_SURFACE, EGL_NO_CONTEXT};

EGLDisplay GLW_OpenDisplay(void) {
    // An extension entry point, so it is looked up at run time; if the lookup gives null, the
    // default display below is used.
    auto getPlatformDisplay = (PFNEGLGETPLATFORMDISPLAYEXTPROC)eglGetProcAddress("eglGetPlatformDisplayEXT");
    EGLDisplay display = EGL_NO_DISPLAY;
    if (getPlatformDisplay)
        display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY)
        display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    return display;
}

void GLW_Fail(const char *what) {
    // The error is read before the shutdown, whose own EGL calls would replace it.
    Com_Print("...%s failed (EGL error 0x%x)\n", what, (unsigned)eglGetError());
    GLW_ShutdownOpenGL(1);
    Com_Error(ERROR_FATAL, "GLW_StartOpenGL() - could not load OpenGL subsystem\n");
}

}  // namespace

void GLW_StartOpenGL(GLConfiguration *config) {
    Com_Print("Initializing OpenGL subsystem\n");
    ConsoleVariable *mode = Cvar_Get("r_mode", "-2", CVAR_ARCHIVE | CVAR_LATCH);
    // Marked as modified so that the first GLimp_EndFrame applies the interval to the new context.
    Cvar_Get("r_swapInterval", "0", CVAR_ARCHIVE | CVAR_ARCHIVE_ND)->modified = 1;
    int width = 640, height = 480;
    float aspect = 640.0f / 480.0f;
    // Without a hook the 640 by 480 defaults stand; with one, a false answer means the mode is
    // invalid and ends the start-up.
    if (glw_hooks.lookupVideoMode &&
        !glw_hooks.lookupVideoMode(&width, &height, &aspect, mode->integer, "", 0, 0, 0)) {
        Com_Print("...setting mode %d: invalid mode\n", mode->integer);
        Com_Error(ERROR_FATAL, "GLW_StartOpenGL() - could not load OpenGL subsystem\n");
    }
    Com_Print("...setting mode %d: %d %d W\n", mode->integer, width, height);

    // A shutdown that kept the driver leaves the display here for reuse.
    if (egl.display == EGL_NO_DISPLAY)
        egl.display = GLW_OpenDisplay();
    EGLint major = 0, minor = 0;
    if (egl.display == EGL_NO_DISPLAY || !eglInitialize(egl.display, &major, &minor))
        GLW_Fail("eglInitialize");
    egl.initialized = true;
    // The sizes are minimums, so the chosen config may have more bits; the real numbers are read
    // back further down.
    const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                 EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                 EGL_DEPTH_SIZE, 24, EGL_STENCIL_SIZE, 8, EGL_NONE};
    EGLConfig chosen;
    EGLint count = 0;
    if (!eglChooseConfig(egl.display, attributes, &chosen, 1, &count) || count < 1)
        GLW_Fail("eglChooseConfig");
    // Has to come before eglCreateContext, because EGL's default API is OpenGL ES.
    if (!eglBindAPI(EGL_OPENGL_API))
        GLW_Fail("eglBindAPI");
    const EGLint surfaceAttributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    egl.surface = eglCreatePbufferSurface(egl.display, chosen, surfaceAttributes);
    if (egl.surface == EGL_NO_SURFACE)
        GLW_Fail("eglCreatePbufferSurface");
    // No profile asked for: a compatibility context, with the fixed-function calls.
    egl.context = eglCreateContext(egl.display, chosen, EGL_NO_CONTEXT, nullptr);
    if (egl.context == EGL_NO_CONTEXT)
        GLW_Fail("eglCreateContext");
    if (!eglMakeCurrent(egl.display, egl.surface, egl.surface, egl.context))
        GLW_Fail("eglMakeCurrent");
    Com_Print("...created EGL pbuffer context (EGL %d.%d)\n", major, minor);

    EGLint red = 0, green = 0, blue = 0, alpha = 0, depth = 0, stencil = 0;
    eglGetConfigAttrib(egl.display, chosen, EGL_RED_SIZE, &red);
    eglGetConfigAttrib(egl.display, chosen, EGL_GREEN_SIZE, &green);
    eglGetConfigAttrib(egl.display, chosen, EGL_BLUE_SIZE, &blue);
    eglGetConfigAttrib(egl.display, chosen, EGL_ALPHA_SIZE, &alpha);
    eglGetConfigAttrib(egl.display, chosen, EGL_DEPTH_SIZE, &depth);
    eglGetConfigAttrib(egl.display, chosen, EGL_STENCIL_SIZE, &stencil);
    // Alpha is counted too: four channels of 8 bits give 32.
    config->colorBits = red + green + blue + alpha;
    config->depthBits = depth;
    config->stencilBits = stencil;
    config->driverType = 0;
    config->hardwareType = 0;
    config->vidWidth = width;
    config->vidHeight = height;
    config->windowAspect = aspect;
    config->displayFrequency = 0;
    config->isFullscreen = 0;
    config->stereoEnabled = 0;
}

void GLW_ShutdownOpenGL(int unloadDriver) {
    if (!egl.initialized)
        return;
    Com_Print("Shutting down OpenGL subsystem\n");
    GLW_RestoreGammaRamp();
    // The context is released first, since EGL puts off destroying one that is still current.
    eglMakeCurrent(egl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (egl.context != EGL_NO_CONTEXT)
        eglDestroyContext(egl.display, egl.context);
    if (egl.surface != EGL_NO_SURFACE)
        eglDestroySurface(egl.display, egl.surface);
    egl.context = EGL_NO_CONTEXT;
    egl.surface = EGL_NO_SURFACE;
    egl.initialized = false;
    // The display (and the driver with it) stays up unless the driver is unloaded.
    if (unloadDriver) {
        eglTerminate(egl.display);
        egl.display = EGL_NO_DISPLAY;
    }
}

void GLimp_EndFrame(void) {
    ConsoleVariable *interval = Cvar_Get("r_swapInterval", "0", CVAR_ARCHIVE | CVAR_ARCHIVE_ND);
    // The interval is passed on only after a change, not every frame.
    if (interval->modified) {
        interval->modified = 0;
        eglSwapInterval(egl.display, interval->integer);
    }
    // Y_stricmp gives 0 on a match, so drawing to GL_FRONT skips the swap. Any other buffer swaps,
    // and a failed swap is fatal.
    if (Y_stricmp(Cvar_StringValue("r_drawBuffer"), "GL_FRONT") && !eglSwapBuffers(egl.display, egl.surface))
        Com_Error(ERROR_FATAL, "GLimp_EndFrame() - SwapBuffers() failed!\n");
}

void *GLW_GetProcAddress(const char *name) { return (void *)eglGetProcAddress(name); }

void GLW_InitGamma(GLConfiguration *config) {
    config->deviceSupportsGamma = 0;
    if (!egl.gammaDevice)
        return;
    // Saved before any set can change it, so GLW_InitGamma has to run before the first
    // GLW_SetGammaRamp.
    memcpy(egl.savedRamp, egl.deviceRamp, sizeof(egl.savedRamp));
    config->deviceSupportsGamma = 1;
    if (!GLW_GammaRampUsable(egl.savedRamp)) {
        config->deviceSupportsGamma = 0;
        Com_Print("^3WARNING: device has broken gamma support\n");
    }
    // Only the copy used for restoring is replaced; the device keeps its ramp and the support flag
    // stays as decided above.
    if (GLW_GammaRampSuspicious(egl.savedRamp)) {
        Com_Print("^3WARNING: suspicious gamma tables, using linear ramp for restoration\n");
        // Entry 1 becomes 256 and entry 255 becomes 65280.
        for (int c = 0; c < 3; c++)
            for (int i = 0; i < 256; i++)
                egl.savedRamp[c][i] = (uint16_t)(i * 256);
    }
}

void GLW_SetGammaRamp(const uint8_t *red, const uint8_t *green, const uint8_t *blue) {
    if (!egl.gammaDevice)
        return;
    uint16_t ramp[3][256];
    GLW_BuildGammaRamp(red, green, blue, ramp);
    Com_DeveloperPrint("performing gamma clamp.\n");
    // A refused set leaves the ramp, the count and gammaApplied untouched, so there is nothing to
    // restore.
    if (egl.refuseGamma) {
        Com_Print("^3SetDeviceGammaRamp failed.\n");
        return;
    }
    memcpy(egl.deviceRamp, ramp, sizeof(ramp));
    egl.gammaSets++;
    egl.gammaApplied = true;
}

void GLW_RestoreGammaRamp(void) {
    if (!egl.gammaApplied)
        return;
    memcpy(egl.deviceRamp, egl.savedRamp, sizeof(egl.deviceRamp));
    egl.gammaApplied = false;
}

void GLW_SetFakeGammaDevice(const uint16_t (*startRamp)[256], int refuseSets) {
    egl.gammaDevice = startRamp != nullptr;
    egl.refuseGamma = refuseSets != 0;
    egl.gammaSets = 0;
    // Forgets an earlier set, so a later restore cannot write the old device's saved ramp over the
    // new one.
    egl.gammaApplied = false;
    if (startRamp)
        memcpy(egl.deviceRamp, startRamp, sizeof(egl.deviceRamp));
}

int GLW_FakeGammaRamp(uint16_t ramp[3][256]) {
    // Copies the ramp even when the device is turned off; the count starts again at each
    // GLW_SetFakeGammaDevice.
    memcpy(ramp, egl.deviceRamp, sizeof(egl.deviceRamp));
    return egl.gammaSets;
}
