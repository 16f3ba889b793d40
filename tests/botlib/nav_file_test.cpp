// The navigation file (loading, checking, writing), the world's life and map
// entities, the entity table, the spatial queries and the optimizer, on the
// worlds written by tools/mkaas.py.
#include "nav_fixture.h"

#include <filesystem>
#include <vector>

#include "core/checksum.h"
#include "filesystem/filesystem.h"

namespace {

// Every array and count of the world, for comparing two loads.
std::string Snapshot() {
    const AasWorld &w = aasworld;
    std::string s;
    // Each array goes in as its count, a colon and its raw bytes, so two loads compare equal only
    // when counts and contents both match. An empty array adds just "0:", and its pointer is not
    // touched.
    auto add = [&](const void *p, int count, int size) {
        s += std::to_string(count) + ":";
        if (count > 0)
            s.append((const char *)p, (size_t)count * (size_t)size);
    };
    // The last argument is the byte size of one record. If a record type grows, its number here
    // must follow, or the tail of that array drops out of the comparison unnoticed.
    add(w.bboxes, w.numBBoxes, 32);
    add(w.vertexes, w.numVertexes, 12);
    add(w.planes, w.numPlanes, 20);
    add(w.edges, w.numEdges, 8);
    add(w.edgeIndex, w.edgeIndexSize, 4);
    add(w.faces, w.numFaces, 24);
    add(w.faceIndex, w.faceIndexSize, 4);
    add(w.areas, w.numAreas, 48);
    add(w.areaSettings, w.numAreaSettings, 28);
    add(w.reachability, w.numReachability, 44);
    add(w.nodes, w.numNodes, 12);
    add(w.portals, w.numPortals, 20);
    add(w.portalIndex, w.portalIndexSize, 4);
    add(w.clusters, w.numClusters, 16);
    return s;
}

// Counts prints whose kind and whole text both match, so the caller must pass the trailing newline
// too. Prints pile up until cleared, which is why tests clear them before the step they want to
// count.
int CountPrints(int kind, const std::string &text) {
    int n = 0;
    for (const StandInPrint &p : standIn.prints)
        n += p.kind == kind && p.text == text;
    return n;
}

// ---------------------------------------------------------------------------
// The file

TEST_F(NavTest, LoadWriteAndReloadIdentically) {
    LoadWorld("tworooms");
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "trying to load maps/tworooms.aas\n"));
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "loaded maps/tworooms.aas\n"));
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "AAS initialized.\n"));
    EXPECT_EQ(aasworld.numAreas, 3);
    // Taken before the write, because the read further down replaces the world in place and
    // nothing else would be left to compare with.
    std::string before = Snapshot();

    // With the list empty, prints[0] below is the first thing the writer itself reports.
    StandIn_ClearPrints();
    ASSERT_EQ(AAS_WriteNavFile("maps/copy.aas"), 1);
    EXPECT_EQ(standIn.prints[0].text, "writing maps/copy.aas\n");
    std::string written = StandIn_ReadFile("maps/copy.aas");
    // Stops the test here if the file is too short, since the copy below reads a whole header from
    // the buffer.
    ASSERT_GE(written.size(), sizeof(AasFileHeader));
    AasFileHeader plain;
    memcpy(&plain, written.data(), sizeof(plain));
    EXPECT_EQ(plain.ident, AAS_IDENT);
    EXPECT_EQ(plain.version, 5);
    // Scrambled from offset 8: the first lump's offset (124) is not stored plainly.
    EXPECT_NE(plain.lumps[0].offset, 124);
    ASSERT_EQ(AAS_ReadNavFile("maps/copy.aas"), BOTLIB_OK);
    EXPECT_EQ(Snapshot(), before);
    // No warning means that the writer lays the lumps down in the very order the reader asks for
    // them.
    EXPECT_EQ(CountPrints(BOTLIB_PRINT_WARNING, "AAS file not sequentially read\n"), 0);
}

// Loads the same world from differently laid out files and expects identical contents each time.
// Only the number of "not sequentially read" warnings may differ: none for tworooms4, four for
// twopermuted.
TEST_F(NavTest, PlainPermutedAndEmptyLumps) {
    Install("tworooms");   // the checksum these variants were written with
    std::string reference;
    ASSERT_EQ(AAS_ReadNavFile("maps/tworooms.aas"), BOTLIB_OK);
    reference = Snapshot();
    struct {
        const char *file;
        // The number of out-of-order warnings this file must cause, no more and no fewer.
        int warnings;
    } rows[] = {{"tworooms4", 0}, {"twopermuted", 4}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.file);
        ASSERT_TRUE(StandIn_CopyIn(NavWorldPath(std::string("maps/") + row.file + ".aas"),
                                   std::string("maps/") + row.file + ".aas"));
        // Cleared for each row, or the warnings of one file would be counted again for the next.
        StandIn_ClearPrints();
        ASSERT_EQ(AAS_ReadNavFile((std::string("maps/") + row.file + ".aas").c_str()), BOTLIB_OK);
        EXPECT_EQ(CountPrints(BOTLIB_PRINT_WARNING, "AAS file not sequentially read\n"), row.warnings);
        EXPECT_EQ(Snapshot(), reference);
    }
    ASSERT_TRUE(StandIn_CopyIn(NavWorldPath("maps/twoempty.aas"), "maps/twoempty.aas"));
    ASSERT_EQ(AAS_ReadNavFile("maps/twoempty.aas"), BOTLIB_OK);
    EXPECT_EQ(aasworld.numBBoxes, 0);
    EXPECT_EQ(aasworld.numPortals, 0);
    // A lump of no entries still gets memory: the pointer is not null and entry 0 can be read as
    // zero, so code that looks at the first portal needs no special case.
    ASSERT_NE(aasworld.portals, nullptr);
    EXPECT_EQ(aasworld.portals[0].areaNumber, 0);
}

