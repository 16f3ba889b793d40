// The connection side of the server (client messages, snapshots, downloads,
// filters) is not built yet. These stand-ins give the rest of the server what it needs meanwhile: the reliable
// command ring, dropping, thinking and commands of a slot, entering the world and
// the gamestate size; everything that would touch the network does nothing.
#include "server/sv_local.h"

#include "core/sys.h"

#include <stdarg.h>
#include <string.h>

enum : int { SVC_GAMESTATE = 2, SVC_CONFIGSTRING = 3, SVC_BASELINE = 4, SVC_EOF = 8 };

void SV_InitSnapshotStorage(void) {}

void SV_StartSnapshotFrame(void) {}

void SV_SendSnapshots(void) { svs.msgTime = Sys_ElapsedMilliseconds(); }

void SV_SendClientSnapshot(ServerClient *) {}

void SV_FreeIP4DB(void) {}

void SV_ApplyUserinfo(ServerClient *, int, int) {}

int SV_RateMsec(const ServerClient *) { return 0; }

void SV_FreeClientQueues(ServerClient *client) { SV_Netchan_FreeQueue(client); }

void SV_ExecuteClientMessage(ServerClient *, msg_t *) {}

void SV_SendClientGameState(ServerClient *) {}

void SV_AddServerCommand(ServerClient *client, const char *command) {
    if (client->state <= CS_CONNECTED)
        return;
    client->reliableSequence++;
    // Exactly one past the ring: the drop's own command must not come back here.
    if (client->reliableSequence - client->reliableAcknowledge == MAX_RELIABLE_COMMANDS + 1) {
        Com_Print("===== pending server commands =====\n");
        for (int i = client->reliableAcknowledge + 1; i < client->reliableSequence; i++)
            Com_Print("cmd %5d: %s\n", i, client->reliableCommands[i & (MAX_RELIABLE_COMMANDS - 1)]);
        Com_Print("cmd %5d: %s\n", client->reliableSequence, command);
        SV_DropClient(client, "Server command overflow");
        return;
    }
    Y_strncpyz(client->reliableCommands[client->reliableSequence & (MAX_RELIABLE_COMMANDS - 1)], command,
               MAX_STRING_CHARS);
}

void SV_SendServerCommand(ServerClient *client, const char *format, ...) {
    char text[1152];
    va_list args;
    va_start(args, format);
    Y_vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    bool isLong = strlen(text) >= MAX_STRING_CHARS - 1;
    if (client) {
        if (!isLong || client->acceptsLongCommands)
            SV_AddServerCommand(client, text);
        return;
    }
    for (int i = 0; i < svs.numClients; i++) {
        ServerClient *cl = &svs.clients[i];
        if (!isLong || cl->acceptsLongCommands)
            SV_AddServerCommand(cl, text);
    }
}

void SV_DropClient(ServerClient *client, const char *reason) {
    if (client->state == CS_ZOMBIE || client->state == CS_FREE)
        return;
    int n = (int)(client - svs.clients);
    if (reason)
        Com_Print("%s^7 %s\n", client->name, reason);
    SV_GameClientDisconnect(n);
    if (client->netchan.remoteAddress.type == NA_BOT) {
        SV_BotFreeClient(n);
        return;
    }
    client->state = CS_ZOMBIE;
    client->lastDisconnectTime = svs.time;
    client->gameEntity = nullptr;
}

void SV_ClientThink(ServerClient *client, const UserCommand *command) {
    client->lastUsercmd = *command;
    if (client->state != CS_ACTIVE)
        return;
    SV_GameClientThink((int)(client - svs.clients));
}

void SV_ExecuteClientCommand(ServerClient *client, const char *text) {
    Cmd_Tokenize(text);
    if (client->state == CS_ACTIVE && gvm && sv.state == SERVER_RUNNING)
        SV_GameClientCommand((int)(client - svs.clients));
}

void SV_ClientEnterWorld(ServerClient *client, const UserCommand *command) {
    int n = (int)(client - svs.clients);
    Com_DeveloperPrint("Going from CS_PRIMED to CS_ACTIVE for %s\n", client->name);
    client->state = CS_ACTIVE;
    SV_SendPendingConfigstrings(client);
    GameSharedEntity *ent = SV_GameEntityNum(n);
    ent->s.number = n;
    client->gameEntity = ent;
    client->deltaMessage = -1;
    client->lastSnapshotTime = svs.time - 9999;
    if (command)
        client->lastUsercmd = *command;
    else
        memset(&client->lastUsercmd, 0, sizeof(client->lastUsercmd));
    SV_GameClientBegin(n);
}

int SV_RemainingGameState(void) {
    static uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_Init(&msg, buffer, sizeof(buffer));
    MSG_WriteLong(&msg, 7);
    for (int i = 0; i < 256; i++)
        MSG_WriteByte(&msg, i & 0x7f);
    MSG_WriteByte(&msg, SVC_GAMESTATE);
    MSG_WriteLong(&msg, 7);
    MSG_WriteByte(&msg, SVC_CONFIGSTRING);
    MSG_WriteShort(&msg, CS_SERVERINFO);
    MSG_WriteBigString(&msg, Cvar_InfoString(CVAR_SERVERINFO, nullptr));
    MSG_WriteByte(&msg, SVC_CONFIGSTRING);
    MSG_WriteShort(&msg, CS_SYSTEMINFO);
    MSG_WriteBigString(&msg, Cvar_InfoStringBig(CVAR_SYSTEMINFO, nullptr));
    for (int i = 2; i < MAX_CONFIGSTRINGS; i++) {
        if (!sv.configstrings[i] || !sv.configstrings[i][0])
            continue;
        MSG_WriteByte(&msg, SVC_CONFIGSTRING);
        MSG_WriteShort(&msg, i);
        MSG_WriteBigString(&msg, sv.configstrings[i]);
    }
    static const entityState nullState = {};
    for (int i = 0; i < MAX_GENTITIES; i++) {
        if (!sv.baselineUsed[i])
            continue;
        MSG_WriteByte(&msg, SVC_BASELINE);
        MSG_WriteDeltaEntity(&msg, &nullState, &sv.serverEntities[i].baseline, true);
    }
    MSG_WriteByte(&msg, SVC_EOF);
    MSG_WriteLong(&msg, 7);
    MSG_WriteLong(&msg, sv.checksumFeed);
    MSG_WriteByte(&msg, SVC_EOF);
    return 15872 - msg.cursize;
}
