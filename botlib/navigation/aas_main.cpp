// The navigation world's life (set-up, map load, the frames that finish
// initialisation, shutdown), the map entities parsed from the map's entity text,
// the thin layer over the engine's traces, contents and model bounds, and the
// navigation slots of the export table.
#include "botlib/navigation/aas_local.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "botlib/script/script.h"

// The code works in phases that share aasworld: AAS_InitWorld takes the limits and sets up the
// entity table, AAS_LoadMapData reads one map, and AAS_BeginFrame finishes that map step by step
// until initialized is set. AAS_ShutdownWorld clears all of it, so AAS_InitWorld has to run again
// before another map is loaded. The map's entity text is parsed apart from this into
// mapEntityWorld, where an entity is a linked list of key and value pairs that the AAS_BspEntity
// queries search. The remaining functions forward to botImport or fill the export table.
static BotLibVar *saveRoutingCache;

// ---------------------------------------------------------------------------
// [SECTION] Lifecycle

int AAS_IsLoaded(void) { return aasworld.loaded; }
int AAS_IsInitialized(void) { return aasworld.initialized; }
float AAS_CurrentTime(void) { return aasworld.time; }

// The result is not clamped to the segment: for a line from (0,0,0) to (10,0,0), the point
// (15,3,0) lands on (15,0,0), past the end.
void AAS_ProjectPointOntoLine(const float *point, const float *lineStart, const float *lineEnd, float *out) {
    Vec3 direction, offset;
    Vec3_Subtract(lineEnd, lineStart, direction);
    Vec3_Normalize(direction);
    Vec3_Subtract(point, lineStart, offset);
    Vec3_MA(lineStart, Vec3_Dot(offset, direction), direction, out);
}

int AAS_InitWorld(void) {
    aasworld.maxClients = botlibGlobals.maxclients;
    aasworld.maxEntities = botlibGlobals.maxentities;
    saveRoutingCache = BotLibVarGetOrCreate("saveroutingcache", "0");
    AAS_AllocEntityTable();
    aasworld.frameCount = 0;
    return BOTLIB_OK;
}

int AAS_LoadMapData(const char *mapName) {
    // No name means no map change: the world in use stays as it is.
    if (!mapName)
        return BOTLIB_OK;
    // Cleared so that AAS_FinishInitStep, which returns at once while this is set, runs again for
    // the new map.
    aasworld.initialized = 0;
    AAS_ReleaseRouting();
    Y_strncpyz(aasworld.mapName, mapName, sizeof(aasworld.mapName));
    AAS_ResetEntityLinks();
    // Comes before the navigation file, so entity queries can still answer for the new map when
    // that file fails to load.
    AAS_LoadMapEntities();
    char fileName[64];
    // A name of up to 54 characters fits: 5 for the folder, 4 for the extension and the
    // terminating zero make up the 64.
    Com_sprintf(fileName, sizeof(fileName), "maps/%s.aas", mapName);
    int code = AAS_ReadNavFile(fileName);
    if (code != BOTLIB_OK) {
        // With loaded cleared, AAS_FinishInitStep does nothing and initialized stays 0.
        aasworld.loaded = 0;
        return code;
    }
    botImport.Print(BOTLIB_PRINT_MESSAGE, "loaded %s\n", fileName);
    // Kept because AAS_FinishInitStep may write the finished data back to this path some frames
    // later.
    Y_strncpyz(aasworld.navFileName, fileName, sizeof(aasworld.navFileName));
    AAS_InitSettings();
    AAS_CreateLinkHeap();
    AAS_InitAreaEntityLists();
    AAS_ReachCalcStart();
    AAS_InitAlternativeRouting();
    return BOTLIB_OK;
}

