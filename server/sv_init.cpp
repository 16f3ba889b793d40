// Server start-up, map spawning, the configstring table and how its changes reach
// clients, the userinfo accessors, the client array and the orderly shutdown.
// The frame is in sv_main.cpp, the game module in sv_game.cpp.
//
// [SECTION] records and cvars: SV_InitServer
// [SECTION] configstrings: SV_SetConfigstring SV_GetConfigstring SV_SendConfigstring SV_SendPendingConfigstrings
// [SECTION] userinfo: SV_SetUserinfo SV_GetUserinfo
// [SECTION] client array: SV_EnsureMaxClients SV_ResizeClientArray
// [SECTION] map start: SV_ClearServerLevel SV_SpawnMapServer
// [SECTION] shutdown: SV_SendFinalMessage SV_ShutdownServer
#include "server/sv_local.h"

#include "core/sys.h"

#include <stdlib.h>
#include <string.h>

// Runs the server's life cycle around two shared records, sv for the current map and svs for what
// outlives a map change. SV_InitServer registers the cvars and must come first, since the later
// steps read them through the global pointers. SV_SpawnMapServer then wipes sv, sizes the client
// array, loads the map, lets the game settle, reconnects the clients and only at the end marks the
// level as running. Configstrings set before that point are merely stored; afterwards a change
// goes out at once to active clients and is flagged for primed ones. SV_ShutdownServer undoes it
// all, and sv_running tells both of them whether a server exists.
ServerLevel sv;
ServerRuntime svs;

// These stay null until SV_InitServer has registered the tables below, which is why code that may
// run earlier tests the pointer first.
ConsoleVariable *sv_fps, *sv_timeout, *sv_zombietime, *sv_maxclients, *sv_killserver, *sv_levelTimeReset;
ConsoleVariable *sv_pure, *sv_lanForceRate, *sv_minRate, *sv_maxRate, *sv_dlRate, *sv_mapChecksum;
ConsoleVariable *sv_hostname, *sv_filter, *sv_padPackets, *sv_reconnectlimit, *sv_clientTLD;
ConsoleVariable *sv_gametype, *sv_pakNames, *sv_paks;

// [SECTION] records and cvars

