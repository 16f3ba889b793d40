// PNG reader: every standard colour type and bit depth, the five row filters,
// Adam7 interlacing and tRNS transparency; IDAT data inflated with zlib.
// CRCs are not checked and unknown chunks are skipped.
#include "renderer/images/img_local.h"

#include <zlib.h>

namespace {

// Decodes a PNG held in memory to RGBA. Chunks are walked by offset: the header gives the layout,
// palette and transparency are collected next, and the consecutive IDAT chunks are joined and
// inflated into a buffer whose exact size was computed beforehand. The image, or each Adam7 pass,
// is then unfiltered in place and its pixels converted to four bytes. The helpers share a
// PngImage, whose depth and colour type must be set before PNG_SetLayout derives the sizes that
// the row and filter code depends on. Failures leave the result without pixels and set no drop
// message.
enum {
    PNG_GREY = 0, PNG_RGB = 2, PNG_PALETTE = 3, PNG_GREY_ALPHA = 4, PNG_RGBA = 6,
};
const byte png_signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// No deflate stream inflates to more than about 1032 times its size; a claim past
// that is refused before any output is allocated.
constexpr int64_t PNG_MAX_INFLATE_RATIO = 1032;

// Packs the letters in the order a big-endian read yields them, so a type compares as one integer:
// IDAT is 0x49444154.
constexpr uint32_t ChunkType(char a, char b, char c, char d) {
    return ((uint32_t)(byte)a << 24) | ((uint32_t)(byte)b << 16) | ((uint32_t)(byte)c << 8) | (uint32_t)(byte)d;
}
constexpr uint32_t CHUNK_IHDR = ChunkType('I', 'H', 'D', 'R');
constexpr uint32_t CHUNK_PLTE = ChunkType('P', 'L', 'T', 'E');
constexpr uint32_t CHUNK_TRNS = ChunkType('t', 'R', 'N', 'S');
constexpr uint32_t CHUNK_IDAT = ChunkType('I', 'D', 'A', 'T');

struct PngChunk {
    int64_t  offset;   // of the length field
    uint32_t length;
    uint32_t type;
    int64_t  dataOffset;
};

// Reads the chunk at offset; false when its header or its data and CRC do not fit.
bool PNG_ReadChunk(const byte *data, int64_t size, int64_t offset, PngChunk *chunk) {
    // Eight bytes hold the length and type fields. An offset at or past the end leaves too small a
    // difference and ends the walk.
    if (offset < 0 || size - offset < 8)
        return false;
    ByteReader r;
    ByteReader_Init(&r, data, size);
    r.pos = offset;
    chunk->offset = offset;
    chunk->length = ByteReader_Big32(&r);
    chunk->type = ByteReader_Big32(&r);
    chunk->dataOffset = offset + 8;
    // The length is widened before the 4 CRC bytes are added, so 0xFFFFFFFF fails here instead of
    // wrapping to 3. Once this holds, callers read the chunk's data without further checks.
    return (int64_t)chunk->length + 4 <= size - chunk->dataOffset;
}

// Valid only for a chunk that PNG_ReadChunk accepted. The result is at least 12 bytes further on
// and at most the data size, so the walks end.
int64_t PNG_NextChunk(const PngChunk *chunk) { return chunk->dataOffset + chunk->length + 4; }

// Walks forward from offset to the first chunk of the type; false at the end.
bool PNG_FindChunk(const byte *data, int64_t size, int64_t offset, uint32_t type, PngChunk *chunk) {
    while (PNG_ReadChunk(data, size, offset, chunk)) {
        if (chunk->type == type)
            return true;
        offset = PNG_NextChunk(chunk);
    }
    return false;
}

struct PngImage {
    int     width, height, depth, colorType;
    int     bytesPerPixel;   // bytes of one pixel (1 for depths below 8)
    int     pixelsPerByte;   // 8 / depth below 8, else 1
    int     samples;         // samples per pixel
    // RGBA entries: colour from PLTE, alpha 255 unless tRNS supplies one.
    byte    palette[256][4];
    // Stays false for palette images, whose transparency is in the palette's alpha.
    bool    hasTrns;
    // Big-endian 16-bit key samples as stored in the chunk: grey uses the first two bytes, RGB all
    // six. At depths up to 8 only the low bytes, at odd positions, are compared.
    byte    trns[6];
    byte   *out;
};

// Rounds up to whole bytes and leaves out the filter byte: 5 pixels at depth 2 give (5 + 3) / 4 =
// 2. A width of 0 gives 0, which marks an empty Adam7 pass.
int64_t PNG_RowBytes(const PngImage *png, int64_t width) {
    return ((int64_t)png->bytesPerPixel * width + png->pixelsPerByte - 1) / png->pixelsPerByte;
}

// Picks the neighbour nearest to a + b - c, ties going to a, then b; the order must match the
// encoder's. For 10, 20 and 15 the estimate is 15, the distances are 5, 5 and 0, and c is
// returned.
int Paeth(int a, int b, int c) {
    int p = a + b - c;
    int pa = p > a ? p - a : a - p;
    int pb = p > b ? p - b : b - p;
    int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc)
        return a;
    if (pb <= pc)
        return b;
    return c;
}

