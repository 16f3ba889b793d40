// Item configuration and goal states.
//
// [SECTION] Item configuration: BotItemLoadConfig BotItemConfig
// [SECTION] Goal states, the goal stack and avoid goals: BotGoalStateFromHandle BotGoalStateAlloc BotGoalFreeItemWeights BotGoalStateFree
// [SECTION] Level items, map locations and camp spots: BotGoalInitLevelItems BotGoalUpdateEntityItems BotGoalName
// [SECTION] Choosing goals: BotGoalUseMoveArea BotGoalChooseLongTermItem BotGoalChooseNearbyItem BotGoalItemInVisButNotVisible
// [SECTION] Set-up and the export slots: BotSetupGoalAI BotShutdownGoalAI BotFillGoalExports
#include "botlib/ai/ai_goal.h"

#include <string.h>

#include "botlib/ai/ai_weights.h"
#include "botlib/navigation/aas_local.h"
#include "botlib/script/script.h"

// Turns the item definitions of a script and the entities of a map into goals that bots can walk
// to. Set-up loads the item configuration, BotGoalInitLevelItems then builds the list of items
// placed in the map, and BotGoalUpdateEntityItems ties that list to live entities and adds dropped
// items. Choosing rates the listed items by fuzzy weight against travel time, pushes the winner on
// the goal stack of a goal state and marks it to be avoided for a while. The item configuration,
// the level item list and the goal state table are shared by all bots, while stack, avoid list and
// weights belong to one goal state.
static ItemConfig *itemConfig;
// Indexed by handle from 1 to MAX_GOAL_STATES. Slot 0 stays empty, which lets BotGoalStateAlloc
// return 0 for failure.
static GoalState  *goalStates[MAX_GOAL_STATES + 1];