namespace {

// RANGE_NONE has to stay zero: table rows that leave out their trailing fields are zero-filled,
// and so get no validation, no bounds and no description.
enum : int { RANGE_NONE, RANGE_INT };

struct ServerCvar {
    ConsoleVariable **store;   // none: only registered
    const char *name;
    const char *value;
    uint32_t flags;
    int validation;            // RANGE_INT: integer between minimum and maximum (either may be none)
    const char *minimum, *maximum;
    const char *description;
};

// In registration order; the masters are registered in between (see SV_InitServer).
const ServerCvar serverCvars[] = {
    {nullptr, "dmflags", "0", CVAR_SERVERINFO},
    {nullptr, "fraglimit", "20", CVAR_SERVERINFO},
    {nullptr, "timelimit", "0", CVAR_SERVERINFO},
    {&sv_gametype, "g_gametype", "0", CVAR_SERVERINFO | CVAR_LATCH},
    {nullptr, "sv_keywords", "", CVAR_SERVERINFO},
    {nullptr, "protocol", "68", CVAR_SERVERINFO | CVAR_ROM},
    {nullptr, "mapname", "nomap", CVAR_SERVERINFO | CVAR_ROM},
    {nullptr, "sv_privateClients", "0", CVAR_SERVERINFO, RANGE_INT, "0", "63"},
    {&sv_hostname, "sv_hostname", "noname", CVAR_ARCHIVE | CVAR_SERVERINFO},
    {&sv_maxclients, "sv_maxclients", "1", CVAR_ROM, RANGE_INT, "1", "64"},
    {nullptr, "sv_maxclientsPerIP", "3", CVAR_ARCHIVE, RANGE_INT, "1", nullptr,
     "Limits number of simultaneous connections from the same IP address."},
    {&sv_clientTLD, "sv_clientTLD", "0", CVAR_ARCHIVE | CVAR_ARCHIVE_ND, RANGE_INT},
    {&sv_minRate, "sv_minRate", "0", CVAR_ARCHIVE | CVAR_SERVERINFO | CVAR_ARCHIVE_ND},
    {&sv_maxRate, "sv_maxRate", "0", CVAR_ARCHIVE | CVAR_SERVERINFO | CVAR_ARCHIVE_ND},
    {&sv_dlRate, "sv_dlRate", "100", CVAR_ARCHIVE | CVAR_SERVERINFO},
    {nullptr, "sv_floodProtect", "0", CVAR_ARCHIVE | CVAR_SERVERINFO},
    {nullptr, "sv_cheats", "1", CVAR_SYSTEMINFO | CVAR_ROM},
    {nullptr, "sv_serverid", "0", CVAR_SYSTEMINFO | CVAR_ROM},
    {&sv_pure, "sv_pure", "1", CVAR_SYSTEMINFO | CVAR_LATCH},
    {&sv_paks, "sv_paks", "", CVAR_SYSTEMINFO | CVAR_ROM},
    {&sv_pakNames, "sv_pakNames", "", CVAR_SYSTEMINFO | CVAR_ROM},
    {nullptr, "sv_referencedPaks", "", CVAR_SYSTEMINFO | CVAR_ROM},
    {nullptr, "sv_referencedPakNames", "", CVAR_SYSTEMINFO | CVAR_ROM},
    {nullptr, "rconPassword", "", CVAR_TEMP},
    {nullptr, "sv_privatePassword", "", CVAR_TEMP},
    {&sv_fps, "sv_fps", "125", CVAR_ROM, RANGE_INT, "125", "125"},
    {&sv_timeout, "sv_timeout", "200", CVAR_TEMP, RANGE_INT, "4", nullptr,
     "Seconds without any message before automatic client disconnect"},
    {&sv_zombietime, "sv_zombietime", "2", CVAR_TEMP, RANGE_INT, "1", nullptr, "Seconds to sink messages after disconnect"},
    {nullptr, "nextmap", "", CVAR_TEMP},
    {nullptr, "sv_allowDownload", "1", CVAR_SERVERINFO},
    {nullptr, "sv_dlURL", "", CVAR_ARCHIVE | CVAR_SERVERINFO},
};
const ServerCvar serverCvarsAfterMasters[] = {
    {&sv_reconnectlimit, "sv_reconnectlimit", "3", 0, RANGE_INT, "0", "12"},
    {&sv_padPackets, "sv_padPackets", "0", 0},
    {&sv_killserver, "sv_killserver", "0", 0},
    {&sv_mapChecksum, "sv_mapChecksum", "", CVAR_ROM},
    {&sv_lanForceRate, "sv_lanForceRate", "1", CVAR_ARCHIVE | CVAR_ARCHIVE_ND},
    {&sv_levelTimeReset, "sv_levelTimeReset", "1", CVAR_ARCHIVE | CVAR_ARCHIVE_ND},
    {&sv_filter, "sv_filter", "filter.txt", CVAR_ARCHIVE},
};

// No master servers exist for this game yet: reserved names that never resolve.
const char *const defaultMasters[3] = {"master1.vorn.invalid", "master2.vorn.invalid", "master3.vorn.invalid"};

// Fills the global pointers as a side effect, so a cvar may be used through its pointer only after
// its table has passed through here. A null bound leaves that side open: sv_timeout accepts 4 and
// anything above, while equal bounds, as for sv_fps, pin the value to 125.
void SV_RegisterCvars(const ServerCvar *table, int count) {
    for (int i = 0; i < count; i++) {
        const ServerCvar &c = table[i];
        ConsoleVariable *cv = Cvar_Get(c.name, c.value, c.flags);
        if (c.validation == RANGE_INT)
            Cvar_SetValidation(cv, c.minimum, c.maximum, CV_INTEGER);
        if (c.description)
            Cvar_SetDescription(cv, c.description);
        if (c.store)
            *c.store = cv;
    }
}

}  // namespace

