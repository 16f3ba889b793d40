// The renderer's world: loading the generated test map and its broken variants,
// lightmap atlases and map colours, curved-surface grids, visibility and decals.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/common_local.h"
#include "renderer/tr_model.h"
#include "renderer/tr_world.h"
#include "tests/renderer/renderer_fixture.h"

namespace {

const RendererExportTable *re;
int zoneBeforeLoad;

std::vector<uint8_t> ReadMap(const std::string &file) {
    std::ifstream in(std::string(VORN_RENDERER_MAPS) + "/" + file, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A fresh registration (a second world load is refused), then the map as maps/x.bsp.
bool LoadMap(const std::string &file) {
    re->Shutdown(0);
    StartTestRenderer();
    WriteGameFile("maps/x.bsp", ReadMap(file));
    zoneBeforeLoad = Z_UsedBytes(0);
    return RaisesDrop([] { re->LoadWorldMap("maps/x.bsp"); });
}

// Surface indexes of the test map, in the generator's order.
enum RtestSurface {
    FLOOR0 = 0, FLOOR1 = 2, FLOOR2 = 4, NOMARKS = 6, SLANT = 9, FLAT3X3 = 10, CURVED3X3, TALL3X5, PAIR5X3, PAIR3X3,
    CYLINDER, NODRAW, PYRAMID,
};

GridSurface *Grid(int surface) {
    int *data = R_CurrentWorld()->surfaces[surface].data;
    return *data == SF_GRID ? (GridSurface *)data : nullptr;
}

const uint8_t *WorldRows(int cluster) { return s_worldData.vis + cluster * s_worldData.clusterBytes; }

class World : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { re = TestRenderer(); }
};

}  // namespace

TEST_F(World, LoadTableRefusesBrokenMapsAndLeavesNothingBehind) {
    std::ifstream cases(std::string(VORN_RENDERER_MAPS) + "/cases.txt");
    std::string line;
    int rows = 0;
    while (std::getline(cases, line)) {
        std::istringstream fields(line);
        std::string file, kind, text;
        std::getline(fields, file, '\t');
        std::getline(fields, kind, '\t');
        std::getline(fields, text);
        SCOPED_TRACE(file);
        rows++;
        bool dropped = LoadMap(file + ".bsp");
        if (kind == "drop") {
            EXPECT_TRUE(dropped);
            EXPECT_NE(std::string(Com_LastErrorText()).find(text), std::string::npos) << Com_LastErrorText();
            EXPECT_EQ(R_CurrentWorld(), nullptr);
            EXPECT_EQ(tr.worldLoaded, 0);
            EXPECT_EQ(tr.worldMapLoading, 0);
            EXPECT_EQ(Z_UsedBytes(0), zoneBeforeLoad);   // no grid left in the zone
            EXPECT_EQ(R_ModelCount(), 1);                // nor an inline model
            // The next load starts as if this one had not been tried.
            WriteGameFile("maps/x.bsp", ReadMap("rtest1.bsp"));
            EXPECT_FALSE(RaisesDrop([] { re->LoadWorldMap("maps/x.bsp"); }));
            EXPECT_NE(R_CurrentWorld(), nullptr);
        } else {
            EXPECT_FALSE(dropped) << Com_LastErrorText();
            EXPECT_NE(rts.printed.find(text), std::string::npos) << rts.printed;
            EXPECT_NE(R_CurrentWorld(), nullptr);
        }
    }
    EXPECT_GT(rows, 30);

    // Floor 0 without a plane normal has per-vertex normals; with one it has none.
    ASSERT_FALSE(LoadMap("zeronormal.bsp"));
    const FaceSurface *face = (const FaceSurface *)R_CurrentWorld()->surfaces[0].data;
    ASSERT_NE(face->normals, nullptr);
    for (int i = 0; i < face->numPoints; i++)
        EXPECT_FLOAT_EQ(face->normals[4 * i + 2], 1.0f) << i;
    ASSERT_FALSE(LoadMap("rtest1.bsp"));
    EXPECT_EQ(((const FaceSurface *)R_CurrentWorld()->surfaces[0].data)->normals, nullptr);
}

TEST_F(World, TestMapLoadsWithItsCountsTokensAndGrids) {
    ASSERT_FALSE(LoadMap("rtest1.bsp")) << Com_LastErrorText();
    EXPECT_EQ(Z_UsedBytes(0), zoneBeforeLoad);   // the grids moved to the hunk
    EXPECT_NE(rts.printed.find("...loaded 13 faces, 7 meshes, 1 trisurfs, 1 flares\n"), std::string::npos);
    EXPECT_NE(rts.printed.find("stitched 1 LoD cracks\n"), std::string::npos) << rts.printed;
    EXPECT_TRUE(RaisesDrop([] { re->LoadWorldMap("maps/x.bsp"); }));
    EXPECT_STREQ(Com_LastErrorText(), "ERROR: attempted to redundantly load world map");
    WorldData *world = R_CurrentWorld();
    ASSERT_NE(world, nullptr);
    EXPECT_STREQ(world->baseName, "x");
    EXPECT_EQ(world->numClusters, 3);
    EXPECT_EQ(world->numFogs, 2);
    EXPECT_FLOAT_EQ(world->fogs[1].bounds[0][0], 520);
    EXPECT_FLOAT_EQ(world->fogs[1].bounds[1][2], 120);
    EXPECT_EQ(world->fogs[1].hasSurface, 1);
    EXPECT_FLOAT_EQ(world->fogs[1].surface[2], -1);
    ASSERT_NE(world->lightGridData, nullptr);
    EXPECT_EQ(world->lightGridBounds[0] * world->lightGridBounds[1] * world->lightGridBounds[2], 13 * 5 * 2);

    // Entity tokens, then 0 once, then the first token again.
    char token[64];
    std::vector<std::string> tokens;
    while (re->NextEntityToken(token, sizeof(token)))
        tokens.push_back(token);
    ASSERT_GE(tokens.size(), 8u);
    EXPECT_EQ(tokens[0], "{");
    EXPECT_EQ(tokens[1], "classname");
    EXPECT_EQ(tokens[2], "worldspawn");
    EXPECT_EQ(tokens.back(), "}");
    EXPECT_EQ(re->NextEntityToken(token, sizeof(token)), 1);
    EXPECT_STREQ(token, "{");
    EXPECT_EQ(re->NextEntityToken(token, 0), 0);

    // Grid shapes: a flat patch keeps its corners; the curved one (middle column
    // raised 64 over 128) subdivides twice per half to 9 columns; a tall patch is
    // turned to be at least as wide as tall.
    struct Shape { int surface, width, height; } shapes[] = {{FLAT3X3, 2, 2}, {CURVED3X3, 9, 2}};
    for (const Shape &s : shapes) {
        GridSurface *grid = Grid(s.surface);
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ(grid->width, s.width) << s.surface;
        EXPECT_EQ(grid->height, s.height) << s.surface;
    }
    GridSurface *tall = Grid(TALL3X5);
    EXPECT_GE(tall->width, tall->height);
    EXPECT_EQ(tall->height, 2);
    // The coarser patch of the pair got the column its neighbour has on the shared edge.
    EXPECT_EQ(Grid(PAIR3X3)->width, 3);
    EXPECT_EQ(Grid(PAIR5X3)->width, 3);
    EXPECT_EQ(world->surfaces[NODRAW].data, (int *)&skipSurface);
    // The pair drops the same columns at a distance: equal errors where edges meet.
    GridSurface *g1 = Grid(PAIR5X3), *g2 = Grid(PAIR3X3);
    int shared = 0;
    for (int r1 : {0, g1->height - 1})
        for (int k = 1; k < g1->width - 1; k++)
            for (int r2 : {0, g2->height - 1})
                for (int l = 1; l < g2->width - 1; l++) {
                    const float *a = g1->verts[r1 * g1->width + k].xyz, *b = g2->verts[r2 * g2->width + l].xyz;
                    if (fabsf(a[0] - b[0]) <= 0.1f && fabsf(a[1] - b[1]) <= 0.1f && fabsf(a[2] - b[2]) <= 0.1f) {
                        EXPECT_EQ(g1->widthLodError[k], g2->widthLodError[l]);
                        shared++;
                    }
                }
    EXPECT_EQ(shared, 1);
    // The closed cylinder is smooth across its seam.
    GridSurface *cylinder = Grid(CYLINDER);
    for (int r = 0; r < cylinder->height; r++) {
        const float *a = cylinder->verts[r * cylinder->width].normal;
        const float *b = cylinder->verts[r * cylinder->width + cylinder->width - 1].normal;
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(a[k], b[k], 1e-4) << r;
    }
}

TEST_F(World, VisibilityRowsAreaMaskAndMutualVisibility) {
    ASSERT_FALSE(LoadMap("rtest1.bsp"));
    const float a[3] = {128, 128, 24}, b[3] = {384, 128, 24}, c[3] = {640, 128, 24}, solid[3] = {-100, 128, 24};
    WorldNode *leafA = R_PointInLeaf(a), *leafB = R_PointInLeaf(b), *leafC = R_PointInLeaf(c);
    EXPECT_EQ(leafA->cluster, 0);
    EXPECT_EQ(leafB->area, 1);
    EXPECT_EQ(leafC->cluster, 2);
    EXPECT_EQ(R_PointInLeaf(solid)->cluster, -1);

    ri.CM_ClusterPVS = WorldRows;
    EXPECT_EQ(re->PointsMutuallyVisible(a, b), 1);
    EXPECT_EQ(re->PointsMutuallyVisible(a, c), 0);
    EXPECT_EQ(re->PointsMutuallyVisible(c, b), 1);
    EXPECT_EQ(re->PointsMutuallyVisible(a, solid), 0);
    EXPECT_EQ(re->PointsMutuallyVisible(solid, a), 0);
    ri.CM_ClusterPVS = TestRendererImports()->CM_ClusterPVS;

    uint8_t mask[32] = {};
    Cvar_Set("r_showcluster", "1");
    ClearTranscript();
    R_MarkVisibleLeaves(a, mask, 0);
    EXPECT_NE(rts.printed.find("cluster:0  area:0\n"), std::string::npos);
    EXPECT_EQ(leafB->visframe, trw.visCount);
    EXPECT_NE(leafC->visframe, trw.visCount);
    EXPECT_EQ(s_worldData.nodes[0].visframe, trw.visCount);
    mask[0] = 1 << 1;   // hides area 1 though its cluster is visible
    R_MarkVisibleLeaves(a, mask, 1);
    EXPECT_NE(leafB->visframe, trw.visCount);
    EXPECT_EQ(leafA->visframe, trw.visCount);
    // From solid every leaf is marked.
    R_MarkVisibleLeaves(solid, mask, 1);
    EXPECT_EQ(leafC->visframe, trw.visCount);
    Cvar_Set("r_showcluster", "0");
}

TEST_F(World, WalkHandsOnVisibleSurfacesOnce) {
    ASSERT_FALSE(LoadMap("rtest1.bsp"));
    WorldData *world = R_CurrentWorld();
    WorldViewFacts view = {};
    const float pvs[3] = {128, 128, 24};
    Vec3_Copy(pvs, view.pvsOrigin);
    Vec3_Copy(pvs, view.viewOrigin);
    // A frustum that takes everything: visibility alone decides.
    for (int i = 0; i < 4; i++) {
        view.frustum[i].normal[i / 2] = (i & 1) ? -1.0f : 1.0f;
        view.frustum[i].dist = -1e6f;
        Plane_SetSignBits(&view.frustum[i]);
        view.frustum[i].type = 3;
    }
    auto queued = [&](int surface) {
        int n = 0;
        for (int i = 0; i < r_worldQueued.count; i++)
            if (r_worldQueued.surfaces[i] == world->surfaces[surface].data)
                n++;
        return n;
    };
    auto walk = [&]() {
        r_worldQueued.count = 0;
        view.areaMaskModified = 1;
        R_CollectWorldSurfaces(&view);
    };
    walk();
    EXPECT_EQ(queued(FLOOR0), 1);
    EXPECT_EQ(queued(FLOOR1), 1);
    EXPECT_EQ(queued(FLOOR2), 0);   // room C is outside A's row
    EXPECT_EQ(queued(NODRAW), 1);
    Cvar_Set("r_novis", "1");
    walk();
    EXPECT_EQ(queued(FLOOR2), 1);
    Cvar_Set("r_novis", "0");

    // Face plane cull: 7 units behind the floor still draws, 9 does not.
    struct { float z; int count; } behind[] = {{-7, 1}, {-9, 0}};
    for (auto &b : behind) {
        view.viewOrigin[2] = b.z;
        walk();
        EXPECT_EQ(queued(FLOOR0), b.count) << b.z;
    }
    view.viewOrigin[2] = 24;

    // Classic lights: 40 keep 32; a light near the floor's plane lights it.
    Cvar_Set("r_dlightMode", "0");
    WorldDlight lights[40] = {};
    for (int i = 0; i < 40; i++) {
        lights[i].origin[0] = 128;
        lights[i].origin[1] = 128;
        lights[i].origin[2] = 500;
        lights[i].radius = 10;
    }
    lights[35].origin[2] = 4;
    view.dlights = lights;
    view.numDlights = 40;
    walk();
    EXPECT_EQ(view.numDlights, 32);
    for (int i = 0; i < r_worldQueued.count; i++) {
        if (r_worldQueued.surfaces[i] == world->surfaces[FLOOR0].data) {
            EXPECT_EQ(r_worldQueued.dlightFlags[i], 0);
        }
    }
    lights[3].origin[2] = 4;
    view.numDlights = 40;
    walk();
    for (int i = 0; i < r_worldQueued.count; i++) {
        if (r_worldQueued.surfaces[i] == world->surfaces[FLOOR0].data) {
            EXPECT_EQ(r_worldQueued.dlightFlags[i], 1);
        }
    }
    EXPECT_EQ(((FaceSurface *)world->surfaces[FLOOR0].data)->dlightBits, 1 << 3);
    Cvar_Set("r_dlightMode", "1");

    // Per-pixel lights: each finds the visible surfaces it reaches, once.
    WorldDlight perPixel[2] = {{{128, 128, 4}, 10, {0, 0, 0}, 0}, {{128, 128, 60}, 10, {0, 0, 0}, 0}};
    view.dlights = perPixel;
    view.numDlights = 2;
    r_worldLit.count = 0;
    walk();
    int floorLit = 0, ceilingLit = 0;
    for (int i = 0; i < r_worldLit.count; i++) {
        floorLit += r_worldLit.surfaces[i] == world->surfaces[FLOOR0].data;
        ceilingLit += r_worldLit.surfaces[i] == world->surfaces[FLOOR0 + 1].data;
    }
    EXPECT_EQ(floorLit, 1);
    EXPECT_EQ(ceilingLit, 0);
}

TEST_F(World, LightmapAtlasesRemapAndMapColours) {
    struct Case { const char *file; int width, height, columns, rows, atlases; } cases[] = {
        {"rtest1.bsp", 512, 256, 3, 1, 1}, {"rtest_lm10.bsp", 1024, 512, 7, 3, 1}};
    for (const Case &c : cases) {
        ASSERT_FALSE(LoadMap(c.file)) << c.file;
        EXPECT_EQ(trw.atlas.width, c.width) << c.file;
        EXPECT_EQ(trw.atlas.height, c.height) << c.file;
        EXPECT_EQ(trw.atlas.columns, c.columns) << c.file;
        EXPECT_EQ(trw.atlas.rows, c.rows) << c.file;
        EXPECT_EQ(trw.numLightmaps, c.atlases) << c.file;
    }
    EXPECT_FLOAT_EQ(trw.atlas.scaleS, 0.125f);
    EXPECT_FLOAT_EQ(trw.atlas.scaleT, 0.25f);

    trw.atlas = LightmapAtlasLayout{1024, 512, 7, 3, 21, 0.125f, 0.25f};
    float offset[2];
    int remapped;
    EXPECT_EQ(R_RemapLightmapNumber(22, offset, &remapped), 1);
    EXPECT_EQ(remapped, 1);
    EXPECT_FLOAT_EQ(offset[0], 134.0f / 1024);
    EXPECT_FLOAT_EQ(offset[1], 2.0f / 512);
    EXPECT_EQ(R_RemapLightmapNumber(-1, offset, &remapped), -1);
    EXPECT_EQ(remapped, 0);

    // Without merging one lightmap gives two images, the second a copy.
    Cvar_Set("r_mergeLightmaps", "0");
    ASSERT_FALSE(LoadMap("rtest_lm1.bsp"));
    ASSERT_EQ(trw.numLightmaps, 2);
    EXPECT_STREQ(trw.lightmaps[0]->name, "*lightmap0");
    EXPECT_STREQ(trw.lightmaps[1]->name, "*lightmap1");
    Cvar_Set("r_mergeLightmaps", "1");

    const int savedShift = tr_overbrightShift;
    struct Shift { int overbright; float grey; uint8_t out[3]; } shifts[] = {
        {1, 0, {255, 127, 63}},      // shift 1, then renormalised
        {2, 0, {200, 100, 50}},      // shift 0
        {4, 0, {50, 25, 12}},        // a negative shift shifts right
        {2, 1, {117, 117, 117}},     // grey
        {2, 0.5f, {158, 108, 83}},   // half grey
        {2, -0.5f, {158, 108, 83}},  // the same
    };
    for (const Shift &s : shifts) {
        tr_overbrightShift = s.overbright;
        r_mapGreyScale->value = s.grey;
        r_mapGreyScale->integer = (int)s.grey;
        const uint8_t in[4] = {200, 100, 50, 7};
        uint8_t out[4];
        R_ShiftMapColor(in, out);
        EXPECT_EQ(out[0], s.out[0]) << s.overbright << " " << s.grey;
        EXPECT_EQ(out[1], s.out[1]) << s.overbright << " " << s.grey;
        EXPECT_EQ(out[2], s.out[2]) << s.overbright << " " << s.grey;
        EXPECT_EQ(out[3], 7);
    }
    tr_overbrightShift = savedShift;
    r_mapGreyScale->value = 0;
    r_mapGreyScale->integer = 0;
}

TEST_F(World, DecalFragmentsOnFloorPatchAndSoup) {
    ASSERT_FALSE(LoadMap("rtest1.bsp"));
    float points[64 * 3];
    DecalFragment fragments[16];
    auto square = [](float x0, float y0, float x1, float y1, float z, float out[12]) {
        // Clockwise seen along the projection's opposite: the side planes face inwards.
        const float q[12] = {x0, y0, z, x0, y1, z, x1, y1, z, x1, y0, z};
        memcpy(out, q, sizeof(q));
    };
    const float down[3] = {0, 0, -32};
    float quad[12];
    // Straight down across the floor's diagonal: one piece per floor triangle, each
    // inside the quad.
    square(100, 100, 140, 140, 8, quad);
    int n = re->ProjectDecalFragments(4, quad, down, 64, points, 16, fragments);
    ASSERT_EQ(n, 2);
    for (int f = 0; f < n; f++) {
        for (int p = 0; p < fragments[f].numPoints; p++) {
            const float *v = points + 3 * (fragments[f].firstPoint + p);
            EXPECT_GE(v[0], 99.5f);
            EXPECT_LE(v[0], 140.5f);
            EXPECT_GE(v[1], 99.5f);
            EXPECT_LE(v[1], 140.5f);
            EXPECT_NEAR(v[2], 0, 0.01);
        }
    }
    EXPECT_EQ(re->ProjectDecalFragments(4, quad, down, 64, points, 1, fragments), 1);
    EXPECT_EQ(re->ProjectDecalFragments(4, quad, down, 64, points, 0, fragments), 0);
    EXPECT_EQ(re->ProjectDecalFragments(4, quad, down, 2, points, 16, fragments), 0);
    const float none[3] = {0, 0, 0};
    EXPECT_EQ(re->ProjectDecalFragments(4, quad, none, 64, points, 16, fragments), 0);

    // Every piece above the floor's height comes from the surface under test.
    auto above = [&](float x0, float y0, float x1, float y1) {
        square(x0, y0, x1, y1, 10, quad);
        int count = re->ProjectDecalFragments(4, quad, down, 64, points, 16, fragments);
        int pieces = 0;
        for (int f = 0; f < count; f++)
            if (points[3 * fragments[f].firstPoint + 2] > 0.5f)
                pieces++;
        return pieces;
    };
    EXPECT_EQ(above(20, 205, 60, 235), 0);         // nomarks strip
    EXPECT_EQ(above(40, 130, 90, 150), 0);         // the grazing wall (normal . dir = -0.41)
    EXPECT_GT(above(256 + 18, 18, 256 + 46, 46), 0);   // the flat patch
    EXPECT_EQ(above(256 + 155, 105, 256 + 175, 125), 0);  // the soup, only with r_marksOnTriangleMeshes
    Cvar_Set("r_marksOnTriangleMeshes", "1");
    EXPECT_GT(above(256 + 155, 105, 256 + 175, 125), 0);
    Cvar_Set("r_marksOnTriangleMeshes", "0");

    // A polygon of 70 points: its first 64 make the side planes.
    float many[70 * 3];
    for (int i = 0; i < 70; i++) {
        float angle = -2 * (float)Y_PI * i / 64;
        many[3 * i] = 120 + 10 * cosf(angle);
        many[3 * i + 1] = 120 + 10 * sinf(angle);
        many[3 * i + 2] = 8;
    }
    EXPECT_GT(re->ProjectDecalFragments(70, many, down, 64, points, 16, fragments), 0);
}

TEST(DecalClip, PlaneKeepsTheFrontAndDropsLargeInputs) {
    const float tri[3][3] = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};
    const float normal[3] = {1, 0, 0};
    float out[64][3];
    int count;
    R_ClipPolygonToPlane(3, tri, &count, out, normal, 5);
    ASSERT_EQ(count, 3);
    EXPECT_FLOAT_EQ(out[0][0], 5);    // the crossing after the back point
    EXPECT_FLOAT_EQ(out[1][0], 10);
    EXPECT_FLOAT_EQ(out[2][0], 5);
    R_ClipPolygonToPlane(3, tri, &count, out, normal, 20);
    EXPECT_EQ(count, 0);
    R_ClipPolygonToPlane(3, tri, &count, out, normal, -20);
    EXPECT_EQ(count, 3);
    static float big[62][3];
    R_ClipPolygonToPlane(62, big, &count, out, normal, -20);
    EXPECT_EQ(count, 0);
}

