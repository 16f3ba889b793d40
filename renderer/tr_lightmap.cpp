// Lightmaps of the map (one image each, or bordered tiles in a few atlas images)
// and the colour processing every map colour goes through.
#include "renderer/tr_world.h"

#include <stdio.h>

// Overbright shift of map colours. A negative shift (r_mapOverBrightBits below
// the hardware shift) shifts right, and the shift is capped so the ints cannot
// overflow.
static int R_MapColorShift(void) {
    // For example, r_mapOverBrightBits 2 with tr_overbrightShift 1 gives a shift of 1, which
    // doubles the colour.
    int shift = r_mapOverBrightBits->integer - tr_overbrightShift;
    if (shift > 8)
        shift = 8;
    if (shift < -8)
        shift = -8;
    return shift;
}

// Shifts a colour, scales it back into byte range, then applies the greyscale setting. Alpha
// passes through unchanged. in and out may be the same four bytes, because the colour is read
// before anything is written.
void R_ShiftMapColor(const byte *in, byte *out) {
    int shift = R_MapColorShift();
    int r = in[0], g = in[1], b = in[2];
    if (shift >= 0) {
        r <<= shift;
        g <<= shift;
        b <<= shift;
    } else {
        r >>= -shift;
        g >>= -shift;
        b >>= -shift;
    }
    // The OR exceeds 255 exactly when some channel does, so m below is at least 256 and cannot be
    // zero. Dividing all three by the largest keeps the hue, where clamping each channel would
    // wash it out: 200,100,50 at shift 1 becomes 400,200,100 and then 255,127,63.
    if ((r | g | b) > 255) {
        int m = r > g ? r : g;
        if (b > m)
            m = b;
        r = r * 255 / m;
        g = g * 255 / m;
        b = b * 255 / m;
    }
    if (r_mapGreyScale->integer) {
        float l = 0.2126f * r + 0.7152f * g + 0.0722f * b;
        r = g = b = (int)l;
    } else if (r_mapGreyScale->value != 0.0f) {
        // A fractional setting blends each channel towards its luminance. Only the magnitude
        // counts, so -0.5 and 0.5 both give half grey.
        float a = r_mapGreyScale->value < 0 ? -r_mapGreyScale->value : r_mapGreyScale->value;
        float l = 0.2126f * r + 0.7152f * g + 0.0722f * b;
        int nr = (int)(r * (1.0f - a) + l * a);
        int ng = (int)(g * (1.0f - a) + l * a);
        int nb = (int)(b * (1.0f - a) + l * a);
        r = nr;
        g = ng;
        b = nb;
    }
    out[0] = (byte)r;
    out[1] = (byte)g;
    out[2] = (byte)b;
    out[3] = in[3];
}

// Expands 3-byte source texels to RGBA with alpha 255. out must hold LIGHTMAP_SIZE squared texels
// when merged is 0, and LIGHTMAP_TILE squared when it is not, since the merged form adds a
// two-texel border on every side.
void R_BuildLightmapTile(byte *out, const byte *source, int merged) {
    if (!merged) {
        for (int i = 0; i < LIGHTMAP_SIZE * LIGHTMAP_SIZE; i++) {
            byte texel[4] = {source[i * 3], source[i * 3 + 1], source[i * 3 + 2], 255};
            R_ShiftMapColor(texel, out + i * 4);
        }
        return;
    }
    auto at = [out](int x, int y) { return out + (y * LIGHTMAP_TILE + x) * 4; };
    for (int y = 0; y < LIGHTMAP_SIZE; y++) {
        for (int x = 0; x < LIGHTMAP_SIZE; x++) {
            const byte *s = source + (y * LIGHTMAP_SIZE + x) * 3;
            byte texel[4] = {s[0], s[1], s[2], 255};
            R_ShiftMapColor(texel, at(x + 2, y + 2));
        }
    }
    // Builds the border from the inside out: ring d = 1 copies the edge of the lightmap, then ring
    // d = 0 copies ring 1, so the order matters. The border repeats the edge colours, which keeps
    // filtering at a tile's edge from picking up the neighbouring tile. The literals 130 and 131
    // depend on a 132-texel tile.
    for (int d = 1; d >= 0; d--) {
        for (int p = d + 1; p <= 130 - d; p++) {
            memcpy(at(p, d), at(p, d + 1), 4);
            memcpy(at(p, 131 - d), at(p, 130 - d), 4);
            memcpy(at(d, p), at(d + 1, p), 4);
            memcpy(at(131 - d, p), at(130 - d, p), 4);
        }
        auto mean = [](byte *o, const byte *a, const byte *b) {
            for (int k = 0; k < 4; k++)
                o[k] = (byte)((a[k] + b[k]) >> 1);
        };
        // The edge copies leave out the ring's four corners. Each becomes the average of its two
        // neighbours on the same ring, so this must follow the loop above.
        mean(at(d, d), at(d, d + 1), at(d + 1, d));
        mean(at(131 - d, d), at(130 - d, d), at(131 - d, d + 1));
        mean(at(d, 131 - d), at(d, 130 - d), at(d + 1, 131 - d));
        mean(at(131 - d, 131 - d), at(131 - d, 130 - d), at(130 - d, 131 - d));
    }
}

