// Winding allocation, the base square of a plane, clipping and bounds.
#include "collision/cm_polylib.h"

#include <math.h>
#include <string.h>

constexpr uint32_t WINDING_FREED = 0xdeaddead;

enum { SIDE_FRONT = 0, SIDE_BACK = 1, SIDE_ON = 2 };

static size_t WindingSize(int points) { return sizeof(int) + sizeof(Vec3) * (size_t)points; }

Winding *AllocWinding(int points) {
    return (Winding *)Z_MallocGeneral((int)WindingSize(points));
}

void FreeWinding(Winding *w) {
    if ((uint32_t)w->numPoints == WINDING_FREED) {
        Com_Error(ERROR_FATAL, "FreeWinding: freed a freed winding");
    }
    w->numPoints = (int)WINDING_FREED;
    Z_Free(w);
}

Winding *BaseWindingForPlane(const Vec3 normal, float dist) {
    float max = -MAX_MAP_BOUNDS - 1;
    int   x = -1;
    for (int i = 0; i < 3; i++) {
        float v = fabsf(normal[i]);
        if (v > max) {
            x = i;
            max = v;
        }
    }
    if (x == -1) {
        Com_Error(ERROR_DROP, "BaseWindingForPlane: no axis found");
    }
    Vec3 up = {0, 0, 0};
    if (x == 2) {
        up[0] = 1;
    } else {
        up[2] = 1;
    }
    float v = Vec3_Dot(up, normal);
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
    sides[in->numPoints] = sides[0];
    dists[in->numPoints] = dists[0];

    if (!counts[SIDE_FRONT]) {
        FreeWinding(in);
        *inout = nullptr;
        return;
    }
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
        if (sides[i + 1] == SIDE_ON || sides[i + 1] == sides[i]) {
            continue;
        }
        if (f->numPoints >= maxpts) {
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
    }
    if (f->numPoints > MAX_POINTS_ON_WINDING) {
        Com_Error(ERROR_DROP, "ClipWinding: MAX_POINTS_ON_WINDING");
    }
    FreeWinding(in);
    *inout = f;
}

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
