// Curved surfaces: the build of a patch's collision facets at load time (subdivision,
// grid planes, borders, validation and bevels), the patch sweeps and position test
// that the traces call, and the debug drawing of the facets hit last.
//
// [SECTION] Grid subdivision
// [SECTION] The plane table
// [SECTION] Facets: CM_GeneratePatchFacets
// [SECTION] Traces against patches: CM_TraceThroughPatchCollide CM_PositionTestInPatchCollide
// [SECTION] Debug drawing: CM_DrawDebugPolygons
#include "collision/cm_local.h"

#include <math.h>
#include <string.h>

// Build tables, shared by every build and emptied at its start; static because the
// grid alone is larger than a comfortable stack frame.
static PatchPlane planes[MAX_PATCH_PLANES];
static int        numPlanes;
static Facet      facets[MAX_FACETS];
static int        numFacets;
// Holds for cell (i, j) and triangle 0 or 1 an index into planes, or -1 when the three corners lie
// in a line. Triangle 0 is (i, j), (i+1, j), (i+1, j+1); triangle 1 is (i+1, j+1), (i, j+1), (i,
// j), so the two share the diagonal.
static int        gridPlanes[MAX_GRID_SIZE][MAX_GRID_SIZE][2];
static PatchGrid  grid;

// Debug drawing: the patch and facet a trace hit last (cleared with the map), and the
// first cell with a mixed-sides border since the program started (never cleared).
static const PatchCollide *debugPatchCollide;
static const Facet        *debugFacet;
static bool                debugBlock;
static Vec3                debugBlockPoints[4];

// Both pointers lead into hunk records made by CM_GeneratePatchFacets, and CM_DrawDebugPolygons
// follows them, so they have to be dropped before that memory is reused.
void CM_ClearLevelPatches(void) {
    debugPatchCollide = nullptr;
    debugFacet = nullptr;
}

// The build transposes the grid once and leaves it so: width here counts subdivided input rows and
// height counts subdivided input columns. The next build overwrites the contents.
const PatchGrid *CM_LastPatchGrid(void) { return &grid; }

// [SECTION] Grid subdivision
static int CM_SignbitsForNormal(const Vec3 normal) {
    // Bit j is set for a negative component j, giving 0 to 7 as an index into TraceWork::offsets.
    // For example (0.6, -0.8, 0) gives 2; a zero component leaves its bit clear.
    int bits = 0;
    for (int j = 0; j < 3; j++) {
        if (normal[j] < 0) {
            bits |= 1 << j;
        }
    }
    return bits;
}

// normal = normalise((c - a) x (b - a)); false when the points are in a line.
static bool CM_PlaneFromPoints(float plane[4], const Vec3 a, const Vec3 b, const Vec3 c) {
    Vec3 d1, d2;
    // The order of the cross product makes the normal face the side from which a, b, c run
    // clockwise: (0,0,0), (1,0,0), (0,1,0) gives (0,0,-1). The winding of the grid triangles
    // relies on this.
    Vec3_Subtract(b, a, d1);
    Vec3_Subtract(c, a, d2);
    Vec3_Cross(d2, d1, plane);
    if (Vec3_Normalize(plane) == 0) {
        return false;
    }
    plane[3] = Vec3_Dot(a, plane);
    return true;
}

// Compares the chord's midpoint with the curve's point at its middle, a/4 + b/2 + c/4. Their
// distance is half of b's distance from the chord midpoint: with a = (0,0,0), b = (64,0,40), c =
// (128,0,0) the points are (64,0,0) and (64,0,20), and 20 >= 16 asks for a split.
static bool CM_NeedsSubdivision(const Vec3 a, const Vec3 b, const Vec3 c) {
    Vec3 cmid, lmid, delta;
    for (int i = 0; i < 3; i++) {
        cmid[i] = 0.5f * (a[i] + c[i]);
        lmid[i] = 0.5f * (0.5f * (a[i] + b[i]) + 0.5f * (b[i] + c[i]));
    }
    Vec3_Subtract(cmid, lmid, delta);
    return Vec3_Length(delta) >= SUBDIVIDE_DISTANCE;
}

// The tolerance applies per axis, so points may be a little further apart than POINT_EPSILON in a
// straight line and still match.
static bool CM_ComparePoints(const Vec3 a, const Vec3 b) {
    for (int k = 0; k < 3; k++) {
        float d = a[k] - b[k];
        if (d > POINT_EPSILON || d < -POINT_EPSILON) {
            return false;
        }
    }
    return true;
}

// Sets wrapWidth when the first and last columns coincide in every row, as on a closed cylinder.
// CM_PatchCollideFromGrid then treats the cells at both ends as neighbours. One row that differs
// is enough to clear the flag.
static void CM_SetGridWrapWidth(PatchGrid *g) {
    for (int j = 0; j < g->height; j++) {
        for (int k = 0; k < 3; k++) {
            float d = g->points[0][j][k] - g->points[g->width - 1][j][k];
            if (d < -WRAP_POINT_EPSILON || d > WRAP_POINT_EPSILON) {
                g->wrapWidth = 0;
                return;
            }
        }
    }
    g->wrapWidth = 1;
}

static void CM_RemoveColumn(PatchGrid *g, int column) {
    for (int j = 0; j < g->height; j++) {
        for (int k = column; k < g->width - 1; k++) {
            Vec3_Copy(g->points[k + 1][j], g->points[k][j]);
        }
    }
    g->width--;
}

