// The seam between the server and the bot library: the 23 engine services the
// server hands over (BotLibImportTable, version 2) and the 134 entry points the
// library answers with (BotLibExportTable). Records the library owns pass through
// as untyped module memory. Included by the server and, once it exists, the library.
#pragma once

#include <stdint.h>

#include "core/core.h"
#include "core/vecmath.h"

constexpr int BOTLIB_API_VERSION = 2;

enum BotLibPrintKind : int {
    BOTLIB_PRINT_MESSAGE = 1,
    BOTLIB_PRINT_WARNING = 2,
    BOTLIB_PRINT_ERROR = 3,
    BOTLIB_PRINT_FATAL = 4,
    BOTLIB_PRINT_EXIT = 5,   // the engine abandons the level (ERROR_DROP)
};

// What the import trace slots write: the library's own record.
struct BspTraceResult {
    int32_t allSolid;
    int32_t startSolid;
    float   fraction;
    Vec3    endPosition;
    Vec3    planeNormal;
    float   planeDist;
    uint8_t planeType;
    uint8_t planeSignBits;
    uint8_t planePad[2];
    float   expDistance;
    int32_t sideNumber;
    char    surfaceName[16];
    int32_t surfaceFlags;
    int32_t surfaceValue;
    int32_t contents;
    int32_t entityNumber;
};
static_assert(sizeof(BspTraceResult) == 84, "the library's trace record");

constexpr int BOTLIB_INPUT_SIZE = 40;          // BotInput, filled by export slot 44
constexpr int BOTLIB_ENTITY_STATE_SIZE = 112;  // BotEntityState, read by export slot 132

struct BotLibImportTable {
    void (*Print)(int kind, const char *format, ...) Y_PRINTF(2, 3);
    void (*Trace)(BspTraceResult *result, const Vec3 start, const Vec3 mins, const Vec3 maxs, const Vec3 end,
                  int passEntity, int contentMask);
    void (*EntityTrace)(BspTraceResult *result, const Vec3 start, const Vec3 mins, const Vec3 maxs,
                        const Vec3 end, int entityNum, int contentMask);
    int (*PointContents)(const Vec3 point);
    int (*InPVS)(const Vec3 p1, const Vec3 p2);
    const char *(*BspEntityData)(void);
    void (*BspModelMinsMaxsOrigin)(int model, const Vec3 angles, Vec3 mins, Vec3 maxs, Vec3 origin);
    void (*ClientCommand)(int clientNum, const char *text);
    void *(*GetMemory)(int size);
    void (*FreeMemory)(void *block);
    int (*AvailableMemory)(void);
    void *(*HunkAlloc)(int size);
    int (*FOpenFile)(const char *qpath, FileHandle *file, int mode);
    int (*Read)(void *buffer, int length, FileHandle file);
    int (*Write)(const void *buffer, int length, FileHandle file);
    void (*FCloseFile)(FileHandle file);
    int (*Seek)(FileHandle file, long offset, int origin);
    int (*DebugLineCreate)(void);
    void (*DebugLineDelete)(int line);
    void (*DebugLineShow)(int line, const Vec3 start, const Vec3 end, int color);
    int (*DebugPolygonCreate)(int color, int numPoints, const Vec3 *points);
    void (*DebugPolygonDelete)(int id);
    int (*Milliseconds)(void);
};

