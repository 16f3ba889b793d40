// Clustering: splits the areas into clusters joined by reachabilities and
// separated only by portal areas, after finding the possible portals (narrow
// passages where the allowed presence types shrink). Runs when the navigation
// file has no clusters or clustering is forced.
#include "botlib/navigation/aas_local.h"

#include <string.h>

// Builds the cluster data in the shared aasworld tables, with AAS_BuildClusters as the driver.
// Portal candidates are flagged first; then each attempt makes one portal record per flagged area,
// floods clusters that stop at those areas, and tests that every portal got two clusters. The flag
// in an area's contents is what steers the attempts: a failing portal loses it and the next
// attempt starts from empty tables. An area's cluster is positive for a cluster, negative for a
// portal number and 0 for neither, so entry 0 of the cluster and portal arrays stays reserved.
constexpr int AAS_MAX_CLUSTERS = 65536;
constexpr int AAS_MAX_PORTALS = 65536;
constexpr int AAS_MAX_PORTALINDEXSIZE = 65536;
constexpr int MAX_PORTALAREAS = 1024;

// Yields the raw flag bit, so the result is to be tested for zero and not compared with 1.
static int AAS_IsPortalArea(int area) {
    return aasworld.areaSettings[area].contents & NAV_CONTENTS_CLUSTERPORTAL;
}

// The driver compares this count before and after an attempt to see whether the attempt removed a
// portal.
static int AAS_PortalAreaCount(void) {
    int count = 0;
    for (int i = 1; i < aasworld.numAreas; i++)
        if (AAS_IsPortalArea(i))
            count++;
    return count;
}

// ---------------------------------------------------------------------------
// [SECTION] Finding clusters

// Adds cluster K to the portal of area A; 0 when that would make the portal
// separate more than two clusters (the area then stops being a portal).
static int AAS_UpdatePortal(int area, int cluster) {
    // A 0 result ends the whole attempt, because clusters already built have counted this area as
    // a portal. The driver then starts over with the flag gone.
    AasWorld &w = aasworld;
    int number;
    for (number = 1; number < w.numPortals; number++)
        if (w.portals[number].areaNumber == area)
            break;
    if (number >= w.numPortals) {
        AAS_FatalPrint("no portal of area %d\n", area);
        return 1;
    }
    AasPortal &portal = w.portals[number];
    // The flood can arrive at one portal over several reachabilities. Returning here keeps the
    // portal from being listed twice in the cluster's part of portalIndex.
    if (portal.frontCluster == cluster || portal.backCluster == cluster)
        return 1;
    if (!portal.frontCluster) {
        portal.frontCluster = cluster;
    } else if (!portal.backCluster) {
        portal.backCluster = cluster;
    } else {
        w.areaSettings[area].contents &= ~NAV_CONTENTS_CLUSTERPORTAL;
        BotLogPrintf("portal area %d is separating more than two clusters\r\n", area);
        return 0;
    }
    AasCluster &c = w.clusters[cluster];
    if (w.portalIndexSize >= AAS_MAX_PORTALINDEXSIZE) {
        AAS_FatalPrint("AAS_MAX_PORTALINDEXSIZE\n");
        return 1;
    }
    // The minus sign tells a portal from an ordinary member: portal 5 is stored as -5, which the
    // flood's test for another positive cluster lets through, so the second cluster can still
    // claim it.
    w.areaSettings[area].cluster = -number;
    // Clusters are built one after another, so the new entry is this cluster's next.
    w.portalIndex[c.firstPortal + c.numPortals] = number;
    w.portalIndexSize++;
    c.numPortals++;
    return 1;
}