// Columns come in threes: i and i + 2 lie on the curve, i + 1 pulls it.
static void CM_SubdivideGridColumns(PatchGrid *g) {
    // A split leaves i where it is, so the first half is tested again. A flat stretch loses its
    // middle control column, after which i + 1 is the start of the next three. Either way an odd
    // number of columns remains from i on, which keeps i + 2 on the curve.
    for (int i = 0; i < g->width - 2;) {
        int j;
        for (j = 0; j < g->height; j++) {
            if (CM_NeedsSubdivision(g->points[i][j], g->points[i + 1][j], g->points[i + 2][j])) {
                break;
            }
        }
        // A split adds two columns, so it needs a width of at most 127. Setting j to the height
        // sends the stretch down the flat path below; since that path removes a column, later
        // stretches may find room again.
        if (j != g->height && g->width + 2 > MAX_GRID_SIZE) {
            // The grid is full: this stretch keeps a coarser collision instead of overrunning.
            Com_DeveloperPrint("WARNING: CM_SubdivideGridColumns: patch grid reached %i columns\n", MAX_GRID_SIZE);
            j = g->height;
        }
        if (j == g->height) {
            CM_RemoveColumn(g, i + 1);
            i++;
            continue;
        }
        // Splits the quadratic curve at its middle, row by row. The columns a, b, c become a,
        // (a+b)/2, the curve's middle, (b+c)/2, c. On one axis 0, 40, 0 turns into 0, 20, 20, 20,
        // 0, which holds two sets of three sharing the centre column.
        for (j = 0; j < g->height; j++) {
            Vec3 prev, mid, next;
            Vec3_Copy(g->points[i][j], prev);
            Vec3_Copy(g->points[i + 1][j], mid);
            Vec3_Copy(g->points[i + 2][j], next);
            // Runs from the last column down because source and target overlap; going upwards
            // would overwrite columns not moved yet. It also moves column i + 2 to i + 4, where it
            // ends the second half.
            for (int k = g->width - 1; k > i + 1; k--) {
                Vec3_Copy(g->points[k][j], g->points[k + 2][j]);
            }
            for (int k = 0; k < 3; k++) {
                prev[k] = 0.5f * (prev[k] + mid[k]);
                next[k] = 0.5f * (next[k] + mid[k]);
                // Uses prev and next after their update just above, so the order of these three
                // lines matters.
                mid[k] = 0.5f * (prev[k] + next[k]);
            }
            Vec3_Copy(prev, g->points[i + 1][j]);
            Vec3_Copy(mid, g->points[i + 2][j]);
            Vec3_Copy(next, g->points[i + 3][j]);
        }
        // The width grows after the last row, since the shift of each row starts from the old
        // width.
        g->width += 2;
    }
}

// Collapses neighbouring columns that coincide in every row, which would otherwise yield cells
// without area. Stepping i back compares the kept column with its new neighbour, so a run of equal
// columns shrinks to its first one.
static void CM_RemoveDegenerateColumns(PatchGrid *g) {
    for (int i = 0; i < g->width - 1; i++) {
        int j;
        for (j = 0; j < g->height; j++) {
            if (!CM_ComparePoints(g->points[i][j], g->points[i + 1][j])) {
                break;
            }
        }
        if (j != g->height) {
            continue;
        }
        CM_RemoveColumn(g, i + 1);
        i--;
    }
}

// Swaps columns and rows, with their wrap flags, so that the column functions can also process the
// rows. The copy goes through temp because an in-place swap would overwrite points still to be
// read; temp is static because of its size.
static void CM_TransposeGrid(PatchGrid *g) {
    static Vec3 temp[MAX_GRID_SIZE][MAX_GRID_SIZE];
    for (int i = 0; i < g->width; i++) {
        for (int j = 0; j < g->height; j++) {
            Vec3_Copy(g->points[i][j], temp[j][i]);
        }
    }
    int t = g->width;
    g->width = g->height;
    g->height = t;
    t = g->wrapWidth;
    g->wrapWidth = g->wrapHeight;
    g->wrapHeight = t;
    for (int i = 0; i < g->width; i++) {
        for (int j = 0; j < g->height; j++) {
            Vec3_Copy(temp[i][j], g->points[i][j]);
        }
    }
}

// [SECTION] The plane table
static bool CM_PlaneEqual(const PatchPlane *p, const float plane[4], int *flipped) {
    // The normal and distance are compared component by component, first as given and then
    // negated. A stored (0,0,1,64) matches (0,0,-1,-64) with flipped set to 1. On a mismatch
    // flipped is left untouched, so callers must not read it then.
    if (fabsf(p->plane[0] - plane[0]) < NORMAL_EPSILON && fabsf(p->plane[1] - plane[1]) < NORMAL_EPSILON &&
        fabsf(p->plane[2] - plane[2]) < NORMAL_EPSILON && fabsf(p->plane[3] - plane[3]) < DIST_EPSILON) {
        *flipped = 0;
        return true;
    }
    float invplane[4] = {-plane[0], -plane[1], -plane[2], -plane[3]};
    if (fabsf(p->plane[0] - invplane[0]) < NORMAL_EPSILON && fabsf(p->plane[1] - invplane[1]) < NORMAL_EPSILON &&
        fabsf(p->plane[2] - invplane[2]) < NORMAL_EPSILON && fabsf(p->plane[3] - invplane[3]) < DIST_EPSILON) {
        *flipped = 1;
        return true;
    }
    return false;
}

// Returns the index of the new entry, which stays valid until the next build resets the table.
// CM_BadMap does not return, so a full table is never written past its end.
static int CM_AddPlane(const float plane[4]) {
    if (numPlanes == MAX_PATCH_PLANES) {
        CM_BadMap("MAX_PATCH_PLANES");
    }
    memcpy(planes[numPlanes].plane, plane, sizeof(planes[numPlanes].plane));
    planes[numPlanes].signbits = CM_SignbitsForNormal(plane);
    return numPlanes++;
}

// The lookup for bevels: it compares the plane itself and accepts the opposite direction, which
// the caller stores as borderInward. A plane added new is stored as given, hence flipped 0.
static int CM_FindPlane2(const float plane[4], int *flipped) {
    for (int i = 0; i < numPlanes; i++) {
        if (CM_PlaneEqual(&planes[i], plane, flipped)) {
            return i;
        }
    }
    *flipped = 0;
    return CM_AddPlane(plane);
}

// The lookup for grid triangles and edge planes: it tests whether the three points lie within
// PLANE_TRI_EPSILON of a stored plane, and the first that fits wins. Points 0, 0.05 and 0.08 away
// reuse the entry; one 0.12 away rules it out. Nearly flat neighbours thus share an index, which
// the coplanar tests in CM_PatchCollideFromGrid depend on. Returns -1 for points in a line.
static int CM_FindPlane(const Vec3 p1, const Vec3 p2, const Vec3 p3) {
    float plane[4];
    if (!CM_PlaneFromPoints(plane, p1, p2, p3)) {
        return -1;
    }
    for (int i = 0; i < numPlanes; i++) {
        if (Vec3_Dot(plane, planes[i].plane) < 0) {
            continue;  // a plane facing the other way is a different plane here
        }
        const float *n = planes[i].plane;
        float        d1 = Vec3_Dot(p1, n) - n[3];
        float        d2 = Vec3_Dot(p2, n) - n[3];
        float        d3 = Vec3_Dot(p3, n) - n[3];
        if (d1 > PLANE_TRI_EPSILON || d1 < -PLANE_TRI_EPSILON || d2 > PLANE_TRI_EPSILON ||
            d2 < -PLANE_TRI_EPSILON || d3 > PLANE_TRI_EPSILON || d3 < -PLANE_TRI_EPSILON) {
            continue;
        }
        return i;
    }
    return CM_AddPlane(plane);
}

