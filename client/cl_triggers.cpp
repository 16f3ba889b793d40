// Trigger and clip visualisation: when the cgame module loads its map, one polygon
// per side of every trigger brush and clip brush of the collision map; while the
// draw cvars are set, those polygons join every world scene the module renders.
#include "client/cl_local.h"

#include "collision/cm_public.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The corners of one brush side in world space. Storage is fixed, and count says how many entries
// are in use.
struct SidePolygon {
    int              count;
    ClientPolyVertex vertices[MAX_MESH_SIDE_VERTICES];
};

// One brush as a node of the cl_meshes list. It owns sides, an array parallel to the brush's own
// sides, and CL_FreeTriggerMeshes releases both.
struct BrushMesh {
    int          kind;   // 0 trigger, 1 clip
    ShaderHandle shader;
    int          numSides;
    SidePolygon *sides;
    BrushMesh   *next;
};

static BrushMesh *cl_meshes;
// Null until the first CL_BuildTriggerMeshes, which is why CL_AddTriggerMeshes tests them.
static ConsoleVariable *scr_triggers_draw, *scr_clips_draw;

void CL_FreeTriggerMeshes(void) {
    while (cl_meshes) {
        // The link is read before its node is freed. The list ends up null, so a second call does
        // nothing.
        BrushMesh *next = cl_meshes->next;
        free(cl_meshes->sides);
        free(cl_meshes);
        cl_meshes = next;
    }
}

