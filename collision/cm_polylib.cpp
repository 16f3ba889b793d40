// Winding allocation, the base square of a plane, clipping and bounds.
#include "collision/cm_polylib.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

// Builds, cuts, measures and checks convex polygons stored as a point count followed by the points
// in one block. A square from BaseWindingForPlane can be cut down by ClipWinding, one plane after
// another, until a face or nothing remains. Points run clockwise seen from the side the normal
// points to, and WindingPlane, CheckWinding and AddWindingToConvexHull depend on that order.
// Clipping and hull growth may replace the block, so callers must go on with the pointer handed
// back and drop older ones.
constexpr uint32_t WINDING_FREED = 0xdeaddead;

constexpr float ON_EPSILON = 0.1f;  // tolerance of the helpers that take none

// With a 4-byte count and 12-byte points, four points take 4 + 48 = 52 bytes.
static size_t WindingSize(int points) { return offsetof(Winding, p) + sizeof(Vec3) * (size_t)points; }

// The argument sets only the room, not the count: a caller appends with numPoints++, as the
// clippers do, or sets numPoints itself.
Winding *AllocWinding(int points) {
    return (Winding *)Z_MallocGeneral((int)WindingSize(points));
}

void FreeWinding(Winding *w) {
    if ((uint32_t)w->numPoints == WINDING_FREED) {
        Com_Error(ERROR_FATAL, "FreeWinding: freed a freed winding");
    }
    // The mark goes in before Z_Free, while the block still belongs to the winding; the test above
    // looks for it.
    w->numPoints = (int)WINDING_FREED;
    Z_Free(w);
}

// The normal must have unit length, since normal * dist is used as the centre of the square. For
// normal (0, 0, 1) and dist 8, up is (1, 0, 0) and right is (0, -1, 0), so the corners run (65535,
// 65535, 8), (65535, -65535, 8), (-65535, -65535, 8), (-65535, 65535, 8).
Winding *BaseWindingForPlane(const Vec3 normal, float dist) {
    float max = -MAX_MAP_BOUNDS - 1;
    int   x = -1;
    for (int i = 0; i < 3; i++) {
        float v = fabsf(normal[i]);
        // max starts below zero, so even a component of 0 beats it; x stays -1 only if all three
        // comparisons fail, as with NaN. On a tie the earlier axis wins.
        if (v > max) {
            x = i;
            max = v;
        }
    }
    if (x == -1) {
        Com_Error(ERROR_DROP, "BaseWindingForPlane: no axis found");
    }
    Vec3 up = {0, 0, 0};
    // up must not be parallel to the normal, or the projection below would leave nothing of it.
    // The z axis serves unless z is the normal's largest component.
    if (x == 2) {
        up[0] = 1;
    } else {
        up[2] = 1;
    }
    float v = Vec3_Dot(up, normal);
    // Removing the part of up that runs along the normal leaves a vector in the plane, shorter
    // than one unit if the plane is tilted, hence the normalize.
    Vec3_MA(up, -v, normal, up);
    Vec3_Normalize(up);

    Vec3 org, right;
    Vec3_Scale(normal, dist, org);
    Vec3_Cross(up, normal, right);
    Vec3_Scale(up, MAX_MAP_BOUNDS, up);
    Vec3_Scale(right, MAX_MAP_BOUNDS, right);

    Winding *w = AllocWinding(4);
    for (int k = 0; k < 3; k++) {
        w->p[0][k] = org[k] - right[k] + up[k];
        w->p[1][k] = org[k] + right[k] + up[k];
        w->p[2][k] = org[k] + right[k] - up[k];
        w->p[3][k] = org[k] - right[k] - up[k];
    }
    w->numPoints = 4;
    return w;
}

Winding *CopyWinding(const Winding *w) {
    Winding *c = AllocWinding(w->numPoints);
    memcpy(c, w, WindingSize(w->numPoints));
    return c;
}

