// Sky and clouds: the sky batch's triangles only say which parts of a viewer-centred
// cube are visible; the far box is drawn on those cells at the far end of the depth
// range, then a curved cloud layer on the same cells through the shader's stages.
#include "renderer/tr_local.h"

#include <math.h>

#include "core/vecmath.h"

namespace {

// A cube face is 8 by 8 cells. Grid coordinates run from -4 to 4 and are stored at 0 to 8, hence
// the arrays of 9 and the added half.
constexpr int SKY_SUBDIVISIONS = 8;
constexpr int HALF_SKY_SUBDIVISIONS = SKY_SUBDIVISIONS / 2;
constexpr int MAX_CLIP_VERTS = 64;

// Normals of the six planes through the viewer that separate neighbouring cube faces, such as x =
// y for {1, -1, 0}.
const float sky_clip[6][3] = {{1, 1, 0}, {1, -1, 0}, {0, -1, 1}, {0, 1, 1}, {1, 0, 1}, {-1, 0, 1}};
// For a face, tells which of (s, t, depth) supplies x, y and z. Entries count from one so that a
// minus sign can mean negation. Face 0 gives x = depth, y = -s, z = t.
const int st_to_vec[6][3] = {{3, -1, 2}, {-3, 1, 2}, {1, 3, 2}, {-1, -3, 2}, {-2, -1, 3}, {2, -1, -3}};
// The inverse of st_to_vec, in the order s, t, depth: face 0 reads s from -y, t from z and depth
// from x. The two tables must be changed together.
const int vec_to_st[6][3] = {{-2, 3, 1}, {2, 3, -1}, {1, 3, 2}, {-1, 3, -2}, {-2, -1, 3}, {-2, 1, -3}};
// Maps a face number to its outerbox image; faces 1 and 2 are swapped.
const int sky_texorder[6] = {0, 2, 1, 3, 4, 5};

// Visible extent of each face, first index 0 for s and 1 for t, where -1 to 1 spans the face.
// RB_ClipSkyBatch resets them, AddSkyPolygon widens them and SideRange rounds them.
float sky_mins[2][6], sky_maxs[2][6];
float sky_min, sky_max;   // far-box texture-coordinate clamp
// Scratch grid for the face being handled, relative to the viewer.
float s_skyPoints[SKY_SUBDIVISIONS + 1][SKY_SUBDIVISIONS + 1][3];
float s_skyTexCoords[SKY_SUBDIVISIONS + 1][SKY_SUBDIVISIONS + 1][2];
// Filled by R_InitCloudTexCoords and read by FillCloudySkySide; the values depend on the cloud
// height given there.
float s_cloudTexCoords[6][SKY_SUBDIVISIONS + 1][SKY_SUBDIVISIONS + 1][2];

// Takes a polygon already cut to one face, finds that face from the sum of its points and widens
// the face's extents. Points (10,2,1), (10,-2,1) and (10,0,3) sum to (30,0,5), so face 0; the
// first gives s = -0.2 and t = 0.1.
void AddSkyPolygon(int nump, const float (*points)[3]) {
    float v[3] = {0, 0, 0};
    for (int i = 0; i < nump; i++)
        for (int k = 0; k < 3; k++)
            v[k] += points[i][k];
    float av[3] = {fabsf(v[0]), fabsf(v[1]), fabsf(v[2])};
    int axis;
    if (av[0] > av[1] && av[0] > av[2])
        axis = v[0] < 0 ? 1 : 0;
    else if (av[1] > av[2] && av[1] > av[0])
        axis = v[1] < 0 ? 3 : 2;
    else
        axis = v[2] < 0 ? 5 : 4;
    for (int i = 0; i < nump; i++) {
        const float *p = points[i];
        auto pick = [p](int j) { return j < 0 ? -p[-j - 1] : p[j - 1]; };
        float dv = pick(vec_to_st[axis][2]);
        // A point with almost no depth cannot be projected onto the face, as the division would
        // blow up.
        if (dv < 0.001f)
            continue;
        float s = pick(vec_to_st[axis][0]) / dv, t = pick(vec_to_st[axis][1]) / dv;
        if (s < sky_mins[0][axis])
            sky_mins[0][axis] = s;
        if (t < sky_mins[1][axis])
            sky_mins[1][axis] = t;
        if (s > sky_maxs[0][axis])
            sky_maxs[0][axis] = s;
        if (t > sky_maxs[1][axis])
            sky_maxs[1][axis] = t;
    }
}

// Cuts the polygon by one plane per stage and sends both halves on, until stage 6 hands pieces
// that each lie within one face to AddSkyPolygon.
void ClipSkyPolygon(int nump, const float (*points)[3], int stage) {
    // Leaves room for the extra points that a cut adds to a convex polygon.
    if (nump > MAX_CLIP_VERTS - 2)
        ri.Error(ERROR_DROP, "ClipSkyPolygon: MAX_CLIP_VERTS");
    if (stage == 6) {
        AddSkyPolygon(nump, points);
        return;
    }
    enum { FRONT, BACK, ON };
    float dists[MAX_CLIP_VERTS + 1];
    int sides[MAX_CLIP_VERTS + 1];
    bool front = false, back = false;
    const float *norm = sky_clip[stage];
    for (int i = 0; i < nump; i++) {
        float d = points[i][0] * norm[0] + points[i][1] * norm[1] + points[i][2] * norm[2];
        // Points within 0.1 of the plane count as on it and go to both halves, which avoids
        // slivers and near-zero divisors below.
        if (d > 0.1f) {
            front = true;
            sides[i] = FRONT;
        } else if (d < -0.1f) {
            back = true;
            sides[i] = BACK;
        } else {
            sides[i] = ON;
        }
        dists[i] = d;
    }
    // Nothing lies on one of the sides, so the polygon goes on whole.
    if (!front || !back) {
        ClipSkyPolygon(nump, points, stage + 1);
        return;
    }
    // The first point is repeated at the end so that the last edge can read entry i + 1.
    sides[nump] = sides[0];
    dists[nump] = dists[0];
    float newv[2][MAX_CLIP_VERTS][3];
    int newc[2] = {0, 0};
    for (int i = 0; i < nump; i++) {
        const float *v = points[i], *next = points[(i + 1) % nump];
        switch (sides[i]) {
        case FRONT:
            memcpy(newv[0][newc[0]++], v, sizeof(float) * 3);
            break;
        case BACK:
            memcpy(newv[1][newc[1]++], v, sizeof(float) * 3);
            break;
        default:
            memcpy(newv[0][newc[0]++], v, sizeof(float) * 3);
            memcpy(newv[1][newc[1]++], v, sizeof(float) * 3);
            break;
        }
        if (sides[i] == ON || sides[i + 1] == ON || sides[i + 1] == sides[i])
            continue;
        // Fraction of the edge at which it crosses the plane: distances 3 and -1 give 0.75. The
        // signs differ here, so the divisor cannot be zero.
        float d = dists[i] / (dists[i] - dists[i + 1]);
        for (int k = 0; k < 3; k++) {
            float e = v[k] + d * (next[k] - v[k]);
            newv[0][newc[0]][k] = e;
            newv[1][newc[1]][k] = e;
        }
        newc[0]++;
        newc[1]++;
    }
    // The pieces sit in this call's own buffers, so the first recursion cannot overwrite the
    // second half.
    ClipSkyPolygon(newc[0], newv[0], stage + 1);
    ClipSkyPolygon(newc[1], newv[1], stage + 1);
}

// Turns face coordinates from -1 to 1 into a viewer-relative point on the box, and into image
// coordinates if outSt is given. Callers that pass outSt must have set sky_min and sky_max.
void MakeSkyVec(float s, float t, int axis, float *outSt, float *outXYZ) {
    // At this size the box corners, the square root of 3 times farther than the face centres, lie
    // at about 0.99 of zFar and escape far clipping.
    float boxSize = (float)(tr_shading.zFar * 0.5714285714285714);
    float b[3] = {s * boxSize, t * boxSize, boxSize};
    for (int j = 0; j < 3; j++) {
        int k = st_to_vec[axis][j];
        outXYZ[j] = k < 0 ? -b[-k - 1] : b[k - 1];
    }
    if (outSt) {
        s = (s + 1) * 0.5f;
        t = (t + 1) * 0.5f;
        if (s < sky_min)
            s = sky_min;
        else if (s > sky_max)
            s = sky_max;
        if (t < sky_min)
            t = sky_min;
        else if (t > sky_max)
            t = sky_max;
        outSt[0] = s;
        // Image rows run downwards, so the top of the face, t = 1, maps to 0.
        outSt[1] = 1.0f - t;
    }
}

// Rounds a side's extents out to whole cells; false when it has none.
bool SideRange(int side, int *sMin, int *sMax, int *tMin, int *tMax) {
    // An extent from -0.3 to 0.1 becomes -0.5 to 0.25, which is grid lines -2 to 1. The rounded
    // values are stored back; rounding them again changes nothing, so the box and the clouds can
    // both call this.
    sky_mins[0][side] = floorf(sky_mins[0][side] * HALF_SKY_SUBDIVISIONS) / HALF_SKY_SUBDIVISIONS;
    sky_mins[1][side] = floorf(sky_mins[1][side] * HALF_SKY_SUBDIVISIONS) / HALF_SKY_SUBDIVISIONS;
    sky_maxs[0][side] = ceilf(sky_maxs[0][side] * HALF_SKY_SUBDIVISIONS) / HALF_SKY_SUBDIVISIONS;
    sky_maxs[1][side] = ceilf(sky_maxs[1][side] * HALF_SKY_SUBDIVISIONS) / HALF_SKY_SUBDIVISIONS;
    // An untouched face still has its minimum at 9999 and its maximum at -9999, and is rejected
    // here.
    if (sky_mins[0][side] >= sky_maxs[0][side] || sky_mins[1][side] >= sky_maxs[1][side])
        return false;
    // Keeps grid lines within -4 to 4, so that the array indexes stay within 0 to 8.
    auto clampRange = [](int v) { return v < -HALF_SKY_SUBDIVISIONS ? -HALF_SKY_SUBDIVISIONS : v > HALF_SKY_SUBDIVISIONS ? HALF_SKY_SUBDIVISIONS : v; };
    *sMin = clampRange((int)(sky_mins[0][side] * HALF_SKY_SUBDIVISIONS));
    *tMin = clampRange((int)(sky_mins[1][side] * HALF_SKY_SUBDIVISIONS));
    *sMax = clampRange((int)(sky_maxs[0][side] * HALF_SKY_SUBDIVISIONS));
    *tMax = clampRange((int)(sky_maxs[1][side] * HALF_SKY_SUBDIVISIONS));
    return true;
}

void DrawSkyBox(const Shader *shader) {
    sky_min = 0;
    sky_max = 1;
    memset(s_skyTexCoords, 0, sizeof(s_skyTexCoords));
    for (int side = 0; side < 6; side++) {
        int sMin, sMax, tMin, tMax;
        if (!SideRange(side, &sMin, &sMax, &tMin, &tMax))
            continue;
        // Both ends are included, because a range of n cells needs n + 1 grid lines.
        for (int t = tMin; t <= tMax; t++)
            for (int s = sMin; s <= sMax; s++)
                MakeSkyVec(s / (float)HALF_SKY_SUBDIVISIONS, t / (float)HALF_SKY_SUBDIVISIONS, side,
                           s_skyTexCoords[t + HALF_SKY_SUBDIVISIONS][s + HALF_SKY_SUBDIVISIONS],
                           s_skyPoints[t + HALF_SKY_SUBDIVISIONS][s + HALF_SKY_SUBDIVISIONS]);
        GL_Bind(shader->sky.outerbox[sky_texorder[side]]);
        // One strip per row of cells, zigzagging between grid row t and the row above it.
        for (int t = tMin; t < tMax; t++) {
            yglBegin(GL_TRIANGLE_STRIP);
            for (int s = sMin; s <= sMax; s++) {
                int row = t + HALF_SKY_SUBDIVISIONS, col = s + HALF_SKY_SUBDIVISIONS;
                yglTexCoord2fv(s_skyTexCoords[row][col]);
                yglVertex3fv(s_skyPoints[row][col]);
                yglTexCoord2fv(s_skyTexCoords[row + 1][col]);
                yglVertex3fv(s_skyPoints[row + 1][col]);
            }
            yglEnd();
        }
    }
}

}  // namespace

