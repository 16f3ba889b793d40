// The server's side of the game module: starting and stopping it, the calls into
// it, the entity and player arrays it shares, and SV_GameSystemCall, the dispatcher
// of its numbered system calls. The bot-library calls are in sv_bot.cpp.
//
// Every pointer, index, count and size a module hands over is checked here against
// the module's region and the engine's tables before any service sees it; a bad
// one ends the level with ERROR_DROP naming the call.
//
// [SECTION] module pointers: SV_ModulePointer SV_ModuleString
// [SECTION] shared records: SV_GameEntityNum SV_SvEntityForGentity SV_LocateGameData ...
// [SECTION] life cycle: SV_InitGameModule SV_RestartGameModule SV_ShutdownGameModule SV_CallGameInit
// [SECTION] calls into the module: SV_GameClientConnect ... SV_GameConsoleCommand
// [SECTION] system calls: SV_GameSystemCall SV_GameNativeSystemCall
#include "server/sv_local.h"

#include "core/sys.h"
#include "core/utils.h"

#include <math.h>
#include <stdarg.h>
#include <string.h>

// Runs the game module inside the server and answers its numbered calls. The life-cycle functions
// create, restart and free the module, and the small wrappers enter it through VM_Call. While it
// runs, the module calls back into SV_GameSystemCall, directly from bytecode or through the
// variadic native entry, which first gathers its arguments into an array. Trap 15 must come before
// the module's entities and player states are used: it records in sv where both arrays lie and how
// far apart their records are. Those addresses point into module memory, so they are dropped
// whenever the module is restarted or freed.
VirtualMachine *gvm;
int sv_botsEnabled;

// [SECTION] module pointers

// Whether [offset, offset + length) lies in the region, by the rule of VM_CheckDataRange.
static bool SV_InRegion(uint32_t size, uint32_t offset, uint64_t length) {
    // Subtracting on the right keeps offset + length from wrapping round. The comparison is
    // strict: in a region of 1000 bytes, offset 990 admits a length of 9 but not 10. A length of 0
    // still needs an offset inside the region.
    return offset < size && length < (uint64_t)(size - offset);
}

// Who handed the value over: a system call, or (negative) the answer to an engine call.
static const char *SV_PointerSource(int trap) {
    // Tested before the negation below, because -INT32_MIN does not fit in an int.
    if (trap == INT32_MIN)
        return "Game module result";
    return trap >= 0 ? Com_TempFormat("Game system call %i", trap) : Com_TempFormat("Game module call %i", -trap);
}

[[noreturn]] static void SV_BadPointer(int trap, uint32_t offset, uint64_t length) {
    Com_Error(ERROR_DROP, "%s: %llu bytes at 0x%x lie outside the module's data (%u bytes)", SV_PointerSource(trap),
              (unsigned long long)length, offset, VM_DataSize(gvm));
}

// Host address of `length` bytes of module memory; a null module pointer stays null.
void *SV_ModulePointer(int trap, intptr_t value, uint64_t length) {
    // Module offset 0 therefore never reaches the range test. Callers that can't take null go
    // through SV_RequiredPointer, which raises an error instead.
    if (!value)
        return nullptr;
    uint32_t size = VM_DataSize(gvm);
    if (!size)
        return (void *)value;   // a native library passes host addresses
    // A bytecode address is a 32-bit offset, so the upper half of the argument is dropped before
    // the test.
    uint32_t offset = (uint32_t)value;
    if (!SV_InRegion(size, offset, length))
        SV_BadPointer(trap, offset, length);
    // Narrowing the length loses nothing here: the test above has shown it to be below the 32-bit
    // region size.
    return VM_ArgPointer(gvm, value, (uint32_t)length);
}

// For services that dereference their argument without a null test. A null ends the level even
// when the length is 0.
static void *SV_RequiredPointer(int trap, intptr_t value, uint64_t length) {
    if (!value)
        Com_Error(ERROR_DROP, "Game system call %i: NULL pointer", trap);
    return SV_ModulePointer(trap, value, length);
}

// A module text, terminator included inside the region; null stays null.
const char *SV_ModuleString(int trap, intptr_t value) {
    if (!value)
        return nullptr;
    uint32_t size = VM_DataSize(gvm);
    if (!size)
        return (const char *)value;
    uint32_t offset = (uint32_t)value;
    // Must come before the memchr below, whose count of size - offset would wrap round for an
    // offset past the end.
    if (offset >= size)
        SV_BadPointer(trap, offset, 1);
    const char *text = (const char *)VM_ArgPointer(gvm, value, 0);
    // The search covers just the bytes from the string to the region's end, so it never reads
    // beyond them. A native module's text gets no such search, as its region size is 0.
    if (!memchr(text, 0, size - offset))
        Com_Error(ERROR_DROP, "%s: string at 0x%x runs past the module's data", SV_PointerSource(trap), offset);
    return text;
}

// As SV_ModuleString, with "" for a null pointer (services that take no null).
static const char *SV_ModuleText(int trap, intptr_t value) {
    const char *text = SV_ModuleString(trap, value);
    return text ? text : "";
}

