// The GL window's decisions that need no display: pixel-format ranking, the depth
// and stencil request, window placement and DPI-scale detection.
#include "platform/windows/win_glw.h"

#include "core/core.h"

// One pass keeps the best format so far. A property in which that format already equals the
// request gives no reason to replace it, and a full tie keeps the lower number.
int GLW_RankPixelFormats(const PIXELFORMATDESCRIPTOR *formats, int count, const PfdRequest *want) {
    int best = 0;
    for (int n = 1; n <= count; n++) {
        const PIXELFORMATDESCRIPTOR &f = formats[n - 1];
        if ((f.dwFlags & PFD_GENERIC_FORMAT) && !want->allowSoftware) {
            if (want->verbose)
                Com_Print("...PFD %d rejected, software acceleration\n", n);
            continue;
        }
        if (f.iPixelType != PFD_TYPE_RGBA) {
            if (want->verbose)
                Com_Print("...PFD %d rejected, not RGBA\n", n);
            continue;
        }
        if ((f.dwFlags & want->flags) != want->flags) {
            if (want->verbose)
                Com_Print("...PFD %d rejected, improper flags (%lx instead of %lx)\n", n, (unsigned long)f.dwFlags,
                          (unsigned long)want->flags);
            continue;
        }
        // Formats with 14 or fewer depth bits are dropped whatever depth was requested, while the
        // stencil minimum below applies only when stencil was asked for.
        if (f.cDepthBits <= 14)
            continue;
        if (want->stencilBits && f.cStencilBits <= 3)
            continue;
        if (!best) {
            best = n;
            continue;
        }
        const PIXELFORMATDESCRIPTOR &b = formats[best - 1];
        // With 32 colour bits wanted, a 24-bit format replaces a 16-bit one for being deeper, and
        // a 32-bit one then replaces that as the exact match.
        if (b.cColorBits != want->colorBits && (f.cColorBits > b.cColorBits || f.cColorBits == want->colorBits))
            best = n;
        else if (b.cDepthBits != want->depthBits && (f.cDepthBits == want->depthBits || f.cDepthBits > b.cDepthBits))
            best = n;
        else if (b.cStencilBits != want->stencilBits &&
                 (f.cStencilBits == want->stencilBits || (f.cStencilBits > b.cStencilBits && want->stencilBits)))
            best = n;
    }
    return best;
}

void GLW_DepthStencilRequest(int depthCvar, int stencilCvar, int colorBits, int *depthBits, int *stencilBits) {
    // An explicit depth of 24 keeps the stencil cvar and 16 forces stencil to 0. With no explicit
    // depth, 32 colour bits give a 24-bit depth buffer.
    if (depthCvar) {
        *depthBits = depthCvar;
        *stencilBits = depthCvar > 23 ? stencilCvar : 0;
    } else if (colorBits > 16) {
        *depthBits = 24;
        *stencilBits = stencilCvar;
    } else {
        *depthBits = 16;
        *stencilBits = 0;
    }
}

void GLW_PlaceWindow(int x0, int y0, int w, int h, int monitorX, int monitorY, int monitorWidth, int monitorHeight,
                     int *x, int *y) {
    *x = x0;
    *y = y0;
    // Past the right or bottom edge: moved back to touch it; a window larger than
    // the monitor ends at its top-left corner.
    if (*x + w > monitorX + monitorWidth)
        *x = monitorX + monitorWidth - w;
    if (*y + h > monitorY + monitorHeight)
        *y = monitorY + monitorHeight - h;
    // This must follow the right-edge step: on a 1920-wide monitor at 0, a 2560-wide window is
    // first moved to -640, then to 0.
    if (*x < monitorX)
        *x = monitorX;
    if (*y < monitorY)
        *y = monitorY;
}

// A 1920x1080 mode seen as a 1280x720 rectangle gives 150 on both axes, so the result is 150.
int GLW_DetectDpiScale(int rectWidth, int rectHeight, int modeWidth, int modeHeight) {
    if (rectWidth <= 0 || rectHeight <= 0)
        return 0;
    if (rectWidth >= modeWidth && rectHeight >= modeHeight)
        return 0;
    // The early return for sizes of zero or less protects these divisions. Percentages are
    // truncated to whole numbers before they are compared.
    int widthPercent = modeWidth * 100 / rectWidth, heightPercent = modeHeight * 100 / rectHeight;
    return widthPercent == heightPercent ? widthPercent : 0;
}
