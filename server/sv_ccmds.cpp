// Operator commands of the server: starting, restarting and stopping levels, kicking,
// the status and locations tables, the info strings, talking to players, heartbeats,
// ban filters and the sector list. Registered once at start-up; "serverinfo",
// "systeminfo", "say", "tell" and "locations" only on a dedicated server.
#include "server/sv_local.h"

#include "core/field.h"
#include "core/utils.h"

#include <stdlib.h>
#include <string.h>

// Argument 2 is the word right after the command name, so only the map name itself is completed
// and later words get nothing.
static void SV_CompleteMapName(const char *args, int argNum) {
    if (argNum != 2)
        return;
    // With sv_pure set, the search asks for both pure and unpure matches, so a map outside the
    // pure list can still be completed. SV_Map_f likewise looks past that list.
    int flags = sv_pure && sv_pure->integer ? FS_MATCH_PURE | FS_MATCH_UNPURE : FS_MATCH_ANY;
    Field_CompleteFilename("maps", "bsp", true, flags);
}

// Characters that show: a colour code is '^' and a character that is neither NUL nor '^'.
int SV_PrintableLength(const char *text) {
    int n = 0;
    for (const char *s = text; *s; s++) {
        // "^1Bob^7" counts 3. In "^^1x" the first '^' counts because another '^' follows it, then
        // "^1" is skipped and x counts, giving 2. The s[1] test keeps a trailing '^' from stepping
        // over the terminator; it counts as one character.
        if (s[0] == '^' && s[1] && s[1] != '^') {
            s++;
            continue;
        }
        n++;
    }
    return n;
}

static void SV_PrintPadding(int count, char c) {
    char line[MAX_STRING_CHARS];
    // Callers pass a column width minus a text length, so zero is normal and prints nothing. The
    // check must come before the cast to size_t, where a negative count would become huge.
    if (count <= 0)
        return;
    if (count >= (int)sizeof(line))
        count = (int)sizeof(line) - 1;
    memset(line, c, (size_t)count);
    line[count] = '\0';
    Com_Print("%s", line);
}

// Sends nothing itself: it moves the next heartbeat's due time to the present.
void SV_Heartbeat_f(void) { svs.nextHeartbeatTime = svs.time; }

static bool SV_Running(void) {
    if (com_sv_running->integer)
        return true;
    Com_Print("Server is not running.\n");
    return false;
}

// Decimal digits only; saturated so a long run cannot wrap into a valid slot.
static bool SV_SlotText(const char *text, int *slot) {
    // Empty text would otherwise pass the loop untouched and be read as slot 0.
    if (!text[0])
        return false;
    long long n = 0;
    for (const char *s = text; *s; s++) {
        if (*s < '0' || *s > '9')
            return false;
        // Once n reaches 1000000 further digits are checked but no longer added, so n stays below
        // 10000000. "4294967297" ends as 4294967, not as the 1 a 32-bit wrap would give.
        if (n < 1000000)
            n = n * 10 + (*s - '0');
    }
    *slot = (int)n;
    return true;
}

// The smaller of the cvar and the slot count in svs, so a changed sv_maxclients cannot lead an
// index past the counted slots.
static int SV_UsableSlots(void) {
    return sv_maxclients->integer < svs.numClients ? sv_maxclients->integer : svs.numClients;
}

// Accepts a slot number or a name, and prints why when it finds nobody, except that a stopped
// server gives a silent null. Callers therefore test SV_Running first.
ServerClient *SV_GetPlayerByHandle(void) {
    if (!com_sv_running->integer)
        return nullptr;
    if (Cmd_ArgumentCount() < 2) {
        Com_Print("No player specified.\n");
        return nullptr;
    }
    const char *handle = Cmd_Argument(1);
    int n;
    // The number wins over a name: "3" means slot 3 while that slot is in use, and only otherwise
    // a player called 3. Any state but CS_FREE will do here, while the name search below wants at
    // least CS_CONNECTED.
    if (SV_SlotText(handle, &n) && n < SV_UsableSlots() && svs.clients[n].state != CS_FREE)
        return &svs.clients[n];
    for (int i = 0; i < SV_UsableSlots(); i++) {
        ServerClient *cl = &svs.clients[i];
        if (cl->state < CS_CONNECTED)
            continue;
        // The name is compared as stored first, then as cleaned by Y_CleanString, ignoring case
        // both times. The first matching slot wins, so of two equal names the lower slot is
        // returned.
        if (!Y_stricmp(cl->name, handle))
            return cl;
        char clean[sizeof(cl->name)];
        Y_strncpyz(clean, cl->name, sizeof(clean));
        Y_CleanString(clean);
        if (!Y_stricmp(clean, handle))
            return cl;
    }
    Com_Print("Player %s is not on the server\n", handle);
    return nullptr;
}

