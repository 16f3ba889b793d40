// Loading a map's collision data into the shared collision map, the box hull and the
// temporary models, the clip handles and the small accessors. The queries live in
// cm_test.cpp, the traces in cm_trace.cpp, the patch build in cm_patch.cpp.
//
// A map comes from any pack a server offers, so every count, offset and record
// number is checked here, once, and the walks and traces can trust the arrays.
#include "collision/cm_local.h"
#include "core/checksum.h"

#include <string.h>

#include "filesystem/filesystem.h"

// Reads a map file whole into cmod, checks its header, then copies it lump by lump into hunk
// arrays hung on cm. The loaders must run in the order CM_LoadMap gives, because later ones check
// their indices against counts and take pointers into arrays that earlier ones set up. Several
// arrays get spare room at the end, where CM_InitBoxHull builds one box brush that CM_TempBoxModel
// reshapes on request. A refused or interrupted load leaves cm empty, and the accessors then work
// on zero counts and null pointers.
CollisionMap    cm;
CollisionModel  box_model;
// Points at the spare planes behind the map's own in cm.planes, as box_brush points at the spare
// brush behind cm.brushes. Both are null until a load finishes and again after CM_ClearMap, so
// they must not be kept across a map change.
CollisionPlane *box_planes;
CollisionBrush *box_brush;

// These three are null until the first CM_LoadMap call registers them; that happens before the
// early return for a map already loaded.
ConsoleVariable *cm_noAreas;
ConsoleVariable *cm_noCurves;
ConsoleVariable *cm_playerCurveClip;

// Kept outside cm, so clearing or loading a map does not reset these counters.
int c_traces, c_brush_traces, c_patch_traces, c_pointcontents;

// Two opposite planes for each of the six box sides, though the brush sides use only one of each
// pair: planes 0, 3, 4, 7, 8 and 11. CMod_LoadPlanes reserves this room behind the map's planes.
constexpr int BOX_PLANES = 12;
constexpr int BOX_SIDES  = 6;
// Recursive walks go one frame per level; real trees are well below this.
constexpr int MAX_TREE_DEPTH = 1024;

// The file being loaded; only valid inside CM_LoadMap.
static struct {
    // Borrowed from the caller of CM_LoadMap, not copied, and used for error texts during the
    // load.
    const char    *name;
    const uint8_t *base;
    int            length;
    void          *buffer;       // as the reader returned it; freed by CM_LoadMap and CM_BadMap
    BspHeader      header;
    int            fileSurfaces;  // surface records the surfaces lump holds
    int            modelBrushes;  // room the inline models' brush lists need
    int            modelSurfaces;
    HunkPosition   hunk;          // where the hunk stood before the load took any of it
} cmod;

// ---------------------------------------------------------------------------
// The file reader (file system, or a test's stand-in)
// ---------------------------------------------------------------------------
static int CM_FsReadFile(const char *name, void **buffer) { return FS_ReadFile(name, buffer); }
static void CM_FsFreeFile(void *buffer) { FS_FreeFile(buffer); }

static const CollisionFileReader cm_defaultReader = {CM_FsReadFile, CM_FsFreeFile};
// Reading and freeing are kept as a pair, since a buffer must go back to the reader that made it.
// The reader must therefore not be swapped between a load's read and its release.
static CollisionFileReader cm_reader = cm_defaultReader;

void CM_SetFileReader(const CollisionFileReader *reader) {
    cm_reader = reader ? *reader : cm_defaultReader;
}

// Clearing the pointer makes a second call do nothing. That matters because a refused map comes
// through here twice, first from CM_BadMap and then from the drop cleanup.
static void CM_ReleaseFile(void) {
    if (cmod.buffer) {
        cm_reader.freeFile(cmod.buffer);
    }
    cmod.buffer = nullptr;
    cmod.base = nullptr;
    cmod.length = 0;
}

// A drop anywhere in a load (a refusal, or the hunk running short) gives back the
// file, the half-built record and the hunk space the load took.
static void CM_AbandonLoad(void *) {
    CM_ReleaseFile();
    CM_ClearMap();
    // The hunk goes back last, once cm holds no more pointers into the space being given up.
    Hunk_RestorePosition(&cmod.hunk);
}

// Every refusal of a map goes through here: the half-built record is forgotten
// before the error, so no query runs on partial data.
Y_NORETURN void CM_BadMap(const char *format, ...) {
    char    text[MAX_STRING_CHARS];
    va_list args;
    va_start(args, format);
    // The text is built before anything is released, so string arguments are still valid while
    // they are read.
    Y_vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    CM_ReleaseFile();
    CM_ClearMap();
    // The finished text goes through "%s", so a percent sign in a map's name is not taken as a
    // format a second time. The hunk space is not returned here but by CM_AbandonLoad when the
    // drop runs its cleanups.
    Com_Error(ERROR_DROP, "%s", text);
}

// Checked size product before the hunk sees it; never returns a null block.
static void *CM_HunkArray(int64_t count, int64_t elementSize) {
    // Dividing the limit by the element size avoids forming a product that could overflow, and
    // keeps the byte count within an int with room for rounding.
    if (count < 0 || count > (int64_t)0x7fff0000 / elementSize) {
        CM_BadMap("CM_LoadMap: %s needs %lld records of %lld bytes", cmod.name,
                  (long long)count, (long long)elementSize);
    }
    int size = (int)(count * elementSize);
    if ((int64_t)size + 64 > Hunk_MemoryRemaining()) {  // the hunk rounds blocks up to 64
        CM_BadMap("CM_LoadMap: %s needs %i bytes, the hunk has %i", cmod.name, size,
                  Hunk_MemoryRemaining());
    }
    // An empty lump is legal for several arrays, so a zero count still takes four bytes and its
    // pointer is not null.
    return Hunk_Alloc(size > 0 ? size : 4, HUNK_PREFER_HIGH);
}