// When the wanted triangle is degenerate, the plane of the cell's other triangle stands in. The
// result is -1 when neither has a plane.
static int CM_GridPlane(int i, int j, int tri) {
    int p = gridPlanes[i][j][tri];
    if (p != -1) {
        return p;
    }
    p = gridPlanes[i][j][!tri];
    if (p != -1) {
        return p;
    }
    Com_Print("WARNING: CM_GridPlane unresolvable\n");
    return -1;
}

// Returns a plane that stands upright on the surface along one edge. Values 0 to 3 of k are the
// cell's edges in the order of the borders array; 4 and 5 are the diagonal as seen from triangle 0
// and triangle 1. The result is -1 when the cell has no plane or the edge has no length.
static int CM_EdgePlaneNum(const PatchGrid *g, int i, int j, int k) {
    const float *p1, *p2;
    int          tri;
    bool         reversed;
    switch (k) {
    case 0: p1 = g->points[i][j]; p2 = g->points[i + 1][j]; tri = 0; reversed = false; break;
    case 1: p1 = g->points[i + 1][j]; p2 = g->points[i + 1][j + 1]; tri = 0; reversed = false; break;
    case 2: p1 = g->points[i][j + 1]; p2 = g->points[i + 1][j + 1]; tri = 1; reversed = true; break;
    case 3: p1 = g->points[i][j]; p2 = g->points[i][j + 1]; tri = 1; reversed = true; break;
    case 4: p1 = g->points[i + 1][j + 1]; p2 = g->points[i][j]; tri = 0; reversed = false; break;
    default: p1 = g->points[i][j]; p2 = g->points[i + 1][j + 1]; tri = 1; reversed = false; break;
    }
    int p = CM_GridPlane(i, j, tri);
    if (p == -1) {
        return -1;
    }
    Vec3 up;
    // A third point 4 units off the surface along its normal makes the plane contain both the edge
    // and the normal. The point order, swapped for edges 2 and 3, follows the triangle's winding,
    // so the plane faces away from the triangle.
    Vec3_MA(p1, 4, planes[p].plane, up);
    return reversed ? CM_FindPlane(p2, p1, up) : CM_FindPlane(p1, p2, up);
}

// [SECTION] Facets
static void CM_SetBorderInward(Facet *facet, const PatchGrid *g, int i, int j, int which) {
    const float *points[4];
    int          numPoints;
    // Picks the corners that decide the sides: -1 is the whole cell as one quad, 0 and 1 are its
    // triangles.
    switch (which) {
    case -1:
        points[0] = g->points[i][j];
        points[1] = g->points[i + 1][j];
        points[2] = g->points[i + 1][j + 1];
        points[3] = g->points[i][j + 1];
        numPoints = 4;
        break;
    case 0:
        points[0] = g->points[i][j];
        points[1] = g->points[i + 1][j];
        points[2] = g->points[i + 1][j + 1];
        numPoints = 3;
        break;
    default:
        points[0] = g->points[i + 1][j + 1];
        points[1] = g->points[i][j + 1];
        points[2] = g->points[i][j];
        numPoints = 3;
        break;
    }
    for (int k = 0; k < facet->numBorders; k++) {
        if (facet->borderPlanes[k] == -1) {
            continue;
        }
        int front = 0, back = 0;
        const float *plane = planes[facet->borderPlanes[k]].plane;
        for (int l = 0; l < numPoints; l++) {
            float d = Vec3_Dot(points[l], plane) - plane[3];
            if (d > PLANE_TRI_EPSILON) {
                front++;
            }
            if (d < -PLANE_TRI_EPSILON) {
                back++;
            }
        }
        // Corners in front mean the stored plane faces into the facet, recorded as borderInward 1;
        // corners behind mean it faces outward, recorded as 0. A plane is shared between facets,
        // so its direction is kept per facet instead of being changed in the table.
        if (front && !back) {
            facet->borderInward[k] = 1;
        } else if (back && !front) {
            facet->borderInward[k] = 0;
        } else if (!front && !back) {
            facet->borderPlanes[k] = -1;  // degenerate: all corners on the plane
        } else {
            // Corners on both sides mean the plane cuts through the facet. It is kept as if facing
            // outward, and the first such cell is remembered for CM_DrawDebugPolygons.
            Com_DeveloperPrint("WARNING: CM_SetBorderInward: mixed plane sides\n");
            facet->borderInward[k] = 0;
            if (!debugBlock) {
                debugBlock = true;
                Vec3_Copy(g->points[i][j], debugBlockPoints[0]);
                Vec3_Copy(g->points[i + 1][j], debugBlockPoints[1]);
                Vec3_Copy(g->points[i + 1][j + 1], debugBlockPoints[2]);
                Vec3_Copy(g->points[i][j + 1], debugBlockPoints[3]);
            }
        }
    }
}

// A border plane as a facet sees it: facing out of the facet.
static void CM_BorderPlane(const Facet *facet, int k, float plane[4]) {
    memcpy(plane, planes[facet->borderPlanes[k]].plane, 4 * sizeof(float));
    // With borderInward 0 the corners lie behind the stored plane, so negating it puts them in
    // front, the side the clipping has to keep. The traces negate in the opposite case, because
    // they want the facet behind its planes.
    if (!facet->borderInward[k]) {
        for (int n = 0; n < 4; n++) {
            plane[n] = -plane[n];
        }
    }
}

// Starts with a huge polygon on the surface plane and cuts it with each border. The facet is
// accepted when a bounded piece inside the map limits remains. CM_AddFacetBevels relies on this
// check having rejected an index of -1, for it uses the indices unchecked.
static bool CM_ValidateFacet(const Facet *facet) {
    if (facet->surfacePlane == -1) {
        return false;
    }
    const float *surface = planes[facet->surfacePlane].plane;
    Winding     *w = BaseWindingForPlane(surface, surface[3]);
    for (int j = 0; j < facet->numBorders && w; j++) {
        // A border can be -1 from a missing edge plane or because CM_SetBorderInward found all
        // corners on it; either way the whole facet is dropped. The winding belongs to this
        // function and must be freed on this path too.
        if (facet->borderPlanes[j] == -1) {
            FreeWinding(w);
            return false;
        }
        float plane[4];
        CM_BorderPlane(facet, j, plane);
        ClipWinding(&w, plane, plane[3], 0.1f);
    }
    if (!w) {
        return false;  // the borders leave nothing of the surface
    }
    Vec3 bounds[2];
    WindingBounds(w, bounds[0], bounds[1]);
    FreeWinding(w);
    for (int j = 0; j < 3; j++) {
        if (bounds[1][j] - bounds[0][j] > MAX_MAP_BOUNDS) {
            return false;  // a border plane is missing
        }
        if (bounds[0][j] >= MAX_MAP_BOUNDS || bounds[1][j] <= -MAX_MAP_BOUNDS) {
            return false;
        }
    }
    return true;
}

