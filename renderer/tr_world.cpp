// World visibility: the leaf of a point, the part of the tree a view's cluster can
// see that the scene's area mask allows, and whether two points see each other.
#include "renderer/tr_model.h"
#include "renderer/tr_world.h"

// Walks down from the root, taking child 0 when the point is strictly in front of the node's plane
// and child 1 otherwise, so a point exactly on a plane goes to the back. A world without nodes
// raises ERR_DROP, so callers that must tolerate a missing world test for it themselves first.
WorldNode *R_PointInLeaf(const float point[3]) {
    WorldData *world = R_CurrentWorld();
    if (!world || !world->nodes)
        ri.Error(ERROR_DROP, "R_PointInLeaf: bad model");
    WorldNode *node = world->nodes;
    // contents is -1 on decision nodes alone; a leaf ends the walk, and its plane and children
    // must not be read.
    while (node->contents == -1) {
        const CollisionPlane *plane = node->plane;
        float d = Vec3_Dot(point, plane->normal) - plane->dist;
        node = d > 0 ? node->children[0] : node->children[1];
    }
    return node;
}

static bool R_ClusterInRange(const WorldData *world, int cluster) {
    return cluster >= 0 && cluster < world->numClusters;
}

// Marks by stamp: a node counts as visible while its visframe equals trw.visCount, so raising the
// counter drops the old marks without clearing the tree. The walks below refuse any node without
// the current stamp.
void R_MarkVisibleLeaves(const float pvsOrigin[3], const byte *areaMask, int areaMaskModified) {
    WorldData *world = R_CurrentWorld();
    if (!world)
        return;
    WorldNode *leaf = R_PointInLeaf(pvsOrigin);
    int cluster = leaf->cluster;
    // The marks depend on the cluster and the area mask, so they are kept while both stand still.
    // A change of r_showcluster also falls through, which prints the cluster and marks the tree
    // again.
    if (cluster == trw.viewCluster && !areaMaskModified) {
        if (!r_showcluster->modified)
            return;
    }
    if (r_showcluster->modified) {
        r_showcluster->modified = 0;
        if (r_showcluster->integer)
            ri.Print(PRINT_ALL, "cluster:%i  area:%i\n", cluster, leaf->area);
    }
    trw.visCount++;
    trw.viewCluster = cluster;
    // With r_novis set, or a view point in no cluster, there is no row to read, so the whole tree
    // is marked and the area mask is not consulted.
    if (r_novis->integer || cluster == -1) {
        for (int i = 0; i < world->numNodes; i++)
            world->nodes[i].visframe = trw.visCount;
        return;
    }
    // Each cluster owns one row of clusterBytes bytes. Without visibility data, or with a cluster
    // beyond the map's count, the novis row stands in.
    const byte *row = world->vis && R_ClusterInRange(world, cluster)
                          ? world->vis + (size_t)cluster * world->clusterBytes
                          : world->novis;
    // Leafs follow the decision nodes in the array, so the scan starts at the first leaf.
    for (int i = world->numDecisionNodes; i < world->numNodes; i++) {
        WorldNode *node = &world->nodes[i];
        int c = node->cluster;
        // One bit per cluster, lowest bit first: cluster 10 is byte 1, bit 2. The range test comes
        // first because a leaf with cluster -1 would index outside the row.
        if (!R_ClusterInRange(world, c) || !(row[c >> 3] & (1 << (c & 7))))
            continue;
        // Areas outside the 256 of the mask are never masked.
        if (areaMask && node->area >= 0 && node->area < MAX_MAP_AREAS &&
            (areaMask[node->area >> 3] & (1 << (node->area & 7))))
            continue;
        // Marks the leaf and its ancestors, so that a walk from the root can reach it. It may stop
        // at the first ancestor already stamped, since whoever stamped that one went on up to the
        // root.
        for (WorldNode *parent = node; parent && parent->visframe != trw.visCount; parent = parent->parent)
            parent->visframe = trw.visCount;
    }
}