// Lump offsets are used without a check here; CMod_CheckHeader must already have refused any lump
// that leaves the file.
static const uint8_t *CMod_LumpData(int lump) { return cmod.base + cmod.header.lumps[lump].fileofs; }
static int CMod_LumpLength(int lump) { return cmod.header.lumps[lump].filelen; }

// Record count of a lump; a length that is not a whole number of records is refused.
static int CMod_LumpCount(int lump, int recordSize, const char *funny) {
    int length = CMod_LumpLength(lump);
    if (length % recordSize) {
        CM_BadMap("%s", funny);
    }
    return length / recordSize;
}

// Copies one record out of the file image. The index is not checked, so callers must keep it below
// the lump's record count, as the loops and the range checks on vertices do.
template <typename T> static T CMod_Record(int lump, int index) {
    T record;
    memcpy(&record, CMod_LumpData(lump) + (size_t)index * sizeof(T), sizeof(T));  // lumps may be unaligned
    return record;
}

static const char *funnyLump = "MOD_LoadBmodel: funny lump size";

// ---------------------------------------------------------------------------
// Lumps, in load order
// ---------------------------------------------------------------------------
static void CMod_LoadShaders(void) {
    int count = CMod_LumpCount(LUMP_SHADERS, sizeof(BspShader), "CMod_LoadShaders: funny lump size");
    if (count < 1) {
        CM_BadMap("Map with no shaders");
    }
    cm.shaders = (CollisionShader *)CM_HunkArray(count, sizeof(CollisionShader));
    cm.numShaders = count;
    static_assert(sizeof(CollisionShader) == sizeof(BspShader));
    // The records are copied in one block because both structures have the same layout size, which
    // the assertion holds to. Nothing inside a shader record is validated, only the numbers that
    // refer to it.
    memcpy(cm.shaders, CMod_LumpData(LUMP_SHADERS), (size_t)count * sizeof(BspShader));
}

// Copies the leafs and derives the cluster and area counts from the highest number seen, since
// neither count comes from the leaf lump itself. The brush and surface ranges are stored unchecked
// and verified by the two loaders that follow.
static void CMod_LoadLeafs(void) {
    int count = CMod_LumpCount(LUMP_LEAFS, sizeof(BspLeaf), funnyLump);
    if (count < 1) {
        CM_BadMap("Map with no leafs");
    }
    cm.leafs = (CollisionLeaf *)CM_HunkArray(count, sizeof(CollisionLeaf));
    cm.numLeafs = count;
    cm.numClusters = 0;
    cm.numAreas = 0;
    for (int i = 0; i < count; i++) {
        BspLeaf in = CMod_Record<BspLeaf>(LUMP_LEAFS, i);
        // -1 is accepted for a cluster, and likewise for an area, so code that indexes by either
        // must handle it.
        if (in.cluster < -1 || in.cluster >= MAX_MAP_CLUSTERS) {
            CM_BadMap("CMod_LoadLeafs: leaf %i has bad cluster %i", i, in.cluster);
        }
        if (in.area < -1) {
            CM_BadMap("CMod_LoadLeafs: leaf %i has bad area %i", i, in.area);
        }
        if (in.area >= MAX_MAP_AREAS) {
            CM_BadMap("CM_LoadMap: too many areas (leaf %i has area %i, at most %i areas)", i, in.area,
                      MAX_MAP_AREAS);
        }
        CollisionLeaf *out = &cm.leafs[i];
        out->cluster = in.cluster;
        out->area = in.area;
        out->firstLeafBrush = in.firstLeafBrush;
        out->numLeafBrushes = in.numLeafBrushes;
        out->firstLeafSurface = in.firstLeafSurface;
        out->numLeafSurfaces = in.numLeafSurfaces;
        // The count is the highest number plus one: clusters 0, 7 and 3 give 8. A leaf with -1
        // never raises it, so a map whose leafs all have -1 ends with zero clusters.
        if (out->cluster >= cm.numClusters) {
            cm.numClusters = out->cluster + 1;
        }
        if (out->area >= cm.numAreas) {
            cm.numAreas = out->area + 1;
        }
    }
    cm.areas = (CollisionArea *)CM_HunkArray(cm.numAreas, sizeof(CollisionArea));
    // A square table with one entry for each ordered pair of areas, so 5 areas take 25 integers.
    // The product is formed in 64 bits before CM_HunkArray checks it.
    cm.areaPortals = (int32_t *)CM_HunkArray((int64_t)cm.numAreas * cm.numAreas, sizeof(int32_t));
}

