// Views: the camera transform and projection, culling, draw surfaces keyed by
// shader, entity, fog and light, the radix sort, the entity pass by type and the
// queued draw-surfaces command (and the back end's view set-up for it).
//
// [SECTION] keys and queues: R_QueueDrawSurface R_QueueLitSurface R_RadixSort R_SortLitSurfaces
// [SECTION] orientation and projection: R_SetViewerOrientation R_BuildProjection R_SetEntityOrientation
// [SECTION] culling: R_CullSphereInView R_CullLocalSphere R_CullModelBox R_CullSphereOrCapsule
// [SECTION] entities and views: R_AddEntitySurfaces R_DrawView RB_DrawSurfs
#include "renderer/tr_model.h"
#include "renderer/tr_world.h"

#include <math.h>

// A view is built in two halves joined by a queued command. In the front half, R_DrawView places
// the camera, lets world, polygons and entities append surfaces under packed sort keys, sorts its
// slice of the frame's array, draws a portal view first where one is found and queues copies of
// its state. In the back half, RB_DrawSurfs walks the sorted keys, changes matrix, fog and shader
// as the key fields change, and tessellates through a table indexed by surface kind. The front
// half shares tr_view; the back half shares rb_viewParms, rb_refdef, rb_entity and tess.
ViewGlobals tr_view;

namespace {
// The one scratch array for R_RadixSort, so a sort cannot run inside another. Its size is why the
// sort clamps its count.
DrawSurface sortScratch[MAX_DRAWSURFS];
// A queued surface is a pointer to an int holding its kind, so this static's address can be queued
// for many entities at once; which entity is meant comes from the sort key.
int         entitySurface = 10;   // the one-word entity surface: geometry from the current entity
// Set at the first overflow and never cleared, so the warning prints once and not for each dropped
// surface.
int         drawSurfsFullReported;
}  // namespace

// The rank becomes the top field of the sort key, and the back end uses it as an index into
// sortedShaders. It must therefore be the shader's current place in that array.
int R_ShaderSortIndex(ShaderHandle handle) { return R_GetShaderByHandle(handle)->sortRank; }

// A shader inserted at sorted place insertedAt moved every later one up by one:
// the keys queued this frame follow it.
void R_RekeyQueuedSurfaces(int insertedAt) {
    // Keys store a shader's place, not its handle, and the back end looks the place up only when
    // the command runs. With insertedAt 5, keys for places 5 and 6 become 6 and 7 while place 4
    // stays, so queued surfaces keep their shader. Relative order does not change, so slices and
    // lists that are already sorted stay sorted.
    SceneFrameData *s = tr_scene;
    if (!s)
        return;
    // One unit of the shader field. Adding it leaves the entity, fog and light bits below
    // untouched.
    const uint32_t step = 1u << QSORT_SHADERNUM_SHIFT;
    for (int i = 0; i < s->numDrawSurfs; i++)
        if ((int)(s->drawSurfs[i].sort >> QSORT_SHADERNUM_SHIFT) >= insertedAt)
            s->drawSurfs[i].sort += step;
    for (int i = 0; i < s->numLitSurfs; i++)
        if ((int)(s->litSurfs[i].sort >> QSORT_SHADERNUM_SHIFT) >= insertedAt)
            s->litSurfs[i].sort += step;
}

// [SECTION] keys and queues

namespace {
// Packs the fields so that plain unsigned order is draw order: shader first, then the lower
// fields, with the light flag in bit 0. The entity is not a parameter but comes from
// tr_view.shiftedEntityNum, so that must be set before anything is queued. Shader 3, entity 2, fog
// 1, flag 1 come back unchanged from R_SplitSortKey; fog 40 comes back as 0.
uint32_t R_MakeKey(int sortIndex, int fogNum, int dlightFlag) {
    // Fog numbers have five bits; a larger one would spill into the entity field.
    if (fogNum < 0 || fogNum > 31)
        fogNum = 0;
    // The casts keep the shifts unsigned, so a high shader index can reach the top bit without
    // signed overflow. Of the light flag just the lowest bit counts: 2 is stored as 0.
    return ((uint32_t)sortIndex << QSORT_SHADERNUM_SHIFT) | (uint32_t)tr_view.shiftedEntityNum |
           ((uint32_t)fogNum << QSORT_FOGNUM_SHIFT) | (uint32_t)(dlightFlag & 1);
}
}  // namespace

// Appends to the frame's shared array. The pointer is stored, not the surface, so the surface has
// to stay alive and in place until the back end has drawn the view.
void R_QueueDrawSurface(int *surface, int sortIndex, int fogNum, int dlightFlag) {
    SceneFrameData *s = tr_scene;
    // Overwriting the earliest slots would corrupt views already queued this frame.
    if (s->numDrawSurfs >= MAX_DRAWSURFS) {
        if (!drawSurfsFullReported) {
            drawSurfsFullReported = 1;
            ri.Print(PRINT_DEVELOPER, "WARNING: R_QueueDrawSurface: %i draw surfaces reached, further ones dropped\n",
                     MAX_DRAWSURFS);
        }
        return;
    }
    DrawSurface *ds = &s->drawSurfs[s->numDrawSurfs++];
    ds->sort = R_MakeKey(sortIndex, fogNum, dlightFlag);
    ds->surface = surface;
}

// Takes a slot from the frame-wide pool and links it at the end of the light's list. The tail
// pointer makes the append constant in time and keeps queue order, which the stable sort later
// preserves among equal keys. A full pool drops the surface without a message.
void R_QueueLitSurface(DynamicLight *light, int *surface, int sortIndex, int fogNum) {
    SceneFrameData *s = tr_scene;
    if (s->numLitSurfs >= MAX_LITSURFS)
        return;
    LitSurface *ls = &s->litSurfs[s->numLitSurfs++];
    // Bit 0 stays clear in lit keys. RB_DrawLitSurfaceLists relies on this for a start value that
    // no queued key can equal.
    ls->sort = R_MakeKey(sortIndex, fogNum, 0) & ~1u;
    ls->surface = surface;
    ls->next = nullptr;
    // An empty list is recognised by its null tail, so head and tail must be cleared together
    // whenever a light is reset or copied.
    if (light->tail)
        light->tail->next = ls;
    else
        light->head = ls;
    light->tail = ls;
}

// The inverse of R_MakeKey. The masks give the field widths: 4095 is twelve bits of entity, 31 is
// five bits of fog. The shader needs no mask because it occupies everything above its shift.
void R_SplitSortKey(uint32_t key, int *shaderIndex, int *entityNum, int *fogNum, int *dlightFlag) {
    *shaderIndex = (int)(key >> QSORT_SHADERNUM_SHIFT);
    *entityNum = (int)((key >> QSORT_REFENTITYNUM_SHIFT) & 4095);
    *fogNum = (int)((key >> QSORT_FOGNUM_SHIFT) & 31);
    *dlightFlag = (int)(key & 1);
}

// Sorts by key one byte at a time from the lowest, in linear time. Equal keys keep the order in
// which they were queued. A count of zero or less moves nothing.
void R_RadixSort(DrawSurface *surfs, int count) {
    if (count > MAX_DRAWSURFS)
        count = MAX_DRAWSURFS;
    DrawSurface *from = surfs, *to = sortScratch;
    for (int pass = 0; pass < 4; pass++) {
        // Counts how often each value of this byte occurs; the counts then give each value's first
        // slot.
        int counts[256] = {0};
        int shift = 8 * pass;
        for (int i = 0; i < count; i++)
            counts[(from[i].sort >> shift) & 255]++;
        // Running sums of the counts. If values 0, 1 and 2 occur 2, 0 and 3 times, their surfaces
        // start at slots 0, 2 and 2.
        int index[256];
        index[0] = 0;
        for (int i = 1; i < 256; i++)
            index[i] = index[i - 1] + counts[i - 1];
        // Reading front to back and advancing the slot keeps equal bytes in their earlier order.
        // The method depends on it: a pass over a higher byte must not disturb what the lower
        // bytes have settled.
        for (int i = 0; i < count; i++)
            to[index[(from[i].sort >> shift) & 255]++] = from[i];
        DrawSurface *t = from;
        from = to;
        to = t;
    }
    // Four passes end where they started.
}

// Groups a light's surfaces by key so that the back end can batch them. It relinks the existing
// nodes, and null and single-entry lists pass through unharmed.
void R_SortLitSurfaces(DynamicLight *light) {
    // Bottom-up merge sort of the list, stable, without extra storage.
    LitSurface *list = light->head;
    if (!list)
        return;
    // Each round merges neighbouring sorted runs of width nodes into runs twice as long. Five
    // nodes take three merges at width 1, two at width 2 and one at width 4; a round with a single
    // merge has joined the whole list and ends the loop.
    for (int width = 1;; width *= 2) {
        LitSurface *p = list, *head = nullptr, *tail = nullptr;
        int merges = 0;
        while (p) {
            merges++;
            LitSurface *q = p;
            int psize = 0;
            // Moves q past the first run to where the second begins. Near the end of the list the
            // run can be shorter than width, so psize holds its real length.
            for (int i = 0; i < width && q; i++) {
                psize++;
                q = q->next;
            }
            int qsize = width;
            while (psize > 0 || (qsize > 0 && q)) {
                LitSurface *e;
                if (psize == 0) {
                    e = q;
                    q = q->next;
                    qsize--;
                } else if (qsize == 0 || !q || p->sort <= q->sort) {
                    // Taken when the second run is used up or p's key is not greater. Taking p on
                    // a tie is what makes the sort stable.
                    e = p;
                    p = p->next;
                    psize--;
                } else {
                    e = q;
                    q = q->next;
                    qsize--;
                }
                if (tail)
                    tail->next = e;
                else
                    head = e;
                tail = e;
            }
            // The second run is finished, so q stands at the first node of the next pair.
            p = q;
        }
        // The last node may still link to a neighbour from the former order; without this cut the
        // list could loop. tail is set here because the list was not empty.
        tail->next = nullptr;
        list = head;
        if (merges <= 1) {
            // Both ends are stored, since R_QueueLitSurface appends through tail and a stale one
            // would link new nodes into the middle.
            light->head = head;
            light->tail = tail;
            return;
        }
    }
}

// [SECTION] orientation and projection

