// World map loading: the renderer's own copy of the map (shaders, surfaces, the
// node and leaf tree, fogs, inline models, visibility rows, light grid, entity
// text). Maps arrive by download, so every lump, count, index, child and row is
// checked before it is used; a refusal is a drop that gives back the file and the
// half-built world.
//
// [SECTION] the load and its records: R_AbandonWorldLoad R_BadMap
// [SECTION] shaders, planes and fogs: R_SetPlaneType R_ApplyMapFix R_LoadShaders R_LoadPlanes
// [SECTION] surfaces: R_SurfaceShader R_CopyDrawVertex R_LoadFace R_LoadPatch
// [SECTION] tree, models, visibility, entities, light grid: R_LoadNodesAndLeafs R_LoadLightGrid
// [SECTION] the world's entry points: RE_LoadWorldMap RE_SetWorldVisibility RE_NextEntityToken
// [SECTION] what the world code asks of the shader code: R_WorldShaderByName R_WorldFlareShader
#include "renderer/tr_model.h"
#include "renderer/tr_world.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>

#include "core/parse.h"

// Turns the bytes of a map file into one WorldData that the rest of the renderer reads through
// trw.world. RE_LoadWorldMap reads the file, checks its header and runs the loaders in a fixed
// order, because later lumps refer to earlier ones by index and those indexes become pointers into
// the arrays already built. The loaders share s_worldData for the result and load for what belongs
// to the attempt itself. While a load runs, R_AbandonWorldLoad is registered as the cleanup for a
// drop, so a loader can refuse bad data at any point with R_BadMap. Once the world is published,
// the entry points serve entity tokens and the current world from it.
WorldData    s_worldData;
WorldGlobals trw;
// Stands in as the data of a surface that draws nothing. Surface data is read through its first
// int, the type, so the address of this lone value is enough, and nothing past it may be read.
SurfaceType  skipSurface = SF_SKIP;
// A temporary hunk block that must be given back if the load drops; null means there is none. Only
// this one is known to the cleanup, so other temporary blocks have to be freed before a drop is
// raised.
void        *r_worldLoadTemp;

// The checksum of the first 6192 bytes of the shader lump of the known release of
// "mapel4b" (see R_ApplyMapFix). A test may set it.
uint32_t r_mapFixChecksum = 0x6a1f2c3du;