// The inline models' private leaf lists are appended to the leaf arrays, so their room
// is counted from the models lump before those arrays are made.
static void CMod_CountModelLists(void) {
    // Rounds down without complaint; CMod_LoadSubmodels later refuses a lump that is not a whole
    // number of records.
    int models = CMod_LumpLength(LUMP_MODELS) / (int)sizeof(BspModel);
    if (models > MAX_SUBMODELS) {
        models = MAX_SUBMODELS;  // refused later, with its own text
    }
    int64_t brushes = 0, surfaces = 0;
    // Starts at 1 because model 0, the world, gets no private list. Negative counts add nothing
    // here, so they cannot shrink the room that other models need; their ranges are judged in
    // CMod_LoadSubmodels.
    for (int i = 1; i < models; i++) {
        BspModel in = CMod_Record<BspModel>(LUMP_MODELS, i);
        brushes += in.numBrushes > 0 ? in.numBrushes : 0;
        surfaces += in.numSurfaces > 0 ? in.numSurfaces : 0;
    }
    // A model's range must lie inside its lump, so larger sums are refused later anyway.
    int64_t maxBrushes = (int64_t)models * (CMod_LumpLength(LUMP_BRUSHES) / (int)sizeof(BspBrush));
    // Uses the surface count that CMod_CheckHeader took from the header, because cm.numSurfaces is
    // not set until CMod_ParseMesh runs at the end.
    int64_t maxSurfaces = (int64_t)models * cmod.fileSurfaces;
    cmod.modelBrushes = (int)(brushes < maxBrushes ? brushes : maxBrushes);
    cmod.modelSurfaces = (int)(surfaces < maxSurfaces ? surfaces : maxSurfaces);
}

static void CMod_LoadLeafBrushes(void) {
    int count = CMod_LumpCount(LUMP_LEAFBRUSHES, sizeof(int32_t), funnyLump);
    // The array holds three parts in order: the file's entries, one slot for the box hull, then
    // the inline models' lists. With 100 entries in the file, slot 100 is the box hull's and the
    // models start at 101.
    cm.leafbrushes = (int32_t *)CM_HunkArray((int64_t)count + 1 + cmod.modelBrushes, sizeof(int32_t));
    cm.numLeafBrushes = count;
    memcpy(cm.leafbrushes, CMod_LumpData(LUMP_LEAFBRUSHES), (size_t)count * sizeof(int32_t));
    for (int i = 0; i < cm.numLeafs; i++) {
        // Ranges are tested against the file's count, not the enlarged array, so no map leaf can
        // reach the box hull's slot or a model's list. The brush numbers themselves wait for
        // CMod_LoadBrushes, when the brush count is known.
        if (!Com_RangeInside(cm.leafs[i].firstLeafBrush, cm.leafs[i].numLeafBrushes, 1, count)) {
            CM_BadMap("CMod_LoadLeafBrushes: leaf %i has bad brush range %i, %i", i,
                      cm.leafs[i].firstLeafBrush, cm.leafs[i].numLeafBrushes);
        }
    }
}

static void CMod_LoadLeafSurfaces(void) {
    int count = CMod_LumpCount(LUMP_LEAFSURFACES, sizeof(int32_t), funnyLump);
    // Unlike the brush list there is no slot for the box hull, which has no surfaces, so the
    // models' lists begin directly at count.
    cm.leafsurfaces = (int32_t *)CM_HunkArray((int64_t)count + cmod.modelSurfaces, sizeof(int32_t));
    cm.numLeafSurfaces = count;
    memcpy(cm.leafsurfaces, CMod_LumpData(LUMP_LEAFSURFACES), (size_t)count * sizeof(int32_t));
    for (int i = 0; i < cm.numLeafs; i++) {
        if (!Com_RangeInside(cm.leafs[i].firstLeafSurface, cm.leafs[i].numLeafSurfaces, 1, count)) {
            CM_BadMap("CMod_LoadLeafSurfaces: leaf %i has bad surface range %i, %i", i,
                      cm.leafs[i].firstLeafSurface, cm.leafs[i].numLeafSurfaces);
        }
    }
    for (int i = 0; i < count; i++) {
        if (cm.leafsurfaces[i] < 0 || cm.leafsurfaces[i] >= cmod.fileSurfaces) {
            CM_BadMap("CMod_LoadLeafSurfaces: bad surface number %i", cm.leafsurfaces[i]);
        }
    }
}

// Prepares a plane for quick tests. Only a normal component of exactly 1 makes it axial, with type
// 0, 1 or 2; a normal of (0, -1, 0) stays type 3. Bit k of signbits is set when component k is
// negative, so that same normal gives 2.
static void CM_SetPlaneTypeAndSignbits(CollisionPlane *p) {
    p->type = 3;
    for (int k = 0; k < 3; k++) {
        if (p->normal[k] == 1.0f) {
            p->type = (uint8_t)k;
            break;
        }
    }
    p->signbits = 0;
    for (int k = 0; k < 3; k++) {
        if (p->normal[k] < 0) {
            p->signbits |= (uint8_t)(1 << k);
        }
    }
}

static void CMod_LoadPlanes(void) {
    int count = CMod_LumpCount(LUMP_PLANES, sizeof(BspPlane), funnyLump);
    if (count < 1) {
        CM_BadMap("Map with no planes");
    }
    // The extra planes belong to the box hull and are not counted in numPlanes, so a plane number
    // from the file can never select one.
    cm.planes = (CollisionPlane *)CM_HunkArray((int64_t)count + BOX_PLANES, sizeof(CollisionPlane));
    cm.numPlanes = count;
    for (int i = 0; i < count; i++) {
        BspPlane in = CMod_Record<BspPlane>(LUMP_PLANES, i);
        CollisionPlane *out = &cm.planes[i];
        for (int k = 0; k < 3; k++) {
            out->normal[k] = in.normal[k];
        }
        out->dist = in.dist;
        CM_SetPlaneTypeAndSignbits(out);
    }
}