// The pointers passed to Cvar_SetGroup are filled by the two table registrations, so the grouping
// has to stay behind them.
void SV_InitServer(void) {
    SV_AddOperatorCommands();
    if (com_dedicated && com_dedicated->integer)
        SV_AddDedicatedCommands();

    SV_RegisterCvars(serverCvars, (int)(sizeof(serverCvars) / sizeof(serverCvars[0])));
    // Yields sv_master1 to sv_master5. The first three take the built-in names; the last two start
    // empty and are archived, so an operator's own entries persist.
    for (int i = 0; i < 5; i++) {
        char name[16];
        Com_sprintf(name, sizeof(name), "sv_master%d", i + 1);
        if (i < 3)
            Cvar_Get(name, defaultMasters[i], CVAR_INIT);
        else
            Cvar_Get(name, "", CVAR_ARCHIVE);
    }
    SV_RegisterCvars(serverCvarsAfterMasters,
                     (int)(sizeof(serverCvarsAfterMasters) / sizeof(serverCvarsAfterMasters[0])));

    SV_BotRegisterCvars();
    SV_BotInitBotLib();

    Cvar_SetGroup(sv_lanForceRate, 2);
    Cvar_SetGroup(sv_minRate, 2);
    Cvar_SetGroup(sv_maxRate, 2);
    Cvar_SetGroup(sv_fps, 2);
    SV_TrackRateSettings();
    SV_RenewChallengeKeys();
}

// [SECTION] configstrings

void SV_SetConfigstring(int index, const char *text) {
    // The index is a module's 32-bit int: negatives are as bad as 1024 and above.
    if ((unsigned)index >= (unsigned)MAX_CONFIGSTRINGS)
        Com_Error(ERROR_DROP, "SV_SetConfigstring: bad index %i", index);
    if (!text)
        text = "";
    // Setting the same text again ends here, so a module may repeat a value every frame without
    // costing any client a command.
    if (sv.configstrings[index]) {
        if (!strcmp(text, sv.configstrings[index]))
            return;
        Z_Free(sv.configstrings[index]);
    }
    sv.configstrings[index] = Z_CopyString(text);

    // While a map loads, the text is only stored. A restart in progress is the exception: clients
    // are then told although the state is not yet running.
    if (sv.state != SERVER_RUNNING && !sv.restarting)
        return;
    // Active clients get the new text now. Primed ones only get a flag, so several changes to one
    // index collapse into a single send of the latest text by SV_SendPendingConfigstrings. Clients
    // in lower states get nothing from this loop.
    for (int i = 0; i < svs.numClients; i++) {
        ServerClient *cl = &svs.clients[i];
        if (cl->state == CS_ACTIVE) {
            // An entity can opt its client out of serverinfo updates; the pending path applies the
            // same test, and the two should stay alike.
            if (index == CS_SERVERINFO && cl->gameEntity && (cl->gameEntity->serverFlags & SVF_NOSERVERINFO))
                continue;
            SV_SendConfigstring(cl, index);
        } else if (cl->state == CS_PRIMED) {
            cl->configstringPending[index] = 1;
        }
    }
}

// An index that was never set reads as an empty string, and text longer than the buffer is cut to
// fit. A size below 1 is refused because not even the terminator would fit.
void SV_GetConfigstring(int index, char *buffer, int bufferSize) {
    if (bufferSize < 1)
        Com_Error(ERROR_DROP, "SV_GetConfigstring: bufferSize == %i", bufferSize);
    if ((unsigned)index >= (unsigned)MAX_CONFIGSTRINGS)
        Com_Error(ERROR_DROP, "SV_GetConfigstring: bad index %i", index);
    Y_strncpyz(buffer, sv.configstrings[index] ? sv.configstrings[index] : "", bufferSize);
}