// Makes a nearly axial unit vector exactly axial, because CM_AddFacetBevels compares components
// with 1 and -1 exactly. (0.99995, 0.01, 0) becomes (1, 0, 0).
static void CM_SnapVector(Vec3 normal) {
    for (int i = 0; i < 3; i++) {
        if (fabsf(normal[i] - 1) < NORMAL_EPSILON) {
            normal[0] = normal[1] = normal[2] = 0;
            normal[i] = 1;
            break;
        }
        if (fabsf(normal[i] + 1) < NORMAL_EPSILON) {
            normal[0] = normal[1] = normal[2] = 0;
            normal[i] = -1;
            break;
        }
    }
}

// True when the plane equals the surface or one of the facet's borders.
static bool CM_FacetHasPlane(const Facet *facet, const float plane[4]) {
    // CM_PlaneEqual also accepts the negated plane, so a border counts as present whichever way it
    // faces.
    int flipped;
    if (CM_PlaneEqual(&planes[facet->surfacePlane], plane, &flipped)) {
        return true;
    }
    for (int j = 0; j < facet->numBorders; j++) {
        if (CM_PlaneEqual(&planes[facet->borderPlanes[j]], plane, &flipped)) {
            return true;
        }
    }
    return false;
}

// Adds extra planes that touch the facet without cutting it. The traces push planes out by the
// size of the moving shape, and at sharp corners the pushed borders meet far from the facet;
// without bevels a box would be stopped there by empty space. The polygon w, rebuilt from the
// borders, supplies the corners and edges.
static void CM_AddFacetBevels(Facet *facet) {
    const float *surface = planes[facet->surfacePlane].plane;
    Winding     *w = BaseWindingForPlane(surface, surface[3]);
    for (int j = 0; j < facet->numBorders && w; j++) {
        // A border in the surface plane itself cannot bound a polygon lying in that plane, so it
        // takes no part in the clipping.
        if (facet->borderPlanes[j] == facet->surfacePlane) {
            continue;
        }
        float plane[4];
        CM_BorderPlane(facet, j, plane);
        ClipWinding(&w, plane, plane[3], 0.1f);
    }
    if (!w) {
        return;
    }
    Vec3 mins, maxs;
    WindingBounds(w, mins, maxs);

    // Axial bevels.
    for (int axis = 0; axis < 3; axis++) {
        for (int dir = -1; dir <= 1; dir += 2) {
            float plane[4] = {0, 0, 0, 0};
            plane[axis] = (float)dir;
            // The distance belongs to the outward normal, hence the sign change at the low side: a
            // facet from z = 16 to z = 64 gets (0,0,1,64) and (0,0,-1,-16). On a level facet both
            // equal the surface plane, one of them negated, and the check below skips them.
            plane[3] = dir == 1 ? maxs[axis] : -mins[axis];
            if (CM_FacetHasPlane(facet, plane)) {
                continue;
            }
            if (facet->numBorders >= MAX_FACET_BORDERS) {
                Com_Print("ERROR: too many bevels\n");
                continue;
            }
            int flipped;
            facet->borderPlanes[facet->numBorders] = CM_FindPlane2(plane, &flipped);
            facet->borderNoAdjust[facet->numBorders] = 0;
            facet->borderInward[facet->numBorders] = flipped;
            facet->numBorders++;
        }
    }

    // Edge bevels.
    for (int j = 0; j < w->numPoints; j++) {
        int  k = (j + 1) % w->numPoints;
        Vec3 vec;
        Vec3_Subtract(w->p[j], w->p[k], vec);
        // Edges shorter than half a unit give an unreliable direction.
        if (Vec3_Normalize(vec) < 0.5f) {
            continue;
        }
        CM_SnapVector(vec);
        if (vec[0] == -1 || vec[0] == 1 || vec[1] == -1 || vec[1] == 1 || vec[2] == -1 || vec[2] == 1) {
            continue;  // axial edges already have their bevels
        }
        for (int axis = 0; axis < 3; axis++) {
            for (int dir = -1; dir <= 1; dir += 2) {
                Vec3  up = {0, 0, 0};
                float plane[4];
                up[axis] = (float)dir;
                // The product of edge and axis is normal to a plane that contains the edge and
                // runs parallel to the axis. Edge (0.6, 0.8, 0) with up (0, 0, 1) gives (0.8,
                // -0.6, 0). Its length before normalising is the sine of the angle between them,
                // so an axis within 30 degrees of the edge is skipped.
                Vec3_Cross(vec, up, plane);
                if (Vec3_Normalize(plane) < 0.5f) {
                    continue;
                }
                plane[3] = Vec3_Dot(w->p[j], plane);
                // A bevel has no point of the facet in front of it.
                int l;
                // Both directions of each axis are tried, and this test discards a candidate that
                // has a corner of the facet more than 0.1 in front.
                for (l = 0; l < w->numPoints; l++) {
                    float d = Vec3_Dot(w->p[l], plane) - plane[3];
                    if (d > 0.1f) {
                        break;
                    }
                }
                if (l < w->numPoints) {
                    continue;
                }
                if (CM_FacetHasPlane(facet, plane)) {
                    continue;
                }
                if (facet->numBorders >= MAX_FACET_BORDERS) {
                    Com_Print("ERROR: too many bevels\n");
                    continue;
                }
                int flipped;
                // The candidate goes into the slot behind the last border and counts only once
                // numBorders is raised. If it turns out invalid, the slot is simply used by the
                // next candidate, while its plane stays in the table.
                int n = facet->numBorders;
                facet->borderPlanes[n] = CM_FindPlane2(plane, &flipped);
                for (int m = 0; m < n; m++) {
                    if (facet->borderPlanes[n] == facet->borderPlanes[m]) {
                        Com_Print("WARNING: bevel plane already used\n");
                    }
                }
                facet->borderNoAdjust[n] = 0;
                facet->borderInward[n] = flipped;
                // The trial cut works on a copy, since w is still needed for the remaining edges.
                // A bevel that leaves nothing of the facet would make it impossible to hit.
                Winding *w2 = CopyWinding(w);
                float    newplane[4];
                CM_BorderPlane(facet, n, newplane);
                ClipWinding(&w2, newplane, newplane[3], 0.1f);
                if (!w2) {
                    Com_DeveloperPrint("WARNING: CM_AddFacetBevels... invalid bevel\n");
                    continue;
                }
                FreeWinding(w2);
                facet->numBorders++;
            }
        }
    }
    FreeWinding(w);

    // The surface itself closes the facet's back.
    if (facet->numBorders >= MAX_FACET_BORDERS) {
        Com_Print("ERROR: too many bevels\n");
    } else {
        // With borderInward 1 the traces see the surface plane negated, facing backwards. It has
        // to be the last border: CM_TraceThroughPatchCollide recognises a hit from behind by the
        // index numBorders - 1.
        facet->borderPlanes[facet->numBorders] = facet->surfacePlane;
        facet->borderNoAdjust[facet->numBorders] = 0;
        facet->borderInward[facet->numBorders] = 1;
        facet->numBorders++;
    }
}