// Strict counterpart of SV_GetPlayerByHandle: digits only, never a name, with a separate message
// for bad text, a slot out of range and a free slot. "-1" fails as text because '-' is not a
// digit.
ServerClient *SV_GetPlayerByNum(void) {
    if (!com_sv_running->integer)
        return nullptr;
    if (Cmd_ArgumentCount() < 2) {
        Com_Print("No player specified.\n");
        return nullptr;
    }
    const char *text = Cmd_Argument(1);
    int n;
    if (!SV_SlotText(text, &n)) {
        Com_Print("Bad slot number: %s\n", text);
        return nullptr;
    }
    if (n >= SV_UsableSlots()) {
        Com_Print("Bad client slot: %i\n", n);
        return nullptr;
    }
    if (svs.clients[n].state == CS_FREE) {
        Com_Print("Client %i is not active\n", n);
        return nullptr;
    }
    return &svs.clients[n];
}

static bool SV_IsHost(const ServerClient *cl) { return cl->netchan.remoteAddress.type == NA_LOOPBACK; }

static void SV_Kicked(ServerClient *cl) {
    SV_DropClient(cl, "was kicked");
    cl->lastPacketTime = svs.time;   // the zombie period starts now
}

static void SV_Kick_f(void) {
    if (!SV_Running())
        return;
    if (Cmd_ArgumentCount() != 2) {
        Com_Print("Usage: kick <player name>\nkick all = kick everyone\nkick allbots = kick all bots\n");
        return;
    }
    // The handle is tried before the keywords, so a player actually named "all" is kicked alone
    // and the loop below is not reached.
    ServerClient *cl = SV_GetPlayerByHandle();
    if (cl) {
        if (SV_IsHost(cl))
            Com_Print("Cannot kick host player\n");
        else
            SV_Kicked(cl);
        return;
    }
    const char *which = Cmd_Argument(1);
    bool all = !Y_stricmp(which, "all"), bots = !Y_stricmp(which, "allbots");
    if (!all && !bots)
        return;
    for (int i = 0; i < svs.numClients; i++) {
        ServerClient *c = &svs.clients[i];
        if (c->state == CS_FREE)
            continue;
        // "all" spares loopback clients but takes bots along; "allbots" takes only clients whose
        // address type is NA_BOT.
        if (all ? !SV_IsHost(c) : c->netchan.remoteAddress.type == NA_BOT)
            SV_Kicked(c);
    }
}

static void SV_KickNum_f(void) {
    if (!SV_Running())
        return;
    if (Cmd_ArgumentCount() != 2) {
        Com_Print("Usage: kicknum <client number>\n");
        return;
    }
    ServerClient *cl = SV_GetPlayerByNum();
    if (!cl)
        return;
    if (SV_IsHost(cl)) {
        SV_SendServerCommand(nullptr, "print \"%s\"", "Cannot kick host player\n");
        return;
    }
    SV_Kicked(cl);
}

static void SV_DumpUser_f(void) {
    if (!SV_Running())
        return;
    if (Cmd_ArgumentCount() != 2) {
        Com_Print("Usage: dumpuser <userid>\n");
        return;
    }
    ServerClient *cl = SV_GetPlayerByHandle();
    if (!cl)
        return;
    Com_Print("userinfo\n");
    Com_Print("--------\n");
    Info_PrintPairs(cl->userinfo);
}

// A delay longer than this is taken as this: the level clock is a 32-bit millisecond count.
constexpr int MAX_RESTART_DELAY = 3600;