// The server hands the library the engine's file calls: inside a pack a seek reads
// forward and answers the offset, where a loose file answers 0.
TEST_F(NavTest, LumpsOutOfOrderLoadFromAPack) {
    Install("tworooms");
    ASSERT_EQ(AAS_ReadNavFile("maps/tworooms.aas"), BOTLIB_OK);
    std::string reference = Snapshot();

    // The pack goes into the current game folder under the home path, where the engine's file
    // system looks for it after a restart.
    std::string folder = std::string(FS_GetHomePath()) + "/" + FS_GetCurrentGameDir();
    std::filesystem::create_directories(folder);
    std::string pack = folder + "/zznav.pk3";
    std::filesystem::copy_file(NavWorldPath("twopacked.pk3"), pack, std::filesystem::copy_options::overwrite_existing);
    // The file system is restarted so that its search path takes in the pack just copied.
    FS_Shutdown(true);
    FS_Startup(0);
    // A copy of the whole import table, so the five file calls replaced below can be put back in
    // one assignment.
    BotLibImportTable files = botImport;
    botImport.FOpenFile = FSH_FOpenFile;
    botImport.Read = FS_Read;
    botImport.Write = FS_Write;
    botImport.CloseFile = FS_CloseFile;
    botImport.Seek = FS_Seek;
    StandIn_ClearPrints();
    // The result is only stored here. A failing ASSERT leaves the test at once, so the check waits
    // until the import table, the pack file and the file system are all restored; otherwise later
    // tests would run on the engine's file calls.
    int code = AAS_ReadNavFile("maps/twopacked.aas");
    botImport = files;
    remove(pack.c_str());
    FS_Shutdown(true);
    FS_Startup(0);
    ASSERT_EQ(code, BOTLIB_OK) << StandIn_PrintText();
    // The same count as for the loose permuted file: a seek that answers an offset instead of 0
    // must be taken neither for a failure nor for an extra jump.
    EXPECT_EQ(CountPrints(BOTLIB_PRINT_WARNING, "AAS file not sequentially read\n"), 4);
    EXPECT_EQ(Snapshot(), reference);
}

// Ties three values together: the checksum computed here over the raw map bytes, the one stored in
// the navigation file, and the one the server variable announces. A load succeeds only if the last
// two agree.
TEST_F(NavTest, MapChecksumMatchesTheGeneratedMap) {
    std::string bsp;
    FILE *f = fopen(NavWorldPath("maps/tworooms.bsp").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
        bsp.append(chunk, n);
    fclose(f);
    int sum = (int)Com_MD4BlockChecksum(bsp.data(), (int)bsp.size());
    // Rules out an agreement of two zeros, which would make the next comparison say nothing.
    EXPECT_NE(sum, 0);
    EXPECT_EQ(NavFileChecksum(NavWorldPath("maps/tworooms.aas")), sum);

    Install("tworooms");
    // One off from the stored value is enough to have the file refused as out of date.
    bl->BotLibSetVariable("sv_mapChecksum", std::to_string(sum + 1).c_str());
    StandIn_ClearPrints();
    EXPECT_EQ(bl->BotLoadMap("tworooms"), BOTLIB_ERR_NAVFILE_VERSION);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_FATAL, "aas file maps/tworooms.aas is out of date\n"));
    EXPECT_FALSE(AAS_IsLoaded());
    char text[32];
    snprintf(text, sizeof(text), "  %i", sum);   // leading blanks are allowed
    bl->BotLibSetVariable("sv_mapChecksum", text);
    // The same map loads straight after the refusal, with only the variable changed, so a refused
    // load leaves no state that blocks the next one.
    EXPECT_EQ(bl->BotLoadMap("tworooms"), BOTLIB_OK);
}

// Parsing skips leading blanks, takes one sign and stops at the first character that is no digit:
// "12 34" gives 12, and "abc" gives 0. The value wraps to 32 bits, so 4294967295, which is 2^32 -
// 1, comes out as -1 and a checksum printed unsigned still matches.
TEST_F(NavTest, ChecksumText) {
    static const struct {
        const char *text;
        int value;
    } rows[] = {{"", 0}, {" -12", -12}, {"+7x", 7}, {"12 34", 12}, {"4294967295", -1}, {"abc", 0}};
    for (const auto &row : rows)
        EXPECT_EQ(AAS_ParseMapChecksum(row.text), row.value) << row.text;
}

