// The library's binding to the engine (BotBuildExportTable) and the library
// services behind export slots 121 to 133: set-up, shutdown, variables, frames,
// map loading and entity updates.
#include "botlib/bl_local.h"

#include <string.h>

#include "botlib/ai/ai_actions.h"
#include "botlib/ai/ai_weights.h"
#include "botlib/script/script.h"

// Connects the engine to the library: BotBuildExportTable stores the engine's functions here and
// returns the library's own, and the remaining functions run set-up, shutdown, variables, frames,
// maps and entity updates. The export table has to be built first, since even error messages go
// through botImport. BotLibInitialize then raises botlibGlobals.setup, without which frames, map
// loading, entity updates and BotLibTerminate are refused; the variable calls do not test it.
BotLibImportTable botImport;
BotLibGlobals     botlibGlobals;
int               botDeveloper;

// BotBuildExportTable returns the address of this one table, so a second call clears and refills
// what earlier callers still point at.
static BotLibExportTable botExports;

// Library variables are text from the game; their values can exceed an int.
static int BotLibTruncate(float value) {
    // Converting a float that does not fit an int is undefined in C++. The test is written as a
    // negated range so that NaN, which fails both comparisons, also gives 0; 64.9 gives 64 and
    // 2147483648 gives 0.
    if (!(value > -2147483648.0f && value < 2147483648.0f))
        return 0;
    return (int)value;
}

static int BotLibIsSetup(const char *function) {
    if (!botlibGlobals.setup) {
        botImport.Print(BOTLIB_PRINT_ERROR, "%s: bot library used before being setup\n", function);
        return 0;
    }
    return 1;
}

// Everything set-up made, in shutdown order. The library variables and global
// macros belong to the game and go only at BotLibTerminate.
static void BotLibShutdownModules(void) {
    BotShutdownChatAI();
    BotShutdownMoveAI();
    BotShutdownGoalAI();
    BotShutdownWeaponAI();
    // With caching on, BotWeightFreeConfig leaves configurations to this call, so it comes after
    // the modules whose states hold weight configurations; earlier, their pointers would outlive
    // the memory.
    BotWeightShutdown();
    BotShutdownCharacters();
    AAS_ShutdownWorld();
    BotActionShutdown();
}

int BotLibInitialize(void) {
    // A second set-up would allocate every module's tables again and leave the
    // first ones behind (handles still pointing at them): start clean instead.
    if (botlibGlobals.setup) {
        BotLibShutdownModules();
        BotLogShutdown();
    }
    // The flag stays 0 until the last module has succeeded. The first failing step returns its own
    // code, and the guarded entry points go on refusing calls.
    botlibGlobals.setup = 0;
    botlibGlobals.maxentities = 0;
    botlibGlobals.maxclients = 0;
    botDeveloper = BotLibTruncate(BotLibVarFloat("bot_developer"));
    if (botDeveloper)
        BotLogOpen("botlib.log");
    botImport.Print(BOTLIB_PRINT_MESSAGE, "------- BotLib Initialization -------\n");
    botlibGlobals.maxclients = BotLibTruncate(BotLibVarFloatDefault("maxclients", "64"));
    botlibGlobals.maxentities = BotLibTruncate(BotLibVarFloatDefault("maxentities", "1024"));

    int code;
    if ((code = AAS_InitWorld()) != BOTLIB_OK)
        return code;
    if ((code = BotActionSetup()) != BOTLIB_OK)
        return code;
    if ((code = BotSetupWeaponAI()) != BOTLIB_OK)
        return code;
    if ((code = BotSetupGoalAI()) != BOTLIB_OK)
        return code;
    if ((code = BotSetupChatAI()) != BOTLIB_OK)
        return code;
    if ((code = BotSetupMoveAI()) != BOTLIB_OK)
        return code;
    botlibGlobals.setup = 1;
    return BOTLIB_OK;
}

int BotLibTerminate(void) {
    if (!botlibGlobals.setup)
        return BOTLIB_ERR_NOT_SETUP;
    BotLibShutdownModules();
    // Variables go after the modules because they steer the freeing: BotWeightFreeConfig reads
    // bot_reloadcharacters, and with the game's value gone it would fall back to "0" and keep the
    // memory.
    BotLibVarDeAllocAll();
    PC_ClearGlobalMacros();
    BotLogShutdown();
    botlibGlobals.setup = 0;
    PC_ReportOpenHandles();
    return BOTLIB_OK;
}

int BotLibSetVariable(const char *name, const char *value) {
    BotLibVarAssign(name, value);
    return BOTLIB_OK;
}

// A size below 1 writes nothing (the engine's bounded copy would end the program).
int BotLibGetVariable(const char *name, char *buffer, int size) {
    if (size < 1)
        return BOTLIB_OK;
    Y_strncpyz(buffer, BotLibVarString(name), size);
    return BOTLIB_OK;
}

