// Operator commands of the server: starting and stopping levels, the status table,
// the info strings, heartbeats and the sector list. Registered once at start-up;
// "serverinfo" and "systeminfo" only on a dedicated server.
#include "server/sv_local.h"

#include "core/field.h"
#include "core/utils.h"

#include <string.h>

static void SV_CompleteMapName(const char *args, int argNum) {
    if (argNum != 2)
        return;
    int flags = sv_pure && sv_pure->integer ? FS_MATCH_PURE | FS_MATCH_UNPURE : FS_MATCH_ANY;
    Field_CompleteFilename("maps", "bsp", true, flags);
}

// Characters that show: a colour code is '^' and a character that is neither NUL nor '^'.
static int SV_PrintableLength(const char *text) {
    int n = 0;
    for (const char *s = text; *s; s++) {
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
    if (count <= 0)
        return;
    if (count >= (int)sizeof(line))
        count = (int)sizeof(line) - 1;
    memset(line, c, (size_t)count);
    line[count] = '\0';
    Com_Print("%s", line);
}

void SV_Heartbeat_f(void) { svs.nextHeartbeatTime = svs.time; }

static void SV_KillServer_f(void) { SV_ShutdownServer("killserver"); }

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
    FS_SuspendPureList();
    int length = FS_FOpenFileRead(expanded, nullptr, false);
    FS_RestorePureList();
    if (length == -1) {
        Com_Print("Can't find map %s\n", expanded);
        return;
    }

    Cvar_Get("g_gametype", "0", CVAR_SERVERINFO | CVAR_USERINFO | CVAR_LATCH);
    int cheats, killBots;
    if (!Y_strnicmp(command, "sp", 2)) {
        Cvar_Set("g_gametype", "2");
        Cvar_Set("g_doWarmup", "0");
        Cvar_UserSet("sv_maxclients", "8");
        cheats = !Y_stricmp(command, "spdevmap");
        killBots = 1;
    } else {
        if (Cvar_IntegerValue("g_gametype") == 2)
            Cvar_Set("g_gametype", "0");
        cheats = !Y_stricmp(command, "devmap");
        killBots = cheats;
    }
    SV_SpawnMapServer(map, killBots);
    Cvar_Set("sv_cheats", cheats ? "1" : "0");
}

static void SV_Status_f(void) {
    if (!com_sv_running->integer) {
        Com_Print("Server is not running.\n");
        return;
    }
    int nameWidth = 4, addressWidth = 7;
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
        int score = sv.gameClients ? SV_GamePlayerState(i)->persistant[0] : 0;
        Com_Print("%2i %5i ", i, score);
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
    static bool added;
    if (added)
        return;
    added = true;
    Cmd_AddCommand("heartbeat", SV_Heartbeat_f);
    Cmd_AddCommand("status", SV_Status_f);
    Cmd_AddCommand("sectorlist", SV_SectorList_f);
    static const char *const mapCommands[] = {"map", "devmap", "spmap", "spdevmap"};
    for (const char *name : mapCommands) {
        Cmd_AddCommand(name, SV_Map_f);
        Cmd_SetCompletion(name, SV_CompleteMapName);
    }
    Cmd_AddCommand("killserver", SV_KillServer_f);
}

// The operator commands stay registered for the program's life.
void SV_RemoveOperatorCommands(void) {}

void SV_AddDedicatedCommands(void) {
    Cmd_AddCommand("serverinfo", SV_Serverinfo_f);
    Cmd_AddCommand("systeminfo", SV_Systeminfo_f);
}

void SV_RemoveDedicatedCommands(void) {
    Cmd_RemoveCommand("serverinfo");
    Cmd_RemoveCommand("systeminfo");
}
