// The server's side of the bot library: the bot cvars, the import table handed to
// the library, bot client slots, the command queue and snapshot list a bot reads,
// the bot-AI frame, the debug polygons, and the game module's bot system calls
// (traps 200-211, 300-318, 400-423, 500-581), each mapped onto one export slot.
//
// Until a bot library is linked there is no export table: set-up answers as for a
// refused interface, and the other bot calls do nothing after their checks.
//
// [SECTION] cvars and binding: SV_BotRegisterCvars SV_BotInitBotLib SV_BotLibSetup ...
// [SECTION] import table: SV_BotImportPrint SV_BotImportTrace ...
// [SECTION] debug polygons: SV_BotDebugPolygonCreate ... SV_BotForEachDebugPolygon
// [SECTION] bot clients: SV_BotAllocClient SV_BotFreeClient SV_BotNextServerCommand ...
// [SECTION] system calls: SV_BotGameSystemCall SV_BotTrapArgumentCount
#include "server/sv_botlib.h"
#include "server/sv_local.h"

#include "core/sys.h"

#include <stdarg.h>
#include <string.h>

// Links the server, the bot library and the game module. SV_BotRegisterCvars has to run before
// SV_BotInitBotLib, which reads a cvar to size the polygon pool and then binds the library;
// SV_BotLibSetup starts the library through the bound table. After that, calls run both ways:
// module traps enter at SV_BotGameSystemCall, are unpacked and go out through botlib_export, while
// the library calls back through the SV_BotImport functions. Both directions share the polygon
// pool and svs.clients, where a bot is a slot with an NA_BOT address.
BotBuildExportTableFunction sv_botLibBinder = BotBuildExportTable;  // tests bind stand-ins
// Null until SV_BotInitBotLib runs, and null again if a later binding yields no table. Code that
// calls the library has to test it first; SV_BotShutdownLibrary does not clear it.
static BotLibExportTable *botlib_export;

BotLibExportTable *SV_BotLibExports(void) { return botlib_export; }

// One pool record. A record is claimed by setting inuse, its index is the id handed out, and only
// the first numPoints entries of points hold data.
struct BotDebugPolygon {
    int  inuse;
    int  color;
    int  numPoints;
    Vec3 points[MAX_BOT_DEBUG_POINTS];
};
static BotDebugPolygon *debugPolygons;
// Number of records in the pool, counting the unused record 0, and 0 when there is no pool. It is
// a copy of the cvar taken at binding: loops and id checks use the copy, so changing the cvar
// later cannot move them past the end of the allocation.
static int bot_maxdebugpolysValue;

// Handles cached by SV_BotRegisterCvars. They are dereferenced without a null test, so
// registration has to come first.
static ConsoleVariable *bot_debug, *bot_reachability, *bot_groundonly, *bot_maxdebugpolys;

// [SECTION] cvars and binding

void SV_BotRegisterCvars(void) {
    static const struct {
        const char *name, *value;
        uint32_t flags;
    } cvars[] = {
        {"bot_enable", "0", 0},          {"bot_developer", "0", CVAR_CHEAT},   {"bot_debug", "0", CVAR_CHEAT},
        {"bot_maxdebugpolys", "2", 0},   {"bot_groundonly", "1", 0},           {"bot_reachability", "0", 0},
        {"bot_visualizejumppads", "0", CVAR_CHEAT}, {"bot_forceclustering", "0", 0}, {"bot_forcereachability", "0", 0},
        {"bot_forcewrite", "0", 0},      {"bot_aasoptimize", "0", 0},          {"bot_saveroutingcache", "0", 0},
        {"bot_thinktime", "100", 0},     {"bot_reloadcharacters", "0", 0},     {"bot_testichat", "0", 0},
        {"bot_testrchat", "0", 0},       {"bot_testsolid", "0", CVAR_CHEAT},   {"bot_testclusters", "0", CVAR_CHEAT},
        {"bot_fastchat", "0", 0},        {"bot_nochat", "0", 0},               {"bot_pause", "0", CVAR_CHEAT},
        {"bot_report", "0", CVAR_CHEAT}, {"bot_grapple", "0", 0},              {"bot_rocketjump", "1", 0},
        {"bot_challenge", "0", 0},       {"bot_minplayers", "0", 0},           {"bot_interbreedchar", "", CVAR_CHEAT},
        {"bot_interbreedbots", "10", CVAR_CHEAT}, {"bot_interbreedcycle", "20", CVAR_CHEAT},
        {"bot_interbreedwrite", "", CVAR_CHEAT},
    };
    // Registering comes before the lookups below, so that Cvar_Find has something to find. Only
    // the cvars this code reads itself get a cached handle; the rest are just created with their
    // defaults.
    for (const auto &c : cvars)
        Cvar_Get(c.name, c.value, c.flags);
    bot_enable = Cvar_Find("bot_enable");
    bot_debug = Cvar_Find("bot_debug");
    bot_reachability = Cvar_Find("bot_reachability");
    bot_groundonly = Cvar_Find("bot_groundonly");
    bot_maxdebugpolys = Cvar_Find("bot_maxdebugpolys");
}

ConsoleVariable *bot_enable;

static void SV_BotImportPrint(int kind, const char *format, ...);
static void SV_BotImportTrace(BspTraceResult *, const Vec3, const Vec3, const Vec3, const Vec3, int, int);
static void SV_BotImportEntityTrace(BspTraceResult *, const Vec3, const Vec3, const Vec3, const Vec3, int, int);
static int SV_BotImportPointContents(const Vec3 point);
static int SV_BotImportInPVS(const Vec3 p1, const Vec3 p2);
static const char *SV_BotImportBspEntityData(void);
static void SV_BotImportBspModelMinsMaxsOrigin(int model, const Vec3 angles, Vec3 mins, Vec3 maxs, Vec3 origin);
static void SV_BotImportClientCommand(int clientNum, const char *text);
static void *SV_BotImportGetMemory(int size);
static void SV_BotImportFreeMemory(void *block);
// A fixed answer of 1 GiB (2 to the power 30), not a measurement: the library cannot learn from it
// how much of the zone is in use.
static int SV_BotAvailableMemory(void) { return 1073741824; }
static void *SV_Bot_HunkAlloc(int size);
static int SV_BotDebugLineCreate(void);
static void SV_BotDebugLineDelete(int line);
static void SV_BotDebugLineShow(int line, const Vec3 start, const Vec3 end, int color);

