// Scenes: what the cgame and UI modules add (entities, polygons, dynamic lights)
// collects in the frame's arrays; each rendered scene sees only what was added
// since the previous one and becomes a view. Module records are copied at once.
//
// [SECTION] frame: R_ResetFrameScene RE_ResetScene
// [SECTION] adding: RE_AddRefEntityToScene RE_AddPolyToScene RE_AddDynamicLight
// [SECTION] rendering: RE_RenderScene R_CollectScenePolys
#include "renderer/tr_model.h"

#include <math.h>

namespace {
// Holds the frame's arrays with a running count and a start mark for each kind of item. Adding
// appends at the count; rendering takes the range from mark to count, draws it as a view and then
// moves the marks up to the counts. Space is given back only when R_ResetFrameScene sets both to
// zero, so the limits apply to the whole frame and not to one scene. R_InitSceneArrays must run
// first, as it places the polygon arrays.
SceneFrameData sceneFrame;
}  // namespace

SceneFrameData *tr_scene = &sceneFrame;
// Describes the scene being rendered and keeps its values between scenes, which the area mask
// comparison in RE_RenderScene depends on.
SceneRecord     tr_refdef;
// Horizontal and vertical field of view of the last accepted scene whose flags were 0.
float           tr_lastSceneFov[2];

// [SECTION] frame

void R_InitSceneArrays(void) {
    SceneFrameData *s = tr_scene;
    // R_Init placed r_maxpolys polys and r_maxpolyverts vertexes behind the block.
    s->maxPolys = r_maxpolys->integer > 0 ? r_maxpolys->integer : 0;
    // A zero or negative setting becomes a limit of 0, with which RE_AddPolyToScene refuses every
    // polygon.
    s->maxPolyVerts = r_maxpolyverts->integer > 0 ? r_maxpolyverts->integer : 0;
    // The vertexes start 24 bytes per polygon after the base, while polys is indexed by the real
    // record size. A larger record would make the last polygons overlap the first vertexes.
    static_assert(sizeof(ScenePoly) <= 24, "fits the room R_Init gives a poly");
    // Takes the first address behind the block and rounds it up to a multiple of 8: an address
    // ending in 4 moves on by 4, an aligned one stays.
    uintptr_t base = ((uintptr_t)(backEndData + 1) + 7) & ~(uintptr_t)7;
    s->polys = (ScenePoly *)base;
    // With 600 polygons the vertexes begin 14400 bytes after the base.
    s->polyVerts = (PolyVertex *)(base + 24 * (size_t)s->maxPolys);
    memset(&tr_view.worldEntity, 0, sizeof(tr_view.worldEntity));
    Axis_Clear(tr_view.worldEntity.e.axis);
    // Shaders that take the entity colour draw world surfaces at full colour.
    memset(tr_view.worldEntity.e.shaderColor, 255, sizeof(tr_view.worldEntity.e.shaderColor));
    R_FillSurfaceTable();
    r_rekeyQueuedSurfaces = R_RekeyQueuedSurfaces;
    R_ResetFrameScene();
}

// Only counts and marks are reset; old records stay in the arrays until overwritten. Pointers into
// them, such as those in tr_refdef, no longer describe live items afterwards.
void R_ResetFrameScene(void) {
    SceneFrameData *s = tr_scene;
    s->numEntities = s->numDlights = s->numPolys = s->numPolyVerts = 0;
    s->numDrawSurfs = s->numLitSurfs = 0;
    s->firstEntity = s->firstDlight = s->firstPoly = s->firstDrawSurf = s->firstLitSurf = 0;
    R_ResetWorldBufferViews();
    if (backEndData)
        backEndData->commands.used = 0;
}

// Hides what was added so far from the next scene without freeing its room, which still counts
// against the frame's limits.
void RE_ResetScene(void) {
    tr_scene->firstEntity = tr_scene->numEntities;
    tr_scene->firstDlight = tr_scene->numDlights;
    tr_scene->firstPoly = tr_scene->numPolys;
}

