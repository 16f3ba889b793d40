// The GL window seam: what the platform gives the renderer through import slots
// 41 to 46 (the client puts these functions in the table). Windows builds a
// window, a pixel format and a WGL context (platform/windows/win_glimp.cpp);
// the native host opens a surfaceless EGL context (platform/posix/glw_egl.cpp).
// Calls up to the client and the renderer go through glw_hooks.
#pragma once

#include <stdint.h>

struct GLConfiguration;

struct GLWindowHooks {
    // CL_LookupVideoMode: width, height and aspect of a mode; 0 for an unknown mode.
    int (*lookupVideoMode)(int *width, int *height, float *windowAspect, int mode, const char *modeText,
                           int monitorWidth, int monitorHeight, int fullscreen);
    // The renderer's RE_ApplyColorMappings (export slot 33), null until it runs.
    void (*applyColorMappings)(void);
};
extern GLWindowHooks glw_hooks;

void  GLW_StartOpenGL(GLConfiguration *config);   // slot 41: ERROR_FATAL when nothing works
void  GLW_ShutdownOpenGL(int unloadDriver);       // slot 42
void  GLimp_EndFrame(void);                       // slot 43: ERROR_FATAL when the swap fails
void  GLW_InitGamma(GLConfiguration *config);     // slot 44: sets deviceSupportsGamma
void  GLW_SetGammaRamp(const uint8_t *red, const uint8_t *green, const uint8_t *blue);   // slot 45
void *GLW_GetProcAddress(const char *name);       // slot 46: null when absent
void  GLW_RestoreGammaRamp(void);                 // puts the saved ramp back

// Gamma arithmetic (pure): the renderer's three 8-bit tables widened to 16 bits,
// clamped in the lower half and made non-decreasing, as the device receives them.
void  GLW_BuildGammaRamp(const uint8_t *red, const uint8_t *green, const uint8_t *blue, uint16_t ramp[3][256]);
// 1 when a device ramp read at start-up is usable: entry 0 below entry 255 in
// every channel (by their high bytes).
int   GLW_GammaRampUsable(const uint16_t ramp[3][256]);
// 1 when the saved ramp looks already altered (red entry 181 at full): restoring
// then uses a linear ramp.
int   GLW_GammaRampSuspicious(const uint16_t ramp[3][256]);