// Floods cluster K from area A along reachabilities, depth first in the
// order of each area's reachabilities, with an explicit stack (a recursion
// as deep as the area count would not fit the host stack).
static int AAS_FloodClusterAreas(int start, int cluster, int32_t *stack) {
    // Returns 0 when the attempt can't be used: an area number out of range, contact with another
    // cluster, or a portal refused by AAS_UpdatePortal.
    AasWorld &w = aasworld;
    int depth = 0;
    stack[depth++] = start;
    while (depth > 0) {
        int area = stack[--depth];
        if (area <= 0 || area >= w.numAreas) {
            AAS_FatalPrint("AAS_FloodClusterAreas_r: areanum out of range\n");
            return 0;
        }
        AasAreaSettings &s = w.areaSettings[area];
        // An area may be pushed several times before it is popped; the later copies end here, so
        // its reachabilities are pushed only once.
        if (s.cluster == cluster)
            continue;
        if (s.cluster > 0) {
            AAS_FatalPrint("cluster %d touched cluster %d at area %d\n", cluster, s.cluster, area);
            return 0;
        }
        // The flood notes the portal but does not push its reachabilities, and this is what keeps
        // the clusters on its two sides apart.
        if (s.contents & NAV_CONTENTS_CLUSTERPORTAL) {
            if (!AAS_UpdatePortal(area, cluster))
                return 0;
            continue;
        }
        s.cluster = cluster;
        // This number is provisional. AAS_NumberClusterAreas later overwrites it, along with the
        // cluster's numAreas.
        s.clusterAreaNumber = w.clusters[cluster].numAreas++;
        // Reversed, so the first reachability is followed first.
        for (int i = s.numReachableAreas - 1; i >= 0; i--)
            stack[depth++] = w.reachability[s.firstReachableArea + i].areaNumber;
    }
    return 1;
}

// Accepts a target in any cluster, not just the current one. That is enough because each earlier
// cluster was grown until no free area reached it, so a hit now leads into the one being built.
static int AAS_ReachesClusteredArea(int area) {
    const AasAreaSettings &s = aasworld.areaSettings[area];
    for (int i = 0; i < s.numReachableAreas; i++) {
        int target = aasworld.reachability[s.firstReachableArea + i].areaNumber;
        if (!AAS_IsPortalArea(target) && aasworld.areaSettings[target].cluster)
            return 1;
    }
    return 0;
}

// Pulls in the areas that only lead into the cluster (one-way drops).
static int AAS_GrowCluster(int cluster, int32_t *stack) {
    // After each hit the scan begins again at area 1, since the flood may have made a
    // lower-numbered area qualify. It ends because each flood puts at least its starting area into
    // the cluster.
    for (;;) {
        int found = 0;
        for (int i = 1; i < aasworld.numAreas; i++) {
            const AasAreaSettings &s = aasworld.areaSettings[i];
            if (s.cluster || AAS_IsPortalArea(i) || !AAS_ReachesClusteredArea(i))
                continue;
            if (!AAS_FloodClusterAreas(i, cluster, stack))
                return 0;
            found = 1;
            break;
        }
        if (!found)
            return 1;
    }
}

// A portal belongs to two clusters and so has two numbers: slot 0 for the front cluster, slot 1
// for the back one.
static void AAS_SetPortalClusterArea(int portalNumber, int cluster, int number) {
    AasPortal &p = aasworld.portals[portalNumber];
    p.clusterAreaNumber[p.frontCluster == cluster ? 0 : 1] = number;
}

// Areas with reachabilities get the lowest cluster area numbers.
static void AAS_NumberClusterAreas(int cluster) {
    // Pass 0 numbers members and then portals that have reachabilities, pass 1 those without. With
    // 3 such members, 1 such portal and 2 members without, the numbers are 0 to 2, 3, and 4 to 5,
    // giving numReachabilityAreas 4 and numAreas 6. The portals need their own loop because their
    // cluster field is negative and never matches.
    AasWorld &w = aasworld;
    AasCluster &c = w.clusters[cluster];
    int number = 0;
    for (int pass = 0; pass < 2; pass++) {
        int withReach = pass == 0;
        for (int i = 1; i < w.numAreas; i++) {
            AasAreaSettings &s = w.areaSettings[i];
            if (s.cluster == cluster && (s.numReachableAreas > 0) == withReach)
                s.clusterAreaNumber = number++;
        }
        for (int i = 0; i < c.numPortals; i++) {
            int portal = w.portalIndex[c.firstPortal + i];
            int area = w.portals[portal].areaNumber;
            if ((w.areaSettings[area].numReachableAreas > 0) == withReach)
                AAS_SetPortalClusterArea(portal, cluster, number++);
        }
        if (withReach)
            c.numReachabilityAreas = number;
    }
    c.numAreas = number;
}