// A source that strncpy reads: count bytes, or fewer when a terminator comes first.
static const char *SV_ModuleStringPrefix(int trap, intptr_t value, uint32_t count) {
    uint32_t size = VM_DataSize(gvm);
    // Native addresses and nulls both leave here: the null raises the error, and the native
    // address comes back unchanged.
    if (!size || !value)
        return (const char *)SV_RequiredPointer(trap, value, 0);
    uint32_t offset = (uint32_t)value;
    if (offset >= size)
        SV_BadPointer(trap, offset, count);
    const char *text = (const char *)VM_ArgPointer(gvm, value, 0);
    uint32_t room = size - offset;
    // A terminator is needed only if count reaches past the region. With 1000 bytes, offset 990
    // and count 16, there is room for 10, so one of those 10 must be zero; with count 10 none is
    // needed.
    if (count > room && !memchr(text, 0, room))
        SV_BadPointer(trap, offset, count);
    return text;
}

// [SECTION] shared records

GameSharedEntity *SV_GameEntityNum(int number) {
    // The cast turns a negative number into a huge one, so one comparison covers both ends. Before
    // trap 15 has run the count is 0 and every number is refused.
    if ((unsigned)number >= (unsigned)sv.gameEntityCount)
        Com_Error(ERROR_DROP, "SV_GameEntityNum: bad entity number %i", number);
    // The stride is the module's own record size, which may exceed sizeof(GameSharedEntity), so
    // plain array indexing would land inside the wrong record.
    return (GameSharedEntity *)((uint8_t *)sv.gameEntities + (size_t)number * (size_t)sv.gameEntitySize);
}

// Inverse of SV_GameEntityNum. It checks nothing: the entity must lie in the shared array, and
// trap 15 must have set the stride, or the division is by zero.
int SV_GameEntityIndex(const GameSharedEntity *entity) {
    return (int)(((const uint8_t *)entity - (const uint8_t *)sv.gameEntities) / sv.gameEntitySize);
}

playerState *SV_GamePlayerState(int number) {
    // The limit is MAX_CLIENTS and not the current number of clients, because trap 15 demands room
    // for that many player states.
    if (!sv.gameClients || (unsigned)number >= (unsigned)MAX_CLIENTS)
        Com_Error(ERROR_DROP, "SV_GamePlayerState: bad client number %i", number);
    return (playerState *)((uint8_t *)sv.gameClients + (size_t)number * (size_t)sv.gameClientSize);
}

// The number comes from module memory: negatives and numbers past the module's own
// array are refused too, since the record of that number is read back later.
ServerEntity *SV_SvEntityForGentity(const GameSharedEntity *entity) {
    if (!entity || (unsigned)entity->s.number >= (unsigned)MAX_GENTITIES ||
        entity->s.number >= sv.gameEntityCount)
        Com_Error(ERROR_DROP, "SV_SvEntityForGentity: bad gEnt");
    return &sv.serverEntities[entity->s.number];
}

// Goes by position: slot n of the engine's own array belongs to entity n of the module's array. A
// slot at or past the module's count is refused by SV_GameEntityNum.
GameSharedEntity *SV_GameEntityForServerEntity(const ServerEntity *entity) {
    return SV_GameEntityNum((int)(entity - sv.serverEntities));
}

void *SV_GameArgPointer(intptr_t value) {
    if (!gvm || !value)
        return nullptr;
    // Length 0 tests just the starting offset, so the caller must know how much it may read from
    // there. INT32_MIN makes an error name a module result rather than a system call.
    return SV_ModulePointer(INT32_MIN, value, 0);
}

// Trap 15. The counts and strides are checked for both forms (the engine indexes its
// own tables with them); the placement in the region only for bytecode.
static void SV_LocateGameData(intptr_t entities, int count, int entitySize, intptr_t clients, int clientSize) {
    const char *fn = "SV_LocateGameData";
    // Comes first because the stride test below divides by count.
    if (count > MAX_GENTITIES || count < 1)
        Com_Error(ERROR_DROP, "%s: bad entity count %i", fn, count);
    uint32_t size = VM_DataSize(gvm);
    // The signed comparison also refuses negative strides, which makes the later casts to unsigned
    // harmless. The division bounds the stride without a product: 1,000,000 bytes and 1000
    // entities allow a stride of at most 1000.
    if (entitySize < (int)sizeof(GameSharedEntity) || (size && size / (uint32_t)count < (uint32_t)entitySize))
        Com_Error(ERROR_DROP, "%s: bad entity size %i", fn, entitySize);
    if (!entities || (size && !SV_InRegion(size, (uint32_t)entities, (uint64_t)count * (uint32_t)entitySize)))
        Com_Error(ERROR_DROP, "%s: entities located out of data segment", fn);
    if (clientSize < (int)sizeof(playerState) || (size && size / MAX_CLIENTS < (uint32_t)clientSize))
        Com_Error(ERROR_DROP, "%s: bad game client size %i", fn, clientSize);
    if (!clients || (size && !SV_InRegion(size, (uint32_t)clients, (uint64_t)MAX_CLIENTS * (uint32_t)clientSize)))
        Com_Error(ERROR_DROP, "%s: clients located out of data segment", fn);
    // Nothing in sv changes until every test has passed, so a refused call leaves the earlier
    // arrays in place.
    sv.gameEntities = (GameSharedEntity *)SV_ModulePointer(15, entities, (uint64_t)count * (uint32_t)entitySize);
    sv.gameEntitySize = entitySize;
    sv.gameEntityCount = count;
    sv.gameClients = (playerState *)SV_ModulePointer(15, clients, (uint64_t)MAX_CLIENTS * (uint32_t)clientSize);
    sv.gameClientSize = clientSize;
}

