// Decal fragments: the pieces of world surfaces under a polygon projected along a
// direction, for the marks game modules draw. The buffers are the caller's, sized
// by the capacities it gives, so nothing is written past them.
#include "renderer/tr_world.h"

constexpr int MAX_DECAL_PLANE_POINTS = 64;   // polygon points that make side planes
constexpr int MAX_DECAL_SURFACES = 64;
constexpr int MAX_CLIP_POINTS = 64;          // a work buffer of the clipper
constexpr int MAX_CLIP_INPUT = 62;           // a polygon of this many points is dropped

// Keeps the part of a convex polygon on the side the normal points to. Points within half a unit
// of the plane count as on it. The input is read while the output is written, so the two buffers
// must differ; numPoints is a copy, so outCount may point at the variable the caller passed for
// it.
void R_ClipPolygonToPlane(int numPoints, const float (*points)[3], int *outCount, float (*out)[3],
                          const float normal[3], float dist) {
    enum { SIDE_FRONT, SIDE_BACK, SIDE_ON };
    *outCount = 0;
    // At most 61 points get past this, which keeps the index into dists and sides in range.
    if (numPoints >= MAX_CLIP_INPUT)
        return;
    float dists[MAX_CLIP_INPUT];
    int sides[MAX_CLIP_INPUT];
    int front = 0, back = 0;
    for (int i = 0; i < numPoints; i++) {
        float d = Vec3_Dot(points[i], normal) - dist;
        dists[i] = d;
        if (d > 0.5f) {
            sides[i] = SIDE_FRONT;
            front++;
        } else if (d < -0.5f) {
            sides[i] = SIDE_BACK;
            back++;
        } else
            sides[i] = SIDE_ON;
    }
    // A polygon that merely touches the plane has no front point and is dropped as well, so flat
    // leftovers lying on the plane make no fragment.
    if (!front)
        return;
    if (!back) {
        for (int i = 0; i < numPoints; i++)
            Vec3_Copy(points[i], out[i]);
        *outCount = numPoints;
        return;
    }
    int n = 0;
    for (int i = 0; i < numPoints && n < MAX_CLIP_POINTS; i++) {
        const float *p = points[i];
        if (sides[i] == SIDE_ON) {
            Vec3_Copy(p, out[n++]);
            continue;
        }
        if (sides[i] == SIDE_FRONT)
            Vec3_Copy(p, out[n++]);
        int next = (i + 1) % numPoints;
        // An edge needs a new point only where it goes from one side to the other. If the next
        // point is on the plane, it is copied in its own turn, and a split here would add it
        // twice.
        if (sides[next] == SIDE_ON || sides[next] == sides[i] || n >= MAX_CLIP_POINTS)
            continue;
        // The two distances have opposite signs and are each beyond 0.5, so the divisor cannot be
        // near zero. With 3 in front and -1 behind, t is 3 / 4 = 0.75 of the way to the next
        // point.
        float t = dists[i] / (dists[i] - dists[next]);
        for (int k = 0; k < 3; k++)
            out[n][k] = p[k] + t * (points[next][k] - p[k]);
        n++;
    }
    *outCount = n;
}

