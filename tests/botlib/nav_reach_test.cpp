// The reachability calculation on the generated worlds (navworlds.py): the
// frame-sliced driver, its messages and store, and the links between areas with
// travel times worked out by hand from the defaults (gravity 800, step 19,
// barrier 33, fall time 50 x h / 800 + 70, fall damage 300 beyond a fall delta
// of 40, i.e. a drop of more than 250).
#include "nav_fixture.h"

#include <string.h>

namespace {

class ReachTest : public NavTest {
  public:
    // Loads and runs frames until the world is initialized; the frames it took.
    int Calculate(const std::string &name, bool force, bool install = true) {
        bl->BotLibSetVariable("forcereachability", force ? "1" : "0");
        if (install)
            Install(name);
        EXPECT_EQ(bl->BotLoadMap(name.c_str()), BOTLIB_OK) << StandIn_PrintText();
        int frames = 0;
        while (!bl->AAS_IsInitialized() && frames < 10000)
            bl->BotStartFrame(1.0f + frames++);
        EXPECT_TRUE(bl->AAS_IsInitialized()) << StandIn_PrintText();
        return frames;
    }
    const AasReachability *Link(int from, int to) {
        const AasAreaSettings &s = aasworld.areaSettings[from];
        for (int k = 0; k < s.numReachableAreas; k++) {
            const AasReachability &r = aasworld.reachability[s.firstReachableArea + k];
            if (r.areaNumber == to)
                return &r;
        }
        return nullptr;
    }
};

struct Expected {
    int from, to;
    int type;   // 0: no link
    int time;
};

void ExpectLinks(ReachTest *t, const char *world, const Expected *rows, int count) {
    for (int n = 0; n < count; n++) {
        const Expected &e = rows[n];
        const AasReachability *r = t->Link(e.from, e.to);
        if (!e.type) {
            EXPECT_EQ(r, nullptr) << world << " " << e.from << "->" << e.to;
            continue;
        }
        ASSERT_NE(r, nullptr) << world << " " << e.from << "->" << e.to;
        EXPECT_EQ(r->travelType, e.type) << world << " " << e.from << "->" << e.to;
        EXPECT_EQ(r->travelTime, e.time) << world << " " << e.from << "->" << e.to;
    }
}

TEST_F(ReachTest, WorldWithoutReachabilitiesIsCalculatedOverFrames) {
    int frames = Calculate("stepsbare", false);
    // 8 areas (9 with area 0): one a frame, as each passes another tenth of a percent;
    // the eighth frame also says it is storing, the ninth stores, the tenth clusters
    EXPECT_EQ(frames, 10);
    std::string text = StandIn_PrintText();
    const char *order[] = {"calculating reachability...\n", "\r  22.2%", "\r  88.8%", "\r 100.0%",
                           "\nplease wait while storing reachability...\n", "calculating clusters...\n",
                           "maps/stepsbare.aas written successfully\n", "AAS initialized.\n"};
    size_t at = 0;
    for (const char *line : order) {
        size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << text;
        at = found;
    }
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "0 weapon jump areas\n"));
    // record 0 stays empty; area 1's links start at 1
    AasReachability zero;
    memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(memcmp(&aasworld.reachability[0], &zero, sizeof(zero)), 0);
    EXPECT_EQ(aasworld.areaSettings[1].firstReachableArea, 1);
    // floors 0, 18, 37, 70, 104, 86, 67, -83 in areas 1 to 8
    const Expected rows[] = {
        {1, 2, TRAV_WALK, 0},               // up 18
        {2, 1, TRAV_WALK, 1},               // down 18
        {2, 3, TRAV_BARRIER_JUMP, 100},     // up 19: one past a step
        {3, 2, TRAV_WALK_OFF_LEDGE, 71},    // down 19
        {3, 4, 0, 0},                       // up 33: the barrier limit
        {4, 3, TRAV_WALK_OFF_LEDGE, 72},    // down 33
        {4, 5, 0, 0},                       // up 34
        {5, 4, TRAV_WALK_OFF_LEDGE, 72},    // down 34
        {5, 6, TRAV_WALK, 1},
        {6, 5, TRAV_WALK, 0},
        {6, 7, TRAV_WALK_OFF_LEDGE, 71},
        {7, 6, TRAV_BARRIER_JUMP, 100},
        {7, 8, TRAV_WALK_OFF_LEDGE, 79},    // down 150
        {8, 7, 0, 0},
        {1, 3, 0, 0},
    };
    ExpectLinks(this, "stepsbare", rows, sizeof(rows) / sizeof(rows[0]));
    // the start and end points of a step up: 0.1 out of the source edge, 5 into the target
    const AasReachability *up = Link(1, 2);
    EXPECT_NEAR(up->start[0], 128.1, 0.01);
    EXPECT_NEAR(up->end[0], 133, 0.01);
    EXPECT_NEAR(up->end[2], 18, 0.01);
    // the rewritten file loads with the links and needs no calculation
    StandIn_ClearPrints();
    EXPECT_EQ(Calculate("stepsbare", false, false), 1);
    EXPECT_FALSE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "calculating reachability"));
}