// 0 inside, 1 crossing, 2 outside the view's frustum.
static int R_CullWorldSphere(const WorldViewFacts *view, const float origin[3], float radius) {
    // Crossing is the answer that neither rejects anything nor lets a caller skip its finer tests.
    if (r_nocull->integer)
        return 1;
    if (view->local)
        return R_CullLocalSphere(origin, radius);
    bool crossing = false;
    for (int i = 0; i < 4; i++) {
        float d = Vec3_Dot(origin, view->frustum[i].normal) - view->frustum[i].dist;
        // The frustum normals point inward, and one plane wholly missed is enough to reject. With
        // radius 10, a distance of -12 is outside, -4 is crossing, and 15 is inside as far as this
        // plane goes.
        if (d < -radius)
            return 2;
        if (d <= radius)
            crossing = true;
    }
    return crossing ? 1 : 0;
}

static int R_CullWorldBox(const WorldViewFacts *view, const float bounds[2][3]) {
    if (r_nocull->integer)
        return 1;
    if (view->local)
        return R_CullModelBox(bounds);
    bool crossing = false;
    for (int i = 0; i < 4; i++) {
        int side = Plane_BoxSide(bounds[0], bounds[1], &view->frustum[i]);
        // Plane_BoxSide gives 1 for a box in front of the plane, 2 for one behind it and 3 for one
        // cut by it.
        if (side == 2)
            return 2;
        if (side == 3)
            crossing = true;
    }
    return crossing ? 1 : 0;
}

// False for kinds that carry no light bits.
static bool R_SetSurfaceDlightBits(int *data, int bits) {
    // The first int of a surface record is its type, which is what makes the casts below valid; a
    // new kind with light bits needs its own case here.
    switch (*data) {
    case SF_FACE:
        ((FaceSurface *)data)->dlightBits = bits;
        return true;
    case SF_GRID:
        ((GridSurface *)data)->dlightBits = bits;
        return true;
    case SF_TRIANGLES:
        ((TriangleSurface *)data)->dlightBits = bits;
        return true;
    default:
        return false;
    }
}

