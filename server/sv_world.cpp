// World sectors: a fixed tree of axis-aligned nodes over the map holding every
// linked game entity, with the clusters and areas it touches; box queries, traces
// and point contents over the world and the linked entities.
#include "server/sv_local.h"

#include <string.h>

// Finds which game entities a box, move or point can touch without testing every entity.
// SV_ClearWorld must build the tree from the loaded map before linking has any effect.
// SV_LinkEntity then computes an entity's absolute bounds and pushes it on the list of one node,
// and SV_UnlinkEntity takes it off. SV_AreaEntities walks the nodes a box reaches and returns
// entity numbers. Traces and point contents use those numbers as candidates, then do the exact
// test through the collision model. An entity that moves must be linked again, since queries read
// the stored bounds.
WorldSector sv_worldSectors[AREA_NODES];
int         sv_numWorldSectors;

static const Vec3 vec3_zero = {0, 0, 0};

// Takes nodes from the array in order, so the root is always element 0. A tree of depth d uses
// 2^(d+1)-1 nodes, for example 31 at depth 4, and AREA_NODES must cover that for AREA_DEPTH
// because the index is not checked here.
static WorldSector *SV_CreateWorldSector(int depth, const Vec3 mins, const Vec3 maxs) {
    WorldSector *node = &sv_worldSectors[sv_numWorldSectors++];
    if (depth == AREA_DEPTH) {
        // An axis of -1 marks a leaf. Every walk tests it before using axis as an index or
        // following a child.
        node->axis = -1;
        node->children[0] = node->children[1] = nullptr;
        return node;
    }
    // Splits the longer horizontal side, with ties going to y; height is never split. A node 4096
    // wide in x and 2048 in y is cut on x, and with x from -1024 to 3072 the plane lies at 1024.
    node->axis = (maxs[1] - mins[1] >= maxs[0] - mins[0]) ? 1 : 0;
    node->dist = 0.5f * (maxs[node->axis] + mins[node->axis]);
    Vec3 mins1, maxs1, mins2, maxs2;
    Vec3_Copy(mins, mins1);
    Vec3_Copy(mins, mins2);
    Vec3_Copy(maxs, maxs1);
    Vec3_Copy(maxs, maxs2);
    mins1[node->axis] = node->dist;   // child 0: the upper half
    maxs2[node->axis] = node->dist;
    node->children[0] = SV_CreateWorldSector(depth + 1, mins1, maxs1);
    node->children[1] = SV_CreateWorldSector(depth + 1, mins2, maxs2);
    return node;
}

void SV_ClearWorld(void) {
    // Empties the sector lists only; worldSector in each server entity is left as it was.
    memset(sv_worldSectors, 0, sizeof(sv_worldSectors));
    sv_numWorldSectors = 0;
    Vec3 mins, maxs;
    CM_ModelBounds(CM_InlineModel(0), mins, maxs);
    SV_CreateWorldSector(0, mins, maxs);
}

// May be called for an entity that is in no sector: it then only clears the linked flag.
void SV_UnlinkEntity(GameSharedEntity *entity) {
    ServerEntity *svEnt = SV_SvEntityForGentity(entity);
    entity->linked = 0;
    WorldSector *sector = svEnt->worldSector;
    if (!sector)
        return;
    svEnt->worldSector = nullptr;
    if (sector->entities == svEnt) {
        sector->entities = svEnt->nextInSector;
        return;
    }
    // The list is singly linked, so the predecessor has to be found by walking from the head.
    for (ServerEntity *scan = sector->entities; scan; scan = scan->nextInSector) {
        if (scan->nextInSector == svEnt) {
            scan->nextInSector = svEnt->nextInSector;
            return;
        }
    }
    Com_Print("WARNING: SV_UnlinkEntity: not found in worldSector\n");
}

// One dimension of the packed solid value; in float first, since the value comes
// from module memory and may be anything (NaN included).
static int SV_SolidDimension(float value) {
    // Written as a negated test because every comparison with NaN is false: NaN lands here and
    // gives 1 instead of reaching the integer cast.
    if (!(value > 1.0f))
        return 1;
    if (value > 255.0f)
        return 255;
    return (int)value;
}