// Sorts the points by side, then walks the edges, keeping front and on-plane points and adding one
// where an edge crosses. A square (0,0), (0,8), (8,8), (8,0) cut by normal (1,0,0) and dist 2 has
// distances -2, -2, 6, 6 and becomes (2,8), (8,8), (8,0), (2,0).
void ClipWinding(Winding **inout, const Vec3 normal, float dist, float epsilon) {
    Winding *in = *inout;
    double   dists[MAX_POINTS_ON_WINDING + 4] = {};
    int      sides[MAX_POINTS_ON_WINDING + 4] = {};
    int      counts[3] = {0, 0, 0};
    if (in->numPoints > MAX_POINTS_ON_WINDING) {
        Com_Error(ERROR_DROP, "ClipWinding: MAX_POINTS_ON_WINDING");
    }

    for (int i = 0; i < in->numPoints; i++) {
        double dot = (double)in->p[i][0] * normal[0] + (double)in->p[i][1] * normal[1] +
                     (double)in->p[i][2] * normal[2];
        dot -= dist;
        dists[i] = dot;
        sides[i] = dot > epsilon ? SIDE_FRONT : dot < -epsilon ? SIDE_BACK : SIDE_ON;
        counts[sides[i]]++;
    }
    // Repeating the first entry at the end lets the walk read sides[i + 1] on the last edge; the
    // arrays have spare slots for it.
    sides[in->numPoints] = sides[0];
    dists[in->numPoints] = dists[0];

    // Tested before the back count, so a winding lying wholly in the plane is removed, not kept.
    if (!counts[SIDE_FRONT]) {
        FreeWinding(in);
        *inout = nullptr;
        return;
    }
    // Nothing is cut off, so the caller keeps the same block.
    if (!counts[SIDE_BACK]) {
        return;
    }
    int      maxpts = in->numPoints + 4;  // room for the crossing points
    Winding *f = AllocWinding(maxpts);
    for (int i = 0; i < in->numPoints; i++) {
        const float *p1 = in->p[i];
        if (f->numPoints >= maxpts) {
            Com_Error(ERROR_DROP, "ClipWinding: points exceeded estimate");
        }
        if (sides[i] == SIDE_ON) {
            Vec3_Copy(p1, f->p[f->numPoints++]);
            continue;
        }
        if (sides[i] == SIDE_FRONT) {
            Vec3_Copy(p1, f->p[f->numPoints++]);
        }
        // With a non-negative epsilon, only edges between strictly opposite sides get past here,
        // so the divisor below cannot be zero.
        if (sides[i + 1] == SIDE_ON || sides[i + 1] == sides[i]) {
            continue;
        }
        if (f->numPoints >= maxpts) {
            Com_Error(ERROR_DROP, "ClipWinding: points exceeded estimate");
        }
        const float *p2 = in->p[(i + 1) % in->numPoints];
        // Fraction of the edge before the plane: distances 6 and -2 give 6 / 8 = 0.75, while -2
        // and 6 give -2 / -8 = 0.25.
        double       dot = dists[i] / (dists[i] - dists[i + 1]);
        Vec3         mid;
        for (int j = 0; j < 3; j++) {
            // On an axis-aligned plane the coordinate is known exactly, so it is taken from dist
            // to avoid rounding. With normal -1 and dist -5 the plane lies at 5, hence the sign
            // change.
            if (normal[j] == 1) {
                mid[j] = dist;
            } else if (normal[j] == -1) {
                mid[j] = -dist;
            } else {
                mid[j] = (float)(p1[j] + dot * (p2[j] - p1[j]));
            }
        }
        Vec3_Copy(mid, f->p[f->numPoints++]);
    }
    if (f->numPoints > MAX_POINTS_ON_WINDING) {
        Com_Error(ERROR_DROP, "ClipWinding: MAX_POINTS_ON_WINDING");
    }
    // p1 and p2 point into the input, so it is freed only after the walk.
    FreeWinding(in);
    *inout = f;
}