// Can be called again: it drops the old pool, re-reads its size and replaces the export table.
// Polygon ids handed out before the call mean nothing afterwards.
void SV_BotInitBotLib(void) {
    if (debugPolygons)
        Z_Free(debugPolygons);
    debugPolygons = nullptr;
    bot_maxdebugpolysValue = bot_maxdebugpolys->integer;
    // Record 0 is never handed out: a pool of one or none holds nothing.
    if (bot_maxdebugpolysValue > 1) {
        // With the default of 2 the pool has two records but only id 1 can be handed out; a value
        // of 9 gives eight usable ids, 1 to 8.
        int bytes = (int)sizeof(BotDebugPolygon) * bot_maxdebugpolysValue;
        debugPolygons = (BotDebugPolygon *)Z_MallocGeneral(bytes);
    } else {
        bot_maxdebugpolysValue = 0;
    }

    // The table is a local, so its address is good only while the binder runs. A binder has to
    // copy whatever it wants to keep.
    BotLibImportTable import;
    import.Print = SV_BotImportPrint;
    import.Trace = SV_BotImportTrace;
    import.EntityTrace = SV_BotImportEntityTrace;
    import.PointContents = SV_BotImportPointContents;
    import.InPVS = SV_BotImportInPVS;
    import.BspEntityData = SV_BotImportBspEntityData;
    import.BspModelMinsMaxsOrigin = SV_BotImportBspModelMinsMaxsOrigin;
    import.ClientCommand = SV_BotImportClientCommand;
    import.GetMemory = SV_BotImportGetMemory;
    import.FreeMemory = SV_BotImportFreeMemory;
    import.AvailableMemory = SV_BotAvailableMemory;
    import.HunkAlloc = SV_Bot_HunkAlloc;
    import.FOpenFile = FSH_FOpenFile;
    import.Read = FS_Read;
    import.Write = FS_Write;
    import.CloseFile = FS_CloseFile;
    import.Seek = FS_Seek;
    import.DebugLineCreate = SV_BotDebugLineCreate;
    import.DebugLineDelete = SV_BotDebugLineDelete;
    import.DebugLineShow = SV_BotDebugLineShow;
    import.DebugPolygonCreate = SV_BotDebugPolygonCreate;
    import.DebugPolygonDelete = SV_BotDebugPolygonDelete;
    import.ElapsedMilliseconds = Sys_ElapsedMilliseconds;
    // Without a binder the export pointer becomes null, the same state as when a binder returns no
    // table. The rest of the code then needs just one test for both cases.
    botlib_export = sv_botLibBinder ? sv_botLibBinder(BOTLIB_API_VERSION, &import) : nullptr;
}

// Three kinds of answer: 0 when bot_enable is off, which is not treated as an error; -1 when no
// table is bound; otherwise whatever the library's own initialisation returns. Trap 200 hands the
// same value to the game module.
int SV_BotLibSetup(void) {
    if (!bot_enable->integer)
        return 0;
    if (!botlib_export) {
        Com_Print("^1Error: SV_BotLibSetup without SV_BotInitBotLib\n");
        return -1;
    }
    return botlib_export->BotLibInitialize();
}

// The export table stays bound after the library terminates, so a later SV_BotLibSetup calls
// BotLibInitialize on the same table without a new binding.
int SV_BotShutdownLibrary(void) {
    if (!botlib_export)
        return -1;
    return botlib_export->BotLibTerminate();
}

// The bot AI is driven through the game module, not by calling the library from here: the module
// gets the time and makes its own bot traps in return. Nothing runs while bots are disabled or no
// module is loaded.
void SV_BotAiFrame(int time) {
    if (!sv_botsEnabled || !gvm)
        return;
    VM_Call(gvm, 1, BOTAI_START_FRAME, time);
}

// [SECTION] import table

static void SV_BotImportPrint(int kind, const char *format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    Y_vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    switch (kind) {
    // The finished text goes through "%s" and not as the format itself, because a percent sign in
    // a library message would otherwise be read as a new conversion.
    case BOTLIB_PRINT_MESSAGE: Com_Print("%s", text); break;
    case BOTLIB_PRINT_WARNING: Com_Print("^3Warning: %s", text); break;
    case BOTLIB_PRINT_ERROR: Com_Print("^1Error: %s", text); break;
    case BOTLIB_PRINT_FATAL: Com_Print("^1Fatal: %s", text); break;
    // There is no break here: the case relies on Com_Error leaving the function. If it came back,
    // control would run on into the default case.
    case BOTLIB_PRINT_EXIT: Com_Error(ERROR_DROP, "^1Exit: %s", text);
    default: Com_Print("unknown print type\n"); break;
    }
}

// Translates the server's trace result into the library's record. Both import traces go through
// here, so they fill the same fields. expDistance, sideNumber, surface.value and contents are set
// to 0, so the library must not draw conclusions from them; it has the PointContents import for
// asking about contents.
static void SV_BotConvertTrace(const TraceResult *trace, BspTraceResult *out) {
    out->allSolid = trace->allsolid;
    out->startSolid = trace->startsolid;
    out->fraction = trace->fraction;
    Vec3_Copy(trace->endpos, out->endPosition);
    Vec3_Copy(trace->plane.normal, out->plane.normal);
    out->plane.dist = trace->plane.dist;
    out->plane.type = trace->plane.type;
    out->plane.signbits = trace->plane.signbits;
    out->expDistance = 0;
    out->sideNumber = 0;
    out->surface.flags = trace->surfaceFlags;
    out->surface.value = 0;
    out->contents = 0;
    out->entityNumber = trace->entityNum;
}

static void SV_BotImportTrace(BspTraceResult *result, const Vec3 start, const Vec3 mins, const Vec3 maxs,
                              const Vec3 end, int passEntity, int contentMask) {
    TraceResult trace;
    SV_Trace(&trace, start, mins, maxs, end, passEntity, contentMask, 0);
    SV_BotConvertTrace(&trace, result);
}

static void SV_BotImportEntityTrace(BspTraceResult *result, const Vec3 start, const Vec3 mins, const Vec3 maxs,
                                    const Vec3 end, int entityNum, int contentMask) {
    TraceResult trace;
    SV_ClipToEntity(&trace, start, mins, maxs, end, entityNum, contentMask, 0);
    SV_BotConvertTrace(&trace, result);
}