static void Cross(const float *a, const float *b, float *out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

static float Dot(const float *a, const float *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Projects the point along the normal's largest axis, ties going to x and then y, with one texture
// repeat per 32 units. A floor corner at (64, 96, 0) gets (-2, -3). Using world positions lets the
// pattern run on across neighbouring sides.
static void CL_TexCoords(const float *normal, const float *p, float *st) {
    float ax = fabsf(normal[0]), ay = fabsf(normal[1]), az = fabsf(normal[2]);
    if (ax >= ay && ax >= az) {
        st[0] = -p[1] / 32.0f, st[1] = -p[2] / 32.0f;
    } else if (ay >= az) {
        st[0] = -p[0] / 32.0f, st[1] = -p[2] / 32.0f;
    } else {
        st[0] = -p[0] / 32.0f, st[1] = -p[1] / 32.0f;
    }
}

// Orders a side's corners by a pseudo-angle around their centre, so that they run
// clockwise seen from the side the normal points to.
static void CL_OrderSide(SidePolygon *side, const float *normal) {
    // Fewer than three corners have no winding, and this return also keeps an empty side from
    // dividing by zero.
    int n = side->count;
    if (n < 3)
        return;
    float centre[3] = {0, 0, 0};
    for (int i = 0; i < n; i++)
        for (int k = 0; k < 3; k++)
            centre[k] += side->vertices[i].xyz[k] / (float)n;
    float ref[3];
    for (int k = 0; k < 3; k++)
        ref[k] = side->vertices[0].xyz[k] - centre[k];
    float refLength = sqrtf(Dot(ref, ref));
    float keys[MAX_MESH_SIDE_VERTICES];
    for (int i = 0; i < n; i++) {
        float e[3], c[3];
        for (int k = 0; k < 3; k++)
            e[k] = side->vertices[i].xyz[k] - centre[k];
        float length = sqrtf(Dot(e, e));
        // a is refLength times the cosine of the angle between this corner and corner 0. A corner
        // lying on the centre has no direction and counts as 0.
        float a = length > 0.0f ? Dot(e, ref) / length : 0.0f;
        Cross(e, ref, c);
        // The sign of the cross product tells the two half turns apart. With refLength R the first
        // gives keys 0 to 2R and the second 2R to 4R, so keys rise through the full turn without
        // an arctangent: for R 1, quarter turns give 0, 1, 2 and 3.
        keys[i] = Dot(c, normal) >= 0.0f ? refLength - a : a + 3.0f * refLength;
    }
    // An insertion sort that moves each vertex along with its key. Equal keys keep their order, so
    // coinciding corners stay neighbours.
    for (int i = 1; i < n; i++) {
        ClientPolyVertex v = side->vertices[i];
        float key = keys[i];
        int j = i - 1;
        for (; j >= 0 && keys[j] > key; j--) {
            keys[j + 1] = keys[j];
            side->vertices[j + 1] = side->vertices[j];
        }
        keys[j + 1] = key;
        side->vertices[j + 1] = v;
    }
}

static void CL_BuildBrushMesh(const CollisionBrush *brush, const float *origin, int kind, const uint8_t *colour,
                              ShaderHandle shader) {
    int sides = brush->numSides;
    if (sides <= 0)
        return;
    BrushMesh *mesh = (BrushMesh *)calloc(1, sizeof(BrushMesh));
    SidePolygon *polygons = (SidePolygon *)calloc((size_t)sides, sizeof(SidePolygon));
    // free accepts null, so whichever allocation succeeded is released before the drop leaves the
    // function. The mesh is not linked yet, and the list never holds a half-made node.
    if (!mesh || !polygons) {
        free(mesh);
        free(polygons);
        Com_Error(ERROR_DROP, "CL_BuildTriggerMeshes: out of memory for %i sides", sides);
    }
    mesh->kind = kind;
    mesh->shader = shader;
    mesh->numSides = sides;
    mesh->sides = polygons;
    mesh->next = cl_meshes;
    cl_meshes = mesh;

    // A corner is where three side planes meet, so each triple i < j < k is tried once: a box has
    // 20 triples, of which 8 yield corners.
    for (int i = 0; i < sides; i++) {
        const CollisionPlane *pi = brush->sides[i].plane;
        for (int j = i + 1; j < sides; j++) {
            const CollisionPlane *pj = brush->sides[j].plane;
            for (int k = j + 1; k < sides; k++) {
                const CollisionPlane *pk = brush->sides[k].plane;
                float jk[3], ki[3], ij[3];
                Cross(pj->normal, pk->normal, jk);
                Cross(pk->normal, pi->normal, ki);
                Cross(pi->normal, pj->normal, ij);
                float d = Dot(pi->normal, jk);
                // A determinant near zero means the three planes share no single point, as with
                // two opposite faces of a box.
                if (fabsf(d) < 0.00001f)
                    continue;
                float p[3];
                // Cramer's rule for the common point. For the planes x = 64, y = 32 and z = 16, d
                // is 1 and the result is (64, 32, 16).
                for (int m = 0; m < 3; m++)
                    p[m] = (pi->dist * jk[m] + pj->dist * ki[m] + pk->dist * ij[m]) / d;
                bool outside = false;
                // Normals point outwards, so a point beyond another side's plane is no corner of
                // the brush. The tolerance of 0.1 keeps rounding from rejecting a point by the
                // very planes it was made from.
                for (int s = 0; s < sides && !outside; s++)
                    outside = Dot(brush->sides[s].plane->normal, p) - brush->sides[s].plane->dist > 0.1f;
                if (outside)
                    continue;
                // The entity's origin is added after the test, because the planes are in the
                // brush's own space.
                float q[3] = {p[0] + origin[0], p[1] + origin[1], p[2] + origin[2]};
                const int owners[3] = {i, j, k};
                for (int owner : owners) {
                    SidePolygon *side = &polygons[owner];
                    // A full side drops further corners. Where more than three planes meet,
                    // several triples give the same point and each takes a slot.
                    if (side->count >= MAX_MESH_SIDE_VERTICES)
                        continue;
                    ClientPolyVertex *v = &side->vertices[side->count++];
                    memcpy(v->xyz, q, sizeof(q));
                    CL_TexCoords(brush->sides[owner].plane->normal, q, v->st);
                    memcpy(v->modulate, colour, 4);
                }
            }
        }
    }
    // Ordering waits until every triple is done, since it needs the centre of the complete corner
    // set.
    for (int i = 0; i < sides; i++)
        CL_OrderSide(&polygons[i], brush->sides[i].plane->normal);
}

void CL_BuildTriggerMeshes(void) {
    CL_FreeTriggerMeshes();
    const uint32_t flags = CVAR_ARCHIVE | CVAR_ARCHIVE_ND;
    scr_triggers_draw = Cvar_Get("scr_triggers_draw", "0", flags);
    scr_clips_draw = Cvar_Get("scr_clips_draw", "0", flags);
    ConsoleVariable *triggerShader = Cvar_Get("scr_triggers_shader", "tcRenderShader", flags);
    ConsoleVariable *clipShader = Cvar_Get("scr_clips_shader", "tcRenderShader", flags);
    // The shader names are read just here, so changing those cvars shows at the next build, while
    // the two draw cvars are read for every scene.
    ShaderHandle triggerHandle = re.RegisterShader2D(triggerShader->string);
    ShaderHandle clipHandle = re.RegisterShader2D(clipShader->string);
    static const uint8_t triggerColour[4] = {0, 128, 0, 0}, clipColour[4] = {128, 0, 0, 0};

    const char *cursor = CM_EntityString();
    for (;;) {
        const char *token = Com_ParseToken(&cursor);
        // Both conditions are needed: an empty quoted string also gives an empty token but leaves
        // the cursor set.
        if (!token[0] && !cursor)
            break;
        if (token[0] != '{')
            Com_Error(ERROR_DROP, "mape is borked\n");
        float origin[3] = {0, 0, 0};
        // -1 marks an entity without a brush model. A value such as "*12" gives 12; model 0 is the
        // world and is excluded below.
        int model = -1;
        bool trigger = false;
        for (;;) {
            token = Com_ParseToken(&cursor);
            // Text that ends inside an entity would be read as empty tokens for ever.
            if (!token[0] && !cursor)
                Com_Error(ERROR_DROP, "mape is borked\n");
            if (token[0] == '}')
                break;
            if (!Y_stricmp(token, "model")) {
                token = Com_ParseToken(&cursor);
                if (token[0] == '*')
                    model = atoi(token + 1);
            }
            if (!Y_stricmp(token, "classname")) {
                token = Com_ParseToken(&cursor);
                if (Y_stristr(token, "trigger"))
                    trigger = true;
            }
            if (!Y_stricmp(token, "origin")) {
                token = Com_ParseToken(&cursor);
                // Numbers missing from the text leave their components at zero: "16 32" gives (16,
                // 32, 0).
                sscanf(token, "%f %f %f", &origin[0], &origin[1], &origin[2]);
            }
        }
        // The decision waits for the closing brace because the keys of an entity come in no fixed
        // order.
        if (model > 0 && model < cm.numSubModels && trigger) {
            const CollisionLeaf *leaf = &cm.cmodels[model].leaf;
            for (int i = 0; i < leaf->numLeafBrushes; i++) {
                int b = cm.leafbrushes[leaf->firstLeafBrush + i];
                if (b >= 0 && b < cm.numBrushes)
                    CL_BuildBrushMesh(&cm.brushes[b], origin, 0, triggerColour, triggerHandle);
            }
        }
    }
    static const float noOffset[3] = {0, 0, 0};
    // Clip brushes are found by their contents flag among all brushes, not through entities, and
    // therefore take no offset.
    for (int i = 0; i < cm.numBrushes; i++)
        if (cm.brushes[i].contents & CONTENTS_PLAYERCLIP_VIS)
            CL_BuildBrushMesh(&cm.brushes[i], noOffset, 1, clipColour, clipHandle);
}

void CL_AddTriggerMeshes(void) {
    if (!scr_triggers_draw || !scr_clips_draw)
        return;
    for (const BrushMesh *mesh = cl_meshes; mesh; mesh = mesh->next) {
        // Both kinds stay in the list whatever the cvars say, so switching one takes effect at the
        // next scene without a rebuild.
        if (!(mesh->kind == 0 ? scr_triggers_draw->integer : scr_clips_draw->integer))
            continue;
        // Sides that gained no corners are passed over. The cast relies on ClientPolyVertex and
        // PolyVertex having the same layout.
        for (int i = 0; i < mesh->numSides; i++)
            if (mesh->sides[i].count > 0)
                re.AddPolyToScene(mesh->shader, mesh->sides[i].count,
                                  (const PolyVertex *)mesh->sides[i].vertices, 1);
    }
}
