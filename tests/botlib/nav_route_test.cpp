// Clustering, routing and travel times, route prediction, alternative goals and
// the route cache file, on the worlds written by tools/mkaas.py. Travel times
// are worked out by hand from the worlds' geometry (navworlds.py).
#include "nav_fixture.h"

#include <vector>

namespace {

// The medium of an area is a travel flag as well as the kind of move, so these queries over dry
// floor pass TFLAG_AIR beside TFLAG_WALK.
constexpr int WALK = TFLAG_WALK | TFLAG_AIR;

// Puts both areas first, while the library takes the origin between them. A null origin leaves out
// the way from a point to the first link. The result is 0 without a route and 1 from an area to
// itself.
int Time(BotLibExportTable *bl, int from, int to, int flags = WALK, const float *origin = nullptr) {
    return bl->AAS_TravelTimeToGoal(from, origin, to, flags);
}

// ---------------------------------------------------------------------------
// Clustering

TEST_F(NavTest, ClustersOfAFileAreKeptUnlessForced) {
    LoadWorld("tworooms");
    EXPECT_FALSE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "clusters created"));
    bl->BotLibSetVariable("forceclustering", "1");
    Install("tworooms");
    ASSERT_EQ(bl->BotLoadMap("tworooms"), BOTLIB_OK);
    // Cleared after the load, so the lines expected below can only come from the frame, which does
    // the clustering.
    StandIn_ClearPrints();
    ASSERT_EQ(bl->BotStartFrame(2), 0);
    // The counts include the unused entry 0: 1 portal means no real one, and 2 clusters mean a
    // single cluster holding both rooms.
    for (const char *line : {"     0 forced portal areas\n", "\r     0 possible portal areas\n",
                             "     1 portals created\n", "     2 clusters created\n",
                             "cluster 1 has 2 reachability areas\n", "     2 total reachability areas\n",
                             "    18 AAS memory/CPU usage (the lower the better)\n",
                             "maps/tworooms.aas written successfully\n"})
        EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, line)) << line << StandIn_PrintText();
    EXPECT_EQ(Time(bl, 1, 2), Time(bl, 1, 2));
    EXPECT_GT(Time(bl, 1, 2), 1);
}

TEST_F(NavTest, CrouchGapBecomesAPossiblePortal) {
    Install("crouchgap");
    ASSERT_EQ(bl->BotLoadMap("crouchgap"), BOTLIB_OK);
    StandIn_ClearPrints();
    ASSERT_EQ(bl->BotStartFrame(1), 0);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "\r     1 possible portal areas\n")) << StandIn_PrintText();
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "     2 portals created\n"));
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "     3 clusters created\n"));
    EXPECT_TRUE(aasworld.areaSettings[2].contents & NAV_CONTENTS_POSSIBLEPORTAL);
    EXPECT_TRUE(aasworld.areaSettings[2].contents & NAV_CONTENTS_ROUTEPORTAL);
    // A portal area lies in no single cluster. Its field holds the portal's number negated, so -1
    // leads to portals[1], whose front and back are the clusters on its two sides.
    EXPECT_EQ(aasworld.areaSettings[2].cluster, -1);
    EXPECT_EQ(aasworld.portals[1].frontCluster, 1);
    EXPECT_EQ(aasworld.portals[1].backCluster, 2);
    // the file was written back with its clusters and loads as it is now
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "maps/crouchgap.aas written successfully\n"));
    EXPECT_GT(Time(bl, 1, 3), 1);
}

// A portal record has room for a front and a back cluster only, so the forced portal, area 1,
// cannot stay one between three. It loses its flag and the areas join: with entry 0 counted, the
// messages stand for no portal and one cluster, in which 2 and 3 still reach each other.
TEST_F(NavTest, PortalBetweenThreeClustersIsRemoved) {
    Install("threeway");
    ASSERT_EQ(bl->BotLoadMap("threeway"), BOTLIB_OK);
    StandIn_ClearPrints();
    ASSERT_EQ(bl->BotStartFrame(1), 0);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "     1 forced portal areas\n"));
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "\r     1")) << StandIn_PrintText();
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "     1 portals created\n"));
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "     2 clusters created\n"));
    EXPECT_FALSE(aasworld.areaSettings[1].contents & NAV_CONTENTS_CLUSTERPORTAL);
    EXPECT_GT(Time(bl, 2, 3), 1);
}

