// Traces and curved surfaces on the maps written by maps.py. Every expected value in
// the table is worked out by hand from the scene in maps.py; the 0.125 kept from each
// surface is why the fractions are a little short of the contact point.
#include <gtest/gtest.h>

#include <math.h>

#include "cm_fixture.h"

namespace {

constexpr int SOLID = 0x1, WATER = 0x20, CLIP = 0x10000, ALL = -1;

enum TempModel { NO_TEMP, TEMP_BOX, TEMP_CAPSULE };

struct TraceCase {
    const char *id;
    const char *map;
    P3          start, end, mins, maxs;
    int         model, mask, capsule;
    TempModel   temp;  // made from tempMins/tempMaxs before the trace
    P3          tempMins, tempMaxs;
    bool        transformed;
    P3          origin, angles;
    int         curveClip, noCurves;
    // expected
    float       fraction;
    P3          endpos, normal;  // normal checked when the plane is valid
    int         startsolid, allsolid, contents, surfaceFlags;
    float       tolerance;       // on the fraction; endpos gets 200 times it
};

const P3 Z = {0, 0, 0};
const P3 BOX16_MINS = {-16, -16, -24}, BOX16_MAXS = {16, 16, 32};

// room.bsp: floor (-512,-512,-64)-(512,512,0) with a slick (0x2) top; wall x 256..320;
// water (0x20, surface 0x4) x -512..-256 up to z 64; wedge x -128..0, y 128..256 up to
// 128 cut by the slope 0.6x + 0.8z = 25.6 (slick); clip brush (0x10000, surface 0x80)
// x -64..64, y -256..-192; door model 1 (-8,-64,-32)-(8,64,32), surface 0x100.
// patches.bsp: a flat patch over (0,0)-(128,128) at z 0, and an arch over x 256..384 that
// becomes two slopes meeting at (320, 32); surface 0x40.
const TraceCase cases[] = {
    {"point onto floor", "room.bsp", {0, 0, 100}, {0, 0, -100}, Z, Z, 0, SOLID, 0, NO_TEMP, Z, Z, false, Z, Z, 1, 0,
     0.499375f, {0, 0, 0.125f}, {0, 0, 1}, 0, 0, SOLID, 0x2, 1e-6f},
    {"box onto floor", "room.bsp", {0, 0, 100}, {0, 0, -100}, BOX16_MINS, BOX16_MAXS, 0, SOLID, 0, NO_TEMP, Z, Z,
     false, Z, Z, 1, 0, 0.379375f, {0, 0, 24.125f}, {0, 0, 1}, 0, 0, SOLID, 0x2, 1e-6f},
    {"capsule onto floor", "room.bsp", {0, 0, 100}, {0, 0, -100}, BOX16_MINS, BOX16_MAXS, 0, SOLID, 1, NO_TEMP, Z,
     Z, false, Z, Z, 1, 0, 0.379375f, {0, 0, 24.125f}, {0, 0, 1}, 0, 0, SOLID, 0x2, 1e-6f},
    {"box resting on floor moves up", "room.bsp", {0, 0, 0}, {0, 0, 50}, {-16, -16, 0}, {16, 16, 32}, 0, SOLID, 0,
     NO_TEMP, Z, Z, false, Z, Z, 1, 0, 1, {0, 0, 50}, Z, 1, 0, 0, 0, 0},
    {"box 0.125 above floor moves up", "room.bsp", {0, 0, 0.125f}, {0, 0, 50}, {-16, -16, 0}, {16, 16, 32}, 0,
     SOLID, 0, NO_TEMP, Z, Z, false, Z, Z, 1, 0, 1, {0, 0, 50}, Z, 0, 0, 0, 0, 0},
    {"position test in floor", "room.bsp", {0, 0, -10}, {0, 0, -10}, Z, Z, 0, SOLID, 0, NO_TEMP, Z, Z, false, Z, Z,
     1, 0, 0, {0, 0, -10}, Z, 1, 1, SOLID, 0, 0},
    {"position test in air", "room.bsp", {0, 0, 50}, {0, 0, 50}, BOX16_MINS, BOX16_MAXS, 0, ALL, 0, NO_TEMP, Z, Z,
     false, Z, Z, 1, 0, 1, {0, 0, 50}, Z, 0, 0, 0, 0, 0},
    {"mask 0 hits nothing", "room.bsp", {0, 0, 100}, {0, 0, -100}, Z, Z, 0, 0, 0, NO_TEMP, Z, Z, false, Z, Z, 1, 0,
     1, {0, 0, -100}, Z, 0, 0, 0, 0, 0},
    {"point into wall", "room.bsp", {0, 0, 64}, {400, 0, 64}, Z, Z, 0, SOLID, 0, NO_TEMP, Z, Z, false, Z, Z, 1, 0,
     0.6396875f, {255.875f, 0, 64}, {-1, 0, 0}, 0, 0, SOLID, 0, 1e-6f},
    {"water outside the mask", "room.bsp", {-400, 0, 100}, {-400, 0, -100}, Z, Z, 0, SOLID, 0, NO_TEMP, Z, Z, false,
     Z, Z, 1, 0, 0.499375f, {-400, 0, 0.125f}, {0, 0, 1}, 0, 0, SOLID, 0x2, 1e-6f},
    {"water in the mask", "room.bsp", {-400, 0, 100}, {-400, 0, -100}, Z, Z, 0, SOLID | WATER, 0, NO_TEMP, Z, Z,
     false, Z, Z, 1, 0, 0.179375f, {-400, 0, 64.125f}, {0, 0, 1}, 0, 0, WATER, 0x4, 1e-6f},
    {"point onto slope", "room.bsp", {-64, 192, 200}, {-64, 192, 0}, Z, Z, 0, SOLID, 0, NO_TEMP, Z, Z, false, Z, Z,
     1, 0, 0.59921875f, {-64, 192, 80.15625f}, {0.6f, 0, 0.8f}, 0, 0, SOLID, 0x2, 1e-5f},
    {"clip brush in the mask", "room.bsp", {0, -300, 64}, {0, -100, 64}, Z, Z, 0, CLIP, 0, NO_TEMP, Z, Z, false, Z,
     Z, 1, 0, 0.219375f, {0, -256.125f, 64}, {0, -1, 0}, 0, 0, CLIP, 0x80, 1e-6f},
    {"clip brush outside the mask", "room.bsp", {0, -300, 64}, {0, -100, 64}, Z, Z, 0, SOLID, 0, NO_TEMP, Z, Z,
     false, Z, Z, 1, 0, 1, {0, -100, 64}, Z, 0, 0, 0, 0, 0},
    {"sweep inside solid", "room.bsp", {0, 0, -10}, {10, 0, -20}, Z, Z, 0, SOLID, 0, NO_TEMP, Z, Z, false, Z, Z, 1,
     0, 0, {0, 0, -10}, Z, 1, 1, SOLID, 0, 0},
    {"sweep out of solid", "room.bsp", {0, 0, -10}, {0, 0, 50}, Z, Z, 0, SOLID, 0, NO_TEMP, Z, Z, false, Z, Z, 1, 0,
     1, {0, 0, 50}, Z, 1, 0, 0, 0, 0},
    {"door at its own origin", "room.bsp", {0, -100, 0}, {0, 100, 0}, Z, Z, 1, SOLID, 0, NO_TEMP, Z, Z, false, Z, Z,
     1, 0, 0.179375f, {0, -64.125f, 0}, {0, -1, 0}, 0, 0, SOLID, 0x100, 1e-6f},
    {"door moved", "room.bsp", {100, -100, 32}, {100, 100, 32}, Z, Z, 1, SOLID, 0, NO_TEMP, Z, Z, true,
     {100, 0, 32}, Z, 1, 0, 0.179375f, {100, -64.125f, 32}, {0, -1, 0}, 0, 0, SOLID, 0x100, 1e-6f},
    // Turned 90 degrees about z the door spans x 36..164, y -8..8; the hit plane comes
    // back in world orientation.
    {"door moved and turned", "room.bsp", {100, -100, 32}, {100, 100, 32}, Z, Z, 1, SOLID, 0, NO_TEMP, Z, Z, true,
     {100, 0, 32}, {0, 90, 0}, 1, 0, 0.459375f, {100, -8.125f, 32}, {0, -1, 0}, 0, 0, SOLID, 0x100, 1e-5f},
    {"box against turned door", "room.bsp", {100, -100, 32}, {100, 100, 32}, {-8, -8, -8}, {8, 8, 8}, 1, SOLID, 0,
     NO_TEMP, Z, Z, true, {100, 0, 32}, {0, 90, 0}, 1, 0, 0.419375f, {100, -16.125f, 32}, {0, -1, 0}, 0, 0, SOLID,
     0x100, 1e-5f},
    {"temporary box", "room.bsp", {-100, 0, 0}, {100, 0, 0}, Z, Z, BOX_MODEL_HANDLE, CONTENTS_BODY, 0, TEMP_BOX,
     {-16, -16, -16}, {16, 16, 16}, false, Z, Z, 1, 0, 0.419375f, {-16.125f, 0, 0}, {-1, 0, 0}, 0, 0, CONTENTS_BODY,
     0, 1e-6f},
    {"temporary box outside the mask", "room.bsp", {-100, 0, 0}, {100, 0, 0}, Z, Z, BOX_MODEL_HANDLE, SOLID, 0,
     TEMP_BOX, {-16, -16, -16}, {16, 16, 16}, false, Z, Z, 1, 0, 1, {100, 0, 0}, Z, 0, 0, 0, 0, 0},
    {"position test in temporary box", "room.bsp", {0, 0, 0}, {0, 0, 0}, {-4, -4, -4}, {4, 4, 4}, BOX_MODEL_HANDLE,
     ALL, 0, TEMP_BOX, {-16, -16, -16}, {16, 16, 16}, false, Z, Z, 1, 0, 0, Z, Z, 1, 1, CONTENTS_BODY, 0, 0},
    // A point meets the capsule's lower sphere (centre (300,0,0), radius 16) side on.
    {"point against capsule away from origin", "room.bsp", {200, 0, 0}, {400, 0, 0}, Z, Z, CAPSULE_MODEL_HANDLE,
     ALL, 0, TEMP_CAPSULE, {284, -16, -16}, {316, 16, 48}, false, Z, Z, 1, 0, 0.419375f, {283.875f, 0, 0},
     {-1, 0, 0}, 0, 0, CONTENTS_BODY, 0, 1e-6f},
    // Two capsules of radius 16: the cylinder of radius 33 (32 plus the 1 kept) is met
    // 67 units along the move.
    {"capsule against capsule", "room.bsp", {-100, 0, 16}, {100, 0, 16}, {-16, -16, -16}, {16, 16, 16},
     CAPSULE_MODEL_HANDLE, 0, 1, TEMP_CAPSULE, {-16, -16, -16}, {16, 16, 48}, false, Z, Z, 1, 0, 0.335f,
     {-33, 0, 16}, {-1, 0, 0}, 0, 0, CONTENTS_BODY, 0, 1e-3f},
    {"capsule passing over capsule", "room.bsp", {-100, 0, 200}, {100, 0, 200}, {-16, -16, -16}, {16, 16, 16},
     CAPSULE_MODEL_HANDLE, ALL, 1, TEMP_CAPSULE, {-16, -16, -16}, {16, 16, 48}, false, Z, Z, 1, 0, 1,
     {100, 0, 200}, Z, 0, 0, 0, 0, 0},
    {"capsule inside capsule", "room.bsp", {0, 0, 40}, {0, 0, 40}, {-16, -16, -16}, {16, 16, 16},
     CAPSULE_MODEL_HANDLE, ALL, 1, TEMP_CAPSULE, {-16, -16, -16}, {16, 16, 48}, false, Z, Z, 1, 0, 0, {0, 0, 40}, Z,
     1, 1, 0, 0, 0},

    {"point onto flat patch", "patches.bsp", {64, 64, 100}, {64, 64, -100}, Z, Z, 0, SOLID, 0, NO_TEMP, Z, Z, false,
     Z, Z, 1, 0, 0.499375f, {64, 64, 0.125f}, {0, 0, 1}, 0, 0, SOLID, 0x40, 1e-6f},
    {"point through patch without curve clip", "patches.bsp", {64, 64, 100}, {64, 64, -100}, Z, Z, 0, SOLID, 0,
     NO_TEMP, Z, Z, false, Z, Z, 0, 0, 1, {64, 64, -100}, Z, 0, 0, 0, 0, 0},
    {"box onto flat patch", "patches.bsp", {64, 64, 100}, {64, 64, -100}, {-16, -16, -16}, {16, 16, 16}, 0, SOLID, 0,
     NO_TEMP, Z, Z, false, Z, Z, 1, 0, 0.419375f, {64, 64, 16.125f}, {0, 0, 1}, 0, 0, SOLID, 0x40, 1e-6f},
    {"box onto patch without curve clip", "patches.bsp", {64, 64, 100}, {64, 64, -100}, {-16, -16, -16},
     {16, 16, 16}, 0, SOLID, 0, NO_TEMP, Z, Z, false, Z, Z, 0, 0, 0.419375f, {64, 64, 16.125f}, {0, 0, 1}, 0, 0,
     SOLID, 0x40, 1e-6f},
    {"capsule onto flat patch", "patches.bsp", {64, 64, 100}, {64, 64, -100}, {-16, -16, -16}, {16, 16, 16}, 0,
     SOLID, 1, NO_TEMP, Z, Z, false, Z, Z, 1, 0, 0.419375f, {64, 64, 16.125f}, {0, 0, 1}, 0, 0, SOLID, 0x40, 1e-6f},
    {"box through patch with no curves", "patches.bsp", {64, 64, 100}, {64, 64, -100}, {-16, -16, -16},
     {16, 16, 16}, 0, SOLID, 0, NO_TEMP, Z, Z, false, Z, Z, 1, 1, 1, {64, 64, -100}, Z, 0, 0, 0, 0, 0},
    {"box from behind the patch", "patches.bsp", {64, 64, -100}, {64, 64, 100}, {-16, -16, -16}, {16, 16, 16}, 0,
     SOLID, 0, NO_TEMP, Z, Z, false, Z, Z, 1, 0, 1, {64, 64, 100}, Z, 0, 0, 0, 0, 0},
    {"box resting on patch", "patches.bsp", {64, 64, 0}, {64, 64, 0}, {-16, -16, 0}, {16, 16, 32}, 0, SOLID, 0,
     NO_TEMP, Z, Z, false, Z, Z, 1, 0, 0, {64, 64, 0}, Z, 1, 1, SOLID, 0, 0},
    {"box 0.125 above patch", "patches.bsp", {64, 64, 0.125f}, {64, 64, 0.125f}, {-16, -16, 0}, {16, 16, 32}, 0,
     SOLID, 0, NO_TEMP, Z, Z, false, Z, Z, 1, 0, 1, {64, 64, 0.125f}, Z, 0, 0, 0, 0, 0},
    // The arch's left slope rises 1 in 2: z = 22 at x = 300; its normal is (-1, 0, 2) / sqrt 5.
    {"point onto curved patch", "patches.bsp", {300, 64, 100}, {300, 64, -100}, Z, Z, 0, SOLID, 0, NO_TEMP, Z, Z,
     false, Z, Z, 1, 0, 0.3893012f, {300, 64, 22.13975f}, {-0.4472136f, 0, 0.8944272f}, 0, 0, SOLID, 0x40, 1e-5f},
    // The box's corner (+8, -8) meets the slope: the centre stops at z = 34.
    {"box onto curved patch", "patches.bsp", {300, 64, 100}, {300, 64, -100}, {-8, -8, -8}, {8, 8, 8}, 0, SOLID, 0,
     NO_TEMP, Z, Z, false, Z, Z, 1, 0, 0.3293012f, {300, 64, 34.13975f}, {-0.4472136f, 0, 0.8944272f}, 0, 0, SOLID,
     0x40, 1e-5f},
    // A sphere of radius 8 stops 8 from the slope: z = 22 + 8 * sqrt 5 / 2.
    {"capsule onto curved patch", "patches.bsp", {300, 64, 100}, {300, 64, -100}, {-8, -8, -8}, {8, 8, 8}, 0, SOLID,
     1, NO_TEMP, Z, Z, false, Z, Z, 1, 0, 0.3445808f, {300, 64, 31.08384f}, {-0.4472136f, 0, 0.8944272f}, 0, 0,
     SOLID, 0x40, 1e-5f},
};

TEST(CollisionTrace, TableOfTraces) {
    for (const TraceCase &c : cases) {
        SCOPED_TRACE(c.id);
        if (strcmp(cm.name + 5, c.map) != 0) {
            ASSERT_EQ(LoadTestMap(c.map), "");
        }
        Cvar_Set("cm_playerCurveClip", c.curveClip ? "1" : "0");
        Cvar_Set("cm_noCurves", c.noCurves ? "1" : "0");
        if (c.temp != NO_TEMP) {
            CM_TempBoxModel(c.tempMins, c.tempMaxs, c.temp == TEMP_CAPSULE);
        }
        TraceResult tr;
        memset(&tr, 0x55, sizeof(tr));
        if (c.transformed) {
            CM_TransformedBoxTrace(&tr, c.start, c.end, c.mins, c.maxs, c.model, c.mask, c.origin, c.angles,
                                   c.capsule);
        } else {
            CM_BoxTrace(&tr, c.start, c.end, c.mins, c.maxs, c.model, c.mask, c.capsule);
        }
        EXPECT_NEAR(tr.fraction, c.fraction, c.tolerance);
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(tr.endpos[k], c.endpos.v[k], 200 * c.tolerance + 1e-4f) << "endpos " << k;
        }
        EXPECT_EQ(tr.startsolid, c.startsolid);
        EXPECT_EQ(tr.allsolid, c.allsolid);
        EXPECT_EQ(tr.contents, c.contents);
        EXPECT_EQ(tr.entityNum, 0);
        if (!tr.allsolid && tr.fraction < 1) {
            EXPECT_EQ(tr.surfaceFlags, c.surfaceFlags);
            for (int k = 0; k < 3; k++) {
                EXPECT_NEAR(tr.plane.normal[k], c.normal.v[k], 1e-4f) << "normal " << k;
            }
        }
    }
    Cvar_Set("cm_playerCurveClip", "1");
    Cvar_Set("cm_noCurves", "0");
}

