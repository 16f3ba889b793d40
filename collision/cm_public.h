// Collision model: loads the collision part of a map (format version 47) into the
// one collision map the whole program shares, and answers traces, contents, leaf,
// cluster and area queries against it. Owns the clip handles (inline models, the
// temporary box 255 and capsule 254). Calls down into the core and the file system.
//
// Everything here runs on the main thread; traces are not reentrant (the temporary
// model is shared). Errors are Com_Error(ERROR_DROP) unless noted.
#pragma once

#include "core/core.h"
#include "core/game_records.h"
#include "core/bsp_format.h"

// ---------------------------------------------------------------------------
// Limits and content bits
// ---------------------------------------------------------------------------
constexpr int MAX_SUBMODELS   = 256;   // inline models of one map; clip handles are bytes on the wire
constexpr int BOX_MODEL_HANDLE     = 255;
constexpr int CAPSULE_MODEL_HANDLE = 254;
constexpr int MAX_MAP_AREAS   = 256;   // a snapshot's area bits hold 32 bytes
constexpr int MAX_MAP_CLUSTERS = 65536; // visibility rows grow with the square of this

constexpr int CONTENTS_BODY   = 0x2000000;  // the temporary box brush, capsule hits
constexpr int CONTENTS_PLAYERCLIP_VIS = 0x10000;  // the clip brushes the visualisation shows

typedef int ClipHandle;

// ---------------------------------------------------------------------------
// The loaded map (read-only outside collision/, except through the calls below)
// ---------------------------------------------------------------------------
struct CollisionNode {
    CollisionPlane *plane;
    int32_t         children[2];  // >= 0 a node, c < 0 names leaf -1-c
};

struct CollisionLeaf {
    int32_t cluster;
    int32_t area;
    int32_t firstLeafBrush;
    int32_t numLeafBrushes;
    int32_t firstLeafSurface;
    int32_t numLeafSurfaces;
};

struct CollisionModel {
    Vec3          mins, maxs;
    CollisionLeaf leaf;  // the world's is empty: traces against 0 use the tree
};

struct CollisionBrushSide {
    CollisionPlane *plane;
    int32_t         surfaceFlags;
    int32_t         shaderNum;
};

struct CollisionBrush {
    int32_t             shaderNum;
    int32_t             contents;
    Vec3                bounds[2];
    int32_t             numSides;
    CollisionBrushSide *sides;
    int32_t             checkCount;
};

struct CollisionArea {
    int32_t floodNum;
    int32_t floodValid;
};

struct CollisionShader {
    char    name[64];
    int32_t surfaceFlags;
    int32_t contentFlags;
};

struct CollisionPatch;

struct CollisionMap {
    char                name[64];

    int32_t             numShaders;
    CollisionShader    *shaders;

    int32_t             numPlanes;
    CollisionPlane     *planes;        // + 12 for the box hull

    int32_t             numNodes;
    CollisionNode      *nodes;

    int32_t             numLeafs;
    CollisionLeaf      *leafs;

    int32_t             numLeafBrushes;
    int32_t            *leafbrushes;   // + the inline models' lists + 1 for the box hull

    int32_t             numLeafSurfaces;
    int32_t            *leafsurfaces;  // + the inline models' lists

    int32_t             numSubModels;
    CollisionModel     *cmodels;

    int32_t             numBrushSides;
    CollisionBrushSide *brushsides;    // + 6 for the box hull

    int32_t             numBrushes;
    CollisionBrush     *brushes;       // + 1 for the box hull

    int32_t             numClusters;
    int32_t             clusterBytes;
    uint8_t            *visibility;
    int32_t             vised;

    int32_t             numEntityChars;
    char               *entityString;  // zero-terminated

    int32_t             numAreas;
    CollisionArea      *areas;
    int32_t            *areaPortals;   // numAreas * numAreas reference counts

    int32_t             numSurfaces;
    CollisionPatch    **surfaces;      // null for every surface that is not a patch

    int32_t             floodValid;
    int32_t             checkCount;

    uint32_t            checksum;
};

extern CollisionMap cm;

// ---------------------------------------------------------------------------
// Loading and the clip handles. CM_LoadMap reads "maps/<name>.bsp" as named by the
// caller; arrays live on the high hunk, so CM_ClearMap must come before Hunk_Clear.
// ---------------------------------------------------------------------------
void        CM_LoadMap(const char *name, int clientLoad, uint32_t *checksum);
void        CM_ClearMap(void);
ClipHandle  CM_InlineModel(int index);
CollisionModel *CM_ClipHandleToModel(ClipHandle handle);
int         CM_NumInlineModels(void);
int         CM_NumClusters(void);
const char *CM_EntityString(void);              // hunk, until the next load
int         CM_LeafCluster(int leafnum);
int         CM_LeafArea(int leafnum);
ClipHandle  CM_TempBoxModel(const Vec3 mins, const Vec3 maxs, int capsule);  // valid until the next call
void        CM_ModelBounds(ClipHandle model, Vec3 mins, Vec3 maxs);
// Lump checksums of a whole file in memory; a lump outside the file counts as empty.
uint32_t    CM_LumpChecksum(const uint8_t *file, int fileLength, const BspLumpEntry *lump);
uint32_t    CM_MapChecksum(const BspHeader *header, int fileLength);

// ---------------------------------------------------------------------------
// Leaf, cluster, contents and area queries
// ---------------------------------------------------------------------------
int            CM_PointLeafnum(const Vec3 point);
int            CM_BoxLeafnums(const Vec3 mins, const Vec3 maxs, int *list, int listsize, int *lastLeaf);
const uint8_t *CM_ClusterPVS(int cluster);     // clusterBytes bytes, until the next load
int            CM_PointContents(const Vec3 point, ClipHandle model);
int            CM_TransformedPointContents(const Vec3 point, ClipHandle model, const Vec3 origin, const Vec3 angles);
void           CM_AdjustAreaPortalState(int area1, int area2, bool open);
bool           CM_AreasConnected(int area1, int area2);
int            CM_WriteAreaBits(uint8_t *buffer, int area);  // (numAreas + 7) / 8 bytes, at most 32
void           CM_FloodAreaConnections(void);

// ---------------------------------------------------------------------------
// Traces. mins/maxs may be null (a point); a trace whose start equals its end is a
// position test. Handle 255/254 trace against the last CM_TempBoxModel.
// ---------------------------------------------------------------------------
void CM_BoxTrace(TraceResult *results, const Vec3 start, const Vec3 end, const Vec3 mins, const Vec3 maxs,
                 ClipHandle model, int brushmask, int capsule);
void CM_TransformedBoxTrace(TraceResult *results, const Vec3 start, const Vec3 end, const Vec3 mins,
                            const Vec3 maxs, ClipHandle model, int brushmask, const Vec3 origin,
                            const Vec3 angles, int capsule);

// Per-frame counters (traces, brush tests, patch tests, point-leaf lookups), printed
// and reset by the frame loop while com_showtrace is set.
extern int c_traces, c_brush_traces, c_patch_traces, c_pointcontents;