namespace {

// A view at the origin looking down -z (eye space is world space), 640 x 480,
// near 4, far 4096.
void FlareTestView() {
    memset(&flareView, 0, sizeof(flareView));
    for (int i = 0; i < 4; i++)
        flareView.modelMatrix[i * 5] = 1;
    const float n = 4, f = 4096, aspect = 640.0f / 480;
    float *p = flareView.projectionMatrix;
    p[0] = 1.0f / aspect;
    p[5] = 1.0f;
    p[10] = -(f + n) / (f - n);
    p[11] = -1;
    p[14] = -2 * f * n / (f - n);
    flareView.viewportWidth = 640;
    flareView.viewportHeight = 480;
    flareView.frameCount = 10;
}

float DepthOf(float eyeZ) {
    const float *p = flareView.projectionMatrix;
    float ndc = (p[10] * eyeZ + p[14]) / -eyeZ;
    return 0.5f * (ndc + 1);
}

}  // namespace

TEST_F(World, FlaresTrackFacingDepthAndFade) {
    StartTestRenderer();
    FlareTestView();
    R_ResetFlares();
    const float white[3] = {1, 1, 1}, point[3] = {0, 0, -500};
    const float away[3] = {0, 0, -1}, toward[3] = {0, 0, 1};
    int tag1, tag2, tag3;
    R_AddFlare(&tag1, 0, point, white, away);
    EXPECT_EQ(R_ActiveFlares(), nullptr);   // facing away
    // At window x = width the point is off the viewport.
    const float edge[3] = {500 * (640.0f / 480), 0, -500};
    R_AddFlare(&tag2, 0, edge, white, nullptr);
    EXPECT_EQ(R_ActiveFlares(), nullptr);
    R_AddFlare(&tag3, 0, point, white, toward);
    Flare *f = R_ActiveFlares();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->windowX, 320);
    EXPECT_EQ(f->windowY, 240);
    EXPECT_FLOAT_EQ(f->eyeZ, -500);

    // A surface 22.5 units in front of the point hides nothing; 24.5 does.
    EXPECT_LT(R_FlareSceneDepth(DepthOf(-477.5f), flareView.projectionMatrix) - f->eyeZ, 24);
    EXPECT_GT(R_FlareSceneDepth(DepthOf(-475.5f), flareView.projectionMatrix) - f->eyeZ, 24);

    // With r_flareFade 7, full intensity about 143 ms after it first shows.
    int fullAt = -1;
    for (int t = 1000; t <= 1300; t += 20) {
        R_FadeFlare(f, true, t);
        if (fullAt < 0 && f->drawIntensity >= 1)
            fullAt = t - 1000;
    }
    EXPECT_EQ(fullAt, 160);   // 141 ms of fade by the 8th frame (0.987), full on the 9th
    R_FadeFlare(f, false, 2000);
    EXPECT_GT(f->drawIntensity, 0.99f);
    R_FadeFlare(f, false, 2100);
    EXPECT_NEAR(f->drawIntensity, 1 - 0.101f * 7, 1e-4);

    // r_flareCoeff 0 draws as 150; an overbright map colour is clamped.
    float size150, size0;
    byte c150[4], c0[4];
    Flare copy = *f;
    R_FlareQuad(&copy, &size150, c150);
    Cvar_Set("r_flareCoeff", "0");
    R_ResetFlares();
    R_FlareQuad(&copy, &size0, c0);
    EXPECT_EQ(memcmp(c150, c0, 4), 0);
    Cvar_Set("r_flareCoeff", "150");
    copy.color[0] = 1e6f;
    copy.drawIntensity = 1;
    R_FlareQuad(&copy, &size0, c0);
    EXPECT_EQ(c0[0], 255);
}

