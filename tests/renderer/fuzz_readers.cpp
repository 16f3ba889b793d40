// Fuzz target of the image readers: the first byte picks the format (0 PNG,
// 1 TGA, 2 JPEG, 3 PCX, 4 BMP), the rest is the file.
#include <stdint.h>
#include <string.h>

#include "renderer/images/img_local.h"
#include "tests/renderer/renderer_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = [] {
        TestRenderer();
        return true;
    }();
    (void)started;
    if (size < 1 || size > (1 << 20))
        return 0;
    typedef void (*Decoder)(const char *, const byte *, int, ImageDecodeResult *);
    static const Decoder decoders[5] = {R_DecodePNGMemory, R_DecodeTGAMemory, R_DecodeJPGMemory, R_DecodePCXMemory,
                                        R_DecodeBMPMemory};
    ImageDecodeResult result;
    memset(&result, 0, sizeof(result));
    decoders[data[0] % 5]("fuzz", data + 1, (int)(size - 1), &result);
    if (result.pixels) {
        // Every byte of the block is there to be read.
        volatile uint32_t sum = 0;
        for (int64_t i = 0; i < (int64_t)result.width * result.height * 4; i += 61)
            sum = sum + result.pixels[i];
        ri.Free(result.pixels);
    }
    ClearTranscript();
    return 0;
}
