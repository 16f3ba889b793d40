// Windings: convex polygons in 3D, used while building and drawing patch facets.
// Windings are main-zone blocks owned by the caller; free each once with FreeWinding.
#pragma once

#include "core/core.h"

constexpr int   MAX_POINTS_ON_WINDING = 64;
constexpr float MAX_MAP_BOUNDS        = 65535;  // half size of the base square, start of bounds searches

struct Winding {
    int  numPoints;
    Vec3 p[];  // AllocWinding makes room for the requested points
};

Winding *AllocWinding(int points);       // zero-filled, numPoints 0
void     FreeWinding(Winding *w);        // ERROR_FATAL on a winding freed before
Winding *BaseWindingForPlane(const Vec3 normal, float dist);
Winding *CopyWinding(const Winding *w);
// Keeps the part in front of the plane; *inout becomes null when nothing is left.
// ERROR_DROP when the result would pass MAX_POINTS_ON_WINDING.
void     ClipWinding(Winding **inout, const Vec3 normal, float dist, float epsilon);
void     WindingBounds(const Winding *w, Vec3 mins, Vec3 maxs);

// Not used by the collision model itself; kept for map tools and debugging.
void     PrintWinding(const Winding *w);
void     RemoveColinearPoints(Winding *w);
void     WindingPlane(const Winding *w, Vec3 normal, float *dist);
float    WindingArea(const Winding *w);
void     WindingCenter(const Winding *w, Vec3 center);
Winding *ReverseWinding(const Winding *w);
// Both parts are new windings (the input is kept); a side no point lies on is null.
void     ClipWindingSplit(const Winding *in, const Vec3 normal, float dist, float epsilon, Winding **front,
                          Winding **back);
Winding *ChopWinding(Winding *in, const Vec3 normal, float dist);  // frees the input
void     CheckWinding(const Winding *w);                             // ERROR_DROP naming the fault
int      WindingOnPlaneSide(const Winding *w, const Vec3 normal, float dist);  // SIDE_* below
void     AddWindingToConvexHull(const Winding *w, Winding **hull, const Vec3 normal);

enum WindingSide { SIDE_FRONT = 0, SIDE_BACK = 1, SIDE_ON = 2, SIDE_CROSS = 3 };
