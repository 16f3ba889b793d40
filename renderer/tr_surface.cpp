// Surface tessellation: the table by SurfaceType, the quad stamps, scene polygons
// and the entity surfaces (sprites, beams, rails, lightning, axis). The world,
// grid and model surface records fill their own table entries.
#include "renderer/tr_local.h"

#include <math.h>

#include "core/vecmath.h"

namespace {

void RB_SurfaceBad(const void *) { ri.Print(PRINT_ALL, "Bad surface tesselated.\n"); }
void RB_SurfaceSkip(const void *) {}

// Offsets six corner numbers by the quad's first vertex. The caller must have reserved room, and
// advances numVertexes itself.
void RB_AddQuadIndexes(int v, const int pattern[6]) {
    for (int i = 0; i < 6; i++)
        tess.indexes[tess.numIndexes + i] = (uint32_t)(v + pattern[i]);
    tess.numIndexes += 6;
}

}  // namespace

// Filled by position, so the order must match SurfaceType. The bad entries report any type whose
// handler has not been installed.
SurfaceTessellator rb_surfaceTable[SF_NUM_SURFACE_TYPES] = {
    RB_SurfaceBad,  RB_SurfaceSkip, RB_SurfaceBad, RB_SurfaceBad, RB_SurfaceBad, RB_SurfaceBad,
    RB_SurfaceBad,  RB_SurfaceBad,  RB_SurfaceBad, RB_SurfaceBad, RB_TessEntity, RB_SurfaceBad,
};