static int SV_BotImportPointContents(const Vec3 point) { return SV_PointContents(point, -1); }

static int SV_BotImportInPVS(const Vec3 p1, const Vec3 p2) { return SV_PointsVisible(p1, p2); }

static const char *SV_BotImportBspEntityData(void) { return CM_EntityString(); }

static void SV_BotImportBspModelMinsMaxsOrigin(int model, const Vec3 angles, Vec3 mins, Vec3 maxs, Vec3 origin) {
    Vec3 lo, hi;
    CM_ModelBounds(CM_InlineModel(model), lo, hi);
    // The stored bounds fit only the unrotated model. With any angle other than zero they are
    // replaced by a cube that holds the model at every rotation: a radius of 20 gives -20 to 20 on
    // all three axes. Null angles count as no rotation.
    if (angles && (angles[0] || angles[1] || angles[2])) {
        float radius = Bounds_Radius(lo, hi);
        for (int i = 0; i < 3; i++) {
            lo[i] = -radius;
            hi[i] = radius;
        }
    }
    // Each output is optional, so a caller can ask for just the part it needs. The origin is
    // reported as zero for every model.
    if (mins)
        Vec3_Copy(lo, mins);
    if (maxs)
        Vec3_Copy(hi, maxs);
    if (origin)
        origin[0] = origin[1] = origin[2] = 0;
}

// The library names the slot: only an occupied slot of the array takes a command.
static void SV_BotImportClientCommand(int clientNum, const char *text) {
    // The cast turns a negative number into a very large one, so one comparison rejects both ends:
    // -1 becomes 4294967295. The range test has to come first, since the state test indexes the
    // array.
    if ((unsigned)clientNum >= (unsigned)svs.numClients || svs.clients[clientNum].state == CS_FREE)
        return;
    SV_ExecuteClientCommand(&svs.clients[clientNum], text);
}

static void *SV_BotImportGetMemory(int size) { return Z_TagMalloc(size, TAG_BOTLIB); }

static void SV_BotImportFreeMemory(void *block) { Z_Free(block); }

static void *SV_Bot_HunkAlloc(int size) {
    // Hunk memory taken after a mark is given up when the hunk is cleared back to that mark, while
    // the library would still hold the pointer. The request is therefore refused with ERROR_DROP
    // as long as a mark is set.
    if (Hunk_CheckMark())
        Com_Error(ERROR_DROP, "SV_Bot_HunkAlloc: Alloc with marks already set");
    return Hunk_Alloc(size, HUNK_PREFER_HIGH);
}

// [SECTION] debug polygons

int SV_BotDebugPolygonCreate(int color, int numPoints, const Vec3 *points) {
    if (!debugPolygons)
        return 0;
    // The count is forced into 0 to MAX_BOT_DEBUG_POINTS before the copy, so a longer polygon
    // loses its last points instead of writing past the record.
    if (numPoints < 0)
        numPoints = 0;
    if (numPoints > MAX_BOT_DEBUG_POINTS)
        numPoints = MAX_BOT_DEBUG_POINTS;
    for (int i = 1; i < bot_maxdebugpolysValue; i++) {
        BotDebugPolygon *poly = &debugPolygons[i];
        if (poly->inuse)
            continue;
        poly->inuse = 1;
        poly->color = color;
        poly->numPoints = numPoints;
        if (numPoints)
            memcpy(poly->points, points, sizeof(Vec3) * (size_t)numPoints);
        return i;
    }
    return 0;
}

// Slot numbers come from the module and the library: outside the pool they name nothing.
static BotDebugPolygon *SV_BotDebugPolygon(int id) {
    // Id 0 is refused together with negative ones because it is the "none" answer of
    // SV_BotDebugPolygonCreate. Delete and show both come through here, so neither needs its own
    // range check.
    if (!debugPolygons || id < 1 || id >= bot_maxdebugpolysValue)
        return nullptr;
    return &debugPolygons[id];
}

// Only the in-use mark is cleared. The old colour and points stay in the record until it is
// claimed again, so readers have to test inuse first.
void SV_BotDebugPolygonDelete(int id) {
    if (BotDebugPolygon *poly = SV_BotDebugPolygon(id))
        poly->inuse = 0;
}

static int SV_BotDebugLineCreate(void) {
    // Left unset on purpose of the call below: with a count of 0 the points are not read. The line
    // reserves a record now and gets its shape from SV_BotDebugLineShow, so until then it is a
    // polygon without points.
    Vec3 points[1];
    return SV_BotDebugPolygonCreate(0, 0, points);
}

static void SV_BotDebugLineDelete(int line) { SV_BotDebugPolygonDelete(line); }

// Draws a line as a flat four-point polygon, 4 units wide. From (0,0,0) to (100,0,0) the direction
// is (1,0,0) and the side vector (0,-1,0), which gives the corners (0,-2,0), (0,2,0), (100,2,0)
// and (100,-2,0).
static void SV_BotDebugLineShow(int line, const Vec3 start, const Vec3 end, int color) {
    BotDebugPolygon *poly = SV_BotDebugPolygon(line);
    if (!poly)
        return;
    Vec3 dir, side;
    Vec3_Subtract(end, start, dir);
    Vec3_Normalize(dir);
    // The usual side vector is the direction turned a quarter in the horizontal plane. For a
    // nearly vertical line its length is close to zero and normalising it would give no dependable
    // result, so the x axis is used instead.
    if (dir[2] > 0.99f || dir[2] < -0.99f) {
        side[0] = 1;
        side[1] = side[2] = 0;
    } else {
        side[0] = dir[1];
        side[1] = -dir[0];
        side[2] = 0;
        Vec3_Normalize(side);
    }
    poly->inuse = 1;
    poly->color = color;
    poly->numPoints = 4;
    // The corners go around the outline: both sides of the start, then the end in the opposite
    // order. Swapping the last two would make the outline cross itself. The record has to have
    // room for at least four points.
    Vec3_MA(start, 2, side, poly->points[0]);
    Vec3_MA(start, -2, side, poly->points[1]);
    Vec3_MA(end, -2, side, poly->points[2]);
    Vec3_MA(end, 2, side, poly->points[3]);
}

