// Item configuration and goal states.
#include "botlib/ai/ai_goal.h"

#include <string.h>

#include "botlib/navigation/aas_local.h"
#include "botlib/script/script.h"

static ItemConfig *itemConfig;
static GoalState  *goalStates[MAX_GOAL_STATES + 1];

#define IFIELD(name, member, type) {name, (int)offsetof(ItemInfo, member), type, 0, 0, 0, nullptr}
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

ItemConfig *BotItemLoadConfig(const char *fileName) {
    float wanted = BotLibVarFloatDefault("max_iteminfo", "256");
    int maxItems = wanted >= 2147483520.0f ? INT32_MAX : (int)wanted;
    // library variables are never negative; a table that would not fit one block is refused alike
    if (maxItems < 0 || maxItems > (INT32_MAX - (int)sizeof(ItemConfig)) / (int)sizeof(ItemInfo)) {
        botImport.Print(BOTLIB_PRINT_ERROR, "max_iteminfo = %d\n", maxItems);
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
    ItemConfig *config =
        (ItemConfig *)BotMemHunkAllocCleared((int)sizeof(ItemConfig) + maxItems * (int)sizeof(ItemInfo));
    config->iteminfo = (ItemInfo *)(config + 1);
    ScriptToken token;
    while (PC_NextToken(source, &token)) {
        if (strcmp(token.text, "iteminfo")) {
            PC_SourceError(source, "unknown definition %s", token.text);
            goto fail;
        }
        if (config->numiteminfo >= maxItems) {
            PC_SourceError(source, "more than %d item info defined", maxItems);
            goto fail;
        }
        if (!PC_ExpectType(source, TOKEN_STRING, 0, &token))
            goto fail;
        ItemInfo *item = &config->iteminfo[config->numiteminfo];
        memset(item, 0, sizeof(*item));
        BotStripQuotes(token.text);
        Y_strncpyz(item->classname, token.text, sizeof(item->classname));
        if (!BotStructRead(source, &itemDescription, item))
            goto fail;
        item->number = config->numiteminfo++;
    }
    PC_CloseSource(source);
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

static GoalState *BotGoalStateResolve(int handle, const char *emptyFormat) {
    if (handle <= 0 || handle > MAX_GOAL_STATES) {
        botImport.Print(BOTLIB_PRINT_FATAL, "goal state handle %d out of range\n", handle);
        return nullptr;
    }
    if (!goalStates[handle]) {
        botImport.Print(BOTLIB_PRINT_FATAL, emptyFormat, handle);
        return nullptr;
    }
    return goalStates[handle];
}

GoalState *BotGoalStateFromHandle(int handle) { return BotGoalStateResolve(handle, "invalid goal state %d\n"); }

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

void BotGoalStateFree(int handle) {
    GoalState *gs = BotGoalStateResolve(handle, "invalid goal state handle %d\n");
    if (!gs)
        return;
    BotGoalFreeItemWeights(handle);
    BotMemFree(gs);
    goalStates[handle] = nullptr;
}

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
    if (!itemConfig)
        return BOTLIB_ERR_ITEM_WEIGHTS;
    gs->itemweightindex = (int *)BotMemAllocCleared(itemConfig->numiteminfo * (int)sizeof(int) + 1);
    for (int i = 0; i < itemConfig->numiteminfo; i++) {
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
    // names come from the level items, which this build does not hold yet
    for (int i = 1; i <= gs->goalstacktop; i++)
        BotLogPrintf("%d: %s", i, "");
}

void BotGoalDumpAvoid(int goalState) {
    GoalState *gs = BotGoalStateFromHandle(goalState);
    if (!gs)
        return;
    float now = AAS_CurrentTime();
    for (int i = 0; i < MAX_AVOID_GOALS; i++) {
        if (gs->avoidgoaltimes[i] >= now)
            BotLogPrintf("avoid goal %s, number %d for %f seconds", "", gs->avoidgoals[i],
                         (double)(gs->avoidgoaltimes[i] - now));
    }
}

void BotGoalPush(int goalState, BotGoal *goal) {
    GoalState *gs = BotGoalStateFromHandle(goalState);
    if (!gs || !goal)
        return;
    if (gs->goalstacktop >= MAX_GOAL_STACK - 1) {
        botImport.Print(BOTLIB_PRINT_ERROR, "goal heap overflow\n");
        BotGoalDumpStack(goalState);
        return;
    }
    gs->goalstacktop++;
    memcpy(&gs->goalstack[gs->goalstacktop], goal, sizeof(BotGoal));
}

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

int BotGoalTop(int goalState, BotGoal *goal) {
    GoalState *gs = BotGoalStateFromHandle(goalState);
    if (!gs || gs->goalstacktop <= 0 || !goal)
        return 0;
    memcpy(goal, &gs->goalstack[gs->goalstacktop], sizeof(BotGoal));
    return 1;
}

int BotGoalSecond(int goalState, BotGoal *goal) {
    GoalState *gs = BotGoalStateFromHandle(goalState);
    if (!gs || gs->goalstacktop <= 1 || !goal)
        return 0;
    memcpy(goal, &gs->goalstack[gs->goalstacktop - 1], sizeof(BotGoal));
    return 1;
}

void BotGoalAddAvoid(int goalState, int number, float seconds) {
    GoalState *gs = BotGoalStateFromHandle(goalState);
    if (!gs)
        return;
    float now = AAS_CurrentTime();
    for (int i = 0; i < MAX_AVOID_GOALS; i++) {
        if (gs->avoidgoals[i] == number) {
            gs->avoidgoaltimes[i] = now + seconds;
            return;
        }
    }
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
            gs->avoidgoaltimes[i] = 0;
            return;
        }
    }
}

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

void BotGoalSetAvoidTime(int goalState, int number, float seconds) {
    if (!BotGoalStateFromHandle(goalState))
        return;
    // a negative time asks for the level item's respawn time; without level
    // items there is none to take
    if (seconds < 0)
        return;
    BotGoalAddAvoid(goalState, number, seconds);
}

int BotGoalTouching(const float *origin, BotGoal *goal) {
    if (!origin || !goal)
        return 0;
    float boxMins[3], boxMaxs[3];
    AAS_PresenceTypeBoundingBox(2, boxMins, boxMaxs);
    for (int i = 0; i < 3; i++) {
        if (origin[i] < goal->origin[i] + goal->mins[i] - boxMaxs[i])
            return 0;
        if (origin[i] > goal->origin[i] + goal->maxs[i] - boxMins[i])
            return 0;
    }
    return 1;
}

int BotSetupGoalAI(void) {
    BotLibVarFloatDefault("g_gametype", "0");
    itemConfig = BotItemLoadConfig(BotLibVarStringDefault("itemconfig", "items.c"));
    if (!itemConfig) {
        botImport.Print(BOTLIB_PRINT_FATAL, "couldn't load item config\n");
        return BOTLIB_ERR_ITEM_CONFIG;
    }
    BotLibVarGetOrCreate("droppedweight", "1000");
    return BOTLIB_OK;
}

void BotShutdownGoalAI(void) {
    itemConfig = nullptr;   // hunk memory
    for (int i = 1; i <= MAX_GOAL_STATES; i++) {
        if (goalStates[i])
            BotGoalStateFree(i);
    }
}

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
}