static int AAS_FindClusters(int32_t *stack) {
    AasWorld &w = aasworld;
    // Clears what an earlier attempt left behind; old cluster numbers would make areas look taken.
    for (int i = 1; i < w.numAreas; i++)
        w.areaSettings[i].cluster = 0;
    for (int i = 1; i < w.numAreas; i++) {
        const AasAreaSettings &s = w.areaSettings[i];
        // An area without reachabilities can't start a cluster. It joins one only when a flood
        // runs into it, and otherwise keeps cluster 0.
        if (s.cluster || AAS_IsPortalArea(i) || !s.numReachableAreas)
            continue;
        if (w.numClusters >= AAS_MAX_CLUSTERS) {
            AAS_FatalPrint("AAS_MAX_CLUSTERS\n");
            return 0;
        }
        int cluster = w.numClusters++;
        AasCluster &c = w.clusters[cluster];
        memset(&c, 0, sizeof(c));
        // The cluster's portal entries begin at the current end of portalIndex and stay
        // contiguous, because the next cluster starts only when this one is complete.
        c.firstPortal = w.portalIndexSize;
        if (!AAS_FloodClusterAreas(i, cluster, stack) || !AAS_GrowCluster(cluster, stack))
            return 0;
        AAS_NumberClusterAreas(cluster);
    }
    return 1;
}

static int AAS_CreatePortals(void) {
    // Relies on the driver having set numPortals to 1. Must run before the flood, as
    // AAS_UpdatePortal looks up records made here.
    AasWorld &w = aasworld;
    for (int i = 1; i < w.numAreas; i++) {
        if (!AAS_IsPortalArea(i))
            continue;
        if (w.numPortals >= AAS_MAX_PORTALS) {
            AAS_FatalPrint("AAS_MAX_PORTALS\n");
            return 0;
        }
        AasPortal &p = w.portals[w.numPortals++];
        memset(&p, 0, sizeof(p));
        p.areaNumber = i;
    }
    return 1;
}

static int AAS_TestPortals(void) {
    // Goes on after a failure, so one attempt can remove every one-sided portal at once. A portal
    // that no cluster touched is reported as lacking its front.
    int ok = 1;
    for (int i = 1; i < aasworld.numPortals; i++) {
        const AasPortal &p = aasworld.portals[i];
        const char *missing = !p.frontCluster ? "front" : !p.backCluster ? "back" : nullptr;
        if (!missing)
            continue;
        aasworld.areaSettings[p.areaNumber].contents &= ~NAV_CONTENTS_CLUSTERPORTAL;
        BotLogPrintf("portal area %d has no %s cluster\r\n", p.areaNumber, missing);
        ok = 0;
    }
    return ok;
}

// ---------------------------------------------------------------------------
// [SECTION] Possible portals

static int AAS_OtherSide(const AasFace &face, int area) {
    // Expects the given area to be on one side of the face; for any other area it would return the
    // front area.
    return face.frontArea == area ? face.backArea : face.frontArea;
}

static int AAS_InList(const int *list, int count, int value) {
    for (int i = 0; i < count; i++)
        if (list[i] == value)
            return 1;
    return 0;
}

// Whether the areas of a list are joined to each other through non-solid faces.
static int AAS_AreasConnected(const int *areas, int count) {
    // Floods from the first entry and follows only neighbours that are in the list. The count must
    // not exceed MAX_PORTALAREAS, the size of both buffers, and an empty list counts as not
    // connected.
    if (count <= 0)
        return 0;
    int reached[MAX_PORTALAREAS];
    uint8_t done[MAX_PORTALAREAS];
    memset(done, 0, sizeof(done));
    int numReached = 1;
    reached[0] = areas[0];
    done[0] = 1;
    for (int r = 0; r < numReached; r++) {
        const AasArea &a = aasworld.areas[reached[r]];
        for (int f = 0; f < a.numFaces; f++) {
            int faceNumber = aasworld.faceIndex[a.firstFace + f];
            const AasFace &face = aasworld.faces[faceNumber < 0 ? -faceNumber : faceNumber];
            if (face.faceFlags & NAV_FACE_SOLID)
                continue;
            int other = AAS_OtherSide(face, reached[r]);
            for (int i = 0; i < count; i++)
                if (!done[i] && areas[i] == other) {
                    done[i] = 1;
                    reached[numReached++] = other;
                }
        }
    }
    return numReached == count;
}