namespace {
// Element (row r, column c) lies at index c * 4 + r. The result is written while the inputs are
// still being read, so out must not be the same array as a or b.
void MatrixMultiply4(const float *a, const float *b, float *out) {
    // Column-major storage; out = a x b as row-by-column products.
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            out[c * 4 + r] = a[0 * 4 + r] * b[c * 4 + 0] + a[1 * 4 + r] * b[c * 4 + 1] + a[2 * 4 + r] * b[c * 4 + 2] +
                             a[3 * 4 + r] * b[c * 4 + 3];
}
// Turns the game's axes into the eye axes of OpenGL: forward x becomes -z, left y becomes -x, up z
// becomes y. The point (10, 2, 3) becomes (-2, 3, -10).
const float axisFlip[16] = {0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};

// The plane through point, with its front on the side the normal points to. Normal (1, 0, 0)
// through (5, 2, 0) gives dist 5. Plane_SetSignBits receives nothing but the plane, so it runs
// after the normal is stored.
void SetPlane(CollisionPlane *plane, const float normal[3], const float *point) {
    Vec3_Copy(normal, plane->normal);
    plane->dist = Vec3_Dot(normal, point);
    plane->type = 3;
    Plane_SetSignBits(plane);
}
}  // namespace

// Builds the world-to-eye matrix from the camera's origin and axes, and fills view->world, the
// identity orientation used for world geometry. R_SetEntityOrientation multiplies by
// view->world.modelMatrix, so this has to run before it for the same view.
void R_SetViewerOrientation(ViewParameters *view) {
    Orientation *o = &view->orientation;
    Vec3_Copy(o->origin, o->viewOrigin);
    float viewMatrix[16];
    // The camera axes go into the rows, so multiplying a point by the matrix takes its dot product
    // with each axis.
    for (int i = 0; i < 3; i++) {
        viewMatrix[i * 4] = o->axis[0][i];
        viewMatrix[i * 4 + 1] = o->axis[1][i];
        viewMatrix[i * 4 + 2] = o->axis[2][i];
        viewMatrix[i * 4 + 3] = 0;
    }
    // The translation is the camera's origin measured along its own axes. With the camera at (100,
    // 0, 0) and identity axes this is -100, so a point at x 110 comes out 10 units forward.
    viewMatrix[12] = -Vec3_Dot(o->origin, o->axis[0]);
    viewMatrix[13] = -Vec3_Dot(o->origin, o->axis[1]);
    viewMatrix[14] = -Vec3_Dot(o->origin, o->axis[2]);
    viewMatrix[15] = 1;
    MatrixMultiply4(axisFlip, viewMatrix, o->modelMatrix);
    // Clearing leaves the world orientation with a zero origin; just its axes, view origin and
    // matrix need setting afterwards.
    memset(&view->world, 0, sizeof(view->world));
    Axis_Clear(view->world.axis);
    Vec3_Copy(o->origin, view->world.viewOrigin);
    memcpy(view->world.modelMatrix, o->modelMatrix, sizeof(o->modelMatrix));
}

// Fills the horizontal and vertical terms and, if asked, the four side planes. The depth terms
// stay zero here: R_DrawView sets them once the visible bounds are known. Both fields of view must
// be above zero, because their tangents are divisors.
void R_BuildProjection(ViewParameters *view, float zProj, int computeFrustum) {
    // The sideways shift of the eye for stereo. It stays zero for a mono view and when the
    // separation is zero, which also avoids the division.
    float s = 0;
    if (r_stereoSeparation->value != 0) {
        if (view->stereoFrame == STEREO_LEFT)
            s = zProj / r_stereoSeparation->value;
        else if (view->stereoFrame == STEREO_RIGHT)
            s = -zProj / r_stereoSeparation->value;
    }
    // Half the angle in radians is fov * pi / 360. At 90 degrees the tangent is 1, so the half
    // extent equals zProj and the scale in m[0] or m[5] is 1.
    float ymax = zProj * tanf(view->fovY * (float)Y_PI / 360.0f);
    float xmax = zProj * tanf(view->fovX * (float)Y_PI / 360.0f);
    float *m = view->projectionMatrix;
    memset(m, 0, sizeof(view->projectionMatrix));
    m[0] = 2 * zProj / (2 * xmax);
    // m[8] grows with depth and m[12] is constant. For a point zProj in front of the eye they
    // cancel, so it lands at the same place for both eyes, while nearer and farther points shift
    // apart.
    m[8] = 2 * s / (2 * xmax);
    m[12] = 2 * zProj * s / (2 * xmax);
    m[5] = 2 * zProj / (2 * ymax);
    // Makes clip w the distance in front of the eye, the divisor for perspective.
    m[11] = -1;
    if (!computeFrustum)
        return;
    const Orientation *o = &view->orientation;
    float origin[3], normal[3];
    // The side planes pass through the shifted eye. Their normals point into the view, so a
    // negative distance means outside, which the cull functions rely on. There is no near or far
    // plane among them.
    Vec3_MA(o->origin, s, o->axis[1], origin);
    // Dividing by this length gives a unit normal, needed because culling compares plane distances
    // with radii. With xmax and zProj both 64 and no shift, the length is about 90.5 and the
    // normal is 0.707 forward plus 0.707 left: the right edge of the view.
    float L = sqrtf((xmax + s) * (xmax + s) + zProj * zProj);
    for (int i = 0; i < 3; i++)
        normal[i] = o->axis[0][i] * (xmax + s) / L + o->axis[1][i] * zProj / L;
    SetPlane(&view->frustum[0], normal, origin);
    float R = sqrtf((xmax - s) * (xmax - s) + zProj * zProj);
    for (int i = 0; i < 3; i++)
        normal[i] = o->axis[0][i] * (xmax - s) / R - o->axis[1][i] * zProj / R;
    SetPlane(&view->frustum[1], normal, origin);
    // The vertical pair has no stereo shift, so one length serves both. Plane 2 leans up and
    // bounds the bottom edge; plane 3 leans down and bounds the top.
    float T = sqrtf(ymax * ymax + zProj * zProj);
    for (int i = 0; i < 3; i++)
        normal[i] = o->axis[0][i] * ymax / T + o->axis[2][i] * zProj / T;
    SetPlane(&view->frustum[2], normal, origin);
    for (int i = 0; i < 3; i++)
        normal[i] = o->axis[0][i] * ymax / T - o->axis[2][i] * zProj / T;
    SetPlane(&view->frustum[3], normal, origin);
}

// Combines the entity's origin and axes with the view's world matrix, and expresses the camera
// position along the entity's axes. The result goes to out, so front and back end can both use it
// without touching tr_view.
void R_SetEntityOrientation(const SceneEntity *ent, const ViewParameters *view, Orientation *out) {
    Vec3_Copy(ent->e.origin, out->origin);
    for (int i = 0; i < 3; i++)
        Vec3_Copy(ent->e.axis[i], out->axis[i]);
    float glMatrix[16] = {out->axis[0][0], out->axis[0][1], out->axis[0][2], 0, out->axis[1][0], out->axis[1][1],
                          out->axis[1][2], 0, out->axis[2][0], out->axis[2][1], out->axis[2][2], 0,
                          out->origin[0],  out->origin[1],  out->origin[2],  1};
    MatrixMultiply4(view->world.modelMatrix, glMatrix, out->modelMatrix);
    float delta[3];
    Vec3_Subtract(view->orientation.origin, out->origin, delta);
    float k = 1;
    // For scaled axes the dot products are divided by the length of axis 0, giving distances in
    // world units. Axis (2, 0, 0) and delta (10, 0, 0) give 20 * 0.5 = 10. One factor serves the
    // three axes, so the scale has to be uniform; a zero-length axis keeps the factor at 1.
    if (ent->e.axesUnnormalized) {
        float length = Vec3_Length(out->axis[0]);
        if (length != 0)
            k = 1 / length;
    }
    for (int i = 0; i < 3; i++)
        out->viewOrigin[i] = Vec3_Dot(delta, out->axis[i]) * k;
}

// Works in tr_view.orientation, so the entity's orientation must have been stored there first.
// Scaled axes scale the point with them.
void R_LocalPointToWorld(const float local[3], float world[3]) {
    const Orientation *o = &tr_view.orientation;
    for (int i = 0; i < 3; i++)
        world[i] = local[0] * o->axis[0][i] + local[1] * o->axis[1][i] + local[2] * o->axis[2][i] + o->origin[i];
}

// The same rotation without the origin, as a direction has no position. The result is not
// renormalised, so scaled axes change its length.
void R_LocalNormalToWorld(const float local[3], float world[3]) {
    const Orientation *o = &tr_view.orientation;
    for (int i = 0; i < 3; i++)
        world[i] = local[0] * o->axis[0][i] + local[1] * o->axis[1][i] + local[2] * o->axis[2][i];
}

// Takes src as a point with w 1, which is why column 3 of the model matrix is added unscaled. The
// eye-space position is returned too.
void R_ModelToClip(const float src[3], const float *modelMatrix, const float *projectionMatrix, float eye[4],
                   float dst[4]) {
    for (int i = 0; i < 4; i++)
        eye[i] = src[0] * modelMatrix[i] + src[1] * modelMatrix[4 + i] + src[2] * modelMatrix[8 + i] + modelMatrix[12 + i];
    for (int i = 0; i < 4; i++)
        dst[i] = eye[0] * projectionMatrix[i] + eye[1] * projectionMatrix[4 + i] + eye[2] * projectionMatrix[8 + i] +
                 eye[3] * projectionMatrix[12 + i];
}

// Clip w must not be zero. x and y are normalised to -1..1 but depth to 0..1. Window coordinates
// count from the viewport's own corner and are rounded to whole pixels: x 0.5 with w 1 in a 640
// wide viewport gives 480.
void R_ClipToWindow(const float clip[4], const ViewParameters *view, float normalized[4], float window[2]) {
    normalized[0] = clip[0] / clip[3];
    normalized[1] = clip[1] / clip[3];
    normalized[2] = (clip[2] + clip[3]) / (2 * clip[3]);
    window[0] = 0.5f * (1 + normalized[0]) * view->viewportWidth;
    window[1] = 0.5f * (1 + normalized[1]) * view->viewportHeight;
    window[0] = (float)(int)(window[0] + 0.5f);
    window[1] = (float)(int)(window[1] + 0.5f);
}

// [SECTION] culling

int R_CullSphereInView(const float point[3], float radius) {
    // The answer with culling off is "partly visible", so no caller is told that an object is
    // outside, nor that it needs no clipping.
    if (r_nocull->integer)
        return CULL_CLIP;
    bool mightClip = false;
    for (int i = 0; i < 4; i++) {
        const CollisionPlane *f = &tr_view.viewParms.frustum[i];
        float dist = Vec3_Dot(point, f->normal) - f->dist;
        // Wholly behind one plane is enough to reject. For radius 10, a distance of -12 rejects,
        // -3 marks the sphere as clipped, and 25 leaves this plane without effect. A sphere off a
        // corner of the view can pass as clipped although it is not visible, which costs time but
        // loses nothing.
        if (dist < -radius)
            return CULL_OUT;
        if (dist <= radius)
            mightClip = true;
    }
    return mightClip ? CULL_CLIP : CULL_IN;
}

// The centre is moved to world space but the radius is not scaled, so for a scaled entity the
// caller has to pass it in world units.
int R_CullLocalSphere(const float point[3], float radius) {
    float world[3];
    R_LocalPointToWorld(point, world);
    return R_CullSphereInView(world, radius);
}