// While AAS_ReachCalcFrame answers nonzero the step ends there and the next frame goes on. Once it
// answers 0, clustering, the optional write, routing and the initialized mark all follow within
// that same call.
static void AAS_FinishInitStep(void) {
    if (!aasworld.loaded || aasworld.initialized)
        return;
    if (AAS_ReachCalcFrame())
        return;
    int clustered = AAS_BuildClusters();
    // A failed clustering is not written, even with forcewrite set.
    if (clustered && (aasworld.needsWrite || BotLibVarFloat("forcewrite"))) {
        if (BotLibVarFloatDefault("aasoptimize", "0"))
            AAS_OptimizeNavData();
        if (AAS_WriteNavFile(aasworld.navFileName))
            botImport.Print(BOTLIB_PRINT_MESSAGE, "%s written successfully\n", aasworld.navFileName);
        else
            botImport.Print(BOTLIB_PRINT_ERROR, "couldn't write %s\n", aasworld.navFileName);
    }
    // Without consistent clusters routing stays off: every route query answers 0.
    if (clustered)
        AAS_SetUpRouting();
    // Set even when clustering failed, since otherwise each following frame would cluster again.
    aasworld.initialized = 1;
    botImport.Print(BOTLIB_PRINT_MESSAGE, "AAS initialized.\n");
}

// Turns a variable into a one-shot request: a nonzero value is reported once and put back to 0; a
// missing or zero one reports nothing.
static int AAS_TakeSwitch(const char *name) {
    BotLibVar *v = BotLibVarFind(name);
    if (!v || !v->value)
        return 0;
    BotLibVarAssign(name, "0");
    return 1;
}

// The time and frameCount advance with no map loaded too, because the check for one sits inside
// AAS_FinishInitStep.
int AAS_BeginFrame(float time) {
    aasworld.time = time;
    AAS_UnlinkInvalidEntities();
    AAS_InvalidateEntities();
    AAS_FinishInitStep();
    // Without botDeveloper these switches are not polled, so one that was set stays pending until
    // botDeveloper is on.
    if (botDeveloper) {
        if (AAS_TakeSwitch("showcacheupdates"))
            AAS_PrintRoutingCounters();
        if (AAS_TakeSwitch("showmemoryusage"))
            BotMemPrintUsage();
        if (AAS_TakeSwitch("memorydump"))
            BotMemDumpBlocks();
    }
    // The pointer is null before AAS_InitWorld and after AAS_ShutdownWorld. Resetting the variable
    // makes one request save once.
    if (saveRoutingCache && saveRoutingCache->value) {
        AAS_SaveRouteCacheFile();
        BotLibVarAssign("saveroutingcache", "0");
    }
    aasworld.frameCount++;
    return BOTLIB_OK;
}

// The parts are released before aasworld is cleared, as clearing it first would lose what they
// keep there. The map entities live outside aasworld and need their own call.
void AAS_ShutdownWorld(void) {
    AAS_ShutdownAlternativeRouting();
    AAS_ForgetMapEntities();
    AAS_ReleaseRouting();
    AAS_FreeLinkHeap();
    AAS_FreeAreaEntityLists();
    AAS_ForgetNavData();
    AAS_FreeEntityTable();
    memset(&aasworld, 0, sizeof(aasworld));
    saveRoutingCache = nullptr;
    botImport.Print(BOTLIB_PRINT_MESSAGE, "AAS shutdown.\n");
}

// ---------------------------------------------------------------------------
// [SECTION] Engine glue

BspTraceResult AAS_BspTrace(const float *start, const float *mins, const float *maxs, const float *end,
                            int passEntity, int contentMask) {
    BspTraceResult trace;
    memset(&trace, 0, sizeof(trace));
    botImport.Trace(&trace, start, mins, maxs, end, passEntity, contentMask);
    return trace;
}

// Replaces the caller's trace only when this entity is strictly nearer, so trace->fraction must be
// set beforehand. With 0.6 in it, a hit at 0.4 is copied and answers 1, while another 0.6 changes
// nothing. Calls over several entities thus keep the nearest hit.
int AAS_BspEntityTrace(int entity, const float *start, const float *mins, const float *maxs, const float *end,
                       int contentMask, BspTraceResult *trace) {
    BspTraceResult result;
    memset(&result, 0, sizeof(result));
    botImport.EntityTrace(&result, start, mins, maxs, end, entity, contentMask);
    if (result.fraction < trace->fraction) {
        *trace = result;
        return 1;
    }
    return 0;
}

int AAS_BspPointContents(const float *point) {
    return botImport.PointContents(point);
}

void AAS_BspModelBounds(int model, const float *angles, float *mins, float *maxs, float *origin) {
    botImport.BspModelMinsMaxsOrigin(model, angles, mins, maxs, origin);
}

// ---------------------------------------------------------------------------
// [SECTION] Map entities

