// PCX reader: 8-bit run-length images with the 256-colour palette at the end.
#include "renderer/images/img_local.h"

// Turns the bytes of a PCX file into RGBA. The header is validated first, then the run-length data
// is expanded into a temporary block of one palette index per pixel, and the palette is located by
// counting back from the end of the file. The RGBA block is allocated only after those checks, so
// a failure has at most the index block to free.
enum { PCX_HEADER = 128, PCX_MAX_SIZE = 1023, PCX_PALETTE = 768 };

void R_DecodePCXMemory(const char *name, const byte *data, int length, ImageDecodeResult *out) {
    if (length < PCX_HEADER) {
        ri.Print(PRINT_ALL, "PCX truncated: %s\n", name);
        return;
    }
    int xmax = (int16_t)(data[8] | (data[9] << 8));
    int ymax = (int16_t)(data[10] | (data[11] << 8));
    int width = xmax + 1, height = ymax + 1;
    // xmax and ymax are signed: a negative size is refused with the oversized ones.
    if (data[0] != 10 || data[1] != 5 || data[2] != 1 || data[3] != 8 || data[65] != 1 || width < 1 ||
        height < 1 || width > PCX_MAX_SIZE || height > PCX_MAX_SIZE) {
        ri.Print(PRINT_ALL, "Bad or unsupported pcx file %s (%dx%d@%d)\n", name, width, height, data[3]);
        return;
    }
    int count = width * height;
    byte *indexes = (byte *)ri.Malloc(count);
    const byte *src = data + PCX_HEADER;
    const byte *end = data + length;
    int filled = 0;
    while (filled < count) {
        if (src >= end)
            break;
        int b = *src++;
        int run = 1;
        // The top two bits mark a run: 0xC5 followed by 7 gives five pixels of index 7. An index
        // of 192 or more therefore has to be stored as a run, even for a single pixel.
        if (b >= 192) {
            run = b & 0x3F;
            if (src >= end) {
                src = end + 1;   // the run's value is missing
                break;
            }
            b = *src++;
        }
        // A run never writes past the last index.
        if (run > count - filled)
            run = count - filled;
        memset(indexes + filled, b, run);
        filled += run;
    }
    if (filled < count || src > end) {
        ri.Print(PRINT_ALL, "PCX file truncated: %s\n", name);
        ri.Free(indexes);
        return;
    }
    int64_t marker = (int64_t)length - PCX_PALETTE - 1;
    // The marker must lie at or after the first unread byte, so consumed pixel data is not taken
    // for a palette. With length 1000 it is expected at offset 231.
    if (marker < src - data || data[marker] != 12) {
        ri.Print(PRINT_ALL, "PCX missing palette: %s\n", name);
        ri.Free(indexes);
        return;
    }
    const byte *palette = data + length - PCX_PALETTE;
    byte *pic = R_ImageAllocate(out, width, height);
    for (int i = 0; i < count; i++) {
        pic[i * 4 + 0] = palette[indexes[i] * 3 + 0];
        pic[i * 4 + 1] = palette[indexes[i] * 3 + 1];
        pic[i * 4 + 2] = palette[indexes[i] * 3 + 2];
        pic[i * 4 + 3] = 255;
    }
    ri.Free(indexes);
    out->width = width;
    out->height = height;
}