// [SECTION] Item configuration
#define IFIELD(name, member, type) {name, (int)offsetof(ItemInfo, member), type, 0, 0, 0, nullptr}
// Maps the field names of an iteminfo block to offsets in ItemInfo. The class name is missing here
// because it stands before the block and BotItemLoadConfig stores it itself. The entry with a null
// name ends the table and must stay last.
static StructFieldDescription itemFields[] = {
    IFIELD("name", name, FIELD_STRING),
    IFIELD("model", model, FIELD_STRING),
    IFIELD("modelindex", modelindex, FIELD_INT),
    IFIELD("type", type, FIELD_INT),
    IFIELD("index", index, FIELD_INT),
    IFIELD("respawntime", respawntime, FIELD_FLOAT),
    {"mins", (int)offsetof(ItemInfo, mins), FIELD_FLOAT | FIELD_ARRAY, 3, 0, 0, nullptr},
    {"maxs", (int)offsetof(ItemInfo, maxs), FIELD_FLOAT | FIELD_ARRAY, 3, 0, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};
static StructDescription itemDescription = {(int)sizeof(ItemInfo), itemFields};

// Reads a run of iteminfo definitions, each a quoted class name followed by its fields. A single
// bad definition rejects the whole file and gives null, so a caller never sees a half-read table.
ItemConfig *BotItemLoadConfig(const char *fileName) {
    float wanted = BotLibVarFloatDefault("max_iteminfo", "256");
    // Converting a float beyond the int range is undefined, so large values are cut off first.
    // 2147483520 is the largest float below 2 to the power 31.
    int maxItems = wanted >= 2147483520.0f ? INT32_MAX : (int)wanted;
    // library variables are never negative; a table that would not fit one block is refused alike
    if (maxItems < 0 || maxItems > (INT32_MAX - (int)sizeof(ItemConfig)) / (int)sizeof(ItemInfo)) {
        botImport.Print(BOTLIB_PRINT_ERROR, "max_iteminfo = %d\n", maxItems);
        // The default is written back so that the variable agrees with the table size really used.
        BotLibVarAssign("max_iteminfo", "256");
        maxItems = 256;
    }
    char path[MAX_QPATH];
    Y_strncpyz(path, fileName, sizeof(path));
    PC_SetScriptFolder("botfiles");
    PrecompilerSource *source = PC_OpenSourceFile(path);
    if (!source) {
        botImport.Print(BOTLIB_PRINT_ERROR, "counldn't load %s\n", path);
        return nullptr;
    }
    // Header and table share one block, sized for the maximum before the number of items is known.
    ItemConfig *config =
        (ItemConfig *)BotMemHunkAllocCleared((int)sizeof(ItemConfig) + maxItems * (int)sizeof(ItemInfo));
    // The table begins directly behind the header.
    config->iteminfo = (ItemInfo *)(config + 1);
    ScriptToken token;
    while (PC_NextToken(source, &token)) {
        if (strcmp(token.text, "iteminfo")) {
            PC_SourceError(source, "unknown definition %s", token.text);
            goto fail;
        }
        // Tested before the slot is touched. With a limit of 256, the definition after the 256th
        // stops the load instead of writing past the block.
        if (config->numiteminfo >= maxItems) {
            PC_SourceError(source, "more than %d item info defined", maxItems);
            goto fail;
        }
        if (!PC_ExpectType(source, TOKEN_STRING, 0, &token))
            goto fail;
        ItemInfo *item = &config->iteminfo[config->numiteminfo];
        memset(item, 0, sizeof(*item));
        // The string token still carries its quotation marks, and map class names are compared
        // without them.
        BotStripQuotes(token.text);
        Y_strncpyz(item->classname, token.text, sizeof(item->classname));
        if (!BotStructRead(source, &itemDescription, item))
            goto fail;
        // The count grows only after the fields were read, so an item's number equals its index in
        // the table.
        item->number = config->numiteminfo++;
    }
    PC_CloseSource(source);
    // A file without definitions is still a success: the caller gets a valid configuration with
    // zero items.
    if (!config->numiteminfo)
        botImport.Print(BOTLIB_PRINT_WARNING, "no item info loaded\n");
    botImport.Print(BOTLIB_PRINT_MESSAGE, "loaded %s\n", path);
    return config;
fail:
    // hunk memory goes with the hunk
    PC_CloseSource(source);
    return nullptr;
}

const ItemConfig *BotItemConfig(void) { return itemConfig; }

// [SECTION] Goal states, the goal stack and avoid goals
static GoalState *BotGoalStateResolve(int handle, const char *emptyFormat) {
    // Handles come from game modules as plain integers, so the range is checked before the table
    // is indexed.
    if (handle <= 0 || handle > MAX_GOAL_STATES) {
        botImport.Print(BOTLIB_PRINT_FATAL, "goal state handle %d out of range\n", handle);
        return nullptr;
    }
    // The caller supplies the message for an empty slot. Its format must take exactly one integer,
    // the handle.
    if (!goalStates[handle]) {
        botImport.Print(BOTLIB_PRINT_FATAL, emptyFormat, handle);
        return nullptr;
    }
    return goalStates[handle];
}

GoalState *BotGoalStateFromHandle(int handle) { return BotGoalStateResolve(handle, "invalid goal state %d\n"); }

// Gives the lowest free handle, or 0 when every slot is taken. Handles of freed states are used
// again, so an old handle may later name another bot's state.
int BotGoalStateAlloc(int client) {
    for (int i = 1; i <= MAX_GOAL_STATES; i++) {
        if (!goalStates[i]) {
            goalStates[i] = (GoalState *)BotMemAllocCleared((int)sizeof(GoalState));
            goalStates[i]->client = client;
            return i;
        }
    }
    return 0;
}

// Drops the weights and the index table but keeps the goal state. Both pointers are cleared, so a
// second call finds nothing to free.
void BotGoalFreeItemWeights(int goalState) {
    GoalState *gs = BotGoalStateFromHandle(goalState);
    if (!gs)
        return;
    if (gs->itemweightconfig)
        BotWeightFreeConfig(gs->itemweightconfig);
    if (gs->itemweightindex)
        BotMemFree(gs->itemweightindex);
    gs->itemweightconfig = nullptr;
    gs->itemweightindex = nullptr;
}

// The weights must go first, because BotGoalFreeItemWeights looks the state up by its handle and
// needs the slot still filled.
void BotGoalStateFree(int handle) {
    GoalState *gs = BotGoalStateResolve(handle, "invalid goal state handle %d\n");
    if (!gs)
        return;
    BotGoalFreeItemWeights(handle);
    BotMemFree(gs);
    goalStates[handle] = nullptr;
}

// Loads a weight file and builds the table that leads from an item's index to its weight in that
// file. Any failure returns the same error code.
int BotGoalLoadItemWeights(int goalState, const char *fileName) {
    GoalState *gs = BotGoalStateFromHandle(goalState);
    if (!gs)
        return BOTLIB_ERR_ITEM_WEIGHTS;
    BotGoalFreeItemWeights(goalState);   // a second load would leave the first behind
    gs->itemweightconfig = BotWeightLoadConfig(fileName);
    if (!gs->itemweightconfig) {
        botImport.Print(BOTLIB_PRINT_FATAL, "couldn't load weights\n");
        return BOTLIB_ERR_ITEM_WEIGHTS;
    }
    // The weights stay loaded here but no index table exists. BotChooseItem asks for both, so such
    // a state chooses nothing.
    if (!itemConfig)
        return BOTLIB_ERR_ITEM_WEIGHTS;
    // The extra byte keeps the request above zero when the configuration holds no items.
    gs->itemweightindex = (int *)BotMemAllocCleared(itemConfig->numiteminfo * (int)sizeof(int) + 1);
    for (int i = 0; i < itemConfig->numiteminfo; i++) {
        // A negative index marks an item the weight file does not mention. It is only logged here,
        // and LevelItemWeight later treats the item as no candidate.
        gs->itemweightindex[i] = BotWeightFindIndex(gs->itemweightconfig, itemConfig->iteminfo[i].classname);
        if (gs->itemweightindex[i] < 0)
            BotLogPrintf("item info %d \"%s\" has no fuzzy weight\r\n", i, itemConfig->iteminfo[i].classname);
    }
    return BOTLIB_OK;
}

void BotGoalResetAvoidGoals(int goalState) {
    GoalState *gs = BotGoalStateFromHandle(goalState);
    if (!gs)
        return;
    memset(gs->avoidgoals, 0, sizeof(gs->avoidgoals));
    memset(gs->avoidgoaltimes, 0, sizeof(gs->avoidgoaltimes));
}

// Clears the goals and the avoid list. The loaded weights, the client number and the last known
// area survive, so the state can be used again without another load.
void BotGoalResetState(int goalState) {
    GoalState *gs = BotGoalStateFromHandle(goalState);
    if (!gs)
        return;
    memset(gs->goalstack, 0, sizeof(gs->goalstack));
    gs->goalstacktop = 0;
    BotGoalResetAvoidGoals(goalState);
}

void BotGoalDumpStack(int goalState) {
    GoalState *gs = BotGoalStateFromHandle(goalState);
    if (!gs)
        return;
    for (int i = 1; i <= gs->goalstacktop; i++) {
        // Emptied beforehand because BotGoalName leaves the buffer alone when no item
        // configuration is loaded.
        char name[32] = "";
        BotGoalName(gs->goalstack[i].number, name, sizeof(name));
        BotLogPrintf("%d: %s", i, name);
    }
}

void BotGoalDumpAvoid(int goalState) {
    GoalState *gs = BotGoalStateFromHandle(goalState);
    if (!gs)
        return;
    float now = AAS_CurrentTime();
    for (int i = 0; i < MAX_AVOID_GOALS; i++) {
        // An avoid entry counts while its end time is not yet past. Older entries keep their
        // number but are skipped.
        if (gs->avoidgoaltimes[i] >= now) {
            char name[32] = "";
            BotGoalName(gs->avoidgoals[i], name, sizeof(name));
            BotLogPrintf("avoid goal %s, number %d for %f seconds", name, gs->avoidgoals[i],
                         (double)(gs->avoidgoaltimes[i] - now));
        }
    }
}

// Stores a copy, so the caller may reuse its goal afterwards. On a full stack the new goal is
// dropped, and the stack is logged to show what filled it.
void BotGoalPush(int goalState, BotGoal *goal) {
    GoalState *gs = BotGoalStateFromHandle(goalState);
    if (!gs || !goal)
        return;
    // The top is raised before the write and slot 0 is never filled, so the stack holds one goal
    // fewer than the array has slots.
    if (gs->goalstacktop >= MAX_GOAL_STACK - 1) {
        botImport.Print(BOTLIB_PRINT_ERROR, "goal heap overflow\n");
        BotGoalDumpStack(goalState);
        return;
    }
    gs->goalstacktop++;
    memcpy(&gs->goalstack[gs->goalstacktop], goal, sizeof(BotGoal));
}

// Only the top index moves, and popping an empty stack changes nothing.
void BotGoalPop(int goalState) {
    GoalState *gs = BotGoalStateFromHandle(goalState);
    if (gs && gs->goalstacktop > 0)
        gs->goalstacktop--;
}

void BotGoalEmptyStack(int goalState) {
    GoalState *gs = BotGoalStateFromHandle(goalState);
    if (gs)
        gs->goalstacktop = 0;
}

// Copies the top goal out and leaves the stack as it is. The caller's goal is untouched when the
// result is 0.
int BotGoalTop(int goalState, BotGoal *goal) {
    GoalState *gs = BotGoalStateFromHandle(goalState);
    if (!gs || gs->goalstacktop <= 0 || !goal)
        return 0;
    memcpy(goal, &gs->goalstack[gs->goalstacktop], sizeof(BotGoal));
    return 1;
}

// Reads the goal beneath the top one, so at least two goals must be on the stack.
int BotGoalSecond(int goalState, BotGoal *goal) {
    GoalState *gs = BotGoalStateFromHandle(goalState);
    if (!gs || gs->goalstacktop <= 1 || !goal)
        return 0;
    memcpy(goal, &gs->goalstack[gs->goalstacktop - 1], sizeof(BotGoal));
    return 1;
}

// Stores an end time, not a duration: 30 seconds asked for at time 100 are kept as 130. When all
// slots hold running entries, the number is not recorded.
void BotGoalAddAvoid(int goalState, int number, float seconds) {
    GoalState *gs = BotGoalStateFromHandle(goalState);
    if (!gs)
        return;
    float now = AAS_CurrentTime();
    // An entry with the same number is renewed first, even if it has run out, so one goal does not
    // end up in two slots. The new time replaces the old one, also when it is shorter.
    for (int i = 0; i < MAX_AVOID_GOALS; i++) {
        if (gs->avoidgoals[i] == number) {
            gs->avoidgoaltimes[i] = now + seconds;
            return;
        }
    }
    // Otherwise the first slot whose time has passed is taken over.
    for (int i = 0; i < MAX_AVOID_GOALS; i++) {
        if (gs->avoidgoaltimes[i] < now) {
            gs->avoidgoals[i] = number;
            gs->avoidgoaltimes[i] = now + seconds;
            return;
        }
    }
}

void BotGoalRemoveAvoidGoal(int goalState, int number) {
    GoalState *gs = BotGoalStateFromHandle(goalState);
    if (!gs)
        return;
    float now = AAS_CurrentTime();
    for (int i = 0; i < MAX_AVOID_GOALS; i++) {
        if (gs->avoidgoals[i] == number && gs->avoidgoaltimes[i] >= now) {
            // Zero lies in the past once the clock runs, which frees the slot for BotGoalAddAvoid.
            gs->avoidgoaltimes[i] = 0;
            return;
        }
    }
}

// Returns the seconds left, or 0 when the goal is not being avoided. BotChooseItem weighs this
// against the travel time.
float BotGoalAvoidTime(int goalState, int number) {
    GoalState *gs = BotGoalStateFromHandle(goalState);
    if (!gs)
        return 0;
    float now = AAS_CurrentTime();
    for (int i = 0; i < MAX_AVOID_GOALS; i++) {
        if (gs->avoidgoals[i] == number && gs->avoidgoaltimes[i] >= now)
            return gs->avoidgoaltimes[i] - now;
    }
    return 0;
}

// Tests whether a player box placed at the origin meets the goal box, with bare contact counting
// as a touch.
int BotGoalTouching(const float *origin, BotGoal *goal) {
    if (!origin || !goal)
        return 0;
    float boxMins[3], boxMaxs[3];
    AAS_PresenceTypeBoundingBox(2, boxMins, boxMaxs);
    // The goal box is widened by the player box, so only a point has to be tested. If both reach
    // 15 units each way and the goal is at 100, origins from 70 to 130 touch it on that axis. One
    // axis outside is enough to fail.
    for (int i = 0; i < 3; i++) {
        if (origin[i] < goal->origin[i] + goal->mins[i] - boxMaxs[i])
            return 0;
        if (origin[i] > goal->origin[i] + goal->maxs[i] - boxMins[i])
            return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// [SECTION] Level items, map locations and camp spots

enum LevelItemFlag : int { IFL_NOTFREE = 1, IFL_NOTTEAM = 2, IFL_NOTSINGLE = 4, IFL_NOTBOT = 8, IFL_ROAM = 0x10 };

// An item a bot may go for, placed by the map or dropped during play. Each record sits either in
// the list of level items or in the free list, and both lists use the same next link.
struct LevelItem {
    // Map items count up from 1. Dropped items get levelItemCount plus their entity number, which
    // keeps them above all map items.
    int        number;
    // Index into the item configuration, which supplies model, box, name and respawn time.
    int        iteminfo;
    int        flags;
    // Filled for roam items only, where it scales the fuzzy weight.
    float      weight;
    float      origin[3];
    // 0 when bots cannot reach the item. It then stays listed but is not chosen.
    int        goalareanum;
    // The point bots walk to, which may differ from the item's own origin.
    float      goalorigin[3];
    int        entitynum;   // 0 when not linked
    float      timeout;     // 0 for items of the map
    LevelItem *prev, *next;
};

// A named place of the map. Its area may be 0, unlike that of a camp spot.
struct MapLocation {
    float        origin[3];
    int          areanum;
    char         name[128];
    MapLocation *next;
};

// A camp spot is kept only if its origin lies in an area, so areanum is not 0 for listed spots.
struct CampSpot {
    float     origin[3];
    int       areanum;
    char      name[128];
    float     range, weight, wait, random;
    CampSpot *next;
};

// The one allocation behind all level items. The two lists below only point into it, so it alone
// is freed.
static LevelItem   *levelItemHeap;
static LevelItem   *freeLevelItems;
static LevelItem   *levelItems;
// The last number given to a map item, and the base for the numbers of dropped ones.
static int          levelItemCount;
static int          levelItemHeapSize;
static MapLocation *mapLocations;
static CampSpot    *campSpots;
static int          gameType;

static LevelItem *AllocLevelItem(void) {
    LevelItem *li = freeLevelItems;
    if (!li) {
        botImport.Print(BOTLIB_PRINT_FATAL, "out of level items\n");
        return nullptr;
    }
    // The free link has to be read before the record is cleared, because clearing wipes it.
    freeLevelItems = li->next;
    memset(li, 0, sizeof(*li));
    return li;
}

// Overwrites the next link, so a listed record must be unlinked first, and a loop over the list
// must fetch its successor before calling this.
static void FreeLevelItem(LevelItem *li) {
    li->next = freeLevelItems;
    freeLevelItems = li;
}

// Adds at the front, so walks over the list meet the newest items first.
static void AddLevelItemToList(LevelItem *li) {
    if (levelItems)
        levelItems->prev = li;
    li->prev = nullptr;
    li->next = levelItems;
    levelItems = li;
}

static void RemoveLevelItemFromList(LevelItem *li) {
    // A record without a predecessor is the head, so the head pointer moves on instead.
    if (li->prev)
        li->prev->next = li->next;
    else
        levelItems = li->next;
    if (li->next)
        li->next->prev = li->prev;
}

// Leaves both heads null, so it can run before every map load and again at shutdown.
static void BotFreeInfoEntities(void) {
    while (mapLocations) {
        MapLocation *next = mapLocations->next;
        BotMemFree(mapLocations);
        mapLocations = next;
    }
    while (campSpots) {
        CampSpot *next = campSpots->next;
        BotMemFree(campSpots);
        campSpots = next;
    }
}

static void BotFreeLevelItems(void) {
    if (levelItemHeap)
        BotMemFree(levelItemHeap);
    levelItemHeap = freeLevelItems = levelItems = nullptr;
    levelItemHeapSize = 0;
    levelItemCount = 0;
}

// The game-type rule: 1 when the item is left out in this game type.
static int ItemExcludedByGameType(const LevelItem *li) {
    // Type 2 has its own flag and is tested first, since the next test takes only the types below
    // it. Types 0 and 1 go by the notfree flag, and 3 and above by notteam.
    if (gameType == 2)
        return (li->flags & IFL_NOTSINGLE) != 0;
    if (gameType < 2)
        return (li->flags & IFL_NOTFREE) != 0;
    return (li->flags & IFL_NOTTEAM) != 0;
}

// Collects the target_location and info_camp entities of the map. The old lists are freed first,
// so a new map does not add to the previous one.
static void BotInfoEntitiesInit(void) {
    BotFreeInfoEntities();
    int locations = 0, spots = 0;
    char classname[128];
    // Entity 0 starts the walk and a returned 0 ends it.
    for (int ent = AAS_BspNextEntity(0); ent; ent = AAS_BspNextEntity(ent)) {
        if (!AAS_BspEntityValue(ent, "classname", classname, sizeof(classname)))
            continue;
        if (!strcmp(classname, "target_location")) {
            MapLocation *ml = (MapLocation *)BotMemAllocCleared((int)sizeof(MapLocation));
            AAS_BspEntityVector(ent, "origin", ml->origin);
            AAS_BspEntityValue(ent, "message", ml->name, sizeof(ml->name));
            ml->areanum = AAS_PointAreaNum(ml->origin);
            ml->next = mapLocations;
            mapLocations = ml;
            locations++;
        } else if (!strcmp(classname, "info_camp")) {
            CampSpot *cs = (CampSpot *)BotMemAllocCleared((int)sizeof(CampSpot));
            AAS_BspEntityVector(ent, "origin", cs->origin);
            AAS_BspEntityValue(ent, "message", cs->name, sizeof(cs->name));
            AAS_BspEntityFloat(ent, "range", &cs->range);
            AAS_BspEntityFloat(ent, "weight", &cs->weight);
            AAS_BspEntityFloat(ent, "wait", &cs->wait);
            AAS_BspEntityFloat(ent, "random", &cs->random);
            cs->areanum = AAS_PointAreaNum(cs->origin);
            // A spot outside every area could not be walked to, so its record is released before
            // it enters the list.
            if (!cs->areanum) {
                botImport.Print(BOTLIB_PRINT_MESSAGE, "camp spot at %1.1f %1.1f %1.1f in solid\n",
                                (double)cs->origin[0], (double)cs->origin[1], (double)cs->origin[2]);
                BotMemFree(cs);
                continue;
            }
            cs->next = campSpots;
            campSpots = cs;
            spots++;
        }
    }
    if (botDeveloper) {
        botImport.Print(BOTLIB_PRINT_MESSAGE, "%d map locations\n", locations);
        botImport.Print(BOTLIB_PRINT_MESSAGE, "%d camp spots\n", spots);
    }
}

// Gives the first item with this exact class name, or -1. The item configuration must be loaded.
static int ItemInfoByClassName(const char *classname) {
    for (int i = 0; i < itemConfig->numiteminfo; i++)
        if (!strcmp(itemConfig->iteminfo[i].classname, classname))
            return i;
    return -1;
}

// Rebuilds everything tied to the map: locations, camp spots, the record pool and the items placed
// in it. Run it once the map's areas are loaded, since without them or without an item
// configuration only the pool is prepared.
void BotGoalInitLevelItems(void) {
    BotInfoEntitiesInit();
    BotFreeLevelItems();
    float wanted = BotLibVarFloatDefault("max_levelitems", "256");
    int count = wanted < 0 ? 0 : wanted > 65536.0f ? 65536 : (int)wanted;   // one block of records
    if (count > 0) {
        levelItemHeap = (LevelItem *)BotMemAllocCleared(count * (int)sizeof(LevelItem));
        levelItemHeapSize = count;
        // Freed from the last record to the first, so that the pool hands them out in rising
        // order.
        for (int i = count - 1; i >= 0; i--)
            FreeLevelItem(&levelItemHeap[i]);
    }
    if (!itemConfig || !AAS_IsLoaded())
        return;
    // Entities without a model are skipped by BotGoalUpdateEntityItems, so an item with model
    // index 0 cannot be tied to a live entity. The log points such items out.
    for (int i = 0; i < itemConfig->numiteminfo; i++)
        if (!itemConfig->iteminfo[i].modelindex)
            BotLogPrintf("item %s has modelindex 0\n", itemConfig->iteminfo[i].classname);
    int found = 0;
    char classname[128];
    for (int ent = AAS_BspNextEntity(0); ent; ent = AAS_BspNextEntity(ent)) {
        if (!AAS_BspEntityValue(ent, "classname", classname, sizeof(classname)))
            continue;
        int spawnflags = 0;
        AAS_BspEntityInt(ent, "spawnflags", &spawnflags);
        int info = ItemInfoByClassName(classname);
        // Map entities that are no items end up here as well, so these log lines are normal.
        if (info < 0) {
            BotLogPrintf("entity %s unknown item\r\n", classname);
            continue;
        }
        const ItemInfo *ii = &itemConfig->iteminfo[info];
        float origin[3];
        if (!AAS_BspEntityVector(ent, "origin", origin)) {
            botImport.Print(BOTLIB_PRINT_ERROR, "item %s without origin\n", classname);
            continue;
        }
        int goalArea = 0, suspended = 0;
        // Finds items that hang in the air. The item's box is traced 32 units down, for example
        // from height 100 to 68, and a trace that hits nothing means there is no floor near enough
        // to stand on.
        if ((spawnflags & 1) && !(AAS_BspPointContents(origin) & 0x20)) {
            float end[3] = {origin[0], origin[1], origin[2] - 32};
            BspTraceResult trace = AAS_BspTrace(origin, ii->mins, ii->maxs, end, -1, 0x10001);
            if (trace.fraction >= 1) {
                suspended = 1;
                goalArea = AAS_JumpPadLandingArea(origin, ii->mins, ii->maxs);
                BotLogPrintf("item %s reachable from jumppad area %d\r\n", ii->classname, goalArea);
                // A hanging item that no jump pad leads to is left out altogether.
                if (!goalArea)
                    continue;
            }
        }
        LevelItem *li = AllocLevelItem();
        // An empty pool ends the walk over the map. Items listed up to here remain usable.
        if (!li)
            return;
        li->number = ++levelItemCount;
        int value = 0;
        if (AAS_BspEntityInt(ent, "notfree", &value) && value)
            li->flags |= IFL_NOTFREE;
        value = 0;
        if (AAS_BspEntityInt(ent, "notteam", &value) && value)
            li->flags |= IFL_NOTTEAM;
        value = 0;
        if (AAS_BspEntityInt(ent, "notsingle", &value) && value)
            li->flags |= IFL_NOTSINGLE;
        value = 0;
        if (AAS_BspEntityInt(ent, "notbot", &value) && value)
            li->flags |= IFL_NOTBOT;
        // Roam items are spots to wander to. They bring their own weight from the map and need no
        // live entity to be chosen.
        if (!strcmp(classname, "item_botroam")) {
            li->flags |= IFL_ROAM;
            AAS_BspEntityFloat(ent, "weight", &li->weight);
        }
        // Hanging items skip the floor step, as the trace above has just found nothing below them.
        if (!suspended && !AAS_PlacePointOnFloor(origin, ii->mins, ii->maxs))
            botImport.Print(BOTLIB_PRINT_MESSAGE, "%s in solid at (%1.1f %1.1f %1.1f)\n", classname,
                            (double)origin[0], (double)origin[1], (double)origin[2]);
        li->iteminfo = info;
        memcpy(li->origin, origin, sizeof(origin));
        // For a jump pad item the landing area is the goal and the item's own origin the target
        // point. The other items get both from the search for a reachable area.
        if (goalArea) {
            li->goalareanum = goalArea;
            memcpy(li->goalorigin, origin, sizeof(origin));
        } else {
            li->goalareanum = AAS_BestReachableArea(origin, ii->mins, ii->maxs, li->goalorigin);
            if (!li->goalareanum)
                botImport.Print(BOTLIB_PRINT_MESSAGE, "%s not reachable for bots at (%1.1f %1.1f %1.1f)\n",
                                classname, (double)origin[0], (double)origin[1], (double)origin[2]);
        }
        AddLevelItemToList(li);
        found++;
    }
    botImport.Print(BOTLIB_PRINT_MESSAGE, "found %d level items\n", found);
}

// Moves an item and finds its goal area again. The area search runs only if the origin really
// changed, since BotGoalUpdateEntityItems calls this for every linked item on each update.
static void LevelItemSetOrigin(LevelItem *li, const float *origin) {
    if (!memcmp(li->origin, origin, sizeof(li->origin)))
        return;
    const ItemInfo *ii = &itemConfig->iteminfo[li->iteminfo];
    memcpy(li->origin, origin, sizeof(li->origin));
    li->goalareanum = AAS_BestReachableArea(li->origin, ii->mins, ii->maxs, li->goalorigin);
}

// Brings the list in line with the entities of the moment. Expired dropped items go first, then
// each resting entity with a model is matched to its own record, to an unlinked map item nearby,
// or at last to a new dropped item.
void BotGoalUpdateEntityItems(void) {
    float now = AAS_CurrentTime();
    for (LevelItem *li = levelItems; li;) {
        // Fetched early because FreeLevelItem turns the link towards the free list.
        LevelItem *next = li->next;
        // Map items have a timeout of 0 and do not expire. A dropped item whose entity still lies
        // there can be listed again further down in this same call.
        if (li->timeout && li->timeout < now) {
            RemoveLevelItemFromList(li);
            FreeLevelItem(li);
        }
        li = next;
    }
    if (!itemConfig)
        return;
    for (int ent = AAS_NextValidEntity(0); ent; ent = AAS_NextValidEntity(ent)) {
        AasEntityInfo entinfo;
        AAS_EntityInfo(ent, &entinfo);
        if (entinfo.type != 2 || !entinfo.modelIndex)
            continue;
        if (memcmp(&entinfo.origin, &entinfo.previousOrigin, sizeof(entinfo.origin)))
            continue;   // still moving
        const float *origin = entinfo.origin;
        int handled = 0;
        // First look for the record already tied to this entity number.
        for (LevelItem *li = levelItems; li; li = li->next) {
            if (li->entitynum != ent)
                continue;
            if (itemConfig->iteminfo[li->iteminfo].modelindex == entinfo.modelIndex) {
                LevelItemSetOrigin(li, origin);
                handled = 1;
            } else {
                // The entity number now shows another model, so the old record no longer describes
                // it. The entity then goes on to the searches below like a new one.
                RemoveLevelItemFromList(li);
                FreeLevelItem(li);
            }
            // Leaving the loop is required after the record was freed, because its next link now
            // leads into the free list.
            break;
        }
        if (handled)
            continue;
        // Next look for a map item that still waits for its entity. Items barred by the game type
        // stay unlinked.
        for (LevelItem *li = levelItems; li; li = li->next) {
            if (li->entitynum || ItemExcludedByGameType(li))
                continue;
            if (itemConfig->iteminfo[li->iteminfo].modelindex != entinfo.modelIndex)
                continue;
            float d[3] = {li->origin[0] - origin[0], li->origin[1] - origin[1], li->origin[2] - origin[2]};
            // Compares squared distances to do without a root. An offset of 10, 20 and 10 gives
            // 600 and matches, while 30 units along one axis give 900 and do not.
            if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] >= 30 * 30)
                continue;
            li->entitynum = ent;
            LevelItemSetOrigin(li, origin);
            handled = 1;
            break;
        }
        if (handled)
            continue;
        // What remains is taken for a dropped item. If several definitions share a model, the
        // first one in the file is used.
        int info = -1;
        for (int i = 0; i < itemConfig->numiteminfo && info < 0; i++)
            if (itemConfig->iteminfo[i].modelindex == entinfo.modelIndex)
                info = i;
        if (info < 0)
            continue;
        // Taken from the free list directly, so a used-up pool just skips the entity, where
        // AllocLevelItem would print a fatal error on every update.
        LevelItem *li = freeLevelItems;
        if (!li)
            continue;
        freeLevelItems = li->next;
        memset(li, 0, sizeof(*li));
        const ItemInfo *ii = &itemConfig->iteminfo[info];
        // With 40 map items, entity 75 becomes number 115. The number stays the same while the
        // entity lies there, so avoid times still find it.
        li->number = levelItemCount + ent;
        li->entitynum = ent;
        li->iteminfo = info;
        memcpy(li->origin, origin, sizeof(li->origin));
        li->goalareanum = AAS_BestReachableArea(li->origin, ii->mins, ii->maxs, li->goalorigin);
        // Items lying on a jump pad are not listed. The area number is checked against the table
        // size before it is used as an index, and the record can go straight back because it was
        // not linked yet.
        if (li->goalareanum > 0 && li->goalareanum < aasworld.numAreas &&
            (aasworld.areaSettings[li->goalareanum].contents & NAV_CONTENTS_JUMPPAD)) {
            FreeLevelItem(li);
            continue;
        }
        // The item is forgotten after 30 seconds. The nonzero timeout is also what marks it as
        // dropped for weights, goal flags and avoid times.
        li->timeout = now + 30;
        AddLevelItemToList(li);
    }
}

static LevelItem *LevelItemByNumber(int number) {
    for (LevelItem *li = levelItems; li; li = li->next)
        if (li->number == number)
            return li;
    return nullptr;
}

// An unknown number gives an empty name. Without an item configuration the buffer is not written,
// so callers that print it should fill it beforehand.
void BotGoalName(int number, char *name, int size) {
    if (!itemConfig || !name || size < 1)
        return;
    name[0] = 0;
    LevelItem *li = LevelItemByNumber(number);
    if (li)
        Y_strncpyz(name, itemConfig->iteminfo[li->iteminfo].name, size);
}

static void LevelItemGoal(const LevelItem *li, BotGoal *goal) {
    const ItemInfo *ii = &itemConfig->iteminfo[li->iteminfo];
    memset(goal, 0, sizeof(*goal));
    // The goal lies at the reachable point, not at the item's own origin.
    memcpy(goal->origin, li->goalorigin, sizeof(goal->origin));
    goal->areanum = li->goalareanum;
    memcpy(goal->mins, ii->mins, sizeof(goal->mins));
    memcpy(goal->maxs, ii->maxs, sizeof(goal->maxs));
    goal->entitynum = li->entitynum;
    goal->number = li->number;
    goal->flags = GFL_ITEM;
    if (li->timeout)
        goal->flags |= GFL_DROPPED;
    if (li->flags & IFL_ROAM)
        goal->flags |= GFL_ROAM;
    goal->iteminfo = li->iteminfo;
}

// How long a chosen item is left alone. Dropped items get 10 seconds, items without a respawn time
// 30, and the rest their respawn time but at least 10, so 5 becomes 10 and 35 stays 35.
static float ItemAvoidSeconds(const LevelItem *li) {
    if (li->timeout)
        return 10;
    float respawn = itemConfig->iteminfo[li->iteminfo].respawntime;
    if (respawn == 0)
        return 30;
    return respawn < 10 ? 10 : respawn;
}

// [SECTION] Choosing goals
// The bot's area for choosing: the reachability area of its origin, else the last one it had.
static int (*moveReachabilityArea)(const float *origin, int client);

// Lets the caller supply the area lookup used for choosing. Passing null goes back to the plain
// lookup by point.
void BotGoalUseMoveArea(int (*area)(const float *origin, int client)) { moveReachabilityArea = area; }

static int BotGoalArea(GoalState *gs, const float *origin) {
    int area = moveReachabilityArea ? moveReachabilityArea(origin, gs->client) : AAS_PointAreaNum(origin);
    // An area that leads nowhere is no use as a start for routes, so the last good one stands in.
    // It is 0 until a first good area was found, and BotChooseItem then gives up.
    if (!area || !AAS_AreaReachability(area))
        return gs->lastreachabilityarea;
    gs->lastreachabilityarea = area;
    return area;
}

// 0 when the item is no candidate, else its weight for this inventory.
static float LevelItemWeight(GoalState *gs, const LevelItem *li, const int *inventory) {
    // Sorts out items this game type or the map keeps from bots, and those without a reachable
    // area.
    if (ItemExcludedByGameType(li) || (li->flags & IFL_NOTBOT) || !li->goalareanum)
        return 0;
    // An item without a live entity is not there to be picked up at the moment. Roam items are
    // only places, so they pass.
    if (!(li->flags & IFL_ROAM) && !li->entitynum)
        return 0;
    if (li->iteminfo < 0 || li->iteminfo >= itemConfig->numiteminfo)
        return 0;
    // The index table must exist, which BotChooseItem checks before it starts.
    int index = gs->itemweightindex[li->iteminfo];
    if (index < 0)
        return 0;
    float weight = BotFuzzyWeightUndecided(inventory, gs->itemweightconfig, index);
    // The bonus is added before the roam factor. By default it is 1000, which usually lifts a
    // dropped item well above its plain weight.
    if (li->timeout)
        weight += BotLibVarFloatDefault("droppedweight", "1000");
    if (li->flags & IFL_ROAM)
        weight *= li->weight;
    return weight;
}

// Pushes the item with the best weight per travel time and returns 1, or returns 0 and leaves the
// stack alone. A negative maxTime selects the long-term search without time limit or detour test.
// Otherwise only items nearer than maxTime count, and ltg may name the goal the bot should not be
// led away from.
static int BotChooseItem(int goalState, const float *origin, int *inventory, int travelFlags, BotGoal *ltg,
                         float maxTime) {
    GoalState *gs = BotGoalStateFromHandle(goalState);
    if (!gs || !origin || !inventory || !gs->itemweightconfig || !gs->itemweightindex)
        return 0;
    int area = BotGoalArea(gs, origin);
    if (!area || !itemConfig)
        return 0;
    int ltgTime = 99999;
    // The direct time to the long-term goal, used below as the limit for detours.
    if (ltg)
        ltgTime = AAS_TravelTimeToGoal(area, origin, ltg->areanum, travelFlags);
    LevelItem *best = nullptr;
    float bestRating = 0;
    for (LevelItem *li = levelItems; li; li = li->next) {
        float weight = LevelItemWeight(gs, li, inventory);
        if (weight <= 0)
            continue;
        int t = AAS_TravelTimeToGoal(area, origin, li->goalareanum, travelFlags);
        // No usable route. This also keeps the division below away from zero.
        if (t <= 0)
            continue;
        if (maxTime >= 0 && !(t < maxTime))
            continue;
        // An item still being avoided is allowed if the avoid time will have run out before the
        // bot arrives. With 5 seconds left, a travel time of 500 gives 4.5 and rejects the item,
        // while 600 gives 5.4 and lets it through.
        if (BotGoalAvoidTime(goalState, li->number) - 0.009f * (float)t > 0)
            continue;
        // Weight 50 at travel time 200 rates 25 and beats weight 80 at 400, which rates 20.
        float rating = weight * 100 / (float)t;
        // On equal ratings the item met first in the list stays.
        if (rating <= bestRating)
            continue;
        // The detour test costs another route, so it runs only for items that would take the lead.
        // The way from the item to the long-term goal must not be longer than the bot's direct
        // way. Dropped items skip the route and pass with 0.
        if (maxTime >= 0) {
            int viaTime = 0;
            if (ltg && !li->timeout)
                viaTime = AAS_TravelTimeToGoal(li->goalareanum, li->goalorigin, ltg->areanum, travelFlags);
            if (viaTime > ltgTime)
                continue;
        }
        best = li;
        bestRating = rating;
    }
    if (!best)
        return 0;
    BotGoal goal;
    LevelItemGoal(best, &goal);
    // Avoiding the item from now on makes the next search look for a different one.
    BotGoalAddAvoid(goalState, best->number, ItemAvoidSeconds(best));
    BotGoalPush(goalState, &goal);
    return 1;
}

int BotGoalChooseLongTermItem(int goalState, const float *origin, int *inventory, int travelFlags) {
    return BotChooseItem(goalState, origin, inventory, travelFlags, nullptr, -1);
}

int BotGoalChooseNearbyItem(int goalState, const float *origin, int *inventory, int travelFlags, BotGoal *ltg,
                            float maxTime) {
    // A negative time would switch BotChooseItem to its long-term search, so it is refused here.
    if (maxTime < 0)
        return 0;
    return BotChooseItem(goalState, origin, inventory, travelFlags, ltg, maxTime);
}

// Returns 1 when the bot has a clear view of the item's place but the entity there has not been
// updated lately, which tells the caller that the item is gone. The view angles play no part.
int BotGoalItemInVisButNotVisible(int viewer, const float *eye, const float *viewAngles, BotGoal *goal) {
    (void)viewAngles;
    if (!eye || !goal || !(goal->flags & GFL_ITEM))
        return 0;
    float end[3] = {goal->origin[0] + goal->mins[0], goal->origin[1] + goal->mins[1], goal->origin[2] + goal->mins[2]};
    float zero[3] = {0, 0, 0};
    BspTraceResult trace = AAS_BspTrace(eye, zero, zero, end, viewer, 1);
    // Something blocks the view, so nothing can be said about the item.
    if (trace.fraction < 1)
        return 0;
    // the entity number comes from the module
    if (goal->entitynum <= 0 || goal->entitynum >= aasworld.maxEntities || !aasworld.initialized)
        return 0;
    AasEntityInfo info;
    AAS_EntityInfo(goal->entitynum, &info);
    // At time 20, an entity last updated at 19.4 counts as gone and one updated at 19.6 as
    // present.
    return info.time < AAS_CurrentTime() - 0.5f;
}

// Steps through the items with a given name, ignoring case. Start with a negative number and pass
// each result back in for the next item, until -1 comes back. If the item passed in has left the
// list meanwhile, the walk ends as well.
int BotGoalLevelItem(int startNumber, const char *name, BotGoal *goal) {
    if (!itemConfig || !name || !goal)
        return -1;
    LevelItem *li = levelItems;
    if (startNumber >= 0) {
        li = LevelItemByNumber(startNumber);
        if (!li)
            return -1;
        li = li->next;
    }
    for (; li; li = li->next) {
        if (ItemExcludedByGameType(li) || (li->flags & IFL_NOTBOT))
            continue;
        if (Y_stricmp(itemConfig->iteminfo[li->iteminfo].name, name))
            continue;
        LevelItemGoal(li, goal);
        // The roam flag is removed, so goals found by name look like ordinary items.
        goal->flags &= ~GFL_ROAM;
        return li->number;
    }
    return -1;
}

// Builds a goal for a mere place, a cube of 16 units around the point. Its flags stay 0, so
// BotGoalItemInVisButNotVisible does not treat it as an item.
static void SpotGoal(const float *origin, int area, BotGoal *goal) {
    memset(goal, 0, sizeof(*goal));
    memcpy(goal->origin, origin, sizeof(goal->origin));
    goal->areanum = area;
    for (int i = 0; i < 3; i++) {
        goal->mins[i] = -8;
        goal->maxs[i] = 8;
    }
}

// Compares names without regard to case. Locations were added at the front, so of several with one
// name the last in the map's entity order is found.
int BotGoalMapLocation(const char *name, BotGoal *goal) {
    if (!name || !goal)
        return 0;
    for (MapLocation *ml = mapLocations; ml; ml = ml->next) {
        if (!Y_stricmp(ml->name, name)) {
            SpotGoal(ml->origin, ml->areanum, goal);
            return 1;
        }
    }
    return 0;
}

// The count is the position in the list: 0 gives the first spot and returns 1, and that 1 passed
// back gives the second. A result of 0 means no spot is left.
int BotGoalNextCampSpot(int count, BotGoal *goal) {
    if (!goal)
        return 0;
    if (count < 0)
        count = 0;
    CampSpot *cs = campSpots;
    for (int i = 0; i < count && cs; i++)
        cs = cs->next;
    if (!cs)
        return 0;
    SpotGoal(cs->origin, cs->areanum, goal);
    return count + 1;
}

void BotGoalSetAvoidTime(int goalState, int number, float seconds) {
    if (!BotGoalStateFromHandle(goalState))
        return;
    // a negative time asks for the level item's respawn time
    if (seconds < 0) {
        // Without a configuration or a listed item there is no respawn time to look up, and the
        // avoid list stays unchanged.
        const LevelItem *li = itemConfig ? LevelItemByNumber(number) : nullptr;
        if (!li)
            return;
        float respawn = itemConfig->iteminfo[li->iteminfo].respawntime;
        // The same limits as in ItemAvoidSeconds, but a dropped item gets its respawn time here
        // and not a flat 10 seconds.
        seconds = respawn == 0 ? 30 : respawn < 10 ? 10 : respawn;
    }
    BotGoalAddAvoid(goalState, number, seconds);
}

// [SECTION] Set-up and the export slots
int BotSetupGoalAI(void) {
    // The game type is read only at set-up, so a later change of g_gametype has no effect on the
    // item rules until set-up runs again.
    gameType = (int)BotLibVarFloatDefault("g_gametype", "0");
    itemConfig = BotItemLoadConfig(BotLibVarStringDefault("itemconfig", "items.c"));
    if (!itemConfig) {
        botImport.Print(BOTLIB_PRINT_FATAL, "couldn't load item config\n");
        return BOTLIB_ERR_ITEM_CONFIG;
    }
    // Creates the variable early, so it exists with its default before the first dropped item is
    // weighed.
    BotLibVarGetOrCreate("droppedweight", "1000");
    return BOTLIB_OK;
}

// Releases the level items, the places and any goal states that callers left allocated, so handles
// given out earlier are invalid afterwards.
void BotShutdownGoalAI(void) {
    itemConfig = nullptr;   // hunk memory
    BotFreeLevelItems();
    BotFreeInfoEntities();
    for (int i = 1; i <= MAX_GOAL_STATES; i++) {
        if (goalStates[i])
            BotGoalStateFree(i);
    }
}

// Evolution of the item weights of goal states: an invalid handle or a state without
// weights leaves everything as it was.
static WeightConfig *BotGoalStateItemWeights(int handle) {
    GoalState *gs = BotGoalStateFromHandle(handle);
    return gs ? gs->itemweightconfig : nullptr;
}

// Parents and child must all be valid states with loaded weights, since the result goes into the
// child's existing configuration.
static void BotGoalInterbreedFuzzyLogic(int parent1, int parent2, int child) {
    WeightConfig *p1 = BotGoalStateItemWeights(parent1);
    WeightConfig *p2 = BotGoalStateItemWeights(parent2);
    WeightConfig *out = BotGoalStateItemWeights(child);
    if (p1 && p2 && out)
        BotWeightInterbreedConfigs(p1, p2, out);
}

static void BotGoalSaveFuzzyLogic(int, const char *) {}

static void BotGoalMutateFuzzyLogic(int goalState, float) {
    if (WeightConfig *config = BotGoalStateItemWeights(goalState))
        BotWeightEvolveConfig(config);
}

// Fills only the goal slots of the table. A function left out here cannot be reached by game
// modules through it, even if the header declares it.
void BotFillGoalExports(BotLibExportTable *e) {
    e->BotGoalResetState = BotGoalResetState;
    e->BotGoalResetAvoidGoals = BotGoalResetAvoidGoals;
    e->BotGoalRemoveAvoidGoal = BotGoalRemoveAvoidGoal;
    e->BotGoalPush = BotGoalPush;
    e->BotGoalPop = BotGoalPop;
    e->BotGoalEmptyStack = BotGoalEmptyStack;
    e->BotGoalDumpAvoid = BotGoalDumpAvoid;
    e->BotGoalDumpStack = BotGoalDumpStack;
    e->BotGoalTop = BotGoalTop;
    e->BotGoalSecond = BotGoalSecond;
    e->BotGoalTouching = BotGoalTouching;
    e->BotGoalAvoidTime = BotGoalAvoidTime;
    e->BotGoalSetAvoidTime = BotGoalSetAvoidTime;
    e->BotGoalLoadItemWeights = BotGoalLoadItemWeights;
    e->BotGoalFreeItemWeights = BotGoalFreeItemWeights;
    e->BotGoalStateAlloc = BotGoalStateAlloc;
    e->BotGoalStateFree = BotGoalStateFree;
    e->BotGoalName = BotGoalName;
    e->BotGoalChooseLongTermItem = BotGoalChooseLongTermItem;
    e->BotGoalChooseNearbyItem = BotGoalChooseNearbyItem;
    e->BotGoalItemInVisButNotVisible = BotGoalItemInVisButNotVisible;
    e->BotGoalLevelItem = BotGoalLevelItem;
    e->BotGoalNextCampSpot = BotGoalNextCampSpot;
    e->BotGoalMapLocation = BotGoalMapLocation;
    e->BotGoalInitLevelItems = BotGoalInitLevelItems;
    e->BotGoalUpdateEntityItems = BotGoalUpdateEntityItems;
    e->BotGoalInterbreedFuzzyLogic = BotGoalInterbreedFuzzyLogic;
    e->BotGoalSaveFuzzyLogic = BotGoalSaveFuzzyLogic;
    e->BotGoalMutateFuzzyLogic = BotGoalMutateFuzzyLogic;
}