TEST(WorldBuffer, RunsOfConsecutiveItemsAndProgramTexts) {
    // Items 1..5: 100 indexes each, laid out one after another.
    WorldBufferItem items[6] = {};
    static uint32_t indexData[600];
    for (int i = 0; i < 600; i++)
        indexData[i] = (uint32_t)i;
    for (int i = 1; i <= 5; i++)
        items[i] = WorldBufferItem{(i - 1) * 400, 100};
    static WorldBufferRuns plan;
    plan.indexData = indexData;
    int run[3] = {5, 3, 4};   // 300 indexes: one range of the buffer
    R_PlanWorldBufferRuns(run, 3, items, &plan);
    ASSERT_EQ(plan.numRanges, 1);
    EXPECT_EQ(plan.ranges[0].offset, 800);
    EXPECT_EQ(plan.ranges[0].count, 300);
    EXPECT_EQ(plan.numSmallIndexes, 0);
    int apart[2] = {5, 3};    // not consecutive: two short runs, gathered
    R_PlanWorldBufferRuns(apart, 2, items, &plan);
    EXPECT_EQ(plan.numRanges, 0);
    ASSERT_EQ(plan.numSmallIndexes, 200);
    EXPECT_EQ(plan.smallIndexes[0], 200u);
    EXPECT_EQ(plan.smallIndexes[100], 400u);

    std::string vp = R_WorldBufferVertexProgram(GL_MODULATE, 1);
    EXPECT_EQ(vp.rfind("!!ARBvp1.0 \nOPTION ARB_position_invariant; \nPARAM fogDistanceVector", 0), 0u);
    EXPECT_NE(vp.find("SUB st.z, st.y, eyeT.x; \n"), std::string::npos);
    EXPECT_NE(vp.find("MOV result.texcoord[0], vertex.texcoord[0]; \nMOV result.texcoord[1]"), std::string::npos);
    std::string fp = R_WorldBufferFragmentProgram(GL_REPLACE, GLS_ATEST_GE_80);
    EXPECT_NE(fp.find("TEX base, fragment.texcoord[1], texture[1], 2D; \nMUL base"), std::string::npos);
    EXPECT_EQ(fp.find("KIL"), std::string::npos);   // no alpha test with GL_REPLACE
    fp = R_WorldBufferFragmentProgram(GL_ADD, GLS_ATEST_GT_0);
    EXPECT_NE(fp.find("KIL t.x;\n TEX t,    fragment.texcoord[1]"), std::string::npos);
    StartTestRenderer();
    EXPECT_TRUE(RaisesDrop([] { R_WorldBufferFragmentProgram(0x1234, 0); }));
    EXPECT_STREQ(Com_LastErrorText(), "Invalid multitexture mode 1234");
}

