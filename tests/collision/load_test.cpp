// Map loading, clip handles, visibility, leaf and area queries, and windings, on the
// maps written by maps.py.
#include <gtest/gtest.h>

#include "cm_fixture.h"
#include "core/checksum.h"
#include "core/sys.h"
#include "filesystem/filesystem.h"

namespace {

// Works out the checksum a load should report: the 16 digest bytes are taken as four 32-bit words
// in the machine's own byte order and XORed into one. The expected value thus comes from the file
// itself, so regenerated maps need no edit here.
uint32_t FoldedMd4(const std::string &bytes) {
    DigestState ctx;
    uint8_t     digest[16];
    MD4_Init(&ctx);
    MD4_Update(&ctx, bytes.data(), bytes.size());
    MD4_Final(&ctx, digest);
    uint32_t words[4];
    memcpy(words, digest, sizeof(words));
    return words[0] ^ words[1] ^ words[2] ^ words[3];
}

TEST(CollisionLoad, ChecksumIsTheWholeFileAndTheClientReusesTheServersMap) {
    CM_ClearMap();
    testMapReads = 0;
    uint32_t server = 0, client = 0;
    ASSERT_EQ(LoadTestMap("floor.bsp", 0, &server), "");
    // TestMapBytes opens the file directly and leaves testMapReads alone, so working out the
    // expected sum does not disturb the count checked below.
    EXPECT_EQ(server, FoldedMd4(TestMapBytes("maps/floor.bsp")));
    EXPECT_EQ(server, cm.checksum);
    ASSERT_EQ(LoadTestMap("floor.bsp", 1, &client), "");
    EXPECT_EQ(client, server);
    // Still 1 after two loads: the server load read the file, and the client load found the same
    // map already in place and took its checksum from there.
    EXPECT_EQ(testMapReads, 1);

    // A client load never stores the name, so two of them both read the file.
    CM_ClearMap();
    ASSERT_EQ(LoadTestMap("floor.bsp", 1, &client), "");
    ASSERT_EQ(LoadTestMap("floor.bsp", 1, &client), "");
    // One read from the server load plus one from each of the two client loads.
    EXPECT_EQ(testMapReads, 3);
    EXPECT_EQ(client, server);

    EXPECT_EQ(cm.numSubModels, 2);
    EXPECT_EQ(cm.numShaders, 6);
    EXPECT_GT(cm.numLeafs, 4);
    EXPECT_EQ(CM_NumClusters(), 4);
    EXPECT_EQ(cm.numAreas, 4);
}

TEST(CollisionLoad, ReadsThroughTheFileSystem) {
    // Called first because it starts the engine, and the path below is built from cvars.
    UseTestMaps();
    std::string bytes = TestMapBytes("maps/room.bsp");
    ASSERT_FALSE(bytes.empty());
    std::string dir = std::string(Cvar_StringValue("fs_basepath")) + "/" + Cvar_StringValue("fs_basegame") + "/maps";
    Sys_MakeDirectory(dir.c_str());
    FILE *f = fopen((dir + "/fs_room.bsp").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);

    // With no reader set, CM_LoadMap goes to the engine's own file system, which finds the copy
    // just written under the base game directory.
    CM_SetFileReader(nullptr);
    CM_ClearMap();
    Hunk_Clear();
    uint32_t sum = 0;
    bool     dropped = RaisesDrop([&] { CM_LoadMap("maps/fs_room.bsp", 0, &sum); });
    // The test reader goes back before the ASSERT, which leaves the test at once when it fails;
    // otherwise the null reader would still be set for whatever runs next.
    UseTestMaps();
    ASSERT_FALSE(dropped) << Com_LastErrorText();
    EXPECT_EQ(sum, FoldedMd4(bytes));
    EXPECT_EQ(cm.numSubModels, 2);
}

// A drop at each hunk allocation of a load in turn, read through the file system:
// the map is empty, the file and the hunk space are given back, and the next load
// works. The patch map takes allocations in every loader and the patch build.
TEST(CollisionLoad, DropAtEachAllocationLeavesNothingBehind) {
    UseTestMaps();
    std::string bytes = TestMapBytes("maps/patches.bsp");
    ASSERT_FALSE(bytes.empty());
    std::string dir = std::string(Cvar_StringValue("fs_basepath")) + "/" + Cvar_StringValue("fs_basegame") + "/maps";
    Sys_MakeDirectory(dir.c_str());
    FILE *f = fopen((dir + "/fs_patches.bsp").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);

    CM_SetFileReader(nullptr);
    CM_ClearMap();
    Hunk_Clear();
    // Taken once the map and the hunk have been cleared, so it describes the empty state that
    // every failed load has to return to.
    ArenaState before = TakeArenaState();
    uint32_t sum = 0;
    int      n = 1;
    // Each round makes the nth hunk allocation of the load fail. The loop ends at the first load
    // with fewer than n allocations, since that one completes, and n is then one more than the
    // number of allocations a full load makes.
    for (;; n++) {
        Hunk_FailAllocation(n);
        bool dropped = RaisesDrop([&] { CM_LoadMap("maps/fs_patches.bsp", 0, &sum); });
        // Disarmed straight after the load: the round that completes never reaches its nth
        // allocation, and the pending failure would hit some later, unrelated one.
        Hunk_FailAllocation(0);
        if (!dropped) {
            break;
        }
        // The error must be the one from the forced failure. Any other drop would mean the load
        // broke for a different reason, and the loop would go on without testing what it claims
        // to.
        ASSERT_NE(std::string(Com_LastErrorText()).find("failed on"), std::string::npos) << n;
        ASSERT_EQ(ArenaDifference(before, TakeArenaState()), "") << n;
        ASSERT_EQ(FS_LoadStack(), 0) << n;
        ASSERT_EQ(cm.numNodes, 0) << n;
        ASSERT_STREQ(cm.name, "") << n;
    }
    UseTestMaps();
    // Above 12 means at least twelve different allocations were made to fail, so the test cannot
    // pass on a load that hardly touches the hunk.
    EXPECT_GT(n, 12);
    EXPECT_EQ(sum, FoldedMd4(bytes));
    EXPECT_STREQ(cm.name, "maps/fs_patches.bsp");
    EXPECT_GT(cm.numSurfaces, 0);
}

// Each map has its own fault, and the load must drop with the matching message and leave the
// collision state empty. A new check in the loader needs a map and a row here. The checks run in a
// fixed order, so a map with two faults would report just the first one reached.
TEST(CollisionLoad, RefusedFilesNameTheirFault) {
    static const struct {
        const char *file;
        const char *error;
    } cases[] = {
        {"bad_version46.bsp", "CM_LoadMap: maps/bad_version46.bsp has wrong version number (46 should be 47)"},
        {"bad_version48.bsp", "CM_LoadMap: maps/bad_version48.bsp has wrong version number (48 should be 47)"},
        {"bad_shaders73.bsp", "CMod_LoadShaders: funny lump size"},
        {"bad_leafs47.bsp", "MOD_LoadBmodel: funny lump size"},
        {"bad_models41.bsp", "CMod_LoadSubmodels: funny lump size"},
        {"bad_noshaders.bsp", "Map with no shaders"},
        {"bad_noleafs.bsp", "Map with no leafs"},
        {"bad_noplanes.bsp", "Map with no planes"},
        {"bad_nomodels.bsp", "Map with no models"},
        {"bad_nonodes.bsp", "Map has no nodes"},
        {"models257.bsp", "MAX_SUBMODELS exceeded"},
        {"patch_33x33.bsp", "ParseMesh: MAX_PATCH_VERTS"},
        {"bad_sideshader.bsp", "CMod_LoadBrushSides: bad shaderNum: 99"},
        {"bad_brushshader.bsp", "CMod_LoadBrushes: bad shaderNum: -1"},
        {"missing.bsp", "Couldn't load maps/missing.bsp"},
        // Outside the format: offsets, counts and record numbers that point elsewhere.
        {"bad_short.bsp", "CM_LoadMap: maps/bad_short.bsp is too short (100 bytes)"},
        {"bad_lumpneg.bsp", "outside the file"},
        {"bad_lumplong.bsp", "outside the file"},
        {"bad_lumpbeyond.bsp", "outside the file"},
        {"bad_sideplane.bsp", "CMod_LoadBrushSides: bad planeNum: 9999"},
        {"bad_nodeplane.bsp", "CMod_LoadNodes: bad planeNum: -1"},
        {"bad_nodechild.bsp", "CMod_LoadNodes: node 0 has bad child 9999"},
        {"bad_nodeleaf.bsp", "CMod_LoadNodes: node 0 has bad child -9999"},
        {"bad_nodecycle.bsp", "CMod_LoadNodes: node 0 is reached twice"},
        {"bad_leafbrushrange.bsp", "CMod_LoadLeafBrushes: leaf 0 has bad brush range"},
        {"bad_leafbrushfirst.bsp", "CMod_LoadLeafBrushes: leaf 0 has bad brush range -1"},
        {"bad_leafsurfacerange.bsp", "CMod_LoadLeafSurfaces: leaf 0 has bad surface range 5, 0"},
        {"bad_leafbrushvalue.bsp", "CMod_LoadBrushes: bad leaf brush number 999"},
        {"bad_modelbrushes.bsp", "CMod_LoadSubmodels: model 1 has bad brush range 1, 999"},
        {"bad_modelsurfaces.bsp", "CMod_LoadSubmodels: model 1 has bad surface range 7, 0"},
        {"bad_brushsides.bsp", "CMod_LoadBrushes: brush 1 has bad side range 9, 6"},
        {"bad_vis4.bsp", "CMod_LoadVisibility: lump of 4 bytes"},
        {"bad_visclusters.bsp", "CMod_LoadVisibility: 1000 clusters of 1 bytes do not fit 4 bytes"},
        {"bad_viscluster.bsp", "CMod_LoadVisibility: leaf 0 has cluster 50 of 4"},
        {"bad_area300.bsp", "CM_LoadMap: too many areas"},
        {"bad_areaneg.bsp", "CMod_LoadLeafs: leaf 0 has bad area -5"},
        {"bad_vertrange.bsp", "ParseMesh: surface 0 has bad vertex range 100000, 9"},
        {"bad_patchshader.bsp", "ParseMesh: bad shaderNum: 99"},
        {"bad_negsize.bsp", "ParseMesh: surface 0 has bad size -3 x -3"},
        {"bad_wrapsize.bsp", "ParseMesh: MAX_PATCH_VERTS"},
        {"bad_evensize.bsp", "CM_GeneratePatchFacets: bad parameters: (1, 9, "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        CM_ClearMap();
        Hunk_Clear();
        // The snapshot follows the clears, so the comparison after the load sees just what the
        // refused file left on the hunk.
        ArenaState before = TakeArenaState();
        std::string error = LoadTestMap(c.file, 1);   // a client load: the hunk is not cleared first
        // Searched for as a part of the message, because some rows hold just a fragment, such as
        // "outside the file", while the full text carries more detail.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // Nothing half-loaded stays behind for a query to trip over, nor on the hunk.
        EXPECT_EQ(ArenaDifference(before, TakeArenaState()), "");
        EXPECT_EQ(cm.numNodes, 0);
        EXPECT_EQ(cm.numLeafs, 0);
        // A point query with no nodes answers leaf 0 instead of walking a tree that is not there.
        EXPECT_EQ(CM_PointLeafnum(P3{1, 2, 3}), 0);
    }
    uint32_t sum;
    // A null name and an empty one are refused with the same message, in a server load and in a
    // client load.
    EXPECT_TRUE(RaisesDrop([&] { CM_LoadMap(nullptr, 0, &sum); }));
    EXPECT_STREQ(Com_LastErrorText(), "CM_LoadMap: NULL name");
    EXPECT_TRUE(RaisesDrop([&] { CM_LoadMap("", 1, &sum); }));
    EXPECT_STREQ(Com_LastErrorText(), "CM_LoadMap: NULL name");
    // The map that follows a refused one loads normally.
    EXPECT_EQ(LoadTestMap("floor.bsp"), "");
}

TEST(CollisionLoad, AnyIdentAndBorderlinePatchSizesLoad) {
    EXPECT_EQ(LoadTestMap("bad_ident.bsp"), "");
    // The largest patch accepted here has 31 x 33 = 1023 points. The 33 x 33 one, 1089 points, is
    // refused with MAX_PATCH_VERTS in the test above, so the two files hold the limit from both
    // sides.
    EXPECT_EQ(LoadTestMap("patch_31x33.bsp"), "");
    EXPECT_EQ(cm.numSurfaces, 1);
    ASSERT_NE(cm.surfaces[0], nullptr);
}

TEST(CollisionLoad, InlineModelsAndClipHandles) {
    ASSERT_EQ(LoadTestMap("models256.bsp"), "");
    EXPECT_EQ(CM_NumInlineModels(), 256);
    // With 256 models the temporary handles name inline models.
    EXPECT_EQ(CM_ClipHandleToModel(254), &cm.cmodels[254]);
    // The loaded models are looked up before the temporary box, so 255 gives the last inline model
    // here. On a map with fewer models the same kind of handle reaches the temporary one.
    EXPECT_EQ(CM_ClipHandleToModel(255), &cm.cmodels[255]);
    Vec3 mins, maxs;
    CM_ModelBounds(1, mins, maxs);
    EXPECT_EQ(mins[0], -1);
    EXPECT_EQ(mins[2], -1);
    EXPECT_EQ(maxs[1], 65);
    EXPECT_EQ(maxs[2], 65);
    // CM_InlineModel gives back the number it was asked for, here the highest index a map of 256
    // models has.
    EXPECT_EQ(CM_InlineModel(255), 255);

    ASSERT_EQ(LoadTestMap("floor.bsp"), "");
    // The three ways a handle can be bad. A negative one is reported as it is. One past the 256
    // limit is reported with 256 added, so 300 shows as 556. One between the map's model count and
    // the limit is shown with both bounds: floor.bsp has 2 models, hence 2 < 100 < 256.
    static const struct {
        int         handle;
        const char *error;
    } bad[] = {
        {-1, "CM_ClipHandleToModel: bad handle -1"},
        {300, "CM_ClipHandleToModel: bad handle 556"},
        {100, "CM_ClipHandleToModel: bad handle 2 < 100 < 256"},
    };
    for (const auto &c : bad) {
        EXPECT_TRUE(RaisesDrop([&] { CM_ClipHandleToModel(c.handle); }));
        EXPECT_STREQ(Com_LastErrorText(), c.error);
    }
    // floor.bsp has models 0 and 1, so 2 is the first number out of range. In the same way
    // cm.numLeafs below is one past the last leaf.
    EXPECT_TRUE(RaisesDrop([] { CM_InlineModel(2); }));
    EXPECT_STREQ(Com_LastErrorText(), "CM_InlineModel: bad number");
    EXPECT_TRUE(RaisesDrop([] { CM_LeafCluster(cm.numLeafs); }));
    EXPECT_STREQ(Com_LastErrorText(), "CM_LeafCluster: bad number");
    EXPECT_TRUE(RaisesDrop([] { CM_LeafArea(-1); }));
    EXPECT_STREQ(Com_LastErrorText(), "CM_LeafArea: bad number");

    // The door's brush is reached through the model's own leaf.
    CollisionModel *door = CM_ClipHandleToModel(1);
    ASSERT_EQ(door->leaf.numLeafBrushes, 1);
    // Two steps lead to the brush: firstLeafBrush is an index into cm.leafbrushes, and the value
    // stored there is the brush number, 1.
    EXPECT_EQ(cm.leafbrushes[door->leaf.firstLeafBrush], 1);
    EXPECT_EQ(cm.brushes[1].contents, 1);
    // bounds[0] holds the low corner and bounds[1] the high one, so these are the door's lowest y
    // and its highest z.
    EXPECT_EQ(cm.brushes[1].bounds[0][1], -64);
    EXPECT_EQ(cm.brushes[1].bounds[1][2], 32);
}

TEST(CollisionLoad, TemporaryBoxAndCapsule) {
    ASSERT_EQ(LoadTestMap("floor.bsp"), "");
    Vec3 mins = {-16, -16, -24}, maxs = {16, 16, 32};
    EXPECT_EQ(CM_TempBoxModel(mins, maxs, 0), BOX_MODEL_HANDLE);
    // The planes that face the negative way store the negated bound, which is why a mins.z of -24
    // appears as 24 below. The box model is shared, so each box call reshapes the one before it.
    EXPECT_EQ(box_planes[0].dist, 16);
    EXPECT_EQ(box_planes[3].dist, 16);   // -mins.x
    EXPECT_EQ(box_planes[11].dist, 24);  // -mins.z
    // z = 30 is under the box's top at 32 and z = 40 is above it.
    EXPECT_EQ(CM_PointContents(P3{0, 0, 30}, BOX_MODEL_HANDLE), CONTENTS_BODY);
    EXPECT_EQ(CM_PointContents(P3{0, 0, 40}, BOX_MODEL_HANDLE), 0);

    Vec3 cmins = {-8, -8, -8}, cmaxs = {8, 8, 40};
    EXPECT_EQ(CM_TempBoxModel(cmins, cmaxs, 1), CAPSULE_MODEL_HANDLE);
    EXPECT_EQ(box_planes[0].dist, 16);  // the box planes are left as they were
    Vec3 bmins, bmaxs;
    // The capsule's bounds come back exactly as given, -8 to 40 in z, with nothing left over from
    // the box made before it.
    CM_ModelBounds(CAPSULE_MODEL_HANDLE, bmins, bmaxs);
    EXPECT_EQ(bmins[2], -8);
    EXPECT_EQ(bmaxs[2], 40);

    // Before any map (a cgame may ask first): the box has no hull to shape.
    CM_ClearMap();
    EXPECT_TRUE(RaisesDrop([&] { CM_TempBoxModel(mins, maxs, 0); }));
    EXPECT_STREQ(Com_LastErrorText(), "CM_TempBoxModel: no map loaded");
    // The capsule still answers without a map, so it does not depend on the hull that the box
    // needs.
    EXPECT_EQ(CM_TempBoxModel(cmins, cmaxs, 1), CAPSULE_MODEL_HANDLE);
}

TEST(CollisionLoad, VisibilityRows) {
    static const struct {
        const char *file;
        int         clusters, rowBytes;
    } novis[] = {{"clusters1.bsp", 1, 32}, {"clusters33.bsp", 33, 64}, {"leafs_novis.bsp", 4, 32}};
    for (const auto &c : novis) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(LoadTestMap(c.file), "");
        EXPECT_EQ(cm.vised, 0);
        EXPECT_EQ(CM_NumClusters(), c.clusters);
        // Without visibility data the row length is the cluster count rounded up to a multiple of
        // 32, in bytes: 1 and 4 clusters give 32, and 33 give 64.
        EXPECT_EQ(cm.clusterBytes, c.rowBytes);
        // With no data everything is visible, and that holds for cluster -1 as well as for the
        // first and the last cluster.
        for (int cluster : {-1, 0, c.clusters - 1}) {
            const uint8_t *row = CM_ClusterPVS(cluster);
            for (int b = 0; b < c.rowBytes; b++) {
                ASSERT_EQ(row[b], 0xff);
            }
        }
    }
    ASSERT_EQ(LoadTestMap("leafs.bsp"), "");
    EXPECT_EQ(cm.vised, 1);
    EXPECT_EQ(cm.clusterBytes, 1);
    // Each bit stands for one cluster, lowest bit first. 0x03 means cluster 0 sees 0 and 1, 0x07
    // is 0 to 2, 0x04 is cluster 2 alone, and 0x09 is 0 and 3.
    EXPECT_EQ(CM_ClusterPVS(0)[0], 0x03);
    EXPECT_EQ(CM_ClusterPVS(1)[0], 0x07);
    EXPECT_EQ(CM_ClusterPVS(2)[0], 0x04);
    EXPECT_EQ(CM_ClusterPVS(3)[0], 0x09);
    // On a map with visibility data, a cluster outside 0 to 3 gets the row of cluster 0, not an
    // all-visible one. The same pointer is expected, not just equal bytes.
    EXPECT_EQ(CM_ClusterPVS(-1), CM_ClusterPVS(0));
    EXPECT_EQ(CM_ClusterPVS(4), CM_ClusterPVS(0));
}

TEST(CollisionLoad, EntityTextIsAlwaysTerminated) {
    ASSERT_EQ(LoadTestMap("floor_unterminated.bsp"), "");
    EXPECT_STREQ(CM_EntityString(), "{\n\"classname\" \"worldspawn\"\n}\n");
    // The count leaves out the terminating zero.
    EXPECT_EQ(cm.numEntityChars, (int)strlen(CM_EntityString()));
    ASSERT_EQ(LoadTestMap("floor.bsp"), "");
    // "*1" is how an entity names inline model 1, the door on this map.
    EXPECT_NE(strstr(CM_EntityString(), "\"model\" \"*1\""), nullptr);
}

// leafs.bsp: node 0 splits at x = 0; its front (x >= 0) at y = 0 into leafs 0 and 1;
// its back at y = 0 into leaf 2 and, below y = 0, at z = 0 into leafs 3 and 4.
TEST(CollisionQueries, PointAndBoxLeafs) {
    CM_ClearMap();
    // With no map loaded the queries answer leaf 0 and empty contents and do not drop.
    EXPECT_EQ(CM_PointLeafnum(P3{5, 5, 5}), 0);
    EXPECT_EQ(CM_PointContents(P3{5, 5, 5}, 0), 0);

    ASSERT_EQ(LoadTestMap("leafs.bsp"), "");
    // The last two points differ just in z. At 0 the point lies on the plane and goes to the
    // front, leaf 3; at -1 it is behind and ends in leaf 4. Leaf 3 has cluster -1, so callers must
    // expect a leaf that belongs to no cluster.
    static const struct {
        Vec3 point;
        int  leaf, cluster, area;
    } points[] = {
        {{0, 0, 0}, 0, 0, 1},  // on both planes: the front side each time
        {{5, -5, 0}, 1, 1, 2},
        {{-5, 5, 0}, 2, 2, 9},
        {{-5, -5, 0}, 3, -1, 0},
        {{-5, -5, -1}, 4, 3, 5},
    };
    for (const auto &p : points) {
        int leaf = CM_PointLeafnum(p.point);
        EXPECT_EQ(leaf, p.leaf);
        EXPECT_EQ(CM_LeafCluster(leaf), p.cluster);
        EXPECT_EQ(CM_LeafArea(leaf), p.area);
    }

    int list[8], lastLeaf = -1;
    Vec3 mins = {-10, -10, -10}, maxs = {10, 10, 10};
    ASSERT_EQ(CM_BoxLeafnums(mins, maxs, list, 8, &lastLeaf), 5);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(list[i], i);  // tree order, front child first
    }
    EXPECT_EQ(lastLeaf, 4);
    // A full list keeps what it has; lastLeaf still comes from every leaf reached.
    lastLeaf = -1;
    EXPECT_EQ(CM_BoxLeafnums(mins, maxs, list, 2, &lastLeaf), 2);
    EXPECT_EQ(list[1], 1);
    EXPECT_EQ(lastLeaf, 4);
    // This box is wholly in front of both x = 0 and y = 0, so the walk takes one child each time
    // and finds a single leaf.
    Vec3 smins = {1, 1, 1}, smaxs = {2, 2, 2};
    EXPECT_EQ(CM_BoxLeafnums(smins, smaxs, list, 8, &lastLeaf), 1);
    EXPECT_EQ(list[0], 0);
}