// Refreshes everything derived from the entity's position and size: the packed solid value,
// absolute bounds, areas, clusters and sector. The entity becomes linked only if its box touches
// at least one leaf.
void SV_LinkEntity(GameSharedEntity *entity) {
    ServerEntity *svEnt = SV_SvEntityForGentity(entity);
    // Has to leave the old sector first. Pushing an entry that is still listed would overwrite its
    // nextInSector and corrupt the old list.
    if (svEnt->worldSector)
        SV_UnlinkEntity(entity);
    if (!sv_numWorldSectors)
        return;   // no map: nothing to link into

    if (entity->brushModel) {
        entity->s.solid = 0xffffff;
    } else if (entity->contents & (1 | CONTENTS_BODY)) {
        // One byte for each dimension, with 32 added to the top so that moderately negative
        // heights still fit. With maxs x 15, mins z -24 and maxs z 32 this gives x 15, zd 24, zu
        // 64, packed as 0x40180f. Only maxs[0] is stored for the horizontal size.
        int x = SV_SolidDimension(entity->maxs[0]);
        int zd = SV_SolidDimension(-entity->mins[2]);
        int zu = SV_SolidDimension(entity->maxs[2] + 32.0f);
        entity->s.solid = (zu << 16) | (zd << 8) | x;
    } else {
        entity->s.solid = 0;
    }

    const float *origin = entity->currentOrigin;
    const float *angles = entity->currentAngles;
    if (entity->brushModel && (angles[0] || angles[1] || angles[2])) {
        // A turned brush model can reach outside its unrotated box, so a cube of the bounding
        // radius around the origin is used, which holds it at any angle.
        float radius = Bounds_Radius(entity->mins, entity->maxs);
        for (int i = 0; i < 3; i++) {
            entity->absMin[i] = origin[i] - radius;
            entity->absMax[i] = origin[i] + radius;
        }
    } else {
        Vec3_Add(origin, entity->mins, entity->absMin);
        Vec3_Add(origin, entity->maxs, entity->absMax);
    }
    // One unit of slack on each side, so box queries also return entities that nearly touch.
    for (int i = 0; i < 3; i++) {
        entity->absMin[i] -= 1;
        entity->absMax[i] += 1;
    }

    svEnt->numClusters = 0;
    svEnt->lastCluster = 0;
    svEnt->areaNumber = -1;
    svEnt->secondAreaNumber = -1;

    int leafs[MAX_TOTAL_ENT_LEAFS];
    int lastLeaf = 0;
    int count = CM_BoxLeafnums(entity->absMin, entity->absMax, leafs, MAX_TOTAL_ENT_LEAFS, &lastLeaf);
    if (!count)
        return;

    // Keeps up to two different areas. Leaf areas 3, 3, 5 give areaNumber 3 and secondAreaNumber
    // 5; a further area 7 would replace the 5, with a developer message only while the server is
    // loading.
    for (int i = 0; i < count; i++) {
        int area = CM_LeafArea(leafs[i]);
        if (area == -1)
            continue;
        if (svEnt->areaNumber != -1 && svEnt->areaNumber != area) {
            if (svEnt->secondAreaNumber != -1 && svEnt->secondAreaNumber != area && sv.state == SERVER_LOADING)
                Com_DeveloperPrint("Object %i touching 3 areas at %f %f %f\n", entity->s.number,
                                   (double)entity->absMin[0], (double)entity->absMin[1], (double)entity->absMin[2]);
            svEnt->secondAreaNumber = area;
        } else {
            svEnt->areaNumber = area;
        }
    }

    for (int i = 0; i < count; i++) {
        int cluster = CM_LeafCluster(leafs[i]);
        if (cluster == -1)
            continue;
        svEnt->clusterNumbers[svEnt->numClusters++] = cluster;
        // The array is full, so the remaining leaves are not stored. lastCluster then records the
        // cluster of the last leaf reported by CM_BoxLeafnums; otherwise it stays 0.
        if (svEnt->numClusters == MAX_ENTITY_CLUSTERS) {
            svEnt->lastCluster = CM_LeafCluster(lastLeaf);
            break;
        }
    }

    entity->linkCount++;

    // Descends to the smallest node that holds the whole box. With a plane at 512, a box from 513
    // up goes to child 0, one ending at 511 goes to child 1, and one from 500 to 520 stays at this
    // node.
    WorldSector *node = sv_worldSectors;
    while (node->axis != -1) {
        if (entity->absMin[node->axis] > node->dist)
            node = node->children[0];
        else if (entity->absMax[node->axis] < node->dist)
            node = node->children[1];
        else
            break;   // straddles the plane
    }
    svEnt->worldSector = node;
    svEnt->nextInSector = node->entities;
    node->entities = svEnt;
    entity->linked = 1;
}

// ---------------------------------------------------------------------------
// Box queries
// ---------------------------------------------------------------------------
struct AreaQuery {
    const float *mins, *maxs;
    int         *list;
    int          count, maximum;
};