// Malformed files are refused with their text and leave nothing loaded; the
// rows at a limit load.
TEST_F(NavTest, MalformedFilesAreRefused) {
    static const struct {
        const char *file;
        int code;
        // Part of the fatal message to look for, or null where the file must load and code is 0.
        const char *message;
    } rows[] = {
        {"ident", 5, "maps/x.aas is not an AAS file\n"},
        {"version3", 6, "aas file maps/x.aas is version 3, not 5\n"},
        {"checksum", 6, "aas file maps/x.aas is out of date\n"},
        {"truncated", 7, "header of 100 bytes is short"},
        {"lumppast", 7, "lump 10"},
        {"lumpnegative", 7, "lump 7"},
        {"nodechild_limit", 0, nullptr},
        {"nodechild_past", 7, "node 7 is invalid"},
        {"nodeloop", 7, "node 1 is invalid"},
        {"nodeplane_past", 7, "node 7 is invalid"},
        {"reacharea_limit", 0, nullptr},
        {"reacharea_past", 7, "reachability 1 is invalid"},
        {"reachrange_past", 7, "area settings 2 is invalid"},
        {"settingscount", 7, "0 area settings for 3 areas"},
        {"faceplane_past", 7, "face 1 is invalid"},
        {"faceindex_zero", 7, "face index entry 0 is invalid"},
        {"faceindex_min", 7, "face index entry 0 is invalid"},
        {"edgeindex_past", 7, "edge index entry 0 is invalid"},
        {"vertex_past", 7, "edge 1 is invalid"},
        {"areafaces_past", 7, "area 2 is invalid"},
        {"cluster_past", 7, "area settings 1 is invalid"},
        {"portalcluster_past", 7, "portal 0 is invalid"},
        {"clusterportals_past", 7, "cluster 1 is invalid"},
        {"clusterareas_past", 7, "cluster 1 is invalid"},
    };
    // The checksum expected of all these files is 0. The rows that load show that they carry it,
    // so a bad row is refused for its own defect; only the "checksum" row is meant to differ.
    bl->BotLibSetVariable("sv_mapChecksum", "0");
    for (const auto &row : rows) {
        SCOPED_TRACE(row.file);
        // Each file is copied over the same name, which lets the expected messages name
        // maps/x.aas.
        ASSERT_TRUE(StandIn_CopyIn(NavWorldPath(std::string("bad/") + row.file + ".aas"), "maps/x.aas"));
        StandIn_ClearPrints();
        EXPECT_EQ(AAS_ReadNavFile("maps/x.aas"), row.code) << StandIn_PrintText();
        // The rows run in one library session, so a bad file that follows a good one, such as
        // nodechild_past after nodechild_limit, must also drop the world that was loaded before
        // it.
        EXPECT_EQ(AAS_IsLoaded(), row.code == 0);
        if (row.message) {
            EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_FATAL, row.message)) << StandIn_PrintText();
        }
        if (row.code) {
            EXPECT_EQ(aasworld.numAreas, 0);
        }
    }
    StandIn_ClearPrints();
    EXPECT_EQ(bl->BotLoadMap("missing"), BOTLIB_ERR_NAVFILE_OPEN);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_FATAL, "can't open maps/missing.aas\n"));
    EXPECT_FALSE(bl->AAS_IsInitialized());
    Vec3 p = {10, 10, 10};
    // With no world loaded a query answers 0, the number that stands for no area, rather than
    // failing.
    EXPECT_EQ(bl->AAS_PointAreaNum(p), 0);
}

// ---------------------------------------------------------------------------
// Lifecycle and map entities

TEST_F(NavTest, LifecycleSwitchesAndShutdown) {
    LoadWorld("tworooms");
    EXPECT_FLOAT_EQ(bl->AAS_CurrentTime(), 1.0f);
    // The variable works as a one-time request: the next frame start writes the route cache to
    // maps/tworooms.rcd and sets the variable back to "0". The frame at 1.2 therefore writes
    // nothing.
    bl->BotLibSetVariable("saveroutingcache", "1");
    ASSERT_EQ(bl->BotStartFrame(1.1f), 0);
    EXPECT_FALSE(StandIn_ReadFile("maps/tworooms.rcd").empty());
    char text[8];
    bl->BotLibGetVariable("saveroutingcache", text, sizeof(text));
    EXPECT_STREQ(text, "0");
    StandIn_ClearPrints();
    ASSERT_EQ(bl->BotStartFrame(1.2f), 0);
    EXPECT_FALSE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "route cache written"));
    // a file with clusters is not clustered or written again
    EXPECT_FALSE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "written successfully"));
    StandIn_ClearPrints();
    EXPECT_EQ(bl->BotLibTerminate(), 0);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "AAS shutdown.\n"));
    EXPECT_EQ(aasworld.numAreas, 0);
    EXPECT_EQ(aasworld.entities, nullptr);
    // Started again so that the test ends with the library initialised, as it began.
    ASSERT_EQ(bl->BotLibInitialize(), BOTLIB_OK);
}

