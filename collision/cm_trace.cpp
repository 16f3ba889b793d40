// Box and capsule traces: position tests and sweeps through the node tree, one
// model's leaf, or the temporary capsule, and the rotated-model transform. The
// facet tests of patches live in cm_patch.cpp.
#include "collision/cm_local.h"

#include <math.h>
#include <string.h>

// Two Newton steps on the inverse square root estimate: the sphere sweeps' precision.
static float CM_SquareRootFloat(float number) {
    // The caller must pass a positive number. The estimate y approaches 1 / sqrt(number), and
    // multiplying it by number at the end gives the root itself.
    const float x2 = number * 0.5f;
    float       y = number;
    uint32_t    i;
    memcpy(&i, &y, sizeof(i));
    i = 0x5f3759df - (i >> 1);
    memcpy(&y, &i, sizeof(y));
    y = y * (1.5f - (x2 * y * y));
    y = y * (1.5f - (x2 * y * y));
    return number * y;
}

static float CM_DistanceSquared(const Vec3 a, const Vec3 b) {
    Vec3 d;
    Vec3_Subtract(a, b, d);
    return Vec3_Dot(d, d);
}

// ---------------------------------------------------------------------------
// Position tests
// ---------------------------------------------------------------------------
static void CM_TestBoxInBrush(TraceWork *tw, const CollisionBrush *brush) {
    if (!brush->numSides) {
        return;
    }
    // Touching counts as overlapping here: no epsilon.
    for (int k = 0; k < 3; k++) {
        if (tw->bounds[0][k] > brush->bounds[1][k] || tw->bounds[1][k] < brush->bounds[0][k]) {
            return;
        }
    }
    // The first six sides are the axial box, which the bounds already tested.
    for (int i = 6; i < brush->numSides; i++) {
        const CollisionPlane *plane = brush->sides[i].plane;
        float                 d1;
        // A capsule is tested as one sphere, the end that reaches deepest behind the plane, with
        // the plane pushed out by the radius. For a normal of (0, 0, 1) and an offset of (0, 0,
        // 13), t is 13 and the lower end, start minus offset, is used.
        if (tw->sphere.use) {
            float dist = plane->dist + tw->sphere.radius;
            float t = Vec3_Dot(plane->normal, tw->sphere.offset);
            Vec3  startp;
            if (t > 0) {
                Vec3_Subtract(tw->start, tw->sphere.offset, startp);
            } else {
                Vec3_Add(tw->start, tw->sphere.offset, startp);
            }
            d1 = Vec3_Dot(startp, plane->normal) - dist;
        } else {
            // The box shrinks to its centre and the plane moves out by the corner that reaches
            // furthest against the normal. With normal (0.6, 0.8, 0), signbits 0 and half sizes of
            // 15, that corner gives -21, so the distance grows by 21.
            float dist = plane->dist - Vec3_Dot(tw->offsets[plane->signbits], plane->normal);
            d1 = Vec3_Dot(tw->start, plane->normal) - dist;
        }
        if (d1 > 0) {
            return;  // outside this brush
        }
    }
    tw->trace.startsolid = tw->trace.allsolid = 1;
    tw->trace.fraction = 0;
    tw->trace.contents = brush->contents;
}

static void CM_TestInLeaf(TraceWork *tw, const CollisionLeaf *leaf) {
    for (int k = 0; k < leaf->numLeafBrushes; k++) {
        CollisionBrush *b = &cm.brushes[cm.leafbrushes[leaf->firstLeafBrush + k]];
        // One brush can be listed in several leafs. The stamp is set before the contents check, so
        // a brush the mask rejects is also looked at just once per trace.
        if (b->checkCount == cm.checkCount) {
            continue;
        }
        b->checkCount = cm.checkCount;
        if (!(b->contents & tw->contents)) {
            continue;
        }
        CM_TestBoxInBrush(tw, b);
        if (tw->trace.allsolid) {
            return;
        }
    }
    if (cm_noCurves && cm_noCurves->integer) {
        return;
    }
    for (int k = 0; k < leaf->numLeafSurfaces; k++) {
        CollisionPatch *patch = cm.surfaces[cm.leafsurfaces[leaf->firstLeafSurface + k]];
        if (!patch || patch->checkCount == cm.checkCount) {
            continue;
        }
        patch->checkCount = cm.checkCount;
        if (!(patch->contents & tw->contents)) {
            continue;
        }
        // The patch test only answers yes or no, so the result fields are filled here in the same
        // way as for a brush.
        if (CM_PositionTestInPatchCollide(tw, patch->pc)) {
            tw->trace.startsolid = tw->trace.allsolid = 1;
            tw->trace.fraction = 0;
            tw->trace.contents = patch->contents;
            return;
        }
    }
}