// Culls one surface, narrows its lights and queues it. Serves both the world walk and inline
// models; for the latter the view origin, the lights and the culling are in the entity's space, as
// the surface's own planes and bounds are.
static void R_CollectWorldSurface(WorldViewFacts *view, WorldSurface *surf, int dlightBits) {
    // A surface can be listed in several leafs. The stamp is set before culling, so a rejected
    // surface is not tested again either.
    if (surf->viewCount == trw.viewCount)
        return;
    surf->viewCount = trw.viewCount;
    int *data = surf->data;
    if (!r_nocull->integer) {
        switch (*data) {
        case SF_GRID: {
            if (r_nocurves->integer)
                return;
            GridSurface *grid = (GridSurface *)data;
            // The sphere is tried first because it is cheaper; the box is needed only when the
            // sphere crosses a plane.
            int sphere = R_CullWorldSphere(view, grid->localOrigin, grid->meshRadius);
            if (sphere == 2) {
                tr.pc.cullPatchOut++;
                return;
            }
            if (sphere == 0)
                tr.pc.cullPatchIn++;
            else {
                tr.pc.cullPatchClip++;
                int box = R_CullWorldBox(view, grid->meshBounds);
                if (box == 2) {
                    tr.pc.cullBoxOut++;
                    return;
                }
                if (box == 0)
                    tr.pc.cullBoxIn++;
                else
                    tr.pc.cullBoxClip++;
            }
            break;
        }
        case SF_TRIANGLES:
            if (R_CullWorldBox(view, ((TriangleSurface *)data)->bounds) == 2)
                return;
            break;
        case SF_FACE: {
            int cull = R_WorldShaderCullType(surf->shader);
            // Two-sided shaders show from both sides, so the plane test cannot reject them.
            if (cull == CT_TWO_SIDED || !r_facePlaneCull->integer)
                break;
            const CollisionPlane *plane = &((FaceSurface *)data)->plane;
            float d = Vec3_Dot(view->viewOrigin, plane->normal);
            // Leaves 8 units of slack so that a face seen almost edge-on is kept. For a plane at
            // distance 100, a front-sided face is dropped when the view's distance along the
            // normal is below 92, a back-sided one when it is above 108.
            if (cull == CT_FRONT_SIDED ? d < plane->dist - 8 : d > plane->dist + 8)
                return;
            break;
        }
        default:
            break;
        }
    }
    // Per-pixel lights find their surfaces in a walk of their own.
    if (r_dlightMode->integer) {
        // Set only once culling has passed. R_AddSurfaceToLight reads this stamp, so lights skip
        // surfaces the view rejected, and collection must come before the light pass.
        surf->vcVisible = trw.viewCount;
        R_SetSurfaceDlightBits(data, 0);
        R_WorldQueueDrawSurface(data, surf->shader, surf->fogIndex, 0);
        return;
    }
    int flag = 0;
    // The bits that arrive hold for a whole leaf or model; here they are narrowed to the lights
    // that can reach this surface. Triangle surfaces keep theirs as they came.
    if (dlightBits) {
        for (int i = 0; i < view->numDlights; i++) {
            if (!(dlightBits & (1 << i)))
                continue;
            const WorldDlight *light = &view->dlights[i];
            if (*data == SF_FACE) {
                const CollisionPlane *plane = &((FaceSurface *)data)->plane;
                float d = Vec3_Dot(light->origin, plane->normal) - plane->dist;
                // A light farther from the face's plane than its radius cannot touch it on either
                // side: with radius 200, a distance of 250 clears the bit.
                if (d < -light->radius || d > light->radius)
                    dlightBits &= ~(1 << i);
            } else if (*data == SF_GRID) {
                const GridSurface *grid = (const GridSurface *)data;
                for (int k = 0; k < 3; k++)
                    if (light->origin[k] - light->radius > grid->meshBounds[1][k] ||
                        light->origin[k] + light->radius < grid->meshBounds[0][k]) {
                        dlightBits &= ~(1 << i);
                        break;
                    }
            }
        }
        // A kind that cannot store the bits must not be queued as lit.
        if (!R_SetSurfaceDlightBits(data, dlightBits))
            dlightBits = 0;
        if (dlightBits)
            tr.pc.dlightSurfaces++;
        else
            tr.pc.dlightSurfacesCulled++;
        flag = dlightBits != 0;
    } else {
        // Bits of an earlier view must not light this one.
        R_SetSurfaceDlightBits(data, 0);
    }
    R_WorldQueueDrawSurface(data, surf->shader, surf->fogIndex, flag);
}

// Descends the marked tree, shrinking two bit sets on the way: the frustum planes still worth
// testing and the lights that may reach the node. Leafs hand their surfaces and the remaining
// lights to R_CollectWorldSurface.
static void R_WalkWorldNode(WorldViewFacts *view, WorldNode *node, int planeBits, int dlightBits) {
    for (;;) {
        // Marking always stamps ancestors too, so a node without the stamp has no visible leaf
        // below it.
        if (node->visframe != trw.visCount)
            return;
        if (!r_nocull->integer) {
            for (int i = 0; i < 4; i++) {
                if (!(planeBits & (1 << i)))
                    continue;
                int side = Plane_BoxSide(node->mins, node->maxs, &view->frustum[i]);
                if (side == 2)
                    return;
                // Children lie within their parent's box, so a plane the box is wholly in front of
                // needs no test further down. Clearing plane 1 turns 15 into 13.
                if (side == 1)
                    planeBits &= ~(1 << i);
            }
        }
        if (node->contents != -1)
            break;
        int front = dlightBits, back = dlightBits;
        // In per-pixel mode the surfaces ignore these bits, so splitting them would be wasted
        // work.
        if (dlightBits && !r_dlightMode->integer) {
            front = back = 0;
            for (int i = 0; i < view->numDlights; i++) {
                if (!(dlightBits & (1 << i)))
                    continue;
                const WorldDlight *light = &view->dlights[i];
                float d = Vec3_Dot(light->origin, node->plane->normal) - node->plane->dist;
                // A light goes to each side its sphere reaches: with radius 200, a distance of 50
                // sets both bits, and 300 sets only the front one.
                if (d > -light->radius)
                    front |= 1 << i;
                if (d < light->radius)
                    back |= 1 << i;
            }
        }
        // Recurses for the front child only; the back child reuses this loop, which keeps the
        // stack shallower. Both inherit the reduced plane bits.
        R_WalkWorldNode(view, node->children[0], planeBits, front);
        node = node->children[1];
        dlightBits = back;
    }
    tr.pc.leafs++;
    // Grows the view's bounds by the leaf's box, so they must be cleared before the walk starts.
    for (int k = 0; k < 3; k++) {
        if (node->mins[k] < view->visBounds[0][k])
            view->visBounds[0][k] = node->mins[k];
        if (node->maxs[k] > view->visBounds[1][k])
            view->visBounds[1][k] = node->maxs[k];
    }
    for (int i = 0; i < node->numMarkSurfaces; i++)
        R_CollectWorldSurface(view, node->firstMarkSurface[i], dlightBits);
}