namespace {

// Floors take their vertex colours (room A red, B green, C blue); the rest is the
// default shader's grey.
void WriteRoomShaders() {
    std::string text;
    for (const char *name : {"red", "green", "blue"})
        text += std::string("textures/rtest/") + name + "\n{\n{\nmap $whiteimage\nrgbGen vertex\n}\n}\n";
    text += "flareShader\n{\n{\nmap $whiteimage\nblendFunc add\nrgbGen vertex\n}\n}\n";
    WriteGameFile("scripts/rtest.shader", std::vector<uint8_t>(text.begin(), text.end()));
}

constexpr int kWidth = 160, kHeight = 120;

// A view from high in room A (x 0..256) down the line of rooms (+x).
SceneDefinition RoomView(float x) {
    SceneDefinition fd;
    memset(&fd, 0, sizeof(fd));
    fd.y = glConfig.vidHeight - kHeight;   // the bottom rows, where the frame is read
    fd.width = kWidth;
    fd.height = kHeight;
    fd.fovX = fd.fovY = 90;
    fd.viewOrigin[0] = x;
    fd.viewOrigin[1] = 128;
    fd.viewOrigin[2] = 120;
    Axis_Clear(fd.viewAxis);
    fd.time = 1000;
    return fd;
}

struct RoomColours {
    int red, green, blue;
    std::vector<uint8_t> frame;
};

RoomColours DrawRooms(const SceneDefinition &fd, const std::vector<refEntity> &entities = {},
                      const std::vector<std::array<float, 4>> &lights = {}) {
    re->BeginFrame(STEREO_CENTER);
    re->ResetScene();
    for (const refEntity &e : entities)
        re->AddRefEntityToScene(&e, 0);
    for (const auto &l : lights)
        re->AddDynamicLight(l.data(), l[3], 1, 1, 1);
    re->RenderScene(&fd);
    re->FinishFrame(nullptr, nullptr);
    RoomColours c{0, 0, 0, ReadFrame(kWidth, kHeight)};
    for (size_t i = 0; i < c.frame.size(); i += 3) {
        int r = c.frame[i], g = c.frame[i + 1], b = c.frame[i + 2];
        c.red += r > 100 && g < 40 && b < 40;
        c.green += g > 100 && r < 40 && b < 40;
        c.blue += b > 100 && r < 40 && g < 40;
    }
    return c;
}

// The renderer started afresh with the room shaders, on the three rooms.
void StartOnTheRooms() {
    re->Shutdown(0);
    WriteRoomShaders();
    StartTestRenderer();
    WriteGameFile("maps/x.bsp", ReadMap("rtest1.bsp"));
    ASSERT_FALSE(RaisesDrop([] { re->LoadWorldMap("maps/x.bsp"); })) << Com_LastErrorText();
}

}  // namespace