static struct {
    int            loaded;
    char          *text;
    // Counts the terminating zero, which the script is not given.
    int            textLength;
    // One past the last used index. Slot 0 stays empty, so three entities give 4; 0 means nothing
    // could be parsed.
    int            numEntities;
    BspEntityPair *entities[MAX_BSPENTITIES];
} mapEntityWorld;

// Also runs at the start of each load, so it has to accept an already empty state.
void AAS_ForgetMapEntities(void) {
    // Texts and pairs are hunk blocks: forgetting them is all there is.
    if (mapEntityWorld.text)
        BotMemFree(mapEntityWorld.text);
    memset(&mapEntityWorld, 0, sizeof(mapEntityWorld));
}

// Keys and values need copies of their own because the next token read overwrites the token
// buffer.
static char *AAS_HunkCopy(const char *text) {
    int length = (int)strlen(text);
    char *copy = (char *)BotMemHunkAlloc(length + 1);
    if (copy)
        memcpy(copy, text, (size_t)length + 1);
    return copy;
}

// With the count at 0, AAS_BspEntityInRange refuses every index.
static void AAS_DropEntities(void) {
    memset(mapEntityWorld.entities, 0, sizeof(mapEntityWorld.entities));
    mapEntityWorld.numEntities = 0;
}

// Expects blocks of quoted pairs in braces and numbers them from 1 in text order. The answer is
// BOTLIB_OK even for malformed text, so a caller learns of that only through AAS_BspNumEntities
// being 0.
int AAS_LoadMapEntities(void) {
    AAS_ForgetMapEntities();
    const char *data = botImport.BspEntityData();
    if (!data)
        data = "";
    int length = (int)strlen(data) + 1;
    mapEntityWorld.text = (char *)BotMemHunkAlloc(length);
    if (!mapEntityWorld.text)
        return BOTLIB_OK;
    memcpy(mapEntityWorld.text, data, (size_t)length);
    mapEntityWorld.textLength = length;

    BotScript *script = BotScriptLoadMemory(mapEntityWorld.text, length - 1, "entdata");
    if (!script)
        return BOTLIB_OK;
    // A key and its value are two neighbouring strings, so the script must not join them into one
    // token.
    BotScriptSetFlags(script, SCRIPT_NO_CONCAT | SCRIPT_NO_ESCAPES);
    // Starting at 1 leaves 0 free as the end mark of AAS_BspNextEntity.
    mapEntityWorld.numEntities = 1;
    static ScriptToken token;   // 1 KB of text: kept off the stack
    while (BotScriptReadToken(script, &token)) {
        // Stray text between blocks also discards the entities parsed before it.
        if (strcmp(token.text, "{")) {
            BotScriptError(script, "invalid %s", token.text);
            AAS_DropEntities();
            break;
        }
        // Unlike a syntax error, running out of slots keeps the entities read so far.
        if (mapEntityWorld.numEntities >= MAX_BSPENTITIES) {
            botImport.Print(BOTLIB_PRINT_MESSAGE, "too many entities in BSP file\n");
            break;
        }
        BspEntityPair **list = &mapEntityWorld.entities[mapEntityWorld.numEntities++];
        int failed = 0;
        for (;;) {
            if (!BotScriptReadToken(script, &token)) {
                BotScriptError(script, "missing }");
                failed = 1;
                break;
            }
            if (!strcmp(token.text, "}"))
                break;
            if (token.type != TOKEN_STRING) {
                BotScriptError(script, "invalid %s", token.text);
                failed = 1;
                break;
            }
            BotStripQuotes(token.text);
            BspEntityPair *pair = (BspEntityPair *)BotMemHunkAllocCleared((int)sizeof(BspEntityPair));
            pair->key = AAS_HunkCopy(token.text);
            if (!BotScriptExpectTokenType(script, TOKEN_STRING, 0, &token)) {
                failed = 1;
                break;
            }
            BotStripQuotes(token.text);
            pair->value = AAS_HunkCopy(token.text);
            // New pairs go in front, so if an entity repeats a key, AAS_BspFindValue meets the
            // later value first.
            pair->next = *list;
            *list = pair;
        }
        if (failed) {
            AAS_DropEntities();
            break;
        }
    }
    BotScriptFree(script);
    mapEntityWorld.loaded = 1;
    return BOTLIB_OK;
}

int AAS_BspNumEntities(void) { return mapEntityWorld.numEntities; }