// Trap 23.
static void SV_SetBrushModel(GameSharedEntity *entity, const char *name) {
    if (!name)
        Com_Error(ERROR_DROP, "SV_SetBrushModel: NULL");
    if (name[0] != '*')
        Com_Error(ERROR_DROP, "SV_SetBrushModel: %s isn't a brush model", name);
    if (!entity)
        Com_Error(ERROR_DROP, "SV_SetBrushModel: NULL entity");
    // The digits after the star are the model number: "*3" gives 3. Text without digits gives 0,
    // as atoi does.
    entity->s.modelindex = atoi(name + 1);
    ClipHandle h = CM_InlineModel(entity->s.modelindex);
    CM_ModelBounds(h, entity->mins, entity->maxs);
    entity->brushModel = 1;
    // Sets every contents bit, so any contents mask but zero matches this entity.
    entity->contents = -1;
    // Linking follows the new bounds and contents, so that it works from them and not from the old
    // values.
    SV_LinkEntity(entity);
}

// Looks up the second point's cluster in the visibility row of the first. Doors and other area
// portals play no part here; SV_PointsVisible adds them.
static int SV_ClusterVisible(const Vec3 p1, const Vec3 p2) {
    int cluster1 = CM_LeafCluster(CM_PointLeafnum(p1));
    int cluster2 = CM_LeafCluster(CM_PointLeafnum(p2));
    const uint8_t *mask = CM_ClusterPVS(cluster1);
    // Without a row there is nothing to rule the pair out, so the points count as visible.
    if (!mask)
        return 1;
    // A point in solid has no cluster: no row bit names it.
    if (cluster2 < 0)
        return 0;
    // One bit per cluster, eight to a byte, lowest bit first: cluster 13 is bit 5 of byte 1.
    return (mask[cluster2 >> 3] & (1 << (cluster2 & 7))) != 0;
}

int SV_PointsVisible(const Vec3 p1, const Vec3 p2) {
    if (!SV_ClusterVisible(p1, p2))
        return 0;
    // Points in clusters that can see each other are still hidden when their areas are not
    // connected, a state that trap 28 changes as portals open and close.
    return CM_AreasConnected(CM_LeafArea(CM_PointLeafnum(p1)), CM_LeafArea(CM_PointLeafnum(p2))) ? 1 : 0;
}

// Traps 33 and 44: the box in world coordinates against the entity's own model.
static int SV_EntityContact(const Vec3 mins, const Vec3 maxs, const GameSharedEntity *entity, int capsule) {
    static const Vec3 origin = {0, 0, 0};
    ClipHandle h = SV_ClipHandleForEntity(entity);
    TraceResult trace;
    // A trace of no length: start and end are both the zero origin, so mins and maxs serve
    // directly as world coordinates and startsolid tells whether the box touches the model. The
    // mask of -1 accepts all contents.
    CM_TransformedBoxTrace(&trace, origin, origin, mins, maxs, h, -1, entity->currentOrigin, entity->currentAngles,
                           capsule);
    return trace.startsolid;
}

static void SV_GetServerinfo(char *buffer, int size) {
    if (size < 1)
        Com_Error(ERROR_DROP, "SV_GetServerinfo: bufferSize == %i", size);
    // The configstring is used once the level runs; before that, or while it is unset, the text is
    // built from the cvars.
    if (sv.state == SERVER_RUNNING && sv.configstrings[CS_SERVERINFO])
        Y_strncpyz(buffer, sv.configstrings[CS_SERVERINFO], size);
    else
        Y_strncpyz(buffer, Cvar_InfoString(CVAR_SERVERINFO, nullptr), size);
}

static int SV_GetEntityToken(char *buffer, int size) {
    // Each call moves the shared parse point on, even when the token is not copied because size is
    // below 1. SV_CallGameInit sets it back to the start.
    const char *token = Com_ParseToken(&sv.entityParsePoint);
    if (size >= 1)
        Y_strncpyz(buffer, token, size);
    // Answers 0 only when the token is empty and the parse point is null. An empty quoted token in
    // the middle of the text still counts as a token.
    return (sv.entityParsePoint || token[0]) ? 1 : 0;
}

// [SECTION] life cycle