int R_CullModelBox(const float bounds[2][3]) {
    if (r_nocull->integer)
        return CULL_CLIP;
    float corners[8][3];
    for (int i = 0; i < 8; i++) {
        // The three low bits of i choose minimum or maximum for x, y and z. Corner 5 (binary 101)
        // is maximum x, minimum y, maximum z.
        float v[3] = {bounds[i & 1][0], bounds[(i >> 1) & 1][1], bounds[(i >> 2) & 1][2]};
        R_LocalPointToWorld(v, corners[i]);
    }
    bool anyBack = false;
    for (int i = 0; i < 4; i++) {
        const CollisionPlane *f = &tr_view.viewParms.frustum[i];
        bool front = false, back = false;
        for (int j = 0; j < 8; j++) {
            // A corner exactly on the plane counts as behind, so a box that merely touches a plane
            // from outside is rejected.
            if (Vec3_Dot(corners[j], f->normal) > f->dist)
                front = true;
            else
                back = true;
        }
        // With every corner behind one plane the whole box is, since a box is convex.
        if (!front)
            return CULL_OUT;
        if (back)
            anyBack = true;
    }
    return anyBack ? CULL_CLIP : CULL_IN;
}

// A null p2 makes this a plain sphere test at p1. Distance to a plane changes linearly along the
// segment, so testing the two ends is enough to know about everything between them.
int R_CullSphereOrCapsule(const float p1[3], const float p2[3], float radius) {
    if (r_nocull->integer)
        return CULL_CLIP;
    bool mightClip = false;
    for (int i = 0; i < 4; i++) {
        const CollisionPlane *f = &tr_view.viewParms.frustum[i];
        float d1 = Vec3_Dot(p1, f->normal) - f->dist;
        float d2 = p2 ? Vec3_Dot(p2, f->normal) - f->dist : d1;
        // Both ends must be out behind the same plane. Ends that are out behind different planes
        // may still have a visible middle.
        if (d1 < -radius && d2 < -radius)
            return CULL_OUT;
        if (d1 <= radius || d2 <= radius)
            mightClip = true;
    }
    return mightClip ? CULL_CLIP : CULL_IN;
}

// [SECTION] entities and views

void R_AddEntitySurfaces(void) {
    // Runs once per view, nested portal views included. It leaves the current entity, its number
    // and its shifted number in tr_view for the code that queues and culls.
    ViewParameters *view = &tr_view.viewParms;
    for (int i = 0; i < tr_refdef.numEntities; i++) {
        SceneEntity *ent = &tr_refdef.entities[i];
        tr_view.currentEntity = ent;
        tr_view.currentEntityNum = i;
        // The index into tr_refdef.entities, already in key position, where R_MakeKey picks it up.
        // The back end splits it out again and indexes its own copy of the same scene.
        tr_view.shiftedEntityNum = i << QSORT_REFENTITYNUM_SHIFT;
        ent->needDlights = 0;
        // First-person entities are hidden in portal and mirror views. Third-person ones are the
        // opposite case: personalSkip keeps them out of the direct view, so players see their own
        // body just in mirrors and portals.
        if ((ent->e.renderFlags & RF_FIRST_PERSON) && view->isPortal)
            continue;
        bool personalSkip = (ent->e.renderFlags & RF_THIRD_PERSON) && !view->isPortal;
        switch (ent->e.reType) {
        // Draws nothing itself. R_PortalViewFromSurface searches for these entities to find the
        // camera that belongs to a portal surface.
        case RT_PORTALSURFACE:
            break;
        case RT_SPRITE:
        case RT_BEAM:
        case RT_RAIL_CORE:
        case RT_RAIL_RINGS:
        case RT_LIGHTNING: {
            if (personalSkip)
                break;
            int fogNum = 0;
            // Fog volumes belong to the world, so a scene without one uses fog 0, and so does the
            // crosshair. Other entities are tested with a box of their radius: origin z 100 with
            // radius 8 spans 92 to 108.
            if (!(tr_refdef.flags & RDF_NOWORLDMODEL) && !(ent->e.renderFlags & RF_CROSSHAIR)) {
                float mins[3], maxs[3];
                for (int k = 0; k < 3; k++) {
                    mins[k] = ent->e.origin[k] - ent->e.radius;
                    maxs[k] = ent->e.origin[k] + ent->e.radius;
                }
                fogNum = R_FogForBox(mins, maxs, 1);
            }
            R_QueueDrawSurface(&entitySurface, R_ShaderSortIndex(ent->e.shaderHandle), fogNum, 0);
            break;
        }
        case RT_MODEL: {
            // Must come before the model's surfaces are added, as the local cull functions read
            // tr_view.orientation.
            R_SetEntityOrientation(ent, view, &tr_view.orientation);
            ModelRecord *model = R_ModelForHandle(ent->e.model);
            tr_view.currentModel = model;
            switch (model->type) {
            case MODEL_MD3:
                R_AddMD3Surfaces(ent);
                break;
            case MODEL_MDR:
                R_MDRAddAnimSurfaces(ent);
                break;
            case MODEL_IQM:
                R_AddIQMSurfaces(ent);
                break;
            case MODEL_BRUSH:
                R_CollectSubmodelSurfaces(ent);
                break;
            case MODEL_BAD:
                // A model that failed to load is still shown, through the shared entity surface
                // with shader place 0 and no fog. The calls for the other model types receive no
                // skip flag, just the entity that carries it.
                if (!personalSkip)
                    R_QueueDrawSurface(&entitySurface, 0, 0, 0);
                break;
            default:
                ri.Error(ERROR_DROP, "R_AddEntitySurfaces: Bad modeltype");
            }
            break;
        }
        default:
            ri.Error(ERROR_DROP, "R_AddEntitySurfaces: Bad reType");
        }
    }
}

namespace {
constexpr GLenum DEBUG_LINE_LOOP = 0x0002, DEBUG_POLYGON = 0x0009;

// Bits 0, 1 and 2 of color switch red, green and blue, so 5 is magenta. points holds packed x, y,
// z triples. The fill is blended additively.
void R_DebugPolygon(int color, int numPoints, const float *points) {
    GL_State(GLS_DEPTHMASK_TRUE | GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE);
    yglColor3f((float)(color & 1), (float)((color >> 1) & 1), (float)((color >> 2) & 1));
    yglBegin(DEBUG_POLYGON);
    for (int i = 0; i < numPoints; i++)
        yglVertex3fv(points + 3 * i);
    yglEnd();
    // The outline over everything.
    yglDepthRange(0, 0);
    yglColor3f(1, 1, 1);
    yglBegin(DEBUG_LINE_LOOP);
    for (int i = 0; i < numPoints; i++)
        yglVertex3fv(points + 3 * i);
    yglEnd();
    // Back to the full depth range, or everything drawn afterwards would also end up in front.
    yglDepthRange(0, 1);
}
}  // namespace

// These polygons are drawn at once and not queued. The command list is flushed first so that they
// land on top of the scene and not beneath it.
void R_DrawDebugOverlay(void) {
    R_FlushCommandList();
    GL_Bind(tr_whiteImage);
    GL_SetCulling(CT_FRONT_SIDED);
    ri.CM_DrawDebugPolygons(R_DebugPolygon);
}

// The order matters: orientation and projection first, then world and polygons, then the far
// distance from the visible bounds, then entities, sorting, portals and the command. A portal
// surface makes this function call itself one level deep.
void R_DrawView(ViewParameters *parms) {
    SceneFrameData *s = tr_scene;
    tr_view.viewCount++;
    // Views of a frame share one array; the view owns the slice from here up to the count reached
    // once its entities are in.
    parms->firstDrawSurf = s->numDrawSurfs;
    parms->frameSceneNum = tr.frameSceneNum;
    parms->frameCount = tr.frameCount;
    // Work goes on in the copy in tr_view, because culling, keys and portal code read it there.
    // The caller's parms receive just the three fields above.
    tr_view.viewParms = *parms;
    ViewParameters *view = &tr_view.viewParms;
    R_SetViewerOrientation(view);
    R_BuildProjection(view, r_zproj->value, 1);

    R_AddWorldSurfaces(view);
    R_CollectScenePolys();
    float zNear = r_znear->value;
    if (tr_refdef.flags & RDF_NOWORLDMODEL) {
        view->zFar = 2048;
    } else {
        // The far plane reaches the farthest corner of the visible bounds. Squares are compared so
        // that one root is enough: from the origin, a corner at (300, 400, 0) gives 250000 and
        // zFar 500.
        float farthest = 0;
        for (int i = 0; i < 8; i++) {
            float v[3] = {view->visBounds[i & 1][0], view->visBounds[(i >> 1) & 1][1], view->visBounds[(i >> 2) & 1][2]};
            float d[3];
            Vec3_Subtract(v, view->orientation.origin, d);
            float distSq = Vec3_Dot(d, d);
            if (distSq > farthest)
                farthest = distSq;
        }
        view->zFar = sqrtf(farthest);
    }
    float *m = view->projectionMatrix;
    float depth = view->zFar - zNear;
    m[2] = 0;
    m[6] = 0;
    // Maps zNear to depth -1 and zFar to +1. With 4 and 2048 the terms are about -1.0039 and
    // -8.0157: at distance 4, clip z is 4.0157 - 8.0157 = -4 with w 4, hence -1. Equal distances
    // would divide by zero and take the fixed values.
    m[10] = depth != 0 ? -(view->zFar + zNear) / depth : -1;
    m[14] = depth != 0 ? -2 * view->zFar * zNear / depth : 0;
    if (r_drawentities->integer)
        R_AddEntitySurfaces();

    int total = s->numDrawSurfs < MAX_DRAWSURFS ? s->numDrawSurfs : MAX_DRAWSURFS;
    // Fixed before portals are handled, because a nested view appends its own surfaces behind this
    // slice and they must not be drawn here.
    int n = total - view->firstDrawSurf;
    if (n >= 1) {
        R_RadixSort(s->drawSurfs + view->firstDrawSurf, n);
        // Portal surfaces sort first; their views are queued before this one.
        if (R_DrawPortalSurfaces(view, n))
            return;
    }
    // Sorting comes last, when the lists are complete. The light array belongs to this view, so
    // nested views do not add to it once they have their own copies.
    if (r_dlightMode->integer && view->numDlights)
        for (int i = 0; i < view->numDlights; i++)
            R_SortLitSurfaces(&view->dlights[i]);

    // Without command space the view is dropped. Its surfaces stay in the array, harmless because
    // no command refers to them.
    DrawSurfsCommand *cmd = (DrawSurfsCommand *)R_ReserveCommandSpace(sizeof(DrawSurfsCommand));
    if (!cmd)
        return;
    cmd->commandId = RC_DRAW_SURFS;
    // Scene and view are copied by value: the globals will describe other views by the time the
    // command runs. drawSurfs is just a pointer, so the array has to stay untouched until then.
    cmd->refdef = tr_refdef;
    cmd->refdef.dlights = view->dlights;   // a nested view draws with its own copies
    cmd->viewParms = *view;
    cmd->drawSurfs = s->drawSurfs + view->firstDrawSurf;
    cmd->numDrawSurfs = n > 0 ? n : 0;
    if (r_debugSurface->integer)
        R_DrawDebugOverlay();
}