int BotStartFrame(float time) {
    if (!BotLibIsSetup("BotStartFrame"))
        return BOTLIB_ERR_NOT_SETUP;
    return AAS_BeginFrame(time);
}

int BotLoadMap(const char *mapName) {
    if (!BotLibIsSetup("BotLoadMap"))
        return BOTLIB_ERR_NOT_SETUP;
    botImport.Print(BOTLIB_PRINT_MESSAGE, "------------ Map Loading ------------\n");
    // The map data has to be in place before the two calls below, which prepare level items and
    // brush models for it; a failed load returns before them.
    int code = AAS_LoadMapData(mapName);
    if (code != BOTLIB_OK)
        return code;
    BotGoalInitLevelItems();
    BotSetBrushModelTypes();
    botImport.Print(BOTLIB_PRINT_MESSAGE, "-------------------------------------\n");
    return BOTLIB_OK;
}

int BotUpdateEntity(int entity, BotEntityState *state) {
    if (!BotLibIsSetup("BotUpdateEntity"))
        return BOTLIB_ERR_NOT_SETUP;
    // The unsigned comparison covers both ends at once: -1 turns into 4294967295 and is refused
    // like any number too high. With maxentities at 1024 the last valid entity is 1023.
    if ((unsigned)entity >= (unsigned)botlibGlobals.maxentities) {
        botImport.Print(BOTLIB_PRINT_ERROR, "BotUpdateEntity: invalid entity number %d, [0, %d]\n", entity,
                        botlibGlobals.maxentities);
        return BOTLIB_ERR_INVALID_ENTITY;
    }
    return AAS_UpdateEntity(entity, state);
}

int BotLibTest(int flags, void *pointer, const float *origin, const float *angles) {
    return 0;
}

BotLibExportTable *BotBuildExportTable(int version, const BotLibImportTable *imports) {
    // The imports are copied before the version is checked, because the mismatch message is itself
    // printed through them.
    botImport = *imports;
    memset(&botExports, 0, sizeof(botExports));
    if (version != BOTLIB_API_VERSION) {
        botImport.Print(BOTLIB_PRINT_ERROR, "Mismatched BOTLIB_API_VERSION: expected %i, got %i\n",
                        BOTLIB_API_VERSION, version);
        return nullptr;
    }
    BotLibExportTable *e = &botExports;
    AAS_FillNavigationExports(e);
    BotFillWeaponExports(e);
    BotFillCharacterExports(e);
    BotFillChatExports(e);
    BotFillGoalExports(e);
    BotFillMoveExports(e);
    // This passes on the slot's value at this moment, so it has to follow the fill calls: right
    // after the memset the slot is still null.
    BotGoalUseMoveArea(e->BotMoveReachabilityArea);

    e->BotActionCommand = BotActionCommand;
    e->BotActionSay = BotActionSay;
    e->BotActionSayTeam = BotActionSayTeam;
    e->BotActionSetFlags = BotActionSetFlags;
    e->BotActionGesture = BotActionGesture;
    e->BotActionTalk = BotActionTalk;
    e->BotActionAttack = BotActionAttack;
    e->BotActionUse = BotActionUse;
    e->BotActionRespawn = BotActionRespawn;
    e->BotActionMoveUp = BotActionMoveUp;
    e->BotActionMoveDown = BotActionMoveDown;
    e->BotActionMoveForward = BotActionMoveForward;
    e->BotActionMoveBack = BotActionMoveBack;
    e->BotActionMoveLeft = BotActionMoveLeft;
    e->BotActionMoveRight = BotActionMoveRight;
    e->BotActionCrouch = BotActionCrouch;
    e->BotActionSelectWeapon = BotActionSelectWeapon;
    e->BotActionJump = BotActionJump;
    e->BotActionDelayedJump = BotActionDelayedJump;
    e->BotActionMove = BotActionMove;
    e->BotActionView = BotActionView;
    e->BotActionEndRegular = BotActionEndRegular;
    e->BotActionGetInput = BotActionGetInput;
    e->BotActionResetInput = BotActionResetInput;

    e->GeneticParentsAndChildSelection = GeneticParentsAndChildSelection;

    e->BotLibInitialize = BotLibInitialize;
    e->BotLibTerminate = BotLibTerminate;
    e->BotLibSetVariable = BotLibSetVariable;
    e->BotLibGetVariable = BotLibGetVariable;
    e->PC_AddGlobalMacro = PC_AddGlobalMacro;
    e->PC_OpenSourceHandle = PC_OpenSourceHandle;
    e->PC_CloseSourceHandle = PC_CloseSourceHandle;
    e->PC_ReadHandleToken = PC_ReadHandleToken;
    e->PC_HandleFileAndLine = PC_HandleFileAndLine;
    e->BotStartFrame = BotStartFrame;
    e->BotLoadMap = BotLoadMap;
    e->BotUpdateEntity = BotUpdateEntity;
    e->BotLibTest = BotLibTest;
    return e;
}
