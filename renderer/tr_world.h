// The renderer's copy of the map: the records built by the world loader and read
// by traversal, curved surfaces, decals, flares and the world vertex buffer.
#pragma once

#include "core/bsp_format.h"
#include "core/vecmath.h"
#include "renderer/tr_local.h"

constexpr int MAX_FACE_POINTS = 64;
constexpr int MAX_RENDER_GRID_SIZE = 65;      // columns and rows of one grid
constexpr int MAX_PATCH_CONTROL_POINTS = 1024;
constexpr int MAX_WORLD_FOGS = 31;            // fog numbers travel in 5 bits of the sort key
constexpr int MAX_MAP_AREAS = 256;            // the scene's area mask is 32 bytes
constexpr int MAX_WORLD_SUBMODELS = 1024;
constexpr int LIGHTMAP_TILE = 132;            // a 128 x 128 lightmap with a 2-texel border
constexpr int LIGHTMAP_SIZE = 128;

struct DrawVertex {
    float xyz[3];
    float st[2];
    float lightmap[2];
    float normal[3];
    byte  color[4];
};
static_assert(sizeof(DrawVertex) == 44, "the layout of the map's draw vertexes");

// One point of a planar face: position, texture st, lightmap st, colour bytes.
struct FacePoint {
    float xyz[3];
    float st[2];
    float lightmap[2];
    byte  color[4];
};
static_assert(sizeof(FacePoint) == 32, "8 words per point");

struct FaceSurface {
    int            type;              // SF_FACE
    CollisionPlane plane;
    int            dlightBits;
    int            vboItemIndex;
    float         *normals;           // 4 floats per point, or none
    int            numPoints;
    int            numIndices;
    int            ofsIndices;        // byte offset of the indexes from the record's start
    FacePoint      points[1];         // numPoints of them, then the indexes
};

struct TriangleSurface {
    int         type;                 // SF_TRIANGLES
    int         dlightBits;
    int         vboItemIndex;
    float       bounds[2][3];
    int         numIndexes;
    int        *indexes;
    int         numVerts;
    DrawVertex *verts;
};

struct FlareSurface {
    int   type;                       // SF_FLARE
    float origin[3];
    float normal[3];
    float color[3];
};

struct GridSurface {
    int         type;                 // SF_GRID
    int         dlightBits;
    float       meshBounds[2][3];
    float       localOrigin[3];
    float       meshRadius;
    float       lodOrigin[3];
    float       lodRadius;
    int         lodFixed;
    int         lodStitched;
    int         vboItemIndex, vboExpectIndices, vboExpectVertices;
    int         width, height;
    float      *widthLodError;
    float      *heightLodError;
    DrawVertex  verts[1];             // width x height, row-major
};

inline int R_GridSurfaceSize(int width, int height) {
    return (int)(offsetof(GridSurface, verts) + sizeof(DrawVertex) * width * height);
}

struct WorldSurface {
    int     viewCount;
    Shader *shader;
    int     fogIndex;                 // map fog number + 1; 0 is no fog
    int     vcVisible;                // lit-view stamp
    int     lightCount;               // light stamp
    int    *data;                     // the surface record; its first int is the SurfaceType
    int     mapSurfaceFlags;          // of the map's shader record: decals read them
    int     mapContentFlags;
};

struct WorldNode {
    int        contents;              // -1 a node, 0 a leaf
    int        visframe;
    float      mins[3], maxs[3];
    WorldNode *parent;
    CollisionPlane *plane;            // nodes
    WorldNode *children[2];
    int        cluster, area;         // leafs
    WorldSurface **firstMarkSurface;
    int        numMarkSurfaces;
};

struct WorldFog {
    int      originalBrushNumber;
    float    bounds[2][3];
    uint32_t colorInt;
    float    color[4];
    float    tcScale;
    float    fogColor[3];             // the fog shader's parameters
    float    depthForOpaque;
    int      hasSurface;
    float    surface[4];
};

struct WorldSubmodel {
    float         bounds[2][3];
    WorldSurface *firstSurface;
    int           numSurfaces;
};

struct LightGridPoint {
    byte ambient[3];
    byte directed[3];
    byte latLong[2];
};
static_assert(sizeof(LightGridPoint) == 8, "8 bytes per grid point");