TEST(CollisionQueries, PointContents) {
    ASSERT_EQ(LoadTestMap("leafs.bsp"), "");
    EXPECT_EQ(CM_PointContents(P3{32, 32, 0}, 0), 0x1);
    EXPECT_EQ(CM_PointContents(P3{48, 48, 16}, 0), 0x1);  // on the faces counts as inside
    EXPECT_EQ(CM_PointContents(P3{49, 32, 0}, 0), 0);
    EXPECT_EQ(CM_PointContents(P3{-32, -32, -32}, 0), 0x20);
    EXPECT_EQ(CM_PointContents(P3{-32, 32, -32}, 0), 0);

    // The door on floor.bsp spans x +-8, y +-64, z +-32 in its own frame.
    ASSERT_EQ(LoadTestMap("floor.bsp"), "");
    Vec3 origin = {100, 0, 32}, yaw90 = {0, 90, 0}, none = {0, 0, 0};
    // The point is 30 units from the door's origin along x. Turned by 90 degrees, that offset runs
    // along the door's y, inside its 64. Without the turn, below, 30 is past its 8 in x.
    EXPECT_EQ(CM_TransformedPointContents(P3{130, 0, 32}, 1, origin, yaw90), 0x1);
    EXPECT_EQ(CM_TransformedPointContents(P3{130, 0, 32}, 1, origin, none), 0);
    EXPECT_EQ(CM_TransformedPointContents(P3{100, 30, 32}, 1, origin, none), 0x1);
    // The temporary box ignores angles.
    Vec3 bmins = {-16, -4, -4}, bmaxs = {16, 4, 4};
    CM_TempBoxModel(bmins, bmaxs, 0);
    // The offset is 10 along x, inside the box's 16. Had the yaw been applied it would lie along
    // y, where the box reaches just 4, and the answer would be 0.
    EXPECT_EQ(CM_TransformedPointContents(P3{110, 0, 32}, BOX_MODEL_HANDLE, origin, yaw90), CONTENTS_BODY);
    EXPECT_EQ(CM_PointContents(P3{0, -10, 0}, BOX_MODEL_HANDLE), 0);
}