namespace {

// [SECTION] the load and its records
struct LoadState {
    // Points to the same bytes as buffer and is what the lump readers add their offsets to. It is
    // good only until the file is freed at the end of the load.
    const byte *base;
    int         length;
    BspHeader   header;
    // Non-null while the file is still owed back to the file system; the cleanup frees it on that
    // test alone.
    void       *buffer;
    int         cleanupDepth;
    int         gridsInZone;    // grids are zone blocks until R_MoveGridsToHunk
    int         numModels;      // of the registry before the inline models
};
LoadState load;

// A drop anywhere in the load gives back the file and the zone grids and leaves no
// world behind, so the next load starts as if this one had not been tried.
void R_AbandonWorldLoad(void *) {
    // Data of surfaces not reached yet must be null here, so this walk counts on the surface array
    // starting out zeroed. After R_MoveGridsToHunk the flag is 0 and the grids are left to the
    // hunk, since freeing them as zone blocks would be wrong.
    if (load.gridsInZone && s_worldData.surfaces) {
        for (int i = 0; i < s_worldData.numSurfaces; i++) {
            int *data = s_worldData.surfaces[i].data;
            if (data && *data == SF_GRID)
                R_FreeGridSurface((GridSurface *)data);
        }
    }
    // Temporary blocks go back last taken first.
    if (r_worldLoadTemp)
        ri.Hunk_FreeTempMemory(r_worldLoadTemp);
    r_worldLoadTemp = nullptr;
    if (load.buffer)
        ri.FS_FreeFile(load.buffer);
    // Inline models point into s_worldData, which is cleared just below, so the registry is cut
    // back to the size it had before the load began.
    if (load.numModels)
        R_TruncateModels(load.numModels);
    R_FreeWorldVertexBuffer();
    memset(&load, 0, sizeof(load));
    memset(&s_worldData, 0, sizeof(s_worldData));
    trw.world = nullptr;
    trw.numLightmaps = 0;
    trw.lightmaps = nullptr;
    tr_shaders.worldLightmapCount = 0;
    tr_shaders.worldLightmaps = nullptr;
    tr.worldMapLoading = 0;
    // RE_LoadWorldMap raises this flag before it reads the file. Without the reset, the next
    // attempt would be refused as a redundant load.
    tr.worldLoaded = 0;
}

// Formats into a local buffer, cutting text beyond 1023 characters, and hands it on through "%s"
// so that percent signs from a map name are not taken as a format. It does not return, which is
// why callers need no return after a failed check.
Y_NORETURN void R_BadMap(const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    Y_vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    ri.Error(ERROR_DROP, "%s", text);
}

const BspLumpEntry &Lump(int lump) { return load.header.lumps[lump]; }
// The offset is not checked here: it is good only after RE_LoadWorldMap has tested all lumps
// against the file length. The result may be unaligned, so it is copied from and not cast to a
// record type.
const byte *LumpData(int lump) { return load.base + Lump(lump).fileofs; }

// Records in the lump; a length that is not a multiple of the record is refused.
int LumpCount(int lump, int recordSize) {
    // With the 4-byte draw indexes, a lump of 40 bytes gives 10 records, while one of 42 leaves a
    // remainder of 2 and is refused.
    if (Lump(lump).filelen % recordSize)
        R_BadMap("LoadMap: funny lump size in %s", s_worldData.name);
    return Lump(lump).filelen / recordSize;
}

// Lumps may be unaligned in the file: records are read by copy.
template <typename T>
T Record(int lump, int index) {
    T record;
    memcpy(&record, LumpData(lump) + (size_t)index * sizeof(T), sizeof(T));
    return record;
}

// The product is formed in 64 bits, so a count that would wrap in 32 bits is caught before the
// cast to int. Several loaders leave fields unwritten and expect them to be zero, so they depend
// on the hunk handing out cleared memory.
void *HunkArray(int64_t count, int64_t size) {
    int64_t bytes = count * size;
    if (bytes < 0 || bytes > 0x7FFFFFF0)
        R_BadMap("LoadMap: %s is too large", s_worldData.name);
    return ri.Hunk_Alloc((int)bytes, HUNK_PREFER_LOW);
}

// [SECTION] shaders, planes and fogs
void R_SetPlaneType(CollisionPlane *plane) {
    plane->type = plane->normal[0] == 1.0f ? 0 : plane->normal[1] == 1.0f ? 1 : plane->normal[2] == 1.0f ? 2 : 3;
    Plane_SetSignBits(plane);
}

// Shader names of one known release of a map, fixed before any lookup.
void R_ApplyMapFix(void) {
    // The count test has to come first: 86 records of 72 bytes are the 6192 bytes hashed below,
    // and it also proves that entry 72 exists. The hash runs over the hunk copy, after
    // R_LoadShaders has terminated the names.
    if (Y_stricmp(s_worldData.baseName, "mapel4b") || s_worldData.numShaders != 86)
        return;
    if (Y_Crc32(s_worldData.shaders, 6192) != r_mapFixChecksum)
        return;
    if (strcmp(s_worldData.shaders[72].name, "textures/mapel4/crate1_top3"))
        return;
    Y_strncpyz(s_worldData.shaders[72].name, "textures/mapel4/crate1_top2", sizeof(s_worldData.shaders[72].name));
}

void R_LoadShaders(void) {
    int count = LumpCount(LUMP_SHADERS, sizeof(BspShader));
    s_worldData.numShaders = count;
    s_worldData.shaders = (BspShader *)HunkArray(count, sizeof(BspShader));
    // The lump is copied whole, because the names are needed after the file is gone and
    // R_ApplyMapFix may change one. The last byte of each name is then forced to zero, so a name
    // that fills its field cannot run on into the flags.
    memcpy(s_worldData.shaders, LumpData(LUMP_SHADERS), (size_t)count * sizeof(BspShader));
    for (int i = 0; i < count; i++)
        s_worldData.shaders[i].name[sizeof(s_worldData.shaders[i].name) - 1] = '\0';
    R_ApplyMapFix();
}

void R_LoadPlanes(void) {
    int count = LumpCount(LUMP_PLANES, sizeof(BspPlane));
    s_worldData.numPlanes = count;
    s_worldData.planes = (CollisionPlane *)HunkArray(count, sizeof(CollisionPlane));
    for (int i = 0; i < count; i++) {
        BspPlane in = Record<BspPlane>(LUMP_PLANES, i);
        CollisionPlane *out = &s_worldData.planes[i];
        Vec3_Copy(in.normal, out->normal);
        out->dist = in.dist;
        R_SetPlaneType(out);
    }
}

// Entry 0 of the fog array stands for no fog, so fog i of the file lands in entry i + 1 and
// numFogs is one more than the file's count. R_LoadSurfaces applies the same shift to fog numbers.
// Planes must be loaded first, since the bounds come from their distances.
void R_LoadFogs(void) {
    int count = LumpCount(LUMP_FOGS, sizeof(BspFog));
    // Fog numbers travel in 5 bits of the sort key: more would spill into the
    // entity number of every fogged surface.
    if (count > MAX_WORLD_FOGS)
        R_BadMap("LoadMap: %s has too many fogs (%i > %i)", s_worldData.name, count, MAX_WORLD_FOGS);
    s_worldData.numFogs = count + 1;
    s_worldData.fogs = (WorldFog *)HunkArray(count + 1, sizeof(WorldFog));
    if (!count)
        return;
    int brushes = LumpCount(LUMP_BRUSHES, sizeof(BspBrush));
    int sides = LumpCount(LUMP_BRUSHSIDES, sizeof(BspBrushSide));
    for (int i = 0; i < count; i++) {
        BspFog in = Record<BspFog>(LUMP_FOGS, i);
        in.shader[sizeof(in.shader) - 1] = '\0';
        WorldFog *out = &s_worldData.fogs[i + 1];
        out->originalBrushNumber = in.brushNum;
        if ((unsigned)in.brushNum >= (unsigned)brushes)
            R_BadMap("fog brushNumber out of range");
        BspBrush brush = Record<BspBrush>(LUMP_BRUSHES, in.brushNum);
        int first = brush.firstSide;
        // Testing sides < 6 first keeps sides - 6 from going negative and turning into a huge
        // unsigned limit. With 20 sides, a first side of 14 passes and uses 14 to 19, while 15 is
        // refused.
        if (sides < 6 || (unsigned)first > (unsigned)(sides - 6))
            R_BadMap("fog brush sideNumber out of range");
        float d[6];
        for (int k = 0; k < 6; k++) {
            int plane = Record<BspBrushSide>(LUMP_BRUSHSIDES, first + k).planeNum;
            if ((unsigned)plane >= (unsigned)s_worldData.numPlanes)
                R_BadMap("LoadMap: %s has a fog side with a bad plane", s_worldData.name);
            d[k] = s_worldData.planes[plane].dist;
        }
        // The first six sides are taken as the box of the brush, in the order low x, high x, low
        // y, high y, low z, high z. The low sides face outward along the negative axis, so their
        // distance is the negated coordinate: a brush from x = 100 to x = 200 has distances -100
        // and 200.
        out->bounds[0][0] = -d[0];
        out->bounds[1][0] = d[1];
        out->bounds[0][1] = -d[2];
        out->bounds[1][1] = d[3];
        out->bounds[0][2] = -d[4];
        out->bounds[1][2] = d[5];

        Shader *shader = R_WorldShaderByName(in.shader, -1);
        R_WorldShaderFogParms(shader, out->fogColor, &out->depthForOpaque);
        float c[3] = {out->fogColor[0], out->fogColor[1], out->fogColor[2]};
        float v = r_mapGreyScale->value;
        // Blends the colour towards its luminance: 0 leaves it alone and 1 makes it fully grey.
        // Only the local copy changes, so fogColor keeps what the shader gave.
        if (v > 0) {
            float l = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
            for (int k = 0; k < 3; k++)
                c[k] = c[k] * (1.0f - v) + v * l;
        }
        out->colorInt = Y_PackColor(c[0] * tr_lightScale, c[1] * tr_lightScale, c[2] * tr_lightScale, 1.0f);
        // The float colour is read back from the packed one rather than from c, so both forms hold
        // the same value in steps of 1/255.
        for (int k = 0; k < 4; k++)
            out->color[k] = (float)((out->colorInt >> (8 * k)) & 0xFF) / 255.0f;
        // The depth is held at 1 or more, which rules out a division by zero. An opaque depth of
        // 256 gives 0.125 / 256, about 0.00049, and a depth of 0 gives 0.125.
        out->tcScale = 0.125f / (out->depthForOpaque > 1.0f ? out->depthForOpaque : 1.0f);

        // A value of -1 marks a fog without a visible side. The entry keeps its bounds and colour;
        // only the surface plane is left out.
        if (in.visibleSide == -1) {
            out->hasSurface = 0;
            continue;
        }
        int side = first + in.visibleSide;
        if ((unsigned)side >= (unsigned)sides) {
            ri.Print(PRINT_WARNING, "bad fog side offset %i\n", side);
            out->hasSurface = 0;
            continue;
        }
        int plane = Record<BspBrushSide>(LUMP_BRUSHSIDES, side).planeNum;
        if ((unsigned)plane >= (unsigned)s_worldData.numPlanes)
            R_BadMap("LoadMap: %s has a fog side with a bad plane", s_worldData.name);
        out->hasSurface = 1;
        // Normal and distance are both negated, which keeps the same plane in space but turns it
        // to face into the fog brush.
        for (int k = 0; k < 3; k++)
            out->surface[k] = -s_worldData.planes[plane].normal[k];
        out->surface[3] = -s_worldData.planes[plane].dist;
    }
}

// [SECTION] surfaces
struct SurfaceLump {
    int numVerts, numIndexes;
};

BspDrawVert DrawVert(int index) { return Record<BspDrawVert>(LUMP_DRAWVERTS, index); }
int DrawIndex(int index) { return Record<int32_t>(LUMP_DRAWINDEXES, index); }

// The shader of a surface after the lightmap remap and r_singleShader.
// The tile offset (zero without remapping) goes to the final shader; the last
// surface of a shader wins.
Shader *R_SurfaceShader(const BspSurface &in, int lightmapIndex, const float offset[2]) {
    // This lookup drops on a shader number outside the table, so a caller may index
    // s_worldData.shaders with in.shaderNum once it has returned. R_LoadPatch relies on that.
    Shader *shader = ShaderForShaderNum(in.shaderNum, lightmapIndex);
    if (r_singleShader->integer && !R_WorldShaderIsSky(shader))
        shader = tr_defaultShader;
    R_WorldShaderSetLightmapOffset(shader, offset);
    return shader;
}

// Shared by patches and triangle soups. Faces fill their points by hand, since a FacePoint is
// filled without a normal.
void R_CopyDrawVertex(const BspDrawVert &in, const float offset[2], bool remapped, DrawVertex *out) {
    Vec3_Copy(in.xyz, out->xyz);
    Vec3_Copy(in.normal, out->normal);
    out->st[0] = in.st[0];
    out->st[1] = in.st[1];
    if (remapped)
        R_RemapLightmapCoords(in.lightmap, offset, out->lightmap);
    else {
        out->lightmap[0] = in.lightmap[0];
        out->lightmap[1] = in.lightmap[1];
    }
    R_ShiftMapColor(in.color, out->color);
}

// Builds the face as one hunk block: the header, then the kept points, then the index list at
// ofsIndices. The indexes are walked twice, first to check and count them so that the block has
// its exact size, then to copy them.
void R_LoadFace(const BspSurface &in, WorldSurface *surf) {
    float offset[2];
    int remapped;
    int lightmapIndex = R_RemapLightmapNumber(in.lightmapNum, offset, &remapped);
    // A face of fewer than 3 points has no plane and draws nothing.
    if (in.numVerts < 3) {
        surf->shader = tr_defaultShader;
        surf->data = (int *)&skipSurface;
        return;
    }
    surf->shader = R_SurfaceShader(in, lightmapIndex, offset);
    int numPoints = in.numVerts;
    if (numPoints > MAX_FACE_POINTS) {
        ri.Print(PRINT_WARNING, "WARNING: MAX_FACE_POINTS exceeded: %i\n", numPoints);
        numPoints = MAX_FACE_POINTS;
        surf->shader = tr_defaultShader;
        R_WorldShaderSetLightmapOffset(surf->shader, offset);
    }
    // Every index names a point that is kept; a triangle that names a dropped point
    // of a capped face goes.
    int numIndexes = 0;
    // Only whole triangles are taken: with 8 indexes the loop runs for 0 and 3, and the last two
    // are ignored.
    for (int i = 0; i + 2 < in.numIndexes; i += 3) {
        bool keep = true;
        for (int k = 0; k < 3; k++) {
            int index = DrawIndex(in.firstIndex + i + k);
            // The test is against the count in the file, not the capped one. An index past the
            // file's count is a broken map and drops the load, while one between the cap and that
            // count only loses its triangle.
            if (index < 0 || index >= in.numVerts)
                R_BadMap("Bad index in face surface");
            if (index >= numPoints)
                keep = false;
        }
        if (keep)
            numIndexes += 3;
    }
    int ofsIndices = (int)offsetof(FaceSurface, points) + numPoints * (int)sizeof(FacePoint);
    FaceSurface *face = (FaceSurface *)HunkArray(1, ofsIndices + numIndexes * 4);
    face->type = SF_FACE;
    face->numPoints = numPoints;
    face->numIndices = numIndexes;
    face->ofsIndices = ofsIndices;
    for (int i = 0; i < numPoints; i++) {
        BspDrawVert v = DrawVert(in.firstVert + i);
        FacePoint *p = &face->points[i];
        Vec3_Copy(v.xyz, p->xyz);
        p->st[0] = v.st[0];
        p->st[1] = v.st[1];
        if (remapped)
            R_RemapLightmapCoords(v.lightmap, offset, p->lightmap);
        else {
            p->lightmap[0] = v.lightmap[0];
            p->lightmap[1] = v.lightmap[1];
        }
        R_ShiftMapColor(v.color, p->color);
    }
    int *indexes = (int *)((byte *)face + ofsIndices);
    for (int i = 0, n = 0; i + 2 < in.numIndexes; i += 3) {
        int t[3];
        for (int k = 0; k < 3; k++)
            t[k] = DrawIndex(in.firstIndex + i + k);
        // Must reject exactly the triangles the first pass rejected. If the two tests drifted
        // apart, the writes would no longer match the space counted for them.
        if (t[0] >= numPoints || t[1] >= numPoints || t[2] >= numPoints)
            continue;
        for (int k = 0; k < 3; k++)
            indexes[n++] = t[k];
    }
    Vec3_Copy(in.normal, face->plane.normal);
    // The distance is worked out from the first point, as the surface record is read only for a
    // normal. R_SetPlaneType follows because it needs the finished normal.
    face->plane.dist = Vec3_Dot(face->points[0].xyz, face->plane.normal);
    R_SetPlaneType(&face->plane);
    // A face without a plane normal gets per-vertex normals for per-pixel lights.
    if (R_WorldShaderHasLightingStage(surf->shader) && fabsf(in.normal[0]) < 0.01f && fabsf(in.normal[1]) < 0.01f &&
        fabsf(in.normal[2]) < 0.01f) {
        // Four floats are kept per point, so point n starts at 4 * n, though only the first three
        // are summed and normalized. The sums start from whatever the hunk returns, which has to
        // be zero.
        face->normals = (float *)HunkArray(numPoints, 4 * sizeof(float));
        for (int i = 0; i + 2 < numIndexes; i += 3) {
            const float *a = face->points[indexes[i]].xyz, *b = face->points[indexes[i + 1]].xyz,
                        *c = face->points[indexes[i + 2]].xyz;
            Vec3 ca, ba, cross;
            Vec3_Subtract(c, a, ca);
            Vec3_Subtract(b, a, ba);
            // The cross product is added without being normalized, so larger triangles weigh more
            // in a shared point's normal. For a = (0,0,0), b = (0,1,0), c = (1,0,0), ca x ba is
            // (0,0,1): points that run clockwise as seen from above give an upward normal.
            Vec3_Cross(ca, ba, cross);
            for (int k = 0; k < 3; k++)
                Vec3_Add(face->normals + 4 * indexes[i + k], cross, face->normals + 4 * indexes[i + k]);
        }
        for (int i = 0; i < numPoints; i++)
            Vec3_Normalize(face->normals + 4 * i);
    }
    surf->data = (int *)face;
}

void R_LoadPatch(const BspSurface &in, int numDrawVerts, WorldSurface *surf) {
    float offset[2];
    int remapped;
    int lightmapIndex = R_RemapLightmapNumber(in.lightmapNum, offset, &remapped);
    surf->shader = R_SurfaceShader(in, lightmapIndex, offset);
    // Comes after R_SurfaceShader, which has proved the shader number. Such a patch still gets its
    // shader but no grid, so later passes over the surfaces see a type other than SF_GRID.
    if (s_worldData.shaders[in.shaderNum].surfaceFlags & 0x80) {
        surf->data = (int *)&skipSurface;
        return;
    }
    // The grid builders hold 65 x 65 points and the load 1024: a larger, even or
    // degenerate patch would write past them.
    int w = in.patchWidth, h = in.patchHeight;
    // Each side is limited before the product is used, so w * h cannot overflow. With room for
    // 1024 points, 31 x 33 = 1023 passes and 33 x 33 = 1089 is refused, although both sides are
    // odd and at most 65.
    if (w < 3 || h < 3 || w > MAX_RENDER_GRID_SIZE || h > MAX_RENDER_GRID_SIZE || !(w & 1) || !(h & 1) ||
        w * h > MAX_PATCH_CONTROL_POINTS || w * h > in.numVerts || (int64_t)in.firstVert + w * h > numDrawVerts)
        R_BadMap("R_LoadPatchSurface: bad patch size %i x %i", w, h);
    // One static buffer serves all patches, which keeps a large array off the stack. Each patch
    // overwrites the one before, so this function must not be entered twice at once.
    static DrawVertex points[MAX_PATCH_CONTROL_POINTS];
    for (int i = 0; i < w * h; i++)
        R_CopyDrawVertex(DrawVert(in.firstVert + i), offset, remapped, &points[i]);
    GridSurface *grid = R_BuildPatchGrid(w, h, points);
    surf->data = (int *)grid;
    // For a patch, the first two lightmap vectors are read as opposite corners of a box. The
    // origin is its centre and the radius half its diagonal: corners (0,0,0) and (64,0,0) give
    // (32,0,0) and 32.
    for (int k = 0; k < 3; k++)
        grid->lodOrigin[k] = 0.5f * (in.lightmapVecs[0][k] + in.lightmapVecs[1][k]);
    Vec3 delta;
    Vec3_Subtract(in.lightmapVecs[0], grid->lodOrigin, delta);
    grid->lodRadius = Vec3_Length(delta);
}

// The header, vertexes and indexes share one block, each part starting where the last ends. The
// shader is asked for with -3, the index ShaderForShaderNum also uses for vertex lighting, so the
// remap call is made only for its offset and flag.
void R_LoadTriangles(const BspSurface &in, WorldSurface *surf) {
    float offset[2];
    int remapped;
    R_RemapLightmapNumber(in.lightmapNum, offset, &remapped);
    surf->shader = R_SurfaceShader(in, -3, offset);
    int numVerts = in.numVerts, numIndexes = in.numIndexes;
    TriangleSurface *tri = (TriangleSurface *)HunkArray(
        1, (int64_t)sizeof(TriangleSurface) + (int64_t)numVerts * sizeof(DrawVertex) + (int64_t)numIndexes * 4);
    tri->type = SF_TRIANGLES;
    tri->numVerts = numVerts;
    tri->numIndexes = numIndexes;
    tri->verts = (DrawVertex *)(tri + 1);
    tri->indexes = (int *)(tri->verts + numVerts);
    // Starts from cleared bounds that each vertex then widens; a soup without vertexes keeps them
    // cleared.
    Bounds_Clear(tri->bounds[0], tri->bounds[1]);
    for (int i = 0; i < numVerts; i++) {
        R_CopyDrawVertex(DrawVert(in.firstVert + i), offset, remapped, &tri->verts[i]);
        Bounds_AddPoint(tri->verts[i].xyz, tri->bounds[0], tri->bounds[1]);
    }
    for (int i = 0; i < numIndexes; i++) {
        int index = DrawIndex(in.firstIndex + i);
        if (index < 0 || index >= numVerts)
            R_BadMap("Bad index in triangle surface");
        tri->indexes[i] = index;
    }
    surf->data = (int *)tri;
}

// A flare has no vertexes of its own here: the lightmap origin serves as its position and the
// first lightmap vector as its colour. The shader is looked up without R_SurfaceShader, so the
// lightmap offset of a shared shader is not touched.
void R_LoadFlare(const BspSurface &in, WorldSurface *surf) {
    surf->shader = ShaderForShaderNum(in.shaderNum, -3);
    if (r_singleShader->integer && !R_WorldShaderIsSky(surf->shader))
        surf->shader = tr_defaultShader;
    FlareSurface *flare = (FlareSurface *)HunkArray(1, sizeof(FlareSurface));
    flare->type = SF_FLARE;
    Vec3_Copy(in.lightmapOrigin, flare->origin);
    Vec3_Copy(in.normal, flare->normal);
    Vec3_Copy(in.lightmapVecs[0], flare->color);
    surf->data = (int *)flare;
}

void R_LoadSurfaces(void) {
    int count = LumpCount(LUMP_SURFACES, sizeof(BspSurface));
    int numDrawVerts = LumpCount(LUMP_DRAWVERTS, sizeof(BspDrawVert));
    int numIndexes = LumpCount(LUMP_DRAWINDEXES, 4);
    s_worldData.surfaces = (WorldSurface *)HunkArray(count, sizeof(WorldSurface));
    // The array and its count are in place before gridsInZone is raised, because the cleanup walks
    // both as soon as that flag is set.
    s_worldData.numSurfaces = count;
    load.gridsInZone = 1;
    int faces = 0, meshes = 0, trisurfs = 0, flares = 0;
    for (int i = 0; i < count; i++) {
        BspSurface in = Record<BspSurface>(LUMP_SURFACES, i);
        WorldSurface *surf = &s_worldData.surfaces[i];
        // The range is checked once here for all surface kinds, so the loaders may read firstVert
        // + i and firstIndex + i freely. The sums are 64-bit: a first vertex of 2147483647 with a
        // count of 1 would otherwise wrap to a negative number and pass.
        if (in.numVerts < 0 || in.firstVert < 0 || (int64_t)in.firstVert + in.numVerts > numDrawVerts ||
            in.numIndexes < 0 || in.firstIndex < 0 || (int64_t)in.firstIndex + in.numIndexes > numIndexes)
            R_BadMap("LoadMap: surface %i of %s is outside its vertexes or indexes", i, s_worldData.name);
        // numFogs counts the no-fog entry as well. With 3 fogs in the file it is 4, so 0 to 2 are
        // legal and become 1 to 3, while -1 becomes 0. A bad number costs the surface its fog but
        // not the load.
        if (in.fogNum < -1 || in.fogNum >= s_worldData.numFogs - 1) {
            ri.Print(PRINT_WARNING, "WARNING: surface %i has bad fog number %i\n", i, in.fogNum);
            in.fogNum = -1;
        }
        surf->fogIndex = in.fogNum + 1;
        // A bad number leaves the flags unset here and is not refused yet. The shader lookup drops
        // the load for it, except for a face of fewer than 3 points, which never looks its shader
        // up.
        if ((unsigned)in.shaderNum < (unsigned)s_worldData.numShaders) {
            surf->mapSurfaceFlags = s_worldData.shaders[in.shaderNum].surfaceFlags;
            surf->mapContentFlags = s_worldData.shaders[in.shaderNum].contentFlags;
        }
        switch (in.surfaceType) {
        case MST_PLANAR:
            R_LoadFace(in, surf);
            faces++;
            break;
        case MST_PATCH:
            R_LoadPatch(in, numDrawVerts, surf);
            meshes++;
            break;
        case MST_TRIANGLE_SOUP:
            R_LoadTriangles(in, surf);
            trisurfs++;
            break;
        case MST_FLARE:
            R_LoadFlare(in, surf);
            flares++;
            break;
        default:
            R_BadMap("Bad surfaceType");
        }
    }
    // Runs only after the last surface is loaded, since cracks lie between neighbouring grids. The
    // grids are moved to the hunk after both passes are done with them, and the cleanup flag is
    // lowered after that move.
    R_StitchGridCracks();
    for (int i = 0; i < count; i++) {
        int *data = s_worldData.surfaces[i].data;
        // A grid whose lodFixed is still 0 starts a new group and is marked before its neighbours
        // are searched. The search begins at i + 1 because earlier grids have already had their
        // turn.
        if (data && *data == SF_GRID && ((GridSurface *)data)->lodFixed == 0) {
            ((GridSurface *)data)->lodFixed = 2;
            R_ShareGridLodErrors(i + 1, (GridSurface *)data);
        }
    }
    R_MoveGridsToHunk();
    load.gridsInZone = 0;
    ri.Print(PRINT_ALL, "...loaded %d faces, %i meshes, %i trisurfs, %i flares\n", faces, meshes, trisurfs, flares);
}

// [SECTION] tree, models, visibility, entities, light grid
void R_LoadMarkSurfaces(void) {
    int count = LumpCount(LUMP_LEAFSURFACES, 4);
    s_worldData.numMarkSurfaces = count;
    s_worldData.markSurfaces = (WorldSurface **)HunkArray(count, sizeof(WorldSurface *));
    for (int i = 0; i < count; i++) {
        int n = Record<int32_t>(LUMP_LEAFSURFACES, i);
        // The unsigned comparison refuses negative numbers together with those past the end.
        // R_LoadSurfaces must have run, as the entries become pointers into its array.
        if ((unsigned)n >= (unsigned)s_worldData.numSurfaces)
            R_BadMap("LoadMap: %s has a bad leaf surface %i", s_worldData.name, n);
        s_worldData.markSurfaces[i] = &s_worldData.surfaces[n];
    }
}

// Keeps cluster + 1 from overflowing and limits the visibility row that R_LoadVisibility sizes
// from the highest cluster.
constexpr int MAX_WORLD_CLUSTERS = 1 << 20;
// The root is level 0, so decision nodes may go down to level 1023; a leaf may hang one level
// lower, since leafs are passed over before the test.
constexpr int MAX_WORLD_TREE_DEPTH = 1024;

// Decision nodes and leafs share one array, nodes first, so leaf n sits at numNodes + n. Contents
// of -1 mark a decision node and 0 a leaf. Planes and mark surfaces must already be loaded, as
// both are turned into pointers here.
void R_LoadNodesAndLeafs(void) {
    int numNodes = LumpCount(LUMP_NODES, sizeof(BspNode));
    int numLeafs = LumpCount(LUMP_LEAFS, sizeof(BspLeaf));
    if (numLeafs < 1)
        R_BadMap("LoadMap: %s has no leafs", s_worldData.name);
    int total = numNodes + numLeafs;
    WorldNode *out = (WorldNode *)HunkArray(total, sizeof(WorldNode));
    s_worldData.nodes = out;
    s_worldData.numNodes = total;
    s_worldData.numDecisionNodes = numNodes;
    for (int i = 0; i < numNodes; i++) {
        BspNode in = Record<BspNode>(LUMP_NODES, i);
        WorldNode *node = &out[i];
        node->contents = -1;
        for (int k = 0; k < 3; k++) {
            node->mins[k] = (float)in.mins[k];
            node->maxs[k] = (float)in.maxs[k];
        }
        if ((unsigned)in.planeNum >= (unsigned)s_worldData.numPlanes)
            R_BadMap("LoadMap: node %i of %s has a bad plane", i, s_worldData.name);
        node->plane = &s_worldData.planes[in.planeNum];
        for (int c = 0; c < 2; c++) {
            int child = in.children[c];
            // A child of zero or more is a node and a negative one is leaf -1 - child: -1 means
            // leaf 0, and -5 means leaf 4, stored at numNodes + 4.
            if (child >= 0 ? child >= numNodes : (int64_t)-1 - child >= numLeafs)
                R_BadMap("LoadMap: node %i of %s has a bad child", i, s_worldData.name);
            node->children[c] = child >= 0 ? &out[child] : &out[numNodes + (-1 - child)];
        }
    }
    for (int i = 0; i < numLeafs; i++) {
        BspLeaf in = Record<BspLeaf>(LUMP_LEAFS, i);
        WorldNode *leaf = &out[numNodes + i];
        leaf->contents = 0;
        for (int k = 0; k < 3; k++) {
            leaf->mins[k] = (float)in.mins[k];
            leaf->maxs[k] = (float)in.maxs[k];
        }
        if (in.cluster >= MAX_WORLD_CLUSTERS)
            R_BadMap("LoadMap: leaf %i of %s has a bad cluster %i", i, s_worldData.name, in.cluster);
        leaf->cluster = in.cluster;
        leaf->area = in.area;
        // The cluster count grows to the highest cluster plus one. A leaf with cluster -1 belongs
        // to none and does not raise it.
        if (leaf->cluster >= s_worldData.numClusters)
            s_worldData.numClusters = leaf->cluster + 1;
        if (in.numLeafSurfaces < 0 || in.firstLeafSurface < 0 ||
            (int64_t)in.firstLeafSurface + in.numLeafSurfaces > s_worldData.numMarkSurfaces)
            R_BadMap("LoadMap: leaf %i of %s has bad surfaces", i, s_worldData.name);
        leaf->firstMarkSurface = s_worldData.markSurfaces + in.firstLeafSurface;
        leaf->numMarkSurfaces = in.numLeafSurfaces;
    }
    // Parents from the root down, without recursion. A node reached twice (a shared
    // child or a cycle) would make every walk of the tree wrong or endless.
    if (!numNodes)
        return;
    // Room for one entry per node is enough, because seen lets each node be pushed at most once.
    WorldNode **stack = (WorldNode **)ri.Hunk_AllocateTempMemory((int)sizeof(WorldNode *) * total);
    byte *seen = (byte *)ri.Hunk_AllocateTempMemory(total);
    memset(seen, 0, total);
    int *levels = (int *)ri.Hunk_AllocateTempMemory((int)sizeof(int) * total);
    int depth = 0;
    stack[depth] = &out[0];
    levels[depth++] = 0;
    seen[0] = 1;
    // A bad tree is only noted inside the loop. A drop raised there would leave these three
    // temporary blocks behind, as the cleanup does not know them; they are freed in reverse order
    // first and the map is refused afterwards.
    bool bad = false;
    while (depth && !bad) {
        WorldNode *node = stack[--depth];
        int level = levels[depth];
        if (node->contents != -1)
            continue;
        // The walks of the tree recurse: a chain thousands of nodes deep is no map
        // a compiler makes, and would exhaust the stack.
        if (level >= MAX_WORLD_TREE_DEPTH) {
            bad = true;
            break;
        }
        for (int c = 0; c < 2; c++) {
            WorldNode *child = node->children[c];
            int index = (int)(child - out);
            if (seen[index]) {
                bad = true;
                break;
            }
            seen[index] = 1;
            child->parent = node;
            stack[depth] = child;
            levels[depth++] = level + 1;
        }
    }
    ri.Hunk_FreeTempMemory(levels);
    ri.Hunk_FreeTempMemory(seen);
    ri.Hunk_FreeTempMemory(stack);
    if (bad)
        R_BadMap("LoadMap: bad node tree in %s", s_worldData.name);
}

void R_LoadSubmodels(void) {
    int count = LumpCount(LUMP_MODELS, sizeof(BspModel));
    // The light grid and every inline-model query read model 0.
    if (count < 1)
        R_BadMap("LoadMap: %s has no models", s_worldData.name);
    s_worldData.numSubmodels = count;
    s_worldData.submodels = (WorldSubmodel *)HunkArray(count, sizeof(WorldSubmodel));
    for (int i = 0; i < count; i++) {
        BspModel in = Record<BspModel>(LUMP_MODELS, i);
        WorldSubmodel *out = &s_worldData.submodels[i];
        if (in.numSurfaces < 0 || in.firstSurface < 0 ||
            (int64_t)in.firstSurface + in.numSurfaces > s_worldData.numSurfaces)
            R_BadMap("LoadMap: model %i of %s has bad surfaces", i, s_worldData.name);
        for (int k = 0; k < 3; k++) {
            out->bounds[0][k] = in.mins[k];
            out->bounds[1][k] = in.maxs[k];
        }
        out->firstSurface = s_worldData.surfaces + in.firstSurface;
        out->numSurfaces = in.numSurfaces;
        char name[MAX_QPATH];
        // Model i is registered under the name "*i", so the world itself is "*0". These entries
        // are what the cleanup removes from the registry after a drop.
        snprintf(name, sizeof(name), "*%d", i);
        if (!R_WorldAllocSubmodel(name, out))
            R_BadMap("R_LoadSubmodels: R_AllocModel() failed");
    }
}

// Needs the cluster count gathered from the leafs. Without a visibility lump, vis stays null and
// that count stands; with one, the lump's own header replaces it.
void R_LoadVisibility(void) {
    // Rounds up to a multiple of 64: 100 clusters give 128 bytes. A world without clusters still
    // gets a row of 64, and all bits are set, so every cluster in it reads as visible.
    int bytes = ((s_worldData.numClusters + 63) & ~63);
    s_worldData.novis = (byte *)HunkArray(bytes > 0 ? bytes : 64, 1);
    memset(s_worldData.novis, 0xFF, bytes > 0 ? bytes : 64);
    int length = Lump(LUMP_VISIBILITY).filelen;
    if (!length)
        return;
    int32_t header[2];
    if (length < 8)
        R_BadMap("LoadMap: bad visibility data in %s", s_worldData.name);
    memcpy(header, LumpData(LUMP_VISIBILITY), sizeof(header));
    // The rows must lie inside the lump and hold a bit for every cluster.
    if (header[0] < 0 || header[1] < 0 || header[1] < (header[0] + 7) / 8 ||
        8 + (int64_t)header[0] * header[1] > length)
        R_BadMap("LoadMap: bad visibility data in %s", s_worldData.name);
    s_worldData.numClusters = header[0];
    s_worldData.clusterBytes = header[1];
    byte *rows = (byte *)HunkArray(length - 8, 1);
    memcpy(rows, LumpData(LUMP_VISIBILITY) + 8, length - 8);
    s_worldData.vis = rows;
}

void R_ParseWorldspawn(void) {
    s_worldData.lightGridSize[0] = 64;
    s_worldData.lightGridSize[1] = 64;
    s_worldData.lightGridSize[2] = 128;
    int length = Lump(LUMP_ENTITIES).filelen;
    char *text = (char *)HunkArray(length + 1, 1);
    const char *in = (const char *)LumpData(LUMP_ENTITIES);
    int n = 0;
    // The copy ends at the first zero byte or at the end of the lump. No terminator is written;
    // the spare byte of the block has to be zero already for the parser to stop.
    while (n < length && in[n])
        n++;
    memcpy(text, in, n);
    s_worldData.entityString = text;
    s_worldData.entityParsePoint = text;

    // A separate cursor is used, so entityParsePoint stays at the start and RE_NextEntityToken
    // later hands out the worldspawn entity too. Only this first entity is read here.
    const char *cursor = text;
    const char *token = Com_ParseToken(&cursor);
    if (strcmp(token, "{"))
        return;
    for (;;) {
        char key[1024], value[1024];
        token = Com_ParseToken(&cursor);
        if (!token[0] || !strcmp(token, "}"))
            break;
        Y_strncpyz(key, token, sizeof(key));
        token = Com_ParseToken(&cursor);
        if (!token[0] || !strcmp(token, "}"))
            break;
        Y_strncpyz(value, token, sizeof(value));
        // Only the first 17 characters are compared, so numbered keys such as "vertexremapshader2"
        // match and a map can carry several remaps. The value "a;b" replaces shader a by b. A
        // value without a semicolon ends the parse, leaving the keys after it unread.
        if (!strncmp(key, "vertexremapshader", 17)) {
            char *semi = strchr(value, ';');
            if (!semi) {
                ri.Print(PRINT_WARNING, "WARNING: no semi colon in vertexshaderremap '%s'\n", value);
                break;
            }
            *semi = '\0';
            if (r_vertexLight->integer && tr.vertexLightingAllowed)
                R_WorldRemapShader(value, semi + 1);
            continue;
        }
        if (!strncmp(key, "remapshader", 11)) {
            char *semi = strchr(value, ';');
            if (!semi) {
                ri.Print(PRINT_WARNING, "WARNING: no semi colon in shaderremap '%s'\n", value);
                break;
            }
            *semi = '\0';
            R_WorldRemapShader(value, semi + 1);
            continue;
        }
        if (!Y_stricmp(key, "gridsize")) {
            // Fields that are missing count as 0, so "96 96" fails as a whole. The three sizes are
            // stored only when all are good, which never mixes new spacings with old ones.
            char *fields[3] = {nullptr, nullptr, nullptr};
            Y_SplitString(value, fields, 3, ' ');
            float size[3];
            bool good = true;
            for (int k = 0; k < 3; k++) {
                size[k] = fields[k] ? (float)atof(fields[k]) : 0.0f;
                // Written as a negated comparison so that a NaN fails it too; infinity is left for
                // the second test.
                if (!(size[k] > 0.0f) || !isfinite(size[k]))
                    good = false;
            }
            // A zero or negative spacing divides by zero in the grid bounds.
            if (!good) {
                ri.Print(PRINT_WARNING, "WARNING: bad gridsize, using 64 64 128\n");
                continue;
            }
            for (int k = 0; k < 3; k++)
                s_worldData.lightGridSize[k] = size[k];
        }
    }
}

// Needs model 0 for the world's bounds and R_ParseWorldspawn for the spacing. The lump carries no
// dimensions, so they are derived here and proved by the lump's length; a mismatch only warns, and
// the world goes on without a grid.
void R_LoadLightGrid(void) {
    WorldSubmodel *world = &s_worldData.submodels[0];
    int64_t points = 1;
    for (int k = 0; k < 3; k++) {
        float s = s_worldData.lightGridSize[k];
        s_worldData.lightGridInverseSize[k] = 1.0f / s;
        // Grid points lie on multiples of the spacing inside the bounds. For -100 to 300 with a
        // spacing of 64, the origin is -64, the top is 256 and the count is (256 + 64) / 64 + 1 =
        // 6.
        s_worldData.lightGridOrigin[k] = s * ceilf(world->bounds[0][k] / s);
        float top = s * floorf(world->bounds[1][k] / s);
        double bounds = (top - s_worldData.lightGridOrigin[k]) / s + 1;
        // Bounds of 10 to 50 hold no multiple of 64 and give 0 points. The negated test also sends
        // a NaN to 0, and the upper limit keeps the cast to int in range.
        if (!(bounds >= 1) || bounds > 1e7)
            bounds = 0;
        s_worldData.lightGridBounds[k] = (int)bounds;
        points *= s_worldData.lightGridBounds[k];
    }
    int length = Lump(LUMP_LIGHTGRID).filelen;
    if (points <= 0 || length != points * 8) {
        ri.Print(PRINT_WARNING, "WARNING: light grid mismatch\n");
        s_worldData.lightGridData = nullptr;
        return;
    }
    LightGridPoint *grid = (LightGridPoint *)HunkArray(points, sizeof(LightGridPoint));
    memcpy(grid, LumpData(LUMP_LIGHTGRID), length);
    for (int64_t i = 0; i < points; i++) {
        // The colours are three bytes but the shift works on four, so each goes through a padded
        // copy. Shifting in place would touch the byte that follows; the rest of the point stays
        // as the file had it.
        byte c[4] = {grid[i].ambient[0], grid[i].ambient[1], grid[i].ambient[2], 0};
        R_ShiftMapColor(c, c);
        memcpy(grid[i].ambient, c, 3);
        byte d[4] = {grid[i].directed[0], grid[i].directed[1], grid[i].directed[2], 0};
        R_ShiftMapColor(d, d);
        memcpy(grid[i].directed, d, 3);
    }
    s_worldData.lightGridData = grid;
}

}  // namespace