// Distances of a light's origin and (for a linear light) end from a plane.
static void R_LightPlaneDistances(const WorldDlight *light, const CollisionPlane *plane, float *d, float *d2) {
    *d = Vec3_Dot(light->origin, plane->normal) - plane->dist;
    *d2 = light->linear ? Vec3_Dot(light->end, plane->normal) - plane->dist : *d;
}

// The per-pixel counterpart of the narrowing above: tests one surface against one light and queues
// the pair. Kinds other than face, grid and triangles pass without a shape test.
static void R_AddSurfaceToLight(WorldSurface *surf, const WorldDlight *light) {
    if (surf->vcVisible != trw.viewCount || !R_WorldShaderHasLightingStage(surf->shader))
        return;
    // Keeps a surface shared by several leafs from being queued twice for one light; callers must
    // raise trw.lightCount before each light.
    if (surf->lightCount == trw.lightCount)
        return;
    surf->lightCount = trw.lightCount;
    int *data = surf->data;
    const float(*bounds)[3] = nullptr;
    if (*data == SF_GRID)
        bounds = ((GridSurface *)data)->meshBounds;
    else if (*data == SF_TRIANGLES)
        bounds = ((TriangleSurface *)data)->bounds;
    if (bounds && !R_LightTouchesBox(light->origin, light->end, light->linear, light->radius, bounds[0], bounds[1])) {
        tr.pc.dlightSurfacesCulled++;
        return;
    }
    if (*data == SF_FACE) {
        float d, d2;
        R_LightPlaneDistances(light, &((FaceSurface *)data)->plane, &d, &d2);
        // A linear light misses the face only when both ends lie beyond the radius on the same
        // side. With radius 100 and distances -150 and 300, the line passes through the plane and
        // the surface stays.
        bool outside = light->linear ? (d < -light->radius && d2 < -light->radius) ||
                                           (d > light->radius && d2 > light->radius)
                                     : d > light->radius || d < -light->radius;
        if (outside) {
            tr.pc.dlightSurfacesCulled++;
            return;
        }
    }
    tr.pc.dlightSurfaces++;
    R_WorldQueueLitSurface(light, data, surf->shader, surf->fogIndex);
}

// Follows one light down the tree the view marked, entering only the sides its volume reaches, so
// its cost depends on the light's size rather than on the map's.
static void R_WalkLightNode(WorldNode *node, const WorldDlight *light) {
    for (;;) {
        if (node->visframe != trw.visCount)
            return;
        if (node->contents != -1)
            break;
        float d, d2;
        R_LightPlaneDistances(light, node->plane, &d, &d2);
        // Either end of a linear light can open a side: with radius 100 and distances -150 and
        // 300, the first opens the back and the second the front. For a point light both distances
        // are the same.
        bool front = d > -light->radius || d2 > -light->radius;
        bool back = d < light->radius || d2 < light->radius;
        if (front && back) {
            R_WalkLightNode(node->children[0], light);
            node = node->children[1];
        } else if (front)
            node = node->children[0];
        else if (back)
            node = node->children[1];
        else
            return;
    }
    tr.pc.leafs++;
    for (int i = 0; i < node->numMarkSurfaces; i++)
        R_AddSurfaceToLight(node->firstMarkSurface[i], light);
}