// Both left and up reach from the centre to an edge, so vectors of length 8 make a quad 16 units
// across.
void RB_StampQuad(const float *origin, const float *left, const float *up, const byte *color, float s1, float t1,
                  float s2, float t2) {
    RB_CheckOverflow(4, 6);
    // Read after the overflow check, so that the base is right even if the check empties the
    // batch.
    int v = tess.numVertexes;
    static const int quad[6] = {0, 1, 3, 3, 1, 2};
    RB_AddQuadIndexes(v, quad);
    const float signs[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
    const float st[4][2] = {{s1, t1}, {s2, t1}, {s2, t2}, {s1, t2}};
    for (int i = 0; i < 4; i++) {
        for (int k = 0; k < 3; k++) {
            tess.xyz[v + i][k] = origin[k] + signs[i][0] * left[k] + signs[i][1] * up[k];
            // The quad takes the reversed view direction as its normal, so it is lit as if facing
            // the viewer.
            tess.normal[v + i][k] = -tr_shading.viewAxis[0][k];
        }
        tess.texCoords[v + i][0][0] = tess.texCoords[v + i][1][0] = st[i][0];
        tess.texCoords[v + i][0][1] = tess.texCoords[v + i][1][1] = st[i][1];
        memcpy(tess.surfaceColors[v + i], color, 4);
    }
    tess.numVertexes += 4;
    tess.lastSurfaceType = SF_TRIANGLES;
}

void RB_StampQuadFull(const float *origin, const float *left, const float *up, const byte *color) {
    RB_StampQuad(origin, left, up, color, 0, 0, 1, 1);
}

// Builds a flat ribbon from start to end. Since up is applied both ways, a unit vector gives a
// ribbon twice spanWidth wide.
void RB_RailCoreSegment(const float *start, const float *end, const float *up, int length, float spanWidth) {
    RB_CheckOverflow(4, 6);
    int v = tess.numVertexes;
    const float *points[4] = {start, start, end, end};
    const float signs[4] = {1, -1, 1, -1};
    // The texture repeats once per 256 units of length: a length of 512 ends at 2.
    const float st[4][2] = {{0, 0}, {0, 1}, {length / 256.0f, 0}, {length / 256.0f, 1}};
    for (int i = 0; i < 4; i++) {
        for (int k = 0; k < 3; k++)
            tess.xyz[v + i][k] = points[i][k] + signs[i] * up[k] * spanWidth;
        tess.texCoords[v + i][0][0] = st[i][0];
        tess.texCoords[v + i][0][1] = st[i][1];
        // Just the first corner is darkened to a quarter, 200 becoming 50, and the colour blends
        // from there across the ribbon.
        for (int k = 0; k < 3; k++)
            tess.surfaceColors[v + i][k] = i == 0 ? (byte)(int)(tr_shading.shaderRGBA[k] * 0.25f) : tr_shading.shaderRGBA[k];
    }
    // Corners come in side pairs here, not around the outline as in RB_StampQuad, hence the
    // different pattern.
    static const int quad[6] = {0, 1, 2, 2, 1, 3};
    RB_AddQuadIndexes(v, quad);
    tess.numVertexes += 4;
    tess.lastSurfaceType = SF_ENTITY;
}

// Splits the polygon into a fan from its first vertex, which suits convex outlines. Five vertexes
// give three triangles and nine indexes, the amount reserved by 3 * 5 - 6.
void RB_TessPolyVertexes(int numVertexes, const float (*xyz)[3], const float (*st)[2], const byte (*color)[4]) {
    if (numVertexes < 3)
        return;
    RB_CheckOverflow(numVertexes, 3 * numVertexes - 6);
    int first = tess.numVertexes;
    for (int i = 0; i < numVertexes; i++) {
        memcpy(tess.xyz[first + i], xyz[i], sizeof(float) * 3);
        tess.texCoords[first + i][0][0] = st[i][0];
        tess.texCoords[first + i][0][1] = st[i][1];
        memcpy(tess.surfaceColors[first + i], color[i], 4);
    }
    for (int i = 0; i < numVertexes - 2; i++) {
        tess.indexes[tess.numIndexes++] = (uint32_t)first;
        tess.indexes[tess.numIndexes++] = (uint32_t)(first + i + 1);
        tess.indexes[tess.numIndexes++] = (uint32_t)(first + i + 2);
    }
    tess.numVertexes += numVertexes;
    tess.lastSurfaceType = SF_POLY;
}

namespace {

// Must agree with the values stored in entityType; RB_TessEntity draws any other value as the axis
// marker.
enum { RT_SPRITE = 2, RT_BEAM = 3, RT_RAIL_CORE = 4, RT_RAIL_RINGS = 5, RT_LIGHTNING = 6 };

void RB_TessSprite(void) {
    float radius = tr_shading.entityRadius, left[3], up[3];
    const float (*axis)[3] = tr_shading.viewAxis;
    if (tr_shading.entityRotation == 0) {
        for (int k = 0; k < 3; k++) {
            left[k] = axis[1][k] * radius;
            up[k] = axis[2][k] * radius;
        }
    } else {
        // The angle is in degrees and turns the quad in the screen plane: at 90, left becomes
        // minus the view's up axis and up becomes its left axis.
        float a = tr_shading.entityRotation / 180.0f * (float)Y_PI, s = sinf(a), c = cosf(a);
        for (int k = 0; k < 3; k++) {
            left[k] = axis[1][k] * c * radius - axis[2][k] * s * radius;
            up[k] = axis[2][k] * c * radius + axis[1][k] * s * radius;
        }
    }
    // A mirrored view reverses the winding, and flipping left reverses it back so that culling
    // still keeps the sprite.
    if (tr_shading.isMirror)
        for (float &f : left)
            f = -f;
    RB_StampQuad(tr_shading.entityOrigin, left, up, tr_shading.shaderRGBA, 0, 0, 1, 1);
}

// Draws a six-sided tube of radius 4 at once with immediate calls, adding nothing to the batch.
void RB_TessBeam(void) {
    float dir[3];
    Vec3_Subtract(tr_shading.entityOldOrigin, tr_shading.entityOrigin, dir);
    float length = Vec3_Length(dir);
    // Without a direction there is no tube, and the division below would fail.
    if (length == 0)
        return;
    float normal[3] = {dir[0] / length, dir[1] / length, dir[2] / length}, perp[3];
    Vec3_Perpendicular(perp, normal);
    Vec3_Scale(perp, 4, perp);
    float start[6][3], end[6][3];
    // Around the segment from the origin (without the origin the beam would be
    // drawn at the world's origin, wherever the entity is).
    for (int i = 0; i < 6; i++) {
        Vec3_RotateAroundAxis(start[i], normal, perp, 60.0f * i);
        Vec3_Add(start[i], tr_shading.entityOrigin, start[i]);
        Vec3_Add(start[i], dir, end[i]);
    }
    GL_Bind(tr_whiteImage);
    GL_State(GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE);
    yglColor3f(1, 0, 0);
    yglBegin(GL_TRIANGLE_STRIP);
    // The seventh step wraps to corner 0 and closes the tube.
    for (int i = 0; i <= 6; i++) {
        yglVertex3fv(start[i % 6]);
        yglVertex3fv(end[i % 6]);
    }
    yglEnd();
}

// The cross product of the sight lines to both ends is perpendicular to the plane through the
// viewer and the segment, so a ribbon widened along it shows its broad side.
void RB_RightOfViewer(const float *start, const float *end, float *right) {
    float a[3], b[3];
    Vec3_Subtract(start, tr_shading.viewPosition, a);
    Vec3_Normalize(a);
    Vec3_Subtract(end, tr_shading.viewPosition, b);
    Vec3_Normalize(b);
    Vec3_Cross(a, b, right);
    Vec3_Normalize(right);
}

void RB_TessRailCore(void) {
    const float *start = tr_shading.entityOldOrigin, *end = tr_shading.entityOrigin;
    float d[3], right[3];
    Vec3_Subtract(end, start, d);
    // The whole-number length affects the texture repeat alone; the ribbon still reaches the exact
    // end.
    int length = (int)Vec3_Length(d);
    RB_RightOfViewer(start, end, right);
    RB_RailCoreSegment(start, end, right, length, r_railCoreWidth->value);
}

void RB_TessRailRings(void) {
    const float *start = tr_shading.entityOldOrigin, *end = tr_shading.entityOrigin;
    float dir[3], right[3], up[3];
    Vec3_Subtract(end, start, dir);
    float length = Vec3_Normalize(dir);
    Vec3_MakePerpendiculars(dir, right, up);
    float width = r_railWidth->value * 0.25f, spacing = r_railSegmentLength->value;
    // Guards the division below against a zero or negative setting.
    if (spacing <= 0)
        spacing = 1;
    // One ring is dropped when there are several: length 100 at spacing 32 gives 3, then 2, placed
    // at 32 and 64 from the start. A short trail still gets one ring, at the start itself.
    int segments = (int)((int)length / spacing);
    if (segments < 1)
        segments = 1;
    else if (segments > 1)
        segments--;
    float step[3];
    Vec3_Scale(dir, spacing, step);
    float points[4][3];
    for (int i = 0; i < 4; i++) {
        // Corners sit at 45, 135, 225 and 315 degrees around the trail.
        float a = (45.0f + 90.0f * i) / 180.0f * (float)Y_PI, c = cosf(a), s = sinf(a);
        for (int k = 0; k < 3; k++) {
            points[i][k] = start[k] + (right[k] * c + up[k] * s) * width;
            if (segments != 1)
                points[i][k] += step[k];
        }
    }
    static const float st[4][2] = {{1, 0}, {1, 1}, {0, 1}, {0, 0}};
    for (int n = 0; n < segments; n++) {
        // Checked for each ring, so a long trail need not fit in one batch.
        RB_CheckOverflow(4, 6);
        int v = tess.numVertexes;
        for (int i = 0; i < 4; i++) {
            memcpy(tess.xyz[v + i], points[i], sizeof(points[i]));
            tess.texCoords[v + i][0][0] = st[i][0];
            tess.texCoords[v + i][0][1] = st[i][1];
            for (int k = 0; k < 3; k++)
                tess.surfaceColors[v + i][k] = tr_shading.shaderRGBA[k];
            // Moves the corner on for the next ring, after the current position has been copied.
            for (int k = 0; k < 3; k++)
                points[i][k] += step[k];
        }
        static const int quad[6] = {0, 1, 3, 3, 1, 2};
        RB_AddQuadIndexes(v, quad);
        tess.numVertexes += 4;
    }
}

void RB_TessLightning(void) {
    // The ends are the other way round from the rails: the bolt starts at the entity's origin.
    const float *start = tr_shading.entityOrigin, *end = tr_shading.entityOldOrigin;
    float dir[3], right[3];
    Vec3_Subtract(end, start, dir);
    float length = Vec3_Normalize(dir);
    RB_RightOfViewer(start, end, right);
    // Four ribbons through the same line, turned 45 degrees apart, form a star that has width from
    // any side.
    for (int i = 0; i < 4; i++) {
        RB_RailCoreSegment(start, end, right, (int)length, 8);
        float rotated[3];
        Vec3_RotateAroundAxis(rotated, dir, right, 45);
        Vec3_Copy(rotated, right);
    }
}

void RB_TessAxis(void) {
    // Drawn directly in the current model space, so the red, green and blue lines show the
    // entity's own x, y and z directions, 16 units long.
    GL_Bind(tr_whiteImage);
    GL_State(GLS_DEPTHMASK_TRUE);
    yglLineWidth(3);
    yglBegin(GL_LINES);
    yglColor3f(1, 0, 0);
    yglVertex3f(0, 0, 0);
    yglVertex3f(16, 0, 0);
    yglColor3f(0, 1, 0);
    yglVertex3f(0, 0, 0);
    yglVertex3f(0, 16, 0);
    yglColor3f(0, 0, 1);
    yglVertex3f(0, 0, 0);
    yglVertex3f(0, 0, 16);
    yglEnd();
    yglLineWidth(1);
}

}  // namespace

void RB_TessEntity(const void *) {
    tess.lastSurfaceType = SF_ENTITY;
    switch (tr_shading.entityType) {
    case RT_SPRITE: RB_TessSprite(); break;
    case RT_BEAM: RB_TessBeam(); break;
    case RT_RAIL_CORE: RB_TessRailCore(); break;
    case RT_RAIL_RINGS: RB_TessRailRings(); break;
    case RT_LIGHTNING: RB_TessLightning(); break;
    default: RB_TessAxis(); break;
    }
    // Set again because RB_StampQuad, used for sprites, leaves SF_TRIANGLES here.
    tess.lastSurfaceType = SF_ENTITY;
}