// [SECTION] the world's entry points
WorldData *R_CurrentWorld(void) { return tr.worldLoaded ? trw.world : nullptr; }

// Forgets the old world without freeing anything, as its memory belongs to the hunk. It also wipes
// externalVisData, which a caller must save if it is to survive. A view cluster of -1 means none,
// since clusters count from 0.
void R_ClearWorld(void) {
    memset(&s_worldData, 0, sizeof(s_worldData));
    memset(&tr_lightGrid, 0, sizeof(tr_lightGrid));
    memset(&trw, 0, sizeof(trw));
    trw.viewCluster = -1;
    tr_shaders.worldLightmapCount = 0;
    tr_shaders.worldLightmaps = nullptr;
}

Shader *ShaderForShaderNum(int shaderNum, int lightmapNum) {
    if (shaderNum < 0 || shaderNum >= s_worldData.numShaders)
        ri.Error(ERROR_DROP, "ShaderForShaderNum: bad num %i", shaderNum);
    int lightmapIndex = lightmapNum;
    if (r_vertexLight->integer && tr.vertexLightingAllowed)
        lightmapIndex = -3;
    // Tested after vertex lighting, so fullbright wins when both are on. It also overrides the -3
    // that triangle soups and flares ask for.
    if (r_fullbright->integer)
        lightmapIndex = -2;
    Shader *shader = R_WorldShaderByName(s_worldData.shaders[shaderNum].name, lightmapIndex);
    // A shader that could not be found or built becomes the one shared default, so callers always
    // get that pointer instead of a separate defaulted record.
    if (!shader || shader->defaulted)
        return tr_defaultShader;
    return shader;
}

