// The entity table: the library's copy of every entity the game reports each
// frame, linked into the areas its box touches (links are aas_sample.cpp's).
#include "botlib/navigation/aas_local.h"

#include <string.h>

// Keeps one record per entity number in aasworld.entities and relinks an entity into areas only
// when its box may have changed. AAS_InvalidateEntities clears the valid marks, AAS_UpdateEntity
// sets them again for reported entities, and AAS_UnlinkInvalidEntities then takes the rest out of
// their areas. The query functions read the stored records and report failure as 0 or a zeroed
// struct.
constexpr int AAS_WORLD_ENTITY = 1022;   // never linked into areas
constexpr int ENTITY_TYPE_MOVER = 4;
constexpr int SOLID_BOX = 2;
constexpr int SOLID_BRUSH_MODEL = 3;
// The table sits on the hunk for the library's whole life; the game's entity
// count is far below this.
constexpr int MAX_AAS_ENTITIES = 1 << 16;

int AAS_AllocEntityTable(void) {
    int count = aasworld.maxEntities;
    if (count < 0)
        count = 0;
    if (count > MAX_AAS_ENTITIES)
        count = MAX_AAS_ENTITIES;
    // BotUpdateEntity checks numbers against the library global: keep them equal.
    aasworld.maxEntities = botlibGlobals.maxentities = count;
    // At least one record is allocated even for a count of 0; the range check then still refuses
    // every number.
    aasworld.entities = (AasEntity *)BotMemHunkAllocCleared((count ? count : 1) * (int)sizeof(AasEntity));
    AAS_InvalidateEntities();
    return BOTLIB_OK;
}

void AAS_FreeEntityTable(void) {
    if (aasworld.entities)
        BotMemFree(aasworld.entities);
    aasworld.entities = nullptr;
}

// Also false when there is no table, so callers need no separate null test.
static int AAS_EntityInRange(int entity) {
    return aasworld.entities && entity >= 0 && entity < aasworld.maxEntities;
}

// Run it after the updates that follow an invalidation; straight after AAS_InvalidateEntities it
// would unlink everything.
void AAS_UnlinkInvalidEntities(void) {
    for (int i = 0; aasworld.entities && i < aasworld.maxEntities; i++) {
        AasEntity &e = aasworld.entities[i];
        if (!e.info.valid) {
            AAS_ReleaseAreaLinks(e.areas);
            e.areas = nullptr;
        }
    }
}

// Only the mark is cleared. Origin, bounds and links stay, because AAS_UpdateEntity compares
// against them to decide on relinking.
void AAS_InvalidateEntities(void) {
    for (int i = 0; aasworld.entities && i < aasworld.maxEntities; i++) {
        aasworld.entities[i].info.valid = 0;
        aasworld.entities[i].info.number = i;
    }
}

// The link heap is rebuilt right after: the old links are simply forgotten.
void AAS_ResetEntityLinks(void) {
    for (int i = 0; aasworld.entities && i < aasworld.maxEntities; i++) {
        aasworld.entities[i].areas = nullptr;
        aasworld.entities[i].leaves = nullptr;
    }
}

// Compares exactly, without a tolerance, so the smallest movement causes a relink.
static int AAS_VectorsDiffer(const float *a, const float *b) {
    return a[0] != b[0] || a[1] != b[1] || a[2] != b[2];
}

