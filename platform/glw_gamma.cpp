// Gamma ramp arithmetic shared by both GL window layers: widening, the clamp that
// keeps the lower half from washing out, and the checks of a saved ramp.
#include "platform/glw.h"

void GLW_BuildGammaRamp(const uint8_t *red, const uint8_t *green, const uint8_t *blue, uint16_t ramp[3][256]) {
    const uint8_t *tables[3] = {red, green, blue};
    for (int c = 0; c < 3; c++) {
        for (int i = 0; i < 256; i++)
            ramp[c][i] = (uint16_t)(tables[c][i] * 257);
        for (int i = 0; i < 128; i++) {
            int limit = 0x8000 + i * 256;
            if (ramp[c][i] > limit)
                ramp[c][i] = (uint16_t)limit;
        }
        if (ramp[c][127] > 0xFE00)
            ramp[c][127] = 0xFE00;
        for (int i = 1; i < 256; i++)
            if (ramp[c][i] < ramp[c][i - 1])
                ramp[c][i] = ramp[c][i - 1];
    }
}

int GLW_GammaRampUsable(const uint16_t ramp[3][256]) {
    for (int c = 0; c < 3; c++)
        if ((ramp[c][0] >> 8) >= (ramp[c][255] >> 8))
            return 0;
    return 1;
}

int GLW_GammaRampSuspicious(const uint16_t ramp[3][256]) { return (ramp[0][181] >> 8) == 255; }
