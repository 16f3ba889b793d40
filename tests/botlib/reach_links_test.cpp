// Reachabilities by ladder, gap jump, weapon jump, grapple, jump pad, plat and
// bobbing platform, calculated on the generated worlds of navworlds.py with
// their entity text and inline models. Travel times follow from the defaults:
// ladder 10, rocket jump 500, grapple distance / 4 + 500, jump pad 250, plat
// 100 x height / speed + 50, bobbing platform 300.
#include "nav_fixture.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

namespace {

class ReachLinksTest : public NavTest {
  public:
    void Calculate(const std::string &name) {
        bl->BotLibSetVariable("forcereachability", "1");
        Install(name);
        LoadMapEntities(name);
        ASSERT_EQ(bl->BotLoadMap(name.c_str()), BOTLIB_OK) << StandIn_PrintText();
        for (int frames = 0; !bl->AAS_IsInitialized() && frames < 1000; frames++)
            bl->BotStartFrame(1.0f + frames);
        ASSERT_TRUE(bl->AAS_IsInitialized()) << StandIn_PrintText();
    }
    // The entity text and inline model bounds the map would give the library.
    void LoadMapEntities(const std::string &name) {
        standIn.entityText.clear();
        standIn.models.clear();
        if (FILE *f = fopen(NavWorldPath("maps/" + name + ".ents").c_str(), "r")) {
            char buffer[512];
            size_t n;
            while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
                standIn.entityText.append(buffer, n);
            fclose(f);
        }
        standIn.models.push_back({{0, 0, 0}, {0, 0, 0}});
        if (FILE *f = fopen(NavWorldPath("maps/" + name + ".models").c_str(), "r")) {
            StandInModel m;
            while (fscanf(f, "%f %f %f %f %f %f", &m.mins[0], &m.mins[1], &m.mins[2], &m.maxs[0], &m.maxs[1],
                          &m.maxs[2]) == 6)
                standIn.models.push_back(m);
            fclose(f);
        }
    }
    // The link of the given type from one area to another (0: any type).
    const AasReachability *Link(int from, int to, int type = 0) {
        const AasAreaSettings &s = aasworld.areaSettings[from];
        for (int k = 0; k < s.numReachableAreas; k++) {
            const AasReachability &r = aasworld.reachability[s.firstReachableArea + k];
            if (r.areaNumber == to && (!type || (r.travelType & 0xffffff) == type))
                return &r;
        }
        return nullptr;
    }
    int CountType(int type) {
        int count = 0;
        for (int k = 1; k < aasworld.numReachability; k++)
            count += (aasworld.reachability[k].travelType & 0xffffff) == type;
        return count;
    }
};

struct Expected {
    int from, to;
    int type;   // 0: no link at all
    int time;
};

void ExpectLinks(ReachLinksTest *t, const char *world, const Expected *rows, int count) {
    for (int n = 0; n < count; n++) {
        const Expected &e = rows[n];
        const AasReachability *r = t->Link(e.from, e.to, e.type);
        if (!e.type) {
            EXPECT_EQ(t->Link(e.from, e.to), nullptr) << world << " " << e.from << "->" << e.to;
            continue;
        }
        ASSERT_NE(r, nullptr) << world << " " << e.from << "->" << e.to << " type " << e.type;
        EXPECT_EQ(r->travelTime, e.time) << world << " " << e.from << "->" << e.to;
    }
}

// Two parallel slanted edges 7.07 apart: the closest stretches are the parts
// that face each other.
TEST(EdgeClosestPoints, SlantedEdges) {
    AasPlane flat;
    memset(&flat, 0, sizeof(flat));
    flat.normal[2] = 1;
    Vec3 v1 = {0, 0, 0}, v2 = {100, 100, 0}, w1 = {10, 0, 0}, w2 = {110, 100, 0};
    float s1[2][3] = {}, s2[2][3] = {};
    float best = AAS_EdgeClosestPoints(v1, v2, flat, w1, w2, flat, s1, s2, 999999);
    EXPECT_NEAR(best, 7.0711, 0.001);
    EXPECT_NEAR((s1[0][0] + s1[1][0]) / 2, 52.5, 0.01);
    EXPECT_NEAR((s1[0][1] + s1[1][1]) / 2, 52.5, 0.01);
    EXPECT_NEAR((s2[0][0] + s2[1][0]) / 2, 57.5, 0.01);
    EXPECT_NEAR((s2[0][1] + s2[1][1]) / 2, 47.5, 0.01);
    // end points only when no projection lands on the other edge
    Vec3 a1 = {0, 0, 0}, a2 = {10, 0, 0}, b1 = {20, 5, 0}, b2 = {30, 5, 0};
    best = AAS_EdgeClosestPoints(a1, a2, flat, b1, b2, flat, s1, s2, 999999);
    EXPECT_NEAR(best, sqrtf(125), 0.001);
    EXPECT_NEAR(s1[0][0], 10, 0.01);
    EXPECT_NEAR(s2[0][0], 20, 0.01);
}

TEST_F(ReachLinksTest, Ladders) {
    Calculate("climb");
    // low 1 with a ladder wall up to the ladder-flagged floor of high 2; a shaft
    // of two ladder areas 3 and 4 on one wall
    const Expected rows[] = {
        {1, 2, TRAV_LADDER, 10},
        {2, 1, TRAV_WALK_OFF_LEDGE, 10},
        {3, 4, TRAV_LADDER, 10},
        {4, 3, TRAV_LADDER, 10},
        {1, 3, 0, 0},
    };
    ExpectLinks(this, "climb", rows, sizeof(rows) / sizeof(rows[0]));
    // up the wall from 32 below its top edge to 15 onto the floor and 16 up
    const AasReachability *up = Link(1, 2, TRAV_LADDER);
    EXPECT_NEAR(up->start[0], 256, 0.01);
    EXPECT_NEAR(up->start[2], 96, 0.01);
    EXPECT_NEAR(up->end[0], 271, 0.01);
    EXPECT_NEAR(up->end[2], 176, 0.01);
    // in the shaft: 32 either side of the shared edge, 3 towards the wall
    const AasReachability *shaft = Link(3, 4, TRAV_LADDER);
    EXPECT_NEAR(shaft->start[2], 96, 0.01);
    EXPECT_NEAR(shaft->end[2], 160, 0.01);
    EXPECT_NEAR(shaft->end[0], 667, 0.01);
}

TEST_F(ReachLinksTest, GapJumps) {
    Calculate("gaps");
    // floors a 1, b 3, c 5 across pits 2 (3 wide) and 4 (100 wide), 256 deep
    const Expected rows[] = {
        {1, 3, 0, 0},   // narrower than 4: no gap jump
        {3, 5, TRAV_JUMP, (int)(100 * 240 / 320.0f + 300)},
        {5, 3, TRAV_JUMP, (int)(100 * 240 / 320.0f + 300)},
    };
    ExpectLinks(this, "gaps", rows, sizeof(rows) / sizeof(rows[0]));
    const AasReachability *r = Link(3, 5, TRAV_JUMP);
    ASSERT_NE(r, nullptr);
    EXPECT_NEAR(r->start[0], 259, 0.01);
    EXPECT_NEAR(r->end[0], 359, 0.01);
}

TEST_F(ReachLinksTest, RocketJumpsOnlyOntoWeaponJumpAreas) {
    Calculate("ledge");
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "1 weapon jump areas\n")) << StandIn_PrintText();
    EXPECT_TRUE(aasworld.areaSettings[2].areaFlags & NAV_AREA_WEAPONJUMP);
    const AasReachability *r = Link(1, 2, TRAV_ROCKET_JUMP);
    ASSERT_NE(r, nullptr) << StandIn_PrintText();
    EXPECT_EQ(r->travelTime, 500);
    // from the floor under the hall's centre to the ledge's floor midpoint
    EXPECT_NEAR(r->start[0], 192, 0.01);
    EXPECT_NEAR(r->end[0], 448, 0.01);
    EXPECT_NEAR(r->end[2], 180, 0.01);
    EXPECT_EQ(Link(2, 1, TRAV_ROCKET_JUMP), nullptr);
    EXPECT_EQ(CountType(TRAV_GRAPPLE), 0);   // grapplereach not set
}