// A candidate passage and the areas on either side of it. Front is simply the side whose plane
// AAS_CheckPossiblePortal meets first, not a direction.
struct AasPortalGroup {
    int areas[MAX_PORTALAREAS];
    int numAreas;
    int frontAreas[MAX_PORTALAREAS];
    int numFrontAreas;
    int backAreas[MAX_PORTALAREAS];
    int numBackAreas;
};

static void AAS_CollectPortalGroup(AasPortalGroup *g, int start) {
    // The area list doubles as the queue, so areas added in the loop are expanded in turn. A group
    // may consist of the start alone.
    g->numAreas = 0;
    g->areas[g->numAreas++] = start;
    for (int i = 0; i < g->numAreas; i++) {
        int area = g->areas[i];
        int presence = aasworld.areaSettings[area].presenceType;
        const AasArea &a = aasworld.areas[area];
        for (int f = 0; f < a.numFaces; f++) {
            int faceNumber = aasworld.faceIndex[a.firstFace + f];
            const AasFace &face = aasworld.faces[faceNumber < 0 ? -faceNumber : faceNumber];
            if (face.faceFlags & NAV_FACE_SOLID)
                continue;
            int other = AAS_OtherSide(face, area);
            if (other <= 0 || AAS_InList(g->areas, g->numAreas, other))
                continue;
            int otherPresence = aasworld.areaSettings[other].presenceType;
            // Accepts a neighbour only if its presence bits are a strict subset of those of the
            // area being expanded. From presence 6, a neighbour with 2 or 4 is taken; one with 6
            // is equal and one with 7 has an extra bit, so both are left out.
            if ((otherPresence & ~presence) || otherPresence == presence)
                continue;
            if (g->numAreas >= MAX_PORTALAREAS) {
                AAS_FatalPrint("MAX_PORTALAREAS\n");
                return;
            }
            g->areas[g->numAreas++] = other;
        }
    }
}

static int AAS_CheckPossiblePortal(AasPortalGroup *g) {
    // Accepts a group only if its open faces to the outside lie on exactly two planes, every area
    // touches both, each side is connected in itself, and the openings share no edge. Fills the
    // front and back lists on the way.
    const AasWorld &w = aasworld;
    int planes[2] = {-1, -1};
    g->numFrontAreas = g->numBackAreas = 0;
    static int frontFaces[MAX_PORTALAREAS * 8], backFaces[MAX_PORTALAREAS * 8];
    int numFrontFaces = 0, numBackFaces = 0;
    for (int i = 0; i < g->numAreas; i++) {
        int area = g->areas[i];
        int onFront = 0, onBack = 0;
        const AasArea &a = w.areas[area];
        for (int f = 0; f < a.numFaces; f++) {
            int faceNumber = w.faceIndex[a.firstFace + f];
            faceNumber = faceNumber < 0 ? -faceNumber : faceNumber;
            const AasFace &face = w.faces[faceNumber];
            if (face.faceFlags & NAV_FACE_SOLID)
                continue;
            int other = AAS_OtherSide(face, area);
            if (AAS_InList(g->areas, g->numAreas, other))
                continue;
            // A group accepted here has no portal area directly outside it. This depends on
            // AAS_FindPossiblePortals flagging each group before it tries the next.
            if (other <= 0 || AAS_IsPortalArea(other))
                return 0;
            // Dropping the lowest bit makes the two numbers of a pair one plane: 6 and 7 both give
            // 6.
            int plane = face.planeNumber & ~1;
            int side;
            if (planes[0] < 0 || planes[0] == plane) {
                planes[0] = plane;
                side = 0;
            } else if (planes[1] < 0 || planes[1] == plane) {
                planes[1] = plane;
                side = 1;
            } else {
                return 0;
            }
            int *list = side ? g->backAreas : g->frontAreas;
            int &count = side ? g->numBackAreas : g->numFrontAreas;
            if (!AAS_InList(list, count, other)) {
                if (count >= MAX_PORTALAREAS)
                    return 0;
                list[count++] = other;
            }
            if (side) {
                onBack++;
                if (numBackFaces >= MAX_PORTALAREAS * 8)
                    return 0;
                backFaces[numBackFaces++] = faceNumber;
            } else {
                onFront++;
                if (numFrontFaces >= MAX_PORTALAREAS * 8)
                    return 0;
                frontFaces[numFrontFaces++] = faceNumber;
            }
        }
        // An area open on one plane only does not span the passage from side to side.
        if (!onFront || !onBack)
            return 0;
    }
    // A side made of unconnected parts could mean more than two regions meeting at the portal,
    // which a portal record with two clusters can't hold.
    if (!AAS_AreasConnected(g->frontAreas, g->numFrontAreas) || !AAS_AreasConnected(g->backAreas, g->numBackAreas))
        return 0;
    // A shared edge means the two openings touch instead of lying apart across the passage. Edge
    // indices are signed, so only their magnitudes are compared.
    for (int i = 0; i < numFrontFaces; i++) {
        const AasFace &ff = w.faces[frontFaces[i]];
        for (int j = 0; j < numBackFaces; j++) {
            const AasFace &bf = w.faces[backFaces[j]];
            for (int m = 0; m < ff.numEdges; m++) {
                int e1 = w.edgeIndex[ff.firstEdge + m];
                e1 = e1 < 0 ? -e1 : e1;
                for (int n = 0; n < bf.numEdges; n++) {
                    int e2 = w.edgeIndex[bf.firstEdge + n];
                    if ((e2 < 0 ? -e2 : e2) == e1)
                        return 0;
                }
            }
        }
    }
    return 1;
}

