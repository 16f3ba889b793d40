// The bot library's two tables: the 23 engine services the server hands in
// (BotLibImportTable) and the 134 entry points the library hands back
// (BotLibExportTable), with the records that cross between them. Both the server
// glue and the game-module dispatcher build against this header; the library's
// own internals are in bl_local.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/core.h"
#include "core/vecmath.h"
#include "filesystem/filesystem.h"

constexpr int BOTLIB_API_VERSION = 2;

enum BotLibPrintKind : int {
    BOTLIB_PRINT_MESSAGE = 1,
    BOTLIB_PRINT_WARNING = 2,
    BOTLIB_PRINT_ERROR = 3,
    BOTLIB_PRINT_FATAL = 4,   // printed only; nothing stops
    BOTLIB_PRINT_EXIT = 5,    // the engine drops the current game
};

enum BotLibError : int {
    BOTLIB_OK = 0,
    BOTLIB_ERR_NOT_SETUP = 1,
    BOTLIB_ERR_INVALID_ENTITY = 2,
    BOTLIB_ERR_NO_NAVIGATION = 3,
    BOTLIB_ERR_NAVFILE_OPEN = 4,
    BOTLIB_ERR_NAVFILE_IDENT = 5,
    BOTLIB_ERR_NAVFILE_VERSION = 6,
    BOTLIB_ERR_NAVFILE_LUMP = 7,
    BOTLIB_ERR_CHAT = 8,
    BOTLIB_ERR_ITEM_WEIGHTS = 9,
    BOTLIB_ERR_ITEM_CONFIG = 10,
    BOTLIB_ERR_WEAPON_WEIGHTS = 11,
    BOTLIB_ERR_WEAPON_CONFIG = 12,
};

// --- records that cross the seam (layouts pinned: game modules and the server use them)

// A trace as import slots 1 and 2 write it.
struct BspTraceSurface {
    char    name[16];   // not written
    int32_t flags;
    int32_t value;      // always 0
};
struct BspTraceResult {
    int32_t         allSolid;
    int32_t         startSolid;
    float           fraction;
    Vec3            endPosition;
    CollisionPlane  plane;
    float           expDistance;   // always 0
    int32_t         sideNumber;    // always 0
    BspTraceSurface surface;
    int32_t         contents;      // always 0
    int32_t         entityNumber;
};
static_assert(sizeof(BspTraceResult) == 84, "filled by the server's trace imports");
static_assert(offsetof(BspTraceResult, plane) == 24 && offsetof(BspTraceResult, surface) == 52 &&
              offsetof(BspTraceResult, entityNumber) == 80, "BspTraceResult layout");

// What the game module tells the library of one entity (export slot 132).
struct BotEntityState {
    int32_t type;
    int32_t flags;
    Vec3    origin;
    Vec3    angles;
    Vec3    oldOrigin;
    Vec3    mins;
    Vec3    maxs;
    int32_t groundEntity;
    int32_t solidKind;     // 2 box, 3 brush model
    int32_t modelIndex;
    int32_t modelIndex2;
    int32_t frame;
    int32_t event;
    int32_t eventParm;
    int32_t powerups;
    int32_t weapon;
    int32_t legsAnim;
    int32_t torsoAnim;
};
static_assert(sizeof(BotEntityState) == 112, "read from game-module memory");
static_assert(offsetof(BotEntityState, groundEntity) == 68 && offsetof(BotEntityState, torsoAnim) == 108,
              "BotEntityState layout");

// One bot's input for a frame (export slot 44).
struct BotInput {
    float   thinkTime;
    Vec3    moveDirection;
    float   speed;           // -400..400
    Vec3    viewAngles;
    int32_t actionFlags;     // BotActionFlag bits
    int32_t weapon;
};
static_assert(sizeof(BotInput) == 40, "copied into game-module memory");
static_assert(offsetof(BotInput, actionFlags) == 32, "BotInput layout");