static VmMode SV_GameVmMode(void) {
    // Any value other than the native or interpreted mode falls back to compiled.
    int mode = Cvar_IntegerValue("vm_game");
    if (mode == VM_MODE_NATIVE || mode == VM_MODE_INTERPRETED)
        return (VmMode)mode;
    return VM_MODE_COMPILED;
}

// Leaves no pointer into module memory behind. The zero count and null client array also make
// SV_GameEntityNum and SV_GamePlayerState refuse every number until trap 15 runs again.
static void SV_ForgetGameRecords(void) {
    sv.gameEntities = nullptr;
    sv.gameEntityCount = 0;
    sv.gameEntitySize = 0;
    sv.gameClients = nullptr;
    sv.gameClientSize = 0;
    for (int i = 0; i < svs.numClients; i++)
        svs.clients[i].gameEntity = nullptr;
}

void SV_CallGameInit(int restart) {
    // The module reads its entities through trap 37 during init, so the text must be rewound
    // first, on a restart as well.
    sv.entityParsePoint = CM_EntityString();
    for (int i = 0; i < svs.numClients; i++)
        svs.clients[i].gameEntity = nullptr;
    VM_Call(gvm, 3, GAME_INIT, sv.time, Com_Milliseconds(), restart);
}

void SV_InitGameModule(void) {
    sv_botsEnabled = Cvar_Get("bot_enable", "0", CVAR_LATCH)->integer;
    // gvm must be set before GAME_INIT is called, since the system calls made during init resolve
    // their pointers through it.
    gvm = VM_Create(VM_SLOT_GAME, SV_GameSystemCall, SV_GameNativeSystemCall, SV_GameVmMode());
    if (!gvm)
        Com_Error(ERROR_DROP, "VM_Create on game failed");
    SV_CallGameInit(0);
    SV_FilterReload();
}

// Set while the module runs its shutdown: a drop raised there comes back through
// the error path's shutdown, which then frees the module without entering it again
// (entering it would raise the same error, and a second one ends the program).
static bool sv_gameShuttingDown;

static void SV_CallGameShutdown(int restart) {
    sv_gameShuttingDown = true;
    VM_Call(gvm, 1, GAME_SHUTDOWN, restart);
    // Not reached when the call ends in a drop, and that leftover flag is what
    // SV_ShutdownGameModule tests.
    sv_gameShuttingDown = false;
}

void SV_RestartGameModule(void) {
    if (!gvm)
        return;
    SV_CallGameShutdown(1);
    // Comes after the shutdown call, which may still use the records, and before the restart,
    // after which init has to announce the arrays anew.
    SV_ForgetGameRecords();
    if (!VM_Restart(gvm)) {
        // The slot's record stays: the caller may still be inside it.
        Com_Error(ERROR_DROP, "VM_Restart on game failed");
    }
    SV_CallGameInit(1);
    SV_FilterReload();
}

void SV_ShutdownGameModule(void) {
    if (!gvm)
        return;
    if (!sv_gameShuttingDown)
        SV_CallGameShutdown(0);
    // Clears a flag left by a drop during shutdown; otherwise the next module would be freed
    // without its shutdown call.
    sv_gameShuttingDown = false;
    VM_Free(gvm);
    gvm = nullptr;
    SV_ForgetGameRecords();
    // Closes files the module left open. They are recognised by the owner tag that the file traps
    // pass with each open.
    FS_CloseLeakedHandles(HANDLE_OWNER_GAME);
}

// [SECTION] calls into the module

const char *SV_GameClientConnect(int clientNum, int firstTime, int isBot) {
    intptr_t result = VM_Call(gvm, 3, GAME_CLIENT_CONNECT, clientNum, firstTime, isBot);
    if (!result)
        return nullptr;
    if (VM_IsNative(gvm))
        return (const char *)result;   // pointer-width: a host address
    // A bytecode module answers a 32-bit offset into its region.
    return SV_ModuleText(-GAME_CLIENT_CONNECT, (intptr_t)(uint32_t)result);
}

void SV_GameClientBegin(int clientNum) { VM_Call(gvm, 1, GAME_CLIENT_BEGIN, clientNum); }

// Unlike the begin, think, command and frame calls around it, this one may be made with no module
// loaded.
void SV_GameClientDisconnect(int clientNum) {
    if (gvm)
        VM_Call(gvm, 1, GAME_CLIENT_DISCONNECT, clientNum);
}

void SV_GameClientThink(int clientNum) { VM_Call(gvm, 1, GAME_CLIENT_THINK, clientNum); }

void SV_GameClientCommand(int clientNum) { VM_Call(gvm, 1, GAME_CLIENT_COMMAND, clientNum); }

void SV_GameRunFrame(int levelTime) { VM_Call(gvm, 1, GAME_RUN_FRAME, levelTime); }

int SV_GameConsoleCommand(void) {
    if (sv.state != SERVER_RUNNING || !gvm)
        return 0;
    // An int result: a native module may leave the upper half undefined.
    return (int32_t)VM_Call(gvm, 0, GAME_CONSOLE_COMMAND) != 0;
}

