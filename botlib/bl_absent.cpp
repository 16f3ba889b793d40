// Entry points of the AI modules that are not built yet: set-up hooks that succeed and slots that answer as for an unloaded world
// (0, nothing written). Each module's own file replaces its part of this one.
#include "botlib/bl_local.h"

void BotGoalInitLevelItems(void) {}

static void AbsentText(char *buffer, int size) {
    if (buffer && size >= 1)
        buffer[0] = 0;
}

// chat
static void  AbsentChatInitial(int, const char *, int, const char *, const char *, const char *, const char *,
                               const char *, const char *, const char *, const char *) {}
static int   AbsentChatInitialCount(int, const char *) { return 0; }
static int   AbsentChatReply(int, const char *, int, int, const char *, const char *, const char *, const char *,
                             const char *, const char *, const char *, const char *) { return 0; }
static void  AbsentChatEnter(int, int, int) {}
static int   AbsentChatLoadFile(int, const char *, const char *) { return BOTLIB_ERR_CHAT; }
// goals, movement, weapons
static void  AbsentGoalName(int, char *name, int size) { AbsentText(name, size); }
static int   AbsentGoalGet(int, BotGoal *) { return 0; }
static int   AbsentChooseLongTerm(int, const float *, int *, int) { return 0; }
static int   AbsentChooseNearby(int, const float *, int *, int, BotGoal *, float) { return 0; }
static int   AbsentInVis(int, const float *, const float *, BotGoal *) { return 0; }
static int   AbsentLevelItem(int, const char *, BotGoal *) { return 0; }
static int   AbsentMapLocation(const char *, BotGoal *) { return 0; }
static void  AbsentVoid(void) {}
static void  AbsentInterbreed(int, int, int) {}
static void  AbsentSaveFuzzy(int, const char *) {}
static void  AbsentMutate(int, float) {}

void BotFillAbsentExports(BotLibExportTable *e) {
    e->BotChatInitial = AbsentChatInitial;
    e->BotChatInitialCount = AbsentChatInitialCount;
    e->BotChatReply = AbsentChatReply;
    e->BotChatEnter = AbsentChatEnter;
    e->BotChatLoadFile = AbsentChatLoadFile;

    e->BotGoalName = AbsentGoalName;
    e->BotGoalChooseLongTermItem = AbsentChooseLongTerm;
    e->BotGoalChooseNearbyItem = AbsentChooseNearby;
    e->BotGoalItemInVisButNotVisible = AbsentInVis;
    e->BotGoalLevelItem = AbsentLevelItem;
    e->BotGoalNextCampSpot = AbsentGoalGet;
    e->BotGoalMapLocation = AbsentMapLocation;
    e->BotGoalInitLevelItems = AbsentVoid;
    e->BotGoalUpdateEntityItems = AbsentVoid;
    // goal states hold the item weights these three act on; no handle is valid yet
    e->BotGoalInterbreedFuzzyLogic = AbsentInterbreed;
    e->BotGoalSaveFuzzyLogic = AbsentSaveFuzzy;
    e->BotGoalMutateFuzzyLogic = AbsentMutate;


}