enum BotActionFlag : int32_t {
    ACTION_ATTACK = 0x1,
    ACTION_USE = 0x2,
    ACTION_RESPAWN = 0x8,
    ACTION_JUMP = 0x10,
    ACTION_MOVEUP = 0x20,
    ACTION_CROUCH = 0x80,
    ACTION_MOVEDOWN = 0x100,
    ACTION_MOVEFORWARD = 0x200,
    ACTION_MOVEBACK = 0x800,
    ACTION_MOVELEFT = 0x1000,
    ACTION_MOVERIGHT = 0x2000,
    ACTION_DELAYEDJUMP = 0x8000,
    ACTION_TALK = 0x10000,
    ACTION_GESTURE = 0x20000,
    ACTION_WALK = 0x80000,
    ACTION_JUMPEDLASTFRAME = 0x10000000,
};

// A script token as a game module receives it through a source handle (slot 128).
struct PrecompilerHandleToken {
    int32_t type;        // ScriptTokenType
    int32_t subtype;
    int32_t intValue;
    float   floatValue;
    char    text[1024];
};
static_assert(sizeof(PrecompilerHandleToken) == 1040, "written into cgame/ui/game memory");
static_assert(offsetof(PrecompilerHandleToken, text) == 16, "PrecompilerHandleToken layout");

// What export slot 0 tells of one entity (the library's copy of the last update).
struct AasEntityInfo {
    int32_t valid;          // updated since the last frame start
    int32_t type;
    int32_t flags;
    float   time;           // library time of the last update
    float   updateTime;     // time between the last two updates
    int32_t number;
    Vec3    origin;
    Vec3    angles;
    Vec3    oldOrigin;
    Vec3    previousOrigin; // the origin held before the last update
    Vec3    mins;
    Vec3    maxs;
    int32_t groundEntity;
    int32_t solidKind;
    int32_t modelIndex;
    int32_t modelIndex2;
    int32_t frame;
    int32_t event;
    int32_t eventParm;
    int32_t powerups;
    int32_t weapon;
    int32_t legsAnim;
    int32_t torsoAnim;
};
static_assert(sizeof(AasEntityInfo) == 140, "copied into game-module memory");
static_assert(offsetof(AasEntityInfo, origin) == 24 && offsetof(AasEntityInfo, groundEntity) == 96,
              "AasEntityInfo layout");

// Export slot 8: one area's settings and bounds.
struct AasAreaInfo {
    int32_t contents;
    int32_t flags;
    int32_t presenceType;
    int32_t cluster;
    Vec3    mins;
    Vec3    maxs;
    Vec3    center;
};
static_assert(sizeof(AasAreaInfo) == 52, "copied into game-module memory");

// Export slot 18: where a predicted route stopped and why.
struct AasPredictRoute {
    Vec3    endPos;
    int32_t endArea;
    int32_t stopEvent;      // ROUTE_STOP_* bit that ended it
    int32_t endContents;
    int32_t endTravelFlags;
    int32_t numAreas;       // not written by the library
    int32_t time;           // hundredths of a second
};
static_assert(sizeof(AasPredictRoute) == 36, "copied into game-module memory");

enum AasRouteStopEvent : int32_t {
    ROUTE_STOP_NO_ROUTE = 1,
    ROUTE_STOP_TRAVEL_TYPE = 2,
    ROUTE_STOP_ENTER_CONTENTS = 4,
    ROUTE_STOP_ENTER_AREA = 8,
};

// Export slot 19: one detour goal between a start and a goal.
struct AasAlternativeGoal {
    Vec3     origin;
    int32_t  areaNumber;
    uint16_t startTravelTime;
    uint16_t goalTravelTime;
    uint16_t extraTravelTime;
};
static_assert(sizeof(AasAlternativeGoal) == 24, "written into game-module memory");
static_assert(offsetof(AasAlternativeGoal, extraTravelTime) == 20, "AasAlternativeGoal layout");

// Records owned by the movement and AI modules; the tables only pass pointers.
struct AasClientMove;
struct BotGoal;
struct BotMatch;
struct ConsoleMessage;
struct MoveInit;
struct MoveResult;
struct WeaponInfo;