// The text has an origin of only two numbers and a "light" key given twice, to pin down how
// incomplete vectors and repeated keys are read. Numbering starts at 1: 0 begins the walk over the
// entities and also marks its end.
TEST_F(NavTest, MapEntities) {
    std::string text = "{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"light\"\n\"origin\" \"1 2\"\n"
                       "\"light\" \"150.5\"\n\"light\" \"300\"\n\"count\" \"-7\"\n}\n";
    standIn.entityText = text;
    Install("tworooms");
    ASSERT_EQ(bl->BotLoadMap("tworooms"), BOTLIB_OK);
    EXPECT_EQ(bl->AAS_BspNextEntity(0), 1);
    EXPECT_EQ(bl->AAS_BspNextEntity(1), 2);
    EXPECT_EQ(bl->AAS_BspNextEntity(2), 0);
    EXPECT_EQ(bl->AAS_BspNextEntity(-1), 0);
    char value[64];
    EXPECT_EQ(bl->AAS_BspEntityValue(1, "classname", value, sizeof(value)), 1);
    EXPECT_STREQ(value, "worldspawn");
    EXPECT_EQ(bl->AAS_BspEntityValue(2, "light", value, sizeof(value)), 1);
    EXPECT_STREQ(value, "300");   // the later of two
    // Keys are case-sensitive, and a failed lookup empties the buffer instead of leaving the
    // previous value in it.
    EXPECT_EQ(bl->AAS_BspEntityValue(2, "Light", value, sizeof(value)), 0);
    EXPECT_STREQ(value, "");
    // A size of 3 holds two characters and the terminator, so "light" is cut to "li". The call
    // still returns 1, so success does not mean that the value fitted.
    EXPECT_EQ(bl->AAS_BspEntityValue(2, "classname", value, 3), 1);
    EXPECT_STREQ(value, "li");
    // A marker that shows whether the call with size 0 touches the buffer.
    value[0] = 'q';
    EXPECT_EQ(bl->AAS_BspEntityValue(2, "classname", value, 0), 1);   // size 0 writes nothing
    EXPECT_EQ(value[0], 'q');
    float v[3] = {9, 9, 9};
    EXPECT_EQ(bl->AAS_BspEntityVector(2, "origin", v), 1);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 2);
    // The missing third number is read as 0; the 9 put there beforehand does not survive.
    EXPECT_EQ(v[2], 0);
    float f;
    int i;
    EXPECT_EQ(bl->AAS_BspEntityFloat(2, "light", &f), 1);
    EXPECT_EQ(f, 300);
    EXPECT_EQ(bl->AAS_BspEntityInt(2, "count", &i), 1);
    EXPECT_EQ(i, -7);
    EXPECT_EQ(bl->AAS_BspEntityInt(2, "none", &i), 0);
    EXPECT_EQ(i, 0);
    StandIn_ClearPrints();
    // The valid numbers are 1 and 2, so these are the unused slot 0, the first number past the
    // end, and a negative one. Each prints once, which makes the three messages counted below.
    for (int bad : {0, 3, -5}) {
        EXPECT_EQ(bl->AAS_BspEntityValue(bad, "classname", value, sizeof(value)), 0);
        EXPECT_STREQ(value, "");
    }
    EXPECT_EQ(CountPrints(BOTLIB_PRINT_MESSAGE, "bsp entity out of range\n"), 3);

    // Broken texts drop every entity; 2048 slots hold 2047 entities.
    static const struct {
        std::string text;
        // The count includes the unused slot 0. An empty text is valid and leaves 1, while a
        // broken text leaves 0.
        int entities;
        const char *message;
    } rows[] = {
        {"{ \"a\" \"b\" } nonsense", 0, "invalid nonsense"},
        {"{ \"a\" \"b\" ", 0, "missing }"},
        {"{ a \"b\" }", 0, "invalid a"},
        {"{ \"a\" b }", 0, "expected a string"},
        {"", 1, nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        standIn.entityText = row.text;
        StandIn_ClearPrints();
        // Called directly to parse the new text without loading the map again; each call replaces
        // the entities of the one before.
        AAS_LoadMapEntities();
        EXPECT_EQ(AAS_BspNumEntities(), row.entities);
        if (row.message) {
            EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, row.message)) << StandIn_PrintText();
        }
        EXPECT_EQ(bl->AAS_BspNextEntity(0), 0);
    }
    std::string many;
    // Two more than fit. Entity n goes into slot n + 1, so the last one kept is 2046 in slot 2047,
    // and 2047 and 2048 are dropped with a message while the others stay usable.
    for (int n = 0; n < 2049; n++)
        many += "{ \"n\" \"" + std::to_string(n) + "\" }\n";
    standIn.entityText = many;
    StandIn_ClearPrints();
    AAS_LoadMapEntities();
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "too many entities in BSP file\n"));
    EXPECT_EQ(AAS_BspNumEntities(), 2048);
    EXPECT_EQ(bl->AAS_BspEntityInt(2047, "n", &i), 1);
    EXPECT_EQ(i, 2046);
}

// ---------------------------------------------------------------------------
// Entities

BotEntityState BoxEntity(float x, float y, float z) {
    // A solid box 16 units on each side with its origin in the middle of the bottom face; fields
    // not set below are zero. At x 128 it spans 120 to 136, well inside the west room, and at x
    // 256 it spans 248 to 264 and touches both rooms.
    BotEntityState s = {};
    s.solidKind = 2;
    s.origin[0] = x;
    s.origin[1] = y;
    s.origin[2] = z;
    s.mins[0] = s.mins[1] = -8;
    s.mins[2] = 0;
    s.maxs[0] = s.maxs[1] = 8;
    s.maxs[2] = 16;
    return s;
}