// The library's clusters of the unclustered three rooms equal the generator's.
TEST_F(NavTest, LibraryClustersMatchTheGenerator) {
    LoadWorld("three");
    // Copied out, as loading the next map replaces the arrays that aasworld points to.
    std::vector<AasAreaSettings> expected(aasworld.areaSettings, aasworld.areaSettings + aasworld.numAreas);
    std::vector<AasPortal> portals(aasworld.portals, aasworld.portals + aasworld.numPortals);
    std::vector<AasCluster> clusters(aasworld.clusters, aasworld.clusters + aasworld.numClusters);
    Install("threeunclustered");
    ASSERT_EQ(bl->BotLoadMap("threeunclustered"), BOTLIB_OK);
    ASSERT_EQ(bl->BotStartFrame(2), 0);
    // These are ASSERTs because the loop and the memcmp calls below use the same counts to index
    // both the copies and the new world.
    ASSERT_EQ(aasworld.numAreas, (int)expected.size());
    ASSERT_EQ(aasworld.numPortals, (int)portals.size());
    ASSERT_EQ(aasworld.numClusters, (int)clusters.size());
    for (int i = 1; i < aasworld.numAreas; i++) {
        EXPECT_EQ(aasworld.areaSettings[i].cluster, expected[(size_t)i].cluster) << i;
        // Portal areas hold a negative number here, so their clusterAreaNumber is left out of the
        // comparison.
        if (expected[(size_t)i].cluster > 0) {
            EXPECT_EQ(aasworld.areaSettings[i].clusterAreaNumber, expected[(size_t)i].clusterAreaNumber) << i;
        }
    }
    EXPECT_EQ(memcmp(aasworld.portals, portals.data(), portals.size() * sizeof(AasPortal)), 0);
    EXPECT_EQ(memcmp(aasworld.clusters, clusters.data(), clusters.size() * sizeof(AasCluster)), 0);
    // in every cluster the areas with reachabilities come first
    for (int i = 1; i < aasworld.numAreas; i++) {
        const AasAreaSettings &s = aasworld.areaSettings[i];
        if (s.cluster > 0 && s.numReachableAreas) {
            // Numbers in a cluster start at 0, so with 3 reachability areas those areas take 0, 1
            // and 2.
            EXPECT_LT(s.clusterAreaNumber, aasworld.clusters[s.cluster].numReachabilityAreas);
        }
    }
}

// ---------------------------------------------------------------------------
// Travel times

TEST_F(NavTest, TravelTimesInOneCluster) {
    // west 0..100, middle 100..400 (300 long), east 400..500; walks at x 100 and 400
    LoadWorld("corridor");
    Vec3 a = {100, 32, 0}, b = {400, 32, 0};
    // Walking works out at 0.33 a unit: 300 * 0.33 = 99. Fractions are dropped, so the 55.5 units
    // from the origin below, 18.3, count as 18.
    EXPECT_EQ(AAS_CrossingTime(2, a, b), 99);
    EXPECT_EQ(Time(bl, 2, 2), 1);
    // 1 at the goal, + walk 1 into it, + 99 across the middle, + walk 1 into the middle
    EXPECT_EQ(Time(bl, 1, 3), 102);
    EXPECT_EQ(bl->AAS_TravelTimeToGoal(3, nullptr, 1, WALK), 102);
    Vec3 origin = {50, 32, 24};   // 55.5 units from the west walk's start: 18 more
    EXPECT_EQ(Time(bl, 1, 3, WALK, origin), 120);
    // The result is an index into the reachabilities, where 1 is the first real one. In the goal
    // area itself there is no link to take and it is 0, although the travel time there is 1.
    EXPECT_EQ(AAS_FirstReachabilityToGoal(1, origin, 3, WALK), 1);
    EXPECT_EQ(AAS_FirstReachabilityToGoal(3, origin, 3, WALK), 0);
    // Has to be checked before the queries that fail further down, since one of those goes on to
    // the portals and raises this counter.
    EXPECT_EQ(aasworld.portalCacheUpdates, 0);   // one cluster: area caches only
    EXPECT_EQ(AAS_CountCaches(0), 0);
    EXPECT_GE(aasworld.areaCacheUpdates, 1);
    // another set of travel flags makes another cache for the same goal
    int before = AAS_CountCaches(1);
    EXPECT_EQ(Time(bl, 1, 3, WALK | TFLAG_JUMP), 102);
    EXPECT_EQ(AAS_CountCaches(1), before + 1);
    EXPECT_EQ(Time(bl, 1, 3, TFLAG_AIR), 0);   // walking not allowed
    // The corridor has areas 1 to 3; area 0 and a number past the end give 0, like a missing
    // route.
    EXPECT_EQ(Time(bl, 0, 3), 0);
    EXPECT_EQ(Time(bl, 1, 4), 0);
    StandIn_ClearPrints();
    EXPECT_EQ(bl->AAS_EnableRoutingArea(9, 1), 0);
    EXPECT_TRUE(standIn.prints.empty());   // only with bot_developer
    StandIn_ClearPrints();
    AAS_PrintRoutingCounters();
    // a route the area cache does not find is looked for across portals
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "1 portal cache updates\n")) << StandIn_PrintText();
}