// [SECTION] system calls

namespace {

// Values of one call: integers are 32-bit, floats arrive as their bit pattern.
inline int ArgInt(const intptr_t *args, int n) { return (int)(int32_t)args[n]; }
inline float ArgFloat(const intptr_t *args, int n) {
    // The bits are copied, not converted: 0x3F800000 becomes 1.0, where a plain cast would give
    // 1065353216.
    int32_t bits = (int32_t)args[n];
    float f;
    memcpy(&f, &bits, 4);
    return f;
}
inline intptr_t FloatResult(float f) {
    int32_t bits;
    memcpy(&bits, &f, 4);
    return bits;
}

// Arguments each trap of 0..45, 100..113 takes (the variadic native entry reads no more).
const uint8_t kTrapArguments[46] = {1, 1, 0, 4, 1, 2, 1, 3, 0, 3, 3, 3, 3, 1, 2, 5, 2, 2, 2, 3, 3, 2, 2, 2,
                                    7, 2, 2, 2, 2, 2, 1, 1, 4, 3, 0, 1, 2, 2, 4, 3, 1, 1, 1, 7, 3, 3};
// Indexed by trap number minus 100, while the table above is indexed by the number itself. Both
// must match what the handlers read: with an entry too small, a native module's last arguments
// arrive as zero.
const uint8_t kMathArguments[14] = {3, 3, 3, 1, 1, 2, 1, 3, 4, 2, 1, 1, 2, 2};

// Also the highest number the dispatcher accepts, so a trap added above it would be refused at the
// door.
constexpr int TRAP_GET_VALUE = 700;
constexpr int32_t SVF_SELF_PORTAL2_VALUE = SVF_SELF_PORTAL2;

// A buffer of `size` bytes for a call that writes at most size - 1 characters:
// a negative size fails the range test like any other out-of-range length.
char *BufferArg(int trap, intptr_t value, int size) {
    // As a length, -1 becomes 4294967295, which no region can hold. A native module has no region
    // to test against, so the callers also check size >= 1 before writing.
    return (char *)SV_ModulePointer(trap, value, (uint32_t)size);
}

}  // namespace

int SV_GameTrapArgumentCount(intptr_t number);
int SV_BotTrapArgumentCount(intptr_t number);

int SV_GameTrapArgumentCount(intptr_t number) {
    if (number >= 0 && number < 46)
        return kTrapArguments[number];
    if (number >= 100 && number <= 113)
        return kMathArguments[number - 100];
    if (number == TRAP_GET_VALUE)
        return 3;
    // Numbers outside the tables belong to the bot library, just as the dispatcher's default case
    // hands them on.
    return SV_BotTrapArgumentCount(number);
}