// Text of up to CONFIGSTRING_PIECE characters goes out as one cs command. Longer text is split
// into bcs0, any number of bcs1 and a closing bcs2, which the receiver has to join in order.
void SV_SendConfigstring(ServerClient *client, int index) {
    const char *text = sv.configstrings[index] ? sv.configstrings[index] : "";
    int length = (int)strlen(text);
    if (length <= CONFIGSTRING_PIECE) {
        SV_SendServerCommand(client, "cs %i \"%s\"", index, text);
        return;
    }
    char piece[CONFIGSTRING_PIECE + 1];
    for (int sent = 0; sent < length;) {
        int remaining = length - sent;
        int n = remaining > CONFIGSTRING_PIECE ? CONFIGSTRING_PIECE : remaining;
        // With a piece size of P, a text of 2P + 1 characters goes as bcs0 (P), bcs1 (P) and bcs2
        // (1). One of exactly 2P goes as bcs0 and bcs2, because a remainder equal to P counts as
        // the last piece. Since shorter texts returned above, the first piece is never also the
        // last.
        const char *name = sent == 0 ? "bcs0" : remaining > CONFIGSTRING_PIECE ? "bcs1" : "bcs2";
        memcpy(piece, text + sent, (size_t)n);
        piece[n] = '\0';
        SV_SendServerCommand(client, "%s %i \"%s\"", name, index, piece);
        sent += n;
    }
}

void SV_SendPendingConfigstrings(ServerClient *client) {
    for (int index = 0; index < MAX_CONFIGSTRINGS; index++) {
        if (!client->configstringPending[index])
            continue;
        // The flag is left set here, so the serverinfo can still go out on a later call if the
        // entity drops its opt-out.
        if (index == CS_SERVERINFO && client->gameEntity && (client->gameEntity->serverFlags & SVF_NOSERVERINFO))
            continue;
        SV_SendConfigstring(client, index);
        client->configstringPending[index] = 0;
    }
}

// [SECTION] userinfo

// The slots that exist: sv_maxclients may run ahead of the array until the next map.
static ServerClient *SV_ClientForNumber(int clientNum) {
    // The unsigned cast turns a negative number into a huge one, so one comparison covers both
    // ends. With 8 slots allocated and sv_maxclients at 16, number 10 is refused; with
    // sv_maxclients at 4, number 6 is refused as well.
    if ((unsigned)clientNum >= (unsigned)svs.numClients || clientNum >= sv_maxclients->integer)
        return nullptr;
    return &svs.clients[clientNum];
}

// The client's name is derived again from the stored userinfo each time, so the two cannot drift
// apart. Null text counts as empty, and overlong text is cut to the field's size.
void SV_SetUserinfo(int clientNum, const char *text) {
    ServerClient *cl = SV_ClientForNumber(clientNum);
    if (!cl)
        Com_Error(ERROR_DROP, "SV_SetUserinfo: bad index %i", clientNum);
    Y_strncpyz(cl->userinfo, text ? text : "", sizeof(cl->userinfo));
    SV_CopyPlayerName(cl->name, (int)sizeof(cl->name), Info_ValueForKey(cl->userinfo, "name"));
}

void SV_GetUserinfo(int clientNum, char *buffer, int bufferSize) {
    if (bufferSize < 1)
        Com_Error(ERROR_DROP, "SV_GetUserinfo: bufferSize == %i", bufferSize);
    ServerClient *cl = SV_ClientForNumber(clientNum);
    if (!cl)
        Com_Error(ERROR_DROP, "SV_GetUserinfo: bad index %i", clientNum);
    Y_strncpyz(buffer, cl->userinfo, bufferSize);
}

// [SECTION] client array

void SV_EnsureMaxClients(int minimum) {
    // Only ever raises the value: a minimum of 5 turns 2 into 5 but leaves 12 alone. The modified
    // mark is cleared first, since the callers act on the current value themselves.
    sv_maxclients = Cvar_Get("sv_maxclients", "1", CVAR_ROM);
    sv_maxclients->modified = 0;
    if (sv_maxclients->integer < minimum)
        Cvar_Set("sv_maxclients", Com_TempFormat("%i", minimum));
}

// The memory is zeroed and belongs to the caller, who releases it with Z_Free. Queues hanging off
// a client are separate and go through SV_FreeClientQueues.
static ServerClient *SV_AllocateClients(int count) {
    size_t bytes = sizeof(ServerClient) * (size_t)count;
    ServerClient *clients = (ServerClient *)Z_TagMalloc((int)bytes, TAG_CLIENTS);
    memset(clients, 0, bytes);
    return clients;
}