// The smallest power of two at least n.
static int R_PowerOfTwoAtLeast(int n) {
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

void R_LoadMapLightmaps(const byte *fileBase, const BspLumpEntry *lump) {
    LightmapAtlasLayout &atlas = trw.atlas;
    // The one-tile layout with unit scale is set before any early return, so it also stands for
    // maps without lightmaps and for unmerged loading.
    atlas.width = atlas.height = LIGHTMAP_SIZE;
    atlas.columns = atlas.rows = 1;
    atlas.tilesPerAtlas = 1;
    atlas.scaleS = atlas.scaleT = 1.0f;
    trw.numLightmaps = 0;
    trw.lightmaps = nullptr;
    if (lump->filelen <= 0)
        return;
    const byte *base = fileBase + lump->fileofs;
    // A trailing partial lightmap is dropped by the integer division.
    const int inLump = lump->filelen / BSP_LIGHTMAP_SIZE;
    if (inLump <= 0)
        return;
    const int merged = r_mergeLightmaps->integer != 0;
    int count = inLump;
    if (!merged && count == 1)
        count = 2;
    if (r_vertexLight->integer && tr.vertexLightingAllowed)
        return;
    R_FlushCommandList();

    if (!merged) {
        trw.numLightmaps = count;
        trw.lightmaps = (ImageRecord **)ri.Hunk_Alloc((int)sizeof(ImageRecord *) * count, HUNK_PREFER_LOW);
        byte *texels = (byte *)ri.Hunk_AllocateTempMemory(LIGHTMAP_SIZE * LIGHTMAP_SIZE * 4);
        // Set only while the temporary block is live, and cleared before the block is freed.
        r_worldLoadTemp = texels;
        for (int i = 0; i < count; i++) {
            // The second image of a one-lightmap lump repeats the first: the lump
            // holds nothing after it.
            const byte *source = base + (i < inLump ? i : inLump - 1) * BSP_LIGHTMAP_SIZE;
            R_BuildLightmapTile(texels, source, 0);
            char name[MAX_QPATH];
            snprintf(name, sizeof(name), "*lightmap%d", i);
            trw.lightmaps[i] = R_CreateImage(name, texels, LIGHTMAP_SIZE, LIGHTMAP_SIZE,
                                             IMAGE_NO_COMPRESSION | IMAGE_NO_LIGHT_SCALE | IMAGE_CLAMP_EDGE |
                                                 IMAGE_LIGHTMAP | IMAGE_NO_SCALE);
        }
        r_worldLoadTemp = nullptr;
        ri.Hunk_FreeTempMemory(texels);
        return;
    }

    // Atlas size. A maximum texture size that is not a power of two caps at the
    // largest power of two below it.
    int maxSize = 1;
    while (maxSize * 2 <= glConfig.maxTextureSize)
        maxSize *= 2;
    // Width and height grow in turn until all tiles fit or maxSize is reached. Five lightmaps go
    // from 256x256 (one tile) to 512x256 (3 by 1), then 512x512 (3 by 3). Whatever does not fit
    // goes into further atlases of the same size.
    int width = 256, height = 256, columns = 1, rows = 1;
    if (maxSize > 256) {
        for (;;) {
            if (count <= columns * rows)
                break;
            int grown = R_PowerOfTwoAtLeast(width + LIGHTMAP_TILE);
            if (grown > maxSize)
                break;
            width = grown;
            columns = width / LIGHTMAP_TILE;
            if (count <= columns * rows)
                break;
            grown = R_PowerOfTwoAtLeast(height + LIGHTMAP_TILE);
            if (grown > maxSize)
                break;
            height = grown;
            rows = height / LIGHTMAP_TILE;
            if (maxSize <= width)
                break;
        }
    }
    atlas.width = width;
    atlas.height = height;
    atlas.columns = columns;
    atlas.rows = rows;
    atlas.tilesPerAtlas = columns * rows;
    atlas.scaleS = (float)(128.0 / width);
    atlas.scaleT = (float)(128.0 / height);
    // Rounds up: 20 lightmaps at 9 tiles per atlas need 3 atlases.
    const int atlases = (count + atlas.tilesPerAtlas - 1) / atlas.tilesPerAtlas;
    trw.numLightmaps = atlases;
    trw.lightmaps = (ImageRecord **)ri.Hunk_Alloc((int)sizeof(ImageRecord *) * atlases, HUNK_PREFER_LOW);
    byte *tile = (byte *)ri.Hunk_AllocateTempMemory(LIGHTMAP_TILE * LIGHTMAP_TILE * 4);
    r_worldLoadTemp = tile;
    // Runs on across atlases, filling each row by row. R_RemapLightmapNumber inverts this
    // numbering, so the two must change together.
    int next = 0;
    for (int a = 0; a < atlases; a++) {
        char name[MAX_QPATH];
        snprintf(name, sizeof(name), "*mergedLightmap%d", a);
        // Created without data and filled tile by tile below; unused tiles of the last atlas get
        // no upload.
        ImageRecord *image = R_CreateImage(name, nullptr, width, height,
                                           IMAGE_NO_COMPRESSION | IMAGE_NO_LIGHT_SCALE | IMAGE_LIGHTMAP |
                                               IMAGE_NO_SCALE | IMAGE_CLAMP_BORDER);
        trw.lightmaps[a] = image;
        for (int row = 0; row < rows && next < count; row++) {
            for (int column = 0; column < columns && next < count; column++) {
                R_BuildLightmapTile(tile, base + next * BSP_LIGHTMAP_SIZE, 1);
                R_UploadSubImage(tile, column * LIGHTMAP_TILE, row * LIGHTMAP_TILE, LIGHTMAP_TILE, LIGHTMAP_TILE,
                                 image);
                next++;
            }
        }
        ri.Print(PRINT_DEVELOPER, "lightmaps[%i]=%i\n", a, image ? (int)image->textureName : 0);
    }
    r_worldLoadTemp = nullptr;
    ri.Hunk_FreeTempMemory(tile);
}

int R_RemapLightmapNumber(int lightmapNum, float offset[2], int *remapped) {
    offset[0] = offset[1] = 0.0f;
    *remapped = 0;
    // Negative numbers are not world lightmaps and pass through unchanged, with a zero offset. The
    // tilesPerAtlas test also guards the divisions below.
    if (lightmapNum < 0 || !r_mergeLightmaps->integer || trw.atlas.tilesPerAtlas <= 0)
        return lightmapNum;
    *remapped = 1;
    const LightmapAtlasLayout &atlas = trw.atlas;
    int atlasIndex = lightmapNum / atlas.tilesPerAtlas;
    int tile = lightmapNum % atlas.tilesPerAtlas;
    int column = tile % atlas.columns;
    int row = tile / atlas.columns;
    // The 2 skips the border. In a 512x512 atlas of 3 by 3 tiles, lightmap 13 is tile 4 of atlas
    // 1, at column 1 and row 1, so both offsets are 134/512.
    offset[0] = (float)(column * LIGHTMAP_TILE + 2) / (float)atlas.width;
    offset[1] = (float)(row * LIGHTMAP_TILE + 2) / (float)atlas.height;
    return atlasIndex;
}

// Maps 0..1 onto the tile's inner texels: with offset 134/512 and scale 128/512, the result runs
// from 134/512 to 262/512. Without merging, the scale is 1 and the offset 0, so coordinates stay
// as they are.
void R_RemapLightmapCoords(const float in[2], const float offset[2], float out[2]) {
    out[0] = in[0] * trw.atlas.scaleS + offset[0];
    out[1] = in[1] * trw.atlas.scaleT + offset[1];
}