TEST_F(NavTest, CrouchingCostsMore) {
    LoadWorld("crouchway");
    Vec3 a = {100, 32, 0}, b = {400, 32, 0};
    // Crouching works out at 1.3 a unit: 300 * 1.3 = 390, against 99 for walking. The route adds 1
    // at the goal and 1 for each of the two links, which makes 393.
    EXPECT_EQ(AAS_CrossingTime(2, a, b), 390);
    EXPECT_EQ(Time(bl, 1, 3), 393);
}

TEST_F(NavTest, DisablingTheOnlyPath) {
    LoadWorld("corridor");
    // Asked first so that the route is already cached: the 0 after disabling area 2 then shows
    // that the old answer is no longer used.
    ASSERT_EQ(Time(bl, 1, 3), 102);
    EXPECT_EQ(bl->AAS_EnableRoutingArea(2, -1), 1);   // only asks
    // Each call returns the state from before it, not the new one. That is why disabling gives 1
    // the first time and 0 the second, and enabling gives 0.
    EXPECT_EQ(bl->AAS_EnableRoutingArea(2, 0), 1);
    EXPECT_EQ(Time(bl, 1, 3), 0);
    EXPECT_EQ(bl->AAS_EnableRoutingArea(2, 0), 0);
    EXPECT_EQ(bl->AAS_EnableRoutingArea(2, 1), 0);
    EXPECT_EQ(Time(bl, 1, 3), 102);
}

TEST_F(NavTest, DoNotEnterAreas) {
    Install("corridor");
    ASSERT_EQ(bl->BotLoadMap("corridor"), BOTLIB_OK);
    aasworld.areaSettings[3].contents |= NAV_CONTENTS_DONOTENTER;   // before routing is set up
    ASSERT_EQ(bl->BotStartFrame(1), 0);
    EXPECT_EQ(Time(bl, 1, 3), 102);   // a do-not-enter goal is still reached
    // Starting inside a do-not-enter area is no obstacle either; the mark counts only for areas
    // passed on the way.
    EXPECT_EQ(Time(bl, 3, 1), 102);
    // Loading again brings back fresh area settings, so the mark on area 3 is gone before area 2
    // gets one.
    Install("corridor");
    ASSERT_EQ(bl->BotLoadMap("corridor"), BOTLIB_OK);
    aasworld.areaSettings[2].contents |= NAV_CONTENTS_DONOTENTER;
    ASSERT_EQ(bl->BotStartFrame(2), 0);
    EXPECT_EQ(Time(bl, 1, 3), 0);   // but not passed through
    EXPECT_EQ(Time(bl, 1, 3, WALK | TFLAG_DO_NOT_ENTER), 102);
}