// A usable slot count: the cvar's range is 1..64, but the array must never be sized
// by anything else.
static int SV_SlotCount(void) {
    int n = sv_maxclients->integer;
    return n < 1 ? 1 : n > MAX_CLIENTS ? MAX_CLIENTS : n;
}

// Changes the number of slots between maps without moving anyone: a client's index is its identity
// in the game module, so gaps are kept. With clients in slots 0, 2 and 5 the count is 6, and an
// sv_maxclients of 4 is raised to 6 so that slot 5 survives.
void SV_ResizeClientArray(void) {
    int count = 1;
    for (int i = 0; i < svs.numClients; i++)
        if (svs.clients[i].state >= CS_CONNECTED)
            count = i + 1;
    SV_EnsureMaxClients(count);
    int slots = SV_SlotCount();
    // When the size is unchanged the array stays where it is, and pointers into it remain valid.
    // Past this point every ServerClient pointer taken earlier is dead.
    if (slots == svs.numClients)
        return;

    // The survivors wait in temporary hunk memory so that the old array can be freed before the
    // new one is allocated; the zone never has to hold both.
    ServerClient *kept = (ServerClient *)Hunk_AllocateTempMemory((int)(sizeof(ServerClient) * (size_t)count));
    for (int i = 0; i < count; i++) {
        // Slots below CS_CONNECTED, zombies included, are blanked rather than copied, so they come
        // out of a resize empty.
        if (svs.clients[i].state >= CS_CONNECTED)
            kept[i] = svs.clients[i];
        else
            memset(&kept[i], 0, sizeof(kept[i]));
    }
    Z_Free(svs.clients);
    svs.clients = SV_AllocateClients(slots);
    svs.numClients = slots;
    for (int i = 0; i < count; i++)
        if (kept[i].state >= CS_CONNECTED)
            svs.clients[i] = kept[i];
    Hunk_FreeTempMemory(kept);
    svs.numSnapshotEntities = SNAPSHOT_ENTITIES;
}

// [SECTION] map start

void SV_ClearServerLevel(void) {
    // The strings are zone copies owned by sv, so they must be freed before the memset wipes the
    // only pointers to them. The loop variable is a reference so that the null reaches the array
    // itself.
    for (char *&cs : sv.configstrings) {
        if (cs)
            Z_Free(cs);
        cs = nullptr;
    }
    // Level time is saved across the wipe and put back only when sv_levelTimeReset is 0; otherwise
    // the next level starts counting from zero.
    int time = sv.time;
    memset(&sv, 0, sizeof(sv));
    if (sv_levelTimeReset && !sv_levelTimeReset->integer)
        sv.time = time;
}

static bool SV_AnySlotInUse(void) {
    for (int i = 0; i < svs.numClients; i++)
        if (svs.clients[i].state != CS_FREE)
            return true;
    return false;
}

// The settling frames of a map start: the level runs before anyone sees it.
static void SV_SettlingFrame(void) {
    // Time moves before the game and the bots run, so both see the same new value. A level
    // starting at 8 reaches 308 after the three frames before the baselines and 408 after the one
    // that follows the reconnects.
    sv.time += 100;
    SV_GameRunFrame(sv.time);
    SV_BotAiFrame(sv.time);
}

