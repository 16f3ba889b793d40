// Bot library internals shared by its modules: the copy of the engine's import
// table, the library globals, library variables, the log, tagged memory, the
// CRC and the library's random numbers and clock. bl_services.cpp implements
// the services, bl_interface.cpp the binding and the library entry points.
#pragma once

#include <stdio.h>
#include <time.h>

#include "botlib/botlib.h"

// The library's copy of the imports; every module reaches the engine through it.
extern BotLibImportTable botImport;

struct BotLibGlobals {
    int setup;         // 1 after a successful BotLibInitialize
    int maxentities;
    int maxclients;
};
extern BotLibGlobals botlibGlobals;
extern int botDeveloper;   // bot_developer, read at set-up

// --- library variables ------------------------------------------------------------
struct BotLibVar {
    char      *name;
    char      *string;
    int        modified;
    float      value;
    BotLibVar *next;
};

BotLibVar  *BotLibVarFind(const char *name);
const char *BotLibVarString(const char *name);
float       BotLibVarFloat(const char *name);
BotLibVar  *BotLibVarGetOrCreate(const char *name, const char *defaultText);
const char *BotLibVarStringDefault(const char *name, const char *defaultText);
float       BotLibVarFloatDefault(const char *name, const char *defaultText);
void        BotLibVarAssign(const char *name, const char *text);
void        BotLibVarDeAllocAll(void);
float       BotLibVarParseValue(const char *text);

// --- the log ------------------------------------------------------------------------
void  BotLogOpen(const char *fileName);
void  BotLogClose(void);
void  BotLogShutdown(void);
void  BotLogPrintf(const char *format, ...) Y_PRINTF(1, 2);
FILE *BotLogFile(void);

// --- memory ---------------------------------------------------------------------------
// Every block carries its tag in the 4 bytes right before the address handed out.
constexpr uint32_t BOTMEM_ZONE_TAG = 0x12345678;
constexpr uint32_t BOTMEM_HUNK_TAG = 0x87654321;

void *BotMemAlloc(int size);
void *BotMemAllocCleared(int size);
void *BotMemHunkAlloc(int size);
void *BotMemHunkAllocCleared(int size);
void  BotMemFree(void *block);
void  BotMemPrintUsage(void);
void  BotMemDumpBlocks(void);

// --- CRC, random numbers, clock ------------------------------------------------------
uint16_t BotCrc16Buffer(const void *data, int length);

// 0..32767 on every runtime; the library never seeds it.
int   BotLibRandom(void);
float BotLibRandomFraction(void);   // BotLibRandom() / 32767
int   BotLibClock(void);            // process time in milliseconds
// The process clock BotLibClock reads (the runtime's clock; tests drive their own).
extern clock_t (*bl_processClock)(void);

// --- library services behind the export slots --------------------------------------
int BotLibInitialize(void);
int BotLibTerminate(void);
int BotLibSetVariable(const char *name, const char *value);
int BotLibGetVariable(const char *name, char *buffer, int size);
int BotStartFrame(float time);
int BotLoadMap(const char *mapName);
int BotUpdateEntity(int entity, BotEntityState *state);
int BotLibTest(int flags, void *pointer, const float *origin, const float *angles);

// --- module set-up and shutdown hooks (each module's own file) ---------------------
int  AAS_InitWorld(void);
void AAS_ShutdownWorld(void);
int  AAS_BeginFrame(float time);
int  AAS_LoadMapData(const char *mapName);
int  AAS_UpdateEntity(int entity, BotEntityState *state);
void AAS_FillNavigationExports(BotLibExportTable *table);   // slots 0-19
void AAS_InitSettings(void);     // movement settings, read at every map load
void AAS_ReachCalcStart(void);   // reachability calculation, started by the map load
int  AAS_ReachCalcFrame(void);   // one slice per frame; 0 when nothing is left
int  BotActionSetup(void);
void BotActionShutdown(void);
int  BotSetupWeaponAI(void);
void BotShutdownWeaponAI(void);
int  BotSetupGoalAI(void);
void BotShutdownGoalAI(void);
int  BotSetupChatAI(void);
void BotShutdownChatAI(void);
int  BotSetupMoveAI(void);
void BotShutdownMoveAI(void);
void BotSetBrushModelTypes(void);
void BotGoalInitLevelItems(void);
void BotGoalUseMoveArea(int (*area)(const float *origin, int client));   // the movement module's bot area
void BotShutdownCharacters(void);
void BotWeightShutdown(void);

// Each AI module's slots.
void BotFillWeaponExports(BotLibExportTable *table);    // slots 114-119
void BotFillCharacterExports(BotLibExportTable *table); // slots 46-52
void BotFillChatExports(BotLibExportTable *table);      // slots 53-58, 62, 64-69, 71, 72
void BotFillGoalExports(BotLibExportTable *table);      // slots 73-96, 100, 101 in part
void BotFillMoveExports(BotLibExportTable *table);      // slots 102-113
