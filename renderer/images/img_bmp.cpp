// BMP reader: uncompressed Windows bitmaps of 8 (palette), 16, 24 and 32 bits.
#include "renderer/images/img_local.h"

// The 54 bytes are the 14-byte file header and the 40-byte info header; the palette has 256
// entries of 4 bytes.
enum { BMP_HEADER = 54, BMP_PALETTE_END = 54 + 1024 };

// Reads the header fields by fixed offset, refuses whatever it cannot decode, and only then
// allocates and converts to four bytes per pixel in the order red, green, blue, alpha. Every
// failure returns before the allocation.
void R_DecodeBMPMemory(const char *name, const byte *data, int length, ImageDecodeResult *out) {
    ByteReader r;
    ByteReader_Init(&r, data, length);
    // Covers all the fixed header reads below, the last of which ends at byte 34.
    if (length < BMP_HEADER) {
        R_ImageDecodeFail(out, "LoadBMP: header too short (%s)", name);
        return;
    }
    int id0 = data[0], id1 = data[1];
    r.pos = 2;
    uint32_t fileSize = ByteReader_Little32(&r);
    r.pos = 10;
    uint32_t dataOffset = ByteReader_Little32(&r);
    r.pos = 18;
    int32_t width = (int32_t)ByteReader_Little32(&r);
    int32_t height = (int32_t)ByteReader_Little32(&r);
    r.pos = 28;
    uint32_t bitsPerPixel = ByteReader_Little16(&r);
    uint32_t compression = ByteReader_Little32(&r);
    // The palette is taken to follow the 54 header bytes directly, so all 1078 bytes must be there
    // before a pixel can index it.
    if (bitsPerPixel == 8 && length < BMP_PALETTE_END) {
        R_ImageDecodeFail(out, "LoadBMP: header too short (%s)", name);
        return;
    }
    // Keeps the count of available bytes below from going negative.
    if (dataOffset > (uint32_t)length) {
        R_ImageDecodeFail(out, "LoadBMP: invalid offset value in header (%s)", name);
        return;
    }
    if (id0 != 'B' || id1 != 'M') {
        R_ImageDecodeFail(out, "LoadBMP: only Windows-style BMP files supported (%s)", name);
        return;
    }
    if (fileSize != (uint32_t)length) {
        R_ImageDecodeFail(out, "LoadBMP: header size does not match file size (%u vs. %u) (%s)", fileSize,
                          (uint32_t)length, name);
        return;
    }
    if (compression != 0) {
        R_ImageDecodeFail(out, "LoadBMP: only uncompressed BMP files supported (%s)", name);
        return;
    }
    if (bitsPerPixel < 8) {
        R_ImageDecodeFail(out, "LoadBMP: monochrome and 4-bit BMP files not supported (%s)", name);
        return;
    }
    if (bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32) {
        R_ImageDecodeFail(out, "LoadBMP: illegal pixel_size '%hu' in file '%s'", (unsigned short)bitsPerPixel, name);
        return;
    }
    // |INT_MIN| has no int value: refused with the other bad sizes.
    int64_t rows = height < 0 ? -(int64_t)height : height;
    // Computed in 64 bits, because two large 32-bit sizes would overflow an int before the limits
    // are tested.
    int64_t pixels = (int64_t)width * rows;
    if (width <= 0 || rows == 0 || rows > 0x7FFFFFFF || pixels >= 0x20000000 || pixels > IMAGE_MAX_PIXELS) {
        R_ImageDecodeFail(out, "LoadBMP: %s has an invalid image size", name);
        return;
    }
    int64_t pixelBytes = bitsPerPixel / 8;
    int64_t packedRow = width * pixelBytes;
    // Rounds up to a multiple of 4: three 24-bit pixels take 9 bytes and are padded to 12.
    int64_t paddedRow = (packedRow + 3) & ~(int64_t)3;
    int64_t available = length - (int64_t)dataOffset;
    // Packed rows are the least the file can hold, so anything shorter would be read past its end.
    if (packedRow * rows > available) {
        R_ImageDecodeFail(out, "LoadBMP: file truncated (%s)", name);
        return;
    }
    // Standard files pad rows to 4 bytes (so do our own screenshots); a file too
    // short for padded rows is read packed.
    int64_t rowStride = paddedRow * rows <= available ? paddedRow : packedRow;

    byte *pic = R_ImageAllocate(out, width, (int)rows);
    const byte *palette = data + BMP_HEADER;
    for (int64_t y = 0; y < rows; y++) {
        // The first row read becomes the last row of the output.
        const byte *src = data + dataOffset + y * rowStride;
        // With 4 rows, y = 0 writes row 3 and y = 3 writes row 0.
        byte *dst = pic + (rows - 1 - y) * width * 4;
        for (int32_t x = 0; x < width; x++, dst += 4) {
            switch (bitsPerPixel) {
            case 8: {
                // Palette entries are stored blue, green, red and an unused byte. Index 255 is the
                // last one and ends exactly at BMP_PALETTE_END.
                const byte *entry = palette + src[0] * 4;
                dst[0] = entry[2];
                dst[1] = entry[1];
                dst[2] = entry[0];
                dst[3] = 255;
                src += 1;
                break;
            }
            case 16: {
                // Five bits per colour, with the top bit ignored. 0x7C00 >> 7 is 0xF8, so full red
                // becomes 248, not 255, as the low three bits stay zero.
                unsigned v = src[0] | (src[1] << 8);
                dst[0] = (byte)((v >> 7) & 0xF8);
                dst[1] = (byte)((v >> 2) & 0xF8);
                dst[2] = (byte)((v << 3) & 0xFF);
                dst[3] = 255;
                src += 2;
                break;
            }
            case 24:
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
                dst[3] = 255;
                src += 3;
                break;
            // Only 32 bits can get here after the checks above; alpha is taken from the file, not
            // set to 255.
            default:
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
                dst[3] = src[3];
                src += 4;
                break;
            }
        }
    }
    out->width = width;
    out->height = (int)rows;
}