// Restarts the level in place, keeping clients connected. It either schedules the restart for
// later, falls back to a full map spawn, or reloads the game module right here and brings the
// clients back in.
static void SV_MapRestart_f(void) {
    // The restart below stamps serverId with the frame time, so a second map_restart within the
    // same frame is dropped.
    if (sv.serverId == com_frameTime && com_sv_running->integer)
        return;
    if (!SV_Running())
        return;
    // Nonzero means a restart is already scheduled, and a further command does not move it.
    if (sv.restartTime)
        return;
    // Without an argument the delay is 5 seconds. Text that atoi cannot read gives 0, which means
    // restart now.
    int delay = Cmd_ArgumentCount() > 1 ? atoi(Cmd_Argument(1)) : 5;
    delay = delay < 0 ? 0 : delay > MAX_RESTART_DELAY ? MAX_RESTART_DELAY : delay;
    // Only a nonzero delay with g_doWarmup off is scheduled. At sv.time 20000 the default 5 gives
    // restartTime 25000, which clients receive through CS_WARMUP.
    if (delay && !Cvar_IntegerValue("g_doWarmup")) {
        sv.restartTime = sv.time + delay * 1000;
        // Zero stands for "none scheduled", so a sum that lands on 0 is moved to 1.
        if (!sv.restartTime)
            sv.restartTime = 1;
        SV_SetConfigstring(CS_WARMUP, Com_TempFormat("%i", sv.restartTime));
        return;
    }
    // An in-place restart does not apply these settings, so a change to one of them takes the full
    // spawn of the current map instead.
    if (sv_maxclients->modified || sv_gametype->modified || sv_pure->modified) {
        Com_Print("variable change -- restarting.\n");
        char map[MAX_QPATH];
        Y_strncpyz(map, Cvar_StringValue("mapname"), sizeof(map));
        SV_SpawnMapServer(map, 0);
        return;
    }

    sv.serverId = com_frameTime;
    Cvar_Set("sv_serverid", Com_TempFormat("%i", sv.serverId));
    // Flips one bit on each restart, so the value differs from the one before; a second restart
    // flips it back.
    svs.snapFlagServerCount ^= 4;
    for (int i = 0; i < svs.numClients; i++)
        if (svs.clients[i].state == CS_PRIMED)
            svs.clients[i].oldServerTime = 0;
    // The loading state and the restarting flag cover both the module restart and the settling
    // frames, and must be undone together before clients are let in.
    sv.state = SERVER_LOADING;
    sv.restarting = 1;
    if (!sv.time)
        sv.time = 8;
    SV_RestartGameModule();
    // Three 100 ms frames let the new module settle before any client connects. Starting from 8,
    // they run at 108, 208 and 308.
    for (int i = 0; i < 3; i++) {
        sv.time += 100;
        SV_GameRunFrame(sv.time);
    }
    sv.state = SERVER_RUNNING;
    sv.restarting = 0;

    for (int i = 0; i < svs.numClients; i++) {
        ServerClient *cl = &svs.clients[i];
        if (cl->state < CS_CONNECTED)
            continue;
        SV_AddServerCommand(cl, "map_restart\n");
        // The restarted module has to accept each client anew. The 0 is passed where a first
        // connection would differ, and a non-null result is the text of its refusal.
        const char *denied = SV_GameClientConnect(i, 0, cl->netchan.remoteAddress.type == NA_BOT);
        if (denied) {
            char reason[MAX_STRING_CHARS];   // module memory may change under the drop
            Y_strncpyz(reason, denied, sizeof(reason));
            SV_DropClient(cl, reason);
            Com_Print("SV_MapRestart_f(%d): dropped client %i - denied!\n", delay, i);
            continue;
        }
        // Clients that were active re-enter with their last user command; the others have no
        // command to resume from and pass null.
        SV_ClientEnterWorld(cl, cl->state == CS_ACTIVE ? &cl->lastUsercmd : nullptr);
    }
    // One more frame runs with the clients in the world, so sv.time has moved 400 ms in total.
    sv.time += 100;
    SV_GameRunFrame(sv.time);
    svs.time += 100;
}