namespace {

// What one projection hands to every triangle: the planes with their normals pointing inward, the
// caller's buffers and how much of them is used. The two extra plane slots take the limits along
// the direction. pointsUsed counts points, not floats.
struct DecalCall {
    int            numPlanes;
    float          normals[MAX_DECAL_PLANE_POINTS + 2][3];
    float          dists[MAX_DECAL_PLANE_POINTS + 2];
    int            maxPoints;
    float         *pointBuffer;
    int            maxFragments;
    DecalFragment *fragmentBuffer;
    int            pointsUsed;
    int            fragmentsUsed;
};

// Clips one triangle by the planes in turn and appends what is left as a fragment. The work
// buffers are static, so two calls must not overlap.
void R_AddDecalFragment(DecalCall *call, const float *a, const float *b, const float *c) {
    static float work[2][MAX_CLIP_POINTS][3];
    Vec3_Copy(a, work[0][0]);
    Vec3_Copy(b, work[0][1]);
    Vec3_Copy(c, work[0][2]);
    int count = 3, ping = 0;
    for (int i = 0; i < call->numPlanes && count; i++) {
        R_ClipPolygonToPlane(count, work[ping], &count, work[!ping], call->normals[i], call->dists[i]);
        // The buffer just written becomes the input of the next clip, so after the loop work[ping]
        // holds the last result whatever the number of planes.
        ping ^= 1;
    }
    if (!count)
        return;
    // A fragment that does not fit is skipped whole, and a smaller one may still fit later: with
    // 10 of 13 points used, 4 more are refused but 3 are taken.
    if (call->pointsUsed + count > call->maxPoints || call->fragmentsUsed >= call->maxFragments)
        return;
    DecalFragment *fragment = &call->fragmentBuffer[call->fragmentsUsed++];
    fragment->firstPoint = call->pointsUsed;
    fragment->numPoints = count;
    memcpy(call->pointBuffer + 3 * call->pointsUsed, work[ping], sizeof(float) * 3 * count);
    call->pointsUsed += count;
}

// Walks the tree down to the leaves the box touches and lists their usable surfaces. The stamp in
// viewCount keeps a surface shared by several leaves from being listed twice, so the caller must
// raise trw.viewCount before the first call.
void R_CollectDecalSurfaces(WorldNode *node, const float mins[3], const float maxs[3], int **list, int capacity,
                            int *length, const float dir[3]) {
    while (node->contents == -1) {
        int side = Plane_BoxSide(mins, maxs, node->plane);
        if (side == 1)
            node = node->children[0];
        else if (side == 2)
            node = node->children[1];
        else {
            // A box across the plane needs both children: the first by recursion, the second by
            // going on with this loop.
            R_CollectDecalSurfaces(node->children[0], mins, maxs, list, capacity, length, dir);
            node = node->children[1];
        }
    }
    for (int i = 0; i < node->numMarkSurfaces && *length < capacity; i++) {
        WorldSurface *surf = node->firstMarkSurface[i];
        if ((surf->mapSurfaceFlags & (0x10 | 0x20)) || (surf->mapContentFlags & 0x40)) {
            surf->viewCount = trw.viewCount;
            continue;
        }
        int type = *surf->data;
        if (type == SF_FACE) {
            const FaceSurface *face = (const FaceSurface *)surf->data;
            // A flat face must be cut by the box and look against the direction. The limit of -0.5
            // between unit vectors admits faces up to 60 degrees away from head-on.
            if (Plane_BoxSide(mins, maxs, &face->plane) != 3 || Vec3_Dot(face->plane.normal, dir) > -0.5f) {
                surf->viewCount = trw.viewCount;
                continue;
            }
        } else if (type != SF_GRID && type != SF_TRIANGLES) {
            surf->viewCount = trw.viewCount;
            continue;
        }
        if (surf->viewCount != trw.viewCount) {
            surf->viewCount = trw.viewCount;
            list[(*length)++] = surf->data;
        }
    }
}

// The normal comes from the winding, (a - b) x (c - b), so swapping two corners turns the answer
// around. A limit below zero asks for a triangle that looks against dir.
bool R_TriangleFaces(const float *a, const float *b, const float *c, const float dir[3], float limit) {
    Vec3 v1, v2, normal;
    Vec3_Subtract(a, b, v1);
    Vec3_Subtract(c, b, v2);
    Vec3_Cross(v1, v2, normal);
    Vec3_Normalize(normal);
    return Vec3_Dot(normal, dir) < limit;
}

}  // namespace

