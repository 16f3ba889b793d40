// Geometric services over the loaded navigation world: the area of a point, the
// areas a line or box crosses, the box trace through the area tree, presence
// boxes, reachable-area indexes, face tests, and the link heap that ties
// entities to the areas they touch.
#include "botlib/navigation/aas_local.h"

#include <math.h>
#include <string.h>

// Pending entries of every tree walk.
constexpr int AAS_TREE_STACK = 127;
// Distance kept between a cut or stop point and the plane it belongs to. The box trace cuts a
// segment this far short of a node plane, and AAS_TraceStop backs the end position off by the same
// amount, so a new trace from that position does not begin on the plane.
constexpr float TRACE_EPSILON = 0.125f;
constexpr int CONTENTS_SOLID_AND_PLAYERCLIP = 0x10001;

// Boxes are relative to the entity origin. The two differ in their top alone, 32 standing and 8
// crouched. An unknown type is reported and gets the crouch box, so both outputs are written on
// every path.
void AAS_PresenceTypeBoundingBox(int presenceType, float *mins, float *maxs) {
    static const Vec3 boxMins[2] = {{-15, -15, -24}, {-15, -15, -24}};
    static const Vec3 boxMaxs[2] = {{15, 15, 32}, {15, 15, 8}};
    int index;
    if (presenceType == NAV_PRESENCE_NORMAL) {
        index = 0;
    } else if (presenceType == NAV_PRESENCE_CROUCH) {
        index = 1;
    } else {
        botImport.Print(BOTLIB_PRINT_FATAL, "AAS_PresenceTypeBoundingBox: unknown presence type\n");
        index = 1;
    }
    Vec3_Copy(boxMins[index], mins);
    Vec3_Copy(boxMaxs[index], maxs);
}

// Gives a pointer into the world's own plane array, not a copy. Callers have to test for null, as
// AAS_TraceStop does.
const AasPlane *AAS_PlaneByNumber(int plane) {
    if (!aasworld.loaded || plane < 0 || plane >= aasworld.numPlanes)
        return nullptr;
    return &aasworld.planes[plane];
}

// The root exists only when the node lump holds more than the dummy.
static int AAS_RootNode(void) {
    // Node 0 is the dummy, and every tree walk here takes 0 as solid. With no real root a point
    // therefore lies in area 0, a line crosses no areas and a box trace stops where it starts.
    return aasworld.numNodes > 1 ? 1 : 0;
}

// Walks from the root to one leaf. A positive child is another node, a negative one is an area
// with its sign turned, and 0 is solid. A child of -5 ends the loop and returns area 5.
int AAS_PointAreaNum(const float *point) {
    if (!aasworld.loaded) {
        botImport.Print(BOTLIB_PRINT_ERROR, "AAS_PointAreaNum: aas not loaded\n");
        return 0;
    }
    // The loader proved the tree acyclic, so this walk ends.
    int number = AAS_RootNode();
    while (number > 0) {
        const AasNode &node = aasworld.nodes[number];
        const AasPlane &plane = aasworld.planes[node.planeNumber];
        // The test is strict, so a point exactly on the plane goes to the back child.
        // AAS_TraceAreas sends a segment lying in the plane the same way, while
        // AAS_TraceBoundingBox counts distance 0 as front.
        number = Vec3_Dot(point, plane.normal) - plane.dist > 0 ? node.children[0] : node.children[1];
    }
    return -number;
}

// Solid space gives NAV_PRESENCE_NONE without reading the settings of area 0.
int AAS_PresenceTypeAtPoint(const float *point) {
    if (!aasworld.loaded)
        return 0;
    int area = AAS_PointAreaNum(point);
    return area ? aasworld.areaSettings[area].presenceType : NAV_PRESENCE_NONE;
}

// The result can be negative: the area is then a cluster portal, and the negated value is its
// index in the portals array, as AAS_ReachableAreaIndexOfPoint uses it.
int AAS_AreaCluster(int area) {
    if (area <= 0 || area >= aasworld.numAreas) {
        botImport.Print(BOTLIB_PRINT_ERROR, "AAS_AreaCluster: invalid area number\n");
        return 0;
    }
    return aasworld.areaSettings[area].cluster;
}