// A frame starts black: a room the mask hides leaves no trace of an earlier frame that
// showed it (a demo's playback must look like the game it was recorded from).
TEST_F(World, AHiddenRoomLeavesNoPixelsOfAnEarlierFrame) {
    ASSERT_NO_FATAL_FAILURE(StartOnTheRooms());
    SceneDefinition open = RoomView(32), masked = RoomView(32);
    masked.areaMask[0] = 1 << 1;
    for (int frame = 0; frame < 3; frame++) {   // both buffers of a swapped pair
        SCOPED_TRACE(frame);
        const SceneDefinition &fd = frame == 0 ? open : masked;
        re->BeginFrame(STEREO_CENTER);
        re->ResetScene();
        re->RenderScene(&fd);
        re->FinishFrame(nullptr, nullptr);
        std::vector<uint8_t> pixels = ReadFrame(kWidth, kHeight);
        int green = 0;
        for (size_t i = 0; i < pixels.size(); i += 3)
            green += pixels[i + 1] > 100 && pixels[i] < 40 && pixels[i + 2] < 40;
        if (frame == 0)
            EXPECT_GT(green, 200);
        else
            EXPECT_EQ(green, 0);
    }
}

TEST_F(World, RoomsHiddenByVisibilityAndAreaMaskAreAbsentInPixels) {
    ASSERT_NO_FATAL_FAILURE(StartOnTheRooms());
    Cvar_Set("r_showcluster", "1");
    ClearTranscript();
    SceneDefinition fromA = RoomView(32);
    RoomColours a = DrawRooms(fromA);
    EXPECT_NE(rts.printed.find("cluster:0  area:0\n"), std::string::npos) << rts.printed;
    Cvar_Set("r_showcluster", "0");
    EXPECT_GT(a.red, 200);
    EXPECT_GT(a.green, 200);
    EXPECT_EQ(a.blue, 0);   // room C is outside A's row though in line of sight
    Cvar_Set("r_novis", "1");
    RoomColours all = DrawRooms(fromA);
    Cvar_Set("r_novis", "0");
    EXPECT_GT(all.blue, 50);
    // Room B's area hidden by the mask: gone, though its cluster is visible.
    SceneDefinition masked = fromA;
    masked.areaMask[0] = 1 << 1;
    RoomColours m = DrawRooms(masked);
    EXPECT_GT(m.red, 200);
    EXPECT_EQ(m.green, 0);
    // From room B everything is visible.
    EXPECT_GT(DrawRooms(RoomView(300)).blue, 50);

    // The door is inline model 1, drawn only as an entity: it hides the middle of
    // room C's floor.
    ModelHandle door = re->RegisterModel("*1");
    ASSERT_GT(door, 0);
    EXPECT_EQ(re->RegisterModel("*1"), door);
    float mins[3], maxs[3];
    re->ModelExtents(door, mins, maxs);
    EXPECT_FLOAT_EQ(mins[0], 508);
    EXPECT_FLOAT_EQ(maxs[2], 96);
    refEntity e;
    memset(&e, 0, sizeof(e));
    e.reType = RT_MODEL;
    e.model = door;
    Axis_Clear(e.axis);
    memset(e.shaderColor, 255, 4);
    Cvar_Set("r_novis", "1");
    RoomColours open = DrawRooms(fromA), closed = DrawRooms(fromA, {e});
    auto blueAt = [&](const RoomColours &c, int x, int yFromTop) {
        const uint8_t *p = &c.frame[((kHeight - 1 - yFromTop) * kWidth + x) * 3];
        return p[2] > 100 && p[0] < 40 && p[1] < 40;
    };
    // The door spans x 508..516, y 96..160, z 0..96: seen from (32, 128, 120) it
    // covers the middle columns from 3 to 15 rows below the horizon (the pyramid
    // hides room C just right of the middle).
    EXPECT_TRUE(blueAt(open, kWidth / 2 - 3, kHeight / 2 + 11));
    EXPECT_FALSE(blueAt(closed, kWidth / 2 - 3, kHeight / 2 + 11));
    EXPECT_LT(closed.blue, open.blue);
    // Moved aside (its origin is the entity's), the door hides nothing there.
    e.origin[1] = 200;
    EXPECT_TRUE(blueAt(DrawRooms(fromA, {e}), kWidth / 2 - 3, kHeight / 2 + 11));
    Cvar_Set("r_novis", "0");

    // A dynamic light under room A's ceiling brightens it (classic light passes).
    Cvar_Set("r_dlightMode", "0");
    auto ceiling = [&](const RoomColours &c) {   // the top 20 rows
        long sum = 0;
        for (size_t i = (size_t)(kHeight - 20) * kWidth * 3; i < c.frame.size(); i++)
            sum += c.frame[i];
        return sum;
    };
    long dark = ceiling(DrawRooms(fromA));
    long lit = ceiling(DrawRooms(fromA, {}, {{{96, 128, 110, 200}}}));
    EXPECT_GT(lit, dark + dark / 10) << dark << " " << lit;
    Cvar_Set("r_dlightMode", "1");

    // Every light mode lights the world: projected (0) or per-pixel (1, 2). The
    // same per-pixel light with a radius that stops short of the ceiling leaves
    // it as it was.
    for (const char *mode : {"0", "1", "2"}) {
        Cvar_Set("r_dlightMode", mode);
        long off = ceiling(DrawRooms(fromA)), on = ceiling(DrawRooms(fromA, {}, {{{96, 128, 110, 200}}}));
        EXPECT_GT(on, off + off / 10) << "mode " << mode;
        if (mode[0] != '0') {
            EXPECT_EQ(ceiling(DrawRooms(fromA, {}, {{{96, 128, 110, 40}}})), off) << "mode " << mode;
        }
    }
    Cvar_Set("r_dlightMode", "1");
}