TEST(CollisionTrace, BrushInManyLeafsIsTestedOnceAndCountersReachTheFrame) {
    ASSERT_EQ(LoadTestMap("floor.bsp"), "");
    int list[64], last;
    ASSERT_GT(CM_BoxLeafnums(P3{-400, -1, -1}, P3{400, 1, 1}, list, 64, &last), 4);  // the floor spans them

    c_traces = c_brush_traces = c_patch_traces = c_pointcontents = 0;
    TraceResult tr;
    CM_BoxTrace(&tr, P3{-400, 0, 50}, P3{400, 0, -10}, nullptr, nullptr, 0, ALL, 0);
    EXPECT_NEAR(tr.fraction, (50 - 0.125f) / 60, 1e-6f);
    EXPECT_EQ(c_traces, 1);
    EXPECT_EQ(c_brush_traces, 1);
    CM_PointLeafnum(P3{0, 0, 0});
    EXPECT_EQ(c_pointcontents, 1);

    Cvar_Set("com_showtrace", "1");
    std::string printed;
    {
        PrintCapture capture;
        Com_Frame(1);
        printed = capture.text();
    }
    Cvar_Set("com_showtrace", "0");
    EXPECT_NE(printed.find("   1 traces  (1b 0p)    1 points\n"), std::string::npos) << printed;
    EXPECT_EQ(c_traces, 0);
    EXPECT_EQ(c_brush_traces, 0);
    EXPECT_EQ(c_pointcontents, 0);
}