// Publishes the loaded pack checksums in sv_paks, but only if they fit; otherwise it leaves the
// cvar untouched and the map start goes on. It must run before the systeminfo configstring is
// built, because that string carries sv_paks.
static void SV_SetupPurePaks(void) {
    bool overflow = false;
    // Copied: the file system's buffer is reused by the calls below.
    static char list[BIG_INFO_STRING];
    Y_strncpyz(list, FS_LoadedPakChecksums(&overflow), sizeof(list));
    int remaining = SV_RemainingGameState();
    int truncated = 0;
    int infoLength = (int)strlen(Cvar_InfoStringBig(CVAR_SYSTEMINFO, &truncated));
    if (truncated)
        Com_Print("^3WARNING: truncated systeminfo!\n");
    int length = (int)strlen(list);
    // The 9 is the length of the key with its separators, \sv_paks\. A list of 500 characters
    // therefore needs 509, both in what is left of the gamestate and on top of the present
    // systeminfo, which must stay below BIG_INFO_STRING with its terminator.
    if (length + 9 > remaining || length + 9 + infoLength > BIG_INFO_STRING - 1 || overflow) {
        Com_DeveloperPrint("^3WARNING: skipping sv_paks setup to avoid gamestate overflow\n");
        return;
    }
    Cvar_Set("sv_paks", list);
    if (!list[0])
        Com_Print("^3WARNING: sv_pure set but no PK3 files loaded\n");
}

