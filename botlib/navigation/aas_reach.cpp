// Reachability calculation: when a navigation file comes without
// reachabilities (or they are forced), they are worked out pair by pair of areas
// over many frames and stored into the world, which is then written back.
//
// [SECTION] Link heap: AAS_ReachHeapCreate AAS_ReachHeapDestroy AAS_ReachLinkNew AAS_ReachLinkRelease
// [SECTION] Geometry and area tests: AAS_FacePolygonArea AAS_FaceMidpoint AAS_AreaEnclosedVolume AAS_AreaGroundSurface
// [SECTION] Pairs of areas: AAS_CalcSwim AAS_CalcLevelWalk AAS_CalcEdgeStep AAS_CalcEdgeFall
// [SECTION] Ladders, gaps and weapon jumps: AAS_CalcLadder AAS_JumpReachDistance AAS_EdgeClosestPoints AAS_CalcGapJump
// [SECTION] Weapon-jump targets: AAS_MarkWeaponJumpAreas
// [SECTION] Map entities: AAS_TeamBitsOfEntity AAS_FindEntityByKey AAS_CalcTeleporters AAS_JumpPadLaunch
// [SECTION] The driver: AAS_ReachCalcStart AAS_ReachCalcStore AAS_ReachCalcFrame AAS_ReachCalcShutdown
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "botlib/navigation/aas_debug.h"
#include "botlib/navigation/aas_local.h"

namespace {

// Works out how a bot gets from one area to another and collects the results as links in a fixed
// pool, one list per source area. AAS_ReachCalcStart sets up the pool and marks the weapon-jump
// targets, then AAS_ReachCalcFrame is called again and again and tests pairs of areas, with
// world.reachCursor holding the progress. Once the pairs are done, one last pass adds ledge falls,
// jump pads, teleporters, elevators and bobbing platforms. AAS_ReachCalcStore then packs the lists
// into the world's reachability array, and the pool is released. Most tests skip a pair that
// already has a link, so the order in which they run decides which kind of travel a pair gets.
constexpr int AAS_MAX_REACHABILITYSIZE = 65536;
// Content bits as AAS_BspPointContents returns them. They are a different set from the
// NAV_CONTENTS bits in the area settings, so the two must not be mixed in one test.
constexpr int ENGINE_LIQUID = 0x8 | 0x10 | 0x20;

// One way out of a source area; the source itself is not stored, as it is the index of the list
// the link hangs on. For elevators, jump pads and bobbing platforms, face and edge hold other
// numbers than a face and an edge. AAS_BobberContacts also borrows these records for its
// candidates and fills in just area, start and end.
struct ReachabilityLink {
    int               area;
    int               face;
    int               edge;
    Vec3              start;
    Vec3              end;
    int               travelType;
    uint16_t          travelTime;
    ReachabilityLink *next;
};

// State shared by the whole calculation. It lives from AAS_ReachCalcStart to AAS_ReachCalcRelease,
// while the progress itself is kept in the world's reachCursor.
struct ReachState {
    ReachabilityLink  *heap;
    ReachabilityLink  *freeList;
    // Links taken from the pool and not given back. AAS_ReachCalcStore sizes the final array from
    // it, so a borrowed link has to be returned before then.
    int                used;
    ReachabilityLink **areaLinks;   // per area, newest first
    int                grapple;
    float              areasPerFrame;
    float              timePerFrame;
    // Progress at the last printout in tenths of a percent, so 125 is shown as 12.5%.
    int                lastPercent;
};
ReachState reach;

// ---------------------------------------------------------------------------
// [SECTION] Link heap

void AAS_ReachHeapCreate(void) {
    reach.heap = (ReachabilityLink *)BotMemAllocCleared(AAS_MAX_REACHABILITYSIZE * (int)sizeof(ReachabilityLink));
    // Chains the links in array order. The last one is left out and keeps the null from the
    // cleared block, which marks the end of the free list.
    for (int i = 0; i < AAS_MAX_REACHABILITYSIZE - 1; i++)
        reach.heap[i].next = &reach.heap[i + 1];
    reach.freeList = reach.heap;
    reach.used = 0;
}

// Frees the pool in one piece, including links that still hang on area lists. The lists point at
// freed memory afterwards, which is why AAS_ReachCalcRelease drops the list heads together with
// the pool.
void AAS_ReachHeapDestroy(void) {
    if (reach.heap)
        BotMemFree(reach.heap);
    reach.heap = nullptr;
    reach.freeList = nullptr;
    reach.used = 0;
}

// Takes the first free link and clears it, so the caller sets just the fields it needs. Null means
// the pool is empty, and callers have to stop on it.
ReachabilityLink *AAS_ReachLinkNew(void) {
    ReachabilityLink *link = reach.freeList;
    if (!link)
        return nullptr;
    // This is the last free link: the message goes out when it is taken, one call before null
    // would be returned.
    if (!link->next)
        AAS_FatalPrint("AAS_MAX_REACHABILITYSIZE\n");
    reach.freeList = link->next;
    reach.used++;
    memset(link, 0, sizeof(*link));
    return link;
}

// The link must be off any list by now, because its next pointer is reused for the free list. Code
// that releases a whole list has to read next first, as ReleaseCandidates does.
void AAS_ReachLinkRelease(ReachabilityLink *link) {
    memset(link, 0, sizeof(*link));
    link->next = reach.freeList;
    reach.freeList = link;
    reach.used--;
}

// Both pointers are null afterwards, so a second call does nothing. AAS_ReachCalcStart relies on
// that when no calculation ran before, and so does a shutdown after the work has finished.
void AAS_ReachCalcRelease(void) {
    AAS_ReachHeapDestroy();
    if (reach.areaLinks)
        BotMemFree(reach.areaLinks);
    reach.areaLinks = nullptr;
}

// Looks in one direction only: a link from 5 to 9 says nothing about 9 to 5. The travel type is
// ignored, so any earlier link keeps the callers that ask here from adding a second kind for the
// same pair.
int AAS_ReachLinkExists(int from, int to) {
    for (ReachabilityLink *l = reach.areaLinks[from]; l; l = l->next)
        if (l->area == to)
            return 1;
    return 0;
}

// Pushes a new link on the source's list; 0 when the heap is used up.
int AAS_AddLink(int from, int to, int face, int edge, const float *start, const float *end, int type, float time) {
    ReachabilityLink *l = AAS_ReachLinkNew();
    if (!l)
        return 0;
    l->area = to;
    l->face = face;
    l->edge = edge;
    Vec3_Copy(start, l->start);
    Vec3_Copy(end, l->end);
    l->travelType = type;
    // The fraction is cut off, not rounded: a time of 150.8 is stored as 150.
    l->travelTime = (uint16_t)(int)time;
    l->next = reach.areaLinks[from];
    reach.areaLinks[from] = l;
    return 1;
}

// ---------------------------------------------------------------------------
// [SECTION] Geometry and area tests

int Flags(int area) { return aasworld.areaSettings[area].areaFlags; }
int Contents(int area) { return aasworld.areaSettings[area].contents; }
// Tells whether the normal presence box may be in the area. The pair tests use it to refuse jumps
// there, or to add the cost of starting to crouch.
int AllowsNormal(int area) { return (aasworld.areaSettings[area].presenceType & NAV_PRESENCE_NORMAL) != 0; }

// The plane of a face as seen from the area it is listed in: its normal points into that area.
const AasPlane &InwardPlane(int entry) {
    const AasFace &f = aasworld.faces[entry < 0 ? -entry : entry];
    // Planes are stored in opposite pairs whose numbers differ in the lowest bit. With plane 6 on
    // the face, entry 9 gives plane 6 and entry -9 gives plane 7, the same plane with its normal
    // turned round.
    return aasworld.planes[f.planeNumber ^ (entry < 0 ? 1 : 0)];
}

// Gives the ends in the order in which the face runs along the edge. For an edge with vertexes 4
// and 7, a positive number gives 4 then 7 and a negative one 7 then 4. The outward normals
// computed from v2 - v1 depend on this order, so the sign must not be dropped before the call.
void EdgePoints(int signedEdge, float *a, float *b) {
    const AasEdge &e = aasworld.edges[signedEdge < 0 ? -signedEdge : signedEdge];
    int first = signedEdge < 0 ? 1 : 0;
    Vec3_Copy(aasworld.vertexes[e.v[first]].v, a);
    Vec3_Copy(aasworld.vertexes[e.v[!first]].v, b);
}

int FaceEdge(const AasFace &f, int k) { return aasworld.edgeIndex[f.firstEdge + k]; }

// Cheap test that runs before the loops over faces. With axes 2 it looks at x and y and leaves
// height to the caller, with 3 it includes z. At a margin of 10, a box starting at 108 still
// touches one that ends at 100, and one starting at 112 does not.
int BoxesTouch(int a, int b, float margin, int axes) {
    const AasArea &p = aasworld.areas[a], &q = aasworld.areas[b];
    for (int i = 0; i < axes; i++)
        if (p.mins[i] > q.maxs[i] + margin || p.maxs[i] < q.mins[i] - margin)
            return 0;
    return 1;
}

// Time of a fall of h units into the target. Walking off an edge step pays both
// damage costs beyond the second limit; the other falls pay one of them.
float FallTime(float h, int target, int bothCosts) {
    const AasSettings &s = aassettings;
    // At a gravity of 800, a fall of 160 units costs 50 * 160 / 800 = 10 on top of the start cost.
    // The sign of h does not matter, so callers may pass a height difference or a drop.
    float t = 50 * fabsf(h) / s.phys_gravity + s.rs_startwalkoffledge;
    // A landing in liquid or on a jump pad is charged no damage cost.
    if (Flags(target) & NAV_AREA_LIQUID || Contents(target) & NAV_CONTENTS_JUMPPAD)
        return t;
    float v = sqrtf(2 * fabsf(h) / s.phys_gravity) * s.phys_gravity;
    // Works out to 2 * h * gravity * 0.0001, so it grows in step with the height: 160 units at a
    // gravity of 800 give 25.6, and this is what the damage limits are compared with.
    float delta = v * v * 0.0001f;
    if (bothCosts) {
        if (delta > s.phys_falldelta5)
            t += s.rs_falldamage5;
        if (delta > s.phys_falldelta10)
            t += s.rs_falldamage10;
    } else if (delta > s.phys_falldelta5) {
        t += s.rs_falldamage5;
    } else if (delta > s.phys_falldelta10) {
        t += s.rs_falldamage10;
    }
    return t;
}

// Traces the line through up to ten areas and reports whether one of them is a cluster portal. The
// ledge falls give up their link when it does.
int CrossesClusterPortal(const float *start, const float *end) {
    int areas[10];
    int count = AAS_TraceAreas(start, end, areas, nullptr, 10);
    for (int i = 0; i < count; i++)
        if (Contents(areas[i]) & NAV_CONTENTS_CLUSTERPORTAL)
            return 1;
    return 0;
}

}  // namespace

// Takes a plain face number, so the sign of a face list entry has to be removed first. The area is
// the sum of triangles from the first vertex to each later edge, which holds for convex faces. A
// 10 by 10 square adds 50, 50 and 0, the last edge ending at the first vertex, and gives 100.
// Fewer than three edges give 0.
float AAS_FacePolygonArea(int face) {
    const AasFace &f = aasworld.faces[face];
    if (f.numEdges < 3)
        return 0;
    Vec3 first, a, b;
    EdgePoints(FaceEdge(f, 0), first, a);
    float total = 0;
    for (int k = 1; k < f.numEdges; k++) {
        EdgePoints(FaceEdge(f, k), a, b);
        Vec3 d1, d2, cross;
        Vec3_Subtract(a, first, d1);
        Vec3_Subtract(b, first, d2);
        Vec3_Cross(d1, d2, cross);
        total += 0.5f * Vec3_Length(cross);
    }
    return total;
}

// Averages the corners, which is not the centroid of an uneven polygon. A face without edges gives
// the world origin, so callers that cannot rule that out have to check numEdges, as
// AAS_CalcGrapple does.
void AAS_FaceMidpoint(int face, float *mid) {
    const AasFace &f = aasworld.faces[face];
    Vec3 sum = {0, 0, 0};
    for (int k = 0; k < f.numEdges; k++) {
        Vec3 a, b;
        EdgePoints(FaceEdge(f, k), a, b);
        Vec3_Add(sum, a, sum);
        Vec3_Add(sum, b, sum);
    }
    // Each corner of a closed face was added twice, once for either edge that meets there. With 4
    // edges the sum holds 8 points, and 0.5 / 4 divides by 8.
    if (f.numEdges)
        Vec3_Scale(sum, 0.5f / f.numEdges, sum);
    Vec3_Copy(sum, mid);
}

// Pyramids from one corner of the area (the first vertex of its first face) over
// every face; a face's own vertex would give each face a height of 0.
float AAS_AreaEnclosedVolume(int area) {
    const AasArea &a = aasworld.areas[area];
    if (a.numFaces <= 0)
        return 0;
    int firstEntry = aasworld.faceIndex[a.firstFace];
    const AasFace &first = aasworld.faces[firstEntry < 0 ? -firstEntry : firstEntry];
    if (!first.numEdges)
        return 0;
    Vec3 corner, other;
    EdgePoints(FaceEdge(first, 0), corner, other);
    float volume = 0;
    for (int i = 0; i < a.numFaces; i++) {
        int entry = aasworld.faceIndex[a.firstFace + i];
        int face = entry < 0 ? -entry : entry;
        const AasFace &f = aasworld.faces[face];
        // the plane with its normal out of the area
        const AasPlane &plane = aasworld.planes[f.planeNumber ^ (f.backArea == area ? 0 : 1)];
        // The bracket is the distance from the corner to the face's plane, and it is 0 for faces
        // that touch the corner. In a cube of side 10, three faces add 0 and three add 10 * 100,
        // so 3000 / 3 gives 1000.
        volume += (plane.dist - Vec3_Dot(plane.normal, corner)) * AAS_FacePolygonArea(face);
    }
    return volume / 3;
}