void RE_LoadWorldMap(const char *name) {
    if (tr.worldLoaded)
        ri.Error(ERROR_DROP, "ERROR: attempted to redundantly load world map");
    // A world of an earlier registration lived on a hunk that is gone.
    const byte *externalVis = trw.externalVisData;
    R_ClearWorld();
    trw.externalVisData = externalVis;
    trw.sunDirection[0] = 0.45f;
    trw.sunDirection[1] = 0.3f;
    trw.sunDirection[2] = 0.9f;
    Vec3_Normalize(trw.sunDirection);
    tr.worldLoaded = 1;
    memset(&load, 0, sizeof(load));
    load.numModels = R_ModelCount();
    // Pushed before the file is read, so that even a missing map resets worldLoaded. The load
    // record is cleared first because the cleanup acts on whatever it finds there.
    load.cleanupDepth = Com_PushDropCleanup(R_AbandonWorldLoad, nullptr);

    // An empty name would be a fatal error in the file system.
    void *buffer = nullptr;
    int length = name && name[0] ? ri.FS_ReadFile(name, &buffer) : -1;
    if (!buffer || length < 0)
        ri.Error(ERROR_DROP, "RE_LoadWorldMap: %s not found", name ? name : "");
    load.buffer = buffer;
    load.base = (const byte *)buffer;
    load.length = length;

    tr.worldMapLoading = 1;
    trw.world = nullptr;
    memset(&s_worldData, 0, sizeof(s_worldData));
    Y_strncpyz(s_worldData.name, name, sizeof(s_worldData.name));
    Y_strncpyz(s_worldData.baseName, Y_SkipPath(s_worldData.name), sizeof(s_worldData.baseName));
    Y_StripExtension(s_worldData.baseName, s_worldData.baseName, sizeof(s_worldData.baseName));
    // A zero-byte allocation marks where the hunk stands. The distance to a second mark at the end
    // is the size of the world, with its sign dropped because the hunk may grow towards lower
    // addresses.
    byte *startMarker = (byte *)ri.Hunk_Alloc(0, HUNK_PREFER_LOW);

    // The version sits at bytes 4 to 7, so 8 bytes must exist before it is read. It is checked
    // ahead of the full header length so that a file of another version gets the message that
    // names it.
    if (length < 8)
        R_BadMap("LoadMap: funny lump size in %s", s_worldData.name);
    int32_t version;
    memcpy(&version, load.base + 4, 4);
    if (version != BSP_VERSION)
        ri.Error(ERROR_DROP, "RE_LoadWorldMap: %s has wrong version number (%i should be %i)", name, version,
                 BSP_VERSION);
    if (length < (int)sizeof(BspHeader))
        R_BadMap("LoadMap: funny lump size in %s", s_worldData.name);
    memcpy(&load.header, load.base, sizeof(BspHeader));
    // Every lump lies inside the file before any is read.
    if (BSP_LumpOutsideFile(&load.header, length) >= 0)
        R_BadMap("LoadMap: funny lump size in %s", s_worldData.name);

    // The order matters: fogs read planes, surfaces need shaders, lightmaps and fogs, mark
    // surfaces point at surfaces, and leafs at mark surfaces. Visibility starts from the leafs'
    // cluster count, and the light grid needs the models and the worldspawn spacing.
    R_LoadShaders();
    R_LoadMapLightmaps(load.base, &load.header.lumps[LUMP_LIGHTMAPS]);
    // The shaders of the surfaces take their lightmaps from here.
    tr_shaders.worldLightmaps = trw.lightmaps;
    tr_shaders.worldLightmapCount = trw.numLightmaps;
    tr_shaders.lightmapScale[0] = trw.atlas.scaleS;
    tr_shaders.lightmapScale[1] = trw.atlas.scaleT;
    R_LoadPlanes();
    R_LoadFogs();
    R_LoadSurfaces();
    R_LoadMarkSurfaces();
    R_LoadNodesAndLeafs();
    R_LoadSubmodels();
    R_LoadVisibility();
    R_ParseWorldspawn();
    R_LoadLightGrid();
    R_BuildWorldVBO(s_worldData.surfaces, s_worldData.numSurfaces);

    tr.worldMapLoading = 0;
    byte *endMarker = (byte *)ri.Hunk_Alloc(0, HUNK_PREFER_LOW);
    int64_t used = endMarker - startMarker;
    s_worldData.dataSize = (int)(used < 0 ? -used : used);
    // Publishes the world only when every loader has succeeded; from here R_CurrentWorld returns
    // it.
    trw.world = &s_worldData;
    trw.viewCluster = -1;
    // Entity lighting and point queries read the grid.
    memset(&tr_lightGrid, 0, sizeof(tr_lightGrid));
    if (s_worldData.lightGridData) {
        Vec3_Copy(s_worldData.lightGridOrigin, tr_lightGrid.origin);
        Vec3_Copy(s_worldData.lightGridInverseSize, tr_lightGrid.inverseSize);
        for (int k = 0; k < 3; k++)
            tr_lightGrid.bounds[k] = s_worldData.lightGridBounds[k];
        tr_lightGrid.data = (const byte *)s_worldData.lightGridData;
    }
    Vec3_Copy(trw.sunDirection, tr_lightGrid.sunDirection);
    // The cleanup is removed before the file is freed, because the finished world must no longer
    // be torn down by a later drop. Clearing the record afterwards leaves no pointer into the
    // freed buffer.
    Com_PopDropCleanup(load.cleanupDepth);
    ri.FS_FreeFile(load.buffer);
    memset(&load, 0, sizeof(load));
}