// Serves both a first start and a map change; sv_running decides which. The order matters
// throughout: the hunk is cleared before anything is allocated on it, the old level's time is read
// before sv is wiped, and cvars that travel in systeminfo are set before that string is built.
void SV_SpawnMapServer(const char *mapName, int killBots) {
    // The name may be a tokenizer argument that the steps below overwrite.
    char map[MAX_QPATH];
    Y_strncpyz(map, mapName, sizeof(map));

    SV_ShutdownGameModule();
    Com_Print("------ Server Initialization ------\n");
    Com_Print("Server: %s\n", map);
    Sys_SetConsoleStatus("Initializing server...");

    com_hooks.localMapLoading();
    CM_ClearMap();   // its arrays live on the hunk
    Hunk_Clear();

    // Keeps the timescale above zero for as long as a server runs; SV_ShutdownServer lowers the
    // bound to 0 again.
    Cvar_SetValidation(com_timescale, "0.001", nullptr, CV_FLOAT);

    // First start: the array is created from scratch. SV_ShutdownServer zeroes svs, so finding it
    // initialized while sv_running is 0 means the two disagree, and that is fatal.
    if (!com_sv_running->integer) {
        if (svs.initialized)
            Com_Error(ERROR_FATAL, "SV_Startup: svs.initialized");
        SV_EnsureMaxClients(1);
        svs.numClients = SV_SlotCount();
        svs.clients = SV_AllocateClients(svs.numClients);
        svs.numSnapshotEntities = SNAPSHOT_ENTITIES;
        svs.initialized = 1;
        if (sv_killserver->integer)
            Cvar_Set("sv_killserver", "0");
        Cvar_Set("sv_running", "1");
        NET_JoinMulticast6();
    } else if (sv_maxclients->modified) {
        SV_ResizeClientArray();
    }

    FS_SetPureList("", "");
    FS_SetReferencedPaks("", "");
    FS_ClearPakReferences(0);

    // Allocated anew for every map, even when the client array is kept, because Hunk_Clear above
    // discarded the previous block.
    svs.snapshotEntities =
        (entityState *)Hunk_Alloc((int)sizeof(entityState) * svs.numSnapshotEntities, HUNK_PREFER_HIGH);
    SV_InitSnapshotStorage();

    // Flips a single bit, so two successive maps always carry different values: 0, then 4, then 0
    // again. svs survives the map change, which is what makes the alternation work.
    svs.snapFlagServerCount ^= 4;
    Cvar_Set("nextmap", "map_restart 0");

    // With sv_levelTimeReset at 0 the clock normally carries over to the next map. An empty server
    // may still start from zero, since nobody is there to notice time running backwards.
    if (!sv_levelTimeReset->integer && !sv.restartTime && !SV_AnySlotInUse())
        sv.time = 0;
    // Has to read sv.time before SV_ClearServerLevel resets it. The old time is remembered only
    // for connected clients whose level clock is about to start over; for the rest 0 is stored.
    for (int i = 0; i < svs.numClients; i++) {
        ServerClient *cl = &svs.clients[i];
        cl->oldServerTime = (cl->state >= CS_CONNECTED && sv_levelTimeReset->integer) ? sv.time : 0;
    }

    SV_ClearServerLevel();
    for (char *&cs : sv.configstrings)
        cs = Z_CopyString("");
    Cvar_Set("cl_paused", "0");
    sv_pure = Cvar_Get("sv_pure", "1", CVAR_SYSTEMINFO | CVAR_LATCH);

    srand((unsigned)Com_Milliseconds());
    unsigned char feed[4];
    // Four random bytes are joined with the lowest first: 1, 2, 0, 0 gives 513. Each is widened to
    // unsigned before shifting, so a high last byte cannot overflow a signed int.
    Com_RandomBytes(feed, sizeof(feed));
    sv.checksumFeed = (int)((uint32_t)feed[0] | (uint32_t)feed[1] << 8 | (uint32_t)feed[2] << 16 |
                            (uint32_t)feed[3] << 24);
    FS_Startup(sv.checksumFeed);

    Sys_SetConsoleStatus("Loading map %s", map);
    uint32_t checksum = 0;
    char path[MAX_QPATH];
    Com_sprintf(path, sizeof(path), "maps/%s.bsp", map);
    CM_LoadMap(path, 0, &checksum);
    Cvar_Set("mapname", map);
    Cvar_Set("sv_mapChecksum", Com_TempFormat("%i", (int)checksum));

    // On a fresh map all three ids start out equal. The value goes into a systeminfo cvar, so it
    // must be set before that configstring is built below.
    sv.serverId = sv.restartedServerId = sv.checksumFeedServerId = com_frameTime;
    Cvar_Set("sv_serverid", Com_TempFormat("%i", sv.serverId));

    SV_ClearWorld();
    // From here until SERVER_RUNNING, the game module may set configstrings freely;
    // SV_SetConfigstring stores them without sending.
    sv.state = SERVER_LOADING;
    if (!sv.time)
        sv.time = 8;

    SV_InitGameModule();
    sv_gametype->modified = 0;
    sv_pure->modified = 0;

    for (int i = 0; i < 3; i++)
        SV_SettlingFrame();

    // Baselines are taken after the settling frames, so they hold the entities' settled state.
    // Unlinked entities are skipped and get no used mark.
    for (int i = 0; i < sv.gameEntityCount; i++) {
        GameSharedEntity *ent = SV_GameEntityNum(i);
        if (!ent->linked)
            continue;
        ent->s.number = i;
        sv.serverEntities[i].baseline = ent->s;
        sv.baselineUsed[i] = 1;
    }

    // Clients carried over from the previous map are offered to the new game module, which may
    // refuse them. Each refusal or kick must skip the rest of the body, or the assignments below
    // would bring the dropped client back to life.
    for (int i = 0; i < svs.numClients; i++) {
        ServerClient *cl = &svs.clients[i];
        if (cl->state < CS_CONNECTED)
            continue;
        if (cl->netchan.remoteAddress.type == NA_BOT) {
            if (killBots) {
                SV_DropClient(cl, "was kicked");
                continue;
            }
            const char *denied = SV_GameClientConnect(i, 0, 1);
            if (denied) {
                SV_DropClient(cl, denied);
                continue;
            }
            // A bot has no remote side to load the map, so it becomes active and begins at once,
            // while a human goes back to CS_CONNECTED and has to enter the level again.
            cl->state = CS_ACTIVE;
            GameSharedEntity *ent = SV_GameEntityNum(i);
            ent->s.number = i;
            cl->gameEntity = ent;
            cl->deltaMessage = -1;
            cl->lastSnapshotTime = svs.time - 9999;
            SV_GameClientBegin(i);
        } else {
            const char *denied = SV_GameClientConnect(i, 0, 0);
            if (denied) {
                SV_DropClient(cl, denied);
                continue;
            }
            cl->state = CS_CONNECTED;
        }
    }

    SV_SettlingFrame();
    svs.time += 100;

    // Done before the referenced pack lists are read below, so that the packs holding these two
    // client modules count as referenced.
    FS_TouchFileInPaks("vm/cgame.yvm");
    FS_TouchFileInPaks("vm/ui.yvm");

    if (sv_pure->integer)
        SV_SetupPurePaks();
    // What a client must have to play here; the packs it lacks it may fetch from this list.
    Cvar_Set("sv_referencedPaks", FS_ReferencedPakChecksums());
    Cvar_Set("sv_referencedPakNames", FS_ReferencedPakNames());

    // Built last, after sv_serverid, sv_paks and the referenced pack lists have their final
    // values.
    SV_SetConfigstring(CS_SYSTEMINFO, Cvar_InfoStringBig(CVAR_SYSTEMINFO, nullptr));
    SV_SetConfigstring(CS_SERVERINFO, Cvar_InfoString(CVAR_SERVERINFO, nullptr));
    // Both strings have just been rebuilt from the current cvars, so changes noted up to now need
    // no second publication.
    Cvar_ModifiedFlags &= ~(uint32_t)(CVAR_SERVERINFO | CVAR_SYSTEMINFO);

    sv.state = SERVER_RUNNING;
    SV_Heartbeat_f();
    // Set once everything this map loads is in place, so the mark lies above the level's own hunk
    // data.
    Hunk_SetMark();
    Com_Print("-----------------------------------\n");
    Sys_SetConsoleStatus("Running map %s", map);
}