TEST(CollisionTrace, NoMapMeansNothingIsHit) {
    ASSERT_EQ(LoadTestMap("floor.bsp"), "");
    // A map without nodes cannot load, so the empty tree is only seen between maps.
    int nodes = cm.numNodes;
    cm.numNodes = 0;
    TraceResult tr;
    CM_BoxTrace(&tr, P3{1, 2, 3}, P3{4, 5, 6}, nullptr, nullptr, 0, ALL, 0);
    cm.numNodes = nodes;
    EXPECT_EQ(tr.fraction, 1);
    EXPECT_EQ(tr.endpos[0], 4);  // the whole move is made, not a jump to the origin
    EXPECT_EQ(tr.endpos[2], 6);
}

// The tree only prunes: every trace must find what testing every brush finds, both
// in the tree split at every face and in the balanced one with several brushes a leaf
// (whose brushes touching a plane sit on one side only).
TEST(CollisionTrace, TreeAgreesWithTestingEveryBrush) {
    struct Result {
        float fraction;
        int   startsolid, allsolid;
    };
    const struct {
        const char *tree, *flat;
        float       half;  // of the pillar field
    } maps[] = {{"many.bsp", "many_flat.bsp", 2300}, {"pillars1000.bsp", "pillars1000_flat.bsp", 1024}};
    for (const auto &m : maps) {
        SCOPED_TRACE(m.tree);
        static Result tree[300], flat[300];
        uint32_t seed = 12345;
        auto next = [&seed](float lo, float hi) {
            seed = seed * 1664525u + 1013904223u;
            return lo + (hi - lo) * (float)(seed >> 8) / (float)(1 << 24);
        };
        auto run = [&](Result *out) {
            seed = 12345;
            for (int i = 0; i < 300; i++) {
                P3 a = {next(-m.half, m.half), next(-m.half, m.half), next(-20, 250)};
                P3 b = {a.v[0] + next(-600, 600), a.v[1] + next(-600, 600), next(-20, 250)};
                float s = next(0, 80);  // wide enough to reach past the neighbouring leafs
                P3 mins = {-s, -s, -s}, maxs = {s, s, s * 2};
                TraceResult tr;
                CM_BoxTrace(&tr, a, i % 10 == 0 ? a : b, mins, maxs, 0, ALL, i % 3 == 0);
                out[i] = {tr.fraction, tr.startsolid, tr.allsolid};
            }
        };
        ASSERT_EQ(LoadTestMap(m.tree), "");
        run(tree);
        ASSERT_EQ(LoadTestMap(m.flat), "");
        run(flat);
        int hits = 0;
        for (int i = 0; i < 300; i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(tree[i].fraction, flat[i].fraction);
            EXPECT_EQ(tree[i].startsolid, flat[i].startsolid);
            EXPECT_EQ(tree[i].allsolid, flat[i].allsolid);
            hits += tree[i].fraction < 1;
        }
        EXPECT_GT(hits, 50);  // the comparison means something only if traces hit
    }
}