// Runs a world view in a fixed order: new stamp, marks, surface walk, then in per-pixel mode one
// walk per light. The light walks depend on both the marks and the stamps left by the surface
// walk.
void R_CollectWorldSurfaces(WorldViewFacts *view) {
    WorldData *world = R_CurrentWorld();
    if (!world || !r_drawworld->integer || view->noWorld)
        return;
    trw.viewCount++;
    // With r_lockpvs set, the marks of an earlier view stay in use while the view itself moves on.
    if (!r_lockpvs->integer)
        R_MarkVisibleLeaves(view->pvsOrigin, view->areaMask, view->areaMaskModified);
    Bounds_Clear(view->visBounds[0], view->visBounds[1]);
    // Light sets travel as bits of one int, so 32 is the most they can name.
    if (view->numDlights > MAX_WORLD_DLIGHTS)
        view->numDlights = MAX_WORLD_DLIGHTS;
    // One bit per light: 3 lights give 7. The full 32 are handled apart because shifting an int by
    // its whole width is undefined.
    int bits = view->numDlights >= 32 ? -1 : (1 << view->numDlights) - 1;
    R_BeginWorldBufferCollection();
    // 15 starts the walk with all four frustum planes still to be tested.
    R_WalkWorldNode(view, world->nodes, 15, bits);
    R_EndWorldBufferCollection();
    // Per-pixel lights: a walk of their own over the marked tree. World lights
    // are already in world coordinates.
    if (r_dlightMode->integer) {
        for (int i = 0; i < view->numDlights; i++) {
            const WorldDlight *light = &view->dlights[i];
            float radius = light->radius;
            if (light->linear) {
                Vec3 half;
                Vec3_Subtract(light->end, light->origin, half);
                // Encloses a linear light in a sphere about its midpoint. Despite its name, half
                // holds the full span, hence the factor: ends 400 apart with radius 100 give a
                // sphere of 300.
                radius += 0.5f * Vec3_Length(half);
            }
            Vec3 centre;
            for (int k = 0; k < 3; k++)
                centre[k] = light->linear ? 0.5f * (light->origin[k] + light->end[k]) : light->origin[k];
            if (R_CullWorldSphere(view, centre, radius) == 2)
                continue;
            // A fresh stamp per light lets the same surface be queued once for each light that
            // touches it.
            trw.lightCount++;
            R_WalkLightNode(world->nodes, light);
        }
    }
}

// Both points must stand in clusters of the map: a point in solid (cluster -1)
// would read a bit before the row, or another cluster's row.
int RE_PointsMutuallyVisible(const float *a, const float *b) {
    WorldData *world = R_CurrentWorld();
    if (!world || !a || !b)
        return 0;
    int from = R_PointInLeaf(a)->cluster;
    int to = R_PointInLeaf(b)->cluster;
    if (!R_ClusterInRange(world, from) || !R_ClusterInRange(world, to))
        return 0;
    // Reads the collision model's row rather than the renderer's, so r_novis has no effect here.
    // Areas are not considered either: a closed door between the points does not change the
    // answer.
    const byte *row = ri.CM_ClusterPVS(from);
    if (!row)
        return 0;
    return (row[to >> 3] & (1 << (to & 7))) != 0;
}

// Tests axis by axis, and touching counts. A linear light is rejected only when both ends are out
// of reach past the same side: with ends at x 0 and 500 and radius 50, a box starting at 200 stays
// and one starting at 560 goes. A slanting line may therefore pass for boxes it misses.
bool R_LightTouchesBox(const float origin[3], const float end[3], int linear, float radius, const float mins[3],
                       const float maxs[3]) {
    for (int k = 0; k < 3; k++) {
        if (!linear) {
            if (maxs[k] < origin[k] - radius || mins[k] > origin[k] + radius)
                return false;
        } else {
            if ((maxs[k] < origin[k] - radius && maxs[k] < end[k] - radius) ||
                (mins[k] > origin[k] + radius && mins[k] > end[k] + radius))
                return false;
        }
    }
    return true;
}

// [SECTION] fog volumes, inline models and the join to the views