static void CMod_LoadBrushSides(void) {
    int count = CMod_LumpCount(LUMP_BRUSHSIDES, sizeof(BspBrushSide), funnyLump);
    cm.brushsides = (CollisionBrushSide *)CM_HunkArray((int64_t)count + BOX_SIDES, sizeof(CollisionBrushSide));
    cm.numBrushSides = count;
    for (int i = 0; i < count; i++) {
        BspBrushSide in = CMod_Record<BspBrushSide>(LUMP_BRUSHSIDES, i);
        if (in.planeNum < 0 || in.planeNum >= cm.numPlanes) {
            CM_BadMap("CMod_LoadBrushSides: bad planeNum: %i", in.planeNum);
        }
        if (in.shaderNum < 0 || in.shaderNum >= cm.numShaders) {
            CM_BadMap("CMod_LoadBrushSides: bad shaderNum: %i", in.shaderNum);
        }
        CollisionBrushSide *out = &cm.brushsides[i];
        // Sides keep a pointer into cm.planes rather than a number, so that array must stay in
        // place for as long as the map is loaded. The surface flags are copied from the shader to
        // spare a lookup later.
        out->plane = &cm.planes[in.planeNum];
        out->shaderNum = in.shaderNum;
        out->surfaceFlags = cm.shaders[in.shaderNum].surfaceFlags;
    }
}

// The first six sides are the axial box -x, +x, -y, +y, -z, +z.
static void CM_BoundBrush(CollisionBrush *b) {
    b->bounds[0][0] = -b->sides[0].plane->dist;
    b->bounds[1][0] = b->sides[1].plane->dist;
    b->bounds[0][1] = -b->sides[2].plane->dist;
    b->bounds[1][1] = b->sides[3].plane->dist;
    b->bounds[0][2] = -b->sides[4].plane->dist;
    b->bounds[1][2] = b->sides[5].plane->dist;
}

static void CMod_LoadBrushes(void) {
    int count = CMod_LumpCount(LUMP_BRUSHES, sizeof(BspBrush), funnyLump);
    // One extra brush is reserved for the box hull, outside numBrushes, so the file's leaf brush
    // numbers cannot name it.
    cm.brushes = (CollisionBrush *)CM_HunkArray((int64_t)count + 1, sizeof(CollisionBrush));
    cm.numBrushes = count;
    for (int i = 0; i < count; i++) {
        BspBrush in = CMod_Record<BspBrush>(LUMP_BRUSHES, i);
        // The bounds read six sides even from a brush that has fewer.
        if (!Com_RangeInside(in.firstSide, in.numSides, 1, cm.numBrushSides) ||
            !Com_RangeInside(in.firstSide, 6, 1, cm.numBrushSides)) {
            CM_BadMap("CMod_LoadBrushes: brush %i has bad side range %i, %i", i, in.firstSide, in.numSides);
        }
        if (in.shaderNum < 0 || in.shaderNum >= cm.numShaders) {
            CM_BadMap("CMod_LoadBrushes: bad shaderNum: %i", in.shaderNum);
        }
        CollisionBrush *out = &cm.brushes[i];
        out->sides = &cm.brushsides[in.firstSide];
        out->numSides = in.numSides;
        out->shaderNum = in.shaderNum;
        out->contents = cm.shaders[in.shaderNum].contentFlags;
        CM_BoundBrush(out);
    }
    // Only the file's entries are checked, since the box hull's slot and the models' lists are not
    // filled yet. Those are written later from numbers already known to be in range.
    for (int i = 0; i < cm.numLeafBrushes; i++) {
        if (cm.leafbrushes[i] < 0 || cm.leafbrushes[i] >= count) {
            CM_BadMap("CMod_LoadBrushes: bad leaf brush number %i", cm.leafbrushes[i]);
        }
    }
}

// Turns each inline model into a single leaf with its own brush and surface lists, so it needs no
// tree. The lists are written behind the file's entries, into the room CMod_CountModelLists
// measured; both must count the same models or the cursors would run past the arrays.
static void CMod_LoadSubmodels(void) {
    int count = CMod_LumpCount(LUMP_MODELS, sizeof(BspModel), "CMod_LoadSubmodels: funny lump size");
    if (count < 1) {
        CM_BadMap("Map with no models");
    }
    if (count > MAX_SUBMODELS) {
        CM_BadMap("MAX_SUBMODELS exceeded");
    }
    cm.cmodels = (CollisionModel *)CM_HunkArray(count, sizeof(CollisionModel));
    cm.numSubModels = count;
    int brushCursor = cm.numLeafBrushes + 1;  // past the box hull's slot
    int surfaceCursor = cm.numLeafSurfaces;
    for (int i = 0; i < count; i++) {
        BspModel in = CMod_Record<BspModel>(LUMP_MODELS, i);
        if (!Com_RangeInside(in.firstBrush, in.numBrushes, 1, cm.numBrushes)) {
            CM_BadMap("CMod_LoadSubmodels: model %i has bad brush range %i, %i", i, in.firstBrush, in.numBrushes);
        }
        if (!Com_RangeInside(in.firstSurface, in.numSurfaces, 1, cmod.fileSurfaces)) {
            CM_BadMap("CMod_LoadSubmodels: model %i has bad surface range %i, %i", i, in.firstSurface,
                      in.numSurfaces);
        }
        CollisionModel *out = &cm.cmodels[i];
        for (int k = 0; k < 3; k++) {
            // The bounds are widened by one unit on each side, so CM_ModelBounds reports a model
            // from 0 to 64 as -1 to 65.
            out->mins[k] = in.mins[k] - 1;
            out->maxs[k] = in.maxs[k] + 1;
        }
        if (i == 0) {
            continue;  // the world is traced through the tree
        }
        out->leaf.cluster = 0;
        out->leaf.area = 0;
        out->leaf.firstLeafBrush = brushCursor;
        out->leaf.numLeafBrushes = in.numBrushes;
        for (int j = 0; j < in.numBrushes; j++) {
            // The file gives a model a run of consecutive brushes, while a leaf refers to brushes
            // through the list. A model with first brush 40 and 3 brushes therefore writes 40, 41
            // and 42.
            cm.leafbrushes[brushCursor++] = in.firstBrush + j;
        }
        out->leaf.firstLeafSurface = surfaceCursor;
        out->leaf.numLeafSurfaces = in.numSurfaces;
        for (int j = 0; j < in.numSurfaces; j++) {
            cm.leafsurfaces[surfaceCursor++] = in.firstSurface + j;
        }
    }
}

