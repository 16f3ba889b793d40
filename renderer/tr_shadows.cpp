// Shadows: stencil shadow volumes extruded from a batch's silhouette away from the
// entity's light, the screen darkening of stencilled pixels, and the projection
// shadow deform that flattens a batch onto the entity's shadow plane.
#include "renderer/tr_local.h"

#include "core/vecmath.h"

namespace {

// AddEdge keeps at most this many edges starting at one vertex and drops the rest; a dropped edge
// neither draws a wall nor cancels its opposite.
constexpr int MAX_EDGES = 32;

struct ShadowEdge {
    int otherVertex;
    int facing;
};

// Far ends of the volume walls, index for index with tess.xyz. Like the edge lists below, these
// hold for one batch and are rebuilt by RB_DrawShadowVolumes.
float      shadowXyz[SHADER_MAX_VERTEXES][3];
int        edgeCount[SHADER_MAX_VERTEXES];
ShadowEdge edges[SHADER_MAX_VERTEXES][MAX_EDGES];
int        facing[SHADER_MAX_INDEXES / 3];

const float *ShadowLightDir(void) {
    if (r_dlightMode->integer == 2 && cg_shadows->integer == 2)
        return tr_shading.shadowLightDir;
    return tr_shading.lightDir;
}

void AddEdge(int i1, int i2, int face) {
    if (edgeCount[i1] == MAX_EDGES)
        return;
    edges[i1][edgeCount[i1]].otherVertex = i2;
    edges[i1][edgeCount[i1]].facing = face;
    edgeCount[i1]++;
}

// A lit triangle's edge is on the silhouette unless the reversed edge also belongs to a lit
// triangle. With (0,1,2) and (2,1,3) both lit, 1 to 2 finds 2 to 1 and is skipped, while 0 to 1
// finds no partner and gets a wall. Matching goes by vertex index, so two vertexes at the same
// position do not join their triangles.
void RB_DrawSilhouetteEdges(void) {
    for (int i = 0; i < tess.numVertexes; i++) {
        for (int j = 0; j < edgeCount[i]; j++) {
            if (!edges[i][j].facing)
                continue;
            int i2 = edges[i][j].otherVertex, lit = 0;
            for (int k = 0; k < edgeCount[i2]; k++)
                if (edges[i2][k].otherVertex == i && edges[i2][k].facing)
                    lit++;
            if (lit)
                continue;
            // The wall runs from the edge to its extruded copy; its winding follows the edge
            // direction, which lets the culling passes tell near walls from far ones.
            yglBegin(GL_TRIANGLE_STRIP);
            yglVertex3fv(tess.xyz[i]);
            yglVertex3fv(shadowXyz[i]);
            yglVertex3fv(tess.xyz[i2]);
            yglVertex3fv(shadowXyz[i2]);
            yglEnd();
        }
    }
}

}  // namespace

