// Hardware gamma through the device gamma ramp of the monitor that shows the game:
// saved at GL start-up, set from the renderer's tables while the window is
// active, put back whenever the game leaves the screen.
#include "platform/windows/win_glw.h"

#include <string.h>

#include "core/core.h"
#include "core/sys.h"
#include "platform/glw.h"
#include "renderer/tr_public.h"

namespace {

// A device context for the current monitor (or the desktop's); released by GammaDC_Release.
HDC GammaDC_Take(bool *created) {
    if (glw.monitor.device[0]) {
        *created = true;
        return CreateDCA("DISPLAY", glw.monitor.device, nullptr, nullptr);
    }
    *created = false;
    return GetDC(GetDesktopWindow());
}

void GammaDC_Release(HDC hdc, bool created) {
    if (!hdc)
        return;
    if (created)
        DeleteDC(hdc);
    else
        ReleaseDC(GetDesktopWindow(), hdc);
}

}  // namespace

void GLW_SaveGammaRamp(void) {
    bool created;
    HDC hdc = GammaDC_Take(&created);
    if (hdc)
        GetDeviceGammaRamp(hdc, glw.savedRamp);
    GammaDC_Release(hdc, created);
}

void GLW_InitGamma(GLConfiguration *config) {
    config->deviceSupportsGamma = 0;
    bool created;
    HDC hdc = GammaDC_Take(&created);
    BOOL read = hdc && GetDeviceGammaRamp(hdc, glw.savedRamp);
    GammaDC_Release(hdc, created);
    if (!read)
        return;
    sysRestoreGammaRamp = GLW_RestoreGammaRamp;
    config->deviceSupportsGamma = 1;
    uint16_t ramp[3][256];
    memcpy(ramp, glw.savedRamp, sizeof(ramp));
    if (!GLW_GammaRampUsable(ramp)) {
        config->deviceSupportsGamma = 0;
        Com_Print("^3WARNING: device has broken gamma support\n");
    }
    if (GLW_GammaRampSuspicious(ramp)) {
        Com_Print("^3WARNING: suspicious gamma tables, using linear ramp for restoration\n");
        for (int c = 0; c < 3; c++)
            for (int i = 0; i < 256; i++)
                glw.savedRamp[c][i] = (WORD)(i * 256);
    }
}

void GLW_SetGammaRamp(const uint8_t *red, const uint8_t *green, const uint8_t *blue) {
    if (!windowActive)
        return;
    uint16_t ramp[3][256];
    GLW_BuildGammaRamp(red, green, blue, ramp);
    Com_DeveloperPrint("performing gamma clamp.\n");
    bool created = false;
    HDC hdc = glw.monitor.device[0] ? CreateDCA("DISPLAY", glw.monitor.device, nullptr, nullptr) : glw.hdc;
    created = glw.monitor.device[0] != 0;
    if (hdc && SetDeviceGammaRamp(hdc, ramp))
        glw.gammaApplied = true;
    else
        Com_Print("^3SetDeviceGammaRamp failed.\n");
    if (created && hdc)
        DeleteDC(hdc);
}

void GLW_RestoreGammaRamp(void) {
    bool created;
    HDC hdc = GammaDC_Take(&created);
    if (hdc && SetDeviceGammaRamp(hdc, glw.savedRamp))
        glw.gammaApplied = false;
    GammaDC_Release(hdc, created);
}