// Only faces with the ground flag count, so an area without floor gives 0. The entry's sign is
// dropped because it names a side of the face, not another face.
float AAS_AreaGroundSurface(int area) {
    const AasArea &a = aasworld.areas[area];
    float total = 0;
    for (int i = 0; i < a.numFaces; i++) {
        int face = aasworld.faceIndex[a.firstFace + i];
        face = face < 0 ? -face : face;
        if (aasworld.faces[face].faceFlags & NAV_FACE_GROUND)
            total += AAS_FacePolygonArea(face);
    }
    return total;
}

// The first grounded or liquid area wins, in list order. If there is none the head of the list is
// returned anyway, and 0 stands for an empty list.
int AAS_BestAreaInLinkList(AasLink *list) {
    for (AasLink *l = list; l; l = l->nextArea)
        if (Flags(l->areaNumber) & (NAV_AREA_GROUNDED | NAV_AREA_LIQUID))
            return l->areaNumber;
    return list ? list->areaNumber : 0;
}

// Finds the area a bot should head for to reach something at origin, and the point to go to. It
// tries the origin and points close by, lets the found point drop to the floor, and if that gives
// no area falls back on whatever the box touches. goalOrigin is written on each path once the
// world is loaded, and 0 means that no area was found.
int AAS_BestReachableArea(const float *origin, const float *mins, const float *maxs, float *goalOrigin) {
    if (!aasworld.loaded) {
        botImport.Print(BOTLIB_PRINT_ERROR, "AAS_BestReachableArea: aas not loaded\n");
        return 0;
    }
    Vec3 found;
    int area = AAS_PointAreaNum(origin);
    Vec3_Copy(origin, found);
    // Searches outward from the origin: the lowest height first, then squares of growing
    // half-width r with the points -r, 0 and r on both axes. The step is 1 when r is 0, since a
    // step of 0 would never leave the loop. At most 5 heights * 37 points = 185 are tried, and a
    // found area ends all four loops at once.
    for (int z = 0; !area && z <= 16; z += 4)
        for (int r = 0; !area && r <= 16; r += 4)
            for (int dx = -r; !area && dx <= r; dx += r ? r : 1)
                for (int dy = -r; !area && dy <= r; dy += r ? r : 1) {
                    Vec3 p = {origin[0] + dx, origin[1] + dy, origin[2] + z};
                    if ((area = AAS_PointAreaNum(p)) != 0)
                        Vec3_Copy(p, found);
                }
    if (area) {
        // Starts a quarter unit up so that a point lying right on the floor does not begin in
        // solid, and looks 50 units down.
        Vec3 start = {found[0], found[1], found[2] + 0.25f}, end = {found[0], found[1], found[2] - 50};
        AasTrace trace = AAS_TraceBoundingBox(start, end, NAV_PRESENCE_CROUCH, -1);
        // The crouch box does not fit here, so the drop tells nothing. The area found by the point
        // test is kept, with the slightly raised point as goal.
        if (trace.startSolid) {
            Vec3_Copy(start, goalOrigin);
            return area;
        }
        Vec3_Copy(trace.endPos, goalOrigin);
        // The floor may belong to another area than the point above it, and the one at the floor
        // is preferred. When the end point is in no area, the box test below decides.
        int below = AAS_PointAreaNum(trace.endPos);
        if (below)
            return below;
    }
    Vec3_Copy(origin, goalOrigin);
    Vec3 absMins, absMaxs;
    Vec3_Add(origin, mins, absMins);
    Vec3_Add(origin, maxs, absMaxs);
    AasLink *links = AAS_LinkPresenceBox(absMins, absMaxs, -1, NAV_PRESENCE_CROUCH);
    int best = AAS_BestAreaInLinkList(links);
    // The best area is kept as a number, so the links can go back at once.
    AAS_ReleaseAreaLinks(links);
    return best;
}

