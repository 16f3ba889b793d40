// The image file readers: one per format, each a decoder over a byte buffer (used
// by the file readers, the fuzz target and the benchmarks) and a reader that
// takes the file from the search path. Decoders print their soft failures and
// never raise: a failure that must become a drop error is handed back as text,
// so the file buffer is released before the error jumps.
#pragma once

#include "core/byte_reader.h"
#include "renderer/tr_local.h"

// The largest image any reader accepts: 8192 x 8192 texels (256 MiB of RGBA).
// Larger files are refused before anything is allocated for them.
constexpr int64_t IMAGE_MAX_PIXELS = 0x4000000;
static_assert(IMAGE_MAX_PIXELS * 4 <= 0x7FFFFFFF, "pixel blocks are sized with an int");

struct ImageDecodeResult {
    byte *pixels;            // width * height * 4 RGBA bytes from ri.Malloc, or null
    int   width;
    int   height;
    char  dropMessage[512];  // non-empty: the caller raises ERROR_DROP with this text
};

// The readers take their bytes through a ByteReader (core/byte_reader.h).
// Memory decoders (name is used only in messages).
void R_DecodePNGMemory(const char *name, const byte *data, int length, ImageDecodeResult *out);
void R_DecodeTGAMemory(const char *name, const byte *data, int length, ImageDecodeResult *out);
void R_DecodeJPGMemory(const char *name, const byte *data, int length, ImageDecodeResult *out);
void R_DecodePCXMemory(const char *name, const byte *data, int length, ImageDecodeResult *out);
void R_DecodeBMPMemory(const char *name, const byte *data, int length, ImageDecodeResult *out);

// File readers of the loader table: (name, pixels out, width out, height out).
// Pixels are zone memory (ri.Malloc) that the caller frees with ri.Free.
void DecodePNG(const char *name, byte **pixels, int *width, int *height);
void LoadTGA(const char *name, byte **pixels, int *width, int *height);
void LoadJPG(const char *name, byte **pixels, int *width, int *height);
void DecodePCX(const char *name, byte **pixels, int *width, int *height);
void LoadBMP(const char *name, byte **pixels, int *width, int *height);

// JPEG encoding: image rows of width * 3 bytes plus padding, stored bottom-up.
// Returns the bytes written, 0 after a library error or when the output does not fit.
int  CompressJPEGToBuffer(byte *output, int outputSize, int quality, int width, int height,
                          const byte *image, int padding);
void WriteJPEGFile(const char *name, int quality, int width, int height, const byte *image, int padding);

// Formats a drop message into out->dropMessage and releases the pixels, if any.
void R_ImageDecodeFail(ImageDecodeResult *out, const char *format, ...) Y_PRINTF(2, 3);
// Allocates width * height * 4 bytes for out (sizes checked by the caller).
byte *R_ImageAllocate(ImageDecodeResult *out, int width, int height);