static void SV_AreaEntities_r(const WorldSector *node, AreaQuery *q) {
    for (const ServerEntity *check = node->entities; check; check = check->nextInSector) {
        const GameSharedEntity *g = SV_GameEntityForServerEntity(check);
        // Bounds that exactly meet count as overlapping.
        if (g->absMin[0] > q->maxs[0] || g->absMin[1] > q->maxs[1] || g->absMin[2] > q->maxs[2] ||
            g->absMax[0] < q->mins[0] || g->absMax[1] < q->mins[1] || g->absMax[2] < q->mins[2])
            continue;
        if (q->count == q->maximum) {
            Com_Print("SV_AreaEntities: MAXCOUNT\n");
            return;
        }
        // The position in sv.serverEntities is the entity number, which callers pass to
        // SV_GameEntityNum.
        q->list[q->count++] = (int)(check - sv.serverEntities);
    }
    if (node->axis == -1)
        return;
    // Both branches may be taken. The strict comparisons match those in SV_LinkEntity: a box
    // resting on the plane is stored at this node, so a query ending there needs no child.
    if (q->maxs[node->axis] > node->dist)
        SV_AreaEntities_r(node->children[0], q);
    if (q->mins[node->axis] < node->dist)
        SV_AreaEntities_r(node->children[1], q);
}

// Returns how many numbers were written to list, at most maximum. Without a tree the root is
// zeroed, with axis 0 and null children, so it must not be walked.
int SV_AreaEntities(const Vec3 mins, const Vec3 maxs, int *list, int maximum) {
    if (!sv_numWorldSectors || maximum <= 0)
        return 0;
    AreaQuery q = {mins, maxs, list, 0, maximum};
    SV_AreaEntities_r(sv_worldSectors, &q);
    return q.count;
}

ClipHandle SV_ClipHandleForEntity(const GameSharedEntity *entity) {
    if (entity->brushModel)
        return CM_InlineModel(entity->s.modelindex);
    return CM_TempBoxModel(entity->mins, entity->maxs, (entity->serverFlags & SVF_CAPSULE) != 0);
}

// ---------------------------------------------------------------------------
// Traces
// ---------------------------------------------------------------------------
struct MoveClip {
    // Bounds of the whole move, used to gather candidates; mins and maxs are the moving box
    // itself, relative to start and end.
    Vec3        boxMins, boxMaxs;
    Vec3        mins, maxs;
    Vec3        start, end;
    TraceResult trace;
    int         passEntityNum;
    int         contentMask;
    int         capsule;
};

static void SV_ClipMoveToEntities(MoveClip *clip) {
    static int touchList[MAX_GENTITIES];   // one trace at a time: the engine is single-threaded
    int count = SV_AreaEntities(clip->boxMins, clip->boxMaxs, touchList, MAX_GENTITIES);

    // A pass number the module's array does not hold has no owner to read.
    int passOwner = -1;
    // The unsigned comparison rejects negative numbers as well as those past the end.
    if (clip->passEntityNum != ENTITYNUM_NONE && (unsigned)clip->passEntityNum < (unsigned)sv.gameEntityCount) {
        passOwner = SV_GameEntityNum(clip->passEntityNum)->ownerNumber;
        // Without this, an unowned pass entity would appear to share its owner with every other
        // unowned entity, and all of them would be skipped.
        if (passOwner == ENTITYNUM_NONE)
            passOwner = -1;
    }

    for (int i = 0; i < count; i++) {
        if (clip->trace.allsolid)
            return;
        const GameSharedEntity *touch = SV_GameEntityNum(touchList[i]);
        // Skips the pass entity, whatever it owns, and whatever has the same owner. If 70 is
        // passed and belongs to 5, then 71 owned by 5 is skipped too, but 5 itself is still
        // tested.
        if (clip->passEntityNum != ENTITYNUM_NONE) {
            if (touchList[i] == clip->passEntityNum || touch->ownerNumber == clip->passEntityNum)
                continue;
            if (passOwner != -1 && touch->ownerNumber == passOwner)
                continue;
        }
        if (!(clip->contentMask & touch->contents))
            continue;
        ClipHandle h = SV_ClipHandleForEntity(touch);
        const float *angles = touch->brushModel ? touch->currentAngles : vec3_zero;
        TraceResult trace;
        CM_TransformedBoxTrace(&trace, clip->start, clip->end, clip->mins, clip->maxs, h, clip->contentMask,
                               touch->currentOrigin, angles, clip->capsule);
        // The solid flags are carried over even when this hit is no nearer than the best so far.
        if (trace.allsolid) {
            clip->trace.allsolid = 1;
            trace.entityNum = touchList[i];
        } else if (trace.startsolid) {
            clip->trace.startsolid = 1;
            trace.entityNum = touchList[i];
        }
        // Only a strictly nearer hit replaces the result, so on a tie the earlier one stays. The
        // copy would lose a startsolid set by a previous entity, hence the saved flag.
        if (trace.fraction < clip->trace.fraction) {
            int startSolid = clip->trace.startsolid;
            clip->trace = trace;
            clip->trace.entityNum = touchList[i];
            if (startSolid)
                clip->trace.startsolid = 1;
        }
    }
}