// Every node must be reached once from node 0: a child pointing back up would make
// the walks loop or overflow the stack.
static void CMod_CheckTree(void) {
    uint8_t *seen = (uint8_t *)Z_MallocGeneral(cm.numNodes);
    // Each pending node takes two integers, its number and its depth, pushed in that order and
    // popped in reverse. The walk uses this stack instead of recursion so that a very deep tree
    // can be refused without using up the program's own stack.
    int     *stack = (int *)Z_MallocGeneral((cm.numNodes + 1) * (int)sizeof(int) * 2);
    int      top = 0, bad = -1, deep = 0;
    stack[top++] = 0;
    stack[top++] = 1;
    while (top > 0 && bad < 0) {
        int depth = stack[--top];
        int n = stack[--top];
        // Needed as well as the test before pushing: if both children of a node are the same node
        // 5, neither is marked when they are pushed, and the repeat shows only when the second one
        // is popped.
        if (seen[n]) {
            bad = n;
            break;
        }
        seen[n] = 1;
        if (depth > MAX_TREE_DEPTH) {
            deep = 1;
            bad = n;
            break;
        }
        for (int c = 0; c < 2; c++) {
            int child = cm.nodes[n].children[c];
            if (child >= 0) {
                // Catches a link back to a visited node at once. The second test keeps the pending
                // pairs within the allocated stack.
                if (seen[child] || top >= 2 * cm.numNodes) {
                    bad = child;
                    break;
                }
                stack[top++] = child;
                stack[top++] = depth + 1;
            }
        }
    }
    // Both blocks are freed before the result is reported, because CM_BadMap does not return.
    Z_Free(stack);
    Z_Free(seen);
    if (bad >= 0) {
        if (deep) {
            CM_BadMap("CMod_LoadNodes: tree deeper than %i", MAX_TREE_DEPTH);
        }
        CM_BadMap("CMod_LoadNodes: node %i is reached twice", bad);
    }
}

static void CMod_LoadNodes(void) {
    int count = CMod_LumpCount(LUMP_NODES, sizeof(BspNode), funnyLump);
    if (count < 1) {
        CM_BadMap("Map has no nodes");
    }
    cm.nodes = (CollisionNode *)CM_HunkArray(count, sizeof(CollisionNode));
    cm.numNodes = count;
    for (int i = 0; i < count; i++) {
        BspNode in = CMod_Record<BspNode>(LUMP_NODES, i);
        if (in.planeNum < 0 || in.planeNum >= cm.numPlanes) {
            CM_BadMap("CMod_LoadNodes: bad planeNum: %i", in.planeNum);
        }
        CollisionNode *out = &cm.nodes[i];
        out->plane = &cm.planes[in.planeNum];
        for (int c = 0; c < 2; c++) {
            int child = in.children[c];
            // A child of zero or more is a node; a negative one stands for leaf -1 - child, so -1
            // is leaf 0 and -5 is leaf 4. Both kinds are bounded here, which lets CMod_CheckTree
            // index its marks without a further test.
            if (child >= count || (child < 0 && -1 - (int64_t)child >= cm.numLeafs)) {
                CM_BadMap("CMod_LoadNodes: node %i has bad child %i", i, child);
            }
            out->children[c] = child;
        }
    }
    // Runs after the loop, since the walk follows links to any node and needs every child in range
    // first.
    CMod_CheckTree();
}

static void CMod_LoadEntityString(void) {
    int length = CMod_LumpLength(LUMP_ENTITIES);
    // Every reader treats the text as a C string, so it always gets a terminator.
    cm.entityString = (char *)CM_HunkArray((int64_t)length + 1, 1);
    // The count leaves out the added terminator, so it equals the lump's length.
    cm.numEntityChars = length;
    memcpy(cm.entityString, CMod_LumpData(LUMP_ENTITIES), (size_t)length);
    cm.entityString[length] = 0;
}

constexpr int VIS_HEADER = 8;
constexpr int NOVIS_ROW_ALIGN = 32;

