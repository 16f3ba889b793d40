// Reachability calculation: when a navigation file comes without
// reachabilities (or they are forced), they are worked out pair by pair of areas
// over many frames and stored into the world, which is then written back.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "botlib/navigation/aas_local.h"

namespace {

constexpr int AAS_MAX_REACHABILITYSIZE = 65536;
constexpr int ENGINE_LIQUID = 0x8 | 0x10 | 0x20;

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

struct ReachState {
    ReachabilityLink  *heap;
    ReachabilityLink  *freeList;
    int                used;
    ReachabilityLink **areaLinks;   // per area, newest first
    int                grapple;
    float              areasPerFrame;
    float              timePerFrame;
    int                lastPercent;
};
ReachState reach;

// ---------------------------------------------------------------------------
// [SECTION] Link heap

void AAS_ReachHeapCreate(void) {
    reach.heap = (ReachabilityLink *)BotMemAllocCleared(AAS_MAX_REACHABILITYSIZE * (int)sizeof(ReachabilityLink));
    for (int i = 0; i < AAS_MAX_REACHABILITYSIZE - 1; i++)
        reach.heap[i].next = &reach.heap[i + 1];
    reach.freeList = reach.heap;
    reach.used = 0;
}

void AAS_ReachHeapDestroy(void) {
    if (reach.heap)
        BotMemFree(reach.heap);
    reach.heap = nullptr;
    reach.freeList = nullptr;
    reach.used = 0;
}

ReachabilityLink *AAS_ReachLinkNew(void) {
    ReachabilityLink *link = reach.freeList;
    if (!link)
        return nullptr;
    if (!link->next)
        AAS_FatalPrint("AAS_MAX_REACHABILITYSIZE\n");
    reach.freeList = link->next;
    reach.used++;
    memset(link, 0, sizeof(*link));
    return link;
}

void AAS_ReachCalcRelease(void) {
    AAS_ReachHeapDestroy();
    if (reach.areaLinks)
        BotMemFree(reach.areaLinks);
    reach.areaLinks = nullptr;
}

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
    l->travelTime = (uint16_t)(int)time;
    l->next = reach.areaLinks[from];
    reach.areaLinks[from] = l;
    return 1;
}

// ---------------------------------------------------------------------------
// [SECTION] Geometry and area tests

int Flags(int area) { return aasworld.areaSettings[area].areaFlags; }
int Contents(int area) { return aasworld.areaSettings[area].contents; }
int AllowsNormal(int area) { return (aasworld.areaSettings[area].presenceType & NAV_PRESENCE_NORMAL) != 0; }

// The plane of a face as seen from the area it is listed in: its normal points into that area.
const AasPlane &InwardPlane(int entry) {
    const AasFace &f = aasworld.faces[entry < 0 ? -entry : entry];
    return aasworld.planes[f.planeNumber ^ (entry < 0 ? 1 : 0)];
}

void EdgePoints(int signedEdge, float *a, float *b) {
    const AasEdge &e = aasworld.edges[signedEdge < 0 ? -signedEdge : signedEdge];
    int first = signedEdge < 0 ? 1 : 0;
    Vec3_Copy(aasworld.vertexes[e.v[first]].v, a);
    Vec3_Copy(aasworld.vertexes[e.v[!first]].v, b);
}

int FaceEdge(const AasFace &f, int k) { return aasworld.edgeIndex[f.firstEdge + k]; }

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
    float t = 50 * fabsf(h) / s.phys_gravity + s.rs_startwalkoffledge;
    if (Flags(target) & NAV_AREA_LIQUID || Contents(target) & NAV_CONTENTS_JUMPPAD)
        return t;
    float v = sqrtf(2 * fabsf(h) / s.phys_gravity) * s.phys_gravity;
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

int CrossesClusterPortal(const float *start, const float *end) {
    int areas[10];
    int count = AAS_TraceAreas(start, end, areas, nullptr, 10);
    for (int i = 0; i < count; i++)
        if (Contents(areas[i]) & NAV_CONTENTS_CLUSTERPORTAL)
            return 1;
    return 0;
}

}  // namespace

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

