// The bot library's two tables: the 23 engine services the server hands in
// (BotLibImportTable) and the 134 entry points the library hands back
// (BotLibExportTable), with the records that cross between them. Both the server
// glue and the game-module dispatcher build against this header; the library's
// own internals are in bl_local.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/core.h"
#include "core/game_records.h"
#include "core/vecmath.h"
#include "filesystem/filesystem.h"

// Fixes the binary contract between the engine, the bot library and the game modules.
// BotBuildExportTable comes first: it checks the version, takes the engine's import table and
// returns the export table through which later calls go. Entity states then flow in through slot
// 132 and can be read back through slot 0, while a bot's input for a frame leaves through slot 44.
// In the other direction the library reaches the engine for traces, memory, files and debug
// drawing through the imports. The static_asserts hold record sizes and table lengths fixed,
// because the sides agree on offsets and positions, not on names.
constexpr int BOTLIB_API_VERSION = 2;

// The underlying int matches the kind parameter of the Print import, so a value passes without a
// cast. The kind does not end the calling function: BotLogOpen prints an error when the file
// cannot be opened and then has to return by itself.
enum BotLibPrintKind : int {
    BOTLIB_PRINT_MESSAGE = 1,
    BOTLIB_PRINT_WARNING = 2,
    BOTLIB_PRINT_ERROR = 3,
    BOTLIB_PRINT_FATAL = 4,   // printed only; nothing stops
    BOTLIB_PRINT_EXIT = 5,    // the engine drops the current game
};

// Entry points are declared with a plain int result, so these numbers are what a caller sees.
// Success is 0, which means a bare "if (result)" takes the failure branch. Renumbering an entry
// changes its meaning for a caller built earlier.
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
    // A reader finds whatever the caller's memory held before the trace, so it must not be printed
    // or compared as a string. The 16 bytes still have to stay, since they put flags at offset 16
    // of this record and at 68 of BspTraceResult.
    char    name[16];   // not written
    int32_t flags;
    int32_t value;      // always 0
};
// The fields are 4-byte values or groups of them, with no pointers, so the layout is the same on
// 32-bit and 64-bit builds. The constant fields cannot be dropped, because entityNumber behind
// them would move.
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
// The offsets also pin the size of CollisionPlane, which is declared elsewhere: plane starts at 24
// and takes 20 bytes, expDistance and sideNumber follow at 44 and 48, and surface lands on 52. Its
// 24 bytes and contents then bring entityNumber to 80.
static_assert(offsetof(BspTraceResult, plane) == 24 && offsetof(BspTraceResult, surface) == 52 &&
              offsetof(BspTraceResult, entityNumber) == 80, "BspTraceResult layout");

// What the game module tells the library of one entity (export slot 132).
struct BotEntityState {
    // The record holds no entity number; slot 132 takes that as a separate argument.
    int32_t type;
    int32_t flags;
    Vec3    origin;
    Vec3    angles;
    Vec3    oldOrigin;
    Vec3    mins;
    Vec3    maxs;
    // From here to torsoAnim the eleven integers have the same order as in AasEntityInfo, where
    // they start at 96 instead of 68. The part before them differs, as that record has more
    // leading fields and an extra vector, so one block copy cannot carry a whole state across.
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
// Thirteen integers make 52 bytes and five vectors 60, together 112. A field added on one side
// alone would make the library read past or short of what the game module wrote.
static_assert(sizeof(BotEntityState) == 112, "read from game-module memory");
static_assert(offsetof(BotEntityState, groundEntity) == 68 && offsetof(BotEntityState, torsoAnim) == 108,
              "BotEntityState layout");

// One bot's input for a frame (export slot 44).
struct BotInput {
    float   thinkTime;
    // Direction and speed are kept apart, in the same form in which slot 41 takes them.
    Vec3    moveDirection;
    float   speed;           // -400..400
    Vec3    viewAngles;
    // Several bits can be set at once, so test one with & and not with ==.
    int32_t actionFlags;     // BotActionFlag bits
    int32_t weapon;
};
// Thinking time, speed, flags and weapon take 16 bytes and the two vectors 24. The copy lands in
// memory laid out by the game module, so a larger record would overwrite what lies behind it.
static_assert(sizeof(BotInput) == 40, "copied into game-module memory");
static_assert(offsetof(BotInput, actionFlags) == 32, "BotInput layout");

// Each value is a single bit, so actions combine with |: attacking while crouched is 0x1 | 0x80 =
// 0x81. The sequence has gaps, for example at 0x4, 0x40 and 0x400, so a flag's value cannot be
// worked out from its place in the list. The numbers cross to the game module inside BotInput and
// must stay as they are.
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
    // Bit 28 stands well apart from the other flags and is still positive in an int32_t; only bit
    // 31 would turn the value negative.
    ACTION_JUMPEDLASTFRAME = 0x10000000,
};

