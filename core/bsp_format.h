// Map file layout (format version 47): the header, the lump directory and the
// records that the collision model and the renderer both read. Everything is
// little-endian; the records are pinned so a packing slip fails the build.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/byte_reader.h"

constexpr int BSP_VERSION = 47;

// Lump numbers: this order is the file's directory order, not the load order.
enum BspLump : int {
    LUMP_PLANES       = 0,
    LUMP_ENTITIES     = 1,
    LUMP_BRUSHSIDES   = 2,
    LUMP_MODELS       = 3,
    LUMP_LIGHTGRID    = 4,
    LUMP_DRAWINDEXES  = 5,
    LUMP_LEAFS        = 6,
    LUMP_SHADERS      = 7,
    LUMP_NODES        = 8,
    LUMP_VISIBILITY   = 9,
    LUMP_LIGHTMAPS    = 10,
    LUMP_SURFACES     = 11,
    LUMP_FOGS         = 12,
    LUMP_DRAWVERTS    = 13,
    LUMP_BRUSHES      = 14,
    LUMP_LEAFBRUSHES  = 15,
    LUMP_LEAFSURFACES = 16,
    BSP_NUM_LUMPS     = 17
};

struct BspLumpEntry {
    int32_t fileofs;
    int32_t filelen;
};

struct BspHeader {
    char         ident[4];  // not checked by any reader
    int32_t      version;
    BspLumpEntry lumps[BSP_NUM_LUMPS];
};

// Both map loaders check every lump against the file before reading any.
inline bool BSP_LumpInside(const BspLumpEntry *lump, int64_t fileLength) {
    return Com_RangeInside(lump->fileofs, lump->filelen, 1, fileLength);
}
// The first lump that reaches outside a file of fileLength bytes, or -1.
inline int BSP_LumpOutsideFile(const BspHeader *header, int64_t fileLength) {
    for (int i = 0; i < BSP_NUM_LUMPS; i++)
        if (!BSP_LumpInside(&header->lumps[i], fileLength))
            return i;
    return -1;
}

struct BspPlane {
    float normal[3];
    float dist;
};

struct BspShader {
    char    name[64];
    int32_t surfaceFlags;
    int32_t contentFlags;
};

struct BspBrushSide {
    int32_t planeNum;
    int32_t shaderNum;
};

struct BspModel {
    float   mins[3];
    float   maxs[3];
    int32_t firstSurface;
    int32_t numSurfaces;
    int32_t firstBrush;
    int32_t numBrushes;
};

struct BspLeaf {
    int32_t cluster;  // -1: none
    int32_t area;
    int32_t mins[3];
    int32_t maxs[3];
    int32_t firstLeafSurface;
    int32_t numLeafSurfaces;
    int32_t firstLeafBrush;
    int32_t numLeafBrushes;
};

struct BspNode {
    int32_t planeNum;
    int32_t children[2];  // >= 0 a node, c < 0 names leaf -1-c
    int32_t mins[3];
    int32_t maxs[3];
};

struct BspBrush {
    int32_t firstSide;
    int32_t numSides;
    int32_t shaderNum;
};

enum BspSurfaceType : int32_t {
    MST_BAD           = 0,
    MST_PLANAR        = 1,
    MST_PATCH         = 2,
    MST_TRIANGLE_SOUP = 3,
    MST_FLARE         = 4
};

struct BspSurface {
    int32_t shaderNum;
    int32_t fogNum;
    int32_t surfaceType;
    int32_t firstVert;
    int32_t numVerts;
    int32_t firstIndex;
    int32_t numIndexes;
    int32_t lightmapNum;
    int32_t lightmapX, lightmapY, lightmapWidth, lightmapHeight;
    float   lightmapOrigin[3];
    float   lightmapVecs[2][3];
    float   normal[3];  // the last 12 bytes of the lightmap projection data
    int32_t patchWidth;
    int32_t patchHeight;
};

struct BspDrawVert {
    float   xyz[3];
    float   st[2];
    float   lightmap[2];
    float   normal[3];
    uint8_t color[4];
};

struct BspFog {
    char    shader[64];
    int32_t brushNum;
    int32_t visibleSide;
};

// One 128 x 128 RGB lightmap.
constexpr int BSP_LIGHTMAP_SIZE  = 128 * 128 * 3;
constexpr int BSP_LIGHTGRID_SIZE = 8;

static_assert(sizeof(BspLumpEntry) == 8);
static_assert(sizeof(BspHeader) == 144);
static_assert(offsetof(BspHeader, version) == 4 && offsetof(BspHeader, lumps) == 8);
static_assert(sizeof(BspPlane) == 16);
static_assert(sizeof(BspShader) == 72 && offsetof(BspShader, surfaceFlags) == 64);
static_assert(sizeof(BspBrushSide) == 8);
static_assert(sizeof(BspModel) == 40 && offsetof(BspModel, firstSurface) == 24 &&
              offsetof(BspModel, firstBrush) == 32);
static_assert(sizeof(BspLeaf) == 48 && offsetof(BspLeaf, firstLeafSurface) == 32 &&
              offsetof(BspLeaf, firstLeafBrush) == 40);
static_assert(sizeof(BspNode) == 36 && offsetof(BspNode, mins) == 12 && offsetof(BspNode, maxs) == 24);
static_assert(sizeof(BspBrush) == 12);
static_assert(sizeof(BspSurface) == 104 && offsetof(BspSurface, lightmapNum) == 28 &&
              offsetof(BspSurface, normal) == 84 && offsetof(BspSurface, patchWidth) == 96);
static_assert(sizeof(BspDrawVert) == 44 && offsetof(BspDrawVert, normal) == 28 &&
              offsetof(BspDrawVert, color) == 40);
static_assert(sizeof(BspFog) == 72);