// [SECTION] adding

void RE_AddRefEntityToScene(const refEntity *ent, int integerShaderTime) {
    if (!tr.registered || !ent)
        return;
    SceneFrameData *s = tr_scene;
    if (s->numEntities >= MAX_REFENTITIES) {
        ri.Print(PRINT_DEVELOPER, "RE_AddRefEntityToScene: Dropping refEntity, reached MAX_REFENTITIES\n");
        return;
    }
    // Tested before a slot is taken, so a refused entity uses no room. The flag limits the warning
    // to the first case, as a module may send the same bad entity every frame.
    if (Y_IsNaN(ent->origin[0]) || Y_IsNaN(ent->origin[1]) || Y_IsNaN(ent->origin[2])) {
        if (!s->entityNaNReported) {
            s->entityNaNReported = 1;
            ri.Print(PRINT_WARNING, "RE_AddRefEntityToScene passed a refEntity which has an origin with a NaN component\n");
        }
        return;
    }
    // The unsigned cast lets one comparison catch both ends: -1 becomes a huge value and fails
    // like a type that is too large.
    if ((unsigned)ent->reType >= RT_MAX_REF_ENTITY_TYPE)
        ri.Error(ERROR_DROP, "RE_AddRefEntityToScene: bad reType %i", ent->reType);
    SceneEntity *out = &s->entities[s->numEntities++];
    memcpy(&out->e, ent, sizeof(out->e));
    // The slot may hold an entity from an earlier frame, so these results must be cleared or its
    // lighting would pass for already calculated.
    out->lightingCalculated = 0;
    out->needDlights = 0;
    out->integerShaderTime = integerShaderTime;
}

// Expects numPolys polygons of numVerts vertexes each, laid end to end in verts, all with the same
// shader.
void RE_AddPolyToScene(ShaderHandle shader, int numVerts, const PolyVertex *verts, int numPolys) {
    if (!tr.registered || numPolys < 1 || !verts)
        return;
    // A fan needs three vertexes, and the tessellator takes at most 999 at once;
    // a negative count would copy a negative size.
    if (numVerts < 3 || numVerts > MAX_POLY_VERTEXES) {
        ri.Print(PRINT_DEVELOPER, "WARNING: RE_AddPolyToScene: %i vertexes per polygon ignored\n", numVerts);
        return;
    }
    SceneFrameData *s = tr_scene;
    for (int j = 0; j < numPolys; j++) {
        // Checked for each polygon, so those that fit are kept and the rest of the batch is
        // dropped. With room for 10 vertexes, two quads use 8 and a third would need 12.
        if (s->numPolyVerts + numVerts > s->maxPolyVerts || s->numPolys >= s->maxPolys) {
            ri.Print(PRINT_DEVELOPER, "WARNING: RE_AddPolyToScene: r_max_polys or r_max_polyverts reached\n");
            return;
        }
        ScenePoly *poly = &s->polys[s->numPolys];
        poly->surfaceType = 5;
        poly->shader = shader;
        poly->numVerts = numVerts;
        // Points into the frame's shared vertex array, not at the caller's memory, and holds until
        // the frame is reset.
        poly->verts = &s->polyVerts[s->numPolyVerts];
        // Polygon j starts at vertex numVerts * j, so the third quad is read from vertex 8.
        memcpy(poly->verts, &verts[numVerts * j], numVerts * sizeof(PolyVertex));
        float mins[3], maxs[3];
        // The box starts empty and grows over the copied vertexes; it serves only to choose the
        // fog for the polygon.
        Bounds_Clear(mins, maxs);
        for (int i = 0; i < numVerts; i++)
            Bounds_AddPoint(poly->verts[i].xyz, mins, maxs);
        poly->fogNum = R_FogForBox(mins, maxs, 0);
        // Both counts advance only once the record is complete, and together, so the next polygon
        // starts right behind this one's vertexes.
        s->numPolys++;
        s->numPolyVerts += numVerts;
    }
}