// --- the engine's services, in slot order ------------------------------------------
struct BotLibImportTable {
    void (*Print)(int kind, const char *format, ...) Y_PRINTF(2, 3);                            // 0
    void (*Trace)(BspTraceResult *trace, const float *start, const float *mins, const float *maxs,
                  const float *end, int passEntity, int contentMask);                            // 1
    void (*EntityTrace)(BspTraceResult *trace, const float *start, const float *mins,
                        const float *maxs, const float *end, int entityNumber, int contentMask); // 2
    int (*PointContents)(const float *point);                                                    // 3
    int (*InPVS)(const float *p1, const float *p2);                                              // 4
    const char *(*BspEntityData)(void);                                                          // 5
    void (*BspModelMinsMaxsOrigin)(int model, const float *angles, float *mins, float *maxs,
                                   float *origin);                                               // 6
    void (*ClientCommand)(int client, const char *command);                                      // 7
    void *(*GetMemory)(int size);                                                                // 8
    void (*FreeMemory)(void *block);                                                             // 9
    int (*AvailableMemory)(void);                                                                // 10
    void *(*HunkAlloc)(int size);                                                                // 11
    int (*FOpenFile)(const char *qpath, FileHandle *file, FileOpenMode mode);                    // 12
    int (*Read)(void *buffer, int length, FileHandle file);                                      // 13
    int (*Write)(const void *buffer, int length, FileHandle file);                               // 14
    void (*CloseFile)(FileHandle file);                                                          // 15
    int (*Seek)(FileHandle file, long offset, int origin);                                       // 16
    int (*DebugLineCreate)(void);                                                                // 17
    void (*DebugLineDelete)(int line);                                                           // 18
    void (*DebugLineShow)(int line, const float *start, const float *end, int colour);           // 19
    int (*DebugPolygonCreate)(int colour, int pointCount, const Vec3 *points);                   // 20
    void (*DebugPolygonDelete)(int polygon);                                                     // 21
    int (*ElapsedMilliseconds)(void);                                                            // 22
};
static_assert(sizeof(BotLibImportTable) == 23 * sizeof(void *), "23 import slots");