TEST_F(ReachLinksTest, GrappleOnlyWhenSwitchedOn) {
    bl->BotLibSetVariable("grapplereach", "1");
    Calculate("ledge");
    const AasReachability *r = Link(1, 2, TRAV_GRAPPLE);
    ASSERT_NE(r, nullptr) << StandIn_PrintText();
    Vec3 d;
    Vec3_Subtract(r->end, r->start, d);
    EXPECT_EQ(r->travelTime, (int)(Vec3_Length(d) * 0.25f + 500));
    // the hook point is on a face of the ledge area, above its floor
    EXPECT_GT(r->end[2], 180 + 64);
    EXPECT_GT(r->faceNumber, 0);
}

TEST_F(ReachLinksTest, JumpPads) {
    Calculate("pads");
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "found a trigger_push with velocity"));
    // a target below the launch, and a missing one, give no flight
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "trigger_push without time\n"));
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "trigger_push without target entity nowhere\n"));
    // floor 1, pad 2, terrace 3
    const AasReachability *r = Link(2, 3, TRAV_JUMP_PAD);
    ASSERT_NE(r, nullptr) << StandIn_PrintText();
    EXPECT_EQ(r->travelTime, 250);
    // launch 4.125 up from the pad's centre, apex 295.875 higher: t = 0.86 s,
    // up 688, across 156 / t x 1.1 = 199.5
    EXPECT_NEAR(r->start[2], 4.125, 0.01);
    EXPECT_EQ(r->faceNumber, 688);
    EXPECT_EQ(r->edgeNumber, 199);
    EXPECT_NEAR(r->end[2], 64, 1);
    EXPECT_GT(r->end[0], 576);
    // the pad area gets no pair links of its own
    EXPECT_EQ(Link(2, 1), nullptr);
    EXPECT_NE(Link(1, 2, TRAV_WALK), nullptr);
    // an item on the terrace where the flight comes down is reached from the pad
    Vec3 mins = {-15, -15, -15}, maxs = {15, 15, 15};
    EXPECT_EQ(AAS_JumpPadLandingArea(r->end, mins, maxs), 2);
    Vec3 far = {1000, 400, 140};
    EXPECT_EQ(AAS_JumpPadLandingArea(far, mins, maxs), 0);
}