void AAS_FaceMidpoint(int face, float *mid) {
    const AasFace &f = aasworld.faces[face];
    Vec3 sum = {0, 0, 0};
    for (int k = 0; k < f.numEdges; k++) {
        Vec3 a, b;
        EdgePoints(FaceEdge(f, k), a, b);
        Vec3_Add(sum, a, sum);
        Vec3_Add(sum, b, sum);
    }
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
        volume += (plane.dist - Vec3_Dot(plane.normal, corner)) * AAS_FacePolygonArea(face);
    }
    return volume / 3;
}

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

int AAS_BestAreaInLinkList(AasLink *list) {
    for (AasLink *l = list; l; l = l->nextArea)
        if (Flags(l->areaNumber) & (NAV_AREA_GROUNDED | NAV_AREA_LIQUID))
            return l->areaNumber;
    return list ? list->areaNumber : 0;
}

int AAS_BestReachableArea(const float *origin, const float *mins, const float *maxs, float *goalOrigin) {
    if (!aasworld.loaded) {
        botImport.Print(BOTLIB_PRINT_ERROR, "AAS_BestReachableArea: aas not loaded\n");
        return 0;
    }
    Vec3 found;
    int area = AAS_PointAreaNum(origin);
    Vec3_Copy(origin, found);
    for (int z = 0; !area && z <= 16; z += 4)
        for (int r = 0; !area && r <= 16; r += 4)
            for (int dx = -r; !area && dx <= r; dx += r ? r : 1)
                for (int dy = -r; !area && dy <= r; dy += r ? r : 1) {
                    Vec3 p = {origin[0] + dx, origin[1] + dy, origin[2] + z};
                    if ((area = AAS_PointAreaNum(p)) != 0)
                        Vec3_Copy(p, found);
                }
    if (area) {
        Vec3 start = {found[0], found[1], found[2] + 0.25f}, end = {found[0], found[1], found[2] - 50};
        AasTrace trace = AAS_TraceBoundingBox(start, end, NAV_PRESENCE_CROUCH, -1);
        if (trace.startSolid) {
            Vec3_Copy(start, goalOrigin);
            return area;
        }
        Vec3_Copy(trace.endPos, goalOrigin);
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
            if ((other < 0 ? -other : other) != face)
                continue;
            Vec3 mid;
            AAS_FaceMidpoint(face, mid);
            if (!(AAS_BspPointContents(mid) & ENGINE_LIQUID))
                continue;
            // through the face: against the normal into the source
            Vec3 end;
            Vec3_MA(mid, -2, InwardPlane(entry).normal, end);
            return AAS_AddLink(i, j, face, 0, mid, end, TRAV_SWIM, AAS_AreaEnclosedVolume(j) < 800 ? 201 : 1);
        }
    }
    return 0;
}

int AAS_CalcLevelWalk(int i, int j) {
    if (!(Flags(i) & NAV_AREA_GROUNDED) || !(Flags(j) & NAV_AREA_GROUNDED))
        return 0;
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
                    Vec3_Cross(InwardPlane(fb).normal, dir, normal);
                    Vec3_Normalize(normal);
                    Vec3_Add(v1, v2, mid);
                    Vec3_Scale(mid, 0.5f, mid);
                    float height = mid[2] + 0.1f * normal[2];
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
    if (!bestEdge)
        return 0;
    Vec3 start, end;
    Vec3_MA(bestMid, 0.1f, bestNormal, start);
    Vec3_MA(bestMid, 5, bestNormal, end);
    end[2] += 0.125f;
    float time = 1;
    if (AllowsNormal(i) && !AllowsNormal(j))
        time += aassettings.rs_startcrouch;
    return AAS_AddLink(i, j, 0, bestEdge, start, end, TRAV_WALK, time);
}