// ---------------------------------------------------------------------------
// Patch facets
// ---------------------------------------------------------------------------
TEST(CollisionPatch, FlatPatchIsOneFacetWithFiveBorders) {
    StartEngine();
    // Row after row from y = 0 up to y = 128, which makes the surface face +z.
    Vec3 points[9];
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 3; i++) {
            points[j * 3 + i][0] = 64.0f * i;
            points[j * 3 + i][1] = 64.0f * j;
            points[j * 3 + i][2] = 0;
        }
    }
    PatchCollide *pc = CM_GeneratePatchFacets(3, 3, points);
    EXPECT_EQ(CM_LastPatchGrid()->width, 2);
    EXPECT_EQ(CM_LastPatchGrid()->height, 2);
    ASSERT_EQ(pc->numFacets, 1);
    EXPECT_EQ(pc->numPlanes, 5);  // the surface and the four edges, shared by every border
    const Facet &f = pc->facets[0];
    EXPECT_EQ(f.numBorders, 5);  // four edges and the closing back; every axial bevel is one of them
    EXPECT_EQ(f.borderPlanes[4], f.surfacePlane);
    EXPECT_EQ(f.borderInward[4], 1);
    EXPECT_EQ(pc->planes[f.surfacePlane].plane[2], 1);
    EXPECT_EQ(pc->bounds[0][0], -1);
    EXPECT_EQ(pc->bounds[1][1], 129);
}