// [SECTION] back end: RB_DrawSurfs RB_DrawSortedSurfaces

namespace {
// A packed MD3 normal: azimuth in the high byte, zenith in the low one, 256ths of a turn.
void R_DecodeMD3Normal(int16_t packed, float out[3]) {
    // The angles are bytes and the sine table has 1024 steps a turn, hence the factor 4; the
    // cosine is the sine a quarter turn (256 steps) on. Both bytes at 64 give azimuth and zenith
    // 90 degrees, the normal (0, 1, 0). The unsigned cast stops a negative value from spreading
    // its sign into the shift.
    int a = ((uint16_t)packed >> 8) * 4, z = ((uint16_t)packed & 255) * 4;
    float sinA = tr_sinTable[a & 1023], cosA = tr_sinTable[(a + 256) & 1023];
    float sinZ = tr_sinTable[z & 1023], cosZ = tr_sinTable[(z + 256) & 1023];
    out[0] = cosA * sinZ;
    out[1] = sinA * sinZ;
    out[2] = cosZ;
}
}  // namespace

// Blends two key frames into xyz and normal, one entry per vertex. backLerp is the share of the
// old frame: 0 shows the new one alone. The fourth component of each output is left as it was.
void R_LerpMD3Vertexes(const MD3Surface *surf, int frame, int oldFrame, float backLerp, float (*xyz)[4],
                       float (*normal)[4]) {
    // Frame numbers wrap, so frame 7 of a five-frame model reads frame 2 and no number reaches
    // outside the vertex data.
    frame = R_PositiveModulo(frame, surf->numFrames);
    oldFrame = R_PositiveModulo(oldFrame, surf->numFrames);
    const MD3Vertex *base = (const MD3Vertex *)((const byte *)surf + surf->ofsXyzNormals);
    const MD3Vertex *nv = base + (size_t)frame * surf->numVerts, *ov = base + (size_t)oldFrame * surf->numVerts;
    for (int i = 0; i < surf->numVerts; i++) {
        float n[3];
        R_DecodeMD3Normal(nv[i].normal, n);
        // A still model needs no second decode or blend, just the scale from 64ths of a unit.
        if (frame == oldFrame) {
            for (int k = 0; k < 3; k++)
                xyz[i][k] = nv[i].xyz[k] * (1.0f / 64);
        } else {
            float o[3];
            R_DecodeMD3Normal(ov[i].normal, o);
            for (int k = 0; k < 3; k++) {
                // The factors fold the 1/64 scale into the blend. Old 640, new 1280 and backLerp
                // 0.25 give 2.5 + 15 = 17.5.
                xyz[i][k] = ov[i].xyz[k] * (backLerp / 64) + nv[i].xyz[k] * ((1 - backLerp) / 64);
                n[k] = o[k] * backLerp + n[k] * (1 - backLerp);
            }
            // A blend of two unit normals is shorter than one, so it is stretched back, using the
            // fast approximate root.
            float scale = Y_FastInverseSqrt(Vec3_Dot(n, n));
            Vec3_Scale(n, scale, n);
        }
        Vec3_Copy(n, normal[i]);
    }
}


namespace {

ViewParameters rb_viewParms;   // of the draw-surfaces command being executed
SceneRecord    rb_refdef;
float          rb_normals[SHADER_MAX_VERTEXES][4];
float          rb_texCoords[SHADER_MAX_VERTEXES][2];   // skinning writes plain pairs

// Skinning fills rb_texCoords from 0 for every surface, while tess interleaves two coordinate sets
// per vertex. This copies the pairs into set 0 at the batch's position.
void RB_TakeTexCoords(int base, int count) {
    for (int i = 0; i < count; i++) {
        tess.texCoords[base + i][0][0] = rb_texCoords[i][0];
        tess.texCoords[base + i][0][1] = rb_texCoords[i][1];
    }
}

// Surface indexes count from the surface's own first vertex, so base shifts them to where its
// vertexes lie in the batch. With base 100, triangle 0 1 2 becomes 100 101 102. Room is not
// checked here; callers run RB_CheckOverflow first.
void RB_AddIndexes(const int32_t *triangles, int count, int base) {
    for (int i = 0; i < count; i++)
        tess.indexes[tess.numIndexes + i] = (uint32_t)(triangles[i] + base);
    tess.numIndexes += count;
}

void RB_SkinMDRSurface(const MDRSurface *surf, const SceneEntity *ent) {
    RB_CheckOverflow(surf->numVerts, 3 * surf->numTriangles);
    const MDRHeader *h = (const MDRHeader *)((const byte *)surf + surf->ofsHeader);
    // Read after RB_CheckOverflow, which may draw the batch and start an empty one. A position
    // taken earlier would then be stale.
    int base = tess.numVertexes;
    RB_AddIndexes((const int32_t *)((const byte *)surf + surf->ofsTriangles), 3 * surf->numTriangles, base);
    R_SkinMDRVertexes(surf, h, ent->e.frame, ent->e.oldFrame, ent->e.backLerp, tess.xyz + base, rb_normals + base,
                      rb_texCoords);
    RB_TakeTexCoords(base, surf->numVerts);
    // No vertex colours come from the skinning call here, so they are set to opaque white.
    memset(tess.surfaceColors + base, 255, 4 * (size_t)surf->numVerts);
    tess.numVertexes += surf->numVerts;
}

void RB_SkinIQMSurface(const IQMSurface *surf, const SceneEntity *ent) {
    const IQMData *d = surf->data;
    RB_CheckOverflow(surf->numVertexes, 3 * surf->numTriangles);
    int base = tess.numVertexes;
    // These indexes count across the whole model, so the surface's first vertex is subtracted.
    // With firstVertex 500 and base 20 the shift is -480, and index 503 becomes 23.
    RB_AddIndexes(d->triangles + 3 * surf->firstTriangle, 3 * surf->numTriangles, base - surf->firstVertex);
    R_SkinIQMVertexes(surf, ent->e.frame, ent->e.oldFrame, ent->e.backLerp, tess.xyz + base, rb_normals + base,
                      rb_texCoords, tess.surfaceColors + base);
    RB_TakeTexCoords(base, surf->numVertexes);
    tess.numVertexes += surf->numVertexes;
}

// Table entries receive nothing but the surface pointer, so animated kinds find their frame
// numbers here. It must be set before an entity's surfaces are tessellated.
const SceneEntity *rb_entity;   // of the surfaces being tessellated

void RB_SurfacePoly(const void *surface) {
    const ScenePoly *poly = (const ScenePoly *)surface;
    // Fewer than three points enclose no triangle; leaving early also keeps the index count below
    // from going negative.
    if (poly->numVerts < 3)
        return;
    RB_CheckOverflow(poly->numVerts, 3 * (poly->numVerts - 2));
    int base = tess.numVertexes;
    for (int i = 0; i < poly->numVerts; i++) {
        Vec3_Copy(poly->verts[i].xyz, tess.xyz[base + i]);
        tess.texCoords[base + i][0][0] = poly->verts[i].st[0];
        tess.texCoords[base + i][0][1] = poly->verts[i].st[1];
        memcpy(tess.surfaceColors[base + i], poly->verts[i].modulate, 4);
    }
    // A fan around the first point: five points give 0 1 2, 0 2 3 and 0 3 4. This fills the
    // outline correctly when the polygon is convex.
    for (int i = 0; i < poly->numVerts - 2; i++) {
        tess.indexes[tess.numIndexes++] = base;
        tess.indexes[tess.numIndexes++] = base + i + 1;
        tess.indexes[tess.numIndexes++] = base + i + 2;
    }
    tess.numVertexes += poly->numVerts;
    tess.lastSurfaceType = SF_POLY;
}

void RB_SurfaceMD3(const void *surface) {
    const MD3Surface *surf = (const MD3Surface *)surface;
    const SceneEntity *ent = rb_entity;
    RB_CheckOverflow(surf->numVerts, 3 * surf->numTriangles);
    int base = tess.numVertexes;
    RB_AddIndexes((const int32_t *)((const byte *)surf + surf->ofsTriangles), 3 * surf->numTriangles, base);
    R_LerpMD3Vertexes(surf, ent->e.frame, ent->e.oldFrame, ent->e.backLerp, tess.xyz + base, tess.normal + base);
    // Texture coordinates are stored once for the surface, not per frame, so they are copied
    // without blending. The offsets count in bytes from the surface's start.
    const float *st = (const float *)((const byte *)surf + surf->ofsSt);
    for (int i = 0; i < surf->numVerts; i++) {
        tess.texCoords[base + i][0][0] = st[2 * i];
        tess.texCoords[base + i][0][1] = st[2 * i + 1];
    }
    memset(tess.surfaceColors + base, 255, 4 * (size_t)surf->numVerts);
    tess.numVertexes += surf->numVerts;
    tess.lastSurfaceType = SF_MD3;
}

void RB_SurfaceMDR(const void *surface) {
    RB_SkinMDRSurface((const MDRSurface *)surface, rb_entity);
    tess.lastSurfaceType = SF_MDR;
}

void RB_SurfaceIQM(const void *surface) {
    RB_SkinIQMSurface((const IQMSurface *)surface, rb_entity);
    tess.lastSurfaceType = SF_IQM;
}

void RB_TakeDrawVertex(int at, const DrawVertex *v) {
    Vec3_Copy(v->xyz, tess.xyz[at]);
    Vec3_Copy(v->normal, tess.normal[at]);
    tess.texCoords[at][0][0] = v->st[0];
    tess.texCoords[at][0][1] = v->st[1];
    tess.texCoords[at][1][0] = v->lightmap[0];
    tess.texCoords[at][1][1] = v->lightmap[1];
    memcpy(tess.surfaceColors[at], v->color, 4);
}

void RB_SurfaceFace(const void *surface) {
    const FaceSurface *face = (const FaceSurface *)surface;
    // A nonzero answer means the surface will be drawn from the world buffer, and nothing may be
    // added to tess for it.
    if (R_QueueWorldBufferSurface(face->vboItemIndex, face->dlightBits))
        return;
    RB_CheckOverflow(face->numPoints, face->numIndices);
    int base = tess.numVertexes;
    const int *indexes = (const int *)((const byte *)face + face->ofsIndices);
    RB_AddIndexes(indexes, face->numIndices, base);
    for (int i = 0; i < face->numPoints; i++) {
        const FacePoint *p = &face->points[i];
        Vec3_Copy(p->xyz, tess.xyz[base + i]);
        // Curved-looking faces bring a normal per point, four floats apart; a flat one uses its
        // plane's normal for every point.
        const float *n = face->normals ? face->normals + 4 * i : face->plane.normal;
        Vec3_Copy(n, tess.normal[base + i]);
        tess.texCoords[base + i][0][0] = p->st[0];
        tess.texCoords[base + i][0][1] = p->st[1];
        tess.texCoords[base + i][1][0] = p->lightmap[0];
        tess.texCoords[base + i][1][1] = p->lightmap[1];
        memcpy(tess.surfaceColors[base + i], p->color, 4);
    }
    tess.numVertexes += face->numPoints;
    // Lights gather over the batch, so the mask covers each light that touches one or more of its
    // surfaces.
    tess.dlightMask |= (uint32_t)face->dlightBits;
    tess.lastSurfaceType = SF_FACE;
}

void RB_SurfaceTriangles(const void *surface) {
    const TriangleSurface *tri = (const TriangleSurface *)surface;
    if (R_QueueWorldBufferSurface(tri->vboItemIndex, tri->dlightBits))
        return;
    RB_CheckOverflow(tri->numVerts, tri->numIndexes);
    int base = tess.numVertexes;
    RB_AddIndexes(tri->indexes, tri->numIndexes, base);
    for (int i = 0; i < tri->numVerts; i++)
        RB_TakeDrawVertex(base + i, &tri->verts[i]);
    tess.numVertexes += tri->numVerts;
    tess.dlightMask |= (uint32_t)tri->dlightBits;
    tess.lastSurfaceType = SF_TRIANGLES;
}

}  // namespace