TEST_F(NavTest, TravelAcrossClustersUsesThePortalCache) {
    LoadWorld("three");   // r1 | p1 | r2 | p2 | r3
    int t = Time(bl, 1, 5);
    EXPECT_GT(t, 0);
    // AAS_CountCaches(0) counts the portal caches and AAS_CountCaches(1) the area caches. One goal
    // with one set of flags needs a single portal cache, but area caches in more than one cluster.
    EXPECT_EQ(AAS_CountCaches(0), 1);
    EXPECT_EQ(aasworld.portalCacheUpdates, 1);
    EXPECT_GE(AAS_CountCaches(1), 2);
    int areaUpdates = aasworld.areaCacheUpdates;
    EXPECT_EQ(Time(bl, 1, 5), t);   // a cached answer
    EXPECT_EQ(aasworld.areaCacheUpdates, areaUpdates);
    EXPECT_EQ(AAS_FirstReachabilityToGoal(1, nullptr, 5, WALK), aasworld.areaSettings[1].firstReachableArea);
    EXPECT_GT(Time(bl, 2, 5), 0);   // from a portal
    EXPECT_GT(Time(bl, 5, 2), 0);   // to a portal two clusters away
    EXPECT_GT(Time(bl, 1, 4), Time(bl, 1, 2));
    EXPECT_LT(Time(bl, 3, 5), t);
    // disabling the middle room cuts the route; enabling it restores the time
    EXPECT_EQ(bl->AAS_EnableRoutingArea(3, 0), 1);
    EXPECT_EQ(Time(bl, 1, 5), 0);
    EXPECT_EQ(bl->AAS_EnableRoutingArea(3, 1), 0);
    // The same time must come back after the area is enabled, so the failed answer in between may
    // not stay cached.
    EXPECT_EQ(Time(bl, 1, 5), t);
}

