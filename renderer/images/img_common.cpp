// What the readers share: taking the file from the search path, running a memory
// decoder over it and raising a decoder's drop error only once the file is back.
#include "renderer/images/img_local.h"

#include <stdio.h>

// Turns decoders that work on bytes in memory into readers that load a named file. Each reader
// passes its format's decoder to one shared routine, which loads the file, runs the decoder over a
// zeroed result, frees the file, and then raises the decoder's message or hands over the pixels
// and size. Two helpers manage that result for the decoders: one stores the pixel block in it, the
// other records a message and drops the block.
void R_ImageDecodeFail(ImageDecodeResult *out, const char *format, ...) {
    va_list args;
    va_start(args, format);
    Y_vsnprintf(out->dropMessage, sizeof(out->dropMessage), format, args);
    va_end(args);
    if (out->pixels) {
        ri.Free(out->pixels);
        out->pixels = nullptr;
    }
}

byte *R_ImageAllocate(ImageDecodeResult *out, int width, int height) {
    // The product is an int: at IMAGE_MAX_PIXELS it is 0x10000000 bytes, which still fits.
    out->pixels = (byte *)ri.Malloc(width * height * 4);
    return out->pixels;
}

typedef void (*MemoryDecoder)(const char *name, const byte *data, int length, ImageDecodeResult *out);

// Outputs are cleared first and set only on success.
static void R_ReadImageFile(const char *name, MemoryDecoder decode, byte **pixels, int *width, int *height) {
    *pixels = nullptr;
    *width = 0;
    *height = 0;
    void *buffer = nullptr;
    int length = ri.FS_ReadFile(name, &buffer);
    if (length < 0 || !buffer)
        return;
    ImageDecodeResult result;
    // Zeroing lets a decoder return early without touching the result: an empty message means no
    // drop, null pixels a soft failure.
    memset(&result, 0, sizeof(result));
    decode(name, (const byte *)buffer, length, &result);
    ri.FS_FreeFile(buffer);
    if (result.dropMessage[0]) {
        if (result.pixels)
            ri.Free(result.pixels);
        ri.Error(ERROR_DROP, "%s", result.dropMessage);
    }
    // After a soft failure the outputs keep the null and zeros set on entry.
    if (!result.pixels)
        return;
    *pixels = result.pixels;
    *width = result.width;
    *height = result.height;
}

void DecodePNG(const char *name, byte **pixels, int *width, int *height) {
    R_ReadImageFile(name, R_DecodePNGMemory, pixels, width, height);
}
void LoadTGA(const char *name, byte **pixels, int *width, int *height) {
    R_ReadImageFile(name, R_DecodeTGAMemory, pixels, width, height);
}
void LoadJPG(const char *name, byte **pixels, int *width, int *height) {
    R_ReadImageFile(name, R_DecodeJPGMemory, pixels, width, height);
}
void DecodePCX(const char *name, byte **pixels, int *width, int *height) {
    R_ReadImageFile(name, R_DecodePCXMemory, pixels, width, height);
}
void LoadBMP(const char *name, byte **pixels, int *width, int *height) {
    R_ReadImageFile(name, R_DecodeBMPMemory, pixels, width, height);
}