// Turns distance into the error limit that RB_SurfaceGrid compares rows and columns with. The
// distance is measured along the view direction, to the near side of the mesh, and is at least 1.
// With an error setting of 250, distance 600 and radius 100, the limit is 250 / 500 = 0.5. Coming
// closer raises it, so more rows and columns stay.
float R_GridDetailThreshold(const GridSurface *grid, const float origin[3], const float axis[3][3],
                            const float viewPosition[3], const float forward[3]) {
    float world[3];
    for (int k = 0; k < 3; k++)
        world[k] = origin[k] + grid->localOrigin[0] * axis[0][k] + grid->localOrigin[1] * axis[1][k] +
                   grid->localOrigin[2] * axis[2][k];
    float delta[3];
    Vec3_Subtract(world, viewPosition, delta);
    float d = fabsf(Vec3_Dot(delta, forward)) - grid->meshRadius;
    float threshold = r_lodCurveError->value / (d > 1 ? d : 1);
    return threshold < 0 ? 0 : threshold;
}

namespace {

// A grid at the detail its distance allows: columns and rows whose error is above
// the threshold are dropped (neighbouring grids share errors, so their edges drop
// the same vertexes), in chunks of rows so a large grid spans batches.
void RB_SurfaceGrid(const void *surface) {
    const GridSurface *grid = (const GridSurface *)surface;
    // While the world loads there is no viewer to measure from. The setting itself then serves as
    // the limit, which equals the finest detail a distance of 1 or less would give.
    bool baking = grid->vboItemIndex && tr.worldMapLoading;
    float threshold = r_lodCurveError->value < 0 ? 0 : r_lodCurveError->value;
    if (!baking)
        threshold = R_GridDetailThreshold(grid, tr_shading.origin, tr_shading.axis, tr_shading.viewPosition,
                                          tr_shading.viewAxis[0]);
    // From the buffer only at the detail it was baked with, so that the picture
    // (and a light pass drawn over it) is what the distance gives.
    int item = !baking && R_GridKeepsBakedDetail(grid, threshold) ? grid->vboItemIndex : 0;
    if (R_QueueWorldBufferSurface(item, grid->dlightBits))
        return;
    tess.dlightMask |= (uint32_t)grid->dlightBits;
    int columns[MAX_RENDER_GRID_SIZE], rows[MAX_RENDER_GRID_SIZE];
    // The first and last row and column stay at any distance, so the outline never shrinks. With
    // inner errors 0.2, 0.9, 0.2 and limit 0.5, columns 0, 1, 3 and 4 of five remain.
    int lodWidth = 0, lodHeight = 0;
    for (int i = 0; i < grid->width; i++)
        if (i == 0 || i == grid->width - 1 || grid->widthLodError[i] <= threshold)
            columns[lodWidth++] = i;
    for (int j = 0; j < grid->height; j++)
        if (j == 0 || j == grid->height - 1 || grid->heightLodError[j] <= threshold)
            rows[lodHeight++] = j;
    int used = 0;
    while (used < lodHeight - 1) {
        // How many rows the free vertexes hold, and how many strips between rows the free indexes
        // hold. A chunk of n rows needs n - 1 strips: 10 rows and 20 strips allow a chunk of 9,
        // while 30 rows and 20 strips allow 20.
        int vrows = (SHADER_MAX_VERTEXES - tess.numVertexes) / lodWidth;
        int irows = (SHADER_MAX_INDEXES - tess.numIndexes) / (6 * lodWidth);
        int chunk = vrows > irows ? irows : vrows - 1;
        // A chunk of one row would add vertexes and no triangles: flush first.
        if (vrows < 2 || irows < 1 || chunk < 2) {
            // After the flush the loop tries again with an empty batch and relies on that having
            // room for a chunk. The new batch needs this grid's light bits again.
            RB_EndSurface();
            RB_BeginBatch(tess.shader, tess.fogIndex);
            tess.dlightMask |= (uint32_t)grid->dlightBits;
            continue;
        }
        // The last chunk is cut to the rows that remain. The loop condition leaves two or more, so
        // it still forms triangles.
        if (chunk > lodHeight - used)
            chunk = lodHeight - used;
        int base = tess.numVertexes;
        for (int r = 0; r < chunk; r++)
            for (int c = 0; c < lodWidth; c++)
                RB_TakeDrawVertex(base + r * lodWidth + c, &grid->verts[rows[used + r] * grid->width + columns[c]]);
        for (int r = 0; r + 1 < chunk; r++)
            for (int c = 0; c + 1 < lodWidth; c++) {
                uint32_t v = base + r * lodWidth + c;
                // Two triangles per cell, sharing the diagonal. For four columns, the cell at 0
                // gives 0 4 1 and 1 4 5.
                const uint32_t quad[6] = {v, v + lodWidth, v + 1, v + 1, v + lodWidth, v + lodWidth + 1};
                memcpy(tess.indexes + tess.numIndexes, quad, sizeof(quad));
                tess.numIndexes += 6;
            }
        tess.numVertexes += chunk * lodWidth;
        // The last row of a chunk is sent again as the first of the next, or a gap would open
        // between them. Ten rows in chunks of four advance through 3, 6 and 9, and 9 ends the
        // loop.
        used += chunk - 1;
    }
    tess.lastSurfaceType = SF_GRID;
}

// Adds no geometry to the batch. The flare is registered here and drawn by R_DrawFlares after the
// view's surfaces.
void RB_SurfaceFlare(const void *surface) {
    const FlareSurface *flare = (const FlareSurface *)surface;
    if (r_flares->integer)
        R_AddFlare(surface, tess.fogIndex, flare->origin, flare->color, flare->normal);
}

// What the stage evaluation reads of the view being drawn.
void RB_ShadeView(const ViewParameters *view, const SceneRecord *refdef) {
    // Runs once per view, before surfaces. The fog pointer is cleared so that the former view's
    // fog is not carried over.
    Vec3_Copy(view->orientation.origin, tr_shading.viewPosition);
    for (int i = 0; i < 3; i++)
        Vec3_Copy(view->orientation.axis[i], tr_shading.viewAxis[i]);
    tr_shading.isMirror = view->isMirror;
    tr_shading.isPortalView = view->isPortal;
    tr_shading.zFar = view->zFar;
    tr_shading.frameSceneNum = view->frameSceneNum;
    tr_shading.sceneTimeMsec = refdef->time;
    memcpy(tr_shading.text, refdef->text, sizeof(tr_shading.text));
    tr_shading.fog = nullptr;
}

// ... and of the entity and orientation its surfaces are drawn in.
void RB_ShadeEntity(const SceneEntity *ent, const Orientation *o, bool isWorld) {
    // Copies everything per entity, so it runs when the entity changes and not per surface. It
    // reads the lights from rb_refdef, which RB_DrawSurfs must have filled first.
    Vec3_Copy(o->origin, tr_shading.origin);
    for (int i = 0; i < 3; i++)
        Vec3_Copy(o->axis[i], tr_shading.axis[i]);
    Vec3_Copy(o->viewOrigin, tr_shading.viewOrigin);
    memcpy(tr_shading.modelMatrix, o->modelMatrix, sizeof(tr_shading.modelMatrix));
    tr_shading.hasEntity = 1;
    tr_shading.isWorld = isWorld;
    const refEntity *e = &ent->e;
    tr_shading.renderfx = e->renderFlags;
    tr_shading.nonNormalizedAxes = e->axesUnnormalized;
    tr_shading.entityAxis0Length = Vec3_Length(e->axis[0]);
    memcpy(tr_shading.shaderRGBA, e->shaderColor, 4);
    tr_shading.shaderTexCoord[0] = e->shaderTexCoord[0];
    tr_shading.shaderTexCoord[1] = e->shaderTexCoord[1];
    Vec3_Copy(ent->ambientLight, tr_shading.ambientLight);
    memcpy(tr_shading.ambientLightBytes, ent->ambientLightInt, 4);
    Vec3_Copy(ent->directedLight, tr_shading.directedLight);
    Vec3_Copy(ent->lightDir, tr_shading.lightDir);
    Vec3_Copy(ent->shadowLightDir, tr_shading.shadowLightDir);
    tr_shading.shadowPlaneZ = e->shadowPlaneZ;
    tr_shading.entityType = e->reType;
    Vec3_Copy(e->origin, tr_shading.entityOrigin);
    Vec3_Copy(e->oldOrigin, tr_shading.entityOldOrigin);
    tr_shading.entityRadius = e->radius;
    tr_shading.entityRotation = e->rotation;
    // At most the first 32 lights are passed on to shading.
    int count = rb_refdef.numDlights < 32 ? rb_refdef.numDlights : 32;
    tr_shading.numDlights = count;
    for (int i = 0; i < count; i++) {
        const DynamicLight *dl = &rb_refdef.dlights[i];
        float d[3];
        Vec3_Subtract(dl->origin, o->origin, d);
        // Moves the light into the entity's space by its offset along the entity's axes. For an
        // entity at (100, 0, 0) turned a quarter left, a light at (110, 20, 0) has offset (10, 20,
        // 0) and becomes (20, -10, 0).
        for (int k = 0; k < 3; k++)
            tr_shading.dlights[i].origin[k] = Vec3_Dot(d, o->axis[k]);
        Vec3_Copy(dl->color, tr_shading.dlights[i].color);
        tr_shading.dlights[i].radius = dl->radius;
        tr_shading.dlights[i].additive = dl->additive;
    }
}

// The fog of a batch: the world's fog volume of that number, none without a world.
ShaderFog rb_fog;
// Shading sees the fog through a pointer to the single rb_fog, so a pending batch must be drawn
// before this overwrites it. Number 0 means no fog, and out-of-range numbers are treated the same.
void RB_ShadeFog(int fogNum) {
    const WorldData *world = R_CurrentWorld();
    tr_shading.fog = nullptr;
    if (fogNum <= 0 || !world || fogNum >= world->numFogs || !world->fogs)
        return;
    const WorldFog *f = &world->fogs[fogNum];
    memcpy(rb_fog.colorInt, &f->colorInt, 4);
    memcpy(rb_fog.color, f->color, sizeof(rb_fog.color));
    rb_fog.tcScale = f->tcScale;
    rb_fog.hasSurface = f->hasSurface;
    memcpy(rb_fog.surface, f->surface, sizeof(rb_fog.surface));
    tr_shading.fog = &rb_fog;
}

// The first int of any surface is its kind, which selects the table entry. A kind outside the
// table is ignored.
void RB_TessellateSurface(int *surface) {
    int kind = *surface;
    if (kind < 0 || kind >= SF_NUM_SURFACE_TYPES)
        return;
    // Only world surfaces join a batch drawn from the world buffer.
    if (tess.worldBufferBatch && kind != SF_FACE && kind != SF_GRID && kind != SF_TRIANGLES)
        R_EndWorldBufferBatch();
    rb_surfaceTable[kind](surface);
}

}  // namespace