namespace {

// Common path of the three light calls. A null end means a point light, whose second origin then
// equals the first.
void R_AddLight(const float *origin, const float *end, float intensity, float r, float g, float b, int additive,
                int linear) {
    if (!tr.registered)
        return;
    SceneFrameData *s = tr_scene;
    // Written as a negation so that a NaN intensity is refused along with zero and negative ones.
    // A light beyond MAX_DLIGHTS is dropped without a message.
    if (!(intensity > 0) || s->numDlights >= MAX_DLIGHTS)
        return;
    DynamicLight *dl = &s->dlights[s->numDlights++];
    memset(dl, 0, sizeof(*dl));
    Vec3_Copy(origin, dl->origin);
    Vec3_Copy(end ? end : origin, dl->origin2);
    // r_dlightIntensity counts only while r_dlightMode is nonzero, and it scales the colour but
    // not the radius.
    float scale = r_dlightMode->integer ? r_dlightIntensity->value : 1.0f;
    dl->color[0] = r * scale;
    dl->color[1] = g * scale;
    dl->color[2] = b * scale;
    dl->radius = intensity;
    dl->additive = additive;
    dl->linear = linear;
}

}  // namespace

void RE_AddDynamicLight(const float *origin, float intensity, float r, float g, float b) {
    R_AddLight(origin, nullptr, intensity, r, g, b, 0, 0);
}

void RE_AddAdditiveDynamicLight(const float *origin, float intensity, float r, float g, float b) {
    R_AddLight(origin, nullptr, intensity, r, g, b, 1, 0);
}

void RE_AddLinearDynamicLight(const float *start, const float *end, float intensity, float r, float g, float b) {
    // A line whose ends coincide has no direction, so it is added as a point light.
    if (start[0] == end[0] && start[1] == end[1] && start[2] == end[2])
        R_AddLight(start, nullptr, intensity, r, g, b, 0, 0);
    else
        R_AddLight(start, end, intensity, r, g, b, 0, 1);
}

// [SECTION] rendering