static void CMod_LoadVisibility(void) {
    int length = CMod_LumpLength(LUMP_VISIBILITY);
    if (length == 0) {
        // Without visibility data a single row of ones is made, marking every cluster visible. The
        // row length is the cluster count rounded up to a multiple of 32, so 33 clusters give 64
        // bytes. With no clusters the length is 0, but 32 bytes are still allocated.
        cm.clusterBytes = (cm.numClusters + NOVIS_ROW_ALIGN - 1) & ~(NOVIS_ROW_ALIGN - 1);
        int room = cm.clusterBytes > NOVIS_ROW_ALIGN ? cm.clusterBytes : NOVIS_ROW_ALIGN;
        cm.visibility = (uint8_t *)CM_HunkArray(room, 1);
        memset(cm.visibility, 0xff, (size_t)room);
        cm.vised = 0;
        return;
    }
    if (length < VIS_HEADER) {
        CM_BadMap("CMod_LoadVisibility: lump of %i bytes", length);
    }
    int32_t header[2];
    memcpy(header, CMod_LumpData(LUMP_VISIBILITY), sizeof(header));
    int clusters = header[0], rowBytes = header[1];
    // A row needs one bit for each cluster, rounded up to whole bytes: 100 clusters need rows of
    // at least 13 bytes and 1300 bytes in all after the header. The product is taken in 64 bits
    // because the row length comes straight from the file.
    if (clusters < 0 || clusters > MAX_MAP_CLUSTERS || rowBytes < (clusters + 7) / 8 ||
        (int64_t)clusters * rowBytes > length - VIS_HEADER) {
        CM_BadMap("CMod_LoadVisibility: %i clusters of %i bytes do not fit %i bytes", clusters, rowBytes,
                  length - VIS_HEADER);
    }
    // The lump's cluster count replaces the one derived from the leafs, so it must cover every
    // leaf or a leaf's row would lie outside the table.
    for (int i = 0; i < cm.numLeafs; i++) {
        if (cm.leafs[i].cluster >= clusters) {
            CM_BadMap("CMod_LoadVisibility: leaf %i has cluster %i of %i", i, cm.leafs[i].cluster, clusters);
        }
    }
    cm.numClusters = clusters;
    cm.clusterBytes = rowBytes;
    int rows = length - VIS_HEADER;
    cm.visibility = (uint8_t *)CM_HunkArray(rows > NOVIS_ROW_ALIGN ? rows : NOVIS_ROW_ALIGN, 1);
    memcpy(cm.visibility, CMod_LumpData(LUMP_VISIBILITY) + VIS_HEADER, (size_t)rows);
    cm.vised = 1;
}

// Builds collision facets for the curved patches and skips other surface types, whose slots still
// count so that surface numbers keep matching the file. It needs the shaders loaded, and reads
// vertices straight from the file image, so it must finish before the file is released.
static void CMod_ParseMesh(void) {
    int count = CMod_LumpCount(LUMP_SURFACES, sizeof(BspSurface), funnyLump);
    int numVerts = CMod_LumpCount(LUMP_DRAWVERTS, sizeof(BspDrawVert), funnyLump);
    cm.surfaces = (CollisionPatch **)CM_HunkArray(count, sizeof(CollisionPatch *));
    cm.numSurfaces = count;
    // Static because the buffer is large; it is refilled for each patch, so only one load may run
    // at a time.
    static Vec3 points[MAX_PATCH_VERTS];
    for (int i = 0; i < count; i++) {
        BspSurface in = CMod_Record<BspSurface>(LUMP_SURFACES, i);
        if (in.surfaceType != MST_PATCH) {
            continue;
        }
        int     width = in.patchWidth, height = in.patchHeight;
        // Multiplied in 64 bits so that a huge size cannot wrap to a small count: 65536 by 65536
        // would become 0 in 32 bits and pass the limit below.
        int64_t numPoints = (int64_t)width * height;
        if (width < 0 || height < 0) {
            CM_BadMap("ParseMesh: surface %i has bad size %i x %i", i, width, height);
        }
        if (numPoints > MAX_PATCH_VERTS) {
            CM_BadMap("ParseMesh: MAX_PATCH_VERTS");
        }
        if (!Com_RangeInside(in.firstVert, (int)numPoints, 1, numVerts)) {
            CM_BadMap("ParseMesh: surface %i has bad vertex range %i, %i", i, in.firstVert, (int)numPoints);
        }
        if (in.shaderNum < 0 || in.shaderNum >= cm.numShaders) {
            CM_BadMap("ParseMesh: bad shaderNum: %i", in.shaderNum);
        }
        for (int j = 0; j < numPoints; j++) {
            BspDrawVert v = CMod_Record<BspDrawVert>(LUMP_DRAWVERTS, in.firstVert + j);
            for (int k = 0; k < 3; k++) {
                points[j][k] = v.xyz[k];
            }
        }
        CollisionPatch *patch = (CollisionPatch *)Hunk_Alloc(sizeof(CollisionPatch), HUNK_PREFER_HIGH);
        cm.surfaces[i] = patch;
        patch->contents = cm.shaders[in.shaderNum].contentFlags;
        patch->surfaceFlags = cm.shaders[in.shaderNum].surfaceFlags;
        patch->pc = CM_GeneratePatchFacets(width, height, points);
    }
}

// ---------------------------------------------------------------------------
// Box hull and temporary models
// ---------------------------------------------------------------------------
static void CM_InitBoxHull(void) {
    box_planes = &cm.planes[cm.numPlanes];
    box_brush = &cm.brushes[cm.numBrushes];
    box_brush->numSides = BOX_SIDES;
    box_brush->sides = &cm.brushsides[cm.numBrushSides];
    box_brush->contents = CONTENTS_BODY;
    box_brush->checkCount = 0;

    box_model.leaf.numLeafBrushes = 1;
    box_model.leaf.firstLeafBrush = cm.numLeafBrushes;
    box_model.leaf.numLeafSurfaces = 0;
    box_model.leaf.firstLeafSurface = 0;
    // The box model's leaf lists one brush, and this entry names the spare one just past the map's
    // brushes.
    cm.leafbrushes[cm.numLeafBrushes] = cm.numBrushes;

    for (int k = 0; k < BOX_SIDES; k++) {
        CollisionBrushSide *side = &cm.brushsides[cm.numBrushSides + k];
        // Picks planes 0, 3, 4, 7, 8 and 11, so the sides face +x, -x, +y, -y, +z, -z. That is the
        // reverse of the file's order within each pair, so CM_BoundBrush must not be used on this
        // brush.
        side->plane = &cm.planes[cm.numPlanes + k * 2 + (k & 1)];
        side->surfaceFlags = 0;
        side->shaderNum = 0;
    }
    // Plane 2j has normal +1 on axis j/2, plane 2j+1 normal -1 (types 3..5 are never axial).
    for (int j = 0; j < BOX_SIDES; j++) {
        int             axis = j >> 1;
        CollisionPlane *p = &box_planes[j * 2];
        memset(p, 0, sizeof(*p));
        p->type = (uint8_t)axis;
        p->normal[axis] = 1;
        p->signbits = 0;
        p = &box_planes[j * 2 + 1];
        memset(p, 0, sizeof(*p));
        p->type = (uint8_t)(3 + axis);
        p->normal[axis] = -1;
        p->signbits = (uint8_t)(1 << axis);
    }
}