int AAS_AreaPresenceType(int area) {
    if (!aasworld.loaded)
        return 0;
    if (area <= 0 || area >= aasworld.numAreas) {
        botImport.Print(BOTLIB_PRINT_ERROR, "AAS_AreaPresenceType: invalid area number\n");
        return 0;
    }
    return aasworld.areaSettings[area].presenceType;
}

// Returns how many reachabilities leave the area. Unlike the other area getters, this one lets
// area 0 through and reads its settings.
int AAS_AreaReachability(int area) {
    if (area < 0 || area >= aasworld.numAreas) {
        AAS_FatalPrint("AAS_AreaReachability: areanum %d out of range\n", area);
        return 0;
    }
    return aasworld.areaSettings[area].numReachableAreas;
}

// Turns the number an area has inside its cluster into one that runs over all clusters, by adding
// the sizes of the clusters before it. With 40 and 25 reachability areas in clusters 1 and 2, area
// 7 of cluster 3 gets 7 + 40 + 25 = 72. A null point asks for the total instead.
int AAS_ReachableAreaIndexOfPoint(const float *point) {
    if (!aasworld.initialized)
        return 0;
    if (!point) {
        int total = 0;
        for (int i = 0; i < aasworld.numClusters; i++)
            total += aasworld.clusters[i].numReachabilityAreas;
        return total;
    }
    int area = AAS_PointAreaNum(point);
    // Solid points and areas without reachabilities have no index and share the result 0.
    if (!area || !AAS_AreaReachability(area))
        return 0;
    int cluster = aasworld.areaSettings[area].cluster;
    int clusterArea = aasworld.areaSettings[area].clusterAreaNumber;
    // A portal belongs to two clusters and stores its own number negated. Cluster -3 means portal
    // 3, which is counted under its front cluster, so the number within that same cluster, entry
    // 0, has to go with it.
    if (cluster < 0) {
        const AasPortal &portal = aasworld.portals[-cluster];
        cluster = portal.frontCluster;
        clusterArea = portal.clusterAreaNumber[0];
    }
    int index = clusterArea;
    // Cluster numbers start at 1 here. For cluster 1 the loop adds nothing.
    for (int i = 1; i < cluster; i++)
        index += aasworld.clusters[i].numReachabilityAreas;
    return index;
}

// Returns the record's size on success and 0 on failure, in which case the caller's record is left
// untouched. The copied cluster is negative for a portal area.
int AAS_AreaInfo(int area, AasAreaInfo *info) {
    if (!info)
        return 0;
    if (area <= 0 || area >= aasworld.numAreas) {
        botImport.Print(BOTLIB_PRINT_ERROR, "AAS_AreaInfo: areanum %d out of range\n", area);
        return 0;
    }
    const AasAreaSettings &s = aasworld.areaSettings[area];
    const AasArea &a = aasworld.areas[area];
    info->contents = s.contents;
    info->flags = s.areaFlags;
    info->presenceType = s.presenceType;
    info->cluster = s.cluster;
    Vec3_Copy(a.mins, info->mins);
    Vec3_Copy(a.maxs, info->maxs);
    Vec3_Copy(a.center, info->center);
    return (int)sizeof(AasAreaInfo);
}

// ---------------------------------------------------------------------------
// [SECTION] Link heap and area lists

void AAS_CreateLinkHeap(void) {
    // The heap is allocated once. Later calls skip this block and just rebuild the free list, so a
    // changed max_aaslinks has no effect until AAS_FreeLinkHeap has run.
    if (!aasworld.linkHeap) {
        int size = (int)BotLibVarFloatDefault("max_aaslinks", "6144");
        if (size < 0)
            size = 0;
        if (size > (1 << 24))   // a byte count that still fits an int
            size = 1 << 24;
        aasworld.linkHeapSize = size;
        // A size of 0 still allocates one record, which keeps the pointer non-null. linkHeapSize
        // stays 0, so that record is not put on the free list.
        aasworld.linkHeap = (AasLink *)BotMemHunkAllocCleared((size ? size : 1) * (int)sizeof(AasLink));
    }
    aasworld.freeLinks = nullptr;
    // Puts all links back on the free list, including those handed out earlier, so area lists and
    // entity chains from before this call must no longer be used. Going backwards leaves link 0 on
    // top.
    for (int i = aasworld.linkHeapSize - 1; i >= 0; i--) {
        AasLink *link = &aasworld.linkHeap[i];
        memset(link, 0, sizeof(*link));
        link->nextArea = aasworld.freeLinks;
        aasworld.freeLinks = link;
    }
    aasworld.numFreeLinks = aasworld.linkHeapSize;
}