void RE_RenderScene(const SceneDefinition *fd) {
    // Returns before the marks move, so what was added stays in place for a later scene of the
    // same frame.
    if (!tr.registered || r_norefresh->integer)
        return;
    int start = ri.Milliseconds();
    if (!tr.worldLoaded && !(fd->flags & RDF_NOWORLDMODEL))
        ri.Error(ERROR_DROP, "R_RenderScene: NULL worldmodel");
    // A field of view outside (0, 180) would make the projection infinite or NaN.
    if (!(fd->fovX > 0 && fd->fovX < 180 && fd->fovY > 0 && fd->fovY < 180)) {
        ri.Print(PRINT_DEVELOPER, "WARNING: R_RenderScene: field of view %g x %g refused\n", fd->fovX, fd->fovY);
        return;
    }
    SceneFrameData *s = tr_scene;
    SceneRecord *rd = &tr_refdef;
    memcpy(rd->text, fd->text, sizeof(rd->text));
    rd->x = fd->x;
    rd->y = fd->y;
    rd->width = fd->width;
    rd->height = fd->height;
    rd->fovX = fd->fovX;
    rd->fovY = fd->fovY;
    Vec3_Copy(fd->viewOrigin, rd->viewOrigin);
    for (int i = 0; i < 3; i++)
        Vec3_Copy(fd->viewAxis[i], rd->viewAxis[i]);
    rd->time = fd->time;
    rd->flags = fd->flags;
    rd->stereoFrame = tr.stereoFrame;
    // Scenes with any flag set leave the remembered field of view alone.
    if (fd->flags == 0) {
        tr_lastSceneFov[0] = fd->fovX;
        tr_lastSceneFov[1] = fd->fovY;
    }
    rd->areaMaskModified = 0;
    // Scenes without a world neither compare nor replace the mask, so the next world scene is
    // compared with the last world scene, even if such a scene came between.
    if (!(fd->flags & RDF_NOWORLDMODEL)) {
        if (memcmp(rd->areaMask, fd->areaMask, sizeof(rd->areaMask)))
            rd->areaMaskModified = 1;
        memcpy(rd->areaMask, fd->areaMask, sizeof(rd->areaMask));
    }
    rd->floatTime = fd->time * 0.001;
    // Surfaces keep the array's start and the total count, unlike the entities, lights and
    // polygons below, which are cut to this scene's part.
    rd->numDrawSurfs = s->numDrawSurfs;
    rd->drawSurfs = s->drawSurfs;
    rd->numLitSurfs = s->numLitSurfs;
    rd->litSurfs = s->litSurfs;
    // With 12 entities in the frame and the mark at 10, the scene has 2, and its entity 0 is the
    // frame's entity 10.
    rd->numEntities = s->numEntities - s->firstEntity;
    rd->entities = &s->entities[s->firstEntity];
    // With r_dynamiclight off the scene sees no lights, though they still take up slots and are
    // passed over by the marks.
    rd->numDlights = r_dynamiclight->integer ? s->numDlights - s->firstDlight : 0;
    rd->dlights = &s->dlights[s->firstDlight];
    rd->numPolys = s->numPolys - s->firstPoly;
    rd->polys = s->polys + s->firstPoly;
    tr.frameSceneNum++;
    tr_view.sceneCount++;

    ViewParameters parms;
    memset(&parms, 0, sizeof(parms));
    parms.viewportX = fd->x;
    // Scene coordinates count from the top and GL's from the bottom. On a screen 480 high, y 40
    // with height 200 gives 480 - 240 = 240.
    parms.viewportY = glConfig.vidHeight - (fd->y + fd->height);
    parms.viewportWidth = fd->width;
    parms.viewportHeight = fd->height;
    parms.scissorX = parms.viewportX;
    parms.scissorY = parms.viewportY;
    parms.scissorWidth = parms.viewportWidth;
    parms.scissorHeight = parms.viewportHeight;
    parms.fovX = fd->fovX;
    parms.fovY = fd->fovY;
    parms.stereoFrame = tr.stereoFrame;
    Vec3_Copy(fd->viewOrigin, parms.orientation.origin);
    for (int i = 0; i < 3; i++)
        Vec3_Copy(fd->viewAxis[i], parms.orientation.axis[i]);
    Vec3_Copy(fd->viewOrigin, parms.pvsOrigin);
    parms.numDlights = rd->numDlights;
    parms.dlights = rd->dlights;
    // An empty viewport draws nothing, but the scene still counts as rendered and its items are
    // used up below.
    if (parms.viewportWidth > 0 && parms.viewportHeight > 0)
        R_DrawView(&parms);

    // The counts are read after the view is drawn, so surfaces queued by it also fall behind the
    // marks and the next scene starts with what follows.
    s->firstDrawSurf = s->numDrawSurfs;
    s->firstLitSurf = s->numLitSurfs;
    s->firstEntity = s->numEntities;
    s->firstDlight = s->numDlights;
    s->firstPoly = s->numPolys;
    // Added up, since a frame may render several scenes.
    tr.frontEndMsec += ri.Milliseconds() - start;
}

// Reads tr_refdef, so it must run while the scene that owns the polygons is current. They are
// queued as part of the world entity, whose number is set here both plain and shifted into its
// sort key position.
void R_CollectScenePolys(void) {
    tr_view.currentEntityNum = REFENTITYNUM_WORLD;
    tr_view.shiftedEntityNum = REFENTITYNUM_WORLD << QSORT_REFENTITYNUM_SHIFT;
    for (int i = 0; i < tr_refdef.numPolys; i++) {
        ScenePoly *poly = &tr_refdef.polys[i];
        // The surface is passed as the address of its type field, and the shader handle is turned
        // into a sort index only now.
        R_QueueDrawSurface(&poly->surfaceType, R_ShaderSortIndex(poly->shader), poly->fogNum, 0);
    }
}