TEST_F(World, LightAtPointAndFogVolumes) {
    ASSERT_FALSE(LoadMap("rtest1.bsp"));
    float ambient[3], directed[3], dir[3];
    // Grid column 2 of the second row, at z 0: ambient (32, 40, 60) and directed
    // (100, 80, 20) as the map's colours are shifted, times the cvar scales.
    const float point[3] = {128, 64, 0};
    ASSERT_EQ(re->LightAtPoint(point, ambient, directed, dir), 1);
    const uint8_t cell[2][4] = {{32, 40, 60, 0}, {100, 80, 20, 0}}, column1[4] = {16, 40, 60, 0};
    uint8_t a[4], d[4], a1[4];
    R_ShiftMapColor(cell[0], a);
    R_ShiftMapColor(cell[1], d);
    R_ShiftMapColor(column1, a1);
    EXPECT_NEAR(ambient[0], a[0] * r_ambientScale->value, 0.01);
    EXPECT_NEAR(ambient[2], a[2] * r_ambientScale->value, 0.01);
    EXPECT_NEAR(directed[1], d[1] * r_directedScale->value, 0.01);
    EXPECT_NEAR(Vec3_Length(dir), 1, 1e-4);
    // Half way to column 1 the colours are mixed.
    const float between[3] = {96, 64, 0};
    re->LightAtPoint(between, ambient, directed, dir);
    EXPECT_NEAR(ambient[0], 0.5f * (a[0] + a1[0]) * r_ambientScale->value, 0.01);

    // The fog brush fills x 520..760, y 8..248, z 64..120 of room C.
    struct { float mins[3], maxs[3]; int strict, fog; } boxes[] = {
        {{600, 100, 80}, {610, 110, 90}, 1, 1},
        {{600, 100, 120}, {610, 110, 130}, 1, 0},   // touching counts only when not strict
        {{600, 100, 120}, {610, 110, 130}, 0, 1},
        {{100, 100, 80}, {110, 110, 90}, 0, 0},
    };
    for (auto &b : boxes)
        EXPECT_EQ(R_FogForBox(b.mins, b.maxs, b.strict), b.fog) << b.mins[2] << " " << b.strict;
    EXPECT_EQ(tr_view.worldEntity.e.shaderColor[0], 255);
}