static void CM_PositionTest(TraceWork *tw) {
    int      leafs[MAX_POSITION_LEAFS];
    LeafList ll = {};
    for (int k = 0; k < 3; k++) {
        // The box is widened by one unit so that leafs it merely touches are included. A start of
        // 100 with half sizes of 15 searches from 84 to 116.
        ll.bounds[0][k] = tw->start[k] + tw->size[0][k] - 1;
        ll.bounds[1][k] = tw->start[k] + tw->size[1][k] + 1;
    }
    ll.maxCount = MAX_POSITION_LEAFS;
    ll.list = leafs;
    ll.storeLeafs = CM_StoreLeafs;
    cm.checkCount++;
    CM_BoxLeafnums_r(&ll, 0);
    // CM_TestInLeaf skips whatever carries the current count, so the leafs must be tested under a
    // number that no earlier query has stamped on a brush or patch.
    cm.checkCount++;
    for (int i = 0; i < ll.count; i++) {
        CM_TestInLeaf(tw, &cm.leafs[leafs[i]]);
        if (tw->trace.allsolid) {
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// Capsules
// ---------------------------------------------------------------------------
// The trace's box becomes a capsule of the model capsule's shape, and the model a box
// of the trace's size, both centred on the model capsule. The swept bounds are taken
// again in that frame: the ones from the caller's frame would miss the box.
static void CM_SwapBoxAndCapsule(TraceWork *tw) {
    Vec3 offset, size1;
    for (int k = 0; k < 3; k++) {
        // Moving the trace by the model's centre puts the model at the origin, where a box of the
        // trace's symmetric size can stand in for it. Model bounds of -24 to 32 in height give an
        // offset of 4 and a half height of 28; with a half width of 15 the radius is 15 and the
        // sphere offset 13.
        offset[k] = (box_model.mins[k] + box_model.maxs[k]) * 0.5f;
        size1[k] = box_model.maxs[k] - offset[k];
        tw->start[k] -= offset[k];
        tw->end[k] -= offset[k];
    }
    tw->sphere.use = 1;
    tw->sphere.radius = size1[0] > size1[2] ? size1[2] : size1[0];
    tw->sphere.halfheight = size1[2];
    tw->sphere.offset[0] = 0;
    tw->sphere.offset[1] = 0;
    tw->sphere.offset[2] = size1[2] - tw->sphere.radius;
    for (int k = 0; k < 3; k++) {
        float lo = tw->start[k] < tw->end[k] ? tw->start[k] : tw->end[k];
        float hi = tw->start[k] < tw->end[k] ? tw->end[k] : tw->start[k];
        tw->bounds[0][k] = lo - fabsf(tw->sphere.offset[k]) - tw->sphere.radius;
        tw->bounds[1][k] = hi + fabsf(tw->sphere.offset[k]) + tw->sphere.radius;
    }
    // This must come last, because it overwrites box_model, whose bounds the steps above read.
    // Afterwards box_model.leaf leads to the box that takes the model's place.
    CM_TempBoxModel(tw->size[0], tw->size[1], 0);
}

static void CM_TestBoundingBoxInCapsule(TraceWork *tw) {
    CM_SwapBoxAndCapsule(tw);
    CM_TestInLeaf(tw, &box_model.leaf);
}

static void CM_TraceBoundingBoxThroughCapsule(TraceWork *tw) {
    CM_SwapBoxAndCapsule(tw);
    CM_TraceThroughLeaf(tw, &box_model.leaf);
}

static void CM_TestCapsuleInCapsule(TraceWork *tw) {
    Vec3 top, bottom, offset, size1, p1, p2;
    // top and bottom are the end sphere centres of the trace's capsule, p1 and p2 those of the
    // model's.
    Vec3_Add(tw->start, tw->sphere.offset, top);
    Vec3_Subtract(tw->start, tw->sphere.offset, bottom);
    for (int k = 0; k < 3; k++) {
        offset[k] = (box_model.mins[k] + box_model.maxs[k]) * 0.5f;
        size1[k] = box_model.maxs[k] - offset[k];
    }
    float radius = size1[0] > size1[2] ? size1[2] : size1[0];
    float offs = size1[2] - radius;
    Vec3_Copy(offset, p1);
    p1[2] += offs;
    Vec3_Copy(offset, p2);
    p2[2] -= offs;
    // Two spheres overlap when their centres are closer than the sum of the radii. Both sides stay
    // squared to avoid a root: radii of 15 and 15 give a limit of 900.
    float r = (tw->sphere.radius + radius) * (tw->sphere.radius + radius);
    if (CM_DistanceSquared(p1, top) < r || CM_DistanceSquared(p1, bottom) < r || CM_DistanceSquared(p2, top) < r ||
        CM_DistanceSquared(p2, bottom) < r) {
        tw->trace.startsolid = tw->trace.allsolid = 1;
        tw->trace.fraction = 0;
    }
    // If an end centre of the trace lies at a height between the model's two centres, it faces the
    // straight part of the model, where only the horizontal distance counts. Both capsules are
    // upright here, so x and y of top serve for bottom too.
    if ((top[2] >= p2[2] && top[2] <= p1[2]) || (bottom[2] >= p2[2] && bottom[2] <= p1[2])) {
        float dx = top[0] - p1[0], dy = top[1] - p1[1];
        if (dx * dx + dy * dy < r) {
            tw->trace.startsolid = tw->trace.allsolid = 1;
            tw->trace.fraction = 0;
        }
    }
}

static float CM_DistanceFromLineSquared(const Vec3 p, const Vec3 lp1, const Vec3 lp2, const Vec3 dir) {
    Vec3 proj, t;
    Vec3_Subtract(p, lp1, t);
    // dir must be a unit vector, or the projection lands in the wrong place.
    Vec3_MA(lp1, Vec3_Dot(t, dir), dir, proj);
    int j;
    for (j = 0; j < 3; j++) {
        if ((proj[j] > lp1[j] && proj[j] > lp2[j]) || (proj[j] < lp1[j] && proj[j] < lp2[j])) {
            break;
        }
    }
    // The projection fell outside the segment and j is the axis that showed it, so the nearer end
    // point is measured instead. For p (12, 5, 0) and a segment from (0, 0, 0) to (10, 0, 0), the
    // second end is nearer and the result is 4 + 25 = 29.
    if (j < 3) {
        if (fabsf(proj[j] - lp1[j]) < fabsf(proj[j] - lp2[j])) {
            Vec3_Subtract(p, lp1, t);
        } else {
            Vec3_Subtract(p, lp2, t);
        }
        return Vec3_Dot(t, t);
    }
    Vec3_Subtract(p, proj, t);
    return Vec3_Dot(t, t);
}

static void CM_TraceThroughSphere(TraceWork *tw, const Vec3 origin, float radius, const Vec3 start, const Vec3 end) {
    if (CM_DistanceSquared(start, origin) < radius * radius) {
        tw->trace.fraction = 0;
        tw->trace.startsolid = 1;
        // A sphere is convex, so when both ends are inside, the whole move is inside.
        if (CM_DistanceSquared(end, origin) < radius * radius) {
            tw->trace.allsolid = 1;
        }
        return;
    }
    Vec3 dir;
    Vec3_Subtract(end, start, dir);
    // Vec3_Normalize hands back the old length, which later turns a distance along dir into a
    // fraction of the move.
    float length = Vec3_Normalize(dir);
    float l1 = CM_DistanceFromLineSquared(origin, start, end, dir);
    float l2 = CM_DistanceSquared(end, origin);
    float reach = radius + SURFACE_CLIP_EPSILON;
    // Both tests are needed: a move that stops just short of the surface stays outside the radius,
    // yet has to be treated as a contact.
    if (l1 >= radius * radius && l2 > reach * reach) {
        return;  // the segment never comes close
    }
    Vec3 v1;
    Vec3_Subtract(start, origin, v1);
    // Solves for the distance along the unit dir at which the point meets the sphere widened by
    // RADIUS_EPSILON. As dir has length 1, the leading factor drops out. Leaving the epsilon
    // aside, a start at -100 on x aimed at a radius of 30 gives b = -200, c = 9100, d = 3600 and a
    // distance of (200 - 60) / 2 = 70.
    float b = 2.0f * Vec3_Dot(dir, v1);
    float c = Vec3_Dot(v1, v1) - (radius + RADIUS_EPSILON) * (radius + RADIUS_EPSILON);
    float d = b * b - 4.0f * c;
    if (d <= 0) {
        return;
    }
    float sqrtd = CM_SquareRootFloat(d);
    float fraction = (-b - sqrtd) * 0.5f;
    // A start between the radius and the widened radius puts the entry behind it; the hit then
    // happens at once, at fraction 0.
    if (fraction < 0) {
        fraction = 0;
    } else {
        fraction /= length;
    }
    if (fraction < tw->trace.fraction) {
        tw->trace.fraction = fraction;
        Vec3 hit, normal, p;
        // dir was normalised above, while fraction runs over the whole move, so the full vector is
        // needed again.
        Vec3_Subtract(end, start, dir);
        Vec3_MA(start, fraction, dir, hit);
        Vec3_Subtract(hit, origin, normal);
        // The hit lies on the widened sphere, so dividing by the widened radius gives the normal
        // unit length without a root.
        Vec3_Scale(normal, 1.0f / (radius + RADIUS_EPSILON), normal);
        Vec3_Copy(normal, tw->trace.plane.normal);
        Vec3_Add(hit, tw->modelOrigin, p);
        tw->trace.plane.dist = Vec3_Dot(normal, p);
        tw->trace.contents = CONTENTS_BODY;
    }
}

static void CM_TraceThroughVerticalCylinder(TraceWork *tw, const Vec3 origin, float radius, float halfheight,
                                            const Vec3 start, const Vec3 end) {
    Vec3 start2d = {start[0], start[1], 0}, end2d = {end[0], end[1], 0}, org2d = {origin[0], origin[1], 0};
    // The start can be inside the cylinder only if its height is within the walls; outside that
    // range being close in x and y means nothing.
    if (start[2] <= origin[2] + halfheight && start[2] >= origin[2] - halfheight) {
        if (CM_DistanceSquared(start2d, org2d) < radius * radius) {
            tw->trace.fraction = 0;
            tw->trace.startsolid = 1;
            if (CM_DistanceSquared(end2d, org2d) < radius * radius) {
                tw->trace.allsolid = 1;
            }
            return;
        }
    }
    // The wall is solved as a circle in the xy plane. Height changes evenly along the move, so the
    // fraction found in 2D also holds for the 3D move. The move must have a horizontal part, or
    // dir has no direction; CM_TraceCapsuleThroughCapsule checks that before calling.
    Vec3 dir;
    Vec3_Subtract(end2d, start2d, dir);
    float length = Vec3_Normalize(dir);
    float l1 = CM_DistanceFromLineSquared(org2d, start2d, end2d, dir);
    float l2 = CM_DistanceSquared(end2d, org2d);
    float reach = radius + SURFACE_CLIP_EPSILON;
    if (l1 >= radius * radius && l2 > reach * reach) {
        return;
    }
    Vec3 v1;
    Vec3_Subtract(start2d, org2d, v1);
    float b = 2.0f * Vec3_Dot(dir, v1);
    float c = Vec3_Dot(v1, v1) - (radius + RADIUS_EPSILON) * (radius + RADIUS_EPSILON);
    float d = b * b - 4.0f * c;
    if (d <= 0) {
        return;
    }
    float sqrtd = CM_SquareRootFloat(d);
    float fraction = (-b - sqrtd) * 0.5f;
    if (fraction < 0) {
        fraction = 0;
    } else {
        fraction /= length;
    }
    if (fraction < tw->trace.fraction) {
        Vec3 hit;
        Vec3_Subtract(end, start, dir);
        Vec3_MA(start, fraction, dir, hit);
        // Above or below the wall the circle hit does not count; the sphere sweeps that follow in
        // the caller cover the rounded ends.
        if (hit[2] <= origin[2] + halfheight && hit[2] >= origin[2] - halfheight) {
            tw->trace.fraction = fraction;
            Vec3 normal, p;
            Vec3_Subtract(hit, origin, normal);
            // A wall's normal is horizontal, whatever the height of the hit.
            normal[2] = 0;
            Vec3_Scale(normal, 1.0f / (radius + RADIUS_EPSILON), normal);
            Vec3_Copy(normal, tw->trace.plane.normal);
            Vec3_Add(hit, tw->modelOrigin, p);
            tw->trace.plane.dist = Vec3_Dot(normal, p);
            tw->trace.contents = CONTENTS_BODY;
        }
    }
}

// The mask is not consulted: the temporary capsule has no contents of its own.
static void CM_TraceCapsuleThroughCapsule(TraceWork *tw) {
    Vec3 mins, maxs;
    Vec3_Copy(box_model.mins, mins);
    Vec3_Copy(box_model.maxs, maxs);
    for (int k = 0; k < 3; k++) {
        if (tw->bounds[0][k] > maxs[k] + RADIUS_EPSILON || tw->bounds[1][k] < mins[k] - RADIUS_EPSILON) {
            return;
        }
    }
    Vec3 offset, size1, top, bottom;
    for (int k = 0; k < 3; k++) {
        offset[k] = (mins[k] + maxs[k]) * 0.5f;
        size1[k] = maxs[k] - offset[k];
    }
    float radius = size1[0] > size1[2] ? size1[2] : size1[0];
    float halfheight = size1[2];
    float offs = halfheight - radius;
    Vec3_Copy(offset, top);
    top[2] += offs;
    Vec3_Copy(offset, bottom);
    bottom[2] -= offs;
    // Adding the trace's radius to the model's lets the moving capsule be treated as points
    // against a fatter shape.
    radius += tw->sphere.radius;

    if (tw->start[0] != tw->end[0] || tw->start[1] != tw->end[1]) {
        // The wall reaches as far as the two sphere offsets together. Half heights of 28 and radii
        // of 15 on both sides give 28 + 28 - 30 = 26, which is 13 + 13. At 0 or less both shapes
        // are single spheres and there is no wall.
        float h = halfheight + tw->sphere.halfheight - radius;
        if (h > 0) {
            CM_TraceThroughVerticalCylinder(tw, offset, radius, h, tw->start, tw->end);
        }
    }
    Vec3 startp, endp;
    // The lower end of the moving capsule is what can meet the model's top sphere, and the upper
    // end its bottom sphere. That crossing is why the offset is subtracted here and added for the
    // second sweep.
    Vec3_Subtract(tw->start, tw->sphere.offset, startp);
    Vec3_Subtract(tw->end, tw->sphere.offset, endp);
    CM_TraceThroughSphere(tw, top, radius, startp, endp);
    Vec3_Add(tw->start, tw->sphere.offset, startp);
    Vec3_Add(tw->end, tw->sphere.offset, endp);
    CM_TraceThroughSphere(tw, bottom, radius, startp, endp);
}

// ---------------------------------------------------------------------------
// Sweeps
// ---------------------------------------------------------------------------
static void CM_TraceThroughBrush(TraceWork *tw, const CollisionBrush *brush) {
    if (!brush->numSides) {
        return;
    }
    c_brush_traces++;

    // A brush is the space behind all its planes. The move is inside it from the last plane
    // entered, the largest enterFrac, to the first plane left, the smallest leaveFrac.
    float                     enterFrac = -1, leaveFrac = 1;
    const CollisionPlane     *clipplane = nullptr;
    const CollisionBrushSide *leadside = nullptr;
    bool                      getout = false, startout = false;

    for (int i = 0; i < brush->numSides; i++) {
        const CollisionBrushSide *side = &brush->sides[i];
        const CollisionPlane     *plane = side->plane;
        float                     d1, d2;
        if (tw->sphere.use) {
            float dist = plane->dist + tw->sphere.radius;
            float t = Vec3_Dot(plane->normal, tw->sphere.offset);
            Vec3  startp, endp;
            if (t > 0) {
                Vec3_Subtract(tw->start, tw->sphere.offset, startp);
                Vec3_Subtract(tw->end, tw->sphere.offset, endp);
            } else {
                Vec3_Add(tw->start, tw->sphere.offset, startp);
                Vec3_Add(tw->end, tw->sphere.offset, endp);
            }
            d1 = Vec3_Dot(startp, plane->normal) - dist;
            d2 = Vec3_Dot(endp, plane->normal) - dist;
        } else {
            float dist = plane->dist - Vec3_Dot(tw->offsets[plane->signbits], plane->normal);
            d1 = Vec3_Dot(tw->start, plane->normal) - dist;
            d2 = Vec3_Dot(tw->end, plane->normal) - dist;
        }
        if (d2 > 0) {
            getout = true;  // the end is outside this brush
        }
        if (d1 > 0) {
            startout = true;
        }
        // Stays in front of one side: the brush is missed whatever the others say.
        if (d1 > 0 && (d2 >= SURFACE_CLIP_EPSILON || d2 >= d1)) {
            return;
        }
        // Both ends are behind this plane, so it limits neither entry nor exit.
        if (d1 <= 0 && d2 <= 0) {
            continue;
        }
        if (d1 > d2) {
            // The epsilon stops the move slightly in front of the plane, so that the next trace
            // does not begin on it. With d1 = 10 and d2 = -10 the result is a little under 0.5.
            // Doubles keep the small difference from being rounded away.
            float f = (float)(((double)d1 - SURFACE_CLIP_EPSILON) / ((double)d1 - d2));
            if (f < 0) {
                f = 0;
            }
            if (f > enterFrac) {
                enterFrac = f;
                clipplane = plane;
                leadside = side;
            }
        } else {
            // Leaving the plane: d1 is at or below 0 and d2 above it, so numerator and divisor are
            // usually both negative. With d1 = -5 and d2 = 5 the result is a little under 0.5.
            float f = (float)(((double)d1 + SURFACE_CLIP_EPSILON) / ((double)d1 - d2));
            if (f > 1) {
                f = 1;
            }
            if (f < leaveFrac) {
                leaveFrac = f;
            }
        }
    }

    // No plane had the start in front, so the trace begins inside. If the end gets out, fraction
    // is left alone and the move may still leave the brush; if not, the trace is stuck at 0.
    if (!startout) {
        tw->trace.startsolid = 1;
        if (!getout) {
            tw->trace.allsolid = 1;
            tw->trace.fraction = 0;
            tw->trace.contents = brush->contents;
        }
        return;
    }
    // enterFrac > -1 means some plane was really entered, which also guarantees that clipplane and
    // leadside are set. If leaving comes first, the move passes the brush by. A hit farther away
    // than the one already held is ignored.
    if (enterFrac < leaveFrac && enterFrac > -1 && enterFrac < tw->trace.fraction) {
        if (enterFrac < 0) {
            enterFrac = 0;
        }
        tw->trace.fraction = enterFrac;
        tw->trace.plane = *clipplane;
        tw->trace.surfaceFlags = leadside->surfaceFlags;
        tw->trace.contents = brush->contents;
    }
}

void CM_TraceThroughLeaf(TraceWork *tw, const CollisionLeaf *leaf) {
    for (int k = 0; k < leaf->numLeafBrushes; k++) {
        CollisionBrush *b = &cm.brushes[cm.leafbrushes[leaf->firstLeafBrush + k]];
        if (b->checkCount == cm.checkCount) {
            continue;  // already tested by this trace in another leaf
        }
        b->checkCount = cm.checkCount;
        if (!(b->contents & tw->contents)) {
            continue;
        }
        // A cheap rejection before the per-plane work; it relies on tw->bounds covering the whole
        // sweep and not just the start.
        if (!CM_BoundsIntersect(tw->bounds[0], tw->bounds[1], b->bounds[0], b->bounds[1])) {
            continue;
        }
        CM_TraceThroughBrush(tw, b);
        // Nothing can be nearer than fraction 0, so the rest of the leaf is skipped.
        if (!tw->trace.fraction) {
            return;
        }
    }
    if (cm_noCurves && cm_noCurves->integer) {
        return;
    }
    for (int k = 0; k < leaf->numLeafSurfaces; k++) {
        CollisionPatch *patch = cm.surfaces[cm.leafsurfaces[leaf->firstLeafSurface + k]];
        if (!patch || patch->checkCount == cm.checkCount) {
            continue;
        }
        patch->checkCount = cm.checkCount;
        if (!(patch->contents & tw->contents)) {
            continue;
        }
        c_patch_traces++;
        // A patch hit shows itself by lowering the fraction. The flags and contents are then taken
        // from the patch, replacing those of a brush hit that was farther along.
        float oldFrac = tw->trace.fraction;
        CM_TraceThroughPatchCollide(tw, patch->pc);
        if (tw->trace.fraction < oldFrac) {
            tw->trace.surfaceFlags = patch->surfaceFlags;
            tw->trace.contents = patch->contents;
        }
        if (!tw->trace.fraction) {
            return;
        }
    }
}

static void CM_TraceThroughTree(TraceWork *tw, int num, float p1f, float p2f, const Vec3 p1, const Vec3 p2) {
    // p1f and p2f are the places of p1 and p2 within the whole move, from 0 to 1. As the near side
    // is visited first, a hit found there often ends the visit to the far side here.
    if (tw->trace.fraction <= p1f) {
        return;  // already hit something nearer
    }
    if (num < 0) {
        CM_TraceThroughLeaf(tw, &cm.leafs[-1 - num]);
        return;
    }
    const CollisionNode  *node = &cm.nodes[num];
    const CollisionPlane *plane = node->plane;
    float                 t1, t2, offset;
    if (plane->type < 3) {
        t1 = p1[plane->type] - plane->dist;
        t2 = p2[plane->type] - plane->dist;
        // The planes are moved apart by the half size on this axis, so the tree can be walked with
        // the centre line of the box.
        offset = tw->extents[plane->type];
    } else {
        t1 = Vec3_Dot(plane->normal, p1) - plane->dist;
        t2 = Vec3_Dot(plane->normal, p2) - plane->dist;
        offset = tw->isPoint ? 0 : 2048;  // far enough for any box or capsule
    }
    // The extra unit is a margin for rounding. With a half size of 15, both ends must be at least
    // 16 in front for the back child to be skipped.
    if (t1 >= offset + 1 && t2 >= offset + 1) {
        CM_TraceThroughTree(tw, node->children[0], p1f, p2f, p1, p2);
        return;
    }
    if (t1 < -offset - 1 && t2 < -offset - 1) {
        CM_TraceThroughTree(tw, node->children[1], p1f, p2f, p1, p2);
        return;
    }

    int   side;
    float frac, frac2;
    // side is the child where the segment starts. frac ends the near part and frac2 begins the far
    // part; they overlap, because the box touches both sides while crossing. With t1 = 100, t2 =
    // -100 and an offset of 15, and the epsilon left aside, the near part runs to 0.575 and the
    // far part starts at 0.425.
    if (t1 < t2) {
        float idist = 1.0f / (t1 - t2);
        side = 1;
        frac2 = (float)(((double)t1 + offset + SURFACE_CLIP_EPSILON) * idist);
        frac = (float)(((double)t1 - offset + SURFACE_CLIP_EPSILON) * idist);
    } else if (t1 > t2) {
        float idist = 1.0f / (t1 - t2);
        side = 0;
        frac2 = (float)(((double)t1 - offset - SURFACE_CLIP_EPSILON) * idist);
        frac = (float)(((double)t1 + offset + SURFACE_CLIP_EPSILON) * idist);
    } else {
        // The segment runs parallel to the plane and within reach of it, so both children get its
        // full length.
        side = 0;
        frac = 1;
        frac2 = 0;
    }
    // An end of the segment may itself lie within the offset, which puts the raw values outside 0
    // to 1.
    frac = frac < 0 ? 0 : frac > 1 ? 1 : frac;
    frac2 = frac2 < 0 ? 0 : frac2 > 1 ? 1 : frac2;

    Vec3  mid;
    float midf = p1f + (p2f - p1f) * frac;
    for (int k = 0; k < 3; k++) {
        mid[k] = p1[k] + frac * (p2[k] - p1[k]);
    }
    CM_TraceThroughTree(tw, node->children[side], p1f, midf, p1, mid);

    midf = p1f + (p2f - p1f) * frac2;
    for (int k = 0; k < 3; k++) {
        mid[k] = p1[k] + frac2 * (p2[k] - p1[k]);
    }
    CM_TraceThroughTree(tw, node->children[side ^ 1], midf, p2f, mid, p2);
}

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------
static bool CM_IsTempCapsule(ClipHandle model, const CollisionModel *cmod) {
    // The number alone is not enough: on a map with enough inline models, 254 can name one of
    // them. The pointer shows what the handle really led to.
    return model == CAPSULE_MODEL_HANDLE && cmod == &box_model;
}

static void CM_Trace(TraceResult *results, const Vec3 start, const Vec3 end, const Vec3 mins, const Vec3 maxs,
                     ClipHandle model, const Vec3 origin, int brushmask, int capsule, const TraceSphere *sphere) {
    CollisionModel *cmod = CM_ClipHandleToModel(model);
    // A new number makes the stamps that earlier traces left on brushes and patches out of date,
    // with no need to clear them.
    cm.checkCount++;
    c_traces++;

    TraceWork tw;
    memset(&tw, 0, sizeof(tw));
    // Fraction 1 means nothing was hit. The hit code lowers it and compares against it, so it must
    // be set before any test runs.
    tw.trace.fraction = 1;
    Vec3_Copy(origin, tw.modelOrigin);

    if (!cm.numNodes) {
        *results = tw.trace;
        Vec3_Copy(end, results->endpos);  // nothing to hit: the whole move is made
        return;
    }
    tw.contents = brushmask;

    static const Vec3 zero = {0, 0, 0};
    if (!mins) {
        mins = zero;
    }
    if (!maxs) {
        maxs = zero;
    }
    Vec3 offset;
    for (int k = 0; k < 3; k++) {
        // The box is made symmetric around its centre and the path shifted to match, since extents
        // and the capsule hold one half size for both directions. Heights of -24 to 32 become -28
        // to 28 on a path raised by 4.
        offset[k] = (mins[k] + maxs[k]) * 0.5f;
        tw.size[0][k] = mins[k] - offset[k];
        tw.size[1][k] = maxs[k] - offset[k];
        tw.start[k] = start[k] + offset[k];
        tw.end[k] = end[k] + offset[k];
    }

    // A ready-made sphere comes from CM_TransformedBoxTrace, whose capsule may lean in the model's
    // frame. The one built here stands upright.
    if (sphere) {
        tw.sphere = *sphere;
    } else {
        tw.sphere.use = capsule;
        // The smaller of half width and half height is the radius. A box wider than it is tall
        // gets a sphere offset of 0 and becomes a single sphere.
        tw.sphere.radius = tw.size[1][0] > tw.size[1][2] ? tw.size[1][2] : tw.size[1][0];
        tw.sphere.halfheight = tw.size[1][2];
        tw.sphere.offset[0] = 0;
        tw.sphere.offset[1] = 0;
        tw.sphere.offset[2] = tw.size[1][2] - tw.sphere.radius;
    }

    for (int k = 0; k < 8; k++) {
        for (int i = 0; i < 3; i++) {
            // Bit i of k picks the high side on axis i, so entry 5 is the corner with high x, low
            // y and high z. The plane tests index this table by signbits.
            tw.offsets[k][i] = tw.size[(k >> i) & 1][i];
        }
    }

    for (int k = 0; k < 3; k++) {
        float lo = tw.start[k] < tw.end[k] ? tw.start[k] : tw.end[k];
        float hi = tw.start[k] < tw.end[k] ? tw.end[k] : tw.start[k];
        if (tw.sphere.use) {
            // Each end sphere sits offset away from the centre, in either direction, and reaches
            // one radius further. The absolute value keeps this right for a leaning capsule.
            tw.bounds[0][k] = lo - fabsf(tw.sphere.offset[k]) - tw.sphere.radius;
            tw.bounds[1][k] = hi + fabsf(tw.sphere.offset[k]) + tw.sphere.radius;
        } else {
            tw.bounds[0][k] = lo + tw.size[0][k];
            tw.bounds[1][k] = hi + tw.size[1][k];
        }
    }

    if (start[0] == end[0] && start[1] == end[1] && start[2] == end[2]) {
        // The world's own leaf is empty, so handle 0 has to go through the tree; other handles are
        // tested against their model's single leaf.
        if (model == 0) {
            CM_PositionTest(&tw);
        } else if (CM_IsTempCapsule(model, cmod)) {
            // Two capsules have a direct solution. A box against a capsule is solved by swapping
            // their roles first.
            if (tw.sphere.use) {
                CM_TestCapsuleInCapsule(&tw);
            } else {
                CM_TestBoundingBoxInCapsule(&tw);
            }
        } else {
            CM_TestInLeaf(&tw, &cmod->leaf);
        }
    } else {
        // The box is centred by now, so this holds whenever mins equals maxs, even if they are not
        // zero.
        if (tw.size[0][0] == 0 && tw.size[0][1] == 0 && tw.size[0][2] == 0) {
            tw.isPoint = 1;
            tw.extents[0] = tw.extents[1] = tw.extents[2] = 0;
        } else {
            tw.isPoint = 0;
            Vec3_Copy(tw.size[1], tw.extents);
        }
        if (model == 0) {
            CM_TraceThroughTree(&tw, 0, 0, 1, tw.start, tw.end);
        } else if (CM_IsTempCapsule(model, cmod)) {
            if (tw.sphere.use) {
                CM_TraceCapsuleThroughCapsule(&tw);
            } else {
                CM_TraceBoundingBoxThroughCapsule(&tw);
            }
        } else {
            CM_TraceThroughLeaf(&tw, &cmod->leaf);
        }
    }

    // Copying end avoids rounding on a free move. Both branches use the caller's start and end,
    // not the shifted ones in tw, so endpos refers to the same point of the box as start does.
    if (tw.trace.fraction == 1) {
        Vec3_Copy(end, tw.trace.endpos);
    } else {
        for (int k = 0; k < 3; k++) {
            tw.trace.endpos[k] = start[k] + tw.trace.fraction * (end[k] - start[k]);
        }
    }
    tw.trace.entityNum = 0;
    *results = tw.trace;
}

void CM_BoxTrace(TraceResult *results, const Vec3 start, const Vec3 end, const Vec3 mins, const Vec3 maxs,
                 ClipHandle model, int brushmask, int capsule) {
    static const Vec3 zero = {0, 0, 0};
    // The null sphere makes CM_Trace build an upright capsule from the box, and the zero origin
    // leaves hit points where they are.
    CM_Trace(results, start, end, mins, maxs, model, zero, brushmask, capsule, nullptr);
}

// The plane distance of a hit on a moved or turned model stays in the model's frame:
// modules and prediction are tuned against that, so it is kept as it is.
void CM_TransformedBoxTrace(TraceResult *results, const Vec3 start, const Vec3 end, const Vec3 mins,
                            const Vec3 maxs, ClipHandle model, int brushmask, const Vec3 origin, const Vec3 angles,
                            int capsule) {
    static const Vec3 zero = {0, 0, 0};
    if (!mins) {
        mins = zero;
    }
    if (!maxs) {
        maxs = zero;
    }
    Vec3 offset, size[2], startl, endl;
    for (int k = 0; k < 3; k++) {
        // The centring is done before the turn, so that it is the centre of the box that goes
        // around the model's origin. CM_Trace then gets a symmetric size and finds an offset of 0.
        offset[k] = (mins[k] + maxs[k]) * 0.5f;
        size[0][k] = mins[k] - offset[k];
        size[1][k] = maxs[k] - offset[k];
        startl[k] = start[k] + offset[k] - origin[k];
        endl[k] = end[k] + offset[k] - origin[k];
    }
    // The temporary box never turns; 255 names it only while the map has fewer models.
    bool isBox = model == BOX_MODEL_HANDLE && cm.numSubModels <= BOX_MODEL_HANDLE;
    bool rotated = !isBox && (angles[0] || angles[1] || angles[2]);

    float       halfwidth = size[1][0], halfheight = size[1][2];
    TraceSphere sphere;
    sphere.use = capsule;
    sphere.radius = halfwidth > halfheight ? halfheight : halfwidth;
    sphere.halfheight = halfheight;
    float t = halfheight - sphere.radius;

    Vec3 matrix[3];
    if (rotated) {
        Vec3 right;
        Angles_ToVectors(angles, matrix[0], right, matrix[2]);
        // Forward, left and up are the model's axes in world space; the dot product with each
        // gives the coordinate in the model's frame. With forward (0, 1, 0), the point (0, 10, 0)
        // gets x = 10.
        Vec3_Scale(right, -1, matrix[1]);
        Vec3 tmp;
        Vec3_Copy(startl, tmp);
        for (int k = 0; k < 3; k++) {
            startl[k] = Vec3_Dot(tmp, matrix[k]);
        }
        Vec3_Copy(endl, tmp);
        for (int k = 0; k < 3; k++) {
            endl[k] = Vec3_Dot(tmp, matrix[k]);
        }
        // This is the world's upright vector (0, 0, t) seen from the model's frame, so the capsule
        // stays upright in the world while the model is turned.
        sphere.offset[0] = matrix[0][2] * t;
        sphere.offset[1] = matrix[1][2] * t;
        sphere.offset[2] = matrix[2][2] * t;
    } else {
        sphere.offset[0] = 0;
        sphere.offset[1] = 0;
        sphere.offset[2] = t;
    }

    TraceResult trace;
    CM_Trace(&trace, startl, endl, size[0], size[1], model, origin, brushmask, capsule, &sphere);

    // The normal is turned back to world space with the transposed matrix. Without a hit the
    // normal was not filled in, so there is nothing to turn.
    if (rotated && trace.fraction != 1.0f) {
        Vec3 n;
        Vec3_Copy(trace.plane.normal, n);
        for (int k = 0; k < 3; k++) {
            trace.plane.normal[k] = matrix[0][k] * n[0] + matrix[1][k] * n[1] + matrix[2][k] * n[2];
        }
    }
    // The endpos from CM_Trace is in the model's frame. Moving and turning do not change
    // proportions along a line, so the fraction can be applied to the caller's own start and end.
    for (int k = 0; k < 3; k++) {
        trace.endpos[k] = start[k] + trace.fraction * (end[k] - start[k]);
    }
    *results = trace;
}