// Undoes the filters in place over rows of (rowBytes + 1) bytes; false for a bad filter.
bool PNG_Unfilter(byte *rows, int64_t rowBytes, int height, int bytesPerPixel) {
    // Rows are restored top to bottom because each one reads the finished bytes of the row above.
    // For the first row those neighbours count as 0.
    byte *previous = nullptr;
    for (int y = 0; y < height; y++) {
        byte *row = rows + y * (rowBytes + 1);
        int filter = row[0];
        byte *p = row + 1;
        const byte *up = previous ? previous + 1 : nullptr;
        for (int64_t i = 0; i < rowBytes; i++) {
            // The left neighbour is the same byte of the previous pixel, or simply the previous
            // byte when pixels are packed. The additions below wrap at 256 as the filters require:
            // 250 + 10 gives 4.
            int left = i >= bytesPerPixel ? p[i - bytesPerPixel] : 0;
            int above = up ? up[i] : 0;
            int upperLeft = (up && i >= bytesPerPixel) ? up[i - bytesPerPixel] : 0;
            switch (filter) {
            case 0: break;
            case 1: p[i] = (byte)(p[i] + left); break;
            case 2: p[i] = (byte)(p[i] + above); break;
            // The sum is formed as an int, so it does not wrap before halving: 200 and 100 give
            // 150.
            case 3: p[i] = (byte)(p[i] + ((left + above) >> 1)); break;
            case 4: p[i] = (byte)(p[i] + Paeth(left, above, upperLeft)); break;
            default: return false;
            }
        }
        previous = row;
    }
    return true;
}

int PNG_Sample(const byte *row, int64_t index, int depth) {
    if (depth >= 8)
        return row[index];
    int64_t bit = index * depth;
    // At depth 2, index 5 starts at bit 10: byte 1, shift 8 - 2 - 2 = 4, so bits 5 and 4 of that
    // byte are taken.
    int shift = 8 - depth - (int)(bit & 7);   // most significant bits first
    return (row[bit >> 3] >> shift) & ((1 << depth) - 1);
}