// Expects the facet in slot facets[numFacets]. Raising the count is what keeps it; a rejected
// facet leaves its slot to the next one.
static void CM_KeepFacet(Facet *facet) {
    if (CM_ValidateFacet(facet)) {
        CM_AddFacetBevels(facet);
        numFacets++;
    }
}

static void CM_PatchCollideFromGrid(const PatchGrid *g, PatchCollide *pc) {
    numPlanes = 0;
    numFacets = 0;

    // The planes of the whole grid come first, because the second pass looks at neighbours on all
    // four sides, including cells further on and, when wrapped, at the opposite end.
    for (int i = 0; i < g->width - 1; i++) {
        for (int j = 0; j < g->height - 1; j++) {
            gridPlanes[i][j][0] = CM_FindPlane(g->points[i][j], g->points[i + 1][j], g->points[i + 1][j + 1]);
            gridPlanes[i][j][1] = CM_FindPlane(g->points[i + 1][j + 1], g->points[i][j + 1], g->points[i][j]);
        }
    }

    for (int i = 0; i < g->width - 1; i++) {
        for (int j = 0; j < g->height - 1; j++) {
            int borders[4], noAdjust[4];

            // The neighbour's triangle across an edge has a plane through that edge, so it can
            // serve as the border. At the rim the wrapped cell takes its place: a height of 5 has
            // cells 0 to 3, so the neighbour of cell 0 is height - 2 = 3. Without a neighbour the
            // value is -1.
            borders[0] = j > 0 ? gridPlanes[i][j - 1][1] : g->wrapHeight ? gridPlanes[i][g->height - 2][1] : -1;
            noAdjust[0] = borders[0] == gridPlanes[i][j][0];
            // A neighbour in the same plane cannot bound the facet, since its plane is the surface
            // itself; an upright edge plane is used instead. The same rule applies to the other
            // three edges.
            if (borders[0] == -1 || noAdjust[0]) {
                borders[0] = CM_EdgePlaneNum(g, i, j, 0);
            }
            borders[2] = j < g->height - 2 ? gridPlanes[i][j + 1][0] : g->wrapHeight ? gridPlanes[i][0][0] : -1;
            noAdjust[2] = borders[2] == gridPlanes[i][j][1];
            if (borders[2] == -1 || noAdjust[2]) {
                borders[2] = CM_EdgePlaneNum(g, i, j, 2);
            }
            borders[3] = i > 0 ? gridPlanes[i - 1][j][0] : g->wrapWidth ? gridPlanes[g->width - 2][j][0] : -1;
            noAdjust[3] = borders[3] == gridPlanes[i][j][1];
            if (borders[3] == -1 || noAdjust[3]) {
                borders[3] = CM_EdgePlaneNum(g, i, j, 3);
            }
            borders[1] = i < g->width - 2 ? gridPlanes[i + 1][j][1] : g->wrapWidth ? gridPlanes[0][j][1] : -1;
            noAdjust[1] = borders[1] == gridPlanes[i][j][0];
            if (borders[1] == -1 || noAdjust[1]) {
                borders[1] = CM_EdgePlaneNum(g, i, j, 1);
            }

            if (numFacets == MAX_FACETS) {
                CM_BadMap("MAX_FACETS");
            }
            Facet *facet = &facets[numFacets];
            // Clears what a rejected facet may have left in this slot.
            memset(facet, 0, sizeof(*facet));

            // Equal indices mean that both triangles lie in one plane, so a single facet with four
            // borders covers the cell and the diagonal needs no border.
            if (gridPlanes[i][j][0] == gridPlanes[i][j][1]) {
                if (gridPlanes[i][j][0] == -1) {
                    continue;  // degenerate cell
                }
                facet->surfacePlane = gridPlanes[i][j][0];
                facet->numBorders = 4;
                facet->borderPlanes[0] = borders[0];
                facet->borderNoAdjust[0] = noAdjust[0];
                facet->borderPlanes[1] = borders[1];
                facet->borderNoAdjust[1] = noAdjust[1];
                facet->borderPlanes[2] = borders[2];
                facet->borderNoAdjust[2] = noAdjust[2];
                facet->borderPlanes[3] = borders[3];
                facet->borderNoAdjust[3] = noAdjust[3];
                CM_SetBorderInward(facet, g, i, j, -1);
                CM_KeepFacet(facet);
                continue;
            }

            // Two triangles.
            facet->surfacePlane = gridPlanes[i][j][0];
            facet->numBorders = 3;
            facet->borderPlanes[0] = borders[0];
            facet->borderNoAdjust[0] = noAdjust[0];
            facet->borderPlanes[1] = borders[1];
            facet->borderNoAdjust[1] = noAdjust[1];
            // The other triangle's plane passes through the diagonal and bounds this triangle
            // there. If that triangle is degenerate, the border of its outer edge 2 is tried, and
            // then an upright plane along the diagonal.
            facet->borderPlanes[2] = gridPlanes[i][j][1];
            if (facet->borderPlanes[2] == -1) {
                facet->borderPlanes[2] = borders[2];
                if (facet->borderPlanes[2] == -1) {
                    facet->borderPlanes[2] = CM_EdgePlaneNum(g, i, j, 4);
                }
            }
            CM_SetBorderInward(facet, g, i, j, 0);
            CM_KeepFacet(facet);

            // The first triangle may just have taken the last slot, so the table is checked again
            // before the second.
            if (numFacets == MAX_FACETS) {
                CM_BadMap("MAX_FACETS");
            }
            facet = &facets[numFacets];
            memset(facet, 0, sizeof(*facet));
            facet->surfacePlane = gridPlanes[i][j][1];
            facet->numBorders = 3;
            facet->borderPlanes[0] = borders[2];
            facet->borderNoAdjust[0] = noAdjust[2];
            facet->borderPlanes[1] = borders[3];
            facet->borderNoAdjust[1] = noAdjust[3];
            // Mirrors the first triangle: the diagonal is bounded by triangle 0's plane, with edge
            // 0 and then the diagonal's own edge plane as substitutes.
            facet->borderPlanes[2] = gridPlanes[i][j][0];
            if (facet->borderPlanes[2] == -1) {
                facet->borderPlanes[2] = borders[0];
                if (facet->borderPlanes[2] == -1) {
                    facet->borderPlanes[2] = CM_EdgePlaneNum(g, i, j, 5);
                }
            }
            CM_SetBorderInward(facet, g, i, j, 1);
            CM_KeepFacet(facet);
        }
    }

    pc->numFacets = numFacets;
    pc->numPlanes = numPlanes;
    // The build tables are reused by the next patch, so the result is copied to the hunk at its
    // exact size. Facets refer to planes by index, which stays valid in the copy. With no entries,
    // 4 bytes are requested instead of zero.
    pc->facets = (Facet *)Hunk_Alloc(numFacets > 0 ? numFacets * (int)sizeof(Facet) : 4, HUNK_PREFER_HIGH);
    memcpy(pc->facets, facets, (size_t)numFacets * sizeof(Facet));
    pc->planes = (PatchPlane *)Hunk_Alloc(numPlanes > 0 ? numPlanes * (int)sizeof(PatchPlane) : 4, HUNK_PREFER_HIGH);
    memcpy(pc->planes, planes, (size_t)numPlanes * sizeof(PatchPlane));
}