// Reshapes the one shared box and returns its handle. The next call overwrites it, so a handle
// describes the caller's box only until then, and two boxes cannot be held at once.
ClipHandle CM_TempBoxModel(const Vec3 mins, const Vec3 maxs, int capsule) {
    for (int k = 0; k < 3; k++) {
        box_model.mins[k] = mins[k];
        box_model.maxs[k] = maxs[k];
    }
    // A capsule is described by the bounds alone, so it returns before the brush is needed and
    // works without a loaded map.
    if (capsule) {
        return CAPSULE_MODEL_HANDLE;
    }
    // The box hull lives in the loaded map's arrays (a cgame may ask before it loads one).
    if (!box_brush) {
        Com_Error(ERROR_DROP, "CM_TempBoxModel: no map loaded");
    }
    // Each pair holds one face seen from both directions, so the distances are negations of each
    // other. For x from -15 to 15 the first four are 15, -15, -15 and 15; the brush uses the first
    // and the fourth.
    box_planes[0].dist = maxs[0];
    box_planes[1].dist = -maxs[0];
    box_planes[2].dist = mins[0];
    box_planes[3].dist = -mins[0];
    box_planes[4].dist = maxs[1];
    box_planes[5].dist = -maxs[1];
    box_planes[6].dist = mins[1];
    box_planes[7].dist = -mins[1];
    box_planes[8].dist = maxs[2];
    box_planes[9].dist = -maxs[2];
    box_planes[10].dist = mins[2];
    box_planes[11].dist = -mins[2];
    for (int k = 0; k < 3; k++) {
        box_brush->bounds[0][k] = mins[k];
        box_brush->bounds[1][k] = maxs[k];
    }
    return BOX_MODEL_HANDLE;
}

// ---------------------------------------------------------------------------
// Loading and clearing
// ---------------------------------------------------------------------------
void CM_ClearMap(void) {
    // Only drops the references; the hunk memory behind them is not freed here. The box pointers
    // go too because they point into the arrays being forgotten.
    memset(&cm, 0, sizeof(cm));
    memset(&box_model, 0, sizeof(box_model));
    box_planes = nullptr;
    box_brush = nullptr;
    CM_ClearLevelPatches();
}

static void CMod_CheckHeader(const char *name) {
    // The length is tested before the header is copied, and the version before the lump table is
    // used, so each step relies only on what has been checked.
    if (cmod.length < (int)sizeof(BspHeader)) {
        CM_BadMap("CM_LoadMap: %s is too short (%i bytes)", name, cmod.length);
    }
    memcpy(&cmod.header, cmod.base, sizeof(BspHeader));
    if (cmod.header.version != BSP_VERSION) {
        CM_BadMap("CM_LoadMap: %s has wrong version number (%i should be %i)", name, cmod.header.version,
                  BSP_VERSION);
    }
    int bad = BSP_LumpOutsideFile(&cmod.header, cmod.length);
    if (bad >= 0) {
        const BspLumpEntry &l = cmod.header.lumps[bad];
        CM_BadMap("CM_LoadMap: %s has lump %i outside the file (offset %i, length %i, file %i)", name, bad,
                  l.fileofs, l.filelen, cmod.length);
    }
    cmod.fileSurfaces = CMod_LumpLength(LUMP_SURFACES) / (int)sizeof(BspSurface);
}

// Loads a map, or reuses the loaded one when a client asks for the same name. The checksum is
// written as soon as the file is read, before its contents are validated, and the pointer must not
// be null.
void CM_LoadMap(const char *name, int clientLoad, uint32_t *checksum) {
    if (!name || !name[0]) {
        Com_Error(ERROR_DROP, "CM_LoadMap: NULL name");
    }
    cm_noAreas = Cvar_Get("cm_noAreas", "0", CVAR_CHEAT);
    cm_noCurves = Cvar_Get("cm_noCurves", "0", CVAR_CHEAT);
    cm_playerCurveClip = Cvar_Get("cm_playerCurveClip", "1", CVAR_ARCHIVE | CVAR_CHEAT | CVAR_ARCHIVE_ND);
    Com_DeveloperPrint("CM_LoadMap( %s, %i )\n", name, clientLoad);

    // Only a load with clientLoad 0 records a name, so a client reuses a map the server loaded in
    // this process, while a map loaded just for a client is read again on the next request.
    if (!strcmp(cm.name, name) && clientLoad) {
        *checksum = cm.checksum;
        return;
    }
    CM_ClearMap();

    // The position must be taken before the cleanup is registered, since CM_AbandonLoad restores
    // it even if the very next step drops.
    Hunk_GetPosition(&cmod.hunk);
    const int depth = Com_PushDropCleanup(CM_AbandonLoad, nullptr);
    cmod.name = name;
    void *buffer = nullptr;
    int   length = cm_reader.readFile(name, &buffer);
    if (length < 0 || !buffer) {
        Com_Error(ERROR_DROP, "Couldn't load %s", name);
    }
    cmod.buffer = buffer;
    cmod.base = (const uint8_t *)buffer;
    cmod.length = length;

    // Covers the whole file as read, and is kept in a local because cm.checksum is set only once
    // the load has succeeded.
    uint32_t sum = Com_MD4BlockChecksum(cmod.base, length);
    *checksum = sum;

    CMod_CheckHeader(name);
    CMod_CountModelLists();

    CMod_LoadShaders();
    CMod_LoadLeafs();
    CMod_LoadLeafBrushes();
    CMod_LoadLeafSurfaces();
    CMod_LoadPlanes();
    CMod_LoadBrushSides();
    CMod_LoadBrushes();
    CMod_LoadSubmodels();
    CMod_LoadNodes();
    CMod_LoadEntityString();
    CMod_LoadVisibility();
    CMod_ParseMesh();

    // Nothing below reads the file, and each loader has copied what it needs out of it.
    CM_ReleaseFile();
    CM_InitBoxHull();
    CM_FloodAreaConnections();

    cm.checksum = sum;
    if (!clientLoad) {
        // The name is recorded last, so a load that failed can never be mistaken for a map ready
        // to reuse.
        Y_strncpyz(cm.name, name, sizeof(cm.name));
    }
    // From here a drop must no longer undo the load; left registered, the cleanup would throw away
    // a map in use.
    Com_PopDropCleanup(depth);
}