void RB_ClipSkyBatch(void) {
    for (int i = 0; i < 6; i++) {
        // Reversed extremes, so the first point to arrive sets both the minimum and the maximum.
        sky_mins[0][i] = sky_mins[1][i] = 9999;
        sky_maxs[0][i] = sky_maxs[1][i] = -9999;
    }
    float p[3][3];
    for (int i = 0; i + 2 < tess.numIndexes; i += 3) {
        // The clip planes pass through the origin, so points must be relative to the viewer.
        for (int j = 0; j < 3; j++)
            Vec3_Subtract(tess.xyz[tess.indexes[i + j]], tr_shading.viewPosition, p[j]);
        ClipSkyPolygon(3, p, 0);
    }
}

// The cloud vertexes are the same for every stage and only the first copy is
// indexed, so they are filled once: a three-layer sky in full view then fits.
void FillCloudySkySide(void) {
    // Face 5, straight down, is left out: it gets no clouds.
    for (int side = 0; side < 5; side++) {
        int sMin, sMax, tMin, tMax;
        if (!SideRange(side, &sMin, &sMax, &tMin, &tMax))
            continue;
        for (int t = tMin; t <= tMax; t++)
            for (int s = sMin; s <= sMax; s++) {
                int row = t + HALF_SKY_SUBDIVISIONS, col = s + HALF_SKY_SUBDIVISIONS;
                MakeSkyVec(s / (float)HALF_SKY_SUBDIVISIONS, t / (float)HALF_SKY_SUBDIVISIONS, side, nullptr,
                           s_skyPoints[row][col]);
                s_skyTexCoords[row][col][0] = s_cloudTexCoords[side][row][col][0];
                s_skyTexCoords[row][col][1] = s_cloudTexCoords[side][row][col][1];
            }
        // The faces share one batch, so this face's indexes are offset by the vertexes already
        // there.
        int vertexStart = tess.numVertexes;
        for (int t = tMin; t <= tMax; t++)
            for (int s = sMin; s <= sMax; s++) {
                int row = t + HALF_SKY_SUBDIVISIONS, col = s + HALF_SKY_SUBDIVISIONS;
                if (tess.numVertexes >= SHADER_MAX_VERTEXES)
                    ri.Error(ERROR_DROP, "SHADER_MAX_VERTEXES hit in FillCloudySkySide()");
                int v = tess.numVertexes++;
                // The far box gets the viewer offset from the matrix; cloud vertexes have it added
                // here because they are drawn after that matrix is popped.
                Vec3_Add(s_skyPoints[row][col], tr_shading.viewPosition, tess.xyz[v]);
                tess.texCoords[v][0][0] = s_skyTexCoords[row][col][0];
                tess.texCoords[v][0][1] = s_skyTexCoords[row][col][1];
            }
        int w = sMax - sMin + 1, h = tMax - tMin + 1;
        for (int t = 0; t < h - 1; t++)
            for (int s = 0; s < w - 1; s++) {
                uint32_t v = (uint32_t)(vertexStart + s + t * w);
                // Two triangles per cell, sharing the diagonal from v + 1 to v + w. Five full
                // faces make 405 vertexes and 1920 indexes.
                const uint32_t tri[6] = {v, v + (uint32_t)w, v + 1, v + (uint32_t)w, v + (uint32_t)w + 1, v + 1};
                for (uint32_t index : tri)
                    tess.indexes[tess.numIndexes++] = index;
            }
    }
}