struct WorldData {
    char            name[MAX_QPATH];
    char            baseName[MAX_QPATH];
    int             dataSize;
    int             numShaders;
    BspShader      *shaders;
    int             numSubmodels;
    WorldSubmodel  *submodels;
    int             numPlanes;
    CollisionPlane *planes;
    int             numNodes;         // nodes and leafs
    int             numDecisionNodes;
    WorldNode      *nodes;
    int             numSurfaces;
    WorldSurface   *surfaces;
    int             numMarkSurfaces;
    WorldSurface  **markSurfaces;
    int             numFogs;
    WorldFog       *fogs;
    float           lightGridOrigin[3];
    float           lightGridSize[3];
    float           lightGridInverseSize[3];
    int             lightGridBounds[3];
    LightGridPoint *lightGridData;
    int             numClusters;
    int             clusterBytes;
    const byte     *vis;
    byte           *novis;
    char           *entityString;
    const char     *entityParsePoint;
};

// Atlas layout of merged lightmaps; reset by every lightmap load.
struct LightmapAtlasLayout {
    int   width, height;
    int   columns, rows;
    int   tilesPerAtlas;
    float scaleS, scaleT;
};

// World state beside RendererGlobals; cleared by R_ClearWorld at renderer start-up
// and whenever a load is abandoned.
struct WorldGlobals {
    WorldData          *world;         // none until a load finished
    const byte         *externalVisData;
    LightmapAtlasLayout atlas;
    int                 numLightmaps;
    ImageRecord       **lightmaps;
    int                 visCount;      // bumped whenever the marked set changes
    int                 viewCluster;   // -1 at start
    int                 viewCount;     // the view stamp
    int                 lightCount;
    float               sunDirection[3];
};
extern WorldGlobals trw;
extern WorldData    s_worldData;
extern SurfaceType  skipSurface;        // shared by every nodraw patch
extern void        *r_worldLoadTemp;    // a temporary block of the load that a drop gives back

// Module layout: a piece of a projected decal in the caller's point buffer.
struct DecalFragment {
    int32_t firstPoint;
    int32_t numPoints;
};
static_assert(sizeof(DecalFragment) == 8, "module layout");

// tr_bsp.cpp
void    RE_LoadWorldMap(const char *name);
void    RE_SetWorldVisibility(const byte *vis);
int     RE_NextEntityToken(char *buffer, int size);
Shader *ShaderForShaderNum(int shaderNum, int lightmapNum);
WorldData *R_CurrentWorld(void);        // none unless a world is loaded
void    R_ClearWorld(void);

// tr_model.cpp: inline models "*N" in the model registry.
int     R_WorldAllocSubmodel(const char *name, WorldSubmodel *submodel);  // 0 when none is left
int     R_ModelCount(void);
void    R_TruncateModels(int count);

// tr_lightmap.cpp
void R_ShiftMapColor(const byte *in, byte *out);
void R_BuildLightmapTile(byte *out, const byte *source, int merged);
void R_LoadMapLightmaps(const byte *fileBase, const BspLumpEntry *lump);
// Remaps one surface's lightmap number; returns the shader's lightmap index and the
// tile's offset (zero when nothing is remapped).
int  R_RemapLightmapNumber(int lightmapNum, float offset[2], int *remapped);
void R_RemapLightmapCoords(const float in[2], const float offset[2], float out[2]);

// tr_curve.cpp
GridSurface *R_BuildPatchGrid(int width, int height, const DrawVertex *points);
GridSurface *R_CreateGridSurface(int width, int height, DrawVertex ctrl[MAX_RENDER_GRID_SIZE][MAX_RENDER_GRID_SIZE],
                                 float errorTable[2][MAX_RENDER_GRID_SIZE]);
void         R_FreeGridSurface(GridSurface *grid);
GridSurface *R_GridAddColumn(GridSurface *grid, int column, int row, const float point[3], float lodError);
GridSurface *R_GridAddRow(GridSurface *grid, int row, int column, const float point[3], float lodError);
void         R_MidDrawVertex(const DrawVertex *a, const DrawVertex *b, DrawVertex *out);
bool         R_GridRowHasDuplicates(const GridSurface *grid, int offset);
bool         R_GridColumnHasDuplicates(const GridSurface *grid, int offset);
int          R_StitchGridCracks(void);
void         R_ShareGridLodErrors(int firstSurface, GridSurface *grid);
void         R_MoveGridsToHunk(void);
void         R_GridBufferCounts(GridSurface *grid, int *vertexes, int *indexes);
// The largest column and row error a grid keeps when drawn in the given entity
// orientation from the given view (tr_main.cpp).
float        R_GridDetailThreshold(const GridSurface *grid, const float origin[3], const float axis[3][3],
                                   const float viewPosition[3], const float forward[3]);
// True when a baked grid keeps at this threshold every column and row it was
// baked with (tr_vbo.cpp).
bool         R_GridKeepsBakedDetail(const GridSurface *grid, float threshold);