TEST(CollisionQueries, AreaPortalsCountTheirReferences) {
    ASSERT_EQ(LoadTestMap("leafs.bsp"), "");
    ASSERT_EQ(cm.numAreas, 10);
    EXPECT_FALSE(CM_AreasConnected(1, 2));
    CM_AdjustAreaPortalState(1, 2, true);
    CM_AdjustAreaPortalState(1, 2, true);
    // Two opens and one close leave a count of one, so the areas stay connected.
    CM_AdjustAreaPortalState(1, 2, false);
    EXPECT_TRUE(CM_AreasConnected(1, 2));
    EXPECT_TRUE(CM_AreasConnected(2, 1));
    CM_AdjustAreaPortalState(2, 9, true);  // connections carry through
    EXPECT_TRUE(CM_AreasConnected(1, 9));
    EXPECT_FALSE(CM_AreasConnected(1, 5));

    uint8_t bits[4] = {0, 0, 0, 0x5a};
    // The result is the number of bytes written: ten areas need ten bits, which fill two bytes.
    // The 0x5a in the fourth byte is a marker that shows nothing is written past them.
    EXPECT_EQ(CM_WriteAreaBits(bits, 1), 2);
    EXPECT_EQ(bits[0], 0x06);  // areas 1 and 2
    EXPECT_EQ(bits[1], 0x02);  // area 9
    EXPECT_EQ(bits[3], 0x5a);
    memset(bits, 0, 3);
    // Area -1 asks for everything, and the two bytes are filled whole, including the six bits
    // above area 9.
    EXPECT_EQ(CM_WriteAreaBits(bits, -1), 2);
    EXPECT_EQ(bits[0], 0xff);
    EXPECT_EQ(bits[1], 0xff);
    EXPECT_EQ(bits[2], 0);

    CM_AdjustAreaPortalState(2, 9, false);
    // The second close matches the second open and brings the count to zero, which separates the
    // areas. One more close, below, would take it negative and drops.
    CM_AdjustAreaPortalState(1, 2, false);
    EXPECT_FALSE(CM_AreasConnected(1, 2));
    EXPECT_TRUE(RaisesDrop([] { CM_AdjustAreaPortalState(1, 2, false); }));
    EXPECT_STREQ(Com_LastErrorText(), "CM_AdjustAreaPortalState: negative reference count");

    ASSERT_EQ(LoadTestMap("leafs.bsp"), "");
    CM_AdjustAreaPortalState(-1, 3, true);  // quietly nothing
    // The valid areas are 0 to 9, so 10 is the first one refused. A negative area is ignored here
    // and counts as not connected below, while one that is too large drops in both calls.
    EXPECT_TRUE(RaisesDrop([] { CM_AdjustAreaPortalState(1, 10, true); }));
    EXPECT_STREQ(Com_LastErrorText(), "CM_ChangeAreaPortalState: bad area number");
    EXPECT_FALSE(CM_AreasConnected(-1, 0));
    EXPECT_TRUE(RaisesDrop([] { CM_AreasConnected(0, 10); }));
    EXPECT_STREQ(Com_LastErrorText(), "area >= cm.numAreas");

    Cvar_Set("cm_noAreas", "1");
    EXPECT_TRUE(CM_AreasConnected(3, 4));
    // Area 10 dropped a few lines above and is accepted now, because the cvar answers before the
    // range is checked.
    EXPECT_TRUE(CM_AreasConnected(0, 10));
    memset(bits, 0, sizeof(bits));
    EXPECT_EQ(CM_WriteAreaBits(bits, 3), 2);
    EXPECT_EQ(bits[1], 0xff);
    // Cvars outlast the test, so leaving this at 1 would make every area look connected in the
    // tests that follow.
    Cvar_Set("cm_noAreas", "0");
}

