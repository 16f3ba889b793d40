// Entry points of the AI modules that are not built yet: set-up hooks that succeed and slots that answer as for an unloaded world
// (0, nothing written). Each module's own file replaces its part of this one.
#include "botlib/bl_local.h"

static void  AbsentInterbreed(int, int, int) {}
static void  AbsentSaveFuzzy(int, const char *) {}
static void  AbsentMutate(int, float) {}

void BotFillAbsentExports(BotLibExportTable *e) {
    // goal states hold the item weights these three act on; no handle is valid yet
    e->BotGoalInterbreedFuzzyLogic = AbsentInterbreed;
    e->BotGoalSaveFuzzyLogic = AbsentSaveFuzzy;
    e->BotGoalMutateFuzzyLogic = AbsentMutate;


}