// X(slot, name, result, parameters): the export slots in table order.
#define BOTLIB_EXPORT_SLOTS(X) \
    X(0, AAS_EntityInfo, void, (int entnum, void *info)) \
    X(1, AAS_IsInitialized, int, (void)) \
    X(2, AAS_PresenceTypeBoundingBox, void, (int presenceType, float *mins, float *maxs)) \
    X(3, AAS_CurrentTime, float, (void)) \
    X(4, AAS_PointAreaNum, int, (float *point)) \
    X(5, AAS_ReachableAreaIndexOfPoint, int, (float *point)) \
    X(6, AAS_TraceAreas, int, (float *start, float *end, int *areas, float *points, int maxAreas)) \
    X(7, AAS_AreasInBox, int, (float *mins, float *maxs, int *areas, int maxAreas)) \
    X(8, AAS_AreaInfo, int, (int areaNum, void *info)) \
    X(9, AAS_BspPointContents, int, (float *point)) \
    X(10, AAS_BspNextEntity, int, (int ent)) \
    X(11, AAS_BspEntityValue, int, (int ent, const char *key, char *value, int size)) \
    X(12, AAS_BspEntityVector, int, (int ent, const char *key, float *v)) \
    X(13, AAS_BspEntityFloat, int, (int ent, const char *key, float *value)) \
    X(14, AAS_BspEntityInt, int, (int ent, const char *key, int *value)) \
    X(15, AAS_AreaReachability, int, (int areaNum)) \
    X(16, AAS_TravelTimeToGoal, int, (int areaNum, float *origin, int goalAreaNum, int travelFlags)) \
    X(17, AAS_EnableRoutingArea, int, (int areaNum, int enable)) \
    X(18, AAS_PredictRouteToGoal, int, (void *route, int areaNum, float *origin, int goalAreaNum, \
        int travelFlags, int maxAreas, int maxTime, int stopEvent, int stopContents, int stopTfl, int stopAreaNum)) \
    X(19, AAS_FindAlternativeRouteGoals, int, (float *start, int startAreaNum, float *goal, int goalAreaNum, \
        int travelFlags, void *altRouteGoals, int maxAltRouteGoals, int type)) \
    X(20, AAS_InLiquid, int, (float *origin)) \
    X(21, AAS_PredictPlayerMovement, int, (void *move, int entnum, float *origin, int presenceType, \
        int onGround, float *velocity, float *cmdMove, int cmdFrames, int maxFrames, float frameTime, \
        int stopEvent, int stopAreaNum, int visualize)) \
    X(22, BotActionCommand, void, (int client, const char *command)) \
    X(23, BotActionSay, void, (int client, const char *text)) \
    X(24, BotActionSayTeam, void, (int client, const char *text)) \
    X(25, BotActionSetFlags, void, (int client, int flags)) \
    X(26, BotActionGesture, void, (int client)) \
    X(27, BotActionTalk, void, (int client)) \
    X(28, BotActionAttack, void, (int client)) \
    X(29, BotActionUse, void, (int client)) \
    X(30, BotActionRespawn, void, (int client)) \
    X(31, BotActionMoveUp, void, (int client)) \
    X(32, BotActionMoveDown, void, (int client)) \
    X(33, BotActionMoveForward, void, (int client)) \
    X(34, BotActionMoveBack, void, (int client)) \
    X(35, BotActionMoveLeft, void, (int client)) \
    X(36, BotActionMoveRight, void, (int client)) \
    X(37, BotActionCrouch, void, (int client)) \
    X(38, BotActionSelectWeapon, void, (int client, int weapon)) \
    X(39, BotActionJump, void, (int client)) \
    X(40, BotActionDelayedJump, void, (int client)) \
    X(41, BotActionMove, void, (int client, float *dir, float speed)) \
    X(42, BotActionView, void, (int client, float *angles)) \
    X(43, BotActionEndRegular, void, (int client, float thinkTime)) \
    X(44, BotActionGetInput, void, (int client, float thinkTime, void *input)) \
    X(45, BotActionResetInput, void, (int client)) \
    X(46, BotCharacterLoad, int, (const char *file, float skill)) \
    X(47, BotCharacterFree, void, (int character)) \
    X(48, BotCharacteristicFloat, float, (int character, int index)) \
    X(49, BotCharacteristicBoundedFloat, float, (int character, int index, float minimum, float maximum)) \
    X(50, BotCharacteristicInt, int, (int character, int index)) \
    X(51, BotCharacteristicBoundedInt, int, (int character, int index, int minimum, int maximum)) \
    X(52, BotCharacteristicString, void, (int character, int index, char *buffer, int size)) \
    X(53, BotChatStateAlloc, int, (void)) \
    X(54, BotChatStateFree, void, (int handle)) \
    X(55, BotConsoleMessageQueue, void, (int chatState, int type, const char *message)) \
    X(56, BotConsoleMessageRemove, void, (int chatState, int handle)) \
    X(57, BotConsoleMessageNext, int, (int chatState, void *message)) \
    X(58, BotConsoleMessageCount, int, (int chatState)) \
    X(59, BotChatInitial, void, (int chatState, const char *type, int mcontext, const char *v0, \
        const char *v1, const char *v2, const char *v3, const char *v4, const char *v5, const char *v6, \
        const char *v7)) \
    X(60, BotChatInitialCount, int, (int chatState, const char *type)) \
    X(61, BotChatReply, int, (int chatState, const char *message, int mcontext, int vcontext, \
        const char *v0, const char *v1, const char *v2, const char *v3, const char *v4, const char *v5, \
        const char *v6, const char *v7)) \
    X(62, BotChatLength, int, (int chatState)) \
    X(63, BotChatEnter, void, (int chatState, int client, int sendTo)) \
    X(64, BotChatGetMessage, void, (int chatState, char *buffer, int size)) \
    X(65, BotStringContains, int, (const char *text, const char *part, int caseSensitive)) \
    X(66, BotMatchTemplates, int, (const char *message, void *match, int context)) \
    X(67, BotMatchVariable, void, (void *match, int variable, char *buffer, int size)) \
    X(68, BotCollapseWhiteSpace, void, (char *text)) \
    X(69, BotSubstituteSynonyms, void, (char *text, int size)) \
    X(70, BotChatLoadFile, int, (int chatState, const char *file, const char *name)) \
    X(71, BotChatSetGender, void, (int chatState, int gender)) \
    X(72, BotChatSetName, void, (int chatState, const char *name, int client)) \
    X(73, BotGoalResetState, void, (int goalState)) \
    X(74, BotGoalResetAvoidGoals, void, (int goalState)) \
    X(75, BotGoalRemoveAvoidGoal, void, (int goalState, int number)) \
    X(76, BotGoalPush, void, (int goalState, void *goal)) \
    X(77, BotGoalPop, void, (int goalState)) \
    X(78, BotGoalEmptyStack, void, (int goalState)) \
    X(79, BotGoalDumpAvoid, void, (int goalState)) \
    X(80, BotGoalDumpStack, void, (int goalState)) \
    X(81, BotGoalName, void, (int number, char *name, int size)) \
    X(82, BotGoalTop, int, (int goalState, void *goal)) \
    X(83, BotGoalSecond, int, (int goalState, void *goal)) \
    X(84, BotGoalChooseLongTermItem, int, (int goalState, float *origin, int *inventory, int travelFlags)) \
    X(85, BotGoalChooseNearbyItem, int, (int goalState, float *origin, int *inventory, int travelFlags, \
        void *ltg, float maxTime)) \
    X(86, BotGoalTouching, int, (float *origin, void *goal)) \
    X(87, BotGoalItemInVisButNotVisible, int, (int viewer, float *eye, float *viewAngles, void *goal)) \
    X(88, BotGoalLevelItem, int, (int index, const char *className, void *goal)) \
    X(89, BotGoalNextCampSpot, int, (int number, void *goal)) \
    X(90, BotGoalMapLocation, int, (const char *name, void *goal)) \
    X(91, BotGoalAvoidTime, float, (int goalState, int number)) \
    X(92, BotGoalSetAvoidTime, void, (int goalState, int number, float avoidTime)) \
    X(93, BotGoalInitLevelItems, void, (void)) \
    X(94, BotGoalUpdateEntityItems, void, (void)) \
    X(95, BotGoalLoadItemWeights, int, (int goalState, const char *file)) \
    X(96, BotGoalFreeItemWeights, void, (int goalState)) \
    X(97, BotGoalInterbreedFuzzyLogic, void, (int parent1, int parent2, int child)) \
    X(98, BotGoalSaveFuzzyLogic, void, (int goalState, const char *file)) \
    X(99, BotGoalMutateFuzzyLogic, void, (int goalState, float range)) \
    X(100, BotGoalStateAlloc, int, (int client)) \
    X(101, BotGoalStateFree, void, (int handle)) \
    X(102, BotMoveResetState, void, (int moveState)) \
    X(103, BotMoveTowardGoal, void, (void *result, int moveState, void *goal, int travelFlags)) \
    X(104, BotMoveAlongDirection, int, (int moveState, float *dir, float speed, int type)) \
    X(105, BotMoveResetAvoidReach, void, (int moveState)) \
    X(106, BotMoveResetLastAvoidReach, void, (int moveState)) \
    X(107, BotMoveReachabilityArea, int, (float *origin, int client)) \
    X(108, BotMoveViewTarget, int, (int moveState, void *goal, int travelFlags, float lookAhead, float *target)) \
    X(109, BotMovePredictVisiblePosition, int, (float *origin, int areaNum, void *goal, int travelFlags, \
        float *target)) \
    X(110, BotMoveStateAlloc, int, (void)) \
    X(111, BotMoveStateFree, void, (int handle)) \
    X(112, BotMoveStateInit, void, (int handle, void *initMove)) \
    X(113, BotMoveAddAvoidSpot, void, (int moveState, float *origin, float radius, int type)) \
    X(114, BotWeaponChooseBestFight, int, (int weaponState, int *inventory)) \
    X(115, BotWeaponInfo, void, (int weaponState, int weapon, void *info)) \
    X(116, BotWeaponLoadWeights, int, (int weaponState, const char *file)) \
    X(117, BotWeaponStateAlloc, int, (void)) \
    X(118, BotWeaponStateFree, void, (int weaponState)) \
    X(119, BotWeaponResetState, void, (int weaponState)) \
    X(120, GeneticParentsAndChildSelection, int, (int numRanks, float *ranks, int *parent1, int *parent2, \
        int *child)) \
    X(121, BotLibInitialize, int, (void)) \
    X(122, BotLibTerminate, int, (void)) \
    X(123, BotLibSetVariable, int, (const char *name, const char *value)) \
    X(124, BotLibGetVariable, int, (const char *name, char *value, int size)) \
    X(125, PC_AddGlobalMacro, int, (const char *definition)) \
    X(126, PC_OpenSourceHandle, int, (const char *file)) \
    X(127, PC_CloseSourceHandle, int, (int handle)) \
    X(128, PC_ReadHandleToken, int, (int handle, void *token)) \
    X(129, PC_HandleFileAndLine, int, (int handle, char *fileName, int *line)) \
    X(130, BotStartFrame, int, (float time)) \
    X(131, BotLoadMap, int, (const char *mapName)) \
    X(132, BotUpdateEntity, int, (int ent, void *state)) \
    X(133, BotLibTest, int, (int parm0, const char *parm1, float *parm2, float *parm3))