// What the world walk needs of a view and its scene (the view code's records carry
// these; this is the hand-over until they do).
constexpr int MAX_WORLD_DLIGHTS = 32;
struct WorldDlight {
    float origin[3];
    float radius;
    float end[3];        // of a linear light
    int   linear;
};
struct WorldViewFacts {
    float          pvsOrigin[3];
    float          viewOrigin[3];     // in the current orientation
    CollisionPlane frustum[4];
    float          visBounds[2][3];   // grown by every leaf walked
    const byte    *areaMask;          // 32 bytes; a set bit hides an area
    int            areaMaskModified;
    int            noWorld;           // the scene's no-world flag
    int            numDlights;        // cut to 32 by the walk
    const WorldDlight *dlights;
    int            local;             // an inline model: cull in the entity's orientation
};

// tr_world.cpp
void       R_CollectWorldSurfaces(WorldViewFacts *view);
WorldNode *R_PointInLeaf(const float point[3]);
void       R_MarkVisibleLeaves(const float pvsOrigin[3], const byte *areaMask, int areaMaskModified);
int        RE_PointsMutuallyVisible(const float *a, const float *b);
struct ViewParameters;
struct SceneEntity;
void       R_AddWorldSurfaces(ViewParameters *view);
void       R_CollectSubmodelSurfaces(SceneEntity *ent);
bool       R_LightTouchesBox(const float origin[3], const float end[3], int linear, float radius,
                             const float mins[3], const float maxs[3]);

// tr_flares.cpp
constexpr int MAX_FLARES = 256;
struct Flare {
    Flare      *next;
    int         addedFrame;    // -1 for a new record
    int         inPortal;
    int         sceneNum;
    const void *identity;      // the flare surface
    int         fogNum;
    int         fadeTime;      // ms of the scene time
    int         visible;
    float       drawIntensity; // 0..1
    int         windowX, windowY;
    float       eyeZ;
    float       origin[3];
    float       color[3];
};
// The view facts flares read (the view code's records carry them; this is the
// hand-over until they do). Matrices are column-major, as GL takes them.
struct FlareViewFacts {
    float origin[3];
    float modelMatrix[16];
    float projectionMatrix[16];
    int   viewportX, viewportY, viewportWidth, viewportHeight;
    int   frameCount, sceneNum, isPortal;
    int   sceneTime;
};
extern FlareViewFacts flareView;
void   R_ResetFlares(void);
void   RB_TakeFlareView(const float origin[3], const float modelMatrix[16], const float projectionMatrix[16],
                        const int viewport[4], int frameCount, int sceneNum, int isPortal, int sceneTime);
void   R_AddFlare(const void *identity, int fogNum, const float point[3], const float color[3], const float *normal);
void   R_DrawFlares(void);
Flare *R_ActiveFlares(void);
float  R_FlareSceneDepth(float depth, const float projection[16]);
void   R_FadeFlare(Flare *flare, bool visible, int sceneTime);
void   R_FlareQuad(const Flare *flare, float size[1], byte color[4]);