void RB_DrawShadowVolumes(void) {
    if (glConfig.stencilBits < 4)
        return;
    const float *light = ShadowLightDir();
    for (int i = 0; i < tess.numVertexes; i++) {
        // With light (0, 0, 1), a vertex at height 10 lands at -502.
        for (int k = 0; k < 3; k++)
            shadowXyz[i][k] = tess.xyz[i][k] - 512 * light[k];
        edgeCount[i] = 0;
    }
    int triangles = tess.numIndexes / 3;
    for (int t = 0; t < triangles; t++) {
        int i1 = (int)tess.indexes[t * 3], i2 = (int)tess.indexes[t * 3 + 1], i3 = (int)tess.indexes[t * 3 + 2];
        float d1[3], d2[3], n[3];
        Vec3_Subtract(tess.xyz[i2], tess.xyz[i1], d1);
        Vec3_Subtract(tess.xyz[i3], tess.xyz[i1], d2);
        Vec3_Cross(d1, d2, n);
        // The normal is not normalised because just the sign matters; a triangle edge-on to the
        // light counts as unlit.
        facing[t] = Vec3_Dot(n, light) > 0 ? 1 : 0;
        AddEdge(i1, i2, facing[t]);
        AddEdge(i2, i3, facing[t]);
        AddEdge(i3, i1, facing[t]);
    }
    GL_Bind(tr_whiteImage);
    GL_State(GLS_SRCBLEND_ONE | GLS_DSTBLEND_ZERO);
    yglColor3f(0.2f, 0.2f, 0.2f);
    GLboolean mask[4];
    // The caller's colour mask is saved here and put back at the end, since the walls must touch
    // nothing but the stencil.
    yglGetBooleanv(GL_COLOR_WRITEMASK, mask);
    yglColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    yglDisableClientState(GL_COLOR_ARRAY);
    yglDisableClientState(GL_TEXTURE_COORD_ARRAY);
    yglEnable(GL_STENCIL_TEST);
    yglStencilFunc(GL_ALWAYS, 1, 255);
    // Walls that pass the depth test add one in the first pass and subtract one in the second, so
    // a count stays where a pixel lies between them. Increments go first because GL_DECR stops at
    // zero and would lose an early subtraction.
    GL_SetCulling(CT_BACK_SIDED);
    yglStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
    RB_DrawSilhouetteEdges();
    GL_SetCulling(CT_FRONT_SIDED);
    yglStencilOp(GL_KEEP, GL_KEEP, GL_DECR);
    RB_DrawSilhouetteEdges();
    yglColorMask(mask[0], mask[1], mask[2], mask[3]);
}

void RB_DarkenShadowedPixels(void) {
    if (cg_shadows->integer != 2 || glConfig.stencilBits < 4)
        return;
    yglEnable(GL_STENCIL_TEST);
    yglStencilFunc(GL_NOTEQUAL, 0, 255);
    yglDisable(GL_CLIP_PLANE0);
    GL_SetCulling(CT_TWO_SIDED);
    GL_Bind(tr_whiteImage);
    yglLoadIdentity();
    yglColor3f(0.6f, 0.6f, 0.6f);
    // Source times destination scales what is already on screen: a channel of 200 becomes 120.
    GL_State(GLS_DEPTHMASK_TRUE | GLS_SRCBLEND_DST_COLOR | GLS_DSTBLEND_ZERO);
    yglBegin(GL_QUADS);
    yglVertex3f(-100, 100, -10);
    yglVertex3f(100, 100, -10);
    yglVertex3f(100, -100, -10);
    yglVertex3f(-100, -100, -10);
    yglEnd();
    yglColor4f(1, 1, 1, 1);
    yglDisable(GL_STENCIL_TEST);
}

void RB_FlattenToShadowPlane(void) {
    // The world's up direction expressed in the entity's own axes, because the batch vertexes are
    // in entity space.
    float ground[3] = {tr_shading.axis[0][2], tr_shading.axis[1][2], tr_shading.axis[2][2]};
    float groundDist = tr_shading.origin[2] - tr_shading.shadowPlaneZ;
    const float *l = ShadowLightDir();
    double lightDir[3] = {l[0], l[1], l[2]};
    double d = lightDir[0] * ground[0] + lightDir[1] * ground[1] + lightDir[2] * ground[2];
    // A low light is lifted until its dot product with up is 0.5: at 0.1, 0.4 of up is added. This
    // limits how far a shadow stretches.
    if (d < 0.5) {
        for (int k = 0; k < 3; k++)
            lightDir[k] += (0.5 - d) * ground[k];
        d = lightDir[0] * ground[0] + lightDir[1] * ground[1] + lightDir[2] * ground[2];
    }
    // Non-normalised entity axes can leave the light parallel to the plane.
    if (d <= 0)
        return;
    // Dividing by d makes the light rise one unit per unit of length, so subtracting light times h
    // brings a vertex to height zero.
    float light[3] = {(float)(lightDir[0] / d), (float)(lightDir[1] / d), (float)(lightDir[2] / d)};
    for (int i = 0; i < tess.numVertexes; i++) {
        float *p = tess.xyz[i];
        float h = p[0] * ground[0] + p[1] * ground[1] + p[2] * ground[2] + groundDist;
        for (int k = 0; k < 3; k++)
            p[k] -= light[k] * h;
    }
}