// Finds where the view ray through each grid point meets a cloud sphere around a centre 4096 units
// below the viewer, and stores angles of that point as texture coordinates. It overwrites
// tr_shading.zFar; the box size cancels out of the result.
void R_InitCloudTexCoords(float heightCloud) {
    const float radiusWorld = 4096;
    tr_shading.zFar = 1024;
    sky_min = 0;
    sky_max = 1;
    for (int side = 0; side < 6; side++)
        for (int t = 0; t <= SKY_SUBDIVISIONS; t++)
            for (int s = 0; s <= SKY_SUBDIVISIONS; s++) {
                float v[3];
                MakeSkyVec((s - HALF_SKY_SUBDIVISIONS) / (float)HALF_SKY_SUBDIVISIONS,
                           (t - HALF_SKY_SUBDIVISIONS) / (float)HALF_SKY_SUBDIVISIONS, side, nullptr, v);
                float sRad = radiusWorld * radiusWorld, lengthSq = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
                // The positive root of the quadratic that puts v * p on a sphere of radius
                // radiusWorld + heightCloud. Looking straight up, v * p is exactly heightCloud
                // long.
                float p = (2 * sqrtf(v[2] * v[2] * sRad + 2 * radiusWorld * heightCloud * lengthSq +
                                     heightCloud * heightCloud * lengthSq) -
                           2 * v[2] * radiusWorld) /
                          (2 * lengthSq);
                float q[3] = {v[0] * p, v[1] * p, v[2] * p + radiusWorld};
                // From a unit vector the arc cosines are angles to the x and y axes; straight up
                // gives pi / 2 for both.
                Vec3_Normalize(q);
                s_cloudTexCoords[side][t][s][0] = Y_SafeArcCos(q[0]);
                s_cloudTexCoords[side][t][s][1] = Y_SafeArcCos(q[1]);
            }
}

