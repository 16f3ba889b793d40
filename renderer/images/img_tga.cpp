// TGA reader: types 2 (true colour), 3 (grey) and 10 (run-length true colour).
#include "renderer/images/img_local.h"

// Decodes a TGA held in memory to RGBA. The fixed header is read field by field, unsupported forms
// are refused with a drop message, and the remaining bytes are compared with the least the image
// needs before the pixel block is allocated. Pixels are then converted one at a time, directly or
// through run-length packets, filling the output from its last row upwards. Width and height are
// stored only once all pixels are written.
enum { TGA_HEADER = 18 };

// Colour pixels are stored blue first, so red and blue change places; grey is spread over three
// channels. The default case relies on the caller having limited pixelSize to 8, 24 or 32.
static void TGA_StorePixel(byte *out, const byte *in, int pixelSize) {
    switch (pixelSize) {
    case 8:
        out[0] = out[1] = out[2] = in[0];
        out[3] = 255;
        break;
    case 24:
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = 255;
        break;
    default:   // 32
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = in[3];
        break;
    }
}

void R_DecodeTGAMemory(const char *name, const byte *data, int length, ImageDecodeResult *out) {
    if (length < TGA_HEADER) {
        R_ImageDecodeFail(out, "LoadTGA: header too short (%s)", name);
        return;
    }
    ByteReader r;
    ByteReader_Init(&r, data, length);
    int idLength = ByteReader_Byte(&r);
    int colormapType = ByteReader_Byte(&r);
    int imageType = ByteReader_Byte(&r);
    ByteReader_Skip(&r, 9);   // colour map and origin: ignored
    int width = (int)ByteReader_Little16(&r);
    int height = (int)ByteReader_Little16(&r);
    int pixelSize = ByteReader_Byte(&r);
    int attributes = ByteReader_Byte(&r);

    if (imageType != 2 && imageType != 3 && imageType != 10) {
        R_ImageDecodeFail(out, "LoadTGA: Only type 2 (RGB), 3 (gray), and 10 (RGB) TGA images supported");
        return;
    }
    if (colormapType != 0) {
        R_ImageDecodeFail(out, "LoadTGA: colormaps not supported");
        return;
    }
    if ((imageType == 2 || imageType == 10) && pixelSize != 24 && pixelSize != 32) {
        R_ImageDecodeFail(out, "LoadTGA: Only 32 or 24 bit images supported (no colormaps)");
        return;
    }
    int64_t pixels = (int64_t)width * height;
    if (width == 0 || height == 0 || pixels > IMAGE_MAX_PIXELS) {
        R_ImageDecodeFail(out, "LoadTGA: %s has an invalid image size", name);
        return;
    }
    // The identification field sits between header and pixels, so after this skip r.pos is the
    // first pixel byte.
    if (!ByteReader_Skip(&r, idLength)) {
        R_ImageDecodeFail(out, "LoadTGA: header too short (%s)", name);
        return;
    }
    // Types 2 and 10 were already held to 24 or 32, so this check decides only for type 3.
    if (pixelSize != 8 && pixelSize != 24 && pixelSize != 32) {
        R_ImageDecodeFail(out, "LoadTGA: illegal pixel_size '%d' in file '%s'", pixelSize, name);
        return;
    }
    int pixelBytes = pixelSize / 8;
    // Refused before the block is taken: the file could not fill it.
    if (imageType == 10) {
        // The densest packet covers 128 pixels with a header byte and one pixel. For 300 pixels at
        // 24 bits that is 3 packets of 4 bytes, so at least 12.
        int64_t least = (pixels + 127) / 128 * (1 + pixelBytes);
        if (least > ByteReader_Remaining(&r)) {
            R_ImageDecodeFail(out, "LoadTGA: file truncated (%s)", name);
            return;
        }
    } else if (pixels * pixelBytes > ByteReader_Remaining(&r)) {
        R_ImageDecodeFail(out, "LoadTGA: file truncated (%s)", name);
        return;
    }

    byte *pic = R_ImageAllocate(out, width, height);
    const byte *src = data + r.pos;
    const byte *end = data + length;
    // The full size was checked above, so this loop need not test for the end; packets vary in
    // length and are checked one by one.
    if (imageType != 10) {
        // Bottom-up in the file: the first row read is the last row of the output.
        for (int row = height - 1; row >= 0; row--) {
            byte *dst = pic + (int64_t)row * width * 4;
            for (int column = 0; column < width; column++, src += pixelBytes, dst += 4)
                TGA_StorePixel(dst, src, pixelSize);
        }
    } else {
        int row = height - 1, column = 0;
        byte *dst = pic + (int64_t)row * width * 4;
        while (row >= 0) {
            if (src >= end) {
                // This also frees the partly filled block through out, so returning is enough.
                R_ImageDecodeFail(out, "LoadTGA: file truncated (%s)", name);
                return;
            }
            int header = *src++;
            // 0x82 repeats one pixel 3 times, while 0x02 is followed by 3 separate pixels.
            int count = (header & 0x7F) + 1;
            bool repeat = (header & 0x80) != 0;
            int64_t need = repeat ? pixelBytes : (int64_t)count * pixelBytes;
            if (need > end - src) {
                R_ImageDecodeFail(out, "LoadTGA: file truncated (%s)", name);
                return;
            }
            // Packets run across row ends into the next row.
            for (int i = 0; i < count && row >= 0; i++) {
                TGA_StorePixel(dst, src, pixelSize);
                if (!repeat)
                    src += pixelBytes;
                dst += 4;
                if (++column == width) {
                    column = 0;
                    row--;
                    // Past the top row, row is -1 and ends both loops, so surplus pixels of the
                    // last packet are dropped.
                    dst = row >= 0 ? pic + (int64_t)row * width * 4 : nullptr;
                }
            }
            // The repeated pixel was reread for each copy and is stepped over once here.
            if (repeat)
                src += pixelBytes;
        }
    }
    if (attributes & 0x20)
        ri.Print(PRINT_WARNING, "WARNING: '%s' TGA file header declares top-down image, ignoring\n", name);
    out->width = width;
    out->height = height;
}
