// Collision model internals shared by the files of collision/ (and its own tests):
// patch collision records, the trace work record, the leaf list walker, the box
// hull and the per-frame counters. Nothing outside collision/ includes this.
#pragma once

#include "collision/cm_public.h"
#include "collision/cm_polylib.h"

// ---------------------------------------------------------------------------
// Curved surfaces
// ---------------------------------------------------------------------------
constexpr int MAX_GRID_SIZE    = 129;   // columns or rows of a subdivided patch grid
constexpr int MAX_PATCH_VERTS  = 1024;  // control points of one patch in the file
constexpr int MAX_PATCH_PLANES = 2176;  // planes of one patch's facets (shared between facets)
constexpr int MAX_FACETS       = 1024;  // facets of one patch
constexpr int MAX_FACET_BORDERS = 26;   // edges, axial and edge bevels, and the closing back
constexpr float SUBDIVIDE_DISTANCE = 16.0f;  // curve error that still counts as flat
constexpr float PLANE_TRI_EPSILON  = 0.1f;
constexpr float POINT_EPSILON      = 0.1f;  // CM_ComparePoints and the wrap test
constexpr float WRAP_POINT_EPSILON = 0.1f;
constexpr float NORMAL_EPSILON     = 0.0001f;
constexpr float DIST_EPSILON       = 0.02f;

struct PatchPlane {
    float   plane[4];  // normal, dist
    int32_t signbits;
};

struct Facet {
    int32_t surfacePlane;
    int32_t numBorders;
    int32_t borderPlanes[MAX_FACET_BORDERS];
    int32_t borderInward[MAX_FACET_BORDERS];
    int32_t borderNoAdjust[MAX_FACET_BORDERS];
};

struct PatchCollide {
    Vec3        bounds[2];
    int32_t     numPlanes;
    PatchPlane *planes;
    int32_t     numFacets;
    Facet      *facets;
};

struct CollisionPatch {
    int32_t       checkCount;
    int32_t       surfaceFlags;
    int32_t       contents;
    PatchCollide *pc;
};

struct PatchGrid {
    int32_t width, height;
    int32_t wrapWidth, wrapHeight;
    Vec3    points[MAX_GRID_SIZE][MAX_GRID_SIZE];  // [column][row]
};

struct TraceWork;

// Builds the facets of a width x height control grid (row after row); hunk result.
PatchCollide *CM_GeneratePatchFacets(int width, int height, const Vec3 *points);
void          CM_TraceThroughPatchCollide(TraceWork *tw, const PatchCollide *pc);
bool          CM_PositionTestInPatchCollide(TraceWork *tw, const PatchCollide *pc);
void          CM_ClearLevelPatches(void);
// The last build's grid after subdivision (tests look at its size).
const PatchGrid *CM_LastPatchGrid(void);

// Debug polygons: the renderer hands its drawing callback; colour 4 the facet hit last,
// 1 the other facets of that patch, 2 the first mixed-sides cell.
typedef void (*DebugPolygonCallback)(int colour, int numPoints, const float *points);
void CM_DrawDebugPolygons(DebugPolygonCallback drawPoly);

// ---------------------------------------------------------------------------
// Traces
// ---------------------------------------------------------------------------
constexpr float SURFACE_CLIP_EPSILON = 0.125f;  // distance kept from surfaces
constexpr float RADIUS_EPSILON       = 1.0f;    // added to capsule and sphere radii
constexpr float BOUNDS_EPSILON       = 0.25f;   // CM_BoundsIntersect widening
constexpr int   MAX_POSITION_LEAFS   = 1024;    // leafs a position test through the tree visits

struct TraceSphere {
    int32_t use;
    float   radius;
    float   halfheight;
    Vec3    offset;  // centre to the upper end sphere's centre
};

struct TraceWork {
    Vec3        start, end;
    Vec3        size[2];
    Vec3        offsets[8];
    Vec3        extents;
    Vec3        bounds[2];
    Vec3        modelOrigin;
    int32_t     contents;
    int32_t     isPoint;
    TraceResult trace;
    TraceSphere sphere;
};

struct LeafList {
    int32_t count;
    int32_t maxCount;
    bool    overflowed;
    int32_t *list;
    Vec3    bounds[2];
    int32_t lastLeaf;
    void (*storeLeafs)(LeafList *ll, int nodenum);
};

void CM_StoreLeafs(LeafList *ll, int nodenum);
void CM_BoxLeafnums_r(LeafList *ll, int nodenum);
int  CM_PointLeafnum_r(const Vec3 p, int num);
bool CM_BoundsIntersect(const Vec3 mins, const Vec3 maxs, const Vec3 mins2, const Vec3 maxs2);
bool CM_BoundsIntersectPoint(const Vec3 mins, const Vec3 maxs, const Vec3 point);
void CM_TraceThroughLeaf(TraceWork *tw, const CollisionLeaf *leaf);

// Counters printed by the frame loop with com_showtrace; incremented either way.


// ---------------------------------------------------------------------------
// Load-time state shared between the files
// ---------------------------------------------------------------------------
extern CollisionModel  box_model;
extern CollisionPlane *box_planes;
extern CollisionBrush *box_brush;

extern ConsoleVariable *cm_noAreas;
extern ConsoleVariable *cm_noCurves;
extern ConsoleVariable *cm_playerCurveClip;

// Refuses the map being loaded: frees the file, clears the map, ERROR_DROP with the text.
Y_NORETURN void CM_BadMap(const char *format, ...) Y_PRINTF(1, 2);

// Test seam: how CM_LoadMap reads a whole file (FS_ReadFile/FS_FreeFile by default).
struct CollisionFileReader {
    int  (*readFile)(const char *name, void **buffer);  // length, or -1 when there is none
    void (*freeFile)(void *buffer);
};
void CM_SetFileReader(const CollisionFileReader *reader);  // null restores the default