TEST_F(NavTest, RoutePrediction) {
    LoadWorld("corridor");
    AasPredictRoute route;
    Vec3 origin = {50, 32, 24};
    // After the travel flags come the limits on steps and on time, where 0 means no limit, then
    // the stop events, and then the contents, travel flags and area that these events watch for.
    ASSERT_EQ(bl->AAS_PredictRouteToGoal(&route, 1, origin, 3, WALK, 0, 0, ROUTE_STOP_ENTER_AREA, 0, 0, 3), 1);
    EXPECT_EQ(route.stopEvent, ROUTE_STOP_ENTER_AREA);
    EXPECT_EQ(route.endArea, 3);
    EXPECT_EQ(route.endPos[0], 400);   // the start of the last reachability
    // The stop comes before the cost of the last step is added: 18 to the first link and 1 for it,
    // without the 99 across the middle, though endPos is already at its far end.
    EXPECT_EQ(route.time, 18 + 1);

    ASSERT_EQ(bl->AAS_PredictRouteToGoal(&route, 1, origin, 3, WALK, 0, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(route.stopEvent, 0);
    EXPECT_EQ(route.endArea, 3);
    // This is 119, one less than the 120 of AAS_TravelTimeToGoal, because the prediction does not
    // count the 1 at the goal.
    EXPECT_EQ(route.time, 18 + 1 + 99 + 1);
    // Running into a limit makes the prediction fail: the way needs two links, and the 18 to the
    // first one is already more than a time limit of 10.
    EXPECT_EQ(bl->AAS_PredictRouteToGoal(&route, 1, origin, 3, WALK, 1, 0, 0, 0, 0, 0), 0);   // one step only
    EXPECT_EQ(bl->AAS_PredictRouteToGoal(&route, 1, origin, 3, WALK, 0, 10, 0, 0, 0, 0), 0);  // too slow
    EXPECT_EQ(bl->AAS_PredictRouteToGoal(&route, 1, origin, 1, WALK, 0, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(bl->AAS_PredictRouteToGoal(&route, 1, origin, 3, WALK, -1, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(bl->AAS_PredictRouteToGoal(&route, 1, origin, 3, TFLAG_AIR, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(route.stopEvent, ROUTE_STOP_NO_ROUTE);
}

TEST_F(NavTest, RoutePredictionStopsAtContentsAndTravelTypes) {
    LoadWorld("water");   // pool 1 (water), air 2 above it, ledge 3 beside it
    constexpr int flags = TFLAG_WALK_OFF_LEDGE | TFLAG_WATER_JUMP | TFLAG_SWIM | TFLAG_AIR | TFLAG_WATER;
    AasPredictRoute route;
    // 24 above the ledge's floor at 80, the same height the other start points have over a floor
    // at 0.
    Vec3 origin = {300, 128, 104};
    ASSERT_EQ(bl->AAS_PredictRouteToGoal(&route, 3, origin, 1, flags, 0, 0, ROUTE_STOP_ENTER_CONTENTS,
                                         NAV_CONTENTS_WATER, 0, 0), 1);
    EXPECT_EQ(route.stopEvent, ROUTE_STOP_ENTER_CONTENTS);
    EXPECT_EQ(route.endArea, 1);
    EXPECT_EQ(route.endContents, NAV_CONTENTS_WATER);
    ASSERT_EQ(bl->AAS_PredictRouteToGoal(&route, 3, origin, 1, flags, 0, 0, ROUTE_STOP_TRAVEL_TYPE, 0,
                                         TFLAG_WALK_OFF_LEDGE, 0), 1);
    EXPECT_EQ(route.stopEvent, ROUTE_STOP_TRAVEL_TYPE);
    // A travel type stop comes before the link is used, so the route ends in the area being left,
    // at the start of the link. The contents stop above names the area entered instead.
    EXPECT_EQ(route.endArea, 3);
    EXPECT_EQ(route.endTravelFlags, TFLAG_WALK_OFF_LEDGE);
    EXPECT_EQ(route.endPos[0], 262);
    // the walk off the ledge passes through the air above the pool
    int reach = AAS_FirstReachabilityToGoal(3, origin, 1, flags);
    // Must be a real link, as it indexes the arrays below; 0 would mean that there is none.
    ASSERT_GT(reach, 0);
    // The areas a link passes through are a run in reachAreas: reachAreaFirst is where it begins
    // and reachAreaCount how many there are.
    EXPECT_EQ(aasworld.reachAreaCount[reach], 2);
    EXPECT_EQ(aasworld.reachAreas[aasworld.reachAreaFirst[reach]], 2);
    // swimming costs the distance itself
    Vec3 a = {0, 0, 10}, b = {100, 0, 10};
    EXPECT_EQ(AAS_CrossingTime(1, a, b), 100);
    EXPECT_EQ(AAS_AreaTravelFlags(1), TFLAG_WATER);
}

TEST_F(NavTest, ReachabilityQueries) {
    LoadWorld("ladder");
    AasReachability r;
    AAS_CopyReachability(1, &r);
    EXPECT_EQ(r.areaNumber, 2);
    EXPECT_EQ(r.travelType, TRAV_LADDER);
    // An index out of range clears the record: r still held area 2 from the call before, so a 0
    // shows that it was overwritten.
    AAS_CopyReachability(99, &r);
    EXPECT_EQ(r.areaNumber, 0);
    // Walks the links of one area: pass 0 for the first, then the last result, until 0 comes back.
    // A number from before the area's own links, such as 1 for area 2, is reported as fatal.
    EXPECT_EQ(AAS_NextAreaReachability(1, 0), 1);
    EXPECT_EQ(AAS_NextAreaReachability(1, 1), 0);
    EXPECT_EQ(AAS_NextAreaReachability(2, 0), 2);
    StandIn_ClearPrints();
    EXPECT_EQ(AAS_NextAreaReachability(2, 1), 0);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_FATAL, "reachnum < settings->firstreachableara"));
    EXPECT_EQ(AAS_NextAreaReachability(5, 0), 0);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "AAS_NextAreaReachability: areanum 5 out of range\n"));
    EXPECT_EQ(AAS_NextReachabilityOfMover(0, 7), 0);   // a jump pad is no mover
    aasworld.reachability[2].travelType = TRAV_FUNC_BOB;
    // The mover's model number is in the low 16 bits and the upper bits hold other data: 0x30007 &
    // 0xffff is 7, so the search for model 7 has to find this link.
    aasworld.reachability[2].faceNumber = 0x30007;
    EXPECT_EQ(AAS_NextReachabilityOfMover(0, 7), 2);
    EXPECT_EQ(AAS_NextReachabilityOfMover(2, 7), 0);
    // The team bits sit on top of the travel type, so they have to be split off before the type is
    // looked up, and are then added back as flags of their own.
    static const struct {
        int type, flag;
    } rows[] = {{TRAV_WALK, TFLAG_WALK},
                {TRAV_JUMP_PAD | TRAV_NOT_TEAM1, TFLAG_JUMP_PAD | TFLAG_NOT_TEAM1},
                {TRAV_FUNC_BOB | TRAV_NOT_TEAM2, TFLAG_FUNC_BOB | TFLAG_NOT_TEAM2},
                {0, TFLAG_INVALID}, {20, TFLAG_INVALID}, {32, TFLAG_INVALID}, {15, 0x8000}};
    for (const auto &row : rows)
        EXPECT_EQ(AAS_TravelTypeToFlag(row.type), row.flag) << row.type;
}

// ---------------------------------------------------------------------------
// Alternative goals

TEST_F(NavTest, AlternativeRouteGoals) {
    LoadWorld("detours");   // west 1 .. east 8; doorways 3 (north) and 6 (south)
    AasAlternativeGoal goals[4];
    Vec3 start = {64, 192, 24}, goal = {704, 192, 24};
    // The last argument chooses which areas may be candidates: 4, and 2 further down, lead to the
    // two doorways, while 1 admits all areas. The argument before it is the room in goals, and no
    // more than that many are returned.
    int n = bl->AAS_FindAlternativeRouteGoals(start, 1, goal, 8, WALK, goals, 4, 4);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(goals[0].areaNumber, 3);
    EXPECT_EQ(goals[1].areaNumber, 6);
    EXPECT_EQ(goals[0].origin[0], 384);
    int direct = Time(bl, 1, 8, WALK, start);
    EXPECT_EQ(goals[0].startTravelTime, Time(bl, 1, 3, WALK, start));
    EXPECT_EQ(goals[0].goalTravelTime, Time(bl, 3, 8));
    // S + G - D, never below 0 (S counts the start point, G does not)
    int extra = goals[0].startTravelTime + goals[0].goalTravelTime - direct;
    EXPECT_EQ(goals[0].extraTravelTime, extra > 0 ? extra : 0);
    EXPECT_EQ(bl->AAS_FindAlternativeRouteGoals(start, 1, goal, 8, WALK, goals, 1, 4), 1);
    EXPECT_EQ(goals[0].areaNumber, 3);
    EXPECT_EQ(bl->AAS_FindAlternativeRouteGoals(start, 1, goal, 8, WALK, goals, 4, 2), 2);
    // Both a goal in the start area and a start in area 0 give no alternatives.
    EXPECT_EQ(bl->AAS_FindAlternativeRouteGoals(start, 1, start, 1, WALK, goals, 4, 1), 0);
    EXPECT_EQ(bl->AAS_FindAlternativeRouteGoals(start, 0, goal, 8, WALK, goals, 4, 1), 0);
    // every area: the candidates touch each other round the ring and make one group
    EXPECT_EQ(bl->AAS_FindAlternativeRouteGoals(start, 1, goal, 8, WALK, goals, 4, 1), 1);
}

// ---------------------------------------------------------------------------
// Route cache file

struct CacheFile {
    std::string bytes;
    // Offsets of the records after the 32-byte header.
    std::vector<size_t> records() const {
        std::vector<size_t> out;
        // Needs 12 bytes for a record because the size is at offset 8 and takes 4. That size
        // covers the whole record: the first is at 32, and if it is 100 bytes long the next is at
        // 132. The sizes must be positive, as they alone move the loop on.
        for (size_t at = 32; at + 12 <= bytes.size();) {
            int32_t size;
            // Copied with memcpy because records need not be aligned: a size of 88 + 3n with n = 3
            // is 97, which puts the second record at 129.
            memcpy(&size, bytes.data() + at + 8, 4);
            out.push_back(at);
            at += (size_t)size;
        }
        return out;
    }
    void set32(size_t at, int32_t v) { memcpy(&bytes[at], &v, 4); }
};

// SaveThree fills the caches, notes how many there are and has them written to maps/three.rcd. A
// test may then change that file or the navigation file before Reload loads the map of the same
// name, and the frame after the load reads the dump back.
class RouteCacheTest : public NavTest {
  protected:
    int portalCaches = 0, areaCaches = 0;
    // Asks for every ordered pair of areas just to fill the caches; the times are thrown away.
    void QueryAll() {
        for (int a = 1; a < aasworld.numAreas; a++)
            for (int b = 1; b < aasworld.numAreas; b++)
                Time(bl, a, b);
    }
    // Computes every route of the three rooms and saves the caches.
    std::string SaveThree() {
        LoadWorld("three");
        QueryAll();
        portalCaches = AAS_CountCaches(0);
        areaCaches = AAS_CountCaches(1);
        bl->BotLibSetVariable("saveroutingcache", "1");
        StandIn_ClearPrints();
        // The save happens in the frame after the variable is set. EXPECT is used because gtest's
        // ASSERT macros return without a value, which a function returning a string cannot do.
        EXPECT_EQ(bl->BotStartFrame(2), 0);
        EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "\nroute cache written to maps/three.rcd\n"));
        return StandIn_ReadFile("maps/three.rcd");
    }
    void Reload() {
        // Leaves only the messages of this reload to be checked. A failing ASSERT below ends
        // Reload alone, and the calling test goes on.
        StandIn_ClearPrints();
        ASSERT_EQ(bl->BotLoadMap("three"), BOTLIB_OK);
        ASSERT_EQ(bl->BotStartFrame(3), 0);
    }
};

TEST_F(RouteCacheTest, SavedAndReloadedWithoutRecomputation) {
    std::string file = SaveThree();
    int total = 0;
    // The caches of both kinds hang in one list by age, so following timeNext from the oldest adds
    // up all that was written.
    for (AasRoutingCache *c = aasworld.oldestCache; c; c = c->timeNext)
        total += c->size;
    EXPECT_EQ((int)file.size(), 32 + total);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "written " + std::to_string(total) + " bytes of routing cache\n"));
    std::vector<int> times;
    for (int a = 1; a < aasworld.numAreas; a++)
        for (int b = 1; b < aasworld.numAreas; b++)
            times.push_back(Time(bl, a, b));
    Reload();
    EXPECT_EQ(AAS_CountCaches(0), portalCaches);
    EXPECT_EQ(AAS_CountCaches(1), areaCaches);
    size_t i = 0;
    for (int a = 1; a < aasworld.numAreas; a++)
        for (int b = 1; b < aasworld.numAreas; b++)
            EXPECT_EQ(Time(bl, a, b), times[i++]) << a << " " << b;
    // Checked after all the queries: zero updates mean that each answer came from the file and
    // none was computed again.
    EXPECT_EQ(aasworld.areaCacheUpdates, 0);
    EXPECT_EQ(aasworld.portalCacheUpdates, 0);
}