// The first fog volume of the world overlapping the box: touching counts unless
// strict.
int R_FogForBox(const float mins[3], const float maxs[3], int strict) {
    const WorldData *world = R_CurrentWorld();
    // Entry 0 is reserved so that 0 can mean no fog; a count of 1 therefore holds no volume.
    if (!world || world->numFogs <= 1 || !world->fogs)
        return 0;
    for (int i = 1; i < world->numFogs; i++) {
        const WorldFog *fog = &world->fogs[i];
        bool overlaps = true;
        for (int k = 0; k < 3 && overlaps; k++) {
            // A fog ending at 64 and a box starting at 64 overlap only in the non-strict form.
            if (strict)
                overlaps = fog->bounds[1][k] > mins[k] && fog->bounds[0][k] < maxs[k];
            else
                overlaps = fog->bounds[1][k] >= mins[k] && fog->bounds[0][k] <= maxs[k];
        }
        if (overlaps)
            return i;
    }
    return 0;
}

namespace {
// The view being collected: per-pixel lights map back to its scene lights.
ViewParameters *joinView;
// Static because r_worldLit keeps pointers into it after collection. The next call of
// R_TakeDlights overwrites the entries.
WorldDlight     joinLights[MAX_WORLD_DLIGHTS];
const WorldDlight *joinLightBase;

// Copies the lights in world or entity coordinates and returns the count cut to 32. Each keeps its
// index, which R_WorldQueueLitSurface relies on to find the scene's light again.
int R_TakeDlights(int count, const DynamicLight *lights, bool local) {
    if (count > MAX_WORLD_DLIGHTS)
        count = MAX_WORLD_DLIGHTS;
    for (int i = 0; i < count; i++) {
        const DynamicLight *dl = &lights[i];
        WorldDlight *out = &joinLights[i];
        Vec3_Copy(local ? dl->transformed : dl->origin, out->origin);
        Vec3_Copy(local ? dl->transformed2 : dl->origin2, out->end);
        out->radius = dl->radius;
        out->linear = dl->linear;
    }
    joinLightBase = joinLights;
    return count;
}
}  // namespace

// The world part of a view (called by the view set-up): the marked tree walked
// against the view's frustum, the surfaces queued as the world entity.
void R_AddWorldSurfaces(ViewParameters *view) {
    // Reused by each call and cleared first, which leaves local at 0 so that culling uses the
    // frustum copied below.
    static WorldViewFacts facts;
    memset(&facts, 0, sizeof(facts));
    Vec3_Copy(view->pvsOrigin, facts.pvsOrigin);
    Vec3_Copy(view->orientation.origin, facts.viewOrigin);
    memcpy(facts.frustum, view->frustum, sizeof(facts.frustum));
    facts.areaMask = tr_refdef.areaMask;
    facts.areaMaskModified = tr_refdef.areaMaskModified;

    facts.noWorld = (tr_refdef.flags & RDF_NOWORLDMODEL) != 0;
    // Leaves before joinView is set, and the view's visBounds keep what they held.
    if (!R_CurrentWorld() || facts.noWorld || !r_drawworld->integer)
        return;
    joinView = view;
    facts.numDlights = R_TakeDlights(view->numDlights, view->dlights, false);
    facts.dlights = joinLights;
    // Set before collecting, so that the surfaces queued during the walk belong to the world
    // entity.
    tr_view.currentEntityNum = REFENTITYNUM_WORLD;
    tr_view.shiftedEntityNum = REFENTITYNUM_WORLD << QSORT_REFENTITYNUM_SHIFT;
    R_CollectWorldSurfaces(&facts);
    memcpy(view->visBounds, facts.visBounds, sizeof(view->visBounds));
    // Only the first 32 lights reach world surfaces; the scene keeps as many.
    if (view->numDlights > MAX_WORLD_DLIGHTS) {
        view->numDlights = MAX_WORLD_DLIGHTS;
        tr_refdef.numDlights = MAX_WORLD_DLIGHTS;
    }
    joinView = nullptr;
}