// ---------------------------------------------------------------------------
// Accessors
// ---------------------------------------------------------------------------
CollisionModel *CM_ClipHandleToModel(ClipHandle handle) {
    if (handle < 0) {
        Com_Error(ERROR_DROP, "CM_ClipHandleToModel: bad handle %i", handle);
    }
    if (handle < cm.numSubModels) {
        return &cm.cmodels[handle];
    }
    if (handle == BOX_MODEL_HANDLE || handle == CAPSULE_MODEL_HANDLE) {
        return &box_model;
    }
    if (handle < MAX_SUBMODELS) {
        Com_Error(ERROR_DROP, "CM_ClipHandleToModel: bad handle %i < %i < %i", cm.numSubModels, handle,
                  MAX_SUBMODELS);
    }
    Com_Error(ERROR_DROP, "CM_ClipHandleToModel: bad handle %i", handle + MAX_SUBMODELS);
}

// The index itself is the handle. Number 0, the world, is accepted, and the range check means the
// map must be loaded first.
ClipHandle CM_InlineModel(int index) {
    if (index < 0 || index >= cm.numSubModels) {
        Com_Error(ERROR_DROP, "CM_InlineModel: bad number");
    }
    return index;
}

int CM_NumInlineModels(void) { return cm.numSubModels; }
// With visibility data this is the count from that lump, which can be higher than any leaf uses;
// otherwise it is derived from the leafs.
int CM_NumClusters(void) { return cm.numClusters; }
const char *CM_EntityString(void) { return cm.entityString ? cm.entityString : ""; }

// Can return -1, which the loader allows for a leaf; the same holds for CM_LeafArea.
int CM_LeafCluster(int leafnum) {
    if (leafnum < 0 || leafnum >= cm.numLeafs) {
        Com_Error(ERROR_DROP, "CM_LeafCluster: bad number");
    }
    return cm.leafs[leafnum].cluster;
}

int CM_LeafArea(int leafnum) {
    if (leafnum < 0 || leafnum >= cm.numLeafs) {
        Com_Error(ERROR_DROP, "CM_LeafArea: bad number");
    }
    return cm.leafs[leafnum].area;
}

// For an inline model these are the widened bounds from the load; for a temporary handle they are
// those of the latest CM_TempBoxModel call.
void CM_ModelBounds(ClipHandle model, Vec3 mins, Vec3 maxs) {
    CollisionModel *cmod_ = CM_ClipHandleToModel(model);
    for (int k = 0; k < 3; k++) {
        mins[k] = cmod_->mins[k];
        maxs[k] = cmod_->maxs[k];
    }
}

// A lump that does not lie inside the file counts as empty, so its checksum is that of zero bytes
// and nothing outside the buffer is read.
uint32_t CM_LumpChecksum(const uint8_t *file, int fileLength, const BspLumpEntry *lump) {
    if (!BSP_LumpInside(lump, fileLength))
        return Com_MD4BlockChecksum(file, 0);
    return Com_MD4BlockChecksum(file + lump->fileofs, lump->filelen);
}

// Hashes eleven lumps one by one, then hashes the 44 bytes of their sums. The header must be the
// start of the complete file image, because lump offsets are counted from it. The entity and
// visibility lumps are not in the table, so changing only those leaves the result the same.
uint32_t CM_MapChecksum(const BspHeader *header, int fileLength) {
    // The order is part of the result: moving an entry changes the final checksum even for an
    // unchanged map.
    static const int order[] = {LUMP_SHADERS, LUMP_LEAFS,     LUMP_LEAFBRUSHES, LUMP_LEAFSURFACES,
                                LUMP_PLANES,  LUMP_BRUSHSIDES, LUMP_BRUSHES,     LUMP_MODELS,
                                LUMP_NODES,   LUMP_SURFACES,   LUMP_DRAWVERTS};
    uint32_t sums[11];
    for (int i = 0; i < 11; i++) {
        sums[i] = CM_LumpChecksum((const uint8_t *)header, fileLength, &header->lumps[order[i]]);
    }
    return Com_MD4BlockChecksum(sums, sizeof(sums));
}