TEST(Windings, BaseSquareAndClipping) {
    StartEngine();
    Vec3     up = {0, 0, 1};
    Winding *w = BaseWindingForPlane(up, 10);
    ASSERT_EQ(w->numPoints, 4);
    // The points run clockwise as seen from the side the normal points to. The order matters:
    // WindingPlane derives the normal from it, and reversing it flips the normal.
    const float square[4][3] = {{65535, 65535, 10}, {65535, -65535, 10}, {-65535, -65535, 10}, {-65535, 65535, 10}};
    for (int i = 0; i < 4; i++) {
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(w->p[i][k], square[i][k]) << i << " " << k;
        }
    }
    Vec3 mins, maxs;
    WindingBounds(w, mins, maxs);
    EXPECT_EQ(mins[0], -65535);
    EXPECT_EQ(maxs[2], 10);

    Vec3 east = {1, 0, 0};
    // ClipWinding keeps what lies in front of the plane. It takes the address of the pointer
    // because it may put a different winding there, or null when nothing remains.
    ClipWinding(&w, east, 0, 0.1f);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->numPoints, 4);
    // The two points at x = -65535 are replaced by the places where their edges cross x = 0; y and
    // z stay as they were.
    const float half[4][3] = {{65535, 65535, 10}, {65535, -65535, 10}, {0, -65535, 10}, {0, 65535, 10}};
    for (int i = 0; i < 4; i++) {
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(w->p[i][k], half[i][k]) << i << " " << k;
        }
    }

    Winding *before = w;
    ClipWinding(&w, east, -1, 0.1f);  // every point in front
    EXPECT_EQ(w, before);
    EXPECT_EQ(w->numPoints, 4);

    // A point within the tolerance counts as on the plane: no crossing point for it.
    Winding *c = CopyWinding(w);
    // The points at x = 0 are 0.05 behind this plane, less than the tolerance of 0.1. They are
    // kept at 0 and not moved to 0.05.
    ClipWinding(&c, east, 0.05f, 0.1f);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->numPoints, 4);
    EXPECT_EQ(c->p[2][0], 0);
    FreeWinding(c);

    // Cutting a corner off gives more points than the square had, each one read back
    // by the copy and the bounds.
    Vec3 corner = {0.70710678f, -0.70710678f, 0};
    Winding *cut = CopyWinding(w);
    // The plane keeps points where (x - y) * 0.7071 is at least -20000. Just (0, 65535) fails, at
    // about -46340. Two crossing points replace it, near (0, 28284) and (37251, 65535), so four
    // points become five.
    ClipWinding(&cut, corner, -20000, 0.1f);
    ASSERT_NE(cut, nullptr);
    ASSERT_EQ(cut->numPoints, 5);
    Winding *copy = CopyWinding(cut);
    WindingBounds(copy, mins, maxs);
    EXPECT_EQ(mins[0], 0);
    EXPECT_EQ(maxs[1], 65535);
    EXPECT_EQ(copy->p[4][0], cut->p[4][0]);
    FreeWinding(copy);
    FreeWinding(cut);

    // The winding reaches x = 65535, so a plane at 70000 has all of it behind. The pointer becomes
    // null and there is nothing left to free.
    ClipWinding(&w, east, 70000, 0.1f);  // every point behind
    EXPECT_EQ(w, nullptr);
}