void RB_IterateSky(void) {
    // Leaves before skyDrawn is set here, and RB_DrawSunQuad draws nothing without that flag.
    if (r_fastsky->integer)
        return;
    // Must come before the batch is emptied, because the visible extents are taken from its
    // triangles.
    RB_ClipSkyBatch();
    // Normally the sky is pushed to the far end of the depth range, behind the world; r_showsky
    // brings it to the front.
    if (r_showsky->integer)
        yglDepthRange(0, 0);
    else
        yglDepthRange(1, 1);
    const Shader *shader = tess.shader;
    if (shader->sky.outerbox[0] && shader->sky.outerbox[0] != tr_defaultImage) {
        yglColor3f(tr_lightScale, tr_lightScale, tr_lightScale);
        yglPushMatrix();
        GL_State(0);
        GL_SetCulling(CT_FRONT_SIDED);
        yglTranslatef(tr_shading.viewPosition[0], tr_shading.viewPosition[1], tr_shading.viewPosition[2]);
        // With the arrays off, the constant light-scaled colour above applies to the
        // immediate-mode box.
        yglDisableClientState(GL_COLOR_ARRAY);
        yglDisableClientState(GL_TEXTURE_COORD_ARRAY);
        DrawSkyBox(shader);
        yglPopMatrix();
    }
    // The sky triangles have served their purpose; the emptied batch is reused for the cloud grid.
    tess.numVertexes = tess.numIndexes = 0;
    if (shader->sky.cloudHeight) {
        FillCloudySkySide();
        if (tess.numVertexes)
            RB_IterateGeneric();
    }
    yglDepthRange(0, 1);
    backEnd.skyDrawn = 1;
}