// The surface kinds of the scene, model and world code.
void R_FillSurfaceTable(void) {
    // Has to run before anything is tessellated. Kinds that are not assigned here keep the entry
    // they had.
    rb_surfaceTable[SF_FACE] = RB_SurfaceFace;
    rb_surfaceTable[SF_GRID] = RB_SurfaceGrid;
    rb_surfaceTable[SF_TRIANGLES] = RB_SurfaceTriangles;
    rb_surfaceTable[SF_POLY] = RB_SurfacePoly;
    rb_surfaceTable[SF_MD3] = RB_SurfaceMD3;
    rb_surfaceTable[SF_MDR] = RB_SurfaceMDR;
    rb_surfaceTable[SF_IQM] = RB_SurfaceIQM;
    rb_surfaceTable[SF_FLARE] = RB_SurfaceFlare;
    rb_surfaceTable[SF_WORLD_BUFFER] = RB_SurfaceWorldBuffer;
}

namespace {

// Each view light's lit surfaces, added onto what the opaque pass left (depth
// equal); the light moves into every entity's space in turn.
void RB_DrawLitSurfaceLists(void) {
    // Pending surfaces belong to the normal pass, so they are drawn before lightPass changes how
    // batches are shaded.
    if (tess.numIndexes)
        RB_EndSurface();
    R_UnbindWorldBuffers();
    double startTime = backEnd.floatTime;
    tess.lightPass = 1;
    for (int l = 0; l < rb_viewParms.numDlights; l++) {
        DynamicLight *dl = &rb_viewParms.dlights[l];
        if (!dl->head)
            continue;
        tess.light = dl;
        // Bit 0 is clear in lit keys, so none equals this value and the first surface always opens
        // a batch.
        uint32_t oldKey = 0xFFFFFFFFu;
        // Reset for each light: even if the entity stays the same, the new light still has to be
        // moved into its space.
        int oldEntity = -1;
        for (const LitSurface *ls = dl->head; ls; ls = ls->next) {
            if (ls->sort == oldKey) {
                RB_TessellateSurface(ls->surface);
                continue;
            }
            int shaderIndex, entityNum, fogNum, unused;
            R_SplitSortKey(ls->sort, &shaderIndex, &entityNum, &fogNum, &unused);
            Shader *shader =
                shaderIndex < tr_shaders.numShaders ? tr_shaders.sortedShaders[shaderIndex] : tr_defaultShader;
            // The batch so far was built for the old matrix, fog and shader, so it is drawn before
            // they change.
            if (tess.numIndexes)
                RB_EndSurface();
            oldKey = ls->sort;
            if (entityNum != oldEntity) {
                oldEntity = entityNum;
                // Starts from the world orientation and replaces it for models alone, because
                // sprites and beams are built in world positions. Entity numbers beyond the scene
                // fall back to the world entity.
                Orientation o = rb_viewParms.world;
                const SceneEntity *ent = &tr_view.worldEntity;
                bool isWorld = true;
                if (entityNum != REFENTITYNUM_WORLD && entityNum < rb_refdef.numEntities) {
                    ent = &rb_refdef.entities[entityNum];
                    isWorld = false;
                    if (ent->e.reType == RT_MODEL)
                        R_SetEntityOrientation(ent, &rb_viewParms, &o);
                }
                yglLoadMatrixf(o.modelMatrix);
                RB_ShadeEntity(ent, &o, isWorld);
                R_DlightsToLocal(1, dl, &o);
                rb_entity = ent;
            }
            RB_ShadeFog(fogNum);
            RB_BeginBatch(shader, fogNum);
            RB_TessellateSurface(ls->surface);
        }
        if (tess.numIndexes)
            RB_EndSurface();
    }
    tess.lightPass = 0;
    tess.light = nullptr;
    // Marks the lists as done. RB_LitListsPending then answers false, so a view draws them once,
    // whether that happened among its surfaces or at its end.
    rb_viewParms.numDlights = 0;
    backEnd.floatTime = startTime;
    R_UnbindPrograms();
    yglLoadMatrixf(rb_viewParms.world.modelMatrix);
}

bool RB_LitListsPending(void) { return r_dlightMode->integer && rb_viewParms.numDlights > 0; }

}  // namespace

// Walks the sorted surfaces and flushes when a key field changes, so state is loaded once per run
// of equal keys. With no surfaces it still leaves the world matrix loaded.
void RB_DrawSortedSurfaces(const DrawSurface *surfs, int count) {
    double startTime = backEnd.floatTime;
    backEnd.pc.surfaces += count;
    yglMatrixMode(GL_MODELVIEW);
    yglLoadMatrixf(rb_viewParms.world.modelMatrix);
    if (count < 1)
        return;
    uint32_t oldKey = 0xFFFFFFFFu;
    int oldEntity = -1, depthHack = 0;
    const SceneEntity *ent = nullptr;
    const Shader *prevShader = nullptr;
    for (int i = 0; i < count; i++) {
        const DrawSurface *ds = &surfs[i];
        // The same key means the same shader, entity and fog, so the surface joins the batch
        // directly. The ent test covers a first key that happens to equal the start value.
        if (ds->sort == oldKey && ent) {
            RB_TessellateSurface(ds->surface);
            continue;
        }
        int shaderIndex, entityNum, fogNum, dlight;
        R_SplitSortKey(ds->sort, &shaderIndex, &entityNum, &fogNum, &dlight);
        Shader *shader = shaderIndex < tr_shaders.numShaders ? tr_shaders.sortedShaders[shaderIndex] : tr_defaultShader;
        // The exclusive or leaves the bits that differ and the mask drops the entity field, so a
        // change of shader, fog or light bit passes this test. Entity changes are handled further
        // down.
        if ((ds->sort ^ oldKey) & ~(4095u << QSORT_REFENTITYNUM_SHIFT) || !shader->entityMergable || !ent) {
            if (tess.numIndexes)
                RB_EndSurface();
            // The lights go onto the opaque surfaces, before anything blended over them.
            if (RB_LitListsPending() && prevShader && prevShader->sort < SS_FOG && shader->sort >= SS_FOG) {
                // Lit surfaces come from the whole view, so they need the full depth range. The
                // narrowed one is put back for the entity being drawn.
                if (depthHack)
                    yglDepthRange(0, 1);
                RB_DrawLitSurfaceLists();
                if (depthHack)
                    yglDepthRange(0, 0.3);
                // The light pass loaded other matrices and shading values. An impossible entity
                // number forces the next step to load them again.
                oldEntity = -1;
            }
            RB_ShadeFog(fogNum);
            RB_BeginSurface(shader, fogNum);
        }
        prevShader = shader;
        oldKey = ds->sort;
        if (entityNum != oldEntity) {
            if (tess.numIndexes)
                RB_EndSurface();
            RB_BeginSurface(shader, fogNum);
            oldEntity = entityNum;
            bool hack = false;
            if (entityNum != REFENTITYNUM_WORLD && entityNum < rb_refdef.numEntities) {
                ent = &rb_refdef.entities[entityNum];
                Orientation o;
                R_SetEntityOrientation(ent, &rb_viewParms, &o);
                // These entities use the nearest 30 percent of the depth range, so they do not
                // sink into walls close to the camera. The range is changed only when the need for
                // it changes.
                hack = (ent->e.renderFlags & RF_DEPTHHACK) != 0;
                // Entity surfaces other than models carry world positions.
                if (ent->e.reType != RT_MODEL)
                    o = rb_viewParms.world;
                yglLoadMatrixf(o.modelMatrix);
                RB_ShadeEntity(ent, &o, false);
            } else {
                ent = &tr_view.worldEntity;
                yglLoadMatrixf(rb_viewParms.world.modelMatrix);
                RB_ShadeEntity(ent, &rb_viewParms.world, true);
            }
            rb_entity = ent;
            if (hack != (depthHack != 0)) {
                yglDepthRange(0, hack ? 0.3 : 1);
                depthHack = hack;
            }
        }
        RB_TessellateSurface(ds->surface);
    }
    // The loop draws a batch when the next one starts, so the last one is still waiting here.
    if (tess.numIndexes)
        RB_EndSurface();
    backEnd.floatTime = startTime;
    yglLoadMatrixf(rb_viewParms.world.modelMatrix);
    if (depthHack)
        yglDepthRange(0, 1);
}