TEST_F(World, GridsDropDetailWithDistance) {
    ASSERT_FALSE(LoadMap("rtest1.bsp"));
    // Vertexes a grid gives seen along +x from the given distance before its centre.
    auto tessellate = [](const GridSurface *grid, float distance) {
        ShadingInputs saved = tr_shading;
        memset(tr_shading.origin, 0, sizeof(tr_shading.origin));
        Axis_Clear(tr_shading.axis);
        Axis_Clear(tr_shading.viewAxis);
        Vec3_Copy(grid->localOrigin, tr_shading.viewPosition);
        tr_shading.viewPosition[0] -= distance;
        RB_BeginBatch(tr_defaultShader, 0);
        rb_surfaceTable[SF_GRID](grid);
        int n = tess.numVertexes, indexes = tess.numIndexes;
        tess.numIndexes = tess.numVertexes = 0;
        tr_shading = saved;
        EXPECT_EQ(indexes % 6, 0);
        return n;
    };
    const GridSurface *curved = Grid(CURVED3X3);
    ASSERT_EQ(curved->width * curved->height, 18);
    // Far away only the edges and the columns of error 0 stay (the first halves of
    // subdivided spans, which the row-turning leaves unrated).
    int always = 0;
    for (int i = 0; i < curved->width; i++)
        always += i == 0 || i == curved->width - 1 || curved->widthLodError[i] <= 0;
    ASSERT_LT(always, curved->width);
    EXPECT_EQ(tessellate(curved, 0), 18);          // near: every column
    EXPECT_EQ(tessellate(curved, 1e6f), 2 * always);
    int middle = tessellate(curved, 1000);
    EXPECT_GT(middle, 2 * always);
    EXPECT_LT(middle, 18);
    Cvar_Set("r_lodCurveError", "-1");             // a negative error is taken as 0
    EXPECT_EQ(tessellate(curved, 0), 2 * always);
    Cvar_Set("r_lodCurveError", "250");

    // A grid of 65 x 65 spans batches without losing or repeating a row pair.
    static DrawVertex points[65 * 65];
    for (int j = 0; j < 65; j++)
        for (int i = 0; i < 65; i++) {
            DrawVertex &v = points[j * 65 + i];
            memset(&v, 0, sizeof(v));
            v.xyz[0] = (float)i * 8;
            v.xyz[1] = (float)j * 8;
            v.xyz[2] = (i % 2) * 40.0f + (j % 2) * 40.0f;
        }
    GridSurface *big = R_BuildPatchGrid(65, 65, points);
    ASSERT_NE(big, nullptr);
    ShadingInputs saved = tr_shading;
    Vec3_Copy(big->localOrigin, tr_shading.viewPosition);
    int before = backEnd.pc.indexes;
    RB_BeginBatch(tr_defaultShader, 0);
    rb_surfaceTable[SF_GRID](big);
    int indexes = backEnd.pc.indexes - before + tess.numIndexes;
    tess.numIndexes = tess.numVertexes = 0;
    tr_shading = saved;
    EXPECT_EQ(indexes, 6 * (big->width - 1) * (big->height - 1));
    EXPECT_GT(backEnd.pc.indexes, before);   // it did span batches
    R_FreeGridSurface(big);
}

TEST_F(World, WorldBufferDrawsTheSamePictureWithFewerCalls) {
    auto load = [](const char *vbo, const char *map) {
        re->Shutdown(0);
        Cvar_Set("r_vbo", vbo);
        WriteRoomShaders();
        StartTestRenderer();
        WriteGameFile("maps/x.bsp", ReadMap(map));
        EXPECT_FALSE(RaisesDrop([] { re->LoadWorldMap("maps/x.bsp"); })) << Com_LastErrorText();
    };
    // Draw calls of one frame and its pixels.
    auto frame = [](const SceneDefinition &fd, std::vector<uint8_t> *pixels) {
        Recorder_Reset();
        glRecorder.recording = true;
        RoomColours c = DrawRooms(fd);
        glRecorder.recording = false;
        *pixels = c.frame;
        return (int)(RecordedCalls("glDrawElements").size() + RecordedCalls("glArrayElement").size());
    };
    auto same = [](const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
        int differing = 0;
        for (size_t i = 0; i < a.size() && i < b.size(); i++)
            differing += abs(a[i] - b[i]) > 2;
        return a.size() == b.size() && differing == 0;
    };
    // The test map from room B (every room in view) and the map of many faces from
    // high above (about 5000 vertexes, four shaders).
    SceneDefinition above = RoomView(0);
    above.viewOrigin[0] = above.viewOrigin[1] = 1024;
    above.viewOrigin[2] = 1500;
    const float down[3][3] = {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}};
    memcpy(above.viewAxis, down, sizeof(down));
    // Baked grids come from the buffer only at the detail they were baked with: the
    // same picture at the default error and at a negative one (taken as 0).
    struct { const char *map; SceneDefinition view; bool fewer; const char *error; } cases[] = {
        {"rtest1.bsp", RoomView(300), false, "250"}, {"rmany.bsp", above, true, "250"},
        {"rtest1.bsp", RoomView(300), false, "-1"}};
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.map) + " at " + c.error);
        Cvar_Set("r_lodCurveError", c.error);
        std::vector<uint8_t> plain, baked;
        load("0", c.map);
        EXPECT_EQ(rts.printed.find("VBO surfaces"), std::string::npos);
        int plainCalls = frame(c.view, &plain);
        load("1", c.map);
        EXPECT_NE(rts.printed.find("...found "), std::string::npos) << rts.printed;
        EXPECT_GT(wvb.numItems, 10);
        int bakedCalls = frame(c.view, &baked);
        EXPECT_TRUE(same(plain, baked));
        if (c.fewer) {
            EXPECT_LT(bakedCalls, plainCalls);
        }
    }
    Cvar_Set("r_lodCurveError", "250");

    // Fogged baked surfaces take the fog programs (fog number 1 given to every
    // surface of the test map: fog and texturing in one pass, same picture).
    auto fogAll = [] {
        WorldData *w = R_CurrentWorld();
        for (int i = 0; i < w->numSurfaces; i++)
            w->surfaces[i].fogIndex = 1;
    };
    std::vector<uint8_t> plain, baked;
    load("0", "rtest1.bsp");
    fogAll();
    frame(RoomView(300), &plain);
    load("1", "rtest1.bsp");
    fogAll();
    rts.printed.clear();
    frame(RoomView(300), &baked);
    EXPECT_EQ(rts.printed.find("Compile Error"), std::string::npos) << rts.printed;
    int fogPrograms = 0;
    for (GLuint name : wvb.fragmentPrograms)
        fogPrograms += name != 0;
    EXPECT_GT(fogPrograms, 0);
    EXPECT_TRUE(same(plain, baked));
    re->Shutdown(0);
    EXPECT_EQ(wvb.vertexPrograms[0] | wvb.vertexPrograms[4] | wvb.fragmentPrograms[8], 0u);
    StartTestRenderer();

    // Two texture units: nothing is baked.
    re->Shutdown(1);
    Recorder_Reset();
    for (uint32_t units : {(uint32_t)GL_MAX_TEXTURE_UNITS_ARB, 0x8872u, 0x8B4Du})
        glRecorder.integerOverrides.push_back({units, 2});
    load("1", "rtest1.bsp");
    EXPECT_NE(rts.printed.find("... not enough texture units for VBO\n"), std::string::npos);
    EXPECT_EQ(wvb.numItems, 0);
    re->Shutdown(1);
    Recorder_Reset();
    load("0", "rtest1.bsp");
}