// Follows an entity through its life: refused without a world, linked to the areas its box
// touches, left alone while unchanged, relinked when it moves, and unlinked when its updates stop
// or a null state arrives.
TEST_F(NavTest, EntityUpdatesAndLinks) {
    BotEntityState s = BoxEntity(128, 128, 24);
    StandIn_ClearPrints();
    EXPECT_EQ(bl->BotUpdateEntity(5, &s), BOTLIB_ERR_NO_NAVIGATION);
    // Repeated to show that the message comes with each refused call and not just the first.
    EXPECT_EQ(bl->BotUpdateEntity(5, &s), BOTLIB_ERR_NO_NAVIGATION);
    EXPECT_EQ(CountPrints(BOTLIB_PRINT_MESSAGE, "AAS_UpdateEntity: not loaded\n"), 2);
    AasEntityInfo info;
    StandIn_ClearPrints();
    // Without a world the caller's structure is still filled in, so valid can be read safely after
    // the call.
    bl->AAS_EntityInfo(5, &info);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_FATAL, "AAS_EntityInfo: aasworld not initialized\n"));
    EXPECT_EQ(info.valid, 0);

    LoadWorld("tworooms");
    EXPECT_EQ(bl->BotUpdateEntity(5, &s), BOTLIB_OK);
    AasLink *first = aasworld.entities[5].areas;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->areaNumber, 1);
    EXPECT_EQ(first->nextArea, nullptr);
    bl->AAS_EntityInfo(5, &info);
    EXPECT_EQ(info.valid, 1);
    EXPECT_EQ(info.number, 5);
    EXPECT_EQ(info.origin[0], 128);
    // The walk starts from -1, and 0 means that no further entity is valid.
    EXPECT_EQ(AAS_NextValidEntity(-1), 5);
    EXPECT_EQ(AAS_NextValidEntity(5), 0);

    // unchanged: not relinked (the same list object)
    ASSERT_EQ(bl->BotStartFrame(2.0f), 0);
    EXPECT_EQ(bl->BotUpdateEntity(5, &s), BOTLIB_OK);
    // Compares the pointer and not the contents: a relink would have to build the list anew.
    EXPECT_EQ(aasworld.entities[5].areas, first);
    // moved across the wall: in both rooms' lists
    s.origin[0] = 256;
    EXPECT_EQ(bl->BotUpdateEntity(5, &s), BOTLIB_OK);
    int n = 0;
    for (AasLink *l = aasworld.entities[5].areas; l; l = l->nextArea)
        n++;
    EXPECT_EQ(n, 2);
    // not updated in a frame: unlinked at the next frame start, data kept
    ASSERT_EQ(bl->BotStartFrame(3.0f), 0);
    // The frame opened at 3.0 brings no update for entity 5, so it takes this second frame start
    // to notice that and drop the links.
    ASSERT_EQ(bl->BotStartFrame(4.0f), 0);
    EXPECT_EQ(aasworld.entities[5].areas, nullptr);
    EXPECT_EQ(AAS_NextValidEntity(-1), 0);
    EXPECT_EQ(aasworld.entities[5].info.origin[0], 256);
    EXPECT_EQ(aasworld.areaEntityLists[1], nullptr);
    // a null state unlinks at once
    s.origin[0] = 100;
    EXPECT_EQ(bl->BotUpdateEntity(5, &s), BOTLIB_OK);
    EXPECT_NE(aasworld.entities[5].areas, nullptr);
    EXPECT_EQ(bl->BotUpdateEntity(5, nullptr), BOTLIB_OK);
    EXPECT_EQ(aasworld.entities[5].areas, nullptr);

    // a brush model rotating in place relinks whenever its angles change
    standIn.models.resize(3);
    // These bounds are what the mover with modelIndex 2 gets its size from. It leaves its own mins
    // and maxs at zero.
    standIn.models[2] = {{-16, -16, 0}, {16, 16, 16}};
    BotEntityState mover = {};
    mover.solidKind = 3;
    mover.type = 4;
    mover.modelIndex = 2;
    mover.origin[0] = 300;
    mover.origin[1] = 100;
    mover.origin[2] = 10;
    EXPECT_EQ(bl->BotUpdateEntity(7, &mover), BOTLIB_OK);
    mover.angles[1] = 45;
    // Only the angles differ from the previous update, the origin being the same.
    EXPECT_EQ(bl->BotUpdateEntity(7, &mover), BOTLIB_OK);
    EXPECT_NE(aasworld.entities[7].areas, nullptr);
    EXPECT_EQ(aasworld.entities[7].info.angles[1], 45);
    // Turned by 45 degrees, a square reaching 16 units to each side has its corners about 22.6
    // units out, so bounds that ignored the angles would stay at 16 and fail here.
    EXPECT_GT(aasworld.entities[7].info.maxs[0], 16);   // the rotated model's bounds
    float origin[3];
    EXPECT_EQ(AAS_MoverOriginByModel(2, origin), 1);
    EXPECT_EQ(origin[0], 300);
    // No entity uses model 3, so the lookup returns 0.
    EXPECT_EQ(AAS_MoverOriginByModel(3, origin), 0);
    EXPECT_EQ(AAS_EntityType(7), 4);
    EXPECT_EQ(AAS_EntityModelNum(7), 2);
    StandIn_ClearPrints();
    EXPECT_EQ(AAS_EntityModelindex(5000), 0);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_FATAL, "AAS_EntityModelindex: entnum 5000 out of range\n"));
    // the world entity is never linked
    BotEntityState world = BoxEntity(128, 128, 24);
    EXPECT_EQ(bl->BotUpdateEntity(1022, &world), BOTLIB_OK);
    EXPECT_EQ(aasworld.entities[1022].areas, nullptr);
}