struct EdgeCandidate {
    int   found;
    int   edge;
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
    if (fabsf(Vec3_Dot(n, w1) - d) > 0.1f || fabsf(Vec3_Dot(n, w2) - d) > 0.1f)
        return;
    Vec3 u;
    Vec3_Subtract(v2, v1, u);
    u[2] = 0;
    if (Vec3_Normalize(u) == 0)
        return;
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
    float lo = s1 > t1 ? s1 : t1, hi = s2 < t2 ? s2 : t2;
    if (hi <= lo)
        return;
    Vec3 sa, sb, ta, tb;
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
    if (!best->found || c.diff < best->diff - 1 || (c.diff <= best->diff + 1 && c.length > best->length))
        *best = c;
}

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
                    EdgeStepCandidate(edge, v1, v2, n, w1, w2, isGround ? &ground : &water);
                }
            }
        }
    }
    float G = ground.diff, W = water.diff;
    Vec3 start, end;
    if (ground.found && G >= 0 && G < s.phys_maxstep) {
        Vec3_MA(ground.source, 0.1f, ground.normal, start);
        Vec3_MA(ground.target, 5, ground.normal, end);
        float time = AllowsNormal(i) && !AllowsNormal(j) ? s.rs_startcrouch : 0;
        return AAS_AddLink(i, j, 0, ground.edge, start, end, TRAV_WALK, time);
    }
    if (water.found && W < 24 + s.phys_maxwaterjump && AllowsNormal(i) && AllowsNormal(j)) {
        Vec3 below;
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
    if (G > 0 && G < s.phys_maxbarrier && (!water.found || G - W < 16) && AllowsNormal(i) && AllowsNormal(j)) {
        Vec3_MA(ground.source, 0.1f, ground.normal, start);
        Vec3_MA(ground.target, 5, ground.normal, end);
        return AAS_AddLink(i, j, 0, ground.edge, start, end, TRAV_BARRIER_JUMP, s.rs_barrierjump);
    }
    if (G >= 0)
        return 0;
    if (G > -s.phys_maxstep) {
        Vec3_MA(ground.source, 0.1f, ground.normal, start);
        Vec3_MA(ground.target, 5, ground.normal, end);
        return AAS_AddLink(i, j, 0, ground.edge, start, end, TRAV_WALK, 1);
    }
    if (s.rs_maxfallheight != 0 && s.rs_maxfallheight <= fabsf(G))
        return 0;
    Vec3 top, bottom;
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
    return AAS_AddLink(i, j, 0, ground.edge, ground.source, end, TRAV_WALK_OFF_LEDGE, FallTime(G, j, 1));
}

// Falls off the ledges of one area, found along its ground edges.
void AAS_CalcEdgeFall(int i) {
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
                Vec3_MA(start, 8, normal, start);
                Vec3 end = {start[0], start[1], start[2] - 1000};
                AasTrace trace = AAS_TraceBoundingBox(start, end, NAV_PRESENCE_CROUCH, -1);
                if (trace.startSolid)
                    continue;
                int land = AAS_PointAreaNum(trace.endPos);
                if (land <= 0 || land >= aasworld.numAreas || land == i || AAS_ReachLinkExists(i, land))
                    continue;
                if (!(Flags(land) & (NAV_AREA_GROUNDED | NAV_AREA_LIQUID)) ||
                    (Contents(land) & (NAV_CONTENTS_LAVA | NAV_CONTENTS_SLIME)))
                    continue;
                if (CrossesClusterPortal(start, trace.endPos))
                    continue;
                float drop = start[2] - trace.endPos[2];
                if (s.rs_maxfallheight != 0 && drop > s.rs_maxfallheight)
                    continue;
                if (!AAS_AddLink(i, land, 0, edgeNumber, start, trace.endPos, TRAV_WALK_OFF_LEDGE,
                                 FallTime(drop, land, 0)))
                    return;
            }
        }
    }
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
    int team = 0;
    AAS_BspEntityInt(ent, "bot_notteam", &team);
    return team == 1 ? TRAV_NOT_TEAM1 : team == 2 ? TRAV_NOT_TEAM2 : 0;
}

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
        AAS_BspModelBounds(model[0] == '*' ? atoi(model + 1) : 0, angles, mins, maxs, origin);
        if (!AAS_BspEntityValue(ent, "target", target, sizeof(target))) {
            botImport.Print(BOTLIB_PRINT_ERROR, "%s at %1.0f %1.0f %1.0f without target\n", classname, origin[0],
                            origin[1], origin[2]);
            continue;
        }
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
            if (!(Contents(l->areaNumber) & NAV_CONTENTS_TELEPORTER))
                continue;
            if (!AAS_AddLink(l->areaNumber, destArea, 0, 0, centre, dest, TRAV_TELEPORT | team,
                             aassettings.rs_teleport))
                break;
        }
        AAS_ReleaseAreaLinks(links);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] The driver