// The row must already be unfiltered, and x counts pixels within it, which in an Adam7 pass is not
// the image column. Alpha starts opaque and is replaced by a key match, a palette entry or an
// alpha sample.
void PNG_ConvertPixel(const PngImage *png, const byte *row, int64_t x, byte *dst) {
    int depth = png->depth;
    dst[3] = 255;
    switch (png->colorType) {
    case PNG_GREY: {
        if (depth < 8) {
            int v = PNG_Sample(row, x, depth);
            // The factor is exact at these depths (255, 85 and 17), so the highest value reaches
            // 255; at depth 2 a value of 2 gives 170.
            dst[0] = dst[1] = dst[2] = (byte)(v * (255 / ((1 << depth) - 1)));
            if (png->hasTrns && v == png->trns[1])
                dst[3] = 0;
        } else if (depth == 8) {
            dst[0] = dst[1] = dst[2] = row[x];
            if (png->hasTrns && row[x] == png->trns[1])
                dst[3] = 0;
        } else {
            // Only the high byte reaches the output, but the key is compared on both, so two
            // samples with the same visible grey can differ in alpha.
            const byte *s = row + x * 2;
            dst[0] = dst[1] = dst[2] = s[0];
            if (png->hasTrns && s[0] == png->trns[0] && s[1] == png->trns[1])
                dst[3] = 0;
        }
        break;
    }
    case PNG_RGB:
        if (depth == 8) {
            const byte *s = row + x * 3;
            dst[0] = s[0];
            dst[1] = s[1];
            dst[2] = s[2];
            if (png->hasTrns && s[0] == png->trns[1] && s[1] == png->trns[3] && s[2] == png->trns[5])
                dst[3] = 0;
        } else {
            const byte *s = row + x * 6;
            dst[0] = s[0];
            dst[1] = s[2];
            dst[2] = s[4];
            if (png->hasTrns && memcmp(s, png->trns, 6) == 0)
                dst[3] = 0;
        }
        break;
    case PNG_PALETTE:
        // A sample of at most 8 bits stays within the 256 entries, and one past the PLTE data
        // finds the black the table was filled with.
        memcpy(dst, png->palette[PNG_Sample(row, x, depth)], 4);
        break;
    case PNG_GREY_ALPHA: {
        // Distance between the high bytes of neighbouring samples.
        int step = depth == 8 ? 1 : 2;
        const byte *s = row + x * 2 * step;
        dst[0] = dst[1] = dst[2] = s[0];
        dst[3] = s[step];
        break;
    }
    default: {   // RGBA
        int step = depth == 8 ? 1 : 2;
        const byte *s = row + x * 4 * step;
        dst[0] = s[0];
        dst[1] = s[step];
        dst[2] = s[2 * step];
        dst[3] = s[3 * step];
        break;
    }
    }
}

// Sets the sample layout; false for a colour type and depth the format does not have.
bool PNG_SetLayout(PngImage *png) {
    int d = png->depth;
    png->pixelsPerByte = 1;
    switch (png->colorType) {
    case PNG_GREY:
        if (d != 1 && d != 2 && d != 4 && d != 8 && d != 16)
            return false;
        png->samples = 1;
        break;
    case PNG_RGB:
        if (d != 8 && d != 16)
            return false;
        png->samples = 3;
        break;
    case PNG_PALETTE:
        if (d != 1 && d != 2 && d != 4 && d != 8)
            return false;
        png->samples = 1;
        break;
    case PNG_GREY_ALPHA:
        if (d != 8 && d != 16)
            return false;
        png->samples = 2;
        break;
    case PNG_RGBA:
        if (d != 8 && d != 16)
            return false;
        png->samples = 4;
        break;
    default:
        return false;
    }
    // Depths below 8 pass the switch only for single-sample types, so a byte holds a whole number
    // of pixels: 2 at depth 4. Otherwise a pixel is whole bytes: RGB at 16 bits takes 3 * 16 / 8 =
    // 6.
    if (d < 8) {
        png->bytesPerPixel = 1;
        png->pixelsPerByte = 8 / d;
    } else {
        png->bytesPerPixel = png->samples * d / 8;
    }
    return true;
}

// First column and row of a pass, and the steps between its pixels in the full image.
struct Adam7Pass {
    int x0, y0, dx, dy;
};
const Adam7Pass adam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// Counts the positions origin, origin + step and so on that lie below size. For origin 4 and step
// 8, size 5 gives (5 - 4 + 7) / 8 = 1 and size 4 gives 0.
int64_t PassSize(int size, int origin, int step) { return size > origin ? (size - origin + step - 1) / step : 0; }

// Inflates the raw deflate data into exactly expected bytes; false when the stream
// fails, ends early or holds more.
bool PNG_Inflate(const byte *input, int64_t inputLength, byte *output, int64_t expected) {
    z_stream stream;
    memset(&stream, 0, sizeof(stream));
    // Negative window bits select raw deflate, so the input must come without the zlib header and
    // checksum.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return false;
    stream.next_in = (Bytef *)input;
    stream.avail_in = (uInt)inputLength;
    stream.next_out = output;
    stream.avail_out = (uInt)expected;
    int status = inflate(&stream, Z_FINISH);
    // The output can fill up before the end marker is read, which is not reported as a stream end;
    // the byte count decides instead.
    bool ok = (status == Z_STREAM_END || status == Z_BUF_ERROR || status == Z_OK) &&
              (int64_t)stream.total_out == expected;
    if (ok && status != Z_STREAM_END) {
        // Full output: one more byte would make the data too long.
        byte extra;
        stream.next_out = &extra;
        stream.avail_out = 1;
        int more = inflate(&stream, Z_FINISH);
        if (stream.avail_out == 0 || (more != Z_STREAM_END && more != Z_BUF_ERROR && more != Z_OK))
            ok = false;
    }
    inflateEnd(&stream);
    return ok;
}

}  // namespace