TEST_F(NavTest, LinkHeapExhaustsQuietly) {
    bl->BotLibTerminate();   // the heap keeps its size until shutdown
    // This has to stand between the shutdown and the new start, because a heap that already exists
    // ignores the change.
    bl->BotLibSetVariable("max_aaslinks", "3");
    ASSERT_EQ(bl->BotLibInitialize(), BOTLIB_OK);
    LoadWorld("tworooms");
    BotEntityState s = BoxEntity(256, 128, 24);   // touches both rooms
    StandIn_ClearPrints();
    EXPECT_EQ(bl->BotUpdateEntity(1, &s), BOTLIB_OK);
    EXPECT_EQ(bl->BotUpdateEntity(2, &s), BOTLIB_OK);
    // The first entity takes two of the three links, one per room, and the second gets the single
    // one left.
    EXPECT_EQ(AAS_FreeLinkCount(), 0);
    int n = 0;
    for (AasLink *l = aasworld.entities[2].areas; l; l = l->nextArea)
        n++;
    EXPECT_EQ(n, 1);   // linked into only some of its areas
    EXPECT_TRUE(standIn.prints.empty());
    EXPECT_EQ(bl->BotUpdateEntity(1, nullptr), BOTLIB_OK);
    // Unlinking entity 1 gives its two links back to the heap, while entity 2 keeps its one.
    EXPECT_EQ(AAS_FreeLinkCount(), 2);
}

// ---------------------------------------------------------------------------
// Spatial queries

TEST_F(NavTest, PointLineAndBoxQueries) {
    LoadWorld("tworooms");
    EXPECT_EQ(Area(100, 100, 24), 1);
    EXPECT_EQ(Area(300, 100, 24), 2);
    EXPECT_EQ(Area(256, 100, 24), 1);   // on the node plane: the back child
    EXPECT_EQ(Area(100, 100, -10), 0);
    Vec3 below = {100, 100, -10}, inside = {100, 100, 10};
    EXPECT_EQ(AAS_PresenceTypeAtPoint(below), NAV_PRESENCE_NONE);
    EXPECT_EQ(AAS_PresenceTypeAtPoint(inside), NAV_PRESENCE_NORMAL | NAV_PRESENCE_CROUCH);

    int areas[8];
    Vec3 points[8];
    Vec3 a = {100, 100, 24}, b = {400, 100, 24};
    // Areas are listed in the order the line crosses them, each with the point where the line
    // enters it: first the start itself, then the crossing at x 256. The points array may be null,
    // as in the calls below.
    ASSERT_EQ(bl->AAS_TraceAreas(a, b, areas, points, 8), 2);
    EXPECT_EQ(areas[0], 1);
    EXPECT_EQ(areas[1], 2);
    EXPECT_EQ(points[0][0], 100);
    EXPECT_NEAR(points[1][0], 256, 0.01);
    ASSERT_EQ(bl->AAS_TraceAreas(b, a, areas, nullptr, 8), 2);
    EXPECT_EQ(areas[0], 2);
    // A maximum below the real number cuts the list short, and the return value is the number
    // written, not the number crossed.
    EXPECT_EQ(bl->AAS_TraceAreas(a, b, areas, nullptr, 1), 1);
    EXPECT_EQ(bl->AAS_TraceAreas(a, a, areas, nullptr, 8), 1);
    areas[0] = 77;
    EXPECT_EQ(bl->AAS_TraceAreas(a, b, areas, nullptr, 0), 0);
    EXPECT_EQ(areas[0], 77);   // a maximum of 0 writes nothing

    // The free links are counted before and after, since a box query that kept links would use up
    // the heap that entities share.
    int before = AAS_FreeLinkCount();
    Vec3 lo = {200, 50, 0}, hi = {300, 60, 10};
    ASSERT_EQ(bl->AAS_AreasInBox(lo, hi, areas, 8), 2);
    EXPECT_EQ(AAS_FreeLinkCount(), before);
    EXPECT_EQ(bl->AAS_AreasInBox(lo, hi, areas, 1), 1);

    AasAreaInfo info;
    EXPECT_EQ(bl->AAS_AreaInfo(2, &info), 52);
    EXPECT_EQ(info.maxs[0], 512);
    // The east room runs from x 256 to 512, which puts its centre at 384.
    EXPECT_EQ(info.center[0], 384);
    EXPECT_EQ(info.cluster, 1);
    StandIn_ClearPrints();
    // numAreas is 3 but counts the unused area 0, so 3 is the first number past the end.
    EXPECT_EQ(bl->AAS_AreaInfo(3, &info), 0);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "AAS_AreaInfo: areanum 3 out of range\n"));
    EXPECT_EQ(bl->AAS_AreaInfo(1, nullptr), 0);

    float mins[3], maxs[3];
    bl->AAS_PresenceTypeBoundingBox(NAV_PRESENCE_CROUCH, mins, maxs);
    EXPECT_EQ(maxs[2], 8);
    StandIn_ClearPrints();
    // An unknown presence type is reported, yet the bounds are still filled in, here with the
    // crouching height of 8.
    bl->AAS_PresenceTypeBoundingBox(3, mins, maxs);
    EXPECT_EQ(maxs[2], 8);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_FATAL, "AAS_PresenceTypeBoundingBox: unknown presence type\n"));

    // both areas have reachabilities: indexes 0 and 1, and null gives the total
    EXPECT_EQ(bl->AAS_ReachableAreaIndexOfPoint(a), 0);
    EXPECT_EQ(bl->AAS_ReachableAreaIndexOfPoint(b), 1);
    EXPECT_EQ(bl->AAS_ReachableAreaIndexOfPoint(nullptr), 2);
    EXPECT_EQ(bl->AAS_AreaReachability(1), 1);
    StandIn_ClearPrints();
    EXPECT_EQ(bl->AAS_AreaReachability(3), 0);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_FATAL, "AAS_AreaReachability: areanum 3 out of range\n"));
}