// The benchmark's frame (32 x 32 rooms from the middle, at the defaults but
// r_vbo) pixel for pixel the same from the buffer, drawn again from the kept
// index list, after the view turned (the list is built again), with two world
// views in one frame (each its own row) and with five (more than a frame keeps
// rows for: the fifth queues its surfaces one by one).
TEST_F(World, BenchMapLooksTheSameFromTheWorldBuffer) {
    std::vector<uint8_t> map = ReadMap("rbench.bsp");
    ASSERT_FALSE(map.empty()) << "rbench.bsp is missing";
    re->Shutdown(1);
    rts.videoWidth = 640;
    rts.videoHeight = 480;
    SceneDefinition ahead;
    BenchMapView(&ahead, 640, 480);
    SceneDefinition turned = ahead;   // along +y, further down
    const float axisY[3][3] = {{0, 0.866f, -0.5f}, {-1, 0, 0}, {0, 0.5f, 0.866f}};
    memcpy(turned.viewAxis, axisY, sizeof(axisY));
    enum { AHEAD, AGAIN, TURNED, BOTH, FIVE, FRAMES };
    std::vector<uint8_t> frames[2][FRAMES];
    std::vector<std::string> draws[2];
    for (int vbo = 0; vbo < 2; vbo++) {
        SCOPED_TRACE(vbo);
        re->Shutdown(0);
        Cvar_Set("r_vbo", vbo ? "1" : "0");
        StartTestRenderer();
        WriteGameFile("maps/x.bsp", map);
        ASSERT_FALSE(RaisesDrop([] { re->LoadWorldMap("maps/x.bsp"); })) << Com_LastErrorText();
        ASSERT_EQ(glConfig.vidWidth, 640);
        for (int f = 0; f < FRAMES; f++) {
            const int count = f == BOTH ? 2 : f == FIVE ? 5 : 1;
            SceneDefinition views[5];
            for (int v = 0; v < count; v++) {
                views[v] = (v % 2) != (f == TURNED) ? turned : ahead;
                views[v].x = v * 640 / count;
                views[v].width = 640 / count;
                views[v].height = 480;
            }
            Recorder_Reset();
            glRecorder.recording = true;
            re->BeginFrame(STEREO_CENTER);
            for (int v = 0; v < count; v++) {
                re->ResetScene();
                re->RenderScene(&views[v]);
            }
            re->FinishFrame(nullptr, nullptr);
            glRecorder.recording = false;
            if (f == AGAIN)
                draws[vbo] = RecordedCalls("glDrawElements");
            frames[vbo][f] = ReadFrame(640, 480);
        }
        if (vbo) {
            EXPECT_GT(wvb.numItems, 20000);
            EXPECT_GT(backEnd.pc.vboIndexes, 20000);
        }
    }
    Cvar_Set("r_vbo", "0");
    for (int f = 0; f < FRAMES; f++) {
        SCOPED_TRACE(f);
        int differing = 0, lit = 0;
        for (size_t i = 0; i < frames[0][f].size(); i += 3) {
            differing += memcmp(&frames[0][f][i], &frames[1][f][i], 3) != 0;
            lit += frames[0][f][i] | frames[0][f][i + 1] | frames[0][f][i + 2] ? 1 : 0;
        }
        EXPECT_EQ(differing, 0);
        EXPECT_GT(lit, 640 * 480 / 3);
    }
    EXPECT_FALSE(frames[0][AHEAD] == frames[0][TURNED]);
    // A call per shader from the kept lists; the far grids, whose distance drops
    // detail they were baked with, are drawn as usual.
    int fromBuffer = 0, fromBufferIndexes = 0, plain = 0;
    for (const std::string &call : draws[1]) {
        bool kept = call.find("offset") != std::string::npos;
        fromBuffer += kept;
        fromBufferIndexes += kept ? atoi(call.c_str() + 15) : 0;
        plain += !kept;
    }
    EXPECT_GT(fromBufferIndexes, 30000);
    EXPECT_LE(fromBuffer, 4) << ::testing::PrintToString(draws[1]);
    EXPECT_LE(plain, 2) << ::testing::PrintToString(draws[1]);
    EXPECT_GT(draws[0].size(), 20u);
    re->Shutdown(1);
    rts.videoWidth = 320;
    rts.videoHeight = 240;
    StartTestRenderer();
}

TEST_F(World, FlareFadesInAndOutBehindAnOccluder) {
    ASSERT_NO_FATAL_FAILURE(StartOnTheRooms());
    Cvar_Set("r_flares", "1");
    // Room B's flare at (384, 128, 64) faces room A; the door moved 300 units
    // towards the viewer hides it.
    ModelHandle door = re->RegisterModel("*1");
    refEntity e;
    memset(&e, 0, sizeof(e));
    e.reType = RT_MODEL;
    e.model = door;
    Axis_Clear(e.axis);
    e.origin[0] = -300;
    auto glow = [&](int time, bool hidden) {
        SceneDefinition fd = RoomView(32);
        fd.viewOrigin[2] = 64;
        fd.time = time;
        RoomColours c = hidden ? DrawRooms(fd, {e}) : DrawRooms(fd);
        long sum = 0;
        for (int y = kHeight / 2 - 2; y <= kHeight / 2 + 2; y++)
            for (int x = kWidth / 2 - 2; x <= kWidth / 2 + 2; x++)
                for (int k = 0; k < 3; k++)
                    sum += c.frame[((size_t)y * kWidth + x) * 3 + k];
        return sum;
    };
    Cvar_Set("r_flares", "0");
    long none = glow(1000, false), door0 = glow(1000, true);
    Cvar_Set("r_flares", "1");
    // With r_flareFade 7 it takes about 143 ms to reach full brightness.
    long first = glow(2000, false), mid = glow(2070, false), full = glow(2150, false), later = glow(2250, false);
    EXPECT_LT(first - none, (full - none) / 5) << none << " " << first << " " << full;
    EXPECT_GT(mid, first);
    EXPECT_LT(mid, full);
    EXPECT_NEAR(later, full, 5 * 75);
    // Behind the door it fades out over the same time.
    long behind = glow(2300, true), fading = glow(2370, true), gone = glow(2500, true);
    EXPECT_GT(behind, fading) << door0 << " " << full;
    EXPECT_GT(fading, door0);
    EXPECT_NEAR(gone, door0, 75);
    Cvar_Set("r_flares", "0");
}