// Works without a heap too. The free list points into the heap, so it is dropped together with it.
void AAS_FreeLinkHeap(void) {
    if (aasworld.linkHeap)
        BotMemFree(aasworld.linkHeap);
    aasworld.linkHeap = nullptr;
    aasworld.freeLinks = nullptr;
    aasworld.linkHeapSize = aasworld.numFreeLinks = 0;
}

int AAS_FreeLinkCount(void) { return aasworld.numFreeLinks; }

// Takes the top of the free list, which is chained through nextArea. Null means the heap is used
// up, and the message about it appears for developers alone.
static AasLink *AAS_AllocLink(void) {
    AasLink *link = aasworld.freeLinks;
    if (!link) {
        if (botDeveloper)
            botImport.Print(BOTLIB_PRINT_FATAL, "empty aas link heap\n");
        return nullptr;
    }
    aasworld.freeLinks = link->nextArea;
    aasworld.numFreeLinks--;
    // The clearing matters beyond the stale free-list pointer: AAS_LinkEntity does not set
    // prevEntity, and AAS_ReleaseAreaLinks takes a null there as the head of an area's list.
    memset(link, 0, sizeof(*link));
    return link;
}

// Overwrites nextArea, so a caller walking an entity's chain must fetch the next link first. The
// link has to be out of its area's list by now.
static void AAS_DeAllocLink(AasLink *link) {
    link->nextArea = aasworld.freeLinks;
    aasworld.freeLinks = link;
    aasworld.numFreeLinks++;
}

// Makes one empty list head per area. Old heads are freed first, but their links do not return to
// the heap here. The allocation has at least one slot, while the recorded count stays the true
// number of areas.
void AAS_InitAreaEntityLists(void) {
    AAS_FreeAreaEntityLists();
    int count = aasworld.numAreas ? aasworld.numAreas : 1;
    aasworld.areaEntityLists = (AasLink **)BotMemAllocCleared(count * (int)sizeof(AasLink *));
    aasworld.numAreaEntityLists = aasworld.numAreas;
}

void AAS_FreeAreaEntityLists(void) {
    if (aasworld.areaEntityLists)
        BotMemFree(aasworld.areaEntityLists);
    aasworld.areaEntityLists = nullptr;
    aasworld.numAreaEntityLists = 0;
}

// Gives back a whole chain made by AAS_LinkEntity. Each link is in two lists: the entity's chain
// through nextArea, walked here, and the area's list through nextEntity and prevEntity, from which
// it is taken out. A null chain does nothing.
void AAS_ReleaseAreaLinks(AasLink *links) {
    while (links) {
        AasLink *next = links->nextArea;
        // A link with no predecessor is the head of its area's list, so the head itself must move
        // on. The range test skips this once the heads have been freed, as their count is then 0.
        if (links->prevEntity)
            links->prevEntity->nextEntity = links->nextEntity;
        else if (links->areaNumber >= 0 && links->areaNumber < aasworld.numAreaEntityLists)
            aasworld.areaEntityLists[links->areaNumber] = links->nextEntity;
        if (links->nextEntity)
            links->nextEntity->prevEntity = links->prevEntity;
        AAS_DeAllocLink(links);
        links = next;
    }
}