// Checks that the edges of each face run the right way round for the inside test: the middle of a
// face must lie within it and a point far off in the same plane must not.
TEST_F(NavTest, FacesAreWoundForThePointTest) {
    LoadWorld("three");
    for (int f = 1; f < aasworld.numFaces; f++) {
        SCOPED_TRACE(f);
        const AasFace &face = aasworld.faces[f];
        Vec3 mid = {0, 0, 0};
        for (int i = 0; i < face.numEdges; i++) {
            int e = aasworld.edgeIndex[face.firstEdge + i];
            // A negative edge index means that the face walks the edge backwards, so its starting
            // vertex is v[1] instead of v[0]. Taking the starting vertex of each edge adds each
            // corner once.
            Vec3_Add(mid, aasworld.vertexes[aasworld.edges[e < 0 ? -e : e].v[e < 0]].v, mid);
        }
        Vec3_Scale(mid, 1.0f / (float)face.numEdges, mid);
        EXPECT_TRUE(AAS_PointWithinFaceNum(f, mid, 0.1f));
        Vec3 outside;
        Vec3_Copy(mid, outside);
        const float *n = aasworld.planes[face.planeNumber].normal;
        int along = n[0] != 0 ? 1 : 0;   // any axis in the face's plane
        // Moving along an axis of the face's own plane keeps the point in that plane, so the edges
        // alone must reject it.
        outside[along] += 10000;
        EXPECT_FALSE(AAS_PointWithinFaceNum(f, outside, 0.1f));
    }
    Vec3 origin = {0, 0, 0};
    EXPECT_EQ(AAS_PointWithinFaceNum(0, origin, 0), 0);
}

TEST_F(NavTest, BoxTraces) {
    LoadWorld("crouchway");   // west, a crouch-only middle from x 100 to 400, east
    Vec3 start = {50, 32, 24}, end = {450, 32, 24};
    // An area number of -1 for the last argument would mean nothing; it is the entity to skip, and
    // -1 turns entity tests off altogether.
    AasTrace t = AAS_TraceBoundingBox(start, end, NAV_PRESENCE_NORMAL, -1);
    EXPECT_EQ(t.startSolid, 0);
    // The trace reports two areas: the one that refused the box, here the low middle, and the last
    // one it was allowed to be in.
    EXPECT_EQ(t.area, 2);
    EXPECT_EQ(t.lastArea, 1);
    // the cut lies 0.125 before the plane, and the end 0.125 before the cut
    EXPECT_NEAR(t.endPos[0], 100 - 0.25f, 0.01);
    // From x 50 to the cut at 99.875 is 49.875 of 400 units, about 0.1247. The tolerance also
    // covers the slightly shorter way to the end position.
    EXPECT_NEAR(t.fraction, 49.875f / 400.0f, 0.001);
    // the stopping plane faces the mover: x = 100 seen from the west is the odd plane
    EXPECT_EQ(t.planeNumber & 1, 1);
    EXPECT_EQ(aasworld.planes[t.planeNumber].normal[0], -1);
    t = AAS_TraceBoundingBox(start, end, NAV_PRESENCE_CROUCH, -1);
    EXPECT_EQ(t.fraction, 1);
    EXPECT_EQ(t.endPos[0], 450);
    EXPECT_EQ(t.lastArea, 3);
    Vec3 solid = {-20, 32, 24};
    // A start outside all areas gives fraction 0 and leaves the end position at the start.
    t = AAS_TraceBoundingBox(solid, end, NAV_PRESENCE_CROUCH, -1);
    EXPECT_EQ(t.startSolid, 1);
    EXPECT_EQ(t.fraction, 0);
    EXPECT_EQ(t.endPos[0], -20);

    // an entity standing in the way blocks unless it is the one skipped
    standIn.boxes.push_back({{200, 0, 0}, {216, 64, 64}, 1, 9});
    BotEntityState s = BoxEntity(208, 32, 0);
    ASSERT_EQ(bl->BotUpdateEntity(9, &s), BOTLIB_OK);
    // Both ends lie in the crouching middle between x 100 and 400, so nothing but the entity can
    // stop this trace.
    Vec3 low = {150, 32, 12}, lowEnd = {350, 32, 12};
    t = AAS_TraceBoundingBox(low, lowEnd, NAV_PRESENCE_CROUCH, 0);
    EXPECT_EQ(t.entityNumber, 9);
    // The box reaches 15 units to each side of its origin, so it touches the obstacle's face at x
    // 200 when the origin is at 185.
    EXPECT_NEAR(t.endPos[0], 200 - 15, 0.01);
    EXPECT_LT(t.fraction, 1);
    t = AAS_TraceBoundingBox(low, lowEnd, NAV_PRESENCE_CROUCH, 9);
    EXPECT_EQ(t.fraction, 1);
    t = AAS_TraceBoundingBox(low, lowEnd, NAV_PRESENCE_CROUCH, -1);   // no entity tests
    EXPECT_EQ(t.fraction, 1);
}

// ---------------------------------------------------------------------------
// Optimizer