void AAS_ReachCalcStart(void) {
    if (!aasworld.loaded)
        return;
    AAS_ReachCalcRelease();
    if (aasworld.numReachability != 0 && !BotLibVarFloat("forcereachability")) {
        aasworld.reachCursor = aasworld.numAreas + 2;
        return;
    }
    reach.grapple = (int)BotLibVarFloat("grapplereach");
    aasworld.needsWrite = 1;
    aasworld.reachCursor = 1;
    AAS_ReachHeapCreate();
    reach.areaLinks = (ReachabilityLink **)BotMemAllocCleared(aasworld.numAreas * (int)sizeof(ReachabilityLink *));
    AAS_MarkWeaponJumpAreas();
}

void AAS_ReachCalcStore(void) {
    AasWorld &w = aasworld;
    if (w.reachability)
        BotMemFree(w.reachability);
    w.reachability = (AasReachability *)BotMemAllocCleared((reach.used + 10) * (int)sizeof(AasReachability));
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
            w.reachCursor = i + 1;
            int contents = Contents(i);
            if (contents & NAV_CONTENTS_JUMPPAD)
                continue;
            int special = contents & (NAV_CONTENTS_TELEPORTER | NAV_CONTENTS_JUMPPAD);
            for (int j = 1; j < w.numAreas; j++) {
                if (j == i)
                    continue;
                if (special && !(Contents(j) & (NAV_CONTENTS_TELEPORTER | NAV_CONTENTS_JUMPPAD)))
                    continue;
                if (AAS_ReachLinkExists(i, j))
                    continue;
                if (AAS_CalcSwim(i, j) || AAS_CalcLevelWalk(i, j) || AAS_CalcEdgeStep(i, j))
                    continue;
            }
            if (special)
                continue;
            if (BotLibClock() - started > reach.timePerFrame)
                break;
            if (w.reachCursor * 1000 / w.numAreas > reach.lastPercent)
                break;
        }
    }
    if (w.reachCursor == w.numAreas) {
        botImport.Print(BOTLIB_PRINT_MESSAGE, "\r%6.1f%%", 100.0);
        botImport.Print(BOTLIB_PRINT_MESSAGE, "\nplease wait while storing reachability...\n");
        w.reachCursor++;
        return 1;
    }
    if (w.reachCursor == w.numAreas + 1) {
        for (int i = 1; i < w.numAreas; i++)
            if (!(Contents(i) & NAV_CONTENTS_JUMPPAD))
                AAS_CalcEdgeFall(i);
        AAS_CalcTeleporters();
        AAS_ReachCalcStore();
        AAS_ReachCalcRelease();
        w.reachCursor++;
        botImport.Print(BOTLIB_PRINT_MESSAGE, "calculating clusters...\n");
        return 1;
    }
    reach.lastPercent = w.reachCursor * 1000 / w.numAreas;
    botImport.Print(BOTLIB_PRINT_MESSAGE, "\r%6.1f%%", reach.lastPercent * 0.1);
    return 1;
}

void AAS_ReachCalcShutdown(void) { AAS_ReachCalcRelease(); }