TEST_F(RouteCacheTest, EmptyCacheIsOnlyTheHeader) {
    // No travel time is asked for, so there is no cache to save, yet the file is still written.
    LoadWorld("three");
    bl->BotLibSetVariable("saveroutingcache", "1");
    ASSERT_EQ(bl->BotStartFrame(2), 0);
    std::string file = StandIn_ReadFile("maps/three.rcd");
    ASSERT_EQ(file.size(), 32u);
    EXPECT_EQ(file.substr(0, 4), "MERC");
}

TEST_F(RouteCacheTest, AnotherNavigationFileIgnoresTheCache) {
    std::string file = SaveThree();
    // Puts the detours world under the name of the three rooms, so the dump on disk no longer
    // belongs to the navigation file.
    Install("detours", "three");   // a rebuilt navigation file: other areas
    Reload();
    // A dump of another world is passed over without a fatal message, unlike a damaged one.
    EXPECT_FALSE(StandIn_Printed(BOTLIB_PRINT_FATAL, "rcd"));
    EXPECT_EQ(AAS_CountCaches(0) + AAS_CountCaches(1), 0);
}

TEST_F(RouteCacheTest, DamagedFilesAreNotTrusted) {
    CacheFile saved{SaveThree()};
    std::vector<size_t> recs = saved.records();
    ASSERT_EQ((int)recs.size(), portalCaches + areaCaches);
    // Portal caches are written before the area caches, so the record at index portalCaches is the
    // first area cache.
    size_t areaRecord = recs[(size_t)portalCaches];
    // Each row breaks one field. In the header the ident is at 0, the version at 4 and the record
    // count at 28; in a record the type is at 0, the size at 8, the cluster at 12 and the goal at
    // 16. A size of 89 is wrong because 89 - 88 = 1 does not divide by 3.
    struct Row {
        const char *what;
        const char *message;
        // A plain function pointer takes only lambdas without captures, so the record offsets are
        // handed in as arguments.
        void (*change)(CacheFile &, size_t first, size_t area);
    } rows[] = {
        {"ident", "maps/three.rcd is not a route cache dump\n", [](CacheFile &f, size_t, size_t) { f.bytes[0] = 'X'; }},
        {"version", "route cache dump has wrong version 3, should be 2\n",
         [](CacheFile &f, size_t, size_t) { f.set32(4, 3); }},
        {"size 5", "is damaged", [](CacheFile &f, size_t first, size_t) { f.set32(first + 8, 5); }},
        {"size past the file", "is damaged", [](CacheFile &f, size_t first, size_t) { f.set32(first + 8, 1000000000); }},
        {"size not 88 + 3n", "is damaged", [](CacheFile &f, size_t first, size_t) { f.set32(first + 8, 89); }},
        {"type", "is damaged", [](CacheFile &f, size_t first, size_t) { f.bytes[first] = 1; }},
        {"cluster", "is damaged", [](CacheFile &f, size_t, size_t area) { f.set32(area + 12, 99); }},
        {"goal", "is damaged", [](CacheFile &f, size_t, size_t area) { f.set32(area + 16, -1); }},
        {"truncated", "is damaged", [](CacheFile &f, size_t, size_t) { f.bytes.resize(f.bytes.size() - 10); }},
        {"count", "is damaged", [](CacheFile &f, size_t, size_t) { f.set32(28, 1000); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        CacheFile f = saved;
        row.change(f, recs[0], areaRecord);
        StandIn_WriteFile("maps/three.rcd", f.bytes);
        Reload();
        EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_FATAL, row.message)) << StandIn_PrintText();
        // One bad record discards the whole dump: in the truncated file the earlier records are
        // intact, and still no cache is kept.
        EXPECT_EQ(AAS_CountCaches(0) + AAS_CountCaches(1), 0);
        EXPECT_GT(Time(bl, 1, 5), 0);   // routing still works, computing on demand
    }
    // a stored index past its area's reachabilities is not followed
    CacheFile f = saved;
    int32_t n;
    memcpy(&n, f.bytes.data() + areaRecord + 8, 4);
    // A record is 88 bytes, then n times of 2 bytes, then n link indexes of 1 byte. A size of 100
    // gives n = (100 - 88) / 3 = 4, with the indexes at 88 + 2 * 4 = 96 to 99.
    n = (n - 88) / 3;
    // Only the indexes change and the size still fits, so this has to be caught when a route is
    // looked up.
    for (int i = 0; i < n; i++)
        f.bytes[areaRecord + 88 + 2 * (size_t)n + (size_t)i] = (char)200;
    StandIn_WriteFile("maps/three.rcd", f.bytes);
    Reload();
    for (int a = 1; a < aasworld.numAreas; a++)
        for (int b = 1; b < aasworld.numAreas; b++) {
            // The answer is either 0 or one of the area's own links: with the first at 3 and two
            // of them, only 3 and 4 will do.
            int reach = AAS_FirstReachabilityToGoal(a, nullptr, b, WALK);
            EXPECT_TRUE(reach == 0 || (reach >= aasworld.areaSettings[a].firstReachableArea &&
                                       reach < aasworld.areaSettings[a].firstReachableArea +
                                                   aasworld.areaSettings[a].numReachableAreas));
        }
}

}  // namespace