// The text of a console chat: the arguments from `first`, outer quotes taken off.
static bool SV_ChatText(int first, const char *prefix, char *out, int size) {
    char text[MAX_STRING_CHARS];
    const char *joined = Cmd_ArgumentsFrom(first);
    // Text over 1000 characters is refused whole, not cut, and both callers then send nothing.
    if (strlen(joined) > 1000)
        return false;
    Y_strncpyz(text, joined, sizeof(text));
    char *s = text;
    if (s[0] == '"') {
        s++;
        size_t n = strlen(s);
        // For "hi all" in quotes, s starts after the first quote and has 7 characters, the last
        // being the closing quote, which is cut. A lone quote leaves n at 0, and the test avoids
        // writing before s.
        if (n)
            s[n - 1] = '\0';
    }
    Com_sprintf(out, size, "%s%s", prefix, s);
    return true;
}

static void SV_ConSay_f(void) {
    if (!SV_Running())
        return;
    if (Cmd_ArgumentCount() < 2)
        return;
    char text[MAX_STRING_CHARS];
    if (SV_ChatText(1, "console: ", text, sizeof(text)))
        SV_SendServerCommand(nullptr, "chat \"%s\"", text);
}

static void SV_ConTell_f(void) {
    if (!SV_Running())
        return;
    if (Cmd_ArgumentCount() < 3) {
        Com_Print("Usage: tell <client number> <text>\n");
        return;
    }
    // The target must be a slot number; names are not looked up here.
    ServerClient *cl = SV_GetPlayerByNum();
    if (!cl)
        return;
    char text[MAX_STRING_CHARS];
    if (!SV_ChatText(2, "^6console: ", text, sizeof(text)))
        return;
    Com_Print("%s\n", text);
    SV_SendServerCommand(cl, "chat \"%s\"", text);
}

// One out-of-band packet, or the console, takes at most this much of the table.
constexpr int LOCATIONS_PIECE = 1386;

static void SV_SendLocations(ServerClient *to, const char *text) {
    if (to)
        NET_OutOfBandPrint(NS_SERVER, &to->netchan.remoteAddress, "print\n%s", text);
    else
        Com_Print("%s", text);
}

// Works in two passes: the first measures the widest name and country, the second builds rows and
// sends them in pieces that each hold whole rows.
void SV_PrintLocations(ServerClient *to) {
    // Minimum widths are the lengths of the headings "Name" and "Country".
    int nameWidth = 4, countryWidth = 7;
    for (int i = 0; i < svs.numClients; i++) {
        const ServerClient *cl = &svs.clients[i];
        if (cl->state == CS_FREE)
            continue;
        int n = SV_PrintableLength(cl->name);
        if (n > nameWidth)
            nameWidth = n;
        n = cl->countryName ? (int)strlen(cl->countryName) : 0;
        if (n > countryWidth)
            countryWidth = n;
    }
    // The extra byte is for the terminator. Being static, the buffer is shared by all calls, and
    // the heading below overwrites what the last one left.
    static char text[LOCATIONS_PIECE + 1];
    char line[MAX_STRING_CHARS], dashes[2][MAX_STRING_CHARS];
    memset(dashes[0], '-', (size_t)nameWidth);
    dashes[0][nameWidth] = '\0';
    memset(dashes[1], '-', (size_t)countryWidth);
    dashes[1][countryWidth] = '\0';
    Com_sprintf(text, sizeof(text), "\nID %-*s CC Country\n-- %s -- %s\n", nameWidth, "Name", dashes[0], dashes[1]);
    for (int i = 0; i < svs.numClients; i++) {
        const ServerClient *cl = &svs.clients[i];
        if (cl->state == CS_FREE)
            continue;
        // Names are not padded by printf, which would count colour codes. An empty string is
        // padded instead: "^1Bob" in a column of 6 shows 3 characters and gets 3 spaces.
        Com_sprintf(line, sizeof(line), "%2i %s%-*s^7 %2s %s\n", i, cl->name,
                    nameWidth - SV_PrintableLength(cl->name), "", cl->countryCode,
                    cl->countryName ? cl->countryName : "");
        // The piece is sent before a row that would overflow it: 1300 characters plus a row of 90
        // exceeds 1386, so the row opens the next piece. Later pieces carry no heading.
        if (strlen(text) + strlen(line) > LOCATIONS_PIECE) {
            SV_SendLocations(to, text);
            text[0] = '\0';
        }
        Y_strcat(text, sizeof(text), line);
    }
    if (text[0])
        SV_SendLocations(to, text);
}