// Start with 0 and go on until 0 comes back: with numEntities at 3 the walk is 0, 1, 2, 0.
int AAS_BspNextEntity(int entity) {
    if (entity < 0)
        return 0;
    return entity + 1 < mapEntityWorld.numEntities ? entity + 1 : 0;
}

static int AAS_BspEntityInRange(int entity) {
    if (entity <= 0 || entity >= mapEntityWorld.numEntities) {
        botImport.Print(BOTLIB_PRINT_MESSAGE, "bsp entity out of range\n");
        return 0;
    }
    return 1;
}

// The index must have passed AAS_BspEntityInRange. Keys are compared with case.
static const char *AAS_BspFindValue(int entity, const char *key) {
    for (BspEntityPair *p = mapEntityWorld.entities[entity]; p; p = p->next)
        if (!strcmp(p->key, key))
            return p->value;
    return nullptr;
}

// A size below 1 writes nothing (the engine's bounded copy would end the program).
int AAS_BspEntityValue(int entity, const char *key, char *value, int size) {
    // Emptied before the lookups, so a bad index or missing key leaves an empty string. With a
    // size below 1 the return value still tells whether the key exists.
    if (size >= 1)
        value[0] = 0;
    if (!AAS_BspEntityInRange(entity))
        return 0;
    const char *found = AAS_BspFindValue(entity, key);
    if (!found)
        return 0;
    if (size >= 1)
        Y_strncpyz(value, found, size);
    return 1;
}

// Answers 1 as soon as the key exists, whatever its text holds. Components that cannot be read
// stay 0: "16 32" gives (16, 32, 0).
int AAS_BspEntityVector(int entity, const char *key, float *v) {
    char buffer[128];
    v[0] = v[1] = v[2] = 0;
    if (!AAS_BspEntityValue(entity, key, buffer, sizeof(buffer)))
        return 0;
    sscanf(buffer, "%f %f %f", &v[0], &v[1], &v[2]);
    return 1;
}

// Text that is not a number gives 0 with a return of 1; a missing key gives 0 with a return of 0.
int AAS_BspEntityFloat(int entity, const char *key, float *value) {
    char buffer[128];
    *value = 0;
    if (!AAS_BspEntityValue(entity, key, buffer, sizeof(buffer)))
        return 0;
    *value = (float)atof(buffer);
    return 1;
}

// Reading stops at the first character that is no digit, so "2.9" gives 2.
int AAS_BspEntityInt(int entity, const char *key, int *value) {
    char buffer[128];
    *value = 0;
    if (!AAS_BspEntityValue(entity, key, buffer, sizeof(buffer)))
        return 0;
    *value = atoi(buffer);
    return 1;
}

// ---------------------------------------------------------------------------
// [SECTION] Export slots 0-19

void AAS_FillNavigationExports(BotLibExportTable *e) {
    // Members not named here are left as the caller had them.
    e->AAS_EntityInfo = AAS_EntityInfo;
    e->AAS_IsInitialized = AAS_IsInitialized;
    e->AAS_PresenceTypeBoundingBox = AAS_PresenceTypeBoundingBox;
    e->AAS_CurrentTime = AAS_CurrentTime;
    e->AAS_PointAreaNum = AAS_PointAreaNum;
    e->AAS_ReachableAreaIndexOfPoint = AAS_ReachableAreaIndexOfPoint;
    e->AAS_TraceAreas = AAS_TraceAreas;
    e->AAS_AreasInBox = AAS_AreasInBox;
    e->AAS_AreaInfo = AAS_AreaInfo;
    e->AAS_BspPointContents = AAS_BspPointContents;
    e->AAS_BspNextEntity = AAS_BspNextEntity;
    e->AAS_BspEntityValue = AAS_BspEntityValue;
    e->AAS_BspEntityVector = AAS_BspEntityVector;
    e->AAS_BspEntityFloat = AAS_BspEntityFloat;
    e->AAS_BspEntityInt = AAS_BspEntityInt;
    e->AAS_AreaReachability = AAS_AreaReachability;
    e->AAS_TravelTimeToGoal = AAS_TravelTimeToGoal;
    e->AAS_EnableRoutingArea = AAS_EnableRoutingArea;
    e->AAS_PredictRouteToGoal = AAS_PredictRouteToGoal;
    e->AAS_FindAlternativeRouteGoals = AAS_FindAlternativeRouteGoals;
}