// Puts the entity in the list of each area the box reaches and returns the new links chained
// through nextArea. The caller keeps that chain and later hands it to AAS_ReleaseAreaLinks. When
// links or stack run out, the part made so far is returned, fully linked; null can also mean that
// no area was touched.
AasLink *AAS_LinkEntity(const float *absMins, const float *absMaxs, int entity) {
    if (!aasworld.loaded) {
        botImport.Print(BOTLIB_PRINT_ERROR, "AAS_LinkEntity: aas not loaded\n");
        return nullptr;
    }
    // The heads are indexed by area number without further checks below, so their count has to
    // match the loaded world.
    if (!aasworld.areaEntityLists || aasworld.numAreaEntityLists != aasworld.numAreas)
        return nullptr;
    AasLink *list = nullptr;
    int stack[AAS_TREE_STACK];
    int depth = 0;
    stack[depth++] = AAS_RootNode();
    while (depth > 0) {
        int number = stack[--depth];
        if (number < 0) {
            int area = -number;
            AasLink *link;
            // Several leaves can lead to the same area, and this search keeps the entity from
            // being listed there twice. It also finds links of an earlier call, which would then
            // be missing from the new chain, so old links should be released before an entity is
            // linked again.
            for (link = aasworld.areaEntityLists[area]; link; link = link->nextEntity)
                if (link->entityNumber == entity)
                    break;
            if (link)
                continue;
            link = AAS_AllocLink();
            if (!link)
                return list;
            link->entityNumber = entity;
            link->areaNumber = area;
            link->nextArea = list;
            if (list)
                list->prevArea = link;
            list = link;
            // The link goes in at the head of the area's list, and the old head must learn its new
            // predecessor for later removal from the middle.
            link->nextEntity = aasworld.areaEntityLists[area];
            if (link->nextEntity)
                link->nextEntity->prevEntity = link;
            aasworld.areaEntityLists[area] = link;
            continue;
        }
        if (number == 0)
            continue;
        const AasNode &node = aasworld.nodes[number];
        const AasPlane &plane = aasworld.planes[node.planeNumber];
        Vec3 front, back;
        // Picks the box corner farthest along the normal and the one farthest against it; these
        // two decide which sides the box reaches. With normal (1, 0, 0), distance 10 and a box
        // from x 4 to 12, front gives 2 and back gives -6, so both children are visited.
        for (int i = 0; i < 3; i++) {
            front[i] = plane.normal[i] >= 0 ? absMaxs[i] : absMins[i];
            back[i] = plane.normal[i] >= 0 ? absMins[i] : absMaxs[i];
        }
        int sides = 0;
        if (Vec3_Dot(front, plane.normal) - plane.dist >= 0)
            sides |= 1;
        if (Vec3_Dot(back, plane.normal) - plane.dist < 0)
            sides |= 2;
        for (int side = 0; side < 2; side++) {
            if (!(sides & (1 << side)))
                continue;
            if (depth >= AAS_TREE_STACK) {
                botImport.Print(BOTLIB_PRINT_ERROR, "AAS_LinkEntity: stack overflow\n");
                return list;
            }
            stack[depth++] = node.children[side];
        }
    }
    return list;
}

// Grows the box by the presence box turned around, so that the areas linked are those where an
// origin would bring the two boxes into contact. A standing box against x 100 to 132 and z 0 to 56
// gives x 85 to 147 and z -32 to 80.
AasLink *AAS_LinkPresenceBox(const float *absMins, const float *absMaxs, int entity, int presenceType) {
    Vec3 boxMins, boxMaxs, lo, hi;
    AAS_PresenceTypeBoundingBox(presenceType, boxMins, boxMaxs);
    Vec3_Subtract(absMins, boxMaxs, lo);
    Vec3_Subtract(absMaxs, boxMins, hi);
    return AAS_LinkEntity(lo, hi, entity);
}

// Borrows the entity linker under the number -1, copies the area numbers and releases the links.
// Releasing is required: a leftover -1 link would hide its area from the next call. Areas past the
// maximum are dropped, and the link heap and area lists must exist.
int AAS_AreasInBox(const float *mins, const float *maxs, int *areas, int maximum) {
    AasLink *links = AAS_LinkEntity(mins, maxs, -1);
    int count = 0;
    for (AasLink *l = links; l && count < maximum; l = l->nextArea)
        areas[count++] = l->areaNumber;
    AAS_ReleaseAreaLinks(links);
    return count;
}

// ---------------------------------------------------------------------------
// [SECTION] Line and box traces

struct AasTraceEntry {
    Vec3 start;
    Vec3 end;
    // Plane at which the start of this segment was cut, 0 while it is still the start of the whole
    // trace. The box trace reports it when the segment is blocked.
    int  planeNumber;
    // Same coding as a node child: positive node, negated area, or 0 for solid.
    int  node;
};