// Builds a winding from literal points. It relies on AllocWinding returning a count of zero, since
// numPoints is both the write index and the final count. The caller frees the result.
Winding *MakeWinding(std::initializer_list<P3> points) {
    Winding *w = AllocWinding((int)points.size());
    for (const P3 &p : points) {
        Vec3_Copy(p.v, w->p[w->numPoints++]);
    }
    return w;
}

TEST(Windings, ToolHelpers) {
    StartEngine();
    // The first row is a good square and each other row breaks one rule: too few points, an area
    // of 0.5, a corner 5 units off the plane, a coordinate beyond the range, a point given twice,
    // and a dent to the centre.
    static const struct {
        std::initializer_list<P3> points;
        const char               *error;  // null: a good winding
    } checks[] = {
        {{{10, 10, 0}, {10, -10, 0}, {-10, -10, 0}, {-10, 10, 0}}, nullptr},
        {{{10, 10, 0}, {10, -10, 0}}, "CheckWinding: 2 points"},
        {{{1, 1, 0}, {1, 0, 0}, {0, 0, 0}}, "CheckWinding: 0.500000 area"},
        {{{10, 10, 0}, {10, -10, 0}, {-10, -10, 0}, {-10, 10, 5}}, "CheckWinding: point off plane"},
        {{{70000, 10, 0}, {70000, -10, 0}, {69980, -10, 0}}, "CheckFace: BUGUS_RANGE: 70000.000000"},
        {{{10, 10, 0}, {10, -10, 0}, {-10, -10, 0}, {-10, -10, 0}, {-10, 10, 0}}, "CheckWinding: degenerate edge"},
        {{{10, 10, 0}, {10, -10, 0}, {-10, -10, 0}, {0, 0, 0}, {-10, 10, 0}}, "CheckWinding: non-convex"},
    };
    for (const auto &c : checks) {
        Winding *w = MakeWinding(c.points);
        bool     dropped = RaisesDrop([&] { CheckWinding(w); });
        EXPECT_EQ(dropped, c.error != nullptr) << (c.error ? c.error : "good");
        if (c.error) {
            EXPECT_STREQ(Com_LastErrorText(), c.error);
        }
        // A drop does not give the winding back, so it is freed here whether or not the check
        // passed.
        FreeWinding(w);
    }

    Winding *square = MakeWinding({{10, 10, 0}, {10, -10, 0}, {-10, -10, 0}, {-10, 10, 0}});
    // A square of 20 by 20.
    EXPECT_EQ(WindingArea(square), 400);
    Vec3  normal, centre;
    float dist;
    WindingPlane(square, normal, &dist);
    EXPECT_EQ(normal[2], 1);
    WindingCenter(square, centre);
    EXPECT_EQ(centre[0], 0);
    // The reversed winding is a separate one with its own free, and the square stays usable for
    // the checks below.
    Winding *reversed = ReverseWinding(square);
    WindingPlane(reversed, normal, &dist);
    EXPECT_EQ(normal[2], -1);
    FreeWinding(reversed);

    Vec3     east = {1, 0, 0};
    Winding *front, *back;
    // Both halves are new windings of 10 by 20 and the square itself is left whole, so all three
    // are freed separately.
    ClipWindingSplit(square, east, 0, 0.1f, &front, &back);
    ASSERT_TRUE(front && back);
    EXPECT_EQ(WindingArea(front), 200);
    EXPECT_EQ(WindingArea(back), 200);
    FreeWinding(front);
    FreeWinding(back);
    // The square spans x from -10 to 10: a plane at 0 cuts it, at -20 has it all in front, and at
    // 20 all behind. The last case lies in the plane itself.
    EXPECT_EQ(WindingOnPlaneSide(square, east, 0), SIDE_CROSS);
    EXPECT_EQ(WindingOnPlaneSide(square, east, -20), SIDE_FRONT);
    EXPECT_EQ(WindingOnPlaneSide(square, east, 20), SIDE_BACK);
    Vec3 up = {0, 0, 1};
    EXPECT_EQ(WindingOnPlaneSide(square, up, 0), SIDE_ON);

    // A point off the +x edge adds a triangle of area 1 * 10 * 2 / 2 to the hull.
    Winding *hull = nullptr;
    // The hull starts out null, and the first winding added gives it its four points.
    AddWindingToConvexHull(square, &hull, up);
    Winding *point = MakeWinding({{20, 0, 0}, {0, 0, 0}});
    AddWindingToConvexHull(point, &hull, up);
    // (20, 0, 0) becomes a fifth corner, while (0, 0, 0) is inside the hull and adds nothing.
    EXPECT_EQ(hull->numPoints, 5);
    // The added triangle has the square's +x edge, 20 long, as its base and a height of 10, so the
    // area goes from 400 to 500.
    EXPECT_EQ(WindingArea(hull), 500);
    FreeWinding(point);
    FreeWinding(hull);

    Winding *line = MakeWinding({{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, {10, 10, 0}});
    // (5, 0, 0) lies on the straight line between its neighbours and goes; the winding is changed
    // in place.
    RemoveColinearPoints(line);
    EXPECT_EQ(line->numPoints, 3);
    FreeWinding(line);
    // Keeps the half with x >= 0. The result takes the place of the old pointer, so only the
    // returned winding is freed afterwards.
    square = ChopWinding(square, east, 0);
    ASSERT_NE(square, nullptr);
    EXPECT_EQ(WindingArea(square), 200);
    FreeWinding(square);
}

}  // namespace
