// World sectors, entity links and traces against linked entities, on srvtest.bsp with
// an entity array of the test's own (the server reads it as it reads a native
// module's). Expected fractions are worked out by hand: a point trace stops 0.125
// short of the face it hits (the collision model's surface epsilon).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "server_fixture.h"

namespace {

// Contents are bit masks, so a trace mask is built by joining them. A solid box is seen by a mask
// with SOLID but hit only as BODY, which is why the box rows use both bits.
constexpr int SOLID = 1, WATER = 0x20, BODY = 0x2000000;
// A box entity is a box of body contents whatever its own contents, which only decide
// whether a trace looks at it: a mask without the body bit goes through boxes.
constexpr int PLAYERSOLID = SOLID | BODY;
constexpr int ENTITIES = 16;
// The index is also the entity number, and slot 0 stays out of the scene. The array outlives each
// test, so entries hold old values until Box clears them.
GameSharedEntity ents[ENTITIES];

// Builds a cube reaching half units each way from its origin. Clearing the entry first also drops
// link state, flags and model left by an earlier test, so special fields must be set after this
// call and before linking.
void Box(int n, float x, float y, float z, float half, int contents, int owner = ENTITYNUM_NONE) {
    GameSharedEntity *e = &ents[n];
    memset(e, 0, sizeof(*e));
    e->s.number = n;
    e->currentOrigin[0] = x;
    e->currentOrigin[1] = y;
    e->currentOrigin[2] = z;
    for (int k = 0; k < 3; k++) {
        e->mins[k] = -half;
        e->maxs[k] = half;
    }
    e->contents = contents;
    e->ownerNumber = owner;
}

// Box first makes a cube of no size, then the bounds of inline model 1 replace it. Contents of -1
// set all bits, so whatever the mask, the entity is looked at and the model's own brushes decide
// the hit.
void Door(int n, float x, float y, float yaw) {
    Box(n, x, y, 0, 0, -1);
    ents[n].brushModel = 1;
    ents[n].s.modelindex = 1;
    CM_ModelBounds(CM_InlineModel(1), ents[n].mins, ents[n].maxs);
    ents[n].currentAngles[1] = yaw;
}

class World : public ::testing::Test {
  protected:
    void SetUp() override {
        ServerTestStart();
        StopLevel();
        uint32_t checksum;
        ASSERT_FALSE(RaisesDrop([&] { CM_LoadMap(map, 0, &checksum); }));
        // The server steps through the array by this address, stride and count. With a count of
        // 16, numbers such as 1000 or -1 name no entity, which the single entity traces rely on.
        sv.gameEntities = ents;
        sv.gameEntitySize = sizeof(GameSharedEntity);
        sv.gameEntityCount = ENTITIES;
        SV_ClearWorld();
    }
    void TearDown() override {
        // The server state holds the address of the test's array and the sectors hold entity
        // lists, so both are zeroed along with the map to keep one test's links out of the next.
        memset(&sv, 0, sizeof(sv));
        memset(sv_worldSectors, 0, sizeof(sv_worldSectors));
        sv_numWorldSectors = 0;
        CM_ClearMap();
        Hunk_Clear();
    }
    // A derived fixture changes this before calling the base SetUp, which loads whatever map is
    // named here.
    const char *map = "maps/srvtest.bsp";
};

// The scene every trace row runs against.
void LinkScene() {
    // Owners matter to the trace rows: 2 belongs to 6, while 7 and 9 both belong to 8. Linking
    // waits until all entries are filled, because it works from their bounds and contents.
    Box(1, 100, 0, 32, 16, SOLID);
    Box(2, 200, 0, 32, 16, SOLID, 6);
    Box(3, -200, 0, 32, 16, BODY);
    ents[3].serverFlags = SVF_CAPSULE;
    Door(4, 0, 200, 0);
    Box(5, 300, 0, 32, 16, WATER);
    Box(6, 400, 0, 32, 16, SOLID);
    Box(7, 0, -250, 32, 8, SOLID, 8);
    Box(8, 0, -350, 32, 8, SOLID);
    Box(9, 0, -300, 32, 8, SOLID, 8);
    Door(10, -300, 200, 90);
    // This box spans z -40 to -24, around the start of the trace that begins inside the world.
    // That trace must still report the world and not entity 11.
    Box(11, 100, 100, -32, 8, SOLID);
    for (int n = 1; n <= 11; n++)
        SV_LinkEntity(&ents[n]);
}

TEST_F(World, TracesAgainstLinkedEntities) {
    LinkScene();
    // Fractions are the distance to the face, less 0.125, over the trace length. Box 1 is centred
    // at x 100 with half size 16, so its face is at 84 and a 150 unit trace gives 83.875 / 150,
    // about 0.559. A trace box of half size 8 stops 8 sooner, at 76. Turning the door by 90
    // degrees swaps its extents: the face is 64 from the centre unturned and 8 turned.
    struct Case {
        const char *id;
        Vec3 start, end;
        float half;          // box trace of +-half, 0 for a point
        int pass, mask, capsule;
        float fraction;
        int entity;
        int allsolid;
        float tolerance;
    } cases[] = {
        {"box entity outside a solid mask", {0, 0, 32}, {150, 0, 32}, 0, 1023, SOLID, 0, 1, 1023, 0, 0},
        {"box entity", {0, 0, 32}, {150, 0, 32}, 0, 1023, PLAYERSOLID, 0, (84 - 0.125f) / 150, 1, 0, 1e-4f},
        {"pass entity skipped", {0, 0, 32}, {150, 0, 32}, 0, 1, PLAYERSOLID, 0, 1, 1023, 0, 0},
        {"pass -1 is no entity", {0, 0, 32}, {150, 0, 32}, 0, -1, PLAYERSOLID, 0, (84 - 0.125f) / 150, 1, 0, 1e-4f},
        {"pass owns the entity", {150, 0, 32}, {250, 0, 32}, 0, 6, PLAYERSOLID, 0, 1, 1023, 0, 0},
        {"owned entity without pass", {150, 0, 32}, {250, 0, 32}, 0, 1023, PLAYERSOLID, 0, (34 - 0.125f) / 100, 2, 0, 1e-4f},
        {"water outside the mask", {250, 0, 32}, {350, 0, 32}, 0, 1023, PLAYERSOLID, 0, 1, 1023, 0, 0},
        {"water in the mask", {250, 0, 32}, {350, 0, 32}, 0, 1023, WATER | BODY, 0, (34 - 0.125f) / 100, 5, 0, 1e-4f},
        // The engine's capsule meets a point trace on its box's face planes, the caps only
        // rounding it vertically: at its middle it is as wide as its box.
        {"capsule entity at its middle", {0, 0, 32}, {-250, 0, 32}, 0, 1023, BODY, 0, (184 - 0.125f) / 250, 3, 0,
         1e-3f},
        {"brush model", {0, 100, 64}, {0, 300, 64}, 0, 1023, SOLID, 0, (36 - 0.125f) / 200, 4, 0, 1e-4f},
        {"rotated brush model", {-300, 300, 64}, {-300, 100, 64}, 0, 1023, SOLID, 0, (92 - 0.125f) / 200, 10, 0,
         1e-3f},
        {"pass skips what its owner owns", {0, -200, 32}, {0, -400, 32}, 0, 7, PLAYERSOLID, 0, (142 - 0.125f) / 200, 8, 0,
         1e-4f},
        {"nearest of owned entities", {0, -200, 32}, {0, -400, 32}, 0, 1023, PLAYERSOLID, 0, (42 - 0.125f) / 200, 7, 0,
         1e-4f},
        {"world floor", {0, 0, 32}, {0, 0, -32}, 0, 1023, SOLID, 0, (32 - 0.125f) / 64, ENTITYNUM_WORLD, 0, 1e-4f},
        {"start in the world: no entities asked", {100, 100, -30}, {100, 100, -20}, 0, 1023, SOLID, 0, 0,
         ENTITYNUM_WORLD, 1, 0},
        {"box trace", {0, 0, 32}, {150, 0, 32}, 8, 1023, PLAYERSOLID, 0, (76 - 0.125f) / 150, 1, 0, 1e-4f},
        {"capsule trace", {0, 0, 32}, {150, 0, 32}, 8, 1023, PLAYERSOLID, 1, (76 - 0.125f) / 150, 1, 0, 2e-3f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        Vec3 mins = {-c.half, -c.half, -c.half}, maxs = {c.half, c.half, c.half};
        TraceResult tr;
        // A half size of 0 passes null bounds, so the point rows exercise the path without a box
        // instead of a box of zero size.
        SV_Trace(&tr, c.start, c.half ? mins : nullptr, c.half ? maxs : nullptr, c.end, c.pass, c.mask, c.capsule);
        EXPECT_NEAR(tr.fraction, c.fraction, c.tolerance) << tr.endpos[0] << " " << tr.endpos[1] << " " << tr.endpos[2];
        EXPECT_EQ(tr.entityNum, c.entity);
        EXPECT_EQ(tr.allsolid, c.allsolid);
    }

    // Point contents: the world's and each touching entity's but the pass entity's.
    const struct {
        Vec3 point;
        int pass, contents;
    } points[] = {
        {{100, 0, 32}, 1023, BODY}, {{100, 0, 32}, 1, 0}, {{0, 200, 64}, 1023, SOLID}, {{0, 0, -32}, 1023, SOLID},
        {{0, 0, 300}, 1023, 0},
    };
    for (const auto &p : points)
        EXPECT_EQ(SV_PointContents(p.point, p.pass), p.contents) << p.point[0] << " " << p.point[1] << " " << p.point[2];

    // One entity only; a number the array does not hold hits nothing.
    TraceResult tr;
    Vec3 a = {0, 0, 32}, b = {150, 0, 32};
    SV_ClipToEntity(&tr, a, nullptr, nullptr, b, 5, SOLID, 0);
    EXPECT_EQ(tr.fraction, 1.0f);
    SV_ClipToEntity(&tr, a, nullptr, nullptr, b, 1, PLAYERSOLID, 0);
    EXPECT_NEAR(tr.fraction, (84 - 0.125f) / 150, 1e-4f);
    EXPECT_EQ(tr.entityNum, 1);
    SV_ClipToEntity(&tr, a, nullptr, nullptr, b, 1000, SOLID, 0);
    EXPECT_EQ(tr.fraction, 1.0f);
    SV_ClipToEntity(&tr, a, nullptr, nullptr, b, -1, SOLID, 0);
    EXPECT_EQ(tr.fraction, 1.0f);
}

TEST_F(World, LinkingPlacesEntitiesInSectorsAreasAndClusters) {
    // Packed solid, absolute bounds, sector, areas and clusters.
    Box(1, 100, 0, 32, 16, SOLID);
    SV_LinkEntity(&ents[1]);
    EXPECT_EQ(ents[1].linked, 1);
    EXPECT_EQ(ents[1].linkCount, 1);
    // The absolute bounds are one unit wider than the box on each side: 100 - 16 - 1 is 83, 0 - 16
    // - 1 is -17 and 32 + 16 + 1 is 49.
    EXPECT_EQ(ents[1].absMin[0], 83);
    EXPECT_EQ(ents[1].absMin[1], -17);
    EXPECT_EQ(ents[1].absMax[2], 49);
    EXPECT_EQ(sv.serverEntities[1].worldSector, &sv_worldSectors[0]) << "straddles the root's plane y = 0";
    EXPECT_EQ(sv.serverEntities[1].areaNumber, 1);
    EXPECT_EQ(sv.serverEntities[1].secondAreaNumber, -1);
    ASSERT_EQ(sv.serverEntities[1].numClusters, 1);
    EXPECT_EQ(sv.serverEntities[1].clusterNumbers[0], 1);
    // The low byte is the horizontal half size, the next the depth below the origin, and the third
    // the top plus 32, here 16 + 32 = 48. Entity 3 below has different values for each, 15, 24 and
    // 32 + 32 = 64, so swapped bytes would show.
    EXPECT_EQ(ents[1].s.solid, (48 << 16) | (16 << 8) | 16);

    Box(2, 300, 300, 24, 8, SOLID);
    SV_LinkEntity(&ents[2]);
    EXPECT_EQ(sv.serverEntities[2].worldSector, &sv_worldSectors[4]) << "y > 0, x > 0, y > 256, x > 256";

    Box(3, 0, 300, 24, 8, BODY);
    // The bounds are changed before linking so that x runs from -15 to 15. The box then lies
    // across two areas and must record both.
    ents[3].mins[0] = ents[3].mins[1] = -15;
    ents[3].mins[2] = -24;
    ents[3].maxs[0] = ents[3].maxs[1] = 15;
    ents[3].maxs[2] = 32;
    SV_LinkEntity(&ents[3]);
    EXPECT_EQ(ents[3].s.solid, (64 << 16) | (24 << 8) | 15);
    const ServerEntity &straddler = sv.serverEntities[3];
    EXPECT_NE(straddler.areaNumber, -1);
    EXPECT_NE(straddler.secondAreaNumber, -1);
    EXPECT_NE(straddler.areaNumber, straddler.secondAreaNumber);
    EXPECT_EQ(straddler.numClusters >= 2, true);

    Box(4, 300, 0, 32, 16, WATER);
    SV_LinkEntity(&ents[4]);
    EXPECT_EQ(ents[4].s.solid, 0);

    Door(5, 0, -200, 45);
    SV_LinkEntity(&ents[5]);
    EXPECT_EQ(ents[5].s.solid, 0xffffff);
    // A turned brush model is bounded by a sphere around its origin, so the absolute bounds are
    // the origin plus or minus the radius, with the usual extra unit.
    float radius = Bounds_Radius(ents[5].mins, ents[5].maxs);
    EXPECT_FLOAT_EQ(ents[5].absMin[0], -radius - 1);
    EXPECT_FLOAT_EQ(ents[5].absMax[1], -200 + radius + 1);

    // Linking again moves it; unlinking takes it out of its sector's list.
    ents[2].currentOrigin[0] = -300;
    // The entity is linked again without being unlinked first. The link count goes up to 2 and the
    // old sector must let go of it, which the empty sector 4 in the listing confirms.
    SV_LinkEntity(&ents[2]);
    EXPECT_EQ(ents[2].linkCount, 2);
    EXPECT_NE(sv.serverEntities[2].worldSector, &sv_worldSectors[4]);
    SV_UnlinkEntity(&ents[2]);
    EXPECT_EQ(ents[2].linked, 0);
    EXPECT_EQ(sv.serverEntities[2].worldSector, nullptr);

    PrintCapture capture;
    SV_SectorList_f();
    std::string out = capture.text();
    EXPECT_GE(LineIndex(out, "sector 0: 2 entities"), 0) << out;   // the two boxes across y = 0
    EXPECT_GE(LineIndex(out, "sector 4: 0 entities"), 0) << out;
    EXPECT_GE(LineIndex(out, "sector 63: 0 entities"), 0) << out;
}

TEST_F(World, AreaQueriesStopAtTheirMaximum) {
    LinkScene();
    Vec3 mins = {-1000, -1000, -1000}, maxs = {1000, 1000, 1000};
    int list[ENTITIES];
    EXPECT_EQ(SV_AreaEntities(mins, maxs, list, ENTITIES), 11);
    PrintCapture capture;
    // The result must stop at 3 though 11 entities match, so the list is never filled past the
    // given maximum, and the shortfall is printed.
    EXPECT_EQ(SV_AreaEntities(mins, maxs, list, 3), 3);
    EXPECT_NE(capture.text().find("SV_AreaEntities: MAXCOUNT\n"), std::string::npos);
    // This box lies wholly inside box 1, which spans 84 to 116 in x, and touches no other entity.
    Vec3 small = {95, -5, 27}, smallMax = {105, 5, 37};
    ASSERT_EQ(SV_AreaEntities(small, smallMax, list, ENTITIES), 1);
    EXPECT_EQ(list[0], 1);
}

class Slabs : public World {
  protected:
    void SetUp() override {
        // The map name must be set before the base SetUp runs, since that is where the map is
        // loaded.
        map = "maps/slabs.bsp";
        World::SetUp();
    }
};

TEST_F(Slabs, AnEntityOverMoreThan16ClustersKeepsTheFirst16AndALastOne) {
    // The box reaches 330 units each way in x and y but is flattened to no height, so it crosses
    // many clusters sideways.
    Box(1, 0, 0, 32, 330, SOLID);
    ents[1].mins[2] = ents[1].maxs[2] = 0;
    SV_LinkEntity(&ents[1]);
    const ServerEntity &e = sv.serverEntities[1];
    EXPECT_EQ(e.numClusters, MAX_ENTITY_CLUSTERS);
    int leafs[MAX_TOTAL_ENT_LEAFS], last = 0;
    // The same leaf query is repeated with the bounds that linking computed, so the expected last
    // cluster comes from the map itself. The entity keeps it for the clusters its full list has no
    // room for.
    CM_BoxLeafnums(ents[1].absMin, ents[1].absMax, leafs, MAX_TOTAL_ENT_LEAFS, &last);
    EXPECT_EQ(e.lastCluster, CM_LeafCluster(last));
}

}  // namespace