// Splits the line at node planes and lists the areas in the order they are passed, with the entry
// point of each if points is given. Solid stretches add nothing, so neighbours in the list need
// not touch in space.
int AAS_TraceAreas(const float *start, const float *end, int *areas, Vec3 *points, int maximum) {
    // A maximum of 0 leaves the caller's array alone.
    if (maximum > 0)
        areas[0] = 0;
    if (!aasworld.loaded || maximum <= 0)
        return 0;
    AasTraceEntry stack[AAS_TREE_STACK];
    int depth = 0;
    int count = 0;
    Vec3_Copy(start, stack[0].start);
    Vec3_Copy(end, stack[0].end);
    stack[0].node = AAS_RootNode();
    depth = 1;
    while (depth > 0) {
        AasTraceEntry entry = stack[--depth];
        if (entry.node < 0) {
            areas[count] = -entry.node;
            if (points)
                Vec3_Copy(entry.start, points[count]);
            // A full array ends the walk, and the rest of the line is not reported.
            if (++count >= maximum)
                return count;
            continue;
        }
        if (entry.node == 0)
            continue;
        const AasNode &node = aasworld.nodes[entry.node];
        const AasPlane &plane = aasworld.planes[node.planeNumber];
        float front = Vec3_Dot(entry.start, plane.normal) - plane.dist;
        float back = Vec3_Dot(entry.end, plane.normal) - plane.dist;
        // A segment on one side goes back into the slot it was just popped from, so the stack
        // cannot grow here and needs no check.
        if (front > 0 && back > 0) {
            entry.node = node.children[0];
            stack[depth++] = entry;
            continue;
        }
        if (front <= 0 && back <= 0) {
            entry.node = node.children[1];
            stack[depth++] = entry;
            continue;
        }
        if (depth + 2 > AAS_TREE_STACK) {
            botImport.Print(BOTLIB_PRINT_ERROR, "AAS_TraceAreas: stack overflow\n");
            return count;
        }
        // The two distances lie on different sides, so the divisor is not zero. Distances 6 and -2
        // give 6 / 8 = 0.75.
        float fraction = front / (front - back);
        if (fraction < 0)
            fraction = 0;
        else if (fraction > 1)
            fraction = 1;
        Vec3 cut;
        for (int i = 0; i < 3; i++)
            cut[i] = entry.start[i] + (entry.end[i] - entry.start[i]) * fraction;
        int startSide = front < 0 ? 1 : 0;
        AasTraceEntry far = entry;
        Vec3_Copy(cut, far.start);
        far.node = node.children[!startSide];
        // The far piece is pushed before the near one, which is then popped first. That order is
        // what makes the areas come out from start to end.
        stack[depth++] = far;
        AasTraceEntry near = entry;
        Vec3_Copy(cut, near.end);
        near.node = node.children[startSide];
        stack[depth++] = near;
    }
    return count;
}