namespace {

// Viewport, scissor, projection and the portal clip plane of a view; culling
// swaps with the mirror flag of each view.
void RB_SetViewAndClipPlane(const ViewParameters *v) {
    yglViewport(v->viewportX, v->viewportY, v->viewportWidth, v->viewportHeight);
    yglScissor(v->scissorX, v->scissorY, v->scissorWidth, v->scissorHeight);
    yglMatrixMode(GL_PROJECTION);
    yglLoadMatrixf(v->projectionMatrix);
    yglMatrixMode(GL_MODELVIEW);
    // The clip plane of a portal view in view space: it keeps what lies beyond
    // the portal.
    if (v->isPortal) {
        const CollisionPlane *p = &v->portalPlane;
        double plane[4];
        // Expresses the plane along the camera's forward, left and up axes; plane[3] is the
        // camera's signed distance from it. With normal (1, 0, 0), dist 50 and the camera at x 40
        // looking along x, it is -10, so points at least 10 units ahead are kept.
        for (int i = 0; i < 3; i++)
            plane[i] = Vec3_Dot(v->orientation.axis[i], p->normal);
        plane[3] = Vec3_Dot(p->normal, v->orientation.origin) - p->dist;
        // OpenGL transforms a clip plane by the matrix loaded when it is given, so the axis flip
        // takes it into eye space. This replaces the model-view matrix, and callers must load
        // their own afterwards.
        yglLoadMatrixf(axisFlip);
        yglClipPlane(GL_CLIP_PLANE0, plane);
        yglEnable(GL_CLIP_PLANE0);
    } else {
        yglDisable(GL_CLIP_PLANE0);
    }
    // Marks the remembered culling mode as unknown, because the same mode means the other face in
    // a mirror view.
    glState.faceCulling = -1;
}

}  // namespace

// The back end's part of a view: viewport, scissor, projection, the grey clear
// of flag 0x4, the depth clear and the sorted surfaces.
const void *RB_DrawSurfs(const void *data) {
    const DrawSurfsCommand *cmd = (const DrawSurfsCommand *)data;
    // Geometry left from an earlier command must be drawn with the earlier view's settings.
    if (tess.numIndexes)
        RB_EndSurface();
    rb_viewParms = cmd->viewParms;
    rb_refdef = cmd->refdef;
    RB_ShadeView(&rb_viewParms, &rb_refdef);
    const ViewParameters *v = &rb_viewParms;
    backEnd.refdefTime = cmd->refdef.time;
    backEnd.floatTime = cmd->refdef.floatTime;
    backEnd.projection2D = 0;
    RB_SetViewAndClipPlane(v);
    yglLoadMatrixf(v->world.modelMatrix);
    uint32_t clearBits = GL_DEPTH_BUFFER_BIT;
    if (cmd->refdef.flags & RDF_CLEAR_GREY) {
        // A grey that climbs with the low byte of the time and starts over every 256 milliseconds:
        // time 128 gives about 0.5.
        float grey = (cmd->refdef.time & 255) / 255.0f;
        yglClearColor(grey, grey, grey, 1);
        clearBits |= GL_COLOR_BUFFER_BIT;
    }
    // Shadow volumes count in the stencil buffer from a clean start per view.
    if (cg_shadows->integer == 2)
        clearBits |= GL_STENCIL_BUFFER_BIT;
    // OpenGL clears the depth buffer only while depth writes are on, and the last batch may have
    // switched them off.
    GL_State(GLS_DEPTHMASK_TRUE);
    yglClear(clearBits);
    const int viewport[4] = {v->viewportX, v->viewportY, v->viewportWidth, v->viewportHeight};
    RB_TakeFlareView(v->orientation.origin, v->world.modelMatrix, v->projectionMatrix, viewport, v->frameCount,
                     v->frameSceneNum, v->isPortal, cmd->refdef.time);
    RB_DrawSortedSurfaces(cmd->drawSurfs, cmd->numDrawSurfs);
    RB_DarkenShadowedPixels();
    R_DrawFlares();
    // Still pending when no opaque surface was followed by a blended one. The view is set up again
    // because the shadow and flare steps in between may have changed matrices and state.
    if (RB_LitListsPending()) {
        backEnd.projection2D = 0;
        RB_SetViewAndClipPlane(v);
        RB_DrawLitSurfaceLists();
    }
    // The address of the next command. Sizes are rounded up to a multiple of 8, as (1001 + 7) & ~7
    // = 1008, which must match how space was reserved.
    return (const byte *)data + ((sizeof(DrawSurfsCommand) + 7) & ~7);
}

// [SECTION] portals: R_PlaneForSurface R_PortalSurfaceOffscreen R_PortalViewFromSurface R_DrawPortalSurfaces

namespace {

// The plane of a surface in its entity's space: a face's own plane, the first
// triangle of a soup or of a scene polygon; any other kind faces +x through the origin.
void R_PlaneForSurface(const int *surface, float normal[3], float *dist) {
    Vec4 plane = {1, 0, 0, 0};
    bool found = false;
    switch (*surface) {
    case SF_FACE: {
        const FaceSurface *face = (const FaceSurface *)surface;
        Vec3_Copy(face->plane.normal, plane);
        plane[3] = face->plane.dist;
        found = true;
        break;
    }
    case SF_TRIANGLES: {
        const TriangleSurface *tri = (const TriangleSurface *)surface;
        // The first three indexes are read, so a soup with fewer has no plane to offer.
        if (tri->numIndexes >= 3) {
            const int *i = tri->indexes;
            found = Plane_FromPoints(plane, tri->verts[i[0]].xyz, tri->verts[i[1]].xyz, tri->verts[i[2]].xyz);
        }
        break;
    }
    case SF_POLY: {
        const ScenePoly *poly = (const ScenePoly *)surface;
        if (poly->numVerts >= 3)
            found = Plane_FromPoints(plane, poly->verts[0].xyz, poly->verts[1].xyz, poly->verts[2].xyz);
        break;
    }
    default:
        break;
    }
    // Points on one line give no plane. The default is written again because the failed attempt
    // may have altered it.
    if (!found) {
        plane[0] = 1;
        plane[1] = plane[2] = plane[3] = 0;
    }
    Vec3_Copy(plane, normal);
    *dist = plane[3];
}

// What the off-screen test keeps of the tessellated surface for the scissor.
struct PortalScreenBounds {
    int   numVertexes;
    // They start inverted, mins at 1 and maxs at -1, so the first usable point sets both.
    float mins[2], maxs[2];   // normalized device coordinates
};

// Tessellates the surface in its orientation o and answers whether it is out of
// sight: every point beyond one side of the view, or no triangle facing the camera.
// shortest: the least squared distance from the camera to a triangle's first point.
// The tessellator is left empty, its batch fields as they were.
bool R_PortalSurfaceOffscreen(const int *surface, Shader *shader, int fogNum, const SceneEntity *ent,
                              const Orientation *o, const float planeNormal[3], float *shortest,
                              PortalScreenBounds *bounds) {
    const ViewParameters *view = &tr_view.viewParms;
    // The front end borrows the back end's tessellator for this test, so the batch fields and the
    // current entity are kept and put back at the end.
    Shader *savedShader = tess.shader;
    int savedFog = tess.fogIndex, savedAllow = tess.allowWorldBuffer, savedLast = tess.lastSurfaceType;
    uint32_t savedMask = tess.dlightMask;
    ShaderStage **savedStages = tess.stages;
    int savedStageCount = tess.stageCount, savedBatch = tess.worldBufferBatch;
    double savedTime = tess.batchTime;
    const SceneEntity *savedEntity = rb_entity;

    RB_BeginBatch(shader, fogNum);
    // The vertexes are read back below, so they must be written to tess and not be drawn from the
    // world buffer.
    tess.allowWorldBuffer = 0;
    rb_entity = ent;
    int kind = *surface;
    // Entity quads and flares have side effects of their own and no plane.
    if (kind == SF_FACE || kind == SF_GRID || kind == SF_TRIANGLES || kind == SF_POLY || kind == SF_MD3 ||
        kind == SF_MDR || kind == SF_IQM)
        rb_surfaceTable[kind](surface);

    bool offscreen = true;
    unsigned andBits = ~0u;
    bounds->numVertexes = tess.numVertexes;
    bounds->mins[0] = bounds->mins[1] = 1;
    bounds->maxs[0] = bounds->maxs[1] = -1;
    for (int i = 0; i < tess.numVertexes; i++) {
        float eye[4], clip[4];
        R_ModelToClip(tess.xyz[i], o->modelMatrix, view->projectionMatrix, eye, clip);
        // Two bits per axis record the sides a point lies beyond: 1 and 2 for x, 4 and 8 for y, 16
        // and 32 for depth. The bits shared by all points survive in andBits: 1 and 5 leave 1, so
        // the surface is wholly off one side.
        unsigned bits = 0;
        for (int k = 0; k < 3; k++) {
            if (clip[k] < -clip[3])
                bits |= 1u << (2 * k);
            else if (clip[k] > clip[3])
                bits |= 2u << (2 * k);
        }
        andBits &= bits;
        if (clip[3] > 0) {
            for (int k = 0; k < 2; k++) {
                // Limiting to w before dividing keeps the result within -1..1 even for points far
                // outside.
                float v = clip[k] < -clip[3] ? -clip[3] : clip[k] > clip[3] ? clip[3] : clip[k];
                v /= clip[3];
                if (v < bounds->mins[k])
                    bounds->mins[k] = v;
                if (v > bounds->maxs[k])
                    bounds->maxs[k] = v;
            }
        } else {
            // Behind the eye: the sides it lies outside of open the bounds fully.
            if (bits & 1)
                bounds->mins[0] = -1;
            if (bits & 2)
                bounds->maxs[0] = 1;
            if (bits & 4)
                bounds->mins[1] = -1;
            if (bits & 8)
                bounds->maxs[1] = 1;
        }
    }
    // Without vertexes andBits would still have every bit set, and there would be nothing to see
    // either way. Off-screen surfaces leave shortest as the caller set it.
    if (tess.numVertexes > 0 && !andBits) {
        int facing = 0;
        *shortest = 1e30f;
        for (int i = 0; i + 2 < tess.numIndexes; i += 3) {
            uint32_t first = tess.indexes[i];
            float d[3];
            Vec3_Subtract(tess.xyz[first], o->viewOrigin, d);
            float distSq = Vec3_Dot(d, d);
            if (distSq < *shortest)
                *shortest = distSq;
            // Scene polygons carry no vertex normals: theirs is the plane's.
            const float *n = kind == SF_POLY ? planeNormal : tess.normal[first];
            // d runs from the camera to the triangle, so a negative product means the normal
            // points back at the camera. Point (10, 0, 0) seen from the origin with normal (-1, 0,
            // 0) gives -10 and counts as facing.
            if (Vec3_Dot(d, n) < 0)
                facing++;
        }
        offscreen = facing == 0;
    }

    tess.numIndexes = tess.numVertexes = 0;
    tess.shader = savedShader;
    tess.fogIndex = savedFog;
    tess.allowWorldBuffer = savedAllow;
    tess.lastSurfaceType = savedLast;
    tess.dlightMask = savedMask;
    tess.stages = savedStages;
    tess.stageCount = savedStageCount;
    tess.worldBufferBatch = savedBatch;
    tess.batchTime = savedTime;
    rb_entity = savedEntity;
    return offscreen;
}

struct PortalFrame {
    float origin[3];
    float axis[3][3];
};

// A point or a direction re-expressed from the surface frame into the camera frame.
void R_PortalPoint(const float in[3], const PortalFrame *surface, const PortalFrame *camera, float out[3]) {
    // Measures the point along the surface's axes and lays the same amounts along the camera's.
    // For a mirror at x 100 facing +x, an eye at 150 measures 50 along the normal and lands at 50,
    // its reflection.
    float local[3], moved[3] = {0, 0, 0};
    Vec3_Subtract(in, surface->origin, local);
    for (int i = 0; i < 3; i++)
        Vec3_MA(moved, Vec3_Dot(local, surface->axis[i]), camera->axis[i], moved);
    Vec3_Add(moved, camera->origin, out);
}

// Directions take no origin. The sum is kept in a local array, so out may be the same array as in.
void R_PortalVector(const float in[3], const PortalFrame *surface, const PortalFrame *camera, float out[3]) {
    float moved[3] = {0, 0, 0};
    for (int i = 0; i < 3; i++)
        Vec3_MA(moved, Vec3_Dot(in, surface->axis[i]), camera->axis[i], moved);
    Vec3_Copy(moved, out);
}

// NaN-safe: a module's polygon may hold any floats.
float R_ClampUnit(float v) { return v >= -1 ? (v <= 1 ? v : 1) : -1; }

}  // namespace