TEST(CollisionPatch, RefusedGrids) {
    StartEngine();
    static Vec3 points[131 * 3];
    static const struct {
        int         width, height;
        const char *error;
    } cases[] = {
        {2, 3, "CM_GeneratePatchFacets: bad parameters: (2, 3, "},
        {3, 1, "CM_GeneratePatchFacets: bad parameters: (3, 1, "},
        {4, 3, "CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes"},
        {3, 6, "CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes"},
        {131, 3, "CM_GeneratePatchFacets: source is > MAX_GRID_SIZE"},
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(RaisesDrop([&] { CM_GeneratePatchFacets(c.width, c.height, points); }));
        EXPECT_NE(std::string(Com_LastErrorText()).find(c.error), std::string::npos) << Com_LastErrorText();
    }
}

TEST(CollisionPatch, ClosedCylinderWrapsAround) {
    StartEngine();
    // Four quarter circles of radius 64 around z, three rows up to z 64: the last column
    // is the first again.
    static const float ring[9][2] = {{64, 0}, {64, 64}, {0, 64}, {-64, 64}, {-64, 0},
                                     {-64, -64}, {0, -64}, {64, -64}, {64, 0}};
    Vec3 points[27];
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 9; i++) {
            points[j * 9 + i][0] = ring[i][0];
            points[j * 9 + i][1] = ring[i][1];
            points[j * 9 + i][2] = 32.0f * j;
        }
    }
    PatchCollide *pc = CM_GeneratePatchFacets(9, 3, points);
    const PatchGrid *g = CM_LastPatchGrid();
    EXPECT_EQ(g->wrapHeight, 1);  // the ring runs along the rows after the transposition
    EXPECT_EQ(g->height, 9);      // each quarter split once
    ASSERT_EQ(pc->numFacets, 8);
    // The first cell borders on the last one across the seam.
    const Facet &first = pc->facets[0], &last = pc->facets[pc->numFacets - 1];
    bool seam = false;
    for (int k = 0; k < first.numBorders; k++) {
        seam |= first.borderPlanes[k] == last.surfacePlane;
    }
    EXPECT_TRUE(seam);
}