void R_DecodePNGMemory(const char *name, const byte *data, int length, ImageDecodeResult *out) {
    const int64_t size = length;
    if (size < 8 + 8 + 13 + 4 || memcmp(data, png_signature, 8) != 0)
        return;
    PngChunk ihdr;
    if (!PNG_ReadChunk(data, size, 8, &ihdr) || ihdr.type != CHUNK_IHDR || ihdr.length != 13)
        return;
    ByteReader r;
    ByteReader_Init(&r, data, size);
    r.pos = ihdr.dataOffset;
    uint32_t width = ByteReader_Big32(&r);
    uint32_t height = ByteReader_Big32(&r);
    PngImage png;
    memset(&png, 0, sizeof(png));
    png.depth = ByteReader_Byte(&r);
    png.colorType = ByteReader_Byte(&r);
    int compression = ByteReader_Byte(&r);
    ByteReader_Byte(&r);   // filter method: not examined
    int interlace = ByteReader_Byte(&r);
    // Zero is ruled out before height is used as a divisor, and the division tests the product
    // without overflowing 32 bits.
    if (width == 0 || height == 0 || width > 0x1FFFFFFF / height || (int64_t)width * height > IMAGE_MAX_PIXELS) {
        ri.Print(PRINT_WARNING, "%s: invalid image size\n", name);
        return;
    }
    if (compression != 0 || (interlace != 0 && interlace != 1))
        return;
    png.width = (int)width;
    png.height = (int)height;
    if (!PNG_SetLayout(&png))
        return;

    int64_t walkFrom = PNG_NextChunk(&ihdr);
    for (int i = 0; i < 256; i++) {
        png.palette[i][0] = png.palette[i][1] = png.palette[i][2] = 0;
        png.palette[i][3] = 255;
    }
    PngChunk chunk;
    if (png.colorType == PNG_PALETTE) {
        if (!PNG_FindChunk(data, size, walkFrom, CHUNK_PLTE, &chunk) || chunk.length == 0 || chunk.length % 3)
            return;
        // Entries past 256 are ignored.
        uint32_t entries = chunk.length / 3 > 256 ? 256 : chunk.length / 3;
        for (uint32_t i = 0; i < entries; i++)
            memcpy(png.palette[i], data + chunk.dataOffset + i * 3, 3);
        // The tRNS search resumes behind the palette, so one placed ahead of PLTE is not seen.
        walkFrom = PNG_NextChunk(&chunk);
    }
    // The chunk must fit the colour type: a wrong length, or a tRNS beside a real alpha channel,
    // refuses the file. A palette may get fewer alphas than it has entries; the others stay
    // opaque.
    if (PNG_FindChunk(data, size, walkFrom, CHUNK_TRNS, &chunk)) {
        const byte *t = data + chunk.dataOffset;
        if (png.colorType == PNG_RGB && chunk.length == 6) {
            memcpy(png.trns, t, 6);
        } else if (png.colorType == PNG_PALETTE && chunk.length <= 256) {
            for (uint32_t i = 0; i < chunk.length; i++)
                png.palette[i][3] = t[i];
        } else if (png.colorType == PNG_GREY && chunk.length == 2) {
            memcpy(png.trns, t, 2);
        } else {
            return;
        }
        png.hasTrns = png.colorType != PNG_PALETTE;
    }

    // The run of consecutive IDAT chunks; a chunk of another type must follow it.
    PngChunk first;
    if (!PNG_FindChunk(data, size, 8, CHUNK_IDAT, &first))
        return;
    // This first walk only adds up the lengths, so the joined block can be allocated once.
    int64_t compressed = 0, offset = first.offset;
    while (true) {
        if (!PNG_ReadChunk(data, size, offset, &chunk))
            return;
        if (chunk.type != CHUNK_IDAT)
            break;
        compressed += chunk.length;
        offset = PNG_NextChunk(&chunk);
    }
    // A zlib header of 2 bytes and the Adler-32 of 4 surround the deflate data.
    if (compressed < 6)
        return;

    int64_t expected = 0;
    if (!interlace) {
        // Every row is preceded by its filter byte: 5 x 2 RGB pixels at depth 8 expect (15 + 1) *
        // 2 = 32 bytes.
        expected = (PNG_RowBytes(&png, png.width) + 1) * png.height;
    } else {
        // An empty pass contributes nothing, not even filter bytes. The conversion loop below must
        // skip the same passes or its offsets drift.
        for (const Adam7Pass &pass : adam7) {
            int64_t w = PassSize(png.width, pass.x0, pass.dx), h = PassSize(png.height, pass.y0, pass.dy);
            int64_t rowBytes = PNG_RowBytes(&png, w);
            if (rowBytes && h)
                expected += (rowBytes + 1) * h;
        }
    }
    // Ties the allocation to the input: 16 bytes of IDAT allow at most (16 - 6) * 1032 + 64 =
    // 10384. The last limit keeps the size within the int passed to the allocator.
    if (expected <= 0 || expected > (compressed - 6) * PNG_MAX_INFLATE_RATIO + 64 || expected > 0x7FFFFFFF)
        return;

    byte *joined = (byte *)ri.Malloc((int)compressed);
    int64_t at = 0;
    offset = first.offset;
    while (PNG_ReadChunk(data, size, offset, &chunk) && chunk.type == CHUNK_IDAT) {
        memcpy(joined + at, data + chunk.dataOffset, chunk.length);
        at += chunk.length;
        offset = PNG_NextChunk(&chunk);
    }
    byte *inflated = (byte *)ri.Malloc((int)expected);
    // Steps over the 2-byte header and leaves off the 4-byte checksum.
    bool ok = PNG_Inflate(joined + 2, compressed - 6, inflated, expected);
    ri.Free(joined);
    if (!ok) {
        ri.Free(inflated);
        return;
    }

    byte *pic = R_ImageAllocate(out, png.width, png.height);
    if (!interlace) {
        int64_t rowBytes = PNG_RowBytes(&png, png.width);
        ok = PNG_Unfilter(inflated, rowBytes, png.height, png.bytesPerPixel);
        for (int y = 0; ok && y < png.height; y++) {
            const byte *row = inflated + y * (rowBytes + 1) + 1;
            for (int x = 0; x < png.width; x++)
                PNG_ConvertPixel(&png, row, x, pic + ((int64_t)y * png.width + x) * 4);
        }
    } else {
        byte *passData = inflated;
        for (const Adam7Pass &pass : adam7) {
            int64_t w = PassSize(png.width, pass.x0, pass.dx), h = PassSize(png.height, pass.y0, pass.dy);
            int64_t rowBytes = PNG_RowBytes(&png, w);
            if (!rowBytes || !h)
                continue;
            // Each pass is filtered as an image of its own, so its first row has no row above
            // although another pass's data precedes it.
            if (!PNG_Unfilter(passData, rowBytes, (int)h, png.bytesPerPixel)) {
                ok = false;
                break;
            }
            for (int64_t y = 0; y < h; y++) {
                const byte *row = passData + y * (rowBytes + 1) + 1;
                for (int64_t x = 0; x < w; x++) {
                    // In the pass starting at column 4 with step 8, x = 1 lands on column 12.
                    int64_t px = pass.x0 + x * pass.dx, py = pass.y0 + y * pass.dy;
                    PNG_ConvertPixel(&png, row, x, pic + (py * png.width + px) * 4);
                }
            }
            passData += (rowBytes + 1) * h;
        }
    }
    ri.Free(inflated);
    if (!ok) {
        // The pixel block predates the filter check, and non-null pixels would be taken as
        // success.
        ri.Free(out->pixels);
        out->pixels = nullptr;
        return;
    }
    out->width = png.width;
    out->height = png.height;
}