void RB_DrawSunQuad(float scale, Shader *shader) {
    if (!backEnd.skyDrawn)
        return;
    yglLoadMatrixf(tr_shading.modelMatrix);
    yglTranslatef(tr_shading.viewPosition[0], tr_shading.viewPosition[1], tr_shading.viewPosition[2]);
    // The same distance as the faces of the sky box.
    float dist = (float)(tr_shading.zFar * 0.5714285714285714);
    float origin[3], left[3], up[3];
    Vec3_Scale(tr_shaders.sunDirection, dist, origin);
    Vec3_Perpendicular(left, tr_shaders.sunDirection);
    Vec3_Cross(tr_shaders.sunDirection, left, up);
    // Scaled by the distance too, so the apparent size depends on scale alone: 0.1 reaches about
    // 5.7 degrees to either side, whatever zFar is.
    Vec3_Scale(left, scale * dist, left);
    Vec3_Scale(up, scale * dist, up);
    static const byte white[4] = {255, 255, 255, 255};
    yglDepthRange(1, 1);
    RB_BeginBatch(shader, 0);
    RB_StampQuadFull(origin, left, up, white);
    // The batch is ended before the normal depth range returns, so the sun belongs to the far
    // range like the sky.
    RB_EndSurface();
    yglDepthRange(0, 1);
}