struct BotLibExportTable {
#define BOTLIB_MEMBER(slot, name, result, params) result(*name) params;
    BOTLIB_EXPORT_SLOTS(BOTLIB_MEMBER)
#undef BOTLIB_MEMBER
};
constexpr int BOTLIB_EXPORT_COUNT = 134;
static_assert(sizeof(BotLibExportTable) == BOTLIB_EXPORT_COUNT * sizeof(void *), "134 slots");

// The library's binding; none until a bot library is linked into the program.
typedef BotLibExportTable *(*BotBuildExportTableFunction)(int apiVersion, BotLibImportTable *import);

// Sizes of the library's records that cross the game module's system calls, so the
// server can range-test them in module memory.
constexpr int BOTLIB_AAS_ENTITY_INFO_SIZE = 140;    // export slot 0 copies this much out
constexpr int BOTLIB_AAS_AREA_INFO_SIZE = 52;
constexpr int BOTLIB_PREDICT_ROUTE_SIZE = 36;
constexpr int BOTLIB_ALTERNATIVE_GOAL_SIZE = 24;
constexpr int BOTLIB_CLIENT_MOVE_SIZE = 84;
constexpr int BOTLIB_CONSOLE_MESSAGE_SIZE = 268;    // the four fields a module receives
constexpr int BOTLIB_MATCH_SIZE = 328;
constexpr int BOTLIB_GOAL_SIZE = 56;
constexpr int BOTLIB_MOVE_RESULT_SIZE = 52;
constexpr int BOTLIB_MOVE_INIT_SIZE = 68;
constexpr int BOTLIB_WEAPON_INFO_SIZE = 552;
constexpr int BOTLIB_HANDLE_TOKEN_SIZE = 1040;      // PrecompilerHandleToken
constexpr int BOTLIB_SOURCE_NAME_SIZE = 1024;       // the file name slot 129 writes

// The server's binding of the library; none leaves the server without an export table.
extern BotBuildExportTableFunction sv_botLibBinder;