// --- the library's entry points, in slot order -------------------------------------
struct BotLibExportTable {
    // 0-21: navigation
    void (*AAS_EntityInfo)(int entity, AasEntityInfo *info);
    int (*AAS_IsInitialized)(void);
    void (*AAS_PresenceTypeBoundingBox)(int presenceType, float *mins, float *maxs);
    float (*AAS_CurrentTime)(void);
    int (*AAS_PointAreaNum)(const float *point);
    int (*AAS_ReachableAreaIndexOfPoint)(const float *point);
    int (*AAS_TraceAreas)(const float *start, const float *end, int *areas, Vec3 *points, int maximum);
    int (*AAS_AreasInBox)(const float *mins, const float *maxs, int *areas, int maximum);
    int (*AAS_AreaInfo)(int area, AasAreaInfo *info);
    int (*AAS_BspPointContents)(const float *point);
    int (*AAS_BspNextEntity)(int entity);
    int (*AAS_BspEntityValue)(int entity, const char *key, char *value, int size);
    int (*AAS_BspEntityVector)(int entity, const char *key, float *v);
    int (*AAS_BspEntityFloat)(int entity, const char *key, float *value);
    int (*AAS_BspEntityInt)(int entity, const char *key, int *value);
    int (*AAS_AreaReachability)(int area);
    int (*AAS_TravelTimeToGoal)(int area, const float *origin, int goalArea, int travelFlags);
    int (*AAS_EnableRoutingArea)(int area, int enable);
    int (*AAS_PredictRouteToGoal)(AasPredictRoute *route, int area, const float *origin, int goalArea,
                                  int travelFlags, int maxAreas, int maxTime, int stopEvent,
                                  int stopContents, int stopTravelFlags, int stopArea);
    int (*AAS_FindAlternativeRouteGoals)(const float *start, int startArea, const float *goal, int goalArea,
                                         int travelFlags, AasAlternativeGoal *goals, int maxGoals, int type);
    int (*AAS_InLiquid)(const float *origin);
    int (*AAS_PredictPlayerMovement)(AasClientMove *move, int entity, const float *origin, int presenceType,
                                     int onGround, const float *velocity, const float *commandMove,
                                     int commandFrames, int maxFrames, float frameTime, int stopEvent,
                                     int stopArea, int visualize);
    // 22-45: elementary actions
    void (*BotActionCommand)(int client, const char *command);
    void (*BotActionSay)(int client, const char *text);
    void (*BotActionSayTeam)(int client, const char *text);
    void (*BotActionSetFlags)(int client, int flags);
    void (*BotActionGesture)(int client);
    void (*BotActionTalk)(int client);
    void (*BotActionAttack)(int client);
    void (*BotActionUse)(int client);
    void (*BotActionRespawn)(int client);
    void (*BotActionMoveUp)(int client);
    void (*BotActionMoveDown)(int client);
    void (*BotActionMoveForward)(int client);
    void (*BotActionMoveBack)(int client);
    void (*BotActionMoveLeft)(int client);
    void (*BotActionMoveRight)(int client);
    void (*BotActionCrouch)(int client);
    void (*BotActionSelectWeapon)(int client, int weapon);
    void (*BotActionJump)(int client);
    void (*BotActionDelayedJump)(int client);
    void (*BotActionMove)(int client, const float *direction, float speed);
    void (*BotActionView)(int client, const float *angles);
    void (*BotActionEndRegular)(int client, float thinkTime);
    void (*BotActionGetInput)(int client, float thinkTime, BotInput *input);
    void (*BotActionResetInput)(int client);
    // 46-52: characters
    int (*BotCharacterLoad)(const char *file, float skill);
    void (*BotCharacterFree)(int character);
    float (*BotCharacteristicFloat)(int character, int index);
    float (*BotCharacteristicBoundedFloat)(int character, int index, float minimum, float maximum);
    int (*BotCharacteristicInt)(int character, int index);
    int (*BotCharacteristicBoundedInt)(int character, int index, int minimum, int maximum);
    void (*BotCharacteristicString)(int character, int index, char *buffer, int size);
    // 53-72: chat
    int (*BotChatStateAlloc)(void);
    void (*BotChatStateFree)(int chatState);
    void (*BotConsoleMessageQueue)(int chatState, int type, const char *message);
    void (*BotConsoleMessageRemove)(int chatState, int handle);
    int (*BotConsoleMessageNext)(int chatState, ConsoleMessage *message);
    int (*BotConsoleMessageCount)(int chatState);
    void (*BotChatInitial)(int chatState, const char *type, int context, const char *var0, const char *var1,
                           const char *var2, const char *var3, const char *var4, const char *var5,
                           const char *var6, const char *var7);
    int (*BotChatInitialCount)(int chatState, const char *type);
    int (*BotChatReply)(int chatState, const char *message, int matchContext, int variableContext,
                        const char *var0, const char *var1, const char *var2, const char *var3,
                        const char *var4, const char *var5, const char *var6, const char *var7);
    int (*BotChatLength)(int chatState);
    void (*BotChatEnter)(int chatState, int client, int sendTo);
    void (*BotChatGetMessage)(int chatState, char *buffer, int size);
    int (*BotStringContains)(const char *text, const char *part, int caseSensitive);
    int (*BotMatchTemplates)(const char *text, BotMatch *match, int context);
    void (*BotMatchVariable)(BotMatch *match, int variable, char *buffer, int size);
    void (*BotCollapseWhiteSpace)(char *text);
    void (*BotSubstituteSynonyms)(char *text, int context);
    int (*BotChatLoadFile)(int chatState, const char *file, const char *name);
    void (*BotChatSetGender)(int chatState, int gender);
    void (*BotChatSetName)(int chatState, const char *name, int client);
    // 73-101: goals and items, fuzzy logic
    void (*BotGoalResetState)(int goalState);
    void (*BotGoalResetAvoidGoals)(int goalState);
    void (*BotGoalRemoveAvoidGoal)(int goalState, int number);
    void (*BotGoalPush)(int goalState, BotGoal *goal);
    void (*BotGoalPop)(int goalState);
    void (*BotGoalEmptyStack)(int goalState);
    void (*BotGoalDumpAvoid)(int goalState);
    void (*BotGoalDumpStack)(int goalState);
    void (*BotGoalName)(int number, char *name, int size);
    int (*BotGoalTop)(int goalState, BotGoal *goal);
    int (*BotGoalSecond)(int goalState, BotGoal *goal);
    int (*BotGoalChooseLongTermItem)(int goalState, const float *origin, int *inventory, int travelFlags);
    int (*BotGoalChooseNearbyItem)(int goalState, const float *origin, int *inventory, int travelFlags,
                                   BotGoal *longTermGoal, float maxTime);
    int (*BotGoalTouching)(const float *origin, BotGoal *goal);
    int (*BotGoalItemInVisButNotVisible)(int viewer, const float *eye, const float *viewAngles, BotGoal *goal);
    int (*BotGoalLevelItem)(int index, const char *className, BotGoal *goal);
    int (*BotGoalNextCampSpot)(int number, BotGoal *goal);
    int (*BotGoalMapLocation)(const char *name, BotGoal *goal);
    float (*BotGoalAvoidTime)(int goalState, int number);
    void (*BotGoalSetAvoidTime)(int goalState, int number, float avoidTime);
    void (*BotGoalInitLevelItems)(void);
    void (*BotGoalUpdateEntityItems)(void);
    int (*BotGoalLoadItemWeights)(int goalState, const char *file);
    void (*BotGoalFreeItemWeights)(int goalState);
    void (*BotGoalInterbreedFuzzyLogic)(int parent1, int parent2, int child);
    void (*BotGoalSaveFuzzyLogic)(int goalState, const char *file);
    void (*BotGoalMutateFuzzyLogic)(int goalState, float range);
    int (*BotGoalStateAlloc)(int client);
    void (*BotGoalStateFree)(int goalState);
    // 102-113: movement
    void (*BotMoveResetState)(int moveState);
    void (*BotMoveTowardGoal)(MoveResult *result, int moveState, BotGoal *goal, int travelFlags);
    int (*BotMoveAlongDirection)(int moveState, const float *direction, float speed, int type);
    void (*BotMoveResetAvoidReach)(int moveState);
    void (*BotMoveResetLastAvoidReach)(int moveState);
    int (*BotMoveReachabilityArea)(const float *origin, int client);
    int (*BotMoveViewTarget)(int moveState, BotGoal *goal, int travelFlags, float lookAhead, float *target);
    int (*BotMovePredictVisiblePosition)(const float *origin, int area, BotGoal *goal, int travelFlags,
                                         float *target);
    int (*BotMoveStateAlloc)(void);
    void (*BotMoveStateFree)(int moveState);
    void (*BotMoveStateInit)(int moveState, MoveInit *init);
    void (*BotMoveAddAvoidSpot)(int moveState, const float *origin, float radius, int type);
    // 114-120: weapons, genetic selection
    int (*BotWeaponChooseBestFight)(int weaponState, int *inventory);
    void (*BotWeaponInfo)(int weaponState, int weapon, WeaponInfo *info);
    int (*BotWeaponLoadWeights)(int weaponState, const char *file);
    int (*BotWeaponStateAlloc)(void);
    void (*BotWeaponStateFree)(int weaponState);
    void (*BotWeaponResetState)(int weaponState);
    int (*GeneticParentsAndChildSelection)(int count, float *ranks, int *parent1, int *parent2, int *child);
    // 121-133: library services
    int (*BotLibInitialize)(void);
    int (*BotLibTerminate)(void);
    int (*BotLibSetVariable)(const char *name, const char *value);
    int (*BotLibGetVariable)(const char *name, char *buffer, int size);
    int (*PC_AddGlobalMacro)(const char *text);
    int (*PC_OpenSourceHandle)(const char *file);
    int (*PC_CloseSourceHandle)(int handle);
    int (*PC_ReadHandleToken)(int handle, PrecompilerHandleToken *token);
    int (*PC_HandleFileAndLine)(int handle, char *file, int *line);
    int (*BotStartFrame)(float time);
    int (*BotLoadMap)(const char *mapName);
    int (*BotUpdateEntity)(int entity, BotEntityState *state);
    int (*BotLibTest)(int flags, void *pointer, const float *origin, const float *angles);
};
static_assert(sizeof(BotLibExportTable) == 134 * sizeof(void *), "134 export slots");
static_assert(offsetof(BotLibExportTable, BotActionCommand) == 22 * sizeof(void *) &&
              offsetof(BotLibExportTable, BotCharacterLoad) == 46 * sizeof(void *) &&
              offsetof(BotLibExportTable, BotGoalResetState) == 73 * sizeof(void *) &&
              offsetof(BotLibExportTable, BotMoveResetState) == 102 * sizeof(void *) &&
              offsetof(BotLibExportTable, GeneticParentsAndChildSelection) == 120 * sizeof(void *) &&
              offsetof(BotLibExportTable, BotLibTest) == 133 * sizeof(void *),
              "export slot numbers");

// Binds the library: copies the imports and returns the filled export table, or
// null (with an error print) when version is not BOTLIB_API_VERSION.
BotLibExportTable *BotBuildExportTable(int version, const BotLibImportTable *imports);