// The buffer comes without its size, so a load cannot tell whether its rows are
// all there: it is kept for the slot's sake and never read.
void RE_SetWorldVisibility(const byte *vis) { trw.externalVisData = vis; }

int RE_NextEntityToken(char *buffer, int size) {
    // A module-chosen size below 1 would stop the engine in the copy.
    if (!buffer || size < 1)
        return 0;
    WorldData *world = R_CurrentWorld();
    if (!world || !world->entityString) {
        buffer[0] = '\0';
        return 0;
    }
    // Advances the parse point kept in the world, so all callers share one position in the text.
    // Tokens longer than the buffer are cut to fit.
    const char *token = Com_ParseToken(&world->entityParsePoint);
    Y_strncpyz(buffer, token, size);
    // The end needs both an exhausted text and an empty token. An empty quoted value in mid-text
    // therefore still returns 1, and the last real token is delivered before the 0. The parse
    // point then goes back to the start, ready for another pass.
    if ((!world->entityParsePoint || !*world->entityParsePoint) && !token[0]) {
        world->entityParsePoint = world->entityString;
        return 0;
    }
    return 1;
}

// [SECTION] what the world code asks of the shader code
Shader *R_WorldShaderByName(const char *name, int lightmapIndex) {
    return R_ShaderForName(name, lightmapIndex, true);
}
int  R_WorldShaderIsSky(const Shader *shader) { return shader->isSky; }
void R_WorldShaderFogParms(const Shader *shader, float color[3], float *depthForOpaque) {
    for (int i = 0; i < 3; i++)
        color[i] = shader->fogParms.color[i];
    *depthForOpaque = shader->fogParms.depthForOpaque;
}
// Writes into the shader itself, which surfaces share, so the change reaches all surfaces that use
// it.
void R_WorldShaderSetLightmapOffset(Shader *shader, const float *offset) {
    shader->lightmapOffset[0] = offset[0];
    shader->lightmapOffset[1] = offset[1];
}
void R_WorldRemapShader(const char *oldName, const char *newName) { RE_RemapShader(oldName, newName, nullptr); }
int  R_WorldShaderCullType(const Shader *shader) { return shader->cullKind; }
// Falls back to the default shader, so a missing flare shader does not yield null as long as the
// default exists.
Shader *R_WorldFlareShader(void) { return tr_shaders.flareShader ? tr_shaders.flareShader : tr_defaultShader; }
// A negative stage number means the shader has no such stage. R_LoadFace uses this to build
// per-vertex normals only where they can be used.
int  R_WorldShaderHasLightingStage(const Shader *shader) { return shader->dlightStage >= 0; }
