// Alternative route goals: mid-range areas that lie roughly between a start
// and a goal without making the trip much longer, grouped where they touch,
// each group represented by its area nearest to the group's average centre.
#include "botlib/navigation/aas_local.h"

#include <string.h>

struct AasMidRangeArea {
    int      marked;
    uint16_t startTime;
    uint16_t goalTime;
};

static struct {
    AasMidRangeArea *areas;
    int             *workList;
    int              numAreas;   // what the blocks were made for
} aasAlt;

void AAS_ShutdownAlternativeRouting(void) {
    if (aasAlt.areas)
        BotMemFree(aasAlt.areas);
    if (aasAlt.workList)
        BotMemFree(aasAlt.workList);
    memset(&aasAlt, 0, sizeof(aasAlt));
}

// Made anew for every map: the blocks are sized by its area count.
void AAS_InitAlternativeRouting(void) {
    AAS_ShutdownAlternativeRouting();
    int count = aasworld.numAreas > 0 ? aasworld.numAreas : 1;
    aasAlt.areas = (AasMidRangeArea *)BotMemAllocCleared(count * (int)sizeof(AasMidRangeArea));
    aasAlt.workList = (int *)BotMemAllocCleared(count * (int)sizeof(int));
    aasAlt.numAreas = aasworld.numAreas;
}

// Collects the touching marked areas from a start through faces, unmarking
// them; the work list doubles as the flood's queue.
static int AAS_AltRouteGroup(int start) {
    int count = 0;
    aasAlt.areas[start].marked = 0;
    aasAlt.workList[count++] = start;
    for (int i = 0; i < count; i++) {
        const AasArea &a = aasworld.areas[aasAlt.workList[i]];
        for (int f = 0; f < a.numFaces; f++) {
            int faceNumber = aasworld.faceIndex[a.firstFace + f];
            const AasFace &face = aasworld.faces[faceNumber < 0 ? -faceNumber : faceNumber];
            int other = face.frontArea == aasAlt.workList[i] ? face.backArea : face.frontArea;
            if (other <= 0 || !aasAlt.areas[other].marked)
                continue;
            aasAlt.areas[other].marked = 0;
            aasAlt.workList[count++] = other;
        }
    }
    return count;
}

int AAS_FindAlternativeRouteGoals(const float *start, int startArea, const float *goal, int goalArea, int travelFlags,
                                  AasAlternativeGoal *goals, int maxGoals, int type) {
    if (!startArea || !goalArea)
        return 0;
    if (!aasAlt.areas || aasAlt.numAreas != aasworld.numAreas)
        return 0;
    int direct = AAS_TravelTimeToGoal(startArea, start, goalArea, travelFlags);
    memset(aasAlt.areas, 0, (size_t)(aasAlt.numAreas > 0 ? aasAlt.numAreas : 1) * sizeof(AasMidRangeArea));
    if (aasworld.numAreas < 2)
        return 0;
    int numMarked = 0;
    for (int i = 1; i < aasworld.numAreas; i++) {
        const AasAreaSettings &s = aasworld.areaSettings[i];
        int matches = (type & 1) || ((type & 2) && (s.contents & NAV_CONTENTS_CLUSTERPORTAL)) ||
                      ((type & 4) && (s.contents & NAV_CONTENTS_ROUTEPORTAL));
        if (!matches || !s.numReachableAreas)
            continue;
        int startTime = AAS_TravelTimeToGoal(startArea, start, i, travelFlags);
        if (!startTime || 1.1f * direct < startTime)
            continue;
        int goalTime = AAS_TravelTimeToGoal(i, nullptr, goalArea, travelFlags);
        if (!goalTime || 0.8f * direct < goalTime)
            continue;
        aasAlt.areas[i].marked = 1;
        aasAlt.areas[i].startTime = (uint16_t)startTime;
        aasAlt.areas[i].goalTime = (uint16_t)goalTime;
        BotLogPrintf("%d midrange area %d", numMarked, i);
        numMarked++;
    }
    int numGoals = 0;
    for (int i = 1; i < aasworld.numAreas && numGoals < maxGoals; i++) {
        if (!aasAlt.areas[i].marked)
            continue;
        int count = AAS_AltRouteGroup(i);
        Vec3 mid = {0, 0, 0};
        for (int j = 0; j < count; j++)
            Vec3_Add(mid, aasworld.areas[aasAlt.workList[j]].center, mid);
        Vec3_Scale(mid, 1.0f / (float)count, mid);
        int best = aasAlt.workList[0];
        float bestDistance = 999999;
        for (int j = 0; j < count; j++) {
            Vec3 d;
            Vec3_Subtract(aasworld.areas[aasAlt.workList[j]].center, mid, d);
            float distance = Vec3_Length(d);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = aasAlt.workList[j];
            }
        }
        AasAlternativeGoal &g = goals[numGoals++];
        memset(&g, 0, sizeof(g));
        Vec3_Copy(aasworld.areas[best].center, g.origin);
        g.areaNumber = best;
        g.startTravelTime = aasAlt.areas[best].startTime;
        g.goalTravelTime = aasAlt.areas[best].goalTime;
        // Unsigned: a detour that is shorter than the direct route counts as none.
        int extra = aasAlt.areas[best].startTime + aasAlt.areas[best].goalTime - direct;
        g.extraTravelTime = (uint16_t)(extra > 0 ? extra : 0);
    }
    return numGoals;
}