// [SECTION] shutdown

void SV_SendFinalMessage(const char *text) {
    // Clients below CS_CONNECTED are passed over. The local player gets no text but still becomes
    // a zombie and gets the final snapshot call.
    for (int i = 0; i < svs.numClients; i++) {
        ServerClient *cl = &svs.clients[i];
        if (cl->state < CS_CONNECTED)
            continue;
        if (cl->netchan.remoteAddress.type != NA_LOOPBACK) {
            SV_SendServerCommand(cl, "print \"%s\n\"\n", text);
            SV_SendServerCommand(cl, "disconnect \"%s\"", text);
        }
        cl->state = CS_ZOMBIE;
        // Makes the last snapshot look almost ten seconds old, so none counts as recently sent.
        cl->lastSnapshotTime = svs.time - 9999;
        SV_SendClientSnapshot(cl);
    }
}

// Does nothing when no server runs, so it may be called at any time, even before the cvars exist.
// Clients are told first, while their channels and the array still exist.
void SV_ShutdownServer(const char *reason) {
    if (!com_sv_running || !com_sv_running->integer)
        return;
    Com_Print("----- Server Shutdown (%s) -----\n", reason);
    NET_LeaveMulticast6();
    // Skipped while an error is being handled, so that sending cannot fail inside the error path.
    if (svs.clients && !Com_ErrorEntered())
        SV_SendFinalMessage(reason);

    SV_SendShutdownHeartbeats();
    SV_ShutdownGameModule();
    SV_RenewChallengeKeys();
    SV_ClearServerLevel();
    SV_FreeIP4DB();
    memset(sv_worldSectors, 0, sizeof(sv_worldSectors));
    sv_numWorldSectors = 0;
    // The queues are reachable only through the clients, so they are freed before the array that
    // holds them.
    for (int i = 0; i < svs.numClients; i++)
        SV_FreeClientQueues(&svs.clients[i]);
    if (svs.clients)
        Z_Free(svs.clients);
    // Also clears svs.initialized and the client count, which the next first start in
    // SV_SpawnMapServer relies on.
    memset(&svs, 0, sizeof(svs));
    sv.time = 0;

    Cvar_Set("sv_running", "0");
    Cvar_SetValidation(com_timescale, "0", nullptr, CV_FLOAT);
    Cvar_Set("ui_singlePlayerActive", "0");
    Com_Print("---------------------------\n");

    // A value of 2 leaves the local client connected. sv_running is already 0 here, so if the
    // disconnect leads back into this function it returns at once.
    if (sv_killserver->integer != 2)
        com_hooks.localDisconnect(1);

    Cvar_Set("sv_referencedPaks", "");
    Cvar_Set("sv_referencedPakNames", "");
    Cvar_Set("sv_mapChecksum", "");
    Cvar_Set("sv_serverid", "0");
    Sys_SetConsoleStatus("Server is not running");
}