PatchCollide *CM_GeneratePatchFacets(int width, int height, const Vec3 *points) {
    if (width <= 2 || height <= 2 || !points) {
        CM_BadMap("CM_GeneratePatchFacets: bad parameters: (%i, %i, %p)", width, height, (const void *)points);
    }
    // Sets of three control points share their end points, so a row holds 3, 5, 7 and so on.
    // CM_SubdivideGridColumns reads column i + 2 on that assumption.
    if (!(width & 1) || !(height & 1)) {
        CM_BadMap("CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes");
    }
    if (width > MAX_GRID_SIZE || height > MAX_GRID_SIZE) {
        CM_BadMap("CM_GeneratePatchFacets: source is > MAX_GRID_SIZE");
    }

    grid.width = width;
    grid.height = height;
    grid.wrapWidth = 0;
    grid.wrapHeight = 0;
    for (int i = 0; i < width; i++) {
        for (int j = 0; j < height; j++) {
            // The input runs row after row while the grid is indexed by column first: with a width
            // of 5, column 2 of row 1 is points[7].
            Vec3_Copy(points[j * width + i], grid.points[i][j]);
        }
    }

    // The wrap test must come before the transposition, which carries its result over to
    // wrapHeight. The first pass changes columns only, so the rows still have their odd count when
    // they become columns for the second pass.
    CM_SetGridWrapWidth(&grid);
    CM_SubdivideGridColumns(&grid);
    CM_RemoveDegenerateColumns(&grid);
    // The grid is not turned back afterwards, and the facing of the surfaces depends on that: with
    // input columns along +x and rows along +y, the triangles get the normal +z. A second
    // transposition would reverse it.
    CM_TransposeGrid(&grid);
    CM_SetGridWrapWidth(&grid);
    CM_SubdivideGridColumns(&grid);
    CM_RemoveDegenerateColumns(&grid);

    PatchCollide *pc = (PatchCollide *)Hunk_Alloc(sizeof(*pc), HUNK_PREFER_HIGH);
    Bounds_Clear(pc->bounds[0], pc->bounds[1]);
    for (int i = 0; i < grid.width; i++) {
        for (int j = 0; j < grid.height; j++) {
            Bounds_AddPoint(grid.points[i][j], pc->bounds[0], pc->bounds[1]);
        }
    }
    CM_PatchCollideFromGrid(&grid, pc);
    // The margin of one unit gives a flat patch bounds with some thickness, so the bounds test at
    // the start of CM_TraceThroughPatchCollide does not reject traces that just reach it.
    for (int k = 0; k < 3; k++) {
        pc->bounds[0][k] -= 1;
        pc->bounds[1][k] += 1;
    }
    return pc;
}

// [SECTION] Traces against patches
static ConsoleVariable *r_debugSurfaceUpdate;

// Looks the variable up on first use and keeps the pointer. While it is zero, the facet recorded
// last stays selected for drawing.
static bool CM_DebugSurfaceUpdate(void) {
    if (!r_debugSurfaceUpdate) {
        r_debugSurfaceUpdate = Cvar_Get("r_debugSurfaceUpdate", "1", 0);
    }
    return r_debugSurfaceUpdate->integer != 0;
}

// Works in two steps: it finds for each plane the side of the start and the fraction at which the
// line crosses, then decides per facet from these numbers alone. Planes shared between facets are
// computed once. The tables are static, so calls must not overlap.
static void CM_TracePointThroughPatchCollide(TraceWork *tw, const PatchCollide *pc) {
    static bool  frontFacing[MAX_PATCH_PLANES];
    static float intersection[MAX_PATCH_PLANES];

    for (int i = 0; i < pc->numPlanes; i++) {
        const PatchPlane *p = &pc->planes[i];
        float offset = Vec3_Dot(tw->offsets[p->signbits], p->plane);
        float d1 = Vec3_Dot(tw->start, p->plane) - p->plane[3] + offset;
        float d2 = Vec3_Dot(tw->end, p->plane) - p->plane[3] + offset;
        frontFacing[i] = d1 > 0;
        // A line parallel to the plane would divide by zero. The value 99999 lies beyond any trace
        // fraction and stands for no crossing ahead; it also covers crossings at or before the
        // start. With d1 = 30 and d2 = -10 the fraction is 30 / 40 = 0.75.
        if (d1 == d2) {
            intersection[i] = 99999;
        } else {
            intersection[i] = d1 / (d1 - d2);
            if (intersection[i] <= 0) {
                intersection[i] = 99999;
            }
        }
    }

    for (int i = 0; i < pc->numFacets; i++) {
        const Facet *facet = &pc->facets[i];
        if (!frontFacing[facet->surfacePlane]) {
            continue;
        }
        float intersect = intersection[facet->surfacePlane];
        if (intersect < 0 || intersect > tw->trace.fraction) {
            continue;  // crossed before the start, or behind a nearer hit
        }
        int j;
        for (j = 0; j < facet->numBorders; j++) {
            int k = facet->borderPlanes[j];
            // The exclusive or is true when the start lies outside this border. The line must then
            // have come inside by the time it meets the surface; otherwise it must not have left
            // before. Starting outside with the surface at 0.4, a border crossed at 0.3 passes and
            // one crossed at 0.5 is a miss. Equal fractions pass, which lets the closing back
            // through.
            if (frontFacing[k] ^ (facet->borderInward[j] != 0)) {
                if (intersection[k] > intersect) {
                    break;
                }
            } else if (intersection[k] < intersect) {
                break;
            }
        }
        if (j != facet->numBorders) {
            continue;
        }
        if (CM_DebugSurfaceUpdate()) {
            debugPatchCollide = pc;
            debugFacet = facet;
        }
        const PatchPlane *p = &pc->planes[facet->surfacePlane];
        float offset = Vec3_Dot(tw->offsets[p->signbits], p->plane);
        float d1 = Vec3_Dot(tw->start, p->plane) - p->plane[3] + offset;
        float d2 = Vec3_Dot(tw->end, p->plane) - p->plane[3] + offset;
        // Stops SURFACE_CLIP_EPSILON short of the plane: distances 30 and -10 give 29.875 / 40 =
        // 0.746875 instead of 0.75. A start closer than that would give a negative fraction, which
        // becomes 0.
        tw->trace.fraction = (d1 - SURFACE_CLIP_EPSILON) / (d1 - d2);
        if (tw->trace.fraction < 0) {
            tw->trace.fraction = 0;
        }
        Vec3_Copy(p->plane, tw->trace.plane.normal);
        tw->trace.plane.dist = p->plane[3];
    }
}