// An inline model drawn as an entity: its surfaces are the world's records, culled
// and lit in the entity's orientation.
void R_CollectSubmodelSurfaces(SceneEntity *ent) {
    const ModelRecord *model = tr_view.currentModel;
    const WorldSubmodel *sub = model ? (const WorldSubmodel *)model->brushModel : nullptr;
    if (!sub || !R_CurrentWorld())
        return;

    // One test of the whole model spares the lights and all its surfaces.
    if (R_CullModelBox(sub->bounds) == CULL_OUT)
        return;
    static WorldViewFacts facts;
    memset(&facts, 0, sizeof(facts));
    // Sends culling to the entity-space helpers; the frustum in facts stays zero and must not be
    // used for this view.
    facts.local = 1;
    Vec3_Copy(tr_view.orientation.viewOrigin, facts.viewOrigin);
    ViewParameters *view = &tr_view.viewParms;
    R_LightEntity(&tr_refdef, ent);
    // Must come before R_TakeDlights, which copies the transformed positions.
    R_DlightsToLocal(view->numDlights, view->dlights, &tr_view.orientation);
    joinView = view;
    facts.numDlights = R_TakeDlights(view->numDlights, view->dlights, true);
    facts.dlights = joinLights;
    // There is no tree to split the lights for an inline model, so they are tested once against
    // its whole box. Light 0 and light 2 touching it give 5.
    int bits = 0;
    for (int i = 0; i < facts.numDlights; i++) {
        const WorldDlight *l = &joinLights[i];
        if (R_LightTouchesBox(l->origin, l->end, l->linear, l->radius, sub->bounds[0], sub->bounds[1]))
            bits |= 1 << i;
    }
    ent->needDlights = bits != 0;
    // Entities may share a model; without a new stamp the second one would find its surfaces
    // already handled.
    trw.viewCount++;
    if (r_dlightMode->integer) {
        // All surfaces are collected before the first light, since R_AddSurfaceToLight accepts
        // only those stamped in this pass.
        for (int i = 0; i < sub->numSurfaces; i++)
            R_CollectWorldSurface(&facts, &sub->firstSurface[i], 0);
        for (int i = 0; i < facts.numDlights; i++) {
            if (!(bits & (1 << i)))
                continue;
            trw.lightCount++;
            for (int k = 0; k < sub->numSurfaces; k++)
                R_AddSurfaceToLight(&sub->firstSurface[k], &joinLights[i]);
        }
    } else {
        for (int i = 0; i < sub->numSurfaces; i++)
            R_CollectWorldSurface(&facts, &sub->firstSurface[i], bits);
    }
    joinView = nullptr;
}

// The view's draw-surface list; the last view's world surfaces are kept beside it
// for inspection.
WorldQueuedSurfaces r_worldQueued;
void R_WorldQueueDrawSurface(int *surface, Shader *shader, int fogIndex, int dlightFlag) {
    // A full list only stops the recording; the surface still goes on to be drawn.
    if (r_worldQueued.count < MAX_WORLD_QUEUED) {
        r_worldQueued.surfaces[r_worldQueued.count] = surface;
        r_worldQueued.dlightFlags[r_worldQueued.count++] = dlightFlag;
    }
    // An unlit surface that the world buffer accepts is drawn with its group and needs no entry of
    // its own. Lit ones skip this, as they carry their own dlight bits.
    if (!dlightFlag && shader && R_MarkWorldBufferSurface(surface, shader, fogIndex))
        return;
    if (tr_scene && shader)
        R_QueueDrawSurface(surface, shader->sortRank, fogIndex, dlightFlag);
}

WorldLitSurfaces r_worldLit;
void R_WorldQueueLitSurface(const WorldDlight *light, int *surface, Shader *shader, int fogIndex) {
    if (r_worldLit.count < MAX_WORLD_QUEUED) {
        r_worldLit.lights[r_worldLit.count] = light;
        r_worldLit.surfaces[r_worldLit.count++] = surface;
    }
    // The light must lie inside joinLights, and a view must be being collected, or the pointer
    // cannot be turned into an index. The record above is made regardless.
    if (!tr_scene || !shader || !joinView || light < joinLightBase || light >= joinLightBase + MAX_WORLD_DLIGHTS)
        return;
    // Maps the copy back to the scene's light by position: the sixth entry gives index 5 and so
    // joinView->dlights[5].
    int index = (int)(light - joinLightBase);
    if (index < joinView->numDlights)
        R_QueueLitSurface(&joinView->dlights[index], surface, shader->sortRank, fogIndex);
}