// Gives the library a chance to run its test code first and then walks the pool, so polygons the
// library creates during BotLibTest already show up in the same pass. The callback gets a pointer
// into the pool itself.
void SV_BotForEachDebugPolygon(void (*callback)(int color, int numPoints, const SvDebugPoint *points)) {
    if (!debugPolygons)
        return;
    if (bot_enable->integer && bot_debug->integer && botlib_export) {
        // This cvar is not in the table of SV_BotRegisterCvars, so Cvar_Get is used here to create
        // it when needed. Its string is passed on at every call, which lets an operator change it
        // while the drawing runs.
        ConsoleVariable *highlight = Cvar_Get("bot_highlightarea", "0", 0);
        botlib_export->BotLibSetVariable("bot_highlightarea", highlight->string);
        // Bit 1 is the first client's button bit 0, bit 2 is bot_reachability and bit 4 is
        // bot_groundonly. With the default cvars and the button held the value is 1 + 4 = 5. The
        // first client also supplies the viewpoint, which stays at zero when it has no game
        // entity.
        int flags = 0;
        Vec3 origin = {0, 0, 0}, angles = {0, 0, 0};
        if (svs.clients && svs.numClients > 0) {
            if (svs.clients[0].lastUsercmd.buttons & 1)
                flags |= 1;
            if (svs.clients[0].gameEntity) {
                Vec3_Copy(svs.clients[0].gameEntity->currentOrigin, origin);
                Vec3_Copy(svs.clients[0].gameEntity->currentAngles, angles);
            }
        }
        if (bot_reachability->integer)
            flags |= 2;
        if (bot_groundonly->integer)
            flags |= 4;
        botlib_export->BotLibTest(flags, nullptr, origin, angles);
    }
    for (int i = 1; i < bot_maxdebugpolysValue; i++)
        if (debugPolygons[i].inuse)
            callback(debugPolygons[i].color, debugPolygons[i].numPoints, debugPolygons[i].points);
}

// [SECTION] bot clients

int SV_BotAllocClient(void) {
    int n = 0;
    for (; n < svs.numClients; n++)
        if (svs.clients[n].state == CS_FREE)
            break;
    if (n == svs.numClients)
        return -1;
    ServerClient *cl = &svs.clients[n];
    GameSharedEntity *ent = SV_GameEntityNum(n);
    ent->s.number = n;
    cl->gameEntity = ent;
    cl->state = CS_ACTIVE;
    cl->lastPacketTime = svs.time;
    // This address type is what marks the slot as a bot: SV_BotSlot looks for it before it lets a
    // module read the slot's commands or snapshots.
    cl->netchan.remoteAddress.type = NA_BOT;
    cl->rate = 0;
    // One snapshot per server frame: an sv_fps of 20 gives 1000 / 20 = 50 ms. A zero or negative
    // sv_fps falls back to SV_FRAME_RATE, which also avoids dividing by zero.
    cl->snapshotMsec = 1000 / (sv_fps->integer > 0 ? sv_fps->integer : SV_FRAME_RATE);
    cl->countryCode[0] = '\0';
    cl->countryName = "BOT";
    return n;
}

void SV_BotFreeClient(int clientNum) {
    // The number has to lie inside both the allocated slots and the current sv_maxclients value,
    // since the two are held separately. Unlike the read functions below, a bad number here raises
    // ERROR_DROP.
    if ((unsigned)clientNum >= (unsigned)svs.numClients || clientNum >= sv_maxclients->integer)
        Com_Error(ERROR_DROP, "SV_BotFreeClient: bad clientNum: %i", clientNum);
    ServerClient *cl = &svs.clients[clientNum];
    cl->state = CS_FREE;
    cl->name[0] = '\0';
    if (cl->gameEntity)
        cl->gameEntity->serverFlags &= ~SVF_BOT;
}

// Only a bot slot has a queue a module may read: anything else answers nothing.
static ServerClient *SV_BotSlot(int clientNum) {
    if ((unsigned)clientNum >= (unsigned)svs.numClients)
        return nullptr;
    ServerClient *cl = &svs.clients[clientNum];
    // SV_BotFreeClient leaves the NA_BOT address in place, so the address alone would still match
    // a freed slot. The state test is what rules that out.
    if (cl->state == CS_FREE || cl->netchan.remoteAddress.type != NA_BOT)
        return nullptr;
    return cl;
}

// Hands a bot its next queued server command and acknowledges it in the same step, since no
// network client does so. With an acknowledge of 4 and a sequence of 6, two calls deliver commands
// 5 and 6 and the third returns 0.
int SV_BotNextServerCommand(int clientNum, char *buffer, int size) {
    ServerClient *cl = SV_BotSlot(clientNum);
    if (!cl)
        return 0;
    cl->lastPacketTime = svs.time;   // a bot never times out
    if (cl->reliableAcknowledge == cl->reliableSequence)
        return 0;
    cl->reliableAcknowledge++;
    // The acknowledge number is raised before the lookup because it names the last command already
    // taken. The mask wraps it into the ring, which works only while MAX_RELIABLE_COMMANDS is a
    // power of two.
    const char *text = cl->reliableCommands[cl->reliableAcknowledge & (MAX_RELIABLE_COMMANDS - 1)];
    // The command counts as taken by now, so a call that ends here does not see the same one
    // again.
    if (!text[0] || size < 1)
        return 0;
    Y_strncpyz(buffer, text, size);
    return 1;
}

// Lets a caller walk a bot's current snapshot by index from 0 until it gets -1. The same -1 stands
// for a slot that is not a bot, a negative index and an index past the end.
int SV_BotSnapshotEntity(int clientNum, int index) {
    ServerClient *cl = SV_BotSlot(clientNum);
    if (!cl || index < 0)
        return -1;
    const ClientSnapshotFrame *frame = &cl->frames[cl->netchan.outgoingSequence & (PACKET_BACKUP - 1)];
    if (index >= frame->numEntities)
        return -1;
    return frame->entities[index]->number;
}

// [SECTION] system calls