static int AAS_FindPossiblePortals(void) {
    static AasPortalGroup group;   // 12 KB of lists
    int count = 0;
    for (int i = 1; i < aasworld.numAreas; i++) {
        const AasAreaSettings &s = aasworld.areaSettings[i];
        if (!(s.areaFlags & NAV_AREA_GROUNDED) || AAS_IsPortalArea(i))
            continue;
        AAS_CollectPortalGroup(&group, i);
        if (!AAS_CheckPossiblePortal(&group))
            continue;
        for (int j = 0; j < group.numAreas; j++) {
            // The flags must be set inside the loop: the skip of existing portals above and the
            // neighbour test in AAS_CheckPossiblePortal both read them for the areas that follow.
            aasworld.areaSettings[group.areas[j]].contents |= NAV_CONTENTS_CLUSTERPORTAL | NAV_CONTENTS_POSSIBLEPORTAL;
            BotLogPrintf("possible portal: %d\r\n", group.areas[j]);
        }
        count += group.numAreas;
    }
    return count;
}

// ---------------------------------------------------------------------------
// [SECTION] The driver

static void AAS_ReplaceArray(void **array, int size) {
    if (*array)
        BotMemFree(*array);
    *array = BotMemAllocCleared(size);
}

int AAS_BuildClusters(void) {
    // Returns 1 when there is nothing to do or clustering succeeded, and 0 only when no consistent
    // set of clusters was reached.
    AasWorld &w = aasworld;
    if (!w.loaded)
        return 1;
    if (w.numClusters >= 1 && !BotLibVarFloat("forceclustering") && !BotLibVarFloat("forcereachability"))
        return 1;
    // Route portals already in the data become portals from the start, so the search below works
    // around them.
    for (int i = 1; i < w.numAreas; i++)
        if (w.areaSettings[i].contents & NAV_CONTENTS_ROUTEPORTAL)
            w.areaSettings[i].contents |= NAV_CONTENTS_CLUSTERPORTAL;
    int forced = 0;
    for (int i = 1; i < w.numAreas; i++)
        if (AAS_IsPortalArea(i)) {
            BotLogPrintf("area %d is a forced portal area\r\n", i);
            forced++;
        }
    botImport.Print(BOTLIB_PRINT_MESSAGE, "%6d forced portal areas\n", forced);
    for (int i = 1; i < w.numAreas; i++)
        w.areaSettings[i].cluster = 0;
    // The search itself runs as an argument of this call, so dropping the message would also drop
    // the possible portals.
    botImport.Print(BOTLIB_PRINT_MESSAGE, "\r%6d possible portal areas\n", AAS_FindPossiblePortals());
    // Copied before the attempts, which clear only the cluster portal flag. An area that loses its
    // place as a portal therefore remains a route portal, which AAS_FindAlternativeRouteGoals can
    // select by.
    for (int i = 1; i < w.numAreas; i++)
        if (AAS_IsPortalArea(i))
            w.areaSettings[i].contents |= NAV_CONTENTS_ROUTEPORTAL;

    AAS_ReplaceArray((void **)&w.portals, AAS_MAX_PORTALS * (int)sizeof(AasPortal));
    AAS_ReplaceArray((void **)&w.portalIndex, AAS_MAX_PORTALINDEXSIZE * (int)sizeof(int32_t));
    AAS_ReplaceArray((void **)&w.clusters, AAS_MAX_CLUSTERS * (int)sizeof(AasCluster));
    // An area's reachabilities are pushed once per attempt, so the flood needs at most one slot
    // for each of them plus one for the start.
    int32_t *stack = (int32_t *)BotMemAlloc((w.numReachability + 2) * (int)sizeof(int32_t));

    // Each failed attempt should take one portal area away; one that takes
    // none would fail the same way for ever, so clustering gives up instead.
    botImport.Print(BOTLIB_PRINT_MESSAGE, "\r%6d removed portal areas", 0);
    int attempt = 0;
    // With 3 portal areas there are at most 4 attempts: three that each remove one, and a last one
    // with none left.
    int maxAttempts = AAS_PortalAreaCount() + 1;
    int ok = 0;
    for (;; attempt++) {
        botImport.Print(BOTLIB_PRINT_MESSAGE, "\r%6d", attempt);
        int portalsBefore = AAS_PortalAreaCount();
        // Counting starts at 1 because 0 in a cluster field means unassigned, and portal 0 could
        // not be told apart by its sign.
        w.numPortals = 1;
        w.portalIndexSize = 0;
        w.numClusters = 1;
        memset(w.portals, 0, sizeof(AasPortal));
        memset(w.clusters, 0, sizeof(AasCluster));
        int found = AAS_CreatePortals() && AAS_FindClusters(stack);
        // Portals are tested only after a complete flood. After a broken one, many would still
        // lack a cluster and lose their flag without cause.
        if (found && AAS_TestPortals()) {
            ok = 1;
            break;
        }
        if (AAS_PortalAreaCount() >= portalsBefore || attempt + 1 >= maxAttempts)
            break;
    }
    BotMemFree(stack);
    botImport.Print(BOTLIB_PRINT_MESSAGE, "\n");
    if (!ok) {
        AAS_FatalPrint("AAS_BuildClusters: clusters are not consistent after %d attempts; routing is off\n",
                       attempt + 1);
        return 0;
    }
    w.needsWrite = 1;
    for (int i = 1; i < w.numPortals; i++)
        BotLogPrintf("portal %d: area %d\r\n", i, w.portals[i].areaNumber);
    botImport.Print(BOTLIB_PRINT_MESSAGE, "%6d portals created\n", w.numPortals);
    botImport.Print(BOTLIB_PRINT_MESSAGE, "%6d clusters created\n", w.numClusters);
    int64_t total = 0, squares = 0;
    for (int i = 1; i < w.numClusters; i++) {
        int n = w.clusters[i].numReachabilityAreas;
        botImport.Print(BOTLIB_PRINT_MESSAGE, "cluster %d has %d reachability areas\n", i, n);
        total += n;
        squares += (int64_t)n * n;
    }
    botImport.Print(BOTLIB_PRINT_MESSAGE, "%6i total reachability areas\n", (int)total);
    // Even clusters score better. With numPortals 3, clusters of 10 and 20 areas give 3 * 500 + 3
    // * 30 * 3 = 1770, while two of 15 give 3 * 450 + 270 = 1620.
    botImport.Print(BOTLIB_PRINT_MESSAGE, "%6i AAS memory/CPU usage (the lower the better)\n",
                    (int)(3 * squares + 3 * total * w.numPortals));
    return 1;
}