// What export slot 0 tells of one entity (the library's copy of the last update).
struct AasEntityInfo {
    int32_t valid;          // updated since the last frame start
    int32_t type;
    int32_t flags;
    float   time;           // library time of the last update
    // Updates at library times 10.0 and 10.1 leave time at 10.1 and updateTime at about 0.1.
    float   updateTime;     // time between the last two updates
    // BotEntityState has no such field; the number reaches the library as the entity argument of
    // slot 132.
    int32_t number;
    Vec3    origin;
    Vec3    angles;
    Vec3    oldOrigin;
    // Not the same as oldOrigin, which has a counterpart in BotEntityState, while this one has
    // none. If two updates give an origin x of 100 and then 108, origin holds 108 and
    // previousOrigin 100, whatever oldOrigin was sent.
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
// Six leading scalars take 24 bytes, six vectors 72 and eleven integers 44, which gives 140. The
// offsets checked next are the ends of the first two groups, 24 and 96.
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
// Four integers and three vectors: 16 + 36 = 52.
static_assert(sizeof(AasAreaInfo) == 52, "copied into game-module memory");

// A box trace through the navigation world.
struct AasTrace {
    // AasClientMove embeds this record by value at offset 28. It is 36 bytes long, so presenceType
    // there sits at 64, and a field added here would shift everything behind the trace.
    int32_t startSolid;
    float   fraction;
    Vec3    endPos;
    int32_t entityNumber;
    int32_t lastArea;
    int32_t area;
    int32_t planeNumber;
};

// Why a movement prediction stopped (bits of the request and of the result).
enum MoveStopEvent : int32_t {
    // One bit per reason, so a request can name several: stopping on the ground or in lava is 0x1
    // | 0x10 = 0x11. These bits belong to slot 21 and must not be mixed with the ROUTE_STOP_* bits
    // of slot 18, where 8 means an area was entered and not slime.
    MOVESTOP_HIT_GROUND = 0x1,
    MOVESTOP_LEAVE_GROUND = 0x2,
    MOVESTOP_ENTER_WATER = 0x4,
    MOVESTOP_ENTER_SLIME = 0x8,
    MOVESTOP_ENTER_LAVA = 0x10,
    MOVESTOP_HIT_GROUND_DAMAGE = 0x20,
    MOVESTOP_GAP = 0x40,
    MOVESTOP_TOUCH_JUMPPAD = 0x80,
    MOVESTOP_TOUCH_TELEPORTER = 0x100,
    MOVESTOP_ENTER_AREA = 0x200,
    MOVESTOP_HIT_GROUND_AREA = 0x400,
    MOVESTOP_HIT_BOUNDING_BOX = 0x800,
    MOVESTOP_TOUCH_CLUSTER_PORTAL = 0x1000,
};

// Export slot 21: where a predicted movement ended.
struct AasClientMove {
    Vec3     endPos;
    int32_t  endArea;
    Vec3     velocity;       // units per second
    AasTrace trace;
    int32_t  presenceType;
    // Holds MOVESTOP_* bits, although AasPredictRoute has a field of the same name with another
    // set of values.
    int32_t  stopEvent;
    int32_t  endContents;
    // The unit differs from AasPredictRoute: two and a half seconds are 2.5 here and 250 there.
    float    time;           // seconds
    int32_t  frames;
};

// Export slot 18: where a predicted route stopped and why.
struct AasPredictRoute {
    Vec3    endPos;
    int32_t endArea;
    int32_t stopEvent;      // ROUTE_STOP_* bit that ended it
    int32_t endContents;
    int32_t endTravelFlags;
    // After a call it still has the value the caller left in it, so it cannot serve as a count of
    // areas. It keeps its place because time has to stay at offset 32.
    int32_t numAreas;       // not written by the library
    int32_t time;           // hundredths of a second
};
static_assert(sizeof(AasPredictRoute) == 36, "copied into game-module memory");

// Bits again, so the stopEvent argument of slot 18 can join several: stopping on certain contents
// or in a given area is 4 | 8 = 12.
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
    // The three times are unsigned 16-bit values with 65535 as their limit. Sums and differences
    // are computed as int and wrap if stored back beyond that range.
    uint16_t startTravelTime;
    uint16_t goalTravelTime;
    uint16_t extraTravelTime;
};
// The fields end at byte 22, and the 4-byte alignment of the floats and areaNumber rounds the size
// up to 24. Slot 19 fills an array of these, so the two padding bytes count in the step from one
// goal to the next.
static_assert(sizeof(AasAlternativeGoal) == 24, "written into game-module memory");
static_assert(offsetof(AasAlternativeGoal, extraTravelTime) == 20, "AasAlternativeGoal layout");