TEST(CollisionPatch, GrowthStopsAtTheGridLimit) {
    StartEngine();
    // 63 segments bending by +-100000: each would need far more than two columns.
    static Vec3 points[127 * 3];
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 127; i++) {
            points[j * 127 + i][0] = 8.0f * i;
            points[j * 127 + i][1] = 64.0f * j;
            points[j * 127 + i][2] = i % 4 == 1 ? 100000.0f : i % 4 == 3 ? -100000.0f : 0;
        }
    }
    PatchCollide *pc = nullptr;
    EXPECT_FALSE(RaisesDrop([&] { pc = CM_GeneratePatchFacets(127, 3, points); }));
    ASSERT_NE(pc, nullptr);
    EXPECT_LE(CM_LastPatchGrid()->width, MAX_GRID_SIZE);
    EXPECT_LE(CM_LastPatchGrid()->height, MAX_GRID_SIZE);
    EXPECT_GT(pc->numFacets, 0);
}

TEST(CollisionPatch, DebugPolygonsShowThePatchHitLast) {
    ASSERT_EQ(LoadTestMap("patches.bsp"), "");
    static int byColour[8];
    memset(byColour, 0, sizeof(byColour));
    auto record = [](int colour, int numPoints, const float *points) {
        if (colour >= 0 && colour < 8 && numPoints >= 3) {
            byColour[colour]++;
        }
    };
    Cvar_Set("r_debugSurface", "1");
    CM_DrawDebugPolygons(record);  // nothing hit yet on this map
    EXPECT_EQ(byColour[4] + byColour[1], 0);

    TraceResult tr;
    CM_BoxTrace(&tr, P3{300, 64, 100}, P3{300, 64, -100}, nullptr, nullptr, 0, ALL, 0);
    ASSERT_LT(tr.fraction, 1);
    CM_DrawDebugPolygons(record);
    // The arch has two facets: the one hit in colour 4, the other in colour 1, one
    // polygon for each border and the surface.
    EXPECT_GT(byColour[4], 3);
    EXPECT_GT(byColour[1], 3);

    memset(byColour, 0, sizeof(byColour));
    Cvar_Set("r_debugSurface", "0");
    CM_DrawDebugPolygons(record);
    EXPECT_EQ(byColour[4] + byColour[1], 0);
}

}  // namespace