// args[0] is the trap number and the arguments follow from args[1]. Each case turns module
// addresses into host addresses before calling its service; a trap with no case here is offered to
// the bot library.
intptr_t SV_GameSystemCall(intptr_t *args) {
    const intptr_t number = args[0];
    const int trap = (int)number;
    // Tests the full width, because the int used by the switch would turn 4294967297 into trap 1.
    // The unsigned comparison refuses negative numbers too.
    if ((uintptr_t)number > (uintptr_t)TRAP_GET_VALUE)
        Com_Error(ERROR_DROP, "Bad game system trap: %ld", (long)number);

    switch (trap) {
    case 0:
        // Module text goes in as an argument, never as the format, so a percent sign in it is
        // printed as it stands.
        Com_Print("%s", SV_ModuleText(trap, args[1]));
        return 0;
    case 1:
        // Does not return, so control can't run on into case 2.
        Com_Error(ERROR_DROP, "%s", SV_ModuleText(trap, args[1]));
    case 2:
        return Sys_ElapsedMilliseconds();
    case 3:
        // A null record is allowed here and passed on as null, while the update in trap 4 requires
        // one.
        Cvar_RegisterForVM((VmCvar *)SV_ModulePointer(trap, args[1], sizeof(VmCvar)), SV_ModuleText(trap, args[2]),
                           SV_ModuleText(trap, args[3]), (uint32_t)ArgInt(args, 4));
        return 0;
    case 4:
        Cvar_Update((VmCvar *)SV_RequiredPointer(trap, args[1], sizeof(VmCvar)));
        return 0;
    case 5:
        Cvar_SetRestricted(SV_ModuleText(trap, args[1]), SV_ModuleString(trap, args[2]));
        return 0;
    case 6:
        return Cvar_IntegerValue(SV_ModuleText(trap, args[1]));
    case 7: {
        int size = ArgInt(args, 3);
        char *buffer = BufferArg(trap, args[2], size);
        if (size >= 1 && buffer)
            Cvar_StringValueFiltered(SV_ModuleText(trap, args[1]), buffer, size, (uint32_t)VM_HiddenCvarFlags(gvm));
        return 0;
    }
    case 8:
        return Cmd_ArgumentCount();
    case 9: {
        int size = ArgInt(args, 3);
        char *buffer = BufferArg(trap, args[2], size);
        if (size >= 1 && buffer)
            Cmd_ArgumentToBuffer(ArgInt(args, 1), buffer, size);
        return 0;
    }
    case 10:
        return FS_VM_OpenFile(SV_ModuleText(trap, args[1]),
                              (FileHandle *)SV_ModulePointer(trap, args[2], sizeof(FileHandle)),
                              (FileOpenMode)ArgInt(args, 3), HANDLE_OWNER_GAME);
    case 11: {
        int length = ArgInt(args, 2);
        // For bytecode, a negative length becomes a huge unsigned one and fails the range test
        // before the file is touched.
        void *buffer = SV_RequiredPointer(trap, args[1], (uint32_t)length);
        return FS_VM_ReadFile(buffer, length, ArgInt(args, 3), HANDLE_OWNER_GAME);
    }
    case 12: {
        int length = ArgInt(args, 2);
        const void *buffer = SV_RequiredPointer(trap, args[1], (uint32_t)length);
        FS_VM_WriteFile(buffer, length, ArgInt(args, 3), HANDLE_OWNER_GAME);
        return 0;
    }
    case 13:
        FS_VM_CloseFile(ArgInt(args, 1), HANDLE_OWNER_GAME);
        return 0;
    case 14: {
        int when = ArgInt(args, 1);
        // Any other value is a fatal error of the command buffer: not the module's to cause.
        if (when != EXEC_NOW && when != EXEC_INSERT && when != EXEC_APPEND)
            Com_Error(ERROR_DROP, "Game system call 14: bad exec_when %i", when);
        const char *text = SV_ModuleString(trap, args[2]);
        // A null text keeps its meaning for EXEC_NOW only; the inserting and appending modes get
        // an empty text instead.
        if (!text && when != EXEC_NOW)
            text = "";
        Cbuf_ExecuteText((ExecWhen)when, text);
        return 0;
    }
    case 15:
        SV_LocateGameData(args[1], ArgInt(args, 2), ArgInt(args, 3), args[4], ArgInt(args, 5));
        return 0;
    case 16: {
        int n = ArgInt(args, 1);
        const char *reason = SV_ModuleString(trap, args[2]);
        // Both limits matter: the first bounds the client array, the second the current setting of
        // sv_maxclients. A number outside them is ignored here and in trap 17, but raises an error
        // in trap 36.
        if ((unsigned)n < (unsigned)svs.numClients && n < sv_maxclients->integer)
            SV_DropClient(&svs.clients[n], reason);
        return 0;
    }
    case 17: {
        int n = ArgInt(args, 1);
        const char *text = SV_ModuleText(trap, args[2]);
        // -1 is passed on as a null client rather than treated as a bad number.
        if (n == -1)
            SV_SendServerCommand(nullptr, "%s", text);
        else if ((unsigned)n < (unsigned)svs.numClients && n < sv_maxclients->integer)
            SV_SendServerCommand(&svs.clients[n], "%s", text);
        return 0;
    }
    case 18:
        SV_SetConfigstring(ArgInt(args, 1), SV_ModuleString(trap, args[2]));
        return 0;
    case 19: {
        int size = ArgInt(args, 3);
        char *buffer = size >= 1 ? (char *)SV_RequiredPointer(trap, args[2], (uint32_t)size) : nullptr;
        SV_GetConfigstring(ArgInt(args, 1), buffer, size);
        return 0;
    }
    case 20: {
        int size = ArgInt(args, 3);
        char *buffer = size >= 1 ? (char *)SV_RequiredPointer(trap, args[2], (uint32_t)size) : nullptr;
        SV_GetUserinfo(ArgInt(args, 1), buffer, size);
        return 0;
    }
    case 21:
        SV_SetUserinfo(ArgInt(args, 1), SV_ModuleString(trap, args[2]));
        return 0;
    case 22: {
        int size = ArgInt(args, 2);
        // With a size below 1 the pointer stays unresolved, and SV_GetServerinfo raises its error
        // before it touches the null buffer.
        char *buffer = size >= 1 ? (char *)SV_RequiredPointer(trap, args[1], (uint32_t)size) : nullptr;
        SV_GetServerinfo(buffer, size);
        return 0;
    }
    case 23:
        SV_SetBrushModel((GameSharedEntity *)SV_ModulePointer(trap, args[1], sizeof(GameSharedEntity)),
                         SV_ModuleString(trap, args[2]));
        return 0;
    case 24:
    case 43:
        // The two box corners may be null, but the result, start and end may not. Trap 43 differs
        // from 24 only in the last argument.
        SV_Trace((TraceResult *)SV_RequiredPointer(trap, args[1], sizeof(TraceResult)),
                 (const float *)SV_RequiredPointer(trap, args[2], sizeof(Vec3)),
                 (const float *)SV_ModulePointer(trap, args[3], sizeof(Vec3)),
                 (const float *)SV_ModulePointer(trap, args[4], sizeof(Vec3)),
                 (const float *)SV_RequiredPointer(trap, args[5], sizeof(Vec3)), ArgInt(args, 6), ArgInt(args, 7),
                 trap == 43);
        return 0;
    case 25:
        return SV_PointContents((const float *)SV_RequiredPointer(trap, args[1], sizeof(Vec3)), ArgInt(args, 2));
    case 26:
    case 27: {
        const float *p1 = (const float *)SV_RequiredPointer(trap, args[1], sizeof(Vec3));
        const float *p2 = (const float *)SV_RequiredPointer(trap, args[2], sizeof(Vec3));
        return trap == 26 ? SV_PointsVisible(p1, p2) : SV_ClusterVisible(p1, p2);
    }
    case 28: {
        const GameSharedEntity *ent =
            (const GameSharedEntity *)SV_ModulePointer(trap, args[1], sizeof(GameSharedEntity));
        ServerEntity *svEnt = SV_SvEntityForGentity(ent);
        // -1 means the entity touches no second area, so there is no pair whose connection could
        // change.
        if (svEnt->secondAreaNumber != -1)
            CM_AdjustAreaPortalState(svEnt->areaNumber, svEnt->secondAreaNumber, ArgInt(args, 2) != 0);
        return 0;
    }
    case 29:
        return CM_AreasConnected(ArgInt(args, 1), ArgInt(args, 2)) ? 1 : 0;
    case 30:
        SV_LinkEntity((GameSharedEntity *)SV_RequiredPointer(trap, args[1], sizeof(GameSharedEntity)));
        return 0;
    case 31:
        SV_UnlinkEntity((GameSharedEntity *)SV_RequiredPointer(trap, args[1], sizeof(GameSharedEntity)));
        return 0;
    case 32: {
        int maximum = ArgInt(args, 4);
        // Multiplied in 64 bits: 1073741824 entries of 4 bytes would wrap to 0 in 32 bits and pass
        // the test.
        int *list = (int *)SV_ModulePointer(trap, args[3], (uint64_t)(uint32_t)maximum * 4);
        if (maximum <= 0 || !list)
            return 0;
        return SV_AreaEntities((const float *)SV_RequiredPointer(trap, args[1], sizeof(Vec3)),
                               (const float *)SV_RequiredPointer(trap, args[2], sizeof(Vec3)), list,
                               maximum < MAX_GENTITIES ? maximum : MAX_GENTITIES);
    }
    case 33:
    case 44:
        return SV_EntityContact(
            (const float *)SV_RequiredPointer(trap, args[1], sizeof(Vec3)),
            (const float *)SV_RequiredPointer(trap, args[2], sizeof(Vec3)),
            (const GameSharedEntity *)SV_RequiredPointer(trap, args[3], sizeof(GameSharedEntity)), trap == 44);
    case 34:
        return SV_BotAllocClient();
    case 35:
        SV_BotFreeClient(ArgInt(args, 1));
        return 0;
    case 36: {
        int n = ArgInt(args, 1);
        if ((unsigned)n >= (unsigned)svs.numClients || n >= sv_maxclients->integer)
            Com_Error(ERROR_DROP, "SV_GetUsercmd: bad clientNum:%i", n);
        *(UserCommand *)SV_RequiredPointer(trap, args[2], sizeof(UserCommand)) = svs.clients[n].lastUsercmd;
        return 0;
    }
    case 37: {
        int size = ArgInt(args, 2);
        char *buffer = BufferArg(trap, args[1], size);
        // A null buffer goes in with size 0, so the token is consumed and reported but not copied.
        return SV_GetEntityToken(buffer ? buffer : nullptr, buffer ? size : 0);
    }
    case 38: {
        int size = ArgInt(args, 4);
        char *buffer = BufferArg(trap, args[3], size);
        if (!buffer || size < 1)
            return 0;
        return FS_GetFileList(SV_ModuleText(trap, args[1]), SV_ModuleText(trap, args[2]), buffer, size);
    }
    case 39: {
        int count = ArgInt(args, 2);
        if (count < 0)
            Com_Error(ERROR_DROP, "Game system call 39: bad point count %i", count);
        if (count > MAX_BOT_DEBUG_POINTS)
            count = MAX_BOT_DEBUG_POINTS;   // a record keeps the first 128 points
        // The count is cut down before the range test, so a module asking for 300 points needs
        // just the first 128 inside its region.
        const Vec3 *points = (const Vec3 *)SV_ModulePointer(trap, args[3], (uint64_t)count * sizeof(Vec3));
        if (!points)
            count = 0;
        return SV_BotDebugPolygonCreate(ArgInt(args, 1), count, points);
    }
    case 40:
        SV_BotDebugPolygonDelete(ArgInt(args, 1));
        return 0;
    case 41:
        return Com_LocalTime((BrokenDownTime *)SV_ModulePointer(trap, args[1], sizeof(BrokenDownTime)));
    case 42:
        Vec3_Snap((float *)SV_RequiredPointer(trap, args[1], sizeof(Vec3)));
        return 0;
    case 45:
        return FS_VM_SeekFile(ArgInt(args, 1), ArgInt(args, 2), ArgInt(args, 3), HANDLE_OWNER_GAME);

    case 100: {
        uint32_t count = (uint32_t)ArgInt(args, 3);
        void *dest = SV_RequiredPointer(trap, args[1], count);
        memset(dest, ArgInt(args, 2), count);
        // Gives back the module's own address. The host address in dest would mean nothing to
        // bytecode.
        return args[1];
    }
    case 101: {
        uint32_t count = (uint32_t)ArgInt(args, 3);
        void *dest = SV_RequiredPointer(trap, args[1], count);
        const void *source = SV_RequiredPointer(trap, args[2], count);
        memmove(dest, source, count);   // a module may pass overlapping ranges
        return args[1];
    }
    case 102: {
        uint32_t count = (uint32_t)ArgInt(args, 3);
        char *dest = (char *)SV_RequiredPointer(trap, args[1], count);
        // The destination must hold the full count, but the source may end early: a three-letter
        // text near the region's end is accepted with a count of 64.
        const char *source = SV_ModuleStringPrefix(trap, args[2], count);
        Com_StrncpyOverlapping(dest, source, count);   // a module may pass overlapping ranges
        return args[1];
    }
    case 103: return FloatResult(sinf(ArgFloat(args, 1)));
    case 104: return FloatResult(cosf(ArgFloat(args, 1)));
    case 105: return FloatResult(atan2f(ArgFloat(args, 1), ArgFloat(args, 2)));
    case 106: return FloatResult(sqrtf(ArgFloat(args, 1)));
    case 107:
        Matrix3_Multiply((const float(*)[3])SV_RequiredPointer(trap, args[1], sizeof(Axis3)),
                         (const float(*)[3])SV_RequiredPointer(trap, args[2], sizeof(Axis3)),
                         (float(*)[3])SV_RequiredPointer(trap, args[3], sizeof(Axis3)));
        return 0;
    case 108:
        // Any of the three output vectors may be null; the angles may not.
        Angles_ToVectors((const float *)SV_RequiredPointer(trap, args[1], sizeof(Vec3)),
                         (float *)SV_ModulePointer(trap, args[2], sizeof(Vec3)),
                         (float *)SV_ModulePointer(trap, args[3], sizeof(Vec3)),
                         (float *)SV_ModulePointer(trap, args[4], sizeof(Vec3)));
        return 0;
    case 109:
        Vec3_Perpendicular((float *)SV_RequiredPointer(trap, args[1], sizeof(Vec3)),
                           (const float *)SV_RequiredPointer(trap, args[2], sizeof(Vec3)));
        return 0;
    case 110: return FloatResult(floorf(ArgFloat(args, 1)));
    case 111: return FloatResult(ceilf(ArgFloat(args, 1)));
    case 112:
    case 113: {
        // Formatted here first: only the written length is tested, so nothing is
        // written before the test.
        char text[64];
        int length = trap == 112 ? Com_sprintf(text, sizeof(text), "%i", ArgInt(args, 2))
                                 : Com_sprintf(text, sizeof(text), "%f", (double)ArgFloat(args, 2));
        // The extra byte is the terminator: the number -12 has length 3 and needs 4 bytes, though
        // the module is told 3.
        char *dest = (char *)SV_RequiredPointer(trap, args[1], (uint32_t)length + 1);
        memcpy(dest, text, (size_t)length + 1);
        return length;
    }

    case TRAP_GET_VALUE: {
        int size = ArgInt(args, 2);
        char *buffer = BufferArg(trap, args[1], size);
        const char *key = SV_ModuleText(trap, args[3]);
        // Any other key answers 0 and leaves the buffer alone. The known key answers 1 even
        // without a buffer, so a module can ask whether it exists.
        if (Y_stricmp(key, "SVF_SELF_PORTAL2_ZNR"))
            return 0;
        if (buffer && size >= 1)
            Com_sprintf(buffer, size, "%i", SVF_SELF_PORTAL2_VALUE);
        return 1;
    }
    default:
        break;
    }

    // A separate flag is needed because 0 is a valid result of a handled call.
    bool handled = false;
    intptr_t result = SV_BotGameSystemCall(args, &handled);
    if (!handled)
        Com_Error(ERROR_DROP, "Bad game system trap: %ld", (long)number);
    return result;
}

intptr_t SV_GameNativeSystemCall(intptr_t number, ...) {
    // The remaining slots start as zero, so a handler that looks beyond the gathered arguments
    // finds zero.
    intptr_t args[VM_SYSCALL_ARG_COUNT] = {number};
    // Reading more variadic arguments than the caller passed is undefined, hence the count by trap
    // number. The loop also stops at the end of the array, whatever the count says.
    int count = SV_GameTrapArgumentCount(number);
    va_list ap;
    va_start(ap, number);
    for (int i = 1; i <= count && i < VM_SYSCALL_ARG_COUNT; i++)
        args[i] = va_arg(ap, intptr_t);
    va_end(ap);
    return SV_GameSystemCall(args);
}