// Returns false when the facet is missed; hit is set when this plane became the entry.
static bool CM_CheckFacetPlane(const float plane[4], const Vec3 start, const Vec3 end, float *enterFrac,
                               float *leaveFrac, bool *hit) {
    *hit = false;
    // The plane must face out of the facet. Across the calls for one facet, enterFrac collects the
    // latest entry and leaveFrac the earliest exit; the line meets the facet where entry comes
    // before exit.
    float d1 = Vec3_Dot(start, plane) - plane[3];
    float d2 = Vec3_Dot(end, plane) - plane[3];
    if (d1 > 0 && (d2 >= SURFACE_CLIP_EPSILON || d2 >= d1)) {
        return false;  // stays in front: this facet cannot be reached
    }
    if (d1 <= 0 && d2 <= 0) {
        return true;  // stays behind: the other planes decide
    }
    // Equal distances cannot reach this point, since both returns above cover them, so the
    // divisions have no zero divisor.
    if (d1 > d2) {
        float f = (d1 - SURFACE_CLIP_EPSILON) / (d1 - d2);
        if (f < 0) {
            f = 0;
        }
        // The comparison is strict, so at equal fractions the plane tested first stays the entry;
        // the caller tests the surface before the borders.
        if (f > *enterFrac) {
            *enterFrac = f;
            *hit = true;
        }
    } else {
        // The exit is moved earlier by the epsilon: from -10 to 30 it is 9.875 / 40 = 0.246875. A
        // start just inside, from -0.05 to 0.7, gives -0.1, below any entry accepted by the
        // caller, so a shape leaving the surface is not held.
        float f = (d1 + SURFACE_CLIP_EPSILON) / (d1 - d2);
        if (f > 1) {
            f = 1;
        }
        if (f < *leaveFrac) {
            *leaveFrac = f;
        }
    }
    return true;
}

// Moves a facet plane out by the traced shape; start and end are the points to test.
static void CM_ExpandPlane(const TraceWork *tw, float plane[4], bool border, Vec3 start, Vec3 end) {
    if (tw->sphere.use) {
        plane[3] += tw->sphere.radius;
        // A capsule is reduced to the end sphere that meets the plane first. On a floor with
        // normal +z and an upward offset, t is positive and the lower end, start minus offset, is
        // tested.
        float t = Vec3_Dot(plane, tw->sphere.offset);
        if (t > 0) {
            Vec3_Subtract(tw->start, tw->sphere.offset, start);
            Vec3_Subtract(tw->end, tw->sphere.offset, end);
        } else {
            Vec3_Add(tw->start, tw->sphere.offset, start);
            Vec3_Add(tw->end, tw->sphere.offset, end);
        }
        return;
    }
    // The sign bits are computed afresh because a border may have been negated by the caller, so
    // the stored signbits could select the wrong corner.
    float offset = Vec3_Dot(tw->offsets[CM_SignbitsForNormal(plane)], plane);
    if (border) {
        // Taking the absolute value makes a border move outward whatever the sign of the corner's
        // product.
        plane[3] += fabsf(offset);
    } else {
        plane[3] -= offset;
    }
    Vec3_Copy(tw->start, start);
    Vec3_Copy(tw->end, end);
}

void CM_TraceThroughPatchCollide(TraceWork *tw, const PatchCollide *pc) {
    if (!CM_BoundsIntersect(tw->bounds[0], tw->bounds[1], pc->bounds[0], pc->bounds[1])) {
        return;
    }
    if (tw->isPoint) {
        if (cm_playerCurveClip && cm_playerCurveClip->integer) {
            CM_TracePointThroughPatchCollide(tw, pc);
        }
        return;
    }

    for (int i = 0; i < pc->numFacets; i++) {
        const Facet *facet = &pc->facets[i];
        // An entry of -1 means that no plane has been entered yet. The facet is then cut like a
        // convex solid: one plane that the path stays in front of is enough to miss it.
        float        enterFrac = -1, leaveFrac = 1;
        int          hitnum = -1;
        float        plane[4], bestplane[4];
        Vec3         startp, endp;
        bool         hit;

        memcpy(plane, pc->planes[facet->surfacePlane].plane, sizeof(plane));
        CM_ExpandPlane(tw, plane, false, startp, endp);
        if (!CM_CheckFacetPlane(plane, startp, endp, &enterFrac, &leaveFrac, &hit)) {
            continue;
        }
        if (hit) {
            memcpy(bestplane, plane, sizeof(plane));
        }

        int j;
        for (j = 0; j < facet->numBorders; j++) {
            memcpy(plane, pc->planes[facet->borderPlanes[j]].plane, sizeof(plane));
            if (facet->borderInward[j]) {
                for (int n = 0; n < 4; n++) {
                    plane[n] = -plane[n];
                }
            }
            CM_ExpandPlane(tw, plane, true, startp, endp);
            if (!CM_CheckFacetPlane(plane, startp, endp, &enterFrac, &leaveFrac, &hit)) {
                break;
            }
            if (hit) {
                hitnum = j;
                memcpy(bestplane, plane, sizeof(plane));
            }
        }
        if (j < facet->numBorders) {
            continue;
        }
        if (hitnum == facet->numBorders - 1) {
            continue;  // entered through the closing back: facets are one-sided
        }
        // A start inside all the planes leaves enterFrac at -1 and is no hit here;
        // CM_PositionTestInPatchCollide answers that case. A value of 0 or more also guarantees
        // that bestplane was filled. Its distance is the expanded one, where the shape's reference
        // point stops.
        if (enterFrac < leaveFrac && enterFrac >= 0 && enterFrac < tw->trace.fraction) {
            tw->trace.fraction = enterFrac;
            Vec3_Copy(bestplane, tw->trace.plane.normal);
            tw->trace.plane.dist = bestplane[3];
            if (CM_DebugSurfaceUpdate()) {
                debugPatchCollide = pc;
                debugFacet = facet;
            }
        }
    }
}