// Records owned by the movement and AI modules; the tables only pass pointers.
struct AasClientMove;
// These types stay incomplete here: the tables can pass pointers to them, but code that needs a
// size or a field must include the header that defines them.
struct BotGoal;
struct BotMatch;
struct ConsoleMessage;
struct MoveInit;
struct MoveResult;
struct WeaponInfo;

// --- the engine's services, in slot order ------------------------------------------
struct BotLibImportTable {
    // Y_PRINTF(2, 3) marks argument 2 as the format and argument 3 as the first value, so the
    // compiler can check calls made through the pointer as it does printf.
    void (*Print)(int kind, const char *format, ...) Y_PRINTF(2, 3);                            // 0
    void (*Trace)(BspTraceResult *trace, const float *start, const float *mins, const float *maxs,
                  const float *end, int passEntity, int contentMask);                            // 1
    // This has exactly the same function type as Trace, so filling the two slots the wrong way
    // round compiles and passes the size check below.
    void (*EntityTrace)(BspTraceResult *trace, const float *start, const float *mins,
                        const float *maxs, const float *end, int entityNumber, int contentMask); // 2
    int (*PointContents)(const float *point);                                                    // 3
    int (*InPVS)(const float *p1, const float *p2);                                              // 4
    const char *(*BspEntityData)(void);                                                          // 5
    // The last three pointers are not const and receive results; each must point to room for three
    // floats.
    void (*BspModelMinsMaxsOrigin)(int model, const float *angles, float *mins, float *maxs,
                                   float *origin);                                               // 6
    void (*ClientCommand)(int client, const char *command);                                      // 7
    // BotMemAlloc asks for 8 bytes more than its caller wants, so a request for 100 arrives here
    // as 108. A null result is handed on as null without writing a tag.
    void *(*GetMemory)(int size);                                                                // 8
    // Takes the address GetMemory returned, not the one library code holds, which lies 8 bytes
    // further on. BotMemFree steps back over that header and calls this for zone-tagged blocks
    // only.
    void (*FreeMemory)(void *block);                                                             // 9
    int (*AvailableMemory)(void);                                                                // 10
    // The table has no matching release. BotMemFree recognises the hunk tag and leaves such a
    // block alone, as it goes with the hunk.
    void *(*HunkAlloc)(int size);                                                                // 11
    // The handle comes back through the file pointer and is the engine's own kind, for use with
    // the four imports that follow. The bot log does not come this way; it holds a C FILE, and the
    // two cannot be exchanged.
    int (*FOpenFile)(const char *qpath, FileHandle *file, FileOpenMode mode);                    // 12
    int (*Read)(void *buffer, int length, FileHandle file);                                      // 13
    int (*Write)(const void *buffer, int length, FileHandle file);                               // 14
    void (*CloseFile)(FileHandle file);                                                          // 15
    // The width of long depends on the platform: 4 bytes on 64-bit Windows and 8 on 64-bit Linux.
    int (*Seek)(FileHandle file, long offset, int origin);                                       // 16
    // The result is the number that DebugLineShow and DebugLineDelete take to name the line.
    int (*DebugLineCreate)(void);                                                                // 17
    void (*DebugLineDelete)(int line);                                                           // 18
    void (*DebugLineShow)(int line, const float *start, const float *end, int colour);           // 19
    int (*DebugPolygonCreate)(int colour, int pointCount, const Vec3 *points);                   // 20
    void (*DebugPolygonDelete)(int polygon);                                                     // 21
    // Separate from BotLibClock, which converts the runtime's process clock to milliseconds and
    // does not call the engine.
    int (*ElapsedMilliseconds)(void);                                                            // 22
};
// Catches a slot added or removed, but not two that changed places. At run time the version number
// is what BotBuildExportTable compares, so a changed table under an unchanged number would still
// bind and calls would go to the wrong functions.
static_assert(sizeof(BotLibImportTable) == 23 * sizeof(void *), "23 import slots");