namespace {

// ---------------------------------------------------------------------------
// [SECTION] Pairs of areas

int AAS_CalcSwim(int i, int j) {
    if (!(Flags(i) & NAV_AREA_LIQUID) || !(Flags(j) & NAV_AREA_LIQUID) || !AllowsNormal(j))
        return 0;
    if (!BoxesTouch(i, j, 10, 3))
        return 0;
    const AasArea &a = aasworld.areas[i], &b = aasworld.areas[j];
    for (int m = 0; m < a.numFaces; m++) {
        int entry = aasworld.faceIndex[a.firstFace + m];
        int face = entry < 0 ? -entry : entry;
        for (int k = 0; k < b.numFaces; k++) {
            int other = aasworld.faceIndex[b.firstFace + k];
            // Both areas list a shared face under the same number, with a sign for the side, so
            // the numbers are compared without it.
            if ((other < 0 ? -other : other) != face)
                continue;
            Vec3 mid;
            AAS_FaceMidpoint(face, mid);
            if (!(AAS_BspPointContents(mid) & ENGINE_LIQUID))
                continue;
            // through the face: against the normal into the source
            Vec3 end;
            Vec3_MA(mid, -2, InwardPlane(entry).normal, end);
            // Swimming into a small area, with a volume under 800, costs 200 more, which makes
            // routes prefer roomier water.
            return AAS_AddLink(i, j, face, 0, mid, end, TRAV_SWIM, AAS_AreaEnclosedVolume(j) < 800 ? 201 : 1);
        }
    }
    return 0;
}

// Links two grounded areas whose floors share an edge, so a bot can simply walk across. Among
// several shared edges the lowest is taken, and among edges of about the same height the longest,
// as it is the easiest to hit.
int AAS_CalcLevelWalk(int i, int j) {
    if (!(Flags(i) & NAV_AREA_GROUNDED) || !(Flags(j) & NAV_AREA_GROUNDED))
        return 0;
    // The sides must be close, and the target may not begin above the top of the source. A target
    // further down needs no test here, since a shared edge settles the height.
    if (!BoxesTouch(i, j, 10, 2) || aasworld.areas[j].mins[2] > aasworld.areas[i].maxs[2])
        return 0;
    const AasArea &a = aasworld.areas[i], &b = aasworld.areas[j];
    int bestEdge = 0;
    float bestHeight = 0, bestLength = 0;
    Vec3 bestMid, bestNormal;
    for (int m = 0; m < a.numFaces; m++) {
        int fa = aasworld.faceIndex[a.firstFace + m];
        const AasFace &faceA = aasworld.faces[fa < 0 ? -fa : fa];
        if (!(faceA.faceFlags & NAV_FACE_GROUND))
            continue;
        for (int k = 0; k < b.numFaces; k++) {
            int fb = aasworld.faceIndex[b.firstFace + k];
            const AasFace &faceB = aasworld.faces[fb < 0 ? -fb : fb];
            if (!(faceB.faceFlags & NAV_FACE_GROUND))
                continue;
            for (int ea = 0; ea < faceA.numEdges; ea++) {
                int edge = FaceEdge(faceA, ea);
                for (int eb = 0; eb < faceB.numEdges; eb++) {
                    int other = FaceEdge(faceB, eb);
                    if ((other < 0 ? -other : other) != (edge < 0 ? -edge : edge))
                        continue;
                    Vec3 v1, v2, dir, normal, mid;
                    EdgePoints(edge, v1, v2);
                    Vec3_Subtract(v2, v1, dir);
                    float length = Vec3_Length(dir);
                    // The up normal crossed with the edge direction points out of the source's
                    // floor and into the target. It works because the edge keeps the sign it has
                    // in the source's face; the sign from the target's face would turn the result
                    // round.
                    Vec3_Cross(InwardPlane(fb).normal, dir, normal);
                    Vec3_Normalize(normal);
                    Vec3_Add(v1, v2, mid);
                    Vec3_Scale(mid, 0.5f, mid);
                    float height = mid[2] + 0.1f * normal[2];
                    // With a best of height 10 and length 20, an edge at 9 replaces it whatever
                    // its length. One at 10.5 replaces it only if it is longer than 20, and one at
                    // 12 never does.
                    if (!bestEdge || height < bestHeight || (height <= bestHeight + 1 && length > bestLength)) {
                        bestEdge = edge;
                        bestHeight = height;
                        bestLength = length;
                        Vec3_Copy(mid, bestMid);
                        Vec3_Copy(normal, bestNormal);
                    }
                }
            }
        }
    }
    // Edges are numbered from 1, so 0 can stand for no edge found, whatever the sign of the
    // others.
    if (!bestEdge)
        return 0;
    Vec3 start, end;
    // The start lies just past the edge and the end 5 units into the target, lifted a little off
    // the floor.
    Vec3_MA(bestMid, 0.1f, bestNormal, start);
    Vec3_MA(bestMid, 5, bestNormal, end);
    end[2] += 0.125f;
    float time = 1;
    if (AllowsNormal(i) && !AllowsNormal(j))
        time += aassettings.rs_startcrouch;
    return AAS_AddLink(i, j, 0, bestEdge, start, end, TRAV_WALK, time);
}

// The best place found so far to cross from a source edge to a target edge, with the points on
// both edges that face each other. The other fields mean nothing until found is set.
struct EdgeCandidate {
    int   found;
    int   edge;
    // Target height minus source height: positive is a step up, negative a step down.
    float diff;
    float length;
    Vec3  source;
    Vec3  target;
    Vec3  normal;
};

void Lerp(const float *a, const float *b, float t, float *out) {
    for (int k = 0; k < 3; k++)
        out[k] = a[k] + (b[k] - a[k]) * t;
}

// The source edge v1-v2 (outward horizontal normal n) against one target edge.
void EdgeStepCandidate(int edge, const float *v1, const float *v2, const float *n, const float *w1,
                       const float *w2, EdgeCandidate *best) {
    float d = Vec3_Dot(n, v1);
    // Both ends of the target edge have to lie in the vertical plane through the source edge, give
    // or take 0.1. The edges then run above one another, and the only difference left is in
    // height.
    if (fabsf(Vec3_Dot(n, w1) - d) > 0.1f || fabsf(Vec3_Dot(n, w2) - d) > 0.1f)
        return;
    Vec3 u;
    Vec3_Subtract(v2, v1, u);
    u[2] = 0;
    if (Vec3_Normalize(u) == 0)
        return;
    // Positions along the shared direction. The source runs from s1 up to s2 because u points from
    // v1 to v2; the target edge may run the other way and is swapped below.
    float s1 = Vec3_Dot(u, v1), s2 = Vec3_Dot(u, v2);
    const float *p = w1, *q = w2;
    float t1 = Vec3_Dot(u, w1), t2 = Vec3_Dot(u, w2);
    if (t1 > t2) {
        p = w2;
        q = w1;
        float t = t1;
        t1 = t2;
        t2 = t;
    }
    // The stretch where both edges exist: a source from 0 to 64 and a target from 32 to 96 leave
    // 32 to 64. Edges that just touch are dropped, and so are target edges without horizontal
    // length, so the divisions below never see a zero.
    float lo = s1 > t1 ? s1 : t1, hi = s2 < t2 ? s2 : t2;
    if (hi <= lo)
        return;
    Vec3 sa, sb, ta, tb;
    // The edges match end to end, so their own corners are used and no rounding from the
    // interpolation gets in.
    if (fabsf(s1 - t1) < 0.5f && fabsf(s2 - t2) < 0.5f) {
        Vec3_Copy(v1, sa);
        Vec3_Copy(v2, sb);
        Vec3_Copy(p, ta);
        Vec3_Copy(q, tb);
    } else {
        Lerp(v1, v2, (lo - s1) / (s2 - s1), sa);
        Lerp(v1, v2, (hi - s1) / (s2 - s1), sb);
        Lerp(p, q, (lo - t1) / (t2 - t1), ta);
        Lerp(p, q, (hi - t1) / (t2 - t1), tb);
    }
    float startDiff = ta[2] - sa[2], endDiff = tb[2] - sb[2];
    EdgeCandidate c;
    c.found = 1;
    c.edge = edge;
    // When the step is about as high at both ends of the stretch, the crossing goes through the
    // middle. On a slope it goes through the end with the lower step: with 4 at the start and 20
    // at the end, the start is taken and diff is 4.
    if (fabsf(startDiff - endDiff) < 1) {
        Lerp(sa, sb, 0.5f, c.source);
        Lerp(ta, tb, 0.5f, c.target);
        c.diff = startDiff;
    } else if (startDiff < endDiff) {
        Vec3_Copy(sa, c.source);
        Vec3_Copy(ta, c.target);
        c.diff = startDiff;
    } else {
        Vec3_Copy(sb, c.source);
        Vec3_Copy(tb, c.target);
        c.diff = endDiff;
    }
    Vec3 span;
    Vec3_Subtract(tb, ta, span);
    c.length = Vec3_Length(span);
    Vec3_Copy(n, c.normal);
    // A step lower by more than 1 wins. Within 1 of the best, or below it, the wider stretch wins,
    // so a tiny edge does not beat a broad one over a fraction of a unit.
    if (!best->found || c.diff < best->diff - 1 || (c.diff <= best->diff + 1 && c.length > best->length))
        *best = c;
}

// Handles areas whose floors meet at different heights. It first gathers the best crossing from
// the source's floor and the best from its water surface, then tries the kinds of travel in a
// fixed order: walk up, water jump, barrier jump, walk down, fall. The first that fits is stored,
// so a pair gets at most one link here.
int AAS_CalcEdgeStep(int i, int j) {
    const int either = NAV_AREA_GROUNDED | NAV_AREA_LIQUID;
    if (!(Flags(i) & either) || !(Flags(j) & either) || !BoxesTouch(i, j, 10, 2))
        return 0;
    const AasSettings &s = aassettings;
    const AasArea &a = aasworld.areas[i], &b = aasworld.areas[j];
    EdgeCandidate ground, water;
    ground.found = water.found = 0;
    for (int m = 0; m < a.numFaces; m++) {
        int fa = aasworld.faceIndex[a.firstFace + m];
        const AasFace &faceA = aasworld.faces[fa < 0 ? -fa : fa];
        int isGround = (faceA.faceFlags & NAV_FACE_GROUND) != 0;
        // A face counts as the water's surface when the area is liquid and the normal out of the
        // area points mostly up. The minus is needed because InwardPlane gives the normal into the
        // area.
        int isWater = !isGround && (Flags(i) & NAV_AREA_LIQUID) && -InwardPlane(fa).normal[2] >= 0.7f;
        if (!isGround && !isWater)
            continue;
        for (int ea = 0; ea < faceA.numEdges; ea++) {
            int edge = FaceEdge(faceA, ea);
            Vec3 v1, v2;
            EdgePoints(edge, v1, v2);
            // the edge turned a quarter counter-clockwise: out of the face
            Vec3 n = {-(v2[1] - v1[1]), v2[0] - v1[0], 0};
            if (Vec3_Normalize(n) == 0)
                continue;
            for (int k = 0; k < b.numFaces; k++) {
                int fb = aasworld.faceIndex[b.firstFace + k];
                const AasFace &faceB = aasworld.faces[fb < 0 ? -fb : fb];
                if (!(faceB.faceFlags & NAV_FACE_GROUND))
                    continue;
                for (int eb = 0; eb < faceB.numEdges; eb++) {
                    Vec3 w1, w2;
                    EdgePoints(FaceEdge(faceB, eb), w1, w2);
                    // Floor and water edges are kept apart, because they lead to different kinds
                    // of travel and are compared with each other later.
                    EdgeStepCandidate(edge, v1, v2, n, w1, w2, isGround ? &ground : &water);
                }
            }
        }
    }
    // Both are meaningful only when their candidate was found, so each use below sits behind that
    // test. G is measured from the floor edge and W from the water surface.
    float G = ground.diff, W = water.diff;
    Vec3 start, end;
    // Low enough to step up while walking. Going from an area with room to stand into one without
    // costs the start of a crouch.
    if (ground.found && G >= 0 && G < s.phys_maxstep) {
        Vec3_MA(ground.source, 0.1f, ground.normal, start);
        Vec3_MA(ground.target, 5, ground.normal, end);
        float time = AllowsNormal(i) && !AllowsNormal(j) ? s.rs_startcrouch : 0;
        return AAS_AddLink(i, j, 0, ground.edge, start, end, TRAV_WALK, time);
    }
    if (water.found && W < 24 + s.phys_maxwaterjump && AllowsNormal(i) && AllowsNormal(j)) {
        Vec3 below;
        // A point 2 units back on the source's side of the edge and one water jump below the
        // target. It has to be in a liquid area, which shows there is water under the ledge to
        // jump out of.
        Vec3_MA(water.target, -2, water.normal, below);
        below[2] -= s.phys_maxwaterjump;
        int area = AAS_PointAreaNum(below);
        if (area > 0 && area < aasworld.numAreas && (Flags(area) & NAV_AREA_LIQUID)) {
            Vec3_MA(water.target, 15, water.normal, end);
            return AAS_AddLink(i, j, 0, water.edge, water.source, end, TRAV_WATER_JUMP, s.rs_waterjump);
        }
    }
    if (!ground.found)
        return 0;
    // Too high for a step, low enough for a barrier jump. If a water edge was found too, G - W is
    // how far the water stands above the floor when both face the same target: with G 40 and W 30
    // it is 10 deep and the jump is allowed, from 16 on it is not.
    if (G > 0 && G < s.phys_maxbarrier && (!water.found || G - W < 16) && AllowsNormal(i) && AllowsNormal(j)) {
        Vec3_MA(ground.source, 0.1f, ground.normal, start);
        Vec3_MA(ground.target, 5, ground.normal, end);
        return AAS_AddLink(i, j, 0, ground.edge, start, end, TRAV_BARRIER_JUMP, s.rs_barrierjump);
    }
    if (G >= 0)
        return 0;
    // A drop smaller than a step is walked down like level ground.
    if (G > -s.phys_maxstep) {
        Vec3_MA(ground.source, 0.1f, ground.normal, start);
        Vec3_MA(ground.target, 5, ground.normal, end);
        return AAS_AddLink(i, j, 0, ground.edge, start, end, TRAV_WALK, 1);
    }
    // A limit of 0 means falls of any height are allowed.
    if (s.rs_maxfallheight != 0 && s.rs_maxfallheight <= fabsf(G))
        return 0;
    Vec3 top, bottom;
    // The fall is tested 2 units past the edge, from the height of the source down to 4 above the
    // target. The normal box has to get through without touching anything, and the point just
    // above its end has to be in the target area.
    Vec3_MA(ground.target, 2, ground.normal, top);
    top[2] = ground.source[2];
    Vec3_Copy(top, bottom);
    bottom[2] = ground.target[2] + 4;
    AasTrace trace = AAS_TraceBoundingBox(top, bottom, NAV_PRESENCE_NORMAL, -1);
    if (trace.startSolid || trace.fraction < 1)
        return 0;
    Vec3 landed = {trace.endPos[0], trace.endPos[1], trace.endPos[2] + 1};
    if (AAS_PointAreaNum(landed) != j)
        return 0;
    if (CrossesClusterPortal(top, bottom))
        return 0;
    Vec3_MA(ground.target, 2, ground.normal, end);
    // G is negative here, and FallTime takes its size. This is the caller that asks for both
    // damage costs.
    return AAS_AddLink(i, j, 0, ground.edge, ground.source, end, TRAV_WALK_OFF_LEDGE, FallTime(G, j, 1));
}

// Falls off the ledges of one area, found along its ground edges.
void AAS_CalcEdgeFall(int i) {
    // Runs in the final pass, after the pair tests, so it adds only falls to areas that nothing
    // else has linked.
    if (!(Flags(i) & NAV_AREA_GROUNDED) || (Flags(i) & NAV_AREA_LIQUID))
        return;
    const AasSettings &s = aassettings;
    const AasArea &a = aasworld.areas[i];
    for (int m = 0; m < a.numFaces; m++) {
        int fg = aasworld.faceIndex[a.firstFace + m];
        const AasFace &groundFace = aasworld.faces[fg < 0 ? -fg : fg];
        if (!(groundFace.faceFlags & NAV_FACE_GROUND))
            continue;
        for (int eg = 0; eg < groundFace.numEdges; eg++) {
            int edge = FaceEdge(groundFace, eg);
            int edgeNumber = edge < 0 ? -edge : edge;
            for (int w = 0; w < a.numFaces; w++) {
                int fw = aasworld.faceIndex[a.firstFace + w];
                int wallNumber = fw < 0 ? -fw : fw;
                const AasFace &wall = aasworld.faces[wallNumber];
                // A ledge is a floor edge that also belongs to a face that is not ground: the side
                // of the area through which a bot would step out.
                if (wall.faceFlags & NAV_FACE_GROUND)
                    continue;
                int onEdge = 0;
                for (int k = 0; k < wall.numEdges && !onEdge; k++)
                    onEdge = (FaceEdge(wall, k) < 0 ? -FaceEdge(wall, k) : FaceEdge(wall, k)) == edgeNumber;
                if (!onEdge)
                    continue;
                int other = wall.frontArea == i ? wall.backArea : wall.frontArea;
                if (other > 0 && other < aasworld.numAreas && (Flags(other) & NAV_AREA_GROUNDED)) {
                    const AasArea &o = aasworld.areas[other];
                    // Decides whether the floor simply goes on behind the side face. In the
                    // neighbour, the other face on the same edge is looked up: solid ground means
                    // the floor continues and there is no ledge. If no such face turns up, the
                    // floor is taken to continue. When the side face leads to no grounded area,
                    // this test is skipped and the fall is tried.
                    int continues = 1;
                    for (int k = 0; k < o.numFaces; k++) {
                        int fo = aasworld.faceIndex[o.firstFace + k];
                        int number = fo < 0 ? -fo : fo;
                        if (number == wallNumber)
                            continue;
                        const AasFace &face = aasworld.faces[number];
                        int has = 0;
                        for (int e = 0; e < face.numEdges && !has; e++)
                            has = (FaceEdge(face, e) < 0 ? -FaceEdge(face, e) : FaceEdge(face, e)) == edgeNumber;
                        if (has) {
                            continues = (face.faceFlags & NAV_FACE_SOLID) && (face.faceFlags & NAV_FACE_GROUND);
                            break;
                        }
                    }
                    if (continues)
                        continue;
                }
                Vec3 v1, v2, dir, normal, start;
                EdgePoints(edge, v1, v2);
                Vec3_Subtract(v2, v1, dir);
                Vec3_Cross(InwardPlane(fg).normal, dir, normal);
                Vec3_Normalize(normal);
                Lerp(v1, v2, 0.5f, start);
                // Starts 8 units out from the middle of the edge, so the box drops clear of the
                // ledge, and looks up to 1000 units down.
                Vec3_MA(start, 8, normal, start);
                Vec3 end = {start[0], start[1], start[2] - 1000};
                AasTrace trace = AAS_TraceBoundingBox(start, end, NAV_PRESENCE_CROUCH, -1);
                if (trace.startSolid)
                    continue;
                int land = AAS_PointAreaNum(trace.endPos);
                // The fall ended outside the areas, back in the area it left, or in one that
                // already has a link.
                if (land <= 0 || land >= aasworld.numAreas || land == i || AAS_ReachLinkExists(i, land))
                    continue;
                if (!(Flags(land) & (NAV_AREA_GROUNDED | NAV_AREA_LIQUID)) ||
                    (Contents(land) & (NAV_CONTENTS_LAVA | NAV_CONTENTS_SLIME)))
                    continue;
                // Checked along the real path of the fall, as the landing area need not be a
                // neighbour of the source.
                if (CrossesClusterPortal(start, trace.endPos))
                    continue;
                float drop = start[2] - trace.endPos[2];
                // As in AAS_CalcEdgeStep, a limit of 0 switches the height test off.
                if (s.rs_maxfallheight != 0 && drop > s.rs_maxfallheight)
                    continue;
                // The pool is used up, so no further ledge of this area can be stored either.
                if (!AAS_AddLink(i, land, 0, edgeNumber, start, trace.endPos, TRAV_WALK_OFF_LEDGE,
                                 FallTime(drop, land, 0)))
                    return;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// [SECTION] Ladders, gaps and weapon jumps

float JumpHeight(void) {
    // The height at which gravity has used up the jump speed: v * v / (2 * g). A speed of 270 at a
    // gravity of 800 gives 72900 / 1600, about 45.6 units.
    return aassettings.phys_jumpvel * aassettings.phys_jumpvel / (2 * aassettings.phys_gravity);
}

int FaceIsVertical(int entry) { return fabsf(InwardPlane(entry).normal[2]) < 0.1f; }

// Links areas joined by an edge between two of their ladder faces. Depending on the second face
// the ladder goes on, ends at a floor, or hangs in the air above one. It stores both directions at
// once, so when the driver comes to the pair the other way round it finds the link and moves on.
int AAS_CalcLadder(int i, int j) {
    if (!(Flags(i) & NAV_AREA_LADDER) || !(Flags(j) & NAV_AREA_LADDER))
        return 0;
    const AasArea &a = aasworld.areas[i], &b = aasworld.areas[j];
    int bestA = 0, bestB = 0, bestEdge = 0;
    float sizeA = 0, sizeB = 0;
    for (int m = 0; m < a.numFaces; m++) {
        int fa = aasworld.faceIndex[a.firstFace + m];
        const AasFace &faceA = aasworld.faces[fa < 0 ? -fa : fa];
        if (!(faceA.faceFlags & NAV_FACE_LADDER))
            continue;
        float areaA = AAS_FacePolygonArea(fa < 0 ? -fa : fa);
        for (int k = 0; k < b.numFaces; k++) {
            int fb = aasworld.faceIndex[b.firstFace + k];
            const AasFace &faceB = aasworld.faces[fb < 0 ? -fb : fb];
            if (!(faceB.faceFlags & NAV_FACE_LADDER))
                continue;
            float areaB = AAS_FacePolygonArea(fb < 0 ? -fb : fb);
            for (int ea = 0; ea < faceA.numEdges; ea++) {
                int edge = FaceEdge(faceA, ea);
                for (int eb = 0; eb < faceB.numEdges; eb++) {
                    int other = FaceEdge(faceB, eb);
                    if ((other < 0 ? -other : other) != (edge < 0 ? -edge : edge))
                        continue;
                    // A pair replaces the best one only if both faces are larger, so a big face
                    // joined to a sliver does not win. The first pair is accepted as long as both
                    // faces have an area.
                    if (areaA > sizeA && areaB > sizeB) {
                        sizeA = areaA;
                        sizeB = areaB;
                        bestA = fa;
                        bestB = fb;
                        bestEdge = edge;
                    }
                }
            }
        }
    }
    if (!bestEdge)
        return 0;
    const AasPlane &planeA = InwardPlane(bestA), &planeB = InwardPlane(bestB);
    const AasFace &faceB = aasworld.faces[bestB < 0 ? -bestB : bestB];
    Vec3 v1, v2, dir, n, mid;
    EdgePoints(bestEdge, v1, v2);
    Vec3_Subtract(v2, v1, dir);
    Lerp(v1, v2, 0.5f, mid);
    // Lies in the ladder face, at right angles to the shared edge, and points away from the
    // source. low is therefore 32 units back on the source's face and high is 32 units beyond the
    // edge.
    Vec3_Cross(planeA.normal, dir, n);
    Vec3_Normalize(n);
    if (!FaceIsVertical(bestA))
        return 0;
    int face = bestA < 0 ? -bestA : bestA;
    int edgeNumber = bestEdge < 0 ? -bestEdge : bestEdge;
    Vec3 low, high;
    Vec3_MA(mid, -32, n, low);
    Vec3_MA(mid, 32, n, high);
    if (FaceIsVertical(bestB)) {
        // The ladder continues when both faces look about the same way and the shared edge is
        // nearly level. A sloping edge means the faces meet side by side, which is no way to
        // climb.
        if (Vec3_Dot(planeA.normal, planeB.normal) <= 0.7f || fabsf(v2[2] - v1[2]) >= 0.7f)
            return 0;
        Vec3 end, back;
        // Ends 3 units into the ladder surface, against the normal, so a bot that steers for the
        // point keeps pressing on the ladder.
        Vec3_MA(high, -3, planeA.normal, end);
        Vec3_MA(low, -3, planeA.normal, back);
        if (!AAS_AddLink(i, j, face, edgeNumber, low, end, TRAV_LADDER, 10))
            return 0;
        AAS_AddLink(j, i, bestB < 0 ? -bestB : bestB, edgeNumber, high, back, TRAV_LADDER, 10);
        return 1;
    }
    // The ladder face meets a ladder face that is also ground. Going there is a climb that ends 15
    // units past the ladder's plane and a little raised; the way back is stored as walking off the
    // ledge.
    if (faceB.faceFlags & NAV_FACE_GROUND) {
        Vec3 end;
        Vec3_MA(high, -15, planeA.normal, end);
        end[2] += 16;
        if (!AAS_AddLink(i, j, face, edgeNumber, low, end, TRAV_LADDER, 10))
            return 0;
        AAS_AddLink(j, i, bestB < 0 ? -bestB : bestB, edgeNumber, high, low, TRAV_WALK_OFF_LEDGE, 10);
        return 1;
    }
    // a ladder ending in the air: down to the floor below its lowest edge
    const AasFace &faceA = aasworld.faces[face];
    // Picks the edge whose middle is lowest. As edges count from 1, 0 means none has been looked
    // at yet.
    int lowest = 0;
    Vec3 lowMid;
    for (int k = 0; k < faceA.numEdges; k++) {
        Vec3 p, q, c;
        EdgePoints(FaceEdge(faceA, k), p, q);
        Lerp(p, q, 0.5f, c);
        if (!lowest || c[2] < lowMid[2]) {
            lowest = FaceEdge(faceA, k);
            Vec3_Copy(c, lowMid);
        }
    }
    if (!lowest)
        return 0;
    Vec3 start, below;
    // 5 units out from the ladder and 5 up, to give the box room before it is traced 100 units
    // down to the floor.
    Vec3_MA(lowMid, 5, planeA.normal, start);
    start[2] += 5;
    Vec3_Copy(start, below);
    below[2] -= 100;
    AasTrace trace = AAS_TraceBoundingBox(start, below, NAV_PRESENCE_NORMAL, -1);
    int land = AAS_PointAreaNum(trace.endPos);
    // This case makes a link to and from an area found by the trace, which may be neither of the
    // pair. The driver has not checked it, so both directions are checked here.
    if (land <= 0 || land >= aasworld.numAreas || land == i || AAS_ReachLinkExists(i, land) ||
        AAS_ReachLinkExists(land, i))
        return 0;
    const AasArea &l = aasworld.areas[land];
    // A landing area with an upright ladder face of its own is left alone.
    for (int k = 0; k < l.numFaces; k++) {
        int entry = aasworld.faceIndex[l.firstFace + k];
        if ((aasworld.faces[entry < 0 ? -entry : entry].faceFlags & NAV_FACE_LADDER) && FaceIsVertical(entry))
            return 0;
    }
    // The bottom of the ladder must be within jump height of the floor, since the way up from
    // there is stored as a jump.
    if (start[2] - trace.endPos[2] >= JumpHeight())
        return 0;
    int lowestNumber = lowest < 0 ? -lowest : lowest;
    if (!AAS_AddLink(i, land, face, lowestNumber, lowMid, trace.endPos, TRAV_LADDER, 10))
        return 0;
    Vec3 up;
    Vec3_MA(lowMid, -5, planeA.normal, up);
    up[2] += 10;
    // Aims 5 units into the ladder and 10 above its lowest edge, so the jump ends against the
    // ladder.
    AAS_AddLink(land, i, face, lowestNumber, trace.endPos, up, TRAV_JUMP, 10);
    return 1;
}

// A point p projected onto the line of the edge a-b (horizontally), at the
// height of that edge's plane there.
void ProjectOntoEdge(const float *p, const float *a, const float *b, const AasPlane &plane, float *out) {
    float dx = b[0] - a[0], dy = b[1] - a[1];
    float length2 = dx * dx + dy * dy;
    // An edge along the y axis: the foot has the edge's x and the point's own y. An edge without
    // horizontal length is caught here too, before the division.
    if (dx == 0 || length2 == 0) {
        out[0] = a[0];
        out[1] = p[1];
    } else {
        // the perpendicular foot: a point merely on the line would misjudge
        // slanted edges
        float t = ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / length2;
        out[0] = a[0] + t * dx;
        out[1] = a[1] + t * dy;
    }
    const float *n = plane.normal;
    // Solves the plane equation for z. On an upright plane there is no single height to solve for,
    // so the point keeps its own.
    out[2] = fabsf(n[2]) > 1e-6f ? (plane.dist - n[0] * out[0] - n[1] * out[1]) / n[2] : p[2];
}

float Distance(const float *a, const float *b) {
    Vec3 d;
    Vec3_Subtract(b, a, d);
    return Vec3_Length(d);
}

// Grows a stretch, kept as its two end points, so that it covers p as well; a point inside it
// changes nothing. Starting with both ends at 0, p at 32 replaces the first end and gives 32 to 0.
// Then p at 64 is further than 32 from the second end, so it replaces the first again and gives 64
// to 0.
void Widen(float (*stretch)[3], const float *p) {
    float length = Distance(stretch[0], stretch[1]);
    float toFirst = Distance(p, stretch[0]), toSecond = Distance(p, stretch[1]);
    if (toFirst > toSecond && toFirst > length)
        Vec3_Copy(p, stretch[1]);
    else if (toSecond > length)
        Vec3_Copy(p, stretch[0]);
}

}  // namespace

// The furthest a bot can get in the air: top speed times the time to rise plus the time to fall
// the largest allowed height. With speed 320, height 450, gravity 800 and jump speed 270 that is
// 320 * (1.06 + 0.34), about 447 units. Callers use twice this as a rough limit before the
// costlier tests.
float AAS_JumpReachDistance(void) {
    const AasSettings &s = aassettings;
    return s.phys_maxvelocity * (sqrtf(2 * s.rs_maxjumpfallheight / s.phys_gravity) + s.phys_jumpvel / s.phys_gravity);
}

// Finds where two edges come closest and along which stretch they stay that close. best is passed
// in and returned, and the stretches are changed only when this pair matches or beats it, so a
// caller can chain calls over many edges with the same arrays. For two parallel edges 64 long and
// 40 apart, the first end sets the distance to 40 and the second, at the same distance, widens the
// stretch to the full 64.
float AAS_EdgeClosestPoints(const float *v1, const float *v2, const AasPlane &plane1, const float *w1,
                            const float *w2, const AasPlane &plane2, float (*stretch1)[3], float (*stretch2)[3],
                            float best) {
    const float *ends[4] = {v1, v2, w1, w2};
    int counted = 0;
    for (int k = 0; k < 4; k++) {
        const float *p = ends[k];
        // The ends of the first edge are dropped onto the second edge, then the other way round.
        int onFirst = k < 2;
        const float *a = onFirst ? w1 : v1, *b = onFirst ? w2 : v2;
        Vec3 proj;
        ProjectOntoEdge(p, a, b, onFirst ? plane2 : plane1, proj);
        Vec3 toA, toB;
        Vec3_Subtract(a, proj, toA);
        Vec3_Subtract(b, proj, toB);
        // Seen from the foot, both ends of the edge lie in the same direction, so the foot is
        // outside the edge and its distance means nothing.
        if (Vec3_Dot(toA, toB) > 0)
            continue;
        counted = 1;
        float u = Distance(p, proj);
        const float *onEdge1 = onFirst ? p : proj, *onEdge2 = onFirst ? proj : p;
        // About as close as the best: the stretches grow, while best stays as it is. Lowering it
        // here would let a row of small gains drift away from the points already collected.
        if (fabsf(u - best) <= 0.5f) {
            Widen(stretch1, onEdge1);
            Widen(stretch2, onEdge2);
        } else if (u < best) {
            Vec3_Copy(onEdge1, stretch1[0]);
            Vec3_Copy(onEdge1, stretch1[1]);
            Vec3_Copy(onEdge2, stretch2[0]);
            Vec3_Copy(onEdge2, stretch2[1]);
            best = u;
        }
    }
    // No end faces the other edge, so the edges lie past one another and the closest points are
    // two of their corners.
    if (!counted) {
        const float *firsts[2] = {v1, v2}, *seconds[2] = {w1, w2};
        for (const float *p : firsts)
            for (const float *q : seconds) {
                float d = Distance(p, q);
                if (d < best) {
                    Vec3_Copy(p, stretch1[0]);
                    Vec3_Copy(p, stretch1[1]);
                    Vec3_Copy(q, stretch2[0]);
                    Vec3_Copy(q, stretch2[1]);
                    best = d;
                }
            }
    }
    return best;
}

namespace {

// No floor within a barrier's drop below the point (or only slime and lava).
int IsGap(const float *point, const float *dir, float offset) {
    Vec3 start, end;
    Vec3_MA(point, offset, dir, start);
    Vec3_Copy(start, end);
    end[2] -= 100;
    AasTrace trace = AAS_TraceBoundingBox(start, end, NAV_PRESENCE_NORMAL, -1);
    // A start in solid is a wall or a floor, not a gap.
    if (trace.startSolid)
        return 0;
    if (trace.fraction < 1) {
        const AasPlane *plane = AAS_PlaneByNumber(trace.planeNumber);
        // This counts as floor: flat enough to stand on, clear of the two content bits, and no
        // deeper than a barrier jump could climb back. Anything else, including nothing within 100
        // units, makes it a gap.
        if (plane && plane->normal[2] >= 0.7f && !(AAS_BspPointContents(trace.endPos) & (0x8 | 0x10)) &&
            start[2] - trace.endPos[2] <= aassettings.phys_maxbarrier)
            return 0;
    }
    return 1;
}

// Links two floors with a gap between them. It finds the closest stretch between their edges,
// picks the gentlest way across, makes sure there really is a gap, and flies the jump in a
// movement prediction before storing it. It returns 0 even when it stores a link; it is the last
// test in the driver's chain, and later steps ask AAS_ReachLinkExists.
int AAS_CalcGapJump(int i, int j) {
    const AasSettings &s = aassettings;
    if (!(Flags(i) & NAV_AREA_GROUNDED) || !(Flags(j) & NAV_AREA_GROUNDED) || !AllowsNormal(i) || !AllowsNormal(j))
        return 0;
    float reach2 = 2 * AAS_JumpReachDistance();
    if (!BoxesTouch(i, j, reach2, 2) || aasworld.areas[j].mins[2] > aasworld.areas[i].maxs[2] + JumpHeight())
        return 0;
    const AasArea &a = aasworld.areas[i], &b = aasworld.areas[j];
    float best = 999999;
    float stretch1[2][3] = {}, stretch2[2][3] = {};
    for (int m = 0; m < a.numFaces; m++) {
        int fa = aasworld.faceIndex[a.firstFace + m];
        const AasFace &faceA = aasworld.faces[fa < 0 ? -fa : fa];
        if (!(faceA.faceFlags & NAV_FACE_GROUND))
            continue;
        for (int k = 0; k < b.numFaces; k++) {
            int fb = aasworld.faceIndex[b.firstFace + k];
            const AasFace &faceB = aasworld.faces[fb < 0 ? -fb : fb];
            if (!(faceB.faceFlags & NAV_FACE_GROUND))
                continue;
            for (int ea = 0; ea < faceA.numEdges; ea++) {
                Vec3 v1, v2;
                EdgePoints(FaceEdge(faceA, ea), v1, v2);
                for (int eb = 0; eb < faceB.numEdges; eb++) {
                    Vec3 w1, w2;
                    EdgePoints(FaceEdge(faceB, eb), w1, w2);
                    // best and the stretches are carried through all edge pairs, so in the end
                    // they describe the closest place between the two areas.
                    best = AAS_EdgeClosestPoints(v1, v2, InwardPlane(fa), w1, w2, InwardPlane(fb), stretch1,
                                                 stretch2, best);
                }
            }
        }
    }
    // Edges within 4 units of each other are not a gap. If no pair of ground edges was seen, best
    // is still 999999 and fails the upper limit.
    if (!(best > 4 && best < reach2))
        return 0;
    Vec3 start, end;
    // The jump goes from middle to middle of the facing stretches, as far from the corners as
    // possible.
    Lerp(stretch1[0], stretch1[1], 0.5f, start);
    Lerp(stretch2[0], stretch2[1], 0.5f, end);
    int type;
    float speed;
    Vec3 flat = {end[0] - start[0], end[1] - start[1], 0};
    float horizontal = Vec3_Length(flat);
    // A narrow gap between floors of nearly the same height is crossed by running straight on.
    if (best <= 48 && fabsf(start[2] - end[2]) < 8) {
        type = TRAV_WALK_OFF_LEDGE;
        speed = 400;
    } else if (AAS_JumpHorizontalSpeed(0, start, end, &speed)) {
        type = TRAV_WALK_OFF_LEDGE;
        speed *= 1.2f;
    } else if (AAS_JumpHorizontalSpeed(s.phys_jumpvel, start, end, &speed) && horizontal >= 10) {
        type = TRAV_JUMP;
        speed *= 1.05f;
    } else {
        return 0;
    }
    Vec3 dir;
    Vec3_Copy(flat, dir);
    Vec3_Normalize(dir);
    // Looks just past the start and just before the end. If there is floor at either place, the
    // bot can walk there and no jump is needed.
    if (!IsGap(start, dir, 1) || !IsGap(end, dir, -1))
        return 0;
    int stops = MOVESTOP_HIT_GROUND | MOVESTOP_ENTER_WATER | MOVESTOP_ENTER_SLIME | MOVESTOP_ENTER_LAVA |
                MOVESTOP_HIT_GROUND_DAMAGE;
    // The flight may not pass through a cluster portal unless one of the two areas is itself a
    // portal.
    if (!((Contents(i) | Contents(j)) & NAV_CONTENTS_CLUSTERPORTAL))
        stops |= MOVESTOP_TOUCH_CLUSTER_PORTAL;
    Vec3 right = {dir[1], -dir[0], 0};
    // Three tries: straight at the end point, then 1 unit to its right, then 1 to its left. A
    // flight that narrowly catches on something may pass with the small shift.
    for (int attempt = 0; attempt < 3; attempt++) {
        Vec3 aim;
        Vec3_MA(end, attempt == 0 ? 0 : attempt == 1 ? 1 : -1, right, aim);
        Vec3 toAim = {aim[0] - start[0], aim[1] - start[1], 0};
        Vec3_Normalize(toAim);
        // The flight starts at the edge already airborne, at the jump's speed: a
        // start on the ground would lose most of it to friction in the first frame.
        Vec3 velocity, command = {0, 0, 0};
        Vec3_Scale(toAim, speed, velocity);
        velocity[2] = type == TRAV_JUMP ? s.phys_jumpvel : 0;
        AasClientMove move;
        PredictMovement(&move, -1, start, NAV_PRESENCE_NORMAL, 0, velocity, command, 3, 30, 0.1f, stops, 0,
                        nullptr, nullptr, 0);
        // The flight never ended, or it ended in a hazard or a portal. A shift of one unit is not
        // expected to change that, so the other tries are skipped.
        if (move.frames >= 30 || (move.stopEvent & (MOVESTOP_ENTER_SLIME | MOVESTOP_ENTER_LAVA | MOVESTOP_TOUCH_CLUSTER_PORTAL)))
            break;
        Vec3 back;
        // Looks back up to 64 units from the landing point. The target counts as reached if the
        // flight passed over it and came down somewhat behind.
        Vec3_MA(move.endPos, -64, dir, back);
        back[2] += 1;
        int areas[10];
        int count = AAS_TraceAreas(move.endPos, back, areas, nullptr, 10);
        for (int k = 0; k < count; k++) {
            if (areas[k] != j)
                continue;
            float time;
            float drop = start[2] - end[2];
            // A steep way down is timed as a fall, the rest by distance. At a walking speed of 320
            // a distance of 100 costs 100 * 240 / 320 = 75 plus the start of the jump.
            if (type == TRAV_WALK_OFF_LEDGE && drop > horizontal)
                time = 50 * fabsf(drop) / s.phys_gravity + s.rs_startwalkoffledge;
            else
                time = Distance(start, end) * 240 / s.phys_maxwalkvelocity + s.rs_startjump;
            if (!(Contents(j) & NAV_CONTENTS_JUMPPAD)) {
                float v = sqrtf(2 * fabsf(drop) / s.phys_gravity) * s.phys_gravity;
                float delta = v * v * 0.0001f;
                if (delta > s.phys_falldelta5)
                    time += s.rs_falldamage5;
                else if (delta > s.phys_falldelta10)
                    time += s.rs_falldamage10;
            }
            AAS_AddLink(i, j, 0, 0, start, end, type, time);
            return 0;
        }
    }
    return 0;
}

// The floor under the centre of a source area; 0 when it is in solid.
int FloorUnderCentre(int i, float *floor) {
    const float *centre = aasworld.areas[i].center;
    // Only worth a log line; the trace below decides whether the area can be used.
    if (!AAS_PointAreaNum(centre))
        BotLogPrintf("area %d center %f %f %f in solid?\r\n", i, centre[0], centre[1], centre[2]);
    Vec3 below = {centre[0], centre[1], centre[2] - 1000};
    AasTrace trace = AAS_TraceBoundingBox(centre, below, NAV_PRESENCE_CROUCH, -1);
    if (trace.startSolid)
        return 0;
    Vec3_Copy(trace.endPos, floor);
    return 1;
}

// Links a floor to a higher one that is worth a rocket jump. The targets must carry the
// weapon-jump flag, so AAS_MarkWeaponJumpAreas has to run before the first pair is tested. The
// first ground face that the predicted flight reaches is stored.
int AAS_CalcRocketJump(int i, int j) {
    const AasSettings &s = aassettings;
    if (!(Flags(i) & NAV_AREA_GROUNDED) || (Flags(i) & NAV_AREA_LIQUID))
        return 0;
    // Compares with both bits, so a target with just one of them is refused.
    if ((Flags(j) & (NAV_AREA_GROUNDED | NAV_AREA_WEAPONJUMP)) != (NAV_AREA_GROUNDED | NAV_AREA_WEAPONJUMP))
        return 0;
    if (aasworld.areas[i].mins[2] > aasworld.areas[j].maxs[2])
        return 0;
    Vec3 start;
    if (!FloorUnderCentre(i, start))
        return 0;
    const AasArea &b = aasworld.areas[j];
    for (int k = 0; k < b.numFaces; k++) {
        int fb = aasworld.faceIndex[b.firstFace + k];
        int face = fb < 0 ? -fb : fb;
        if (!(aasworld.faces[face].faceFlags & NAV_FACE_GROUND))
            continue;
        Vec3 mid;
        AAS_FaceMidpoint(face, mid);
        // Lower floors are not worth the damage: the middle of the face has to be at least 64
        // above the start.
        if (mid[2] < start[2] + 64)
            continue;
        float up = AAS_RocketJumpUpSpeed(start), speed;
        // Even with the speed from the blast the bot has to steer to the target in the air, and
        // needing 300 or more sideways is too much.
        if (!AAS_JumpHorizontalSpeed(up, start, mid, &speed) || speed >= 300)
            continue;
        Vec3 command = {mid[0] - start[0], mid[1] - start[1], 0};
        Vec3_Normalize(command);
        Vec3_Scale(command, speed, command);
        // The flight starts straight up. The sideways motion comes from the command, held for all
        // 30 frames, as a bot would steer.
        Vec3 velocity = {0, 0, up};
        AasClientMove move;
        PredictMovement(&move, -1, start, NAV_PRESENCE_NORMAL, 1, velocity, command, 30, 30, 0.1f,
                        MOVESTOP_HIT_GROUND | MOVESTOP_ENTER_WATER | MOVESTOP_ENTER_SLIME | MOVESTOP_ENTER_LAVA |
                            MOVESTOP_HIT_GROUND_DAMAGE | MOVESTOP_TOUCH_JUMPPAD | MOVESTOP_HIT_GROUND_AREA,
                        j, nullptr, nullptr, 0);
        if (move.frames >= 30 || (move.stopEvent & (MOVESTOP_ENTER_WATER | MOVESTOP_ENTER_SLIME | MOVESTOP_ENTER_LAVA)))
            continue;
        // Landing in the target or touching a jump pad is accepted, and so is a plain landing if
        // it ended in the target area.
        int landed = (move.stopEvent & (MOVESTOP_HIT_GROUND_AREA | MOVESTOP_TOUCH_JUMPPAD)) ||
                     ((move.stopEvent & MOVESTOP_HIT_GROUND) && move.endArea == j);
        if (!landed)
            continue;
        return AAS_AddLink(i, j, 0, 0, start, mid, TRAV_ROCKET_JUMP, s.rs_rocketjump);
    }
    return 0;
}

// Searches the solid faces of area j for a place to hook onto, but the link goes to the floor
// below the hook, where the bot comes down. That area can be any, so the function checks for an
// existing link itself.
int AAS_CalcGrapple(int i, int j) {
    const AasSettings &s = aassettings;
    if (!(Flags(i) & NAV_AREA_GROUNDED) || !AllowsNormal(i) || (Flags(i) & NAV_AREA_LIQUID))
        return 0;
    if (aasworld.areas[i].mins[2] > aasworld.areas[j].maxs[2])
        return 0;
    Vec3 start;
    if (!FloorUnderCentre(i, start))
        return 0;
    const AasArea &b = aasworld.areas[j];
    for (int k = 0; k < b.numFaces; k++) {
        int fb = aasworld.faceIndex[b.firstFace + k];
        int face = fb < 0 ? -fb : fb;
        const AasFace &f = aasworld.faces[face];
        if (!(f.faceFlags & NAV_FACE_SOLID) || !f.numEdges)
            continue;
        const AasPlane &plane = InwardPlane(fb);
        Vec3 first, second;
        EdgePoints(FaceEdge(f, 0), first, second);
        Vec3 toStart;
        Vec3_Subtract(start, first, toStart);
        // The start has to be in front of the face, and faces that look upward are left out: the
        // hook goes into walls and ceilings.
        if (Vec3_Dot(toStart, plane.normal) < 0 || plane.normal[2] > 0)
            continue;
        Vec3 mid;
        AAS_FaceMidpoint(face, mid);
        if (mid[2] < start[2] + 64)
            continue;
        float dx = mid[0] - start[0], dy = mid[1] - start[1];
        float d = sqrtf(dx * dx + dy * dy);
        // Not further than 2000 units, and steep enough: the hook must be higher than the start by
        // about 0.27 of the horizontal distance. At 400 units away that means at least 107 up.
        if (d <= 0 || d > 2000 || mid[2] - start[2] < 0.2679491924311227f * d)
            continue;
        Vec3 into;
        Vec3_MA(mid, -500, plane.normal, into);
        BspTraceResult hit = AAS_BspTrace(mid, nullptr, nullptr, into, -1, 1);
        // The map's own surface has to be close behind the face: 0.064 of the 500 units traced is
        // 32.
        if ((hit.surface.flags & 0x4) || hit.fraction > 0.064f)
            continue;
        Vec3 dir;
        Vec3_Subtract(mid, start, dir);
        Vec3_Normalize(dir);
        Vec3 from;
        // Starts 4 units along the way, then the normal box has to get to within 24 units of the
        // face's middle.
        Vec3_MA(start, 4, dir, from);
        AasTrace trace = AAS_TraceBoundingBox(from, hit.endPosition, NAV_PRESENCE_NORMAL, -1);
        if (Distance(trace.endPos, mid) > 24)
            continue;
        Vec3 hook, below;
        Vec3_Copy(trace.endPos, hook);
        Vec3_Copy(hook, below);
        // How far below the hook a floor may lie: 187 units at a gravity of 800. If the trace
        // reaches its end, there is no floor near enough to drop to.
        below[2] -= (int)(150000 / s.phys_gravity);
        AasTrace down = AAS_TraceBoundingBox(hook, below, NAV_PRESENCE_NORMAL, -1);
        if (down.fraction >= 1)
            continue;
        int land = AAS_PointAreaNum(down.endPos);
        if (land <= 0 || land >= aasworld.numAreas || land == i || AAS_ReachLinkExists(i, land))
            continue;
        if ((Contents(land) & (NAV_CONTENTS_LAVA | NAV_CONTENTS_SLIME)) || !(Flags(land) & NAV_AREA_GROUNDED))
            continue;
        int areas[20];
        int count = AAS_TraceAreas(start, hook, areas, nullptr, 20);
        // The list of areas is full, so a portal further along the line could have been missed.
        if (count >= 20)
            continue;
        int portal = 0;
        for (int n = 0; n < count; n++)
            portal |= (Contents(areas[n]) & NAV_CONTENTS_CLUSTERPORTAL) != 0;
        if (portal)
            continue;
        // Costs a quarter per unit of rope on top of the start, so 400 units add 100.
        return AAS_AddLink(i, land, face, 0, start, hook, TRAV_GRAPPLE,
                           Distance(start, hook) * 0.25f + s.rs_startgrapple);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// [SECTION] Weapon-jump targets

void AAS_MarkWeaponJumpAreas(void) {
    static const char *const classes[] = {
        "item_armor_body", "item_armor_combat", "item_health_mega", "weapon_grenadelauncher",
        "weapon_rocketlauncher", "weapon_lightning", "weapon_plasmagun", "weapon_railgun", "weapon_bfg",
        "item_quad", "item_regen", "item_invulnerability"};
    int marked = 0;
    Vec3 mins = {-15, -15, -15}, maxs = {15, 15, 15};
    for (int ent = AAS_BspNextEntity(0); ent; ent = AAS_BspNextEntity(ent)) {
        char classname[128];
        if (!AAS_BspEntityValue(ent, "classname", classname, sizeof(classname)))
            continue;
        int listed = 0;
        for (const char *c : classes)
            listed |= !strcmp(classname, c);
        Vec3 origin;
        if (!listed || !AAS_BspEntityVector(ent, "origin", origin))
            continue;
        int spawnflags = 0;
        AAS_BspEntityInt(ent, "spawnflags", &spawnflags);
        // An item without the first spawnflag is moved down to the floor first. If that fails, the
        // message is printed and the item is still used where it stands.
        if (!(spawnflags & 1) && !AAS_PlacePointOnFloor(origin, mins, maxs))
            botImport.Print(BOTLIB_PRINT_MESSAGE, "%s in solid at (%1.1f %1.1f %1.1f)\n", classname, origin[0],
                            origin[1], origin[2]);
        Vec3 goal;
        int area = AAS_BestReachableArea(origin, mins, maxs, goal);
        aasworld.areaSettings[area].areaFlags |= NAV_AREA_WEAPONJUMP;
        marked++;
    }
    for (int area = 1; area < aasworld.numAreas; area++)
        if (Contents(area) & NAV_CONTENTS_JUMPPAD) {
            aasworld.areaSettings[area].areaFlags |= NAV_AREA_WEAPONJUMP;
            marked++;
        }
    botImport.Print(BOTLIB_PRINT_MESSAGE, "%d weapon jump areas\n", marked);
}

// ---------------------------------------------------------------------------
// [SECTION] Map entities

int AAS_TeamBitsOfEntity(int ent) {
    // An entity without the key leaves 0 and closes the way to neither team. The result is ORed
    // into the travel type, so code that reads a type has to mask it with TRAV_TYPE_MASK first.
    int team = 0;
    AAS_BspEntityInt(ent, "bot_notteam", &team);
    return team == 1 ? TRAV_NOT_TEAM1 : team == 2 ? TRAV_NOT_TEAM2 : 0;
}

// Returns the first entity whose key has exactly this value, or 0 when there is none; the walk
// never visits entity 0, so the two cannot be confused. A null classname accepts any class.
int AAS_FindEntityByKey(const char *key, const char *value, const char *classname) {
    for (int ent = AAS_BspNextEntity(0); ent; ent = AAS_BspNextEntity(ent)) {
        char text[128];
        if (classname && (!AAS_BspEntityValue(ent, "classname", text, sizeof(text)) || strcmp(text, classname)))
            continue;
        if (AAS_BspEntityValue(ent, key, text, sizeof(text)) && !strcmp(text, value))
            return ent;
    }
    return 0;
}

// For each teleporter trigger it follows the target to the destination entity, works out where a
// bot comes to rest there, and links the teleporter areas inside the trigger to that place. A
// trigger that fails one of these steps is skipped and the rest go on.
void AAS_CalcTeleporters(void) {
    for (int ent = AAS_BspNextEntity(0); ent; ent = AAS_BspNextEntity(ent)) {
        char classname[128], model[128], target[128];
        if (!AAS_BspEntityValue(ent, "classname", classname, sizeof(classname)))
            continue;
        int multiple = !strcmp(classname, "trigger_multiple");
        if (!multiple && strcmp(classname, "trigger_teleport"))
            continue;
        AAS_BspEntityValue(ent, "model", model, sizeof(model));
        botImport.Print(BOTLIB_PRINT_MESSAGE, "%s model = \"%s\"\n", classname, model);
        Vec3 angles = {0, 0, 0}, mins, maxs, origin;
        // An inline model is written as a star and a number, so "*12" gives 12.
        AAS_BspModelBounds(model[0] == '*' ? atoi(model + 1) : 0, angles, mins, maxs, origin);
        if (!AAS_BspEntityValue(ent, "target", target, sizeof(target))) {
            botImport.Print(BOTLIB_PRINT_ERROR, "%s at %1.0f %1.0f %1.0f without target\n", classname, origin[0],
                            origin[1], origin[2]);
            continue;
        }
        // A trigger_multiple can do many things. It counts as a teleporter only if it fires a
        // target_teleporter, whose own target then replaces the trigger's. One that fires
        // something else is skipped without a message.
        if (multiple) {
            int relay = AAS_FindEntityByKey("targetname", target, "target_teleporter");
            if (!relay)
                continue;
            if (!AAS_BspEntityValue(relay, "target", target, sizeof(target))) {
                botImport.Print(BOTLIB_PRINT_ERROR, "target_teleporter without target\n");
                continue;
            }
        }
        int destination = AAS_FindEntityByKey("targetname", target, nullptr);
        if (!destination) {
            botImport.Print(BOTLIB_PRINT_ERROR, "teleporter without misc_teleporter_dest (%s)\n", target);
            continue;
        }
        Vec3 dest;
        if (!AAS_BspEntityVector(destination, "origin", dest)) {
            botImport.Print(BOTLIB_PRINT_ERROR, "teleporter destination (%s) without origin\n", target);
            continue;
        }
        int destArea = AAS_PointAreaNum(dest);
        // If the destination lies in another teleporter or jump pad, that area is the target as it
        // is. Otherwise the bot is let go at the destination and followed until it lands, and the
        // link ends there.
        if (destArea <= 0 || destArea >= aasworld.numAreas ||
            !(Contents(destArea) & (NAV_CONTENTS_TELEPORTER | NAV_CONTENTS_JUMPPAD))) {
            Vec3 below = {dest[0], dest[1], dest[2] - 64};
            AasTrace trace = AAS_TraceBoundingBox(dest, below, NAV_PRESENCE_CROUCH, -1);
            if (trace.startSolid) {
                botImport.Print(BOTLIB_PRINT_ERROR, "teleporter destination (%s) in solid\n", target);
                continue;
            }
            float angle = 0;
            AAS_BspEntityFloat(destination, "angle", &angle);
            Vec3 velocity = {0, 0, 0};
            if (angle) {
                Vec3 view = {0, angle, 0};
                Angles_ToVectors(view, velocity, nullptr, nullptr);
                Vec3_Scale(velocity, 400, velocity);
            }
            Vec3 zero = {0, 0, 0};
            AasClientMove move;
            PredictMovement(&move, -1, dest, NAV_PRESENCE_NORMAL, 0, velocity, zero, 0, 30, 0.1f,
                            MOVESTOP_HIT_GROUND | MOVESTOP_ENTER_WATER | MOVESTOP_ENTER_SLIME |
                                MOVESTOP_ENTER_LAVA | MOVESTOP_HIT_GROUND_DAMAGE | MOVESTOP_TOUCH_JUMPPAD |
                                MOVESTOP_TOUCH_TELEPORTER,
                            0, nullptr, nullptr, 0);
            // The landing is only reported; the link is made all the same.
            if (move.stopEvent & (MOVESTOP_ENTER_SLIME | MOVESTOP_ENTER_LAVA))
                botImport.Print(BOTLIB_PRINT_WARNING, "teleported into slime or lava at dest %s\n", target);
            Vec3_Copy(move.endPos, dest);
            destArea = move.endArea;
        }
        Vec3 absMins, absMaxs, centre;
        Vec3_Add(mins, origin, absMins);
        Vec3_Add(maxs, origin, absMaxs);
        Lerp(absMins, absMaxs, 0.5f, centre);
        AasLink *links = AAS_LinkPresenceBox(absMins, absMaxs, -1, NAV_PRESENCE_CROUCH);
        if (!links)
            botImport.Print(BOTLIB_PRINT_MESSAGE, "trigger_multiple not in any area\n");
        int team = AAS_TeamBitsOfEntity(ent);
        for (AasLink *l = links; l; l = l->nextArea) {
            // The box also touches areas next to the trigger, and those are no way into the
            // teleporter.
            if (!(Contents(l->areaNumber) & NAV_CONTENTS_TELEPORTER))
                continue;
            // Leaves by break, not return, so that the area links below are still released.
            if (!AAS_AddLink(l->areaNumber, destArea, 0, 0, centre, dest, TRAV_TELEPORT | team,
                             aassettings.rs_teleport))
                break;
        }
        AAS_ReleaseAreaLinks(links);
    }
}


// Returns 0 for a missing or ordinary model, the same number that AAS_CalcElevators and
// AAS_CalcBobbers refuse as invalid.
int InlineModel(int ent) {
    char model[128];
    if (!AAS_BspEntityValue(ent, "model", model, sizeof(model)) || model[0] != '*')
        return 0;
    return atoi(model + 1);
}

int IsClass(int ent, const char *name) {
    char classname[128];
    return AAS_BspEntityValue(ent, "classname", classname, sizeof(classname)) && !strcmp(classname, name);
}

int InList(AasLink *links, int area) {
    for (AasLink *l = links; l; l = l->nextArea)
        if (l->areaNumber == area)
            return 1;
    return 0;
}

// An area counts as part of the pad only if the trigger's box touches it and it is marked as a
// jump pad.
int JumpPadAreaInList(AasLink *links, int area) {
    return InList(links, area) && (Contents(area) & NAV_CONTENTS_JUMPPAD);
}

}  // namespace

// Works out where a trigger_push lets go of a bot and how fast. The target entity marks the top of
// the flight. The bounds are written even when it returns 0 for a missing target or one not above
// the pad, but velocity is then left unset.
int AAS_JumpPadLaunch(int ent, float *origin, float *absMins, float *absMaxs, float *velocity) {
    const AasSettings &s = aassettings;
    Vec3 angles = {0, 0, 0}, mins, maxs, modelOrigin, centre;
    AAS_BspModelBounds(InlineModel(ent), angles, mins, maxs, modelOrigin);
    Vec3_Add(mins, modelOrigin, absMins);
    Vec3_Add(maxs, modelOrigin, absMaxs);
    Lerp(absMins, absMaxs, 0.5f, centre);
    // Drops the crouch box from 64 above onto the middle of the trigger, to find a start where the
    // box fits. If even the upper point is in solid, the middle is used as it is.
    Vec3 above = {centre[0], centre[1], centre[2] + 64};
    AasTrace trace = AAS_TraceBoundingBox(above, centre, NAV_PRESENCE_CROUCH, -1);
    if (trace.startSolid) {
        botImport.Print(BOTLIB_PRINT_MESSAGE, "trigger_push start solid\n");
        Vec3_Copy(centre, origin);
    } else {
        Vec3_Copy(trace.endPos, origin);
    }
    origin[2] += 0.125f;
    char target[128] = "";
    AAS_BspEntityValue(ent, "target", target, sizeof(target));
    int destination = target[0] ? AAS_FindEntityByKey("targetname", target, nullptr) : 0;
    if (!destination) {
        botImport.Print(BOTLIB_PRINT_MESSAGE, "trigger_push without target entity %s\n", target);
        return 0;
    }
    Vec3 apex = {0, 0, 0};
    AAS_BspEntityVector(destination, "origin", apex);
    // a target at or below the launch gives no flight (the root of a negative
    // height would carry a NaN into every link)
    float height = apex[2] - origin[2];
    // The time to fall from the target's height equals the time to rise to it. A rise of 100 at a
    // gravity of 800 gives sqrt(0.25) = 0.5, and so an upward speed of 0.5 * 800 = 400.
    float t = height > 0 ? sqrtf(2 * height / s.phys_gravity) : 0;
    if (t == 0) {
        botImport.Print(BOTLIB_PRINT_MESSAGE, "trigger_push without time\n");
        return 0;
    }
    Vec3 dir = {apex[0] - origin[0], apex[1] - origin[1], 0};
    float distance = Vec3_Normalize(dir);
    // Covers the horizontal distance in the time of the rise, plus a tenth: 200 units in 0.5 give
    // 400 * 1.1 = 440.
    Vec3_Scale(dir, distance / t * 1.1f, velocity);
    velocity[2] = t * s.phys_gravity;
    return 1;
}

// Answers which jump pad takes a bot through the box at origin. It flies every usable pad in turn
// and, at the first flight that hits the box, returns the pad's own area; 0 means no pad gets
// there.
int AAS_JumpPadLandingArea(const float *origin, const float *mins, const float *maxs) {
    if (!aasworld.loaded)
        return 0;
    int visualize = (int)BotLibVarFloatDefault("bot_visualizejumppads", "0");
    for (int ent = AAS_BspNextEntity(0); ent; ent = AAS_BspNextEntity(ent)) {
        if (!IsClass(ent, "trigger_push"))
            continue;
        Vec3 launch, absMins, absMaxs, velocity;
        if (!AAS_JumpPadLaunch(ent, launch, absMins, absMaxs, velocity))
            continue;
        AasLink *links = AAS_LinkPresenceBox(absMins, absMaxs, -1, NAV_PRESENCE_CROUCH);
        int any = 0;
        for (AasLink *l = links; l; l = l->nextArea)
            any |= (Contents(l->areaNumber) & NAV_CONTENTS_JUMPPAD) != 0;
        if (!any) {
            botImport.Print(BOTLIB_PRINT_MESSAGE, "trigger_push not in any jump pad area\n");
            AAS_ReleaseAreaLinks(links);
            continue;
        }
        Vec3 boxMins, boxMaxs, zero = {0, 0, 0};
        Vec3_Add(origin, mins, boxMins);
        Vec3_Add(origin, maxs, boxMaxs);
        AasClientMove move;
        AAS_PredictMovementToBox(&move, -1, launch, NAV_PRESENCE_NORMAL, 0, velocity, zero, 0, 30, 0.1f, boxMins,
                                 boxMaxs, visualize);
        if (move.frames < 30 && (move.stopEvent & MOVESTOP_HIT_BOUNDING_BOX)) {
            int best = 0;
            float volume = 0;
            for (AasLink *l = links; l; l = l->nextArea) {
                if (!(Contents(l->areaNumber) & NAV_CONTENTS_JUMPPAD))
                    continue;
                float v = AAS_AreaEnclosedVolume(l->areaNumber);
                // A trigger can cover several pad areas, and the one with the largest volume
                // stands for it. On a tie the later one wins.
                if (!best || v >= volume) {
                    best = l->areaNumber;
                    volume = v;
                }
            }
            AAS_ReleaseAreaLinks(links);
            return best;
        }
        AAS_ReleaseAreaLinks(links);
    }
    return 0;
}

namespace {

// Links every jump-pad area of the trigger without a link to the area; 0 when the heap ran out.
int LinkJumpPadAreas(AasLink *links, int to, int face, int edge, const float *start, const float *end, int type,
                     float time) {
    for (AasLink *l = links; l; l = l->nextArea) {
        int from = l->areaNumber;
        // Neighbouring areas without the pad flag do not launch a bot, and an existing link is
        // kept as it is.
        if (!(Contents(from) & NAV_CONTENTS_JUMPPAD) || AAS_ReachLinkExists(from, to))
            continue;
        if (!AAS_AddLink(from, to, face, edge, start, end, type, time))
            return 0;
    }
    return 1;
}

// Gives each pad two kinds of links. First the flight is followed without steering to the area
// where it ends. Then, unless the pad throws too hard sideways, it looks for floors that can be
// reached by steering in the air. Every way out of the loop has to release the trigger's area
// links.
void AAS_CalcJumpPads(void) {
    const AasSettings &s = aassettings;
    int visualize = (int)BotLibVarFloatDefault("bot_visualizejumppads", "0");
    const int landing = MOVESTOP_ENTER_WATER | MOVESTOP_ENTER_SLIME | MOVESTOP_ENTER_LAVA |
                        MOVESTOP_HIT_GROUND_DAMAGE | MOVESTOP_TOUCH_JUMPPAD | MOVESTOP_TOUCH_TELEPORTER;
    const int liquids = MOVESTOP_ENTER_WATER | MOVESTOP_ENTER_SLIME | MOVESTOP_ENTER_LAVA;
    for (int ent = AAS_BspNextEntity(0); ent; ent = AAS_BspNextEntity(ent)) {
        if (!IsClass(ent, "trigger_push"))
            continue;
        Vec3 launch, absMins, absMaxs, velocity, zero = {0, 0, 0};
        if (!AAS_JumpPadLaunch(ent, launch, absMins, absMaxs, velocity))
            continue;
        AasLink *links = AAS_LinkPresenceBox(absMins, absMaxs, -1, NAV_PRESENCE_CROUCH);
        int any = 0;
        for (AasLink *l = links; l; l = l->nextArea)
            any |= (Contents(l->areaNumber) & NAV_CONTENTS_JUMPPAD) != 0;
        if (!any) {
            botImport.Print(BOTLIB_PRINT_MESSAGE, "trigger_push not in any jump pad area\n");
            AAS_ReleaseAreaLinks(links);
            continue;
        }
        botImport.Print(BOTLIB_PRINT_MESSAGE, "found a trigger_push with velocity %f %f %f\n", velocity[0],
                        velocity[1], velocity[2]);
        int team = AAS_TeamBitsOfEntity(ent);
        int full = 0;
        if (velocity[0] || velocity[1]) {
            Vec3 from, used;
            Vec3_Copy(launch, from);
            Vec3_Copy(velocity, used);
            AasClientMove move;
            // A flight can end while still inside the pad's own areas. It is then taken up again
            // from where it stopped, up to 20 times, until it leads somewhere else.
            for (int n = 0; n < 20; n++) {
                PredictMovement(&move, -1, from, NAV_PRESENCE_NORMAL, 0, used, zero, 0, 30, 0.1f,
                                MOVESTOP_HIT_GROUND | landing, 0, nullptr, nullptr, visualize);
                if (!JumpPadAreaInList(links, move.endArea))
                    break;
                Vec3_Copy(move.endPos, from);
                Vec3_Copy(move.velocity, used);
            }
            if (move.endArea && !JumpPadAreaInList(links, move.endArea)) {
                float horizontal = sqrtf(velocity[0] * velocity[0] + velocity[1] * velocity[1]);
                // The face field takes the upward speed and the edge field the horizontal speed,
                // both cut to whole numbers.
                full = !LinkJumpPadAreas(links, move.endArea, (int)velocity[2], (int)horizontal, launch, move.endPos,
                                         TRAV_JUMP_PAD | team, s.rs_jumppad);
            }
            // With more than 100 of sideways speed on an axis, steering is not tried and the
            // unsteered landing is the only link.
            if (full || fabsf(used[0]) > 100 || fabsf(used[1]) > 100) {
                AAS_ReleaseAreaLinks(links);
                if (full)
                    return;
                continue;
            }
        }
        // the jump can be steered onto floors around the pad
        for (int a = 1; a < aasworld.numAreas && !full; a++) {
            if (JumpPadAreaInList(links, a))
                continue;
            int linked = 0;
            // A single pad area that already reaches the floor is enough to skip it for the whole
            // trigger.
            for (AasLink *l = links; l && !linked; l = l->nextArea)
                linked = (Contents(l->areaNumber) & NAV_CONTENTS_JUMPPAD) && AAS_ReachLinkExists(l->areaNumber, a);
            if (linked)
                continue;
            const AasArea &area = aasworld.areas[a];
            for (int k = 0; k < area.numFaces; k++) {
                int entry = aasworld.faceIndex[area.firstFace + k];
                int face = entry < 0 ? -entry : entry;
                if (!(aasworld.faces[face].faceFlags & NAV_FACE_GROUND))
                    continue;
                Vec3 mid;
                AAS_FaceMidpoint(face, mid);
                // Only floors at or above the launch point are tried.
                if (mid[2] < launch[2])
                    continue;
                float speed;
                // Steering is weaker than a jump's own speed, so the floor has to be reachable at
                // less than 150 sideways.
                if (!AAS_JumpHorizontalSpeed(velocity[2], launch, mid, &speed) || speed >= 150)
                    continue;
                Vec3 command = {mid[0] - launch[0], mid[1] - launch[1], 0};
                Vec3_Normalize(command);
                Vec3_Scale(command, speed, command);
                AasClientMove move;
                PredictMovement(&move, -1, launch, NAV_PRESENCE_NORMAL, 0, velocity, command, 30, 30, 0.1f,
                                landing | MOVESTOP_HIT_GROUND_AREA, a, nullptr, nullptr, visualize);
                if (move.frames >= 30 || (move.stopEvent & liquids))
                    continue;
                if (!(move.stopEvent & (MOVESTOP_HIT_GROUND_AREA | MOVESTOP_TOUCH_TELEPORTER | MOVESTOP_TOUCH_JUMPPAD)))
                    continue;
                // Coming back down into the trigger's own surroundings is no gain.
                if (InList(links, move.endArea))
                    continue;
                // The link goes to the area where the flight really ended, which can differ from
                // the one aimed at when a pad or teleporter stopped it. One link for this floor is
                // enough, so the face loop ends here.
                full = !LinkJumpPadAreas(links, move.endArea, (int)velocity[2], (int)speed, launch, mid,
                                         TRAV_JUMP_PAD | team, s.rs_aircontrolledjumppad);
                break;
            }
        }
        AAS_ReleaseAreaLinks(links);
        if (full)
            return;
    }
}

// The first grounded or liquid area at the point or up to 15 steps of 4 above it.
int AreaAbove(const float *point, float *found, const float *traceFrom) {
    Vec3 p;
    Vec3_Copy(point, p);
    // Starting low and moving up finds the floor nearest to the given height, even when the point
    // itself is in solid.
    for (int k = 0; k < 16; k++, p[2] += 4) {
        int area = AAS_PointAreaNum(p);
        if (area <= 0 || area >= aasworld.numAreas || !(Flags(area) & (NAV_AREA_GROUNDED | NAV_AREA_LIQUID)))
            continue;
        // With a start given, the crouch box must get from there to the point without touching
        // anything. If something is in the way, higher points are still tried.
        if (traceFrom) {
            Vec3 to = {p[0], p[1], p[2] + 1};
            AasTrace trace = AAS_TraceBoundingBox(traceFrom, to, NAV_PRESENCE_CROUCH, -1);
            if (trace.startSolid || trace.fraction < 1)
                continue;
        }
        Vec3_Copy(p, found);
        return area;
    }
    return 0;
}

// The eight points around a box: edge midpoints, then corners.
void BoxPoints(const float *mins, const float *maxs, float (*points)[2]) {
    float mx = (mins[0] + maxs[0]) * 0.5f, my = (mins[1] + maxs[1]) * 0.5f;
    const float table[8][2] = {{mins[0], my}, {maxs[0], my}, {mx, mins[1]}, {mx, maxs[1]},
                               {mins[0], mins[1]}, {maxs[0], mins[1]}, {maxs[0], maxs[1]}, {mins[0], maxs[1]}};
    memcpy(points, table, sizeof(table));
}

// Links places around a func_plat in its lowered position to places around it when raised. The
// model's bounds are those of the raised plat, and the lowered top follows from the travel height.
// For each waiting place the surroundings at the top are searched in three rings.
void AAS_CalcElevators(void) {
    const AasSettings &s = aassettings;
    for (int ent = AAS_BspNextEntity(0); ent; ent = AAS_BspNextEntity(ent)) {
        if (!IsClass(ent, "func_plat"))
            continue;
        char model[128];
        if (!AAS_BspEntityValue(ent, "model", model, sizeof(model))) {
            botImport.Print(BOTLIB_PRINT_ERROR, "func_plat without model\n");
            continue;
        }
        int modelNumber = model[0] == '*' ? atoi(model + 1) : 0;
        if (modelNumber <= 0) {
            botImport.Print(BOTLIB_PRINT_ERROR, "func_plat with invalid model number\n");
            continue;
        }
        Vec3 angles = {0, 0, 0}, mins, maxs, origin;
        AAS_BspModelBounds(modelNumber, angles, mins, maxs, origin);
        AAS_BspEntityVector(ent, "origin", origin);
        float lip = 0, height = 0, speed = 0;
        AAS_BspEntityFloat(ent, "lip", &lip);
        AAS_BspEntityFloat(ent, "height", &height);
        AAS_BspEntityFloat(ent, "speed", &speed);
        if (!lip)
            lip = 8;
        // Without a height the plat travels its own thickness less the lip: a model 136 tall with
        // a lip of 8 travels 128.
        if (!height)
            height = maxs[2] - mins[2] - lip;
        if (!speed)
            speed = 200;
        Vec3 boxMins, boxMaxs;
        Vec3_Add(mins, origin, boxMins);
        Vec3_Add(maxs, origin, boxMaxs);
        // Taken before the box is grown by a unit, so these are the true heights of the plat's
        // top.
        float raisedTop = boxMaxs[2], loweredTop = boxMaxs[2] - height;
        for (int k = 0; k < 3; k++) {
            boxMins[k] -= 1;
            boxMaxs[k] += 1;
        }
        Vec3 centre;
        Lerp(boxMins, boxMaxs, 0.5f, centre);
        int team = AAS_TeamBitsOfEntity(ent);
        float bottomPoints[8][2];
        BoxPoints(boxMins, boxMaxs, bottomPoints);
        for (int c = 0; c < 9; c++) {
            Vec3 bottom;
            int bottomArea;
            if (c < 8) {
                Vec3 p = {bottomPoints[c][0], bottomPoints[c][1], loweredTop + 18};
                bottomArea = AreaAbove(p, bottom, nullptr);
                if (!bottomArea)
                    continue;
            } else {
                Vec3 p = {centre[0], centre[1], raisedTop + 26};
                bottomArea = AAS_PointAreaNum(p);
                if (!bottomArea)
                    break;
                Vec3 b = {centre[0], centre[1], loweredTop + 26};
                Vec3_Copy(b, bottom);
            }
            // where a bot waits for the plat: 24 out from it
            Vec3 dir = {bottom[0] - centre[0], bottom[1] - centre[1], bottom[2] - (loweredTop + 2)};
            Vec3_Normalize(dir);
            Vec3 board = {bottom[0] + 24 * dir[0], bottom[1] + 24 * dir[1], bottom[2]};
            // The waiting point has to be beside the plat; links are made only when it lies
            // outside the box.
            int outside = board[0] < boxMins[0] || board[0] > boxMaxs[0] || board[1] < boxMins[1] ||
                          board[1] > boxMaxs[1];
            Vec3 grownMins, grownMaxs;
            Vec3_Copy(boxMins, grownMins);
            Vec3_Copy(boxMaxs, grownMaxs);
            // The ring grows by 4 units each time, and the first one that yields a link ends the
            // search, so the bot gets off as near to the plat as it can.
            for (int pass = 0; pass < 3; pass++) {
                for (int k = 0; k < 3; k++) {
                    grownMins[k] -= 4;
                    grownMaxs[k] += 4;
                }
                float topPoints[8][2];
                BoxPoints(grownMins, grownMaxs, topPoints);
                // Standing on the middle of the raised plat, so AreaAbove also checks that a bot
                // can get from there to the place where it leaves.
                Vec3 from = {centre[0], centre[1], raisedTop + 34};
                int linked = 0;
                for (int t = 0; t < 8; t++) {
                    Vec3 p = {topPoints[t][0], topPoints[t][1], raisedTop + 18}, top;
                    int topArea = AreaAbove(p, top, from);
                    if (!topArea || topArea == bottomArea || !(Flags(topArea) & NAV_AREA_GROUNDED) ||
                        AAS_ReachLinkExists(bottomArea, topArea) || !outside)
                        continue;
                    // The face field carries the model number and the edge field the travel
                    // height. A travel of 128 at a speed of 200 costs 64 on top of the start.
                    if (!AAS_AddLink(bottomArea, topArea, modelNumber, (int)height, board, top,
                                     TRAV_ELEVATOR | team, 100 * height / speed + s.rs_startelevator))
                        return;
                    linked = 1;
                }
                if (linked)
                    break;
            }
        }
    }
}

// Areas a bot can step or jump from onto the outline (boarding) or off it
// (leaving), as records of the link heap: area, start and end.
ReachabilityLink *AAS_BobberContacts(const float (*outline)[3], int boarding) {
    // A level plane at the height of the outline, so that points projected onto the plate's edges
    // get that height.
    AasPlane flat;
    memset(&flat, 0, sizeof(flat));
    flat.normal[2] = 1;
    flat.dist = outline[0][2];
    float reach2 = 2 * AAS_JumpReachDistance();
    ReachabilityLink *list = nullptr;
    for (int area = 1; area < aasworld.numAreas; area++) {
        const AasArea &a = aasworld.areas[area];
        float best = 999999;
        float areaStretch[2][3] = {}, plateStretch[2][3] = {};
        int nearest = 0;
        for (int m = 0; m < a.numFaces; m++) {
            int entry = aasworld.faceIndex[a.firstFace + m];
            const AasFace &f = aasworld.faces[entry < 0 ? -entry : entry];
            if (!(f.faceFlags & NAV_FACE_GROUND))
                continue;
            for (int e = 0; e < f.numEdges; e++) {
                Vec3 v1, v2;
                EdgePoints(FaceEdge(f, e), v1, v2);
                for (int k = 0; k < 4; k++) {
                    float before = best;
                    // Compares each floor edge with the four sides of the plate; the modulo joins
                    // the last corner to the first.
                    best = AAS_EdgeClosestPoints(v1, v2, InwardPlane(entry), outline[k], outline[(k + 1) % 4], flat,
                                                 areaStretch, plateStretch, best);
                    // Remembers the face with the closest edge. An equally close edge only widens
                    // the stretches and leaves best unchanged, so it does not replace the face.
                    if (best < before)
                        nearest = entry < 0 ? -entry : entry;
                }
            }
        }
        if (!nearest || best > 192)
            continue;
        Vec3 areaPoint, platePoint, start, end;
        Lerp(areaStretch[0], areaStretch[1], 0.5f, areaPoint);
        Lerp(plateStretch[0], plateStretch[1], 0.5f, platePoint);
        Vec3_Copy(boarding ? areaPoint : platePoint, start);
        Vec3_Copy(boarding ? platePoint : areaPoint, end);
        float dx = end[0] - start[0], dy = end[1] - start[1];
        float horizontal = sqrtf(dx * dx + dy * dy);
        // Within reach sideways, at most 32 up and at most 128 down.
        if (horizontal > reach2 || end[2] - start[2] > 32 || start[2] - end[2] > 128)
            continue;
        float speed;
        // A gap of up to 32 is simply stepped over. A wider one must be possible by running off
        // the edge, without a jump.
        if (horizontal > 32 && !AAS_JumpHorizontalSpeed(0, start, end, &speed))
            continue;
        start[2] += 1;
        end[2] += 1;
        const AasPlane &plane = aasworld.planes[aasworld.faces[nearest].planeNumber];
        Vec3 projected;
        // The plate's point moved onto the plane of the nearest floor, to see whether the plate is
        // over that floor. If it is not, a step up of more than 16 is refused.
        Vec3_MA(platePoint, -(Vec3_Dot(plane.normal, platePoint) - plane.dist), plane.normal, projected);
        if (!AAS_PointWithinFaceNum(nearest, projected, 0.1f) && end[2] - start[2] > 16)
            continue;
        AAS_PermanentLine(start, end, boarding ? 1 : 2);
        // Taken from the same pool as the real links, so BobberLinks has to give the whole list
        // back. When the pool is empty, the candidates found so far are still returned.
        ReachabilityLink *c = AAS_ReachLinkNew();
        if (!c)
            break;
        c->area = area;
        Vec3_Copy(start, c->start);
        Vec3_Copy(end, c->end);
        c->next = list;
        list = c;
    }
    return list;
}

void ReleaseCandidates(ReachabilityLink *list) {
    while (list) {
        // Releasing clears the record, so the next pointer has to be read before.
        ReachabilityLink *next = list->next;
        AAS_ReachLinkRelease(list);
        list = next;
    }
}

// Joins every area from which the platform can be boarded at one end with every area that can be
// reached from it at the other. Both candidate lists go back to the pool at the end, even if it
// ran out on the way, so that the count of used links is right again.
void BobberLinks(int ent, int modelNumber, int spawnflags, int axis, const float *boardCentre,
                 const float *leaveCentre, const float (*boardOutline)[3], const float (*leaveOutline)[3]) {
    ReachabilityLink *boards = AAS_BobberContacts(boardOutline, 1);
    ReachabilityLink *leaves = AAS_BobberContacts(leaveOutline, 0);
    int team = AAS_TeamBitsOfEntity(ent);
    // Packs both ends of the travel along the moving axis: the boarding end in the upper 16 bits,
    // the leaving end in the lower. With 100 and -20 this is 100 * 65536 + 65516 = 6619116. The
    // mask keeps a negative leaving end from spilling into the upper half.
    int edge = (int)boardCentre[axis] * 65536 + ((int)leaveCentre[axis] & 0xffff);
    int full = 0;
    for (ReachabilityLink *b = boards; b && !full; b = b->next) {
        for (ReachabilityLink *l = leaves; l && !full; l = l->next) {
            BotLogPrintf("funcbob reach from area %d to %d\n", b->area, l->area);
            // Points away from the platform, to move the waiting place back from the edge by up to
            // 16 units.
            Vec3 dir = {b->start[0] - boardCentre[0], b->start[1] - boardCentre[1], 0};
            Vec3_Normalize(dir);
            Vec3 near, far, board;
            Vec3_MA(b->start, 1, dir, near);
            Vec3_MA(b->start, 16, dir, far);
            near[2] += 1;
            far[2] += 1;
            int areas[2];
            Vec3 points[2];
            int count = AAS_TraceAreas(near, far, areas, points, 2);
            // If the line stays in one area, the full 16 units are used. Otherwise the point
            // recorded for the second area is taken.
            if (count <= 1)
                Vec3_Copy(far, board);
            else
                Vec3_Copy(points[1], board);
            if (!AAS_PointAreaNum(board) || !AAS_PointAreaNum(l->end))
                continue;
            // The face field packs the spawnflags above the model number: flag 1 with model 7
            // gives 65543.
            full = !AAS_AddLink(b->area, l->area, spawnflags * 65536 + modelNumber, edge, board, l->end,
                                TRAV_FUNC_BOB | team, aassettings.rs_funcbob);
        }
    }
    ReleaseCandidates(boards);
    ReleaseCandidates(leaves);
}

// A bobbing platform swings by its height to both sides of its middle. The two turning points and
// the outline of the top at each are worked out here, and BobberLinks then looks for ways on at
// one end and off at the other.
void AAS_CalcBobbers(void) {
    for (int ent = AAS_BspNextEntity(0); ent; ent = AAS_BspNextEntity(ent)) {
        if (!IsClass(ent, "func_bobbing"))
            continue;
        float height = 0;
        AAS_BspEntityFloat(ent, "height", &height);
        if (!height)
            height = 32;
        char model[128];
        if (!AAS_BspEntityValue(ent, "model", model, sizeof(model))) {
            botImport.Print(BOTLIB_PRINT_ERROR, "func_bobbing without model\n");
            continue;
        }
        int modelNumber = model[0] == '*' ? atoi(model + 1) : 0;
        if (modelNumber <= 0) {
            botImport.Print(BOTLIB_PRINT_ERROR, "func_bobbing with invalid model number\n");
            continue;
        }
        Vec3 origin = {0, 0, 0}, angles = {0, 0, 0}, mins, maxs, modelOrigin;
        AAS_BspEntityVector(ent, "origin", origin);
        AAS_BspModelBounds(modelNumber, angles, mins, maxs, modelOrigin);
        int spawnflags = 0;
        AAS_BspEntityInt(ent, "spawnflags", &spawnflags);
        // The first flag means movement along x, the second along y, and without either the
        // platform moves up and down. The first wins if both are set.
        int axis = spawnflags & 1 ? 0 : spawnflags & 2 ? 1 : 2;
        Vec3 centre, low, high;
        Lerp(mins, maxs, 0.5f, centre);
        Vec3_Add(centre, origin, centre);
        Vec3_Copy(centre, low);
        Vec3_Copy(centre, high);
        low[axis] -= height;
        high[axis] += height;
        BotLogPrintf("funcbob model %d, start = {%1.1f, %1.1f, %1.1f} end = {%1.1f, %1.1f, %1.1f}\n", modelNumber,
                     low[0], low[1], low[2], high[0], high[1], high[2]);
        float outlines[2][4][3];
        const float *ends[2] = {low, high};
        for (int e = 0; e < 2; e++) {
            const float corners[4][2] = {{mins[0], mins[1]}, {maxs[0], mins[1]}, {maxs[0], maxs[1]}, {mins[0], maxs[1]}};
            Vec3 modelCentre;
            Lerp(mins, maxs, 0.5f, modelCentre);
            for (int k = 0; k < 4; k++) {
                outlines[e][k][0] = corners[k][0] - modelCentre[0] + ends[e][0];
                outlines[e][k][1] = corners[k][1] - modelCentre[1] + ends[e][1];
                // The outline lies 24 units above the platform's top, not on the top itself.
                outlines[e][k][2] = maxs[2] - modelCentre[2] + ends[e][2] + 24;
            }
        }
        // Both turning points of the middle must be inside an area, or the platform is left out.
        if (!AAS_PointAreaNum(low) || !AAS_PointAreaNum(high))
            continue;
        BobberLinks(ent, modelNumber, spawnflags, axis, low, high, outlines[0], outlines[1]);
        // A platform moving sideways is used in both directions. One moving up and down is used
        // only from the low end to the high one.
        if (spawnflags & 3)
            BobberLinks(ent, modelNumber, spawnflags, axis, high, low, outlines[1], outlines[0]);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] The driver

void AAS_ReachCalcStart(void) {
    if (!aasworld.loaded)
        return;
    AAS_ReachCalcRelease();
    // The file brought its own reachabilities and they are not forced, so the cursor goes straight
    // to finished and no pool is created.
    if (aasworld.numReachability != 0 && !BotLibVarFloat("forcereachability")) {
        aasworld.reachCursor = aasworld.numAreas + 2;
        return;
    }
    reach.grapple = (int)BotLibVarFloat("grapplereach");
    aasworld.needsWrite = 1;
    aasworld.reachCursor = 1;
    AAS_ReachHeapCreate();
    reach.areaLinks = (ReachabilityLink **)BotMemAllocCleared(aasworld.numAreas * (int)sizeof(ReachabilityLink *));
    // Needs the loaded areas and has to come before the first frame, as the rocket jumps depend on
    // its flags.
    AAS_MarkWeaponJumpAreas();
}

// Packs the lists into one array in which the links of an area lie side by side, found by first
// index and count. It has to run while the pool still exists, because the lists are read from it.
void AAS_ReachCalcStore(void) {
    AasWorld &w = aasworld;
    if (w.reachability)
        BotMemFree(w.reachability);
    w.reachability = (AasReachability *)BotMemAllocCleared((reach.used + 10) * (int)sizeof(AasReachability));
    // Record 0 stays unused, so real reachabilities count from 1. If area 1 comes first with 3
    // links, it gets records 1 to 3 and the next area starts at 4.
    w.numReachability = 1;
    for (int area = 0; area < w.numAreas; area++) {
        AasAreaSettings &settings = w.areaSettings[area];
        settings.firstReachableArea = w.numReachability;
        settings.numReachableAreas = 0;
        for (ReachabilityLink *l = reach.areaLinks[area]; l; l = l->next) {
            AasReachability &r = w.reachability[settings.firstReachableArea + settings.numReachableAreas];
            r.areaNumber = l->area;
            r.faceNumber = l->face;
            r.edgeNumber = l->edge;
            Vec3_Copy(l->start, r.start);
            Vec3_Copy(l->end, r.end);
            r.travelType = l->travelType;
            r.travelTime = l->travelTime;
            settings.numReachableAreas++;
        }
        w.numReachability += settings.numReachableAreas;
    }
}

// Does a slice of the work and returns 1 as long as there was something to do, 0 when finished or
// not loaded. The closing message and the final pass each get a call of their own.
int AAS_ReachCalcFrame(void) {
    AasWorld &w = aasworld;
    if (!w.loaded || w.reachCursor > w.numAreas + 1)
        return 0;
    if (w.reachCursor == 1) {
        botImport.Print(BOTLIB_PRINT_MESSAGE, "calculating reachability...\n");
        reach.lastPercent = 0;
        reach.areasPerFrame = 2000;
        reach.timePerFrame = 1000;
    }
    if (w.reachCursor < w.numAreas) {
        float limit = w.reachCursor + reach.areasPerFrame;
        int started = BotLibClock();
        for (int i = w.reachCursor; i < w.numAreas && i < limit; i++) {
            // Moved on before the area is worked on, so when the loop breaks off below, the next
            // call carries on with the following area.
            w.reachCursor = i + 1;
            int contents = Contents(i);
            // A pad throws a bot off as soon as it steps on, so such an area gets its links from
            // AAS_CalcJumpPads alone.
            if (contents & NAV_CONTENTS_JUMPPAD)
                continue;
            // A teleporter area is left by teleporting. Other links from it go only to
            // neighbouring teleporter or jump-pad areas, so a bot can still move about inside the
            // trigger.
            int special = contents & (NAV_CONTENTS_TELEPORTER | NAV_CONTENTS_JUMPPAD);
            for (int j = 1; j < w.numAreas; j++) {
                if (j == i)
                    continue;
                if (special && !(Contents(j) & (NAV_CONTENTS_TELEPORTER | NAV_CONTENTS_JUMPPAD)))
                    continue;
                if (AAS_ReachLinkExists(i, j))
                    continue;
                // The first test that succeeds settles the pair, so the plain ways of moving come
                // before ladders and jumps. Changing the order changes which travel type is
                // stored.
                if (AAS_CalcSwim(i, j) || AAS_CalcLevelWalk(i, j) || AAS_CalcEdgeStep(i, j) ||
                    AAS_CalcLadder(i, j) || AAS_CalcGapJump(i, j))
                    continue;
            }
            if (special)
                continue;
            // A second loop, so that grapple and rocket jumps are tried only after all plain links
            // of this area are known. They fill in the targets that are still out of reach.
            for (int j = 1; j < w.numAreas; j++) {
                if (j == i || AAS_ReachLinkExists(i, j))
                    continue;
                if (reach.grapple)
                    AAS_CalcGrapple(i, j);
                AAS_CalcRocketJump(i, j);
            }
            if (BotLibClock() - started > reach.timePerFrame)
                break;
            // Ends the slice as soon as the progress grows by a tenth of a percent, so it can be
            // printed. With 4000 areas that is after at most four areas; with 500 each area counts
            // for two tenths and is a slice of its own.
            if (w.reachCursor * 1000 / w.numAreas > reach.lastPercent)
                break;
        }
    }
    // Only prints and moves on, so the message is out before the long final pass starts with the
    // next call.
    if (w.reachCursor == w.numAreas) {
        botImport.Print(BOTLIB_PRINT_MESSAGE, "\r%6.1f%%", 100.0);
        botImport.Print(BOTLIB_PRINT_MESSAGE, "\nplease wait while storing reachability...\n");
        w.reachCursor++;
        return 1;
    }
    if (w.reachCursor == w.numAreas + 1) {
        // The falls wait until all pairs are done, because they skip targets that are already
        // linked. The map entities follow, and only then are the lists stored and the pool
        // released.
        for (int i = 1; i < w.numAreas; i++)
            if (!(Contents(i) & NAV_CONTENTS_JUMPPAD))
                AAS_CalcEdgeFall(i);
        AAS_CalcJumpPads();
        AAS_CalcTeleporters();
        AAS_CalcElevators();
        AAS_CalcBobbers();
        AAS_ReachCalcStore();
        AAS_ReachCalcRelease();
        w.reachCursor++;
        botImport.Print(BOTLIB_PRINT_MESSAGE, "calculating clusters...\n");
        return 1;
    }
    // Reached while areas are still left: notes the progress, which the next slice compares
    // against, and prints it in percent.
    reach.lastPercent = w.reachCursor * 1000 / w.numAreas;
    botImport.Print(BOTLIB_PRINT_MESSAGE, "\r%6.1f%%", reach.lastPercent * 0.1);
    return 1;
}

// Frees the pool and the lists if the calculation is stopped halfway. Nothing is stored in that
// case, so the links found so far are lost.
void AAS_ReachCalcShutdown(void) { AAS_ReachCalcRelease(); }
