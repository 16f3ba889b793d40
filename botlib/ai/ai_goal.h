// Goals and items: the item configuration, and each bot's goal state with its
// goal stack, avoid goals and item weights (export slots 73 to 96, 100, 101).
#pragma once

#include <stddef.h>

#include "botlib/ai/ai_weights.h"
#include "botlib/bl_local.h"

// The bound on goal states. They are named by an int handle in the calls below, so callers hold a
// number and not a pointer.
constexpr int MAX_GOAL_STATES = 64;
constexpr int MAX_GOAL_STACK = 8;   // slots 1 to 7 are used
constexpr int MAX_AVOID_GOALS = 256;

// Single bits, so one goal can carry several: GFL_ITEM with GFL_DROPPED is 1 + 4 = 5. A new flag
// needs the next free bit, 8.
enum GoalFlag : int { GFL_ITEM = 1, GFL_ROAM = 2, GFL_DROPPED = 4 };

// Exchanged with game modules.
struct BotGoal {
    float   origin[3];
    int32_t areanum;
    float   mins[3];
    float   maxs[3];
    int32_t entitynum;
    int32_t number;
    int32_t flags;
    int32_t iteminfo;
};
// Fourteen fields of 4 bytes give 56. Game modules exchange this struct as raw memory, so adding,
// removing or widening a field breaks them; the check stops the build first.
static_assert(sizeof(BotGoal) == 56, "BotGoal layout");

struct ItemInfo {
    char    classname[32];
    char    name[80];
    char    model[80];
    int32_t modelindex;
    int32_t type;
    int32_t index;
    float   respawntime;
    float   mins[3];
    float   maxs[3];
    int32_t number;
};
// The three texts take 32 + 80 + 80 = 192 bytes, the ten 4-byte values after them 40, so number
// starts at 232 and the whole is 236. Field order matters as much as size.
static_assert(sizeof(ItemInfo) == 236 && offsetof(ItemInfo, number) == 232, "ItemInfo layout");

struct ItemConfig {
    // The length of the iteminfo array; valid indexes run from 0 to numiteminfo - 1.
    int       numiteminfo;
    ItemInfo *iteminfo;
};

struct GoalState {
    WeightConfig *itemweightconfig;
    int          *itemweightindex;
    int           client;
    int           lastreachabilityarea;
    BotGoal       goalstack[MAX_GOAL_STACK];
    int           goalstacktop;
    int           avoidgoals[MAX_AVOID_GOALS];
    // Sized like avoidgoals, so that one index can serve a goal number and its time. Change both
    // bounds together.
    float         avoidgoaltimes[MAX_AVOID_GOALS];
};

ItemConfig *BotItemLoadConfig(const char *fileName);
const ItemConfig *BotItemConfig(void);
GoalState  *BotGoalStateFromHandle(int handle);
int   BotGoalStateAlloc(int client);
void  BotGoalStateFree(int handle);
void  BotGoalResetState(int goalState);
void  BotGoalResetAvoidGoals(int goalState);
void  BotGoalRemoveAvoidGoal(int goalState, int number);
void  BotGoalPush(int goalState, BotGoal *goal);
void  BotGoalPop(int goalState);
void  BotGoalEmptyStack(int goalState);
void  BotGoalDumpStack(int goalState);
void  BotGoalDumpAvoid(int goalState);
int   BotGoalTop(int goalState, BotGoal *goal);
int   BotGoalSecond(int goalState, BotGoal *goal);
void  BotGoalAddAvoid(int goalState, int number, float seconds);
float BotGoalAvoidTime(int goalState, int number);
void  BotGoalSetAvoidTime(int goalState, int number, float seconds);
int   BotGoalTouching(const float *origin, BotGoal *goal);
int   BotGoalLoadItemWeights(int goalState, const char *fileName);
void  BotGoalFreeItemWeights(int goalState);
void  BotGoalName(int number, char *name, int size);
void  BotGoalUpdateEntityItems(void);
int   BotGoalChooseLongTermItem(int goalState, const float *origin, int *inventory, int travelFlags);
int   BotGoalChooseNearbyItem(int goalState, const float *origin, int *inventory, int travelFlags, BotGoal *ltg,
                              float maxTime);
int   BotGoalItemInVisButNotVisible(int viewer, const float *eye, const float *viewAngles, BotGoal *goal);
int   BotGoalLevelItem(int startNumber, const char *name, BotGoal *goal);
int   BotGoalNextCampSpot(int count, BotGoal *goal);
int   BotGoalMapLocation(const char *name, BotGoal *goal);