// tr_vbo.cpp
struct WorldBufferItem {
    int indexOffset;     // bytes into the index buffer of the item's first index
    int numIndexes;
    int numVertexes;
};
constexpr int MAX_WORLD_RANGES = 1024;
constexpr int MAX_WORLD_SMALL_INDEXES = 65536;
struct WorldBufferRuns {
    const uint32_t *indexData;   // the index buffer's contents, kept in memory
    int             numRanges;
    struct {
        int offset, count;
    } ranges[MAX_WORLD_RANGES];
    int      numSmallIndexes;
    uint32_t smallIndexes[MAX_WORLD_SMALL_INDEXES];
};
// Baked surfaces of one shader and fog. A view marks the ones it sees in a row of
// bits instead of queuing each, and the row is drawn with one call from an index
// list that is built again only when the row differs from the one it came from.
struct WorldBufferGroup {
    Shader *shader;
    int     fogIndex;
    int     marked;                  // 0: its surfaces are queued one by one (portals)
    int     firstItem, numItems;
    int     firstWord, numWords;     // its bits in the mark rows
    int     collectStamp;            // the world collection that last marked one
    int     cacheValid;              // the kept list was built from cacheBits
    int     cachedIndexes, cachedVertexes;
};
// One group as one view saw it; its draw surface.
struct WorldBufferView {
    int type;                        // SF_WORLD_BUFFER
    int group;
    int firstWord;                   // its bits in the frame's rows
};
// The baked world: one vertex buffer (positions, colours, both texture coordinate
// sets, each array packed after the other) and one index buffer.
struct WorldVertexBuffer {
    GLuint           vertexBuffer, indexBuffer;
    int              vertexBound, indexBound;
    int              numVertexes, numIndexes;
    uint32_t        *indexData;         // kept for the gathered short runs
    int              numItems;
    WorldBufferItem *items;             // 1 .. numItems
    int             *queue;
    int              queueCount;
    uint64_t        *queueMarks;        // a bit per item, for ordering the queue
    GLuint           boundIndexName;    // which element buffer indexBound means
    int              numGroups;
    WorldBufferGroup *groups;
    int             *itemGroup;         // 1 .. numItems
    int            **itemSurfaces;      // 1 .. numItems: the surface records
    int              numMarkWords;
    uint64_t        *marks;             // the collection in progress
    uint64_t        *cacheBits;         // per group, the row its kept list came from
    GLuint          *groupIndexBuffers; // zone block, a name per group (0 until drawn)
    uint32_t        *gather;            // room for a group's indexes, to build a list in
    int             *touched;           // groups the collection marked
    int              numTouched, collectStamp, collecting;
    WorldBufferView *views;             // this frame's, until the frame ends
    int              numViews, maxViews;
    uint64_t        *viewBits;
    int              numViewWords, maxViewWords;
    const WorldBufferView *batchView;   // drawn by the world-buffer batch
    float            bakedLodError;     // the grids' error threshold of the bake
    GLuint           vertexPrograms[8];     // fog programs, pairs by multitexture mode
    GLuint           fragmentPrograms[16];  // by mode and alpha test
    uint32_t         programsTried;         // bit per slot: 0-7 vertex, 8-23 fragment
};
extern WorldVertexBuffer wvb;
void R_BuildWorldVBO(WorldSurface *surfaces, int count);
void R_FreeWorldVertexBuffer(void);
bool R_ShaderFitsWorldBuffer(Shader *shader);
bool R_WorldBufferFogReady(const Shader *shader);
bool R_QueueWorldBufferSurface(int item, int dlightBits);
void R_BeginWorldBufferCollection(void);
bool R_MarkWorldBufferSurface(int *surface, const Shader *shader, int fogIndex);
void R_EndWorldBufferCollection(void);
void R_ResetWorldBufferViews(void);
void RB_SurfaceWorldBuffer(const void *surface);
void R_EndWorldBufferBatch(void);
void R_DrawWorldBufferBatch(void);
void R_UnbindWorldBuffers(void);
const char *R_WorldBufferVertexProgram(int env, int outsideFog);
const char *R_WorldBufferFragmentProgram(int env, uint32_t alphaTest);
void        R_PlanWorldBufferRuns(int *queue, int count, const WorldBufferItem *items, WorldBufferRuns *plan);

// tr_marks.cpp
int  RE_ProjectDecalFragments(int numPoints, const float *points, const float *projection, int maxPoints,
                              float *pointBuffer, int maxFragments, DecalFragment *fragmentBuffer);
void R_ClipPolygonToPlane(int numPoints, const float (*points)[3], int *outCount, float (*out)[3],
                          const float normal[3], float dist);

// What the world code asks of the shader code (tr_bsp.cpp).
Shader *R_WorldShaderByName(const char *name, int lightmapIndex);
int     R_WorldShaderIsSky(const Shader *shader);
void    R_WorldShaderFogParms(const Shader *shader, float color[3], float *depthForOpaque);
void    R_WorldShaderSetLightmapOffset(Shader *shader, const float offset[2]);
void    R_WorldRemapShader(const char *oldName, const char *newName);
int     R_WorldShaderCullType(const Shader *shader);
Shader *R_WorldFlareShader(void);
// Queues a world surface on the view; the last view's surfaces stay listed here.
void    R_WorldQueueDrawSurface(int *surface, Shader *shader, int fogIndex, int dlightFlag);
constexpr int MAX_WORLD_QUEUED = 4096;
struct WorldQueuedSurfaces {
    int  count;
    int *surfaces[MAX_WORLD_QUEUED];
    int  dlightFlags[MAX_WORLD_QUEUED];
};
extern WorldQueuedSurfaces r_worldQueued;
// Queues a surface a per-pixel light touches; the last view's stay listed here.
void    R_WorldQueueLitSurface(const WorldDlight *light, int *surface, Shader *shader, int fogIndex);
int     R_WorldShaderHasLightingStage(const Shader *shader);
struct WorldLitSurfaces {
    int                count;
    const WorldDlight *lights[MAX_WORLD_QUEUED];
    int               *surfaces[MAX_WORLD_QUEUED];
};
extern WorldLitSurfaces r_worldLit;