namespace {

// Takes the low 32 bits of an argument and restores the sign, whatever the upper half of a 64-bit
// slot holds: 0xFFFFFFFF is read as -1, not as 4294967295.
int A(const intptr_t *args, int n) { return (int)(int32_t)args[n]; }

// Checked module memory, handed to the export slot as the record type it takes.
struct ModulePtr {
    void *p;
    template <typename T> operator T *() const { return (T *)p; }
};

// Float arguments arrive as their raw bits in an integer slot, so they are copied, not converted:
// 0x3F800000 becomes 1.0, where a conversion would give 1065353216.0.
float F(const intptr_t *args, int n) {
    int32_t bits = (int32_t)args[n];
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

// The reverse of F, for traps whose result is a float. Returning the float directly would convert
// it to an integer and lose the fraction, so 0.5 would reach the module as 0.
intptr_t FloatResult(float f) {
    int32_t bits;
    memcpy(&bits, &f, 4);
    return bits;
}

// Arguments of the bot traps, for the variadic native entry.
const uint8_t kControlArgs[12] = {0, 0, 2, 3, 1, 1, 1, 2, 4, 2, 3, 2};
const uint8_t kAasArgs[19] = {2, 4, 2, 2, 0, 3, 0, 1, 5, 1, 1, 4, 3, 3, 3, 1, 4, 1, 13};
const uint8_t kActionArgs[24] = {2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 3, 2, 2, 3, 1};
const uint8_t kAiArgs[82] = {2, 1, 2, 4, 2, 4, 4, 0, 1, 3, 2, 2, 1, 11, 12, 1, 3, 3, 3, 4, 1, 2, 3, 2, 3, 1, 1,
                             2, 1, 1, 1, 1, 3, 2, 2, 4, 6, 2, 4, 3, 2, 0, 0, 2, 1, 2, 1, 1, 1, 4, 4, 1, 1, 2,
                             5, 0, 1, 2, 2, 3, 2, 0, 1, 1, 5, 3, 2, 2, 2, 2, 3, 2, 5, 3, 4, 8, 11, 1, 1, 1, 2, 3};

}  // namespace

// Looks up how many arguments follow the trap number. Trap 318 uses entry 18 of its table, which
// is 13, and its case below reads up to argument 13. An entry has to cover the highest index its
// case reads, so the two must change together. Numbers outside the four ranges give 0.
int SV_BotTrapArgumentCount(intptr_t number) {
    if (number >= 200 && number <= 211)
        return kControlArgs[number - 200];
    if (number >= 300 && number <= 318)
        return kAasArgs[number - 300];
    if (number >= 400 && number <= 423)
        return kActionArgs[number - 400];
    if (number >= 500 && number <= 581)
        return kAiArgs[number - 500];
    return 0;
}

// Takes the trap number from args[0] and the arguments from args[1] on. The cases resolve their
// pointers into locals before they look at bl, so a bad pointer is caught even with no library
// bound; a trap that needs the library then answers 0. *handled, not the result, tells the caller
// whether the number was known.
intptr_t SV_BotGameSystemCall(intptr_t *args, bool *handled) {
    const int trap = (int)args[0];
    *handled = true;
    BotLibExportTable *bl = botlib_export;

    // Module memory of the call: checked whether or not a library will read it. The
    // library reads and writes its records without a null test, so where there is a
    // library a null one is refused too; the few it takes as absent use the optional forms.
    auto Required = [&](int n) {
        if (bl && !args[n])
            Com_Error(ERROR_DROP, "Game system call %i: NULL pointer", trap);
    };
    auto Popt = [&](int n, uint64_t length) -> ModulePtr { return {SV_ModulePointer(trap, args[n], length)}; };
    auto P = [&](int n, uint64_t length) -> ModulePtr {
        Required(n);
        return Popt(n, length);
    };
    auto Vopt = [&](int n) -> float * { return (float *)SV_ModulePointer(trap, args[n], sizeof(Vec3)); };
    auto V = [&](int n) -> float * {
        Required(n);
        return Vopt(n);
    };
    auto IP = [&](int n) -> int * { return (int *)P(n, sizeof(int)); };
    auto Sopt = [&](int n) -> const char * { return SV_ModuleString(trap, args[n]); };
    auto S = [&](int n) -> const char * {
        Required(n);
        return Sopt(n);
    };
    // A buffer and the size argument that follows it (none needed for a size of 0).
    auto B = [&](int n) -> char * {
        if (A(args, n + 1) != 0)
            Required(n);
        // The size is widened as unsigned, so a negative one is checked as a very large length and
        // not as a small one.
        return (char *)SV_ModulePointer(trap, args[n], (uint32_t)A(args, n + 1));
    };
    // An array of count elements (the count a module argument); none needed for none.
    auto ARR = [&](int n, int count, uint32_t element) -> ModulePtr {
        if (count > 0)
            Required(n);
        // The product is formed in 64 bits. A count of 1073741824 with 4-byte elements is
        // 4294967296, which would wrap to 0 in 32 bits and leave nothing to check.
        return {SV_ModulePointer(trap, args[n], (uint64_t)(uint32_t)count * element)};
    };
    auto I = [&](int n) { return A(args, n); };

    switch (trap) {
    case 200: return SV_BotLibSetup();
    case 201: return SV_BotShutdownLibrary();
    case 202: { const char *name = S(1), *value = S(2); return bl ? bl->BotLibSetVariable(name, value) : 0; }
    case 203: { const char *name = S(1); char *buf = B(2); return bl ? bl->BotLibGetVariable(name, buf, I(3)) : 0; }
    case 204: { const char *text = S(1); return bl ? bl->PC_AddGlobalMacro(text) : 0; }
    case 205: return bl ? bl->BotStartFrame(F(args, 1)) : 0;
    case 206: { const char *name = S(1); return bl ? bl->BotLoadMap(name) : 0; }
    case 207: { ModulePtr state = P(2, BOTLIB_ENTITY_STATE_SIZE); return bl ? bl->BotUpdateEntity(I(1), state) : 0; }
    // The last three arguments may be null, as they may be for BotLibTest itself:
    // SV_BotForEachDebugPolygon also passes it a null second argument.
    case 208: {
        const char *name = Sopt(2);
        float *a = Vopt(3), *b = Vopt(4);
        return bl ? bl->BotLibTest(I(1), (void *)name, a, b) : 0;
    }
    case 209: return SV_BotSnapshotEntity(I(1), I(2));
    case 210: {
        int size = I(3);
        char *buf = (char *)Popt(2, (uint32_t)size);
        // A null buffer ends the call before the queue is touched, so the command stays queued for
        // the next request.
        return buf ? SV_BotNextServerCommand(I(1), buf, size) : 0;
    }
    case 211: {
        int n = I(1);
        const UserCommand *cmd = (const UserCommand *)Popt(2, sizeof(UserCommand));
        // All three tests come before the slot is indexed. A command with a bad client number or
        // no data is dropped quietly instead of raising an error, and the module gets 0 either
        // way.
        if ((unsigned)n >= (unsigned)sv_maxclients->integer || (unsigned)n >= (unsigned)svs.numClients || !cmd)
            return 0;
        SV_ClientThink(&svs.clients[n], cmd);
        return 0;
    }

    case 300: return bl ? bl->AAS_EnableRoutingArea(I(1), I(2)) : 0;
    case 301: {
        float *mins = V(1), *maxs = V(2);
        int *areas = (int *)ARR(3, I(4), 4);
        return bl ? bl->AAS_AreasInBox(mins, maxs, areas, I(4)) : 0;
    }
    case 302: { ModulePtr info = P(2, BOTLIB_AAS_AREA_INFO_SIZE); return bl ? bl->AAS_AreaInfo(I(1), info) : 0; }
    case 303: { ModulePtr info = P(2, BOTLIB_AAS_ENTITY_INFO_SIZE); if (bl) bl->AAS_EntityInfo(I(1), info); return 0; }
    case 304: return bl ? bl->AAS_IsInitialized() : 0;
    case 305: { float *mins = V(2), *maxs = V(3); if (bl) bl->AAS_PresenceTypeBoundingBox(I(1), mins, maxs); return 0; }
    case 306: return FloatResult(bl ? bl->AAS_CurrentTime() : 0.0f);
    case 307: { float *p = V(1); return bl ? bl->AAS_PointAreaNum(p) : 0; }
    case 308: {
        float *start = V(1), *end = V(2);
        int *areas = (int *)ARR(3, I(5), 4);
        // The points array is optional, unlike the areas array, but both are sized by argument 5,
        // so its length is still checked at one Vec3 for each possible area.
        ModulePtr points = Popt(4, (uint64_t)(uint32_t)I(5) * sizeof(Vec3));
        return bl ? bl->AAS_TraceAreas(start, end, areas, points, I(5)) : 0;
    }
    case 309: { float *p = V(1); return bl ? bl->AAS_BspPointContents(p) : 0; }
    case 310: return bl ? bl->AAS_BspNextEntity(I(1)) : 0;
    case 311: {
        const char *key = S(2);
        char *value = B(3);
        return bl ? bl->AAS_BspEntityValue(I(1), key, value, I(4)) : 0;
    }
    case 312: { const char *key = S(2); float *v = V(3); return bl ? bl->AAS_BspEntityVector(I(1), key, v) : 0; }
    case 313: {
        const char *key = S(2);
        float *v = (float *)P(3, sizeof(float));
        return bl ? bl->AAS_BspEntityFloat(I(1), key, v) : 0;
    }
    case 314: { const char *key = S(2); int *v = IP(3); return bl ? bl->AAS_BspEntityInt(I(1), key, v) : 0; }
    case 315: return bl ? bl->AAS_AreaReachability(I(1)) : 0;
    case 316: { float *o = V(2); return bl ? bl->AAS_TravelTimeToGoal(I(1), o, I(3), I(4)) : 0; }
    case 317: { float *o = V(1); return bl ? bl->AAS_InLiquid(o) : 0; }
    case 318: {
        ModulePtr move = P(1, BOTLIB_CLIENT_MOVE_SIZE);
        float *origin = V(3), *velocity = V(6), *cmdMove = V(7);
        return bl ? bl->AAS_PredictPlayerMovement(move, I(2), origin, I(4), I(5), velocity, cmdMove, I(8), I(9),
                                                  F(args, 10), I(11), I(12), I(13))
                  : 0;
    }

    // The action traps, 400 to 423, give the module 0 in every case. The one that has something to
    // report, 422, writes it into the caller's input record.
    case 400: { const char *t = S(2); if (bl) bl->BotActionSay(I(1), t); return 0; }
    case 401: { const char *t = S(2); if (bl) bl->BotActionSayTeam(I(1), t); return 0; }
    case 402: { const char *t = S(2); if (bl) bl->BotActionCommand(I(1), t); return 0; }
    case 403: if (bl) bl->BotActionSetFlags(I(1), I(2)); return 0;
    case 404: if (bl) bl->BotActionGesture(I(1)); return 0;
    case 405: if (bl) bl->BotActionTalk(I(1)); return 0;
    case 406: if (bl) bl->BotActionAttack(I(1)); return 0;
    case 407: if (bl) bl->BotActionUse(I(1)); return 0;
    case 408: if (bl) bl->BotActionRespawn(I(1)); return 0;
    case 409: if (bl) bl->BotActionCrouch(I(1)); return 0;
    case 410: if (bl) bl->BotActionMoveUp(I(1)); return 0;
    case 411: if (bl) bl->BotActionMoveDown(I(1)); return 0;
    case 412: if (bl) bl->BotActionMoveForward(I(1)); return 0;
    case 413: if (bl) bl->BotActionMoveBack(I(1)); return 0;
    case 414: if (bl) bl->BotActionMoveLeft(I(1)); return 0;
    case 415: if (bl) bl->BotActionMoveRight(I(1)); return 0;
    case 416: if (bl) bl->BotActionSelectWeapon(I(1), I(2)); return 0;
    case 417: if (bl) bl->BotActionJump(I(1)); return 0;
    case 418: if (bl) bl->BotActionDelayedJump(I(1)); return 0;
    case 419: { float *dir = V(2); if (bl) bl->BotActionMove(I(1), dir, F(args, 3)); return 0; }
    case 420: { float *angles = V(2); if (bl) bl->BotActionView(I(1), angles); return 0; }
    case 421: if (bl) bl->BotActionEndRegular(I(1), F(args, 2)); return 0;
    case 422: { ModulePtr input = P(3, BOTLIB_INPUT_SIZE); if (bl) bl->BotActionGetInput(I(1), F(args, 2), input); return 0; }
    case 423: if (bl) bl->BotActionResetInput(I(1)); return 0;

    case 500: { const char *file = S(1); return bl ? bl->BotCharacterLoad(file, F(args, 2)) : 0; }
    case 501: if (bl) bl->BotCharacterFree(I(1)); return 0;
    case 502: return FloatResult(bl ? bl->BotCharacteristicFloat(I(1), I(2)) : 0.0f);
    case 503: return FloatResult(bl ? bl->BotCharacteristicBoundedFloat(I(1), I(2), F(args, 3), F(args, 4)) : 0.0f);
    case 504: return bl ? bl->BotCharacteristicInt(I(1), I(2)) : 0;
    case 505: return bl ? bl->BotCharacteristicBoundedInt(I(1), I(2), I(3), I(4)) : 0;
    case 506: { char *buf = B(3); if (bl) bl->BotCharacteristicString(I(1), I(2), buf, I(4)); return 0; }
    case 507: return bl ? bl->BotChatStateAlloc() : 0;
    case 508: if (bl) bl->BotChatStateFree(I(1)); return 0;
    case 509: { const char *m = S(3); if (bl) bl->BotConsoleMessageQueue(I(1), I(2), m); return 0; }
    case 510: if (bl) bl->BotConsoleMessageRemove(I(1), I(2)); return 0;
    case 511: { ModulePtr m = P(2, BOTLIB_CONSOLE_MESSAGE_SIZE); return bl ? bl->BotConsoleMessageNext(I(1), m) : 0; }
    case 512: return bl ? bl->BotConsoleMessageCount(I(1)) : 0;
    case 513: {
        const char *type = S(2);
        const char *v[8];
        // The eight text variables are optional, so each may be null. They start at argument 4
        // here but at 5 in trap 514, which has one more number in front of them.
        for (int i = 0; i < 8; i++)
            v[i] = Sopt(4 + i);
        if (bl)
            bl->BotChatInitial(I(1), type, I(3), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
        return 0;
    }
    case 514: {
        const char *message = Sopt(2);
        const char *v[8];
        for (int i = 0; i < 8; i++)
            v[i] = Sopt(5 + i);
        return bl ? bl->BotChatReply(I(1), message, I(3), I(4), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]) : 0;
    }
    case 515: return bl ? bl->BotChatLength(I(1)) : 0;
    case 516: if (bl) bl->BotChatEnter(I(1), I(2), I(3)); return 0;
    case 517: { const char *a = S(1), *b = S(2); return bl ? bl->BotStringContains(a, b, I(3)) : 0; }
    case 518: {
        const char *m = S(1);
        ModulePtr match = P(2, BOTLIB_MATCH_SIZE);
        return bl ? bl->BotMatchTemplates(m, match, I(3)) : 0;
    }
    case 519: {
        ModulePtr match = P(1, BOTLIB_MATCH_SIZE);
        char *buf = B(3);
        if (bl)
            bl->BotMatchVariable(match, I(2), buf, I(4));
        return 0;
    }
    // The const is cast away because the slot takes a writable string. The module passes no size
    // with it, so only the string itself is checked.
    case 520: { char *t = (char *)S(1); if (bl) bl->BotCollapseWhiteSpace(t); return 0; }
    // Here the module states its buffer size, and that whole length is checked, not just the text
    // up to its terminator. The same size goes on to the library.
    case 521: { char *t = (char *)P(1, (uint32_t)I(2)); if (bl) bl->BotSubstituteSynonyms(t, I(2)); return 0; }
    case 522: { const char *f = S(2), *n = S(3); return bl ? bl->BotChatLoadFile(I(1), f, n) : 0; }
    case 523: if (bl) bl->BotChatSetGender(I(1), I(2)); return 0;
    case 524: { const char *n = S(2); if (bl) bl->BotChatSetName(I(1), n, I(3)); return 0; }
    case 525: if (bl) bl->BotGoalResetState(I(1)); return 0;
    case 526: if (bl) bl->BotGoalResetAvoidGoals(I(1)); return 0;
    case 527: { ModulePtr g = P(2, BOTLIB_GOAL_SIZE); if (bl) bl->BotGoalPush(I(1), g); return 0; }
    case 528: if (bl) bl->BotGoalPop(I(1)); return 0;
    case 529: if (bl) bl->BotGoalEmptyStack(I(1)); return 0;
    case 530: if (bl) bl->BotGoalDumpAvoid(I(1)); return 0;
    case 531: if (bl) bl->BotGoalDumpStack(I(1)); return 0;
    case 532: { char *buf = B(2); if (bl) bl->BotGoalName(I(1), buf, I(3)); return 0; }
    case 533: { ModulePtr g = P(2, BOTLIB_GOAL_SIZE); return bl ? bl->BotGoalTop(I(1), g) : 0; }
    case 534: { ModulePtr g = P(2, BOTLIB_GOAL_SIZE); return bl ? bl->BotGoalSecond(I(1), g) : 0; }
    case 535: {
        float *o = V(2);
        int *inventory = IP(3);
        return bl ? bl->BotGoalChooseLongTermItem(I(1), o, inventory, I(4)) : 0;
    }
    case 536: {
        float *o = V(2);
        int *inventory = IP(3);
        // The long-term goal is optional, so the module can ask for a nearby item without having
        // one. The other pointers of this trap are required.
        ModulePtr ltg = Popt(5, BOTLIB_GOAL_SIZE);
        return bl ? bl->BotGoalChooseNearbyItem(I(1), o, inventory, I(4), ltg, F(args, 6)) : 0;
    }
    case 537: { float *o = V(1); ModulePtr g = P(2, BOTLIB_GOAL_SIZE); return bl ? bl->BotGoalTouching(o, g) : 0; }
    case 538: {
        float *eye = V(2), *view = V(3);
        ModulePtr g = P(4, BOTLIB_GOAL_SIZE);
        return bl ? bl->BotGoalItemInVisButNotVisible(I(1), eye, view, g) : 0;
    }
    case 539: { const char *c = S(2); ModulePtr g = P(3, BOTLIB_GOAL_SIZE); return bl ? bl->BotGoalLevelItem(I(1), c, g) : 0; }
    case 540: return FloatResult(bl ? bl->BotGoalAvoidTime(I(1), I(2)) : 0.0f);
    case 541: if (bl) bl->BotGoalInitLevelItems(); return 0;
    case 542: if (bl) bl->BotGoalUpdateEntityItems(); return 0;
    case 543: { const char *f = S(2); return bl ? bl->BotGoalLoadItemWeights(I(1), f) : 0; }
    case 544: if (bl) bl->BotGoalFreeItemWeights(I(1)); return 0;
    case 545: { const char *f = S(2); if (bl) bl->BotGoalSaveFuzzyLogic(I(1), f); return 0; }
    case 546: return bl ? bl->BotGoalStateAlloc(I(1)) : 0;
    case 547: if (bl) bl->BotGoalStateFree(I(1)); return 0;
    case 548: if (bl) bl->BotMoveResetState(I(1)); return 0;
    case 549: {
        // The outcome is written to the record in argument 1, so the module has to read it there:
        // the trap's own result is 0 even after a successful move.
        ModulePtr result = P(1, BOTLIB_MOVE_RESULT_SIZE);
        ModulePtr goal = P(3, BOTLIB_GOAL_SIZE);
        if (bl)
            bl->BotMoveTowardGoal(result, I(2), goal, I(4));
        return 0;
    }
    case 550: { float *dir = V(2); return bl ? bl->BotMoveAlongDirection(I(1), dir, F(args, 3), I(4)) : 0; }
    case 551: if (bl) bl->BotMoveResetAvoidReach(I(1)); return 0;
    case 552: if (bl) bl->BotMoveResetLastAvoidReach(I(1)); return 0;
    case 553: { float *o = V(1); return bl ? bl->BotMoveReachabilityArea(o, I(2)) : 0; }
    case 554: {
        ModulePtr goal = P(2, BOTLIB_GOAL_SIZE);
        float *target = V(5);
        return bl ? bl->BotMoveViewTarget(I(1), goal, I(3), F(args, 4), target) : 0;
    }
    case 555: return bl ? bl->BotMoveStateAlloc() : 0;
    case 556: if (bl) bl->BotMoveStateFree(I(1)); return 0;
    case 557: { ModulePtr init = P(2, BOTLIB_MOVE_INIT_SIZE); if (bl) bl->BotMoveStateInit(I(1), init); return 0; }
    case 558: { int *inventory = IP(2); return bl ? bl->BotWeaponChooseBestFight(I(1), inventory) : 0; }
    case 559: { ModulePtr info = P(3, BOTLIB_WEAPON_INFO_SIZE); if (bl) bl->BotWeaponInfo(I(1), I(2), info); return 0; }
    case 560: { const char *f = S(2); return bl ? bl->BotWeaponLoadWeights(I(1), f) : 0; }
    case 561: return bl ? bl->BotWeaponStateAlloc() : 0;
    case 562: if (bl) bl->BotWeaponStateFree(I(1)); return 0;
    case 563: if (bl) bl->BotWeaponResetState(I(1)); return 0;
    case 564: {
        // Argument 1 is both the number of ranks and the length of the array that is checked. The
        // three chosen indices come back through arguments 3 to 5.
        float *ranks = (float *)ARR(2, I(1), sizeof(float));
        int *p1 = IP(3), *p2 = IP(4), *child = IP(5);
        return bl ? bl->GeneticParentsAndChildSelection(I(1), ranks, p1, p2, child) : 0;
    }
    case 565: if (bl) bl->BotGoalInterbreedFuzzyLogic(I(1), I(2), I(3)); return 0;
    case 566: if (bl) bl->BotGoalMutateFuzzyLogic(I(1), F(args, 2)); return 0;
    case 567: { ModulePtr g = P(2, BOTLIB_GOAL_SIZE); return bl ? bl->BotGoalNextCampSpot(I(1), g) : 0; }
    case 568: { const char *n = S(1); ModulePtr g = P(2, BOTLIB_GOAL_SIZE); return bl ? bl->BotGoalMapLocation(n, g) : 0; }
    case 569: { const char *t = S(2); return bl ? bl->BotChatInitialCount(I(1), t) : 0; }
    case 570: { char *buf = B(2); if (bl) bl->BotChatGetMessage(I(1), buf, I(3)); return 0; }
    case 571: if (bl) bl->BotGoalRemoveAvoidGoal(I(1), I(2)); return 0;
    case 572: {
        float *o = V(1);
        ModulePtr goal = P(3, BOTLIB_GOAL_SIZE);
        float *target = V(5);
        return bl ? bl->BotMovePredictVisiblePosition(o, I(2), goal, I(4), target) : 0;
    }
    case 573: if (bl) bl->BotGoalSetAvoidTime(I(1), I(2), F(args, 3)); return 0;
    case 574: { float *o = V(2); if (bl) bl->BotMoveAddAvoidSpot(I(1), o, F(args, 3), I(4)); return 0; }
    case 575: {
        float *start = V(1), *goal = V(3);
        // Argument 7 is the room in the caller's array, counted in goals, not bytes. The same
        // number sizes the check and is passed to the library.
        ModulePtr alt = ARR(6, I(7), BOTLIB_ALTERNATIVE_GOAL_SIZE);
        return bl ? bl->AAS_FindAlternativeRouteGoals(start, I(2), goal, I(4), I(5), alt, I(7), I(8)) : 0;
    }
    case 576: {
        ModulePtr route = P(1, BOTLIB_PREDICT_ROUTE_SIZE);
        float *origin = V(3);
        return bl ? bl->AAS_PredictRouteToGoal(route, I(2), origin, I(4), I(5), I(6), I(7), I(8), I(9), I(10), I(11))
                  : 0;
    }
    case 577: { float *p = V(1); return bl ? bl->AAS_ReachableAreaIndexOfPoint(p) : 0; }
    case 578: { const char *f = S(1); return bl ? bl->PC_OpenSourceHandle(f) : 0; }
    case 579: return bl ? bl->PC_CloseSourceHandle(I(1)) : 0;
    case 580: { ModulePtr token = P(2, BOTLIB_HANDLE_TOKEN_SIZE); return bl ? bl->PC_ReadHandleToken(I(1), token) : 0; }
    case 581: {
        // This trap carries no buffer size, so a fixed length is checked instead. The module has
        // to supply at least BOTLIB_SOURCE_NAME_SIZE bytes, however short the name is.
        char *name = (char *)P(2, BOTLIB_SOURCE_NAME_SIZE);
        int *line = IP(3);
        return bl ? bl->PC_HandleFileAndLine(I(1), name, line) : 0;
    }
    default:
        *handled = false;
        return 0;
    }
}