int AAS_UpdateEntity(int entity, BotEntityState *state) {
    if (!aasworld.loaded) {
        botImport.Print(BOTLIB_PRINT_MESSAGE, "AAS_UpdateEntity: not loaded\n");
        return BOTLIB_ERR_NO_NAVIGATION;
    }
    if (!AAS_EntityInRange(entity))
        return BOTLIB_ERR_INVALID_ENTITY;
    AasEntity &e = aasworld.entities[entity];
    AasEntityInfo &info = e.info;
    // No state means the entity leaves its areas. Its info, including the valid mark, is left as
    // it was.
    if (!state) {
        AAS_ReleaseAreaLinks(e.areas);
        e.areas = nullptr;
        e.leaves = nullptr;
        return BOTLIB_OK;
    }
    // Must come before the time is overwritten: an update at 12.5 after one at 12.0 gives 0.5.
    info.updateTime = aasworld.time - info.time;
    info.time = aasworld.time;
    info.type = state->type;
    info.flags = state->flags;
    // Saves the last origin before the new one is stored further down.
    Vec3_Copy(info.origin, info.previousOrigin);
    Vec3_Copy(state->oldOrigin, info.oldOrigin);
    info.groundEntity = state->groundEntity;
    info.solidKind = state->solidKind;
    info.modelIndex = state->modelIndex;
    info.modelIndex2 = state->modelIndex2;
    info.frame = state->frame;
    info.event = state->event;
    info.eventParm = state->eventParm;
    info.powerups = state->powerups;
    info.weapon = state->weapon;
    info.legsAnim = state->legsAnim;
    info.torsoAnim = state->torsoAnim;
    info.number = entity;
    info.valid = 1;

    // In frame 1 entities are linked even if nothing differs from the stored values.
    int relink = aasworld.frameCount == 1;
    if (info.solidKind == SOLID_BRUSH_MODEL) {
        if (AAS_VectorsDiffer(state->angles, info.angles)) {
            Vec3_Copy(state->angles, info.angles);
            relink = 1;
        }
        // The bounds depend on the angles, so the new angles have to be stored first.
        AAS_BspModelBounds(info.modelIndex, info.angles, info.mins, info.maxs, nullptr);
    } else if (info.solidKind == SOLID_BOX) {
        if (AAS_VectorsDiffer(state->mins, info.mins) || AAS_VectorsDiffer(state->maxs, info.maxs)) {
            Vec3_Copy(state->mins, info.mins);
            Vec3_Copy(state->maxs, info.maxs);
            relink = 1;
        }
        // Turning a box does not cause a relink, since its bounds are used unrotated.
        Vec3_Copy(state->angles, info.angles);
    }
    if (AAS_VectorsDiffer(state->origin, info.origin)) {
        Vec3_Copy(state->origin, info.origin);
        relink = 1;
    }
    if (!relink || entity == AAS_WORLD_ENTITY)
        return BOTLIB_OK;
    // The old links are released first, as the pointer to them is overwritten below. An origin x
    // of 100 with mins -15 and maxs 15 links the span 85 to 115.
    AAS_ReleaseAreaLinks(e.areas);
    Vec3 absMins, absMaxs;
    Vec3_Add(info.origin, info.mins, absMins);
    Vec3_Add(info.origin, info.maxs, absMaxs);
    e.areas = AAS_LinkPresenceBox(absMins, absMaxs, entity, NAV_PRESENCE_NORMAL);
    e.leaves = nullptr;
    return BOTLIB_OK;
}

// On failure the caller's struct is zeroed, so its valid field reads 0.
void AAS_EntityInfo(int entity, AasEntityInfo *info) {
    if (!aasworld.initialized) {
        AAS_FatalPrint("AAS_EntityInfo: aasworld not initialized\n");
        memset(info, 0, sizeof(*info));
        return;
    }
    if (!AAS_EntityInRange(entity)) {
        AAS_FatalPrint("AAS_EntityInfo: entnum %d out of range\n", entity);
        memset(info, 0, sizeof(*info));
        return;
    }
    *info = aasworld.entities[entity].info;
}

int AAS_EntityModelindex(int entity) {
    if (!AAS_EntityInRange(entity)) {
        AAS_FatalPrint("AAS_EntityModelindex: entnum %d out of range\n", entity);
        return 0;
    }
    return aasworld.entities[entity].info.modelIndex;
}

// Unlike AAS_EntityModelindex, returns 0 silently before initialization; both read the same field.
int AAS_EntityModelNum(int entity) {
    if (!aasworld.initialized)
        return 0;
    if (!AAS_EntityInRange(entity)) {
        AAS_FatalPrint("AAS_EntityModelNum: entnum %d out of range\n", entity);
        return 0;
    }
    return aasworld.entities[entity].info.modelIndex;
}

int AAS_EntityType(int entity) {
    if (!aasworld.initialized)
        return 0;
    if (!AAS_EntityInRange(entity)) {
        AAS_FatalPrint("AAS_EntityType: entnum %d out of range\n", entity);
        return 0;
    }
    return aasworld.entities[entity].info.type;
}

// Takes the first match by entity number without checking the valid mark, so the origin may be the
// last one reported. Without a match, origin is left untouched.
int AAS_MoverOriginByModel(int modelIndex, float *origin) {
    for (int i = 0; aasworld.entities && i < aasworld.maxEntities; i++) {
        const AasEntityInfo &info = aasworld.entities[i].info;
        if (info.type == ENTITY_TYPE_MOVER && info.modelIndex == modelIndex) {
            Vec3_Copy(info.origin, origin);
            return 1;
        }
    }
    return 0;
}

// Pass a negative number to begin with entity 0. If 0, 3 and 7 are valid, the results from -1, 0,
// 3 and 7 are 0, 3, 7 and 0, so 0 means either entity 0 or the end.
int AAS_NextValidEntity(int entity) {
    if (!aasworld.loaded || !aasworld.entities)
        return 0;
    if (entity < 0)
        entity = -1;
    for (int i = entity + 1; i < aasworld.maxEntities; i++)
        if (aasworld.entities[i].info.valid)
            return i;
    return 0;
}