// Exact comparison is intended: an uncut segment carries a plain copy of the trace's start.
static int AAS_PointsEqual(const float *a, const float *b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

static float AAS_Distance(const float *a, const float *b) {
    Vec3 d;
    Vec3_Subtract(a, b, d);
    return Vec3_Length(d);
}

// Stops the trace at an entry: where the segment it stands for begins.
static void AAS_TraceStop(AasTrace *trace, const AasTraceEntry &entry, const float *start, const float *end) {
    trace->entityNumber = 0;
    // Nothing was passed before the block, so the trace began in it and stays where it is.
    if (AAS_PointsEqual(entry.start, start)) {
        trace->startSolid = 1;
        trace->fraction = 0;
        Vec3_Copy(start, trace->endPos);
        trace->planeNumber = entry.planeNumber;
        return;
    }
    float length = AAS_Distance(end, start);
    // The fraction is taken at the blocking point, before the back-off below. For a trace from x 0
    // to 100 blocked at 40 it is 0.4, while the end position becomes 39.875.
    trace->fraction = length > 0 ? AAS_Distance(entry.start, start) / length : 0;
    Vec3 direction;
    Vec3_Subtract(end, start, direction);
    Vec3_Normalize(direction);
    Vec3_MA(entry.start, -TRACE_EPSILON, direction, trace->endPos);
    trace->planeNumber = entry.planeNumber;
    const AasPlane *plane = AAS_PlaneByNumber(entry.planeNumber);
    // Reports the plane facing against the movement. Flipping the lowest bit relies on planes
    // being stored in pairs, numbers 2n and 2n + 1 with opposite normals.
    if (plane && Vec3_Dot(direction, plane->normal) > 0)
        trace->planeNumber ^= 1;
}

// Traces the presence box from the segment's start to its end against the
// entities standing in one area; 1 when one of them blocks it.
static int AAS_AreaEntityCollision(int area, const float *start, const float *end, int presenceType,
                                   int passEntity, const float *traceStart, const float *traceEnd,
                                   AasTrace *trace) {
    Vec3 boxMins, boxMaxs;
    AAS_PresenceTypeBoundingBox(presenceType, boxMins, boxMaxs);
    BspTraceResult best;
    memset(&best, 0, sizeof(best));
    // One record goes through the traces of all entities in the area, starting from an unblocked
    // fraction of 1.
    best.fraction = 1;
    int hit = 0;
    for (AasLink *link = aasworld.areaEntityLists[area]; link; link = link->nextEntity) {
        if (link->entityNumber == passEntity)
            continue;
        if (AAS_BspEntityTrace(link->entityNumber, start, boxMins, boxMaxs, end, CONTENTS_SOLID_AND_PLAYERCLIP,
                               &best))
            hit = 1;
    }
    // Without a hit the caller's trace is left as it was, and the walk goes on to the next leaf.
    if (!hit)
        return 0;
    trace->startSolid = best.startSolid;
    Vec3_Copy(best.endPosition, trace->endPos);
    trace->entityNumber = best.entityNumber;
    trace->area = 0;
    trace->planeNumber = 0;
    // The fraction has to refer to the whole trace, not to the segment cut for this area. If the
    // whole is 100 long and the hit lies 50 from its start, the result is 0.5, wherever the
    // segment began. When starting in solid it keeps the 0 set by the caller.
    if (!trace->startSolid) {
        float length = AAS_Distance(traceEnd, traceStart);
        trace->fraction = length > 0 ? AAS_Distance(trace->endPos, traceStart) / length : 0;
    }
    return 1;
}

// Follows the origin as a point, relying on areas to say which presence types fit there. Leaves
// are visited from start to end, so the first that blocks ends the trace. An unloaded world gives
// a cleared result with fraction 0.
AasTrace AAS_TraceBoundingBox(const float *start, const float *end, int presenceType, int passEntity) {
    AasTrace trace;
    memset(&trace, 0, sizeof(trace));
    if (!aasworld.loaded)
        return trace;
    AasTraceEntry stack[AAS_TREE_STACK];
    int depth = 1;
    Vec3_Copy(start, stack[0].start);
    Vec3_Copy(end, stack[0].end);
    stack[0].planeNumber = 0;
    stack[0].node = AAS_RootNode();
    while (depth > 0) {
        AasTraceEntry entry = stack[--depth];
        if (entry.node < 0) {
            int area = -entry.node;
            // presenceType is tested as bits: the area blocks when it shares none with the
            // request.
            if (!(aasworld.areaSettings[area].presenceType & presenceType)) {
                trace.area = area;
                AAS_TraceStop(&trace, entry, start, end);
                return trace;
            }
            // A negative passEntity switches entity collision off. Otherwise it is the one entity
            // ignored, usually the mover itself.
            if (passEntity >= 0 && aasworld.areaEntityLists && area < aasworld.numAreaEntityLists &&
                AAS_AreaEntityCollision(area, entry.start, entry.end, presenceType, passEntity,
                                                           start, end, &trace))
                return trace;
            // Kept when a later leaf blocks, so the caller learns the last area the trace got
            // through.
            trace.lastArea = area;
            continue;
        }
        if (entry.node == 0) {
            trace.area = 0;
            AAS_TraceStop(&trace, entry, start, end);
            return trace;
        }
        const AasNode &node = aasworld.nodes[entry.node];
        const AasPlane &plane = aasworld.planes[node.planeNumber];
        float front = Vec3_Dot(entry.start, plane.normal) - plane.dist;
        float back = Vec3_Dot(entry.end, plane.normal) - plane.dist;
        if (front >= 0 && back >= 0) {
            entry.node = node.children[0];
            stack[depth++] = entry;
            continue;
        }
        if (front < 0 && back < 0) {
            entry.node = node.children[1];
            stack[depth++] = entry;
            continue;
        }
        if (depth + 2 > AAS_TREE_STACK) {
            botImport.Print(BOTLIB_PRINT_ERROR, "AAS_TraceBoundingBox: stack overflow\n");
            return trace;
        }
        // Moves the cut 0.125 toward the start's side of the plane. Distances 10 and -10 give
        // 9.875 / 20 = 0.49375, which is 0.125 in front; with the signs swapped it is as far
        // behind.
        double fraction = front >= 0 ? ((double)front - TRACE_EPSILON) / ((double)front - back)
                                     : ((double)front + TRACE_EPSILON) / ((double)front - back);
        // A start nearer to the plane than the epsilon gives a negative fraction, as 0.05 does.
        // The small positive value keeps the cut off the start itself, which AAS_TraceStop would
        // otherwise report as starting in solid.
        if (fraction < 0)
            fraction = 0.001;
        else if (fraction > 1)
            fraction = 0.999;
        Vec3 cut;
        for (int i = 0; i < 3; i++)
            cut[i] = (float)(entry.start[i] + (entry.end[i] - entry.start[i]) * fraction);
        int startSide = front < 0 ? 1 : 0;
        AasTraceEntry far;
        Vec3_Copy(cut, far.start);
        Vec3_Copy(entry.end, far.end);
        // The far piece begins at this node's plane, while the near piece keeps the plane its own
        // start came from. A block is thus reported with the plane crossed to reach it.
        far.planeNumber = node.planeNumber;
        far.node = node.children[!startSide];
        stack[depth++] = far;
        AasTraceEntry near;
        Vec3_Copy(entry.start, near.start);
        Vec3_Copy(cut, near.end);
        near.planeNumber = entry.planeNumber;
        near.node = node.children[startSide];
        stack[depth++] = near;
    }
    // The stack ran empty, so no leaf blocked the way. lastArea is left as the walk set it.
    trace.startSolid = 0;
    trace.fraction = 1;
    Vec3_Copy(end, trace.endPos);
    trace.entityNumber = 0;
    trace.area = 0;
    trace.planeNumber = 0;
    return trace;
}

// ---------------------------------------------------------------------------
// [SECTION] Faces

int AAS_PointWithinFace(const AasFace *face, const float *normal, const float *point, float epsilon) {
    if (!face)
        return 0;
    for (int i = 0; i < face->numEdges; i++) {
        // The sign of an edge entry gives its direction within this face, since faces share edges.
        // An entry of -12 means edge 12 taken from v[1] to v[0].
        int entry = aasworld.edgeIndex[face->firstEdge + i];
        const AasEdge &edge = aasworld.edges[entry < 0 ? -entry : entry];
        int first = entry < 0 ? 1 : 0;
        const float *a = aasworld.vertexes[edge.v[first]].v;
        const float *b = aasworld.vertexes[edge.v[!first]].v;
        Vec3 along, cross, offset;
        Vec3_Subtract(b, a, along);
        // Points into the face, provided its edges run clockwise as seen from the side the normal
        // points to.
        Vec3_Cross(along, normal, cross);
        Vec3_Subtract(point, a, offset);
        // The cross product is not normalized, so epsilon grows stricter with edge length. With a
        // unit normal and an edge 64 long, an epsilon of 6.4 allows 0.1 units outside.
        if (Vec3_Dot(cross, offset) < -epsilon)
            return 0;
    }
    // Just the edges were tested: height above or below the face plane does not matter, and
    // callers needing it must check it themselves.
    return 1;
}

// Face 0 is refused, as it is not a real face. The normal comes from the plane the face refers to.
int AAS_PointWithinFaceNum(int face, const float *point, float epsilon) {
    if (!aasworld.loaded || face <= 0 || face >= aasworld.numFaces)
        return 0;
    const AasFace *f = &aasworld.faces[face];
    return AAS_PointWithinFace(f, aasworld.planes[f->planeNumber].normal, point, epsilon);
}