// --- the library's entry points, in slot order -------------------------------------
// X(slot, name, result, parameters): the export slots in table order.
#define BOTLIB_EXPORT_SLOTS(X) \
    X(0, AAS_EntityInfo, void, (int entity, AasEntityInfo *info)) \
    X(1, AAS_IsInitialized, int, (void)) \
    X(2, AAS_PresenceTypeBoundingBox, void, (int presenceType, float *mins, float *maxs)) \
    X(3, AAS_CurrentTime, float, (void)) \
    X(4, AAS_PointAreaNum, int, (const float *point)) \
    X(5, AAS_ReachableAreaIndexOfPoint, int, (const float *point)) \
    X(6, AAS_TraceAreas, int, (const float *start, const float *end, int *areas, Vec3 *points, int maximum)) \
    X(7, AAS_AreasInBox, int, (const float *mins, const float *maxs, int *areas, int maximum)) \
    X(8, AAS_AreaInfo, int, (int area, AasAreaInfo *info)) \
    X(9, AAS_BspPointContents, int, (const float *point)) \
    X(10, AAS_BspNextEntity, int, (int entity)) \
    X(11, AAS_BspEntityValue, int, (int entity, const char *key, char *value, int size)) \
    X(12, AAS_BspEntityVector, int, (int entity, const char *key, float *v)) \
    X(13, AAS_BspEntityFloat, int, (int entity, const char *key, float *value)) \
    X(14, AAS_BspEntityInt, int, (int entity, const char *key, int *value)) \
    X(15, AAS_AreaReachability, int, (int area)) \
    X(16, AAS_TravelTimeToGoal, int, (int area, const float *origin, int goalArea, int travelFlags)) \
    X(17, AAS_EnableRoutingArea, int, (int area, int enable)) \
    X(18, AAS_PredictRouteToGoal, int, (AasPredictRoute *route, int area, const float *origin, int goalArea, \
        int travelFlags, int maxAreas, int maxTime, int stopEvent, int stopContents, int stopTravelFlags, \
        int stopArea)) \
    X(19, AAS_FindAlternativeRouteGoals, int, (const float *start, int startArea, const float *goal, \
        int goalArea, int travelFlags, AasAlternativeGoal *goals, int maxGoals, int type)) \
    X(20, AAS_InLiquid, int, (const float *origin)) \
    X(21, AAS_PredictPlayerMovement, int, (AasClientMove *move, int entity, const float *origin, \
        int presenceType, int onGround, const float *velocity, const float *commandMove, int commandFrames, \
        int maxFrames, float frameTime, int stopEvent, int stopArea, int visualize)) \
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
    X(41, BotActionMove, void, (int client, const float *direction, float speed)) \
    X(42, BotActionView, void, (int client, const float *angles)) \
    X(43, BotActionEndRegular, void, (int client, float thinkTime)) \
    X(44, BotActionGetInput, void, (int client, float thinkTime, BotInput *input)) \
    X(45, BotActionResetInput, void, (int client)) \
    X(46, BotCharacterLoad, int, (const char *file, float skill)) \
    X(47, BotCharacterFree, void, (int character)) \
    X(48, BotCharacteristicFloat, float, (int character, int index)) \
    X(49, BotCharacteristicBoundedFloat, float, (int character, int index, float minimum, float maximum)) \
    X(50, BotCharacteristicInt, int, (int character, int index)) \
    X(51, BotCharacteristicBoundedInt, int, (int character, int index, int minimum, int maximum)) \
    X(52, BotCharacteristicString, void, (int character, int index, char *buffer, int size)) \
    X(53, BotChatStateAlloc, int, (void)) \
    X(54, BotChatStateFree, void, (int chatState)) \
    X(55, BotConsoleMessageQueue, void, (int chatState, int type, const char *message)) \
    X(56, BotConsoleMessageRemove, void, (int chatState, int handle)) \
    X(57, BotConsoleMessageNext, int, (int chatState, ConsoleMessage *message)) \
    X(58, BotConsoleMessageCount, int, (int chatState)) \
    X(59, BotChatInitial, void, (int chatState, const char *type, int context, const char *var0, \
        const char *var1, const char *var2, const char *var3, const char *var4, const char *var5, \
        const char *var6, const char *var7)) \
    X(60, BotChatInitialCount, int, (int chatState, const char *type)) \
    X(61, BotChatReply, int, (int chatState, const char *message, int matchContext, int variableContext, \
        const char *var0, const char *var1, const char *var2, const char *var3, const char *var4, \
        const char *var5, const char *var6, const char *var7)) \
    X(62, BotChatLength, int, (int chatState)) \
    X(63, BotChatEnter, void, (int chatState, int client, int sendTo)) \
    X(64, BotChatGetMessage, void, (int chatState, char *buffer, int size)) \
    X(65, BotStringContains, int, (const char *text, const char *part, int caseSensitive)) \
    X(66, BotMatchTemplates, int, (const char *text, BotMatch *match, int context)) \
    X(67, BotMatchVariable, void, (BotMatch *match, int variable, char *buffer, int size)) \
    X(68, BotCollapseWhiteSpace, void, (char *text)) \
    X(69, BotSubstituteSynonyms, void, (char *text, int context)) \
    X(70, BotChatLoadFile, int, (int chatState, const char *file, const char *name)) \
    X(71, BotChatSetGender, void, (int chatState, int gender)) \
    X(72, BotChatSetName, void, (int chatState, const char *name, int client)) \
    X(73, BotGoalResetState, void, (int goalState)) \
    X(74, BotGoalResetAvoidGoals, void, (int goalState)) \
    X(75, BotGoalRemoveAvoidGoal, void, (int goalState, int number)) \
    X(76, BotGoalPush, void, (int goalState, BotGoal *goal)) \
    X(77, BotGoalPop, void, (int goalState)) \
    X(78, BotGoalEmptyStack, void, (int goalState)) \
    X(79, BotGoalDumpAvoid, void, (int goalState)) \
    X(80, BotGoalDumpStack, void, (int goalState)) \
    X(81, BotGoalName, void, (int number, char *name, int size)) \
    X(82, BotGoalTop, int, (int goalState, BotGoal *goal)) \
    X(83, BotGoalSecond, int, (int goalState, BotGoal *goal)) \
    X(84, BotGoalChooseLongTermItem, int, (int goalState, const float *origin, int *inventory, int travelFlags)) \
    X(85, BotGoalChooseNearbyItem, int, (int goalState, const float *origin, int *inventory, int travelFlags, \
        BotGoal *longTermGoal, float maxTime)) \
    X(86, BotGoalTouching, int, (const float *origin, BotGoal *goal)) \
    X(87, BotGoalItemInVisButNotVisible, int, (int viewer, const float *eye, const float *viewAngles, \
        BotGoal *goal)) \
    X(88, BotGoalLevelItem, int, (int index, const char *className, BotGoal *goal)) \
    X(89, BotGoalNextCampSpot, int, (int number, BotGoal *goal)) \
    X(90, BotGoalMapLocation, int, (const char *name, BotGoal *goal)) \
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
    X(101, BotGoalStateFree, void, (int goalState)) \
    X(102, BotMoveResetState, void, (int moveState)) \
    X(103, BotMoveTowardGoal, void, (MoveResult *result, int moveState, BotGoal *goal, int travelFlags)) \
    X(104, BotMoveAlongDirection, int, (int moveState, const float *direction, float speed, int type)) \
    X(105, BotMoveResetAvoidReach, void, (int moveState)) \
    X(106, BotMoveResetLastAvoidReach, void, (int moveState)) \
    X(107, BotMoveReachabilityArea, int, (const float *origin, int client)) \
    X(108, BotMoveViewTarget, int, (int moveState, BotGoal *goal, int travelFlags, float lookAhead, float *target)) \
    X(109, BotMovePredictVisiblePosition, int, (const float *origin, int area, BotGoal *goal, \
        int travelFlags, float *target)) \
    X(110, BotMoveStateAlloc, int, (void)) \
    X(111, BotMoveStateFree, void, (int moveState)) \
    X(112, BotMoveStateInit, void, (int moveState, MoveInit *init)) \
    X(113, BotMoveAddAvoidSpot, void, (int moveState, const float *origin, float radius, int type)) \
    X(114, BotWeaponChooseBestFight, int, (int weaponState, int *inventory)) \
    X(115, BotWeaponInfo, void, (int weaponState, int weapon, WeaponInfo *info)) \
    X(116, BotWeaponLoadWeights, int, (int weaponState, const char *file)) \
    X(117, BotWeaponStateAlloc, int, (void)) \
    X(118, BotWeaponStateFree, void, (int weaponState)) \
    X(119, BotWeaponResetState, void, (int weaponState)) \
    X(120, GeneticParentsAndChildSelection, int, (int count, float *ranks, int *parent1, int *parent2, int *child)) \
    X(121, BotLibInitialize, int, (void)) \
    X(122, BotLibTerminate, int, (void)) \
    X(123, BotLibSetVariable, int, (const char *name, const char *value)) \
    X(124, BotLibGetVariable, int, (const char *name, char *buffer, int size)) \
    X(125, PC_AddGlobalMacro, int, (const char *text)) \
    X(126, PC_OpenSourceHandle, int, (const char *file)) \
    X(127, PC_CloseSourceHandle, int, (int handle)) \
    X(128, PC_ReadHandleToken, int, (int handle, PrecompilerHandleToken *token)) \
    X(129, PC_HandleFileAndLine, int, (int handle, char *file, int *line)) \
    X(130, BotStartFrame, int, (float time)) \
    X(131, BotLoadMap, int, (const char *mapName)) \
    X(132, BotUpdateEntity, int, (int entity, BotEntityState *state)) \
    X(133, BotLibTest, int, (int flags, void *pointer, const float *origin, const float *angles))

// The members are generated from BOTLIB_EXPORT_SLOTS, so the list is the one place where an entry
// point is added or its parameters change.
struct BotLibExportTable {
// Turns a row into a function pointer: X(4, AAS_PointAreaNum, int, (const float *point)) becomes
// "int (*AAS_PointAreaNum)(const float *point);". The parameters are wrapped in parentheses in the
// list so that their commas do not split them into further macro arguments. The slot number is
// dropped, so a member's position comes from the order of the rows alone.
#define BOTLIB_MEMBER(slot, name, result, params) result(*name) params;
    BOTLIB_EXPORT_SLOTS(BOTLIB_MEMBER)
#undef BOTLIB_MEMBER
};
// On a 64-bit build this is 134 * 8 = 1072 bytes. Adding a row means changing the count here too.
static_assert(sizeof(BotLibExportTable) == 134 * sizeof(void *), "134 export slots");
// Since the numbers in the rows are not used for placement, these checks tie some of them to real
// positions. A row slipped in after slot 46 would push BotGoalResetState to 74 and stop the build,
// even if another row were removed near the end to keep the total at 134. Two rows swapped between
// the checked names, such as 47 and 48, would still pass.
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