TEST_F(ReachLinksTest, Elevators) {
    Calculate("lift");
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "func_plat without model\n"));
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "func_plat with invalid model number\n"));
    // floor 1, shaft 2, landing 3: height 136 - 8 = 128 at 200: 100 x 128 / 200 + 50
    const AasReachability *r = Link(1, 3, TRAV_ELEVATOR);
    ASSERT_NE(r, nullptr) << StandIn_PrintText();
    EXPECT_EQ(r->travelTime, 114);
    EXPECT_EQ(r->faceNumber, 1);
    EXPECT_EQ(r->edgeNumber, 128);
    // boarded 24 out from the plat, left on the landing
    EXPECT_LT(r->start[0], 255);
    EXPECT_GT(r->end[0], 320);
    EXPECT_GE(r->end[2], 128);
    EXPECT_EQ(CountType(TRAV_ELEVATOR), 1);
}

TEST_F(ReachLinksTest, BobbingPlatforms) {
    Calculate("bobber");
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "func_bobbing without model\n"));
    // floor 1, pit 2, terrace 3; the platform's top at 0 low, at 160 high:
    // up from the floor to the terrace only
    const AasReachability *r = Link(1, 3, TRAV_FUNC_BOB);
    ASSERT_NE(r, nullptr) << StandIn_PrintText();
    EXPECT_EQ(r->travelTime, 300);
    EXPECT_EQ(r->faceNumber, 1);
    EXPECT_EQ(r->edgeNumber, -32 * 65536 + 128);
    EXPECT_EQ(Link(3, 1, TRAV_FUNC_BOB), nullptr);
    EXPECT_EQ(CountType(TRAV_FUNC_BOB), 1);
}

TEST_F(ReachLinksTest, HorizontalBobbingPlatformsGoBothWays) {
    Calculate("bobberx");
    // floor 1, pit 2, terrace 3; boarded at x 336 and left at 592, and back
    const AasReachability *there = Link(1, 3, TRAV_FUNC_BOB), *back = Link(3, 1, TRAV_FUNC_BOB);
    ASSERT_NE(there, nullptr) << StandIn_PrintText();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(there->faceNumber, 1 * 65536 + 1);
    EXPECT_EQ(there->edgeNumber, 336 * 65536 + 592);
    EXPECT_EQ(back->edgeNumber, 592 * 65536 + 336);
    EXPECT_EQ(CountType(TRAV_FUNC_BOB), 2);
}

}  // namespace