// Returns the number of fragments written. Each fragment names its first point and point count in
// pointBuffer. The polygon must run clockwise as seen looking along the projection, since the side
// planes take their inner side from that order.
int RE_ProjectDecalFragments(int numPoints, const float *points, const float *projection, int maxPoints,
                             float *pointBuffer, int maxFragments, DecalFragment *fragmentBuffer) {
    WorldData *world = R_CurrentWorld();
    // Without a world, room for one fragment or a triangle's points there is
    // nothing to write into.
    if (numPoints <= 0 || !world || !world->nodes || maxFragments < 1 || maxPoints < 3)
        return 0;
    Vec3 dir;
    // The unit direction serves the depth limits and facing tests; projection keeps its length,
    // which sets how far the search box reaches.
    if (Vec3_NormalizeTo(projection, dir) == 0.0f)
        return 0;
    trw.viewCount++;

    Vec3 mins, maxs;
    Bounds_Clear(mins, maxs);
    const float (*poly)[3] = (const float (*)[3])points;
    for (int i = 0; i < numPoints; i++) {
        Vec3 p;
        Bounds_AddPoint(poly[i], mins, maxs);
        Vec3_Add(poly[i], projection, p);
        Bounds_AddPoint(p, mins, maxs);
        // The box also reaches 20 units back against the direction, so surfaces slightly in front
        // of the polygon are found.
        Vec3_MA(poly[i], -20.0f, dir, p);
        Bounds_AddPoint(p, mins, maxs);
    }

    static DecalCall call;
    memset(&call, 0, sizeof(call));
    // Points past the limit make no side plane, though they have already widened the box. The wrap
    // by n closes the outline over the points that are used.
    int n = numPoints < MAX_DECAL_PLANE_POINTS ? numPoints : MAX_DECAL_PLANE_POINTS;
    for (int i = 0; i < n; i++) {
        Vec3 v;
        Vec3_Subtract(poly[i], poly[(i + 1) % n], v);
        // The edge and the projection span a side wall. For the edge (0,0,0) to (1,0,0) projected
        // along (0,0,-1), the normal is (0,-1,0), so the side with smaller y is kept.
        Vec3_Cross(v, projection, call.normals[i]);
        float lengthSquared = Vec3_Dot(call.normals[i], call.normals[i]);
        Vec3_Scale(call.normals[i], lengthSquared > 0 ? Y_FastInverseSqrt(lengthSquared) : 0.0f, call.normals[i]);
        call.dists[i] = Vec3_Dot(call.normals[i], poly[i]);
    }
    Vec3_Copy(dir, call.normals[n]);
    // Two planes across the direction limit the depth, measured from the first point. If that
    // point lies at 100 along dir, the planes sit at 68 and 120 and what lies between them is
    // kept.
    call.dists[n] = Vec3_Dot(dir, poly[0]) - 32;
    Vec3_Scale(dir, -1.0f, call.normals[n + 1]);
    call.dists[n + 1] = -Vec3_Dot(dir, poly[0]) - 20;
    call.numPlanes = n + 2;
    call.maxPoints = maxPoints;
    call.pointBuffer = pointBuffer;
    call.maxFragments = maxFragments;
    call.fragmentBuffer = fragmentBuffer;

    int *list[MAX_DECAL_SURFACES];
    int length = 0;
    R_CollectDecalSurfaces(&world->nodes[0], mins, maxs, list, MAX_DECAL_SURFACES, &length, dir);

    for (int s = 0; s < length; s++) {
        if (*list[s] == SF_GRID) {
            const GridSurface *grid = (const GridSurface *)list[s];
            for (int r = 0; r < grid->height - 1; r++) {
                for (int c = 0; c < grid->width - 1; c++) {
                    // A grid cell is split into two triangles that share the edge from b to c1.
                    // The vertices are stored row by row, so the next row is width entries further
                    // on.
                    const float *a = grid->verts[r * grid->width + c].xyz;
                    const float *b = grid->verts[(r + 1) * grid->width + c].xyz;
                    const float *c1 = grid->verts[r * grid->width + c + 1].xyz;
                    const float *d = grid->verts[(r + 1) * grid->width + c + 1].xyz;
                    if (R_TriangleFaces(a, b, c1, dir, -0.1f)) {
                        R_AddDecalFragment(&call, a, b, c1);
                        if (call.fragmentsUsed >= maxFragments)
                            return call.fragmentsUsed;
                    }
                    if (R_TriangleFaces(c1, b, d, dir, -0.05f)) {
                        R_AddDecalFragment(&call, c1, b, d);
                        if (call.fragmentsUsed >= maxFragments)
                            return call.fragmentsUsed;
                    }
                }
            }
        } else if (*list[s] == SF_FACE) {
            const FaceSurface *face = (const FaceSurface *)list[s];
            if (Vec3_Dot(face->plane.normal, dir) > -0.5f)
                continue;
            // The indexes follow the face in the same block; ofsIndices counts bytes from the
            // start of the face.
            const int *indexes = (const int *)((const byte *)face + face->ofsIndices);
            for (int i = 0; i + 2 < face->numIndices; i += 3) {
                R_AddDecalFragment(&call, face->points[indexes[i]].xyz, face->points[indexes[i + 1]].xyz,
                                   face->points[indexes[i + 2]].xyz);
                if (call.fragmentsUsed >= maxFragments)
                    return call.fragmentsUsed;
            }
        } else if (*list[s] == SF_TRIANGLES && r_marksOnTriangleMeshes->integer) {
            // Triangle meshes take part only while the cvar is set, and without a facing test, so
            // triangles turned away from the direction can get fragments too.
            const TriangleSurface *tri = (const TriangleSurface *)list[s];
            for (int i = 0; i + 2 < tri->numIndexes; i += 3) {
                R_AddDecalFragment(&call, tri->verts[tri->indexes[i]].xyz, tri->verts[tri->indexes[i + 1]].xyz,
                                   tri->verts[tri->indexes[i + 2]].xyz);
                if (call.fragmentsUsed >= maxFragments)
                    return call.fragmentsUsed;
            }
        }
    }
    return call.fragmentsUsed;
}