static void SV_Locations_f(void) {
    if (!SV_Running())
        return;
    if (!sv_clientTLD->integer) {
        Com_Print("Disabled on this server.\n");
        return;
    }
    SV_PrintLocations(nullptr);
}

static void SV_KillServer_f(void) { SV_ShutdownServer("killserver"); }

// Serves map, devmap, spmap and spdevmap, telling them apart by the command word. The file is
// looked up before any cvar is touched, so a mistyped name leaves a running level as it is.
static void SV_Map_f(void) {
    const char *arg = Cmd_Argument(1);
    if (!arg[0])
        return;
    // The tokenizer's texts do not survive the map start.
    char map[MAX_QPATH], command[16];
    Y_strncpyz(map, arg, sizeof(map));
    Y_strncpyz(command, Cmd_Argument(0), sizeof(command));

    char expanded[MAX_QPATH];
    Com_sprintf(expanded, sizeof(expanded), "maps/%s.bsp", map);
    // The lookup runs with the pure list suspended, and the list is restored before the result is
    // tested, so the early return cannot leave it suspended.
    FS_SuspendPureList();
    int length = FS_FOpenFileRead(expanded, nullptr, false);
    FS_RestorePureList();
    if (length == -1) {
        Com_Print("Can't find map %s\n", expanded);
        return;
    }

    // Makes sure the cvar exists with its flags before the branches below read or set it.
    Cvar_Get("g_gametype", "0", CVAR_SERVERINFO | CVAR_USERINFO | CVAR_LATCH);
    int cheats, killBots;
    // The "sp" prefix covers spmap and spdevmap, which force game type 2, no warmup and 8 clients.
    // Bots are flagged for removal on both, but among the other two only on devmap.
    if (!Y_strnicmp(command, "sp", 2)) {
        Cvar_Set("g_gametype", "2");
        Cvar_Set("g_doWarmup", "0");
        Cvar_UserSet("sv_maxclients", "8");
        cheats = !Y_stricmp(command, "spdevmap");
        killBots = 1;
    } else {
        // Type 2 is what the sp commands set, so it is reset to 0 here; any other type, such as 4,
        // is kept.
        if (Cvar_IntegerValue("g_gametype") == 2)
            Cvar_Set("g_gametype", "0");
        cheats = !Y_stricmp(command, "devmap");
        killBots = cheats;
    }
    SV_SpawnMapServer(map, killBots);
    // Set on each successful start, so a plain map after devmap turns cheats off again.
    Cvar_Set("sv_cheats", cheats ? "1" : "0");
}

static void SV_Status_f(void) {
    if (!com_sv_running->integer) {
        Com_Print("Server is not running.\n");
        return;
    }
    int nameWidth = 4, addressWidth = 7;
    // The first pass fills only slots in use, so the printing pass must skip exactly the same ones
    // or it would read uninitialised text. Keeping the strings also saves converting each address
    // twice.
    char addresses[MAX_CLIENTS][NET_ADDRSTRMAXLEN];
    for (int i = 0; i < svs.numClients && i < MAX_CLIENTS; i++) {
        const ServerClient *cl = &svs.clients[i];
        if (cl->state == CS_FREE)
            continue;
        Y_strncpyz(addresses[i], NET_AdrToString(&cl->netchan.remoteAddress), sizeof(addresses[i]));
        int n = SV_PrintableLength(cl->name);
        if (n > nameWidth)
            nameWidth = n;
        n = (int)strlen(addresses[i]);
        if (n > addressWidth)
            addressWidth = n;
    }

    Com_Print("map: %s\n", Cvar_StringValue("mapname"));
    Com_Print("cl score ping name");
    // The heading word is already 4 characters wide, so a name column of 10 needs 6 more spaces.
    SV_PrintPadding(nameWidth - 4, ' ');
    Com_Print(" address");
    SV_PrintPadding(addressWidth - 7, ' ');
    Com_Print(" rate\n");
    Com_Print("-- ----- ---- ");
    SV_PrintPadding(nameWidth, '-');
    Com_Print(" ");
    SV_PrintPadding(addressWidth, '-');
    Com_Print(" -----\n");

    for (int i = 0; i < svs.numClients && i < MAX_CLIENTS; i++) {
        const ServerClient *cl = &svs.clients[i];
        if (cl->state == CS_FREE)
            continue;
        // Without game client data there is no player state to read, so the score shows as 0.
        int score = sv.gameClients ? SV_GamePlayerState(i)->persistant[0] : 0;
        Com_Print("%2i %5i ", i, score);
        // Clients that are not yet playing, or are already leaving, show their state in place of a
        // ping. Real pings are capped at 999 to fit the column.
        if (cl->state == CS_PRIMED)
            Com_Print("PRM ");
        else if (cl->state == CS_CONNECTED)
            Com_Print("CON ");
        else if (cl->state == CS_ZOMBIE)
            Com_Print("ZMB ");
        else
            Com_Print("%4i ", cl->ping < 999 ? cl->ping : 999);
        Com_Print("%s", cl->name);
        SV_PrintPadding(nameWidth - SV_PrintableLength(cl->name), ' ');
        Com_Print("^7 %s", addresses[i]);
        SV_PrintPadding(addressWidth - (int)strlen(addresses[i]), ' ');
        Com_Print(" %5i\n", cl->rate);
    }
    Com_Print("\n");
}