TEST_F(NavTest, OptimizerKeepsLadderFaces) {
    LoadWorld("ladder");
    int ladderFaces = 0;
    for (int f = 1; f < aasworld.numFaces; f++)
        ladderFaces += (aasworld.faces[f].faceFlags & NAV_FACE_LADDER) != 0;
    ASSERT_GT(ladderFaces, 0);
    StandIn_ClearPrints();
    AAS_OptimizeNavData();
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "AAS data optimized.\n"));
    // One more than the ladder faces, because face 0 stays as the unused entry that numbering
    // skips.
    EXPECT_EQ(aasworld.numFaces, ladderFaces + 1);
    for (int a = 1; a < aasworld.numAreas; a++)
        for (int i = 0; i < aasworld.areas[a].numFaces; i++) {
            // Entries carry a sign like the edge index does, so it is removed before the face is
            // looked up.
            int f = aasworld.faceIndex[aasworld.areas[a].firstFace + i];
            EXPECT_TRUE(aasworld.faces[f < 0 ? -f : f].faceFlags & NAV_FACE_LADDER);
        }
    EXPECT_EQ(aasworld.areas[2].numFaces, 0);   // the high room has no ladder
    // each kept vertex once: a ladder wall split into lattice rectangles
    EXPECT_LE(aasworld.numVertexes, 4 * ladderFaces);
    for (int f = 1; f < aasworld.numFaces; f++) {
        Vec3 mid = {0, 0, 0};
        const AasFace &face = aasworld.faces[f];
        for (int i = 0; i < face.numEdges; i++) {
            int e = aasworld.edgeIndex[face.firstEdge + i];
            Vec3_Add(mid, aasworld.vertexes[aasworld.edges[e < 0 ? -e : e].v[e < 0]].v, mid);
        }
        // The kept faces are rectangles with four edges, hence a quarter. A vertex or edge
        // renumbered wrongly would move the middle off the face and fail the test below.
        Vec3_Scale(mid, 0.25f, mid);
        EXPECT_TRUE(AAS_PointWithinFaceNum(f, mid, 0.1f)) << f;
    }
    // the ladder reachability named face 1 (a floor): dropped to 0; the jump pad keeps its fields
    EXPECT_EQ(aasworld.reachability[1].faceNumber, 0);
    EXPECT_EQ(aasworld.reachability[2].faceNumber, 7);
    EXPECT_EQ(aasworld.reachability[2].edgeNumber, 9);

    // An optimised world must also survive a write and a read unchanged, empty face lists
    // included.
    std::string optimized = Snapshot();
    ASSERT_EQ(AAS_WriteNavFile("maps/opt.aas"), 1);
    ASSERT_EQ(AAS_ReadNavFile("maps/opt.aas"), BOTLIB_OK);
    EXPECT_EQ(Snapshot(), optimized);
}

TEST_F(NavTest, OptimizedWorldIsWrittenAtInitialisation) {
    Install("ladder");
    // Both variables are set before the map loads. This one asks for the file to be written even
    // though nothing in it needed calculating.
    bl->BotLibSetVariable("forcewrite", "1");
    bl->BotLibSetVariable("aasoptimize", "1");
    ASSERT_EQ(bl->BotLoadMap("ladder"), BOTLIB_OK);
    StandIn_ClearPrints();
    // Loading only reads the file; the optimising and writing happen in this first frame start,
    // when initialisation finishes.
    ASSERT_EQ(bl->BotStartFrame(1), 0);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "AAS data optimized.\n"));
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "maps/ladder.aas written successfully\n"));
    std::string now = Snapshot();
    // Reads the file back over the world in memory, which shows that the written file holds the
    // optimised data and not the original.
    ASSERT_EQ(AAS_ReadNavFile("maps/ladder.aas"), BOTLIB_OK);
    EXPECT_EQ(Snapshot(), now);
}

}  // namespace

namespace {

// Every generated world loads and initialises; each area's centre lies in that
// area, and where a map was written the stand-in's solid boxes leave it open.
TEST_F(NavTest, GeneratedWorldsAgreeWithThemselves) {
    static const struct {
        const char *name;
        // Whether solid boxes exist for this world; without them the checks of point contents are
        // skipped.
        bool boxes;
    } rows[] = {{"tworooms", true}, {"corridor", false}, {"crouchway", false}, {"crouchgap", false},
                {"three", true},    {"threeway", false}, {"detours", false},   {"water", true},
                {"ladder", true},   {"steps", true},     {"gaps", true},       {"movers", true},
                {"grid64", false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Boxes left from the previous row would otherwise stand in this world and could make open
        // space solid.
        standIn.boxes.clear();
        LoadWorld(row.name);
        for (int a = 1; a < aasworld.numAreas; a++) {
            const float *c = aasworld.areas[a].center;
            ASSERT_EQ(bl->AAS_PointAreaNum(c), a);
            if (row.boxes) {
                ASSERT_EQ(bl->AAS_BspPointContents(c) & 1, 0) << a;
            }
        }
        if (row.boxes) {
            Vec3 outside;
            Vec3_Copy(aasworld.areas[1].mins, outside);
            // Eight units below the lowest corner of area 1 must be solid, which shows that the
            // boxes are really there and the open centres above were not passed by an empty list.
            outside[2] -= 8;
            EXPECT_EQ(bl->AAS_BspPointContents(outside) & 1, 1);
        }
    }
}

}  // namespace