// The box starts inside out and each point pulls it into shape; an empty winding therefore returns
// mins above maxs.
void WindingBounds(const Winding *w, Vec3 mins, Vec3 maxs) {
    mins[0] = mins[1] = mins[2] = MAX_MAP_BOUNDS;
    maxs[0] = maxs[1] = maxs[2] = -MAX_MAP_BOUNDS;
    for (int i = 0; i < w->numPoints; i++) {
        for (int j = 0; j < 3; j++) {
            float v = w->p[i][j];
            if (v < mins[j]) {
                mins[j] = v;
            }
            if (v > maxs[j]) {
                maxs[j] = v;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Helpers for tools and debugging
// ---------------------------------------------------------------------------
void PrintWinding(const Winding *w) {
    for (int i = 0; i < w->numPoints; i++) {
        Com_Print("%f, %f, %f\n", w->p[i][0], w->p[i][1], w->p[i][2]);
    }
}

void RemoveColinearPoints(Winding *w) {
    Vec3 p[MAX_POINTS_ON_WINDING];
    int  nump = 0;
    for (int i = 0; i < w->numPoints && i < MAX_POINTS_ON_WINDING; i++) {
        int  j = (i + 1) % w->numPoints;
        int  k = (i + w->numPoints - 1) % w->numPoints;
        Vec3 v1, v2;
        Vec3_Subtract(w->p[j], w->p[i], v1);
        Vec3_Subtract(w->p[i], w->p[k], v2);
        Vec3_Normalize(v1);
        Vec3_Normalize(v2);
        if (Vec3_Dot(v1, v2) < 0.999f) {
            Vec3_Copy(w->p[i], p[nump]);
            nump++;
        }
    }
    if (nump == w->numPoints) {
        return;
    }
    w->numPoints = nump;
    memcpy(w->p, p, (size_t)nump * sizeof(Vec3));
}

// Uses just the first three points, which must exist and not lie on one line. The cross product
// takes v2 first because the points run clockwise; swapping the operands would flip the normal.
void WindingPlane(const Winding *w, Vec3 normal, float *dist) {
    Vec3 v1, v2;
    Vec3_Subtract(w->p[1], w->p[0], v1);
    Vec3_Subtract(w->p[2], w->p[0], v2);
    Vec3_Cross(v2, v1, normal);
    Vec3_Normalize(normal);
    *dist = Vec3_Dot(w->p[0], normal);
}

// Adds up the triangles fanning out from point 0, each half the length of a cross product. A 4 by
// 4 square gives 8 + 8 = 16; fewer than three points give 0.
float WindingArea(const Winding *w) {
    float total = 0;
    for (int i = 2; i < w->numPoints; i++) {
        Vec3 d1, d2, cross;
        Vec3_Subtract(w->p[i - 1], w->p[0], d1);
        Vec3_Subtract(w->p[i], w->p[0], d2);
        Vec3_Cross(d1, d2, cross);
        total += 0.5f * Vec3_Length(cross);
    }
    return total;
}

// This is the average of the corners, not the centre of area, so closely spaced corners pull it
// their way. An empty winding yields the origin.
void WindingCenter(const Winding *w, Vec3 center) {
    center[0] = center[1] = center[2] = 0;
    for (int i = 0; i < w->numPoints; i++) {
        Vec3_Add(w->p[i], center, center);
    }
    if (w->numPoints) {
        Vec3_Scale(center, 1.0f / w->numPoints, center);
    }
}

// Reversing the order turns the winding to face the other way: WindingPlane then finds the
// opposite normal.
Winding *ReverseWinding(const Winding *w) {
    Winding *c = AllocWinding(w->numPoints);
    for (int i = 0; i < w->numPoints; i++) {
        Vec3_Copy(w->p[w->numPoints - 1 - i], c->p[i]);
    }
    c->numPoints = w->numPoints;
    return c;
}

// Works like ClipWinding but collects both halves, giving on-plane and crossing points to each so
// that they share the cut edge.
void ClipWindingSplit(const Winding *in, const Vec3 normal, float dist, float epsilon, Winding **front,
                      Winding **back) {
    double dists[MAX_POINTS_ON_WINDING + 4] = {};
    int    sides[MAX_POINTS_ON_WINDING + 4] = {};
    int    counts[3] = {0, 0, 0};
    if (in->numPoints > MAX_POINTS_ON_WINDING) {
        Com_Error(ERROR_DROP, "ClipWinding: MAX_POINTS_ON_WINDING");
    }
    for (int i = 0; i < in->numPoints; i++) {
        double dot = (double)in->p[i][0] * normal[0] + (double)in->p[i][1] * normal[1] +
                     (double)in->p[i][2] * normal[2] - dist;
        dists[i] = dot;
        sides[i] = dot > epsilon ? SIDE_FRONT : dot < -epsilon ? SIDE_BACK : SIDE_ON;
        counts[sides[i]]++;
    }
    sides[in->numPoints] = sides[0];
    dists[in->numPoints] = dists[0];
    *front = *back = nullptr;
    // A winding lying wholly in the plane has no front points either, so it is copied to back and
    // front stays null.
    if (!counts[SIDE_FRONT]) {
        *back = CopyWinding(in);
        return;
    }
    if (!counts[SIDE_BACK]) {
        *front = CopyWinding(in);
        return;
    }
    int      maxpts = in->numPoints + 4;  // room for the crossing points
    Winding *f = AllocWinding(maxpts);
    Winding *b = AllocWinding(maxpts);
    for (int i = 0; i < in->numPoints; i++) {
        const float *p1 = in->p[i];
        if (f->numPoints >= maxpts || b->numPoints >= maxpts) {
            Com_Error(ERROR_DROP, "ClipWinding: points exceeded estimate");
        }
        if (sides[i] == SIDE_ON) {
            Vec3_Copy(p1, f->p[f->numPoints++]);
            Vec3_Copy(p1, b->p[b->numPoints++]);
            continue;
        }
        if (sides[i] == SIDE_FRONT) {
            Vec3_Copy(p1, f->p[f->numPoints++]);
        } else {
            Vec3_Copy(p1, b->p[b->numPoints++]);
        }
        if (sides[i + 1] == SIDE_ON || sides[i + 1] == sides[i]) {
            continue;
        }
        if (f->numPoints >= maxpts || b->numPoints >= maxpts) {
            Com_Error(ERROR_DROP, "ClipWinding: points exceeded estimate");
        }
        const float *p2 = in->p[(i + 1) % in->numPoints];
        double       dot = dists[i] / (dists[i] - dists[i + 1]);
        Vec3         mid;
        for (int j = 0; j < 3; j++) {
            if (normal[j] == 1) {
                mid[j] = dist;
            } else if (normal[j] == -1) {
                mid[j] = -dist;
            } else {
                mid[j] = (float)(p1[j] + dot * (p2[j] - p1[j]));
            }
        }
        Vec3_Copy(mid, f->p[f->numPoints++]);
        Vec3_Copy(mid, b->p[b->numPoints++]);
    }
    if (f->numPoints > MAX_POINTS_ON_WINDING || b->numPoints > MAX_POINTS_ON_WINDING) {
        Com_Error(ERROR_DROP, "ClipWinding: MAX_POINTS_ON_WINDING");
    }
    *front = f;
    *back = b;
}

// The result is a new block even when nothing was cut, and null when no point lies more than
// ON_EPSILON in front.
Winding *ChopWinding(Winding *in, const Vec3 normal, float dist) {
    Winding *f, *b;
    ClipWindingSplit(in, normal, dist, ON_EPSILON, &f, &b);
    FreeWinding(in);
    if (b) {
        FreeWinding(b);
    }
    return f;
}

// The count and area tests come first because the plane and edge tests need a real polygon to work
// on.
void CheckWinding(const Winding *w) {
    if (w->numPoints < 3) {
        Com_Error(ERROR_DROP, "CheckWinding: %i points", w->numPoints);
    }
    float area = WindingArea(w);
    if (area < 1) {
        Com_Error(ERROR_DROP, "CheckWinding: %f area", area);
    }
    Vec3  facenormal;
    float facedist;
    WindingPlane(w, facenormal, &facedist);
    for (int i = 0; i < w->numPoints; i++) {
        const float *p1 = w->p[i];
        for (int j = 0; j < 3; j++) {
            if (p1[j] > MAX_MAP_BOUNDS || p1[j] < -MAX_MAP_BOUNDS) {
                Com_Error(ERROR_DROP, "CheckFace: BUGUS_RANGE: %f", p1[j]);
            }
        }
        float d = Vec3_Dot(p1, facenormal) - facedist;
        if (d < -ON_EPSILON || d > ON_EPSILON) {
            Com_Error(ERROR_DROP, "CheckWinding: point off plane");
        }
        const float *p2 = w->p[(i + 1) % w->numPoints];
        Vec3         dir, edgenormal;
        Vec3_Subtract(p2, p1, dir);
        if (Vec3_Length(dir) < ON_EPSILON) {
            Com_Error(ERROR_DROP, "CheckWinding: degenerate edge");
        }
        // Windings run clockwise about their normal, so this edge normal points out.
        Vec3_Cross(facenormal, dir, edgenormal);
        Vec3_Normalize(edgenormal);
        // The tolerance lets other corners stick out past the edge line by up to 0.1 before the
        // shape counts as non-convex.
        float edgedist = Vec3_Dot(p1, edgenormal) + ON_EPSILON;
        for (int j = 0; j < w->numPoints; j++) {
            if (j != i && Vec3_Dot(w->p[j], edgenormal) > edgedist) {
                Com_Error(ERROR_DROP, "CheckWinding: non-convex");
            }
        }
    }
}

// Points within ON_EPSILON of the plane have no say, so a winding that touches it and otherwise
// lies in front is SIDE_FRONT. An empty winding gives SIDE_ON.
int WindingOnPlaneSide(const Winding *w, const Vec3 normal, float dist) {
    bool front = false, back = false;
    for (int i = 0; i < w->numPoints; i++) {
        float d = Vec3_Dot(w->p[i], normal) - dist;
        if (d < -ON_EPSILON) {
            if (front) {
                return SIDE_CROSS;
            }
            back = true;
        } else if (d > ON_EPSILON) {
            if (back) {
                return SIDE_CROSS;
            }
            front = true;
        }
    }
    return back ? SIDE_BACK : front ? SIDE_FRONT : SIDE_ON;
}

// Grows the hull by one point of w at a time, each tested against the hull left by the points
// before it. The normal must be the one the hull runs clockwise about, or inside and outside trade
// places. w is only read, while the old hull is freed and replaced even if no point was added.
void AddWindingToConvexHull(const Winding *w, Winding **hull, const Vec3 normal) {
    if (!*hull) {
        *hull = CopyWinding(w);
        return;
    }
    // One point more than a winding may hold: the hull is cut back to the limit below.
    static Vec3 hullPoints[MAX_POINTS_ON_WINDING + 1], newHullPoints[MAX_POINTS_ON_WINDING + 1];
    // These static arrays are scratch space shared by all calls, so calls must not overlap.
    static Vec3 hullDirs[MAX_POINTS_ON_WINDING + 1];
    static bool hullSide[MAX_POINTS_ON_WINDING + 1];
    int         numHullPoints = (*hull)->numPoints;
    if (numHullPoints > MAX_POINTS_ON_WINDING) {
        Com_Error(ERROR_DROP, "AddWindingToConvexHull: MAX_POINTS_ON_WINDING");
    }
    memcpy(hullPoints, (*hull)->p, (size_t)numHullPoints * sizeof(Vec3));

    for (int i = 0; i < w->numPoints; i++) {
        const float *p = w->p[i];
        // The edge directions are worked out anew for each point, because an earlier point may
        // have changed the hull.
        for (int j = 0; j < numHullPoints; j++) {
            int  k = (j + 1) % numHullPoints;
            Vec3 dir;
            Vec3_Subtract(hullPoints[k], hullPoints[j], dir);
            Vec3_Normalize(dir);
            Vec3_Cross(normal, dir, hullDirs[j]);  // out of the hull for a clockwise winding
        }
        bool outside = false;
        for (int j = 0; j < numHullPoints; j++) {
            Vec3 dir;
            Vec3_Subtract(p, hullPoints[j], dir);
            float d = Vec3_Dot(dir, hullDirs[j]);
            if (d >= ON_EPSILON) {
                outside = true;
            }
            // The looser limit also marks edges the point is nearly in line with, so their corners
            // can be merged away instead of leaving tiny bends.
            hullSide[j] = d >= -ON_EPSILON;
        }
        if (!outside) {
            continue;  // already inside the hull
        }
        // The edge where the sides change from facing away to facing the point.
        int j;
        for (j = 0; j < numHullPoints; j++) {
            if (!hullSide[j % numHullPoints] && hullSide[(j + 1) % numHullPoints]) {
                break;
            }
        }
        // Some edge faces the point, so finding no change means that all do; there is no place to
        // insert it and it is skipped.
        if (j == numHullPoints) {
            continue;
        }
        int numNew = 0;
        Vec3_Copy(p, newHullPoints[numNew++]);
        j = (j + 1) % numHullPoints;
        // Starting at the first facing edge, a corner between two facing edges is dropped and the
        // others are kept in order. For hull A, B, C, D with only edge AB facing p, the result is
        // p, B, C, D, A; if BC faces it too, B goes and p, C, D, A remain.
        for (int k = 0; k < numHullPoints; k++) {
            if (hullSide[(j + k) % numHullPoints] && hullSide[(j + k + 1) % numHullPoints]) {
                continue;  // an edge the point replaces
            }
            // A full hull of 64 that loses no corner would reach 65 with the new point, so the
            // last old corner is left out.
            if (numNew >= MAX_POINTS_ON_WINDING) {
                break;
            }
            Vec3_Copy(hullPoints[(j + k + 1) % numHullPoints], newHullPoints[numNew++]);
        }
        numHullPoints = numNew;
        memcpy(hullPoints, newHullPoints, (size_t)numHullPoints * sizeof(Vec3));
    }
    FreeWinding(*hull);
    Winding *out = AllocWinding(numHullPoints);
    out->numPoints = numHullPoints;
    memcpy(out->p, hullPoints, (size_t)numHullPoints * sizeof(Vec3));
    *hull = out;
}