// A configstring that has not been set is printed as an empty one, so only the title appears.
static void SV_PrintInfo(const char *title, int index) {
    if (!com_sv_running->integer) {
        Com_Print("Server is not running.\n");
        return;
    }
    Com_Print("%s", title);
    Info_PrintPairs(sv.configstrings[index] ? sv.configstrings[index] : "");
}

static void SV_Serverinfo_f(void) { SV_PrintInfo("Server info settings:\n", CS_SERVERINFO); }

static void SV_Systeminfo_f(void) { SV_PrintInfo("System info settings:\n", CS_SYSTEMINFO); }

void SV_AddOperatorCommands(void) {
    // Makes repeated calls harmless: the commands are registered on the first call only.
    static bool added;
    if (added)
        return;
    added = true;
    Cmd_AddCommand("heartbeat", SV_Heartbeat_f);
    Cmd_AddCommand("kick", SV_Kick_f);
    Cmd_AddCommand("clientkick", SV_KickNum_f);
    Cmd_AddCommand("status", SV_Status_f);
    Cmd_AddCommand("dumpuser", SV_DumpUser_f);
    Cmd_AddCommand("map_restart", SV_MapRestart_f);
    Cmd_AddCommand("sectorlist", SV_SectorList_f);
    static const char *const mapCommands[] = {"map", "devmap", "spmap", "spdevmap"};
    for (const char *name : mapCommands) {
        Cmd_AddCommand(name, SV_Map_f);
        // Completion is tied to each command name, so a new map command has to be in this list to
        // get it.
        Cmd_SetCompletion(name, SV_CompleteMapName);
    }
    Cmd_AddCommand("killserver", SV_KillServer_f);
    Cmd_AddCommand("filter", SV_Filter_f);
    Cmd_AddCommand("filtercmd", SV_FilterCmd_f);
    // Its file is written: a module's cvar sets must not choose it.
    Cvar_Get("sv_filter", "filter.txt", CVAR_ARCHIVE | CVAR_PROTECTED);
}

// The operator commands stay registered for the program's life.
void SV_RemoveOperatorCommands(void) {}

void SV_AddDedicatedCommands(void) {
    Cmd_AddCommand("serverinfo", SV_Serverinfo_f);
    Cmd_AddCommand("systeminfo", SV_Systeminfo_f);
    Cmd_AddCommand("tell", SV_ConTell_f);
    Cmd_AddCommand("say", SV_ConSay_f);
    Cmd_AddCommand("locations", SV_Locations_f);
}

// Must name the same five commands as SV_AddDedicatedCommands; one left out here would stay
// registered.
void SV_RemoveDedicatedCommands(void) {
    Cmd_RemoveCommand("serverinfo");
    Cmd_RemoveCommand("systeminfo");
    Cmd_RemoveCommand("tell");
    Cmd_RemoveCommand("say");
    Cmd_RemoveCommand("locations");
}