// Tests the start position alone: the shape touches a facet when it is in front of none of the
// expanded planes, and lying exactly on one counts as touching. Surface and closing back are the
// same plane in opposite directions, so their expansion forms a slab. A point gains no such
// thickness and is answered with false.
bool CM_PositionTestInPatchCollide(TraceWork *tw, const PatchCollide *pc) {
    if (tw->isPoint) {
        return false;
    }
    for (int i = 0; i < pc->numFacets; i++) {
        const Facet *facet = &pc->facets[i];
        float        plane[4];
        Vec3         startp, endp;

        memcpy(plane, pc->planes[facet->surfacePlane].plane, sizeof(plane));
        CM_ExpandPlane(tw, plane, false, startp, endp);
        if (Vec3_Dot(startp, plane) - plane[3] > 0) {
            continue;
        }
        int j;
        for (j = 0; j < facet->numBorders; j++) {
            memcpy(plane, pc->planes[facet->borderPlanes[j]].plane, sizeof(plane));
            if (facet->borderInward[j]) {
                for (int n = 0; n < 4; n++) {
                    plane[n] = -plane[n];
                }
            }
            CM_ExpandPlane(tw, plane, true, startp, endp);
            if (Vec3_Dot(startp, plane) - plane[3] > 0) {
                break;
            }
        }
        if (j < facet->numBorders) {
            continue;
        }
        return true;  // inside this facet
    }
    return false;
}

// [SECTION] Debug drawing
void CM_DrawDebugPolygons(DebugPolygonCallback drawPoly) {
    static ConsoleVariable *r_debugSurface, *cm_debugSize;
    if (!r_debugSurface) {
        r_debugSurface = Cvar_Get("r_debugSurface", "0", 0);
    }
    if (r_debugSurface->integer != 1) {
        // Not yet wired: the bot library's polygons (SV_BotForEachDebugPolygon) are
        // handed the callback here once the server provides that call.
        return;
    }
    const PatchCollide *pc = debugPatchCollide;
    if (!pc) {
        return;
    }
    if (!cm_debugSize) {
        cm_debugSize = Cvar_Get("cm_debugSize", "2", 0);
    }
    const Vec3 mins = {-15, -15, -28}, maxs = {15, 15, 28};

    for (int i = 0; i < pc->numFacets; i++) {
        const Facet *facet = &pc->facets[i];
        // The extra round with k equal to numBorders stands for the surface itself, which is not
        // followed by a border entry of its own in that direction.
        for (int k = 0; k < facet->numBorders + 1; k++) {
            float plane[4];
            int   planeNum;
            if (k < facet->numBorders) {
                planeNum = facet->borderPlanes[k];
                memcpy(plane, pc->planes[planeNum].plane, sizeof(plane));
                if (facet->borderInward[k]) {
                    for (int n = 0; n < 4; n++) {
                        plane[n] = -plane[n];
                    }
                }
            } else {
                planeNum = facet->surfacePlane;
                memcpy(plane, pc->planes[planeNum].plane, sizeof(plane));
            }
            plane[3] += cm_debugSize->value;
            Vec3 v;
            for (int n = 0; n < 3; n++) {
                v[n] = plane[n] > 0 ? maxs[n] : mins[n];
            }
            // Pushes the plane out by the reach of a 30 x 30 x 56 box along the normal, on top of
            // cm_debugSize. A level floor with the default of 2 is drawn 2 + 28 = 30 units higher.
            plane[3] += fabsf(Vec3_Dot(v, plane));

            Winding *w = BaseWindingForPlane(plane, plane[3]);
            for (int j = 0; j < facet->numBorders + 1 && w; j++) {
                float other[4];
                int   otherNum;
                bool  inward;
                if (j < facet->numBorders) {
                    otherNum = facet->borderPlanes[j];
                    inward = facet->borderInward[j] != 0;
                } else {
                    otherNum = facet->surfacePlane;
                    inward = false;
                }
                // Comparing indices also keeps the surface and the closing back, which share one
                // plane, from cutting each other.
                if (otherNum == planeNum) {
                    continue;
                }
                memcpy(other, pc->planes[otherNum].plane, sizeof(other));
                // The clipping needs the facet in front, so the negation is the reverse of the one
                // for the drawn plane. With the normal pointing inward, lowering the distance
                // moves the plane outward, by the same amount as above.
                if (!inward) {
                    for (int n = 0; n < 4; n++) {
                        other[n] = -other[n];
                    }
                }
                other[3] -= cm_debugSize->value;
                for (int n = 0; n < 3; n++) {
                    v[n] = other[n] > 0 ? maxs[n] : mins[n];
                }
                other[3] -= fabsf(Vec3_Dot(v, other));
                ClipWinding(&w, other, other[3], 0.1f);
            }
            if (w) {
                drawPoly(facet == debugFacet ? 4 : 1, w->numPoints, &w->p[0][0]);
                FreeWinding(w);
            } else {
                Com_Print("winding chopped away by border planes\n");
            }
        }
    }

    // The quad is cut along the diagonal from corner 0 to corner 2, as in the two triangles of a
    // grid cell.
    if (debugBlock) {
        Vec3 tri[3];
        Vec3_Copy(debugBlockPoints[0], tri[0]);
        Vec3_Copy(debugBlockPoints[1], tri[1]);
        Vec3_Copy(debugBlockPoints[2], tri[2]);
        drawPoly(2, 3, &tri[0][0]);
        Vec3_Copy(debugBlockPoints[2], tri[0]);
        Vec3_Copy(debugBlockPoints[3], tri[1]);
        Vec3_Copy(debugBlockPoints[0], tri[2]);
        drawPoly(2, 3, &tri[0][0]);
    }
}