// Returns 1 when the surface led to a view and 0 when the caller should go on looking.
// tr_view.viewParms is the same before and after, as the nested view's changes are undone.
int R_PortalViewFromSurface(int *surface, int entityNum, Shader *shader, int fogNum) {
    ViewParameters *view = &tr_view.viewParms;
    // One level of nesting is the limit; two facing mirrors would otherwise recurse without end.
    if (view->isPortal) {
        ri.Print(PRINT_DEVELOPER, "WARNING: recursive mirror/portal found\n");
        return 0;
    }
    // From 2 up the setting turns off mirrors as well; at 1 it stops portals alone, in the test
    // further down.
    if (r_noportals->integer >= 2)
        return 0;
    R_SetViewerOrientation(view);
    const SceneEntity *ent = &tr_view.worldEntity;
    Orientation o = view->world;
    bool worldSurface = true;
    if (entityNum != REFENTITYNUM_WORLD && entityNum < tr_refdef.numEntities) {
        ent = &tr_refdef.entities[entityNum];
        if (ent->e.reType == RT_MODEL) {
            R_SetEntityOrientation(ent, view, &o);
            worldSurface = false;
        }
    }
    float localNormal[3], dist;
    R_PlaneForSurface(surface, localNormal, &dist);
    float shortest = 0;
    PortalScreenBounds screen;
    if (R_PortalSurfaceOffscreen(surface, shader, fogNum, ent, &o, localNormal, &shortest, &screen))
        return 0;

    float normal[3];
    Vec3_Copy(localNormal, normal);
    if (!worldSurface) {
        for (int i = 0; i < 3; i++)
            normal[i] = localNormal[0] * o.axis[0][i] + localNormal[1] * o.axis[1][i] + localNormal[2] * o.axis[2][i];
        // The plane's distance moves with the entity: local distance 8 along x on an entity at x
        // 100 becomes 108.
        dist += Vec3_Dot(normal, o.origin);
    }

    const SceneEntity *portal = nullptr;
    for (int i = 0; i < tr_refdef.numEntities; i++) {
        const SceneEntity *e = &tr_refdef.entities[i];
        if (e->e.reType != RT_PORTALSURFACE)
            continue;
        // The first portal entity within 64 units of the plane, on either side, is taken as
        // belonging to the surface.
        float d = Vec3_Dot(e->e.origin, normal) - dist;
        if (d > 64 || d < -64)
            continue;
        portal = e;
        break;
    }
    // A portal entity whose two positions are exactly equal asks for a mirror. In other cases
    // oldOrigin is where the remote camera stands.
    bool mirror = portal && portal->e.origin[0] == portal->e.oldOrigin[0] &&
                  portal->e.origin[1] == portal->e.oldOrigin[1] && portal->e.origin[2] == portal->e.oldOrigin[2];
    if (!mirror) {
        // A portal beyond its shader's range is not drawn. Both sides are squared, so range 256
        // compares with 65536. Mirrors have no such limit.
        float range = shader->portalAlphaRange;
        if (shortest > range * range || r_noportals->integer == 1 || !portal)
            return 0;
    }

    PortalFrame surf, camera;
    Vec3_Copy(normal, surf.axis[0]);
    Vec3_Perpendicular(surf.axis[1], surf.axis[0]);
    Vec3_Cross(surf.axis[0], surf.axis[1], surf.axis[2]);
    // The normal times dist is the point of the plane nearest the world origin. A mirror can use
    // any point of the plane, as both frames share it.
    Vec3_Scale(normal, dist, surf.origin);
    if (mirror) {
        camera = surf;
        // Turning one axis round while keeping the other two makes the mapping a reflection.
        Vec3_Scale(camera.axis[0], -1, camera.axis[0]);
    } else {
        const refEntity *e = &portal->e;
        // Drops the entity's position onto the plane: if it stands 5 units in front, it moves back
        // by 5.
        Vec3_MA(e->origin, -(Vec3_Dot(e->origin, normal) - dist), normal, surf.origin);
        Vec3_Copy(e->oldOrigin, camera.origin);
        // Two axes are negated, which is a half turn and not a reflection. Looking into the
        // surface thus becomes looking out along the camera entity's forward axis.
        Vec3_Scale(e->axis[0], -1, camera.axis[0]);
        Vec3_Scale(e->axis[1], -1, camera.axis[1]);
        Vec3_Copy(e->axis[2], camera.axis[2]);
        float degrees = 0;
        bool rotate = true;
        // With time 2000 and frame 30 the camera has turned 60 degrees.
        if (e->oldFrame && e->frame)
            degrees = tr_refdef.time * 0.001f * e->frame;   // turning at frame degrees a second
        else if (e->oldFrame)
            degrees = e->skinIndex + 4 * sinf(tr_refdef.time * 0.003f);   // swaying about skinIndex
        else if (e->skinIndex)
            degrees = (float)e->skinIndex;
        else
            rotate = false;
        if (rotate) {
            // The source is copied because the rotated axis is written over it.
            float left[3];
            Vec3_Copy(camera.axis[1], left);
            Vec3_RotateAroundAxis(camera.axis[1], camera.axis[0], left, degrees);
        }
        Vec3_Cross(camera.axis[0], camera.axis[1], camera.axis[2]);
    }

    // R_DrawView overwrites tr_view.viewParms with the nested view, and the outer R_DrawView
    // continues from it, so it is kept here and put back.
    ViewParameters saved = *view;
    ViewParameters parms = *view;
    parms.isPortal = 1;
    parms.isMirror = mirror;
    // The nested view's lit-surface lists are its own.
    SceneFrameData *s = tr_scene;
    if (view->numDlights > 0 && s->numDlights + view->numDlights <= MAX_DLIGHTS) {
        DynamicLight *copies = &s->dlights[s->numDlights];
        memcpy(copies, view->dlights, sizeof(DynamicLight) * (size_t)view->numDlights);
        // The copies still point at the outer view's lists. Without clearing them, surfaces lit in
        // the nested view would be linked into those.
        for (int i = 0; i < view->numDlights; i++)
            copies[i].head = copies[i].tail = nullptr;
        s->numDlights += view->numDlights;
        parms.dlights = copies;
    }
    if (r_fastsky->integer && screen.numVertexes >= 3) {
        float minX = R_ClampUnit(screen.mins[0]), minY = R_ClampUnit(screen.mins[1]);
        float maxX = R_ClampUnit(screen.maxs[0]), maxY = R_ClampUnit(screen.maxs[1]);
        // Converts the bounds to pixels, widened by half a pixel. In a 640 wide viewport, -0.5 to
        // 0.5 runs from 159 to 480, a width of 321.
        int a = (int)(((minX + 1) * view->viewportWidth - 1) * 0.5f);
        int b = (int)(((minY + 1) * view->viewportHeight - 1) * 0.5f);
        parms.scissorX = view->viewportX + a;
        parms.scissorY = view->viewportY + b;
        parms.scissorWidth = (int)(((maxX + 1) * view->viewportWidth + 1) * 0.5f) - a;
        parms.scissorHeight = (int)(((maxY + 1) * view->viewportHeight + 1) * 0.5f) - b;
        // Bounds that never widened (every point unusable) give an empty rectangle.
        if (parms.scissorWidth < 0)
            parms.scissorWidth = 0;
        if (parms.scissorHeight < 0)
            parms.scissorHeight = 0;
    }
    R_PortalPoint(view->orientation.origin, &surf, &camera, parms.orientation.origin);
    for (int i = 0; i < 3; i++)
        R_PortalVector(view->orientation.axis[i], &surf, &camera, parms.orientation.axis[i]);
    // Visibility for a portal is judged from the remote camera's position. A mirror keeps the
    // viewer's, since it shows the place the viewer is in.
    if (!mirror)
        Vec3_Copy(portal->e.oldOrigin, parms.pvsOrigin);
    float planeNormal[3];
    // Faces away from the camera frame's first axis: for a mirror this is the surface normal, for
    // a portal the direction the remote camera looks. What lies between the moved eye and the
    // plane is cut away.
    Vec3_Scale(camera.axis[0], -1, planeNormal);
    SetPlane(&parms.portalPlane, planeNormal, camera.origin);

    if (parms.viewportWidth > 0 && parms.viewportHeight > 0)
        R_DrawView(&parms);
    tr_view.viewParms = saved;
    return 1;
}

// Expects the slice to be sorted already. The answer true means that the outer view must not be
// drawn.
bool R_DrawPortalSurfaces(ViewParameters *view, int count) {
    const DrawSurface *surfs = tr_scene->drawSurfs + view->firstDrawSurf;
    for (int i = 0; i < count; i++) {
        int shaderIndex, entityNum, fogNum, dlight;
        R_SplitSortKey(surfs[i].sort, &shaderIndex, &entityNum, &fogNum, &dlight);
        Shader *shader = shaderIndex < tr_shaders.numShaders ? tr_shaders.sortedShaders[shaderIndex] : tr_defaultShader;
        // Shaders are in sort order, so nothing after this one can be a portal.
        if (shader->sort > SS_PORTAL)
            break;
        if (shader->sort == SS_BAD)
            ri.Error(ERROR_DROP, "Shader '%s'with sort == SS_BAD", shader->name);
        if (!R_PortalViewFromSurface(surfs[i].surface, entityNum, shader, fogNum))
            continue;
        // The portal view alone is wanted.
        if (r_portalOnly->integer) {
            // R_DrawView returns early on true and would skip its own overlay call.
            if (r_debugSurface->integer)
                R_DrawDebugOverlay();
            return true;
        }
        // Normally the first portal that yields a view ends the search. With r_fastsky the nested
        // views are cut to their surface's bounds, so several can be drawn in one frame.
        if (!r_fastsky->integer)
            break;
    }
    return false;
}