void SV_Trace(TraceResult *result, const Vec3 start, const Vec3 mins, const Vec3 maxs, const Vec3 end,
              int passEntityNum, int contentMask, int capsule) {
    MoveClip clip;
    memset(&clip, 0, sizeof(clip));
    // Copied before anything is written: the result may overlap the inputs in module memory.
    Vec3_Copy(start, clip.start);
    Vec3_Copy(end, clip.end);
    Vec3_Copy(mins ? mins : vec3_zero, clip.mins);
    Vec3_Copy(maxs ? maxs : vec3_zero, clip.maxs);

    // The world goes first, and its fraction becomes the limit entities have to beat. At fraction
    // 0 nothing can be nearer, so the entity pass is skipped.
    CM_BoxTrace(&clip.trace, clip.start, clip.end, clip.mins, clip.maxs, 0, contentMask, capsule);
    clip.trace.entityNum = clip.trace.fraction != 1.0f ? ENTITYNUM_WORLD : ENTITYNUM_NONE;
    if (clip.trace.fraction == 0.0f) {
        *result = clip.trace;
        return;
    }
    clip.contentMask = contentMask;
    clip.passEntityNum = passEntityNum;
    clip.capsule = capsule;
    // Encloses the box over its full path, plus one unit. Moving in x from 0 to 100 with mins -15
    // and maxs 15 gives -16 to 116, in either direction.
    for (int i = 0; i < 3; i++) {
        if (clip.end[i] > clip.start[i]) {
            clip.boxMins[i] = clip.start[i] + clip.mins[i] - 1;
            clip.boxMaxs[i] = clip.end[i] + clip.maxs[i] + 1;
        } else {
            clip.boxMins[i] = clip.end[i] + clip.mins[i] - 1;
            clip.boxMaxs[i] = clip.start[i] + clip.maxs[i] + 1;
        }
    }
    SV_ClipMoveToEntities(&clip);
    *result = clip.trace;
}

void SV_ClipToEntity(TraceResult *result, const Vec3 start, const Vec3 mins, const Vec3 maxs, const Vec3 end,
                     int entityNum, int contentMask, int capsule) {
    memset(result, 0, sizeof(*result));
    // A number the module's array does not hold names nothing to hit.
    if ((unsigned)entityNum >= (unsigned)sv.gameEntityCount) {
        result->fraction = 1.0f;
        return;
    }
    const GameSharedEntity *touch = SV_GameEntityNum(entityNum);
    // An entity without matching contents is reported as a complete, unobstructed move.
    if (!(contentMask & touch->contents)) {
        result->fraction = 1.0f;
        return;
    }
    ClipHandle h = SV_ClipHandleForEntity(touch);
    const float *angles = touch->brushModel ? touch->currentAngles : vec3_zero;
    CM_TransformedBoxTrace(result, start, end, mins, maxs, h, contentMask, touch->currentOrigin, angles, capsule);
    if (result->fraction < 1.0f)
        result->entityNum = entityNum;
}

// Combines the contents bits of the world and of each candidate except passEntityNum. The area
// query is only a coarse filter on widened bounds; the transformed test decides what is really at
// the point.
int SV_PointContents(const Vec3 point, int passEntityNum) {
    Vec3 p;
    Vec3_Copy(point, p);
    int contents = CM_PointContents(p, 0);
    static int touchList[MAX_GENTITIES];
    int count = SV_AreaEntities(p, p, touchList, MAX_GENTITIES);
    for (int i = 0; i < count; i++) {
        if (touchList[i] == passEntityNum)
            continue;
        const GameSharedEntity *hit = SV_GameEntityNum(touchList[i]);
        ClipHandle h = SV_ClipHandleForEntity(hit);
        contents |= CM_TransformedPointContents(p, h, hit->currentOrigin, hit->currentAngles);
    }
    return contents;
}

void SV_SectorList_f(void) {
    for (int i = 0; i < AREA_NODES; i++) {
        int n = 0;
        // Counts only entities stored at this node itself, so those straddling a plane show up
        // under the parent rather than its children.
        for (const ServerEntity *e = sv_worldSectors[i].entities; e; e = e->nextInSector)
            n++;
        Com_Print("sector %i: %i entities\n", i, n);
    }
}