TEST_F(ReachTest, LinksOfTheGeneratedWorlds) {
    Calculate("water", true);
    // pool 1 (water to 64), air 2 above it, ledge 3 at 80
    const Expected water[] = {
        {1, 3, TRAV_WATER_JUMP, 400},
        {3, 1, TRAV_WALK_OFF_LEDGE, 75},    // 80 down into water: no damage
        {1, 2, 0, 0},
        {2, 3, 0, 0},
    };
    ExpectLinks(this, "water", water, sizeof(water) / sizeof(water[0]));

    Calculate("pools", true);
    const Expected pools[] = {{1, 2, TRAV_SWIM, 1}, {2, 1, TRAV_SWIM, 1}, {1, 3, 0, 0}};
    ExpectLinks(this, "pools", pools, sizeof(pools) / sizeof(pools[0]));
    const AasReachability *swim = Link(1, 2);
    EXPECT_NEAR(swim->start[0], 128, 0.01);
    EXPECT_NEAR(swim->end[0], 130, 0.01);

    Calculate("tworooms", true);
    const Expected rooms[] = {{1, 2, TRAV_WALK, 1}, {2, 1, TRAV_WALK, 1}};
    ExpectLinks(this, "tworooms", rooms, 2);
    const AasReachability *walk = Link(1, 2);
    EXPECT_NEAR(walk->start[0], 256.1, 0.01);
    EXPECT_NEAR(walk->end[0], 261, 0.01);
    EXPECT_NEAR(walk->end[2], 0.125, 0.01);

    // crouching into the gap costs rs_startcrouch
    Calculate("crouchgap", true);
    const Expected gap[] = {{1, 2, TRAV_WALK, 301}, {2, 1, TRAV_WALK, 1}};
    ExpectLinks(this, "crouchgap", gap, 2);

    // a pit 256 deep: fall delta 40.96, one past the damage limit
    Calculate("gaps", true);
    const Expected gaps[] = {{1, 2, TRAV_WALK_OFF_LEDGE, 86 + 300}, {2, 1, 0, 0}};
    ExpectLinks(this, "gaps", gaps, 2);
}

TEST_F(ReachTest, TeleporterLinks) {
    // the entities and inline models of the movers world (navworlds.py)
    standIn.entityText = "{\n\"classname\" \"worldspawn\"\n}\n"
                         "{\n\"classname\" \"trigger_teleport\"\n\"model\" \"*2\"\n\"target\" \"dest\"\n}\n"
                         "{\n\"classname\" \"misc_teleporter_dest\"\n\"targetname\" \"dest\"\n"
                         "\"origin\" \"64 64 24\"\n\"angle\" \"90\"\n}\n"
                         "{\n\"classname\" \"trigger_teleport\"\n\"model\" \"*2\"\n}\n";
    standIn.models = {{{0, 0, 0}, {0, 0, 0}}, {{512, 0, 0}, {576, 64, 8}}, {{512, 64, 0}, {576, 128, 8}}};
    Calculate("movers", true);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "trigger_teleport at 0 0 0 without target\n"));
    // floor 1, pad 2, tele 3, plat 4, top 5; the destination (64 64 24) faces +y at
    // 400: two frames of flight (24 units down, 80 along y) to the floor
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "trigger_teleport model = \"*2\"\n"));
    const AasReachability *r = Link(3, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->travelType, TRAV_TELEPORT);
    EXPECT_EQ(r->travelTime, 50);
    EXPECT_NEAR(r->start[0], 544, 0.01);
    EXPECT_NEAR(r->start[1], 96, 0.01);
    EXPECT_NEAR(r->end[0], 64, 0.01);
    EXPECT_NEAR(r->end[1], 144, 0.5);
    EXPECT_NEAR(r->end[2], 0.125, 0.15);
    // a teleporter area walks only into teleporter and jump-pad areas
    EXPECT_EQ(Link(3, 4), nullptr);
    EXPECT_NE(Link(3, 2), nullptr);
}

TEST_F(ReachTest, FileReachabilitiesAreKeptUnlessForced) {
    Install("tworooms");
    ASSERT_EQ(bl->BotLoadMap("tworooms"), BOTLIB_OK);
    EXPECT_EQ(aasworld.reachCursor, aasworld.numAreas + 2);
    EXPECT_EQ(AAS_ReachCalcFrame(), 0);
    EXPECT_FALSE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "calculating reachability"));
}

// A map unloaded in the middle of a calculation leaves nothing behind.
TEST_F(ReachTest, ShutdownDuringTheCalculation) {
    bl->BotLibSetVariable("forcereachability", "1");
    Install("steps");
    ASSERT_EQ(bl->BotLoadMap("steps"), BOTLIB_OK);
    bl->BotStartFrame(1);
    EXPECT_FALSE(bl->AAS_IsInitialized());
    int live = standIn.liveBlocks;
    bl->BotLibTerminate();
    EXPECT_LT(standIn.liveBlocks, live);
    ASSERT_EQ(bl->BotLibInitialize(), BOTLIB_OK);
}

}  // namespace
