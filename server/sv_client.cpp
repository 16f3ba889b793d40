// A connected client's slot: the settings its userinfo gives, the gamestate, each
// in-band message it sends (client commands and user commands), the pure-pack
// check, entering the world and being dropped.
//
// [SECTION] userinfo: SV_ApplyUserinfo SV_UpdateUserinfo_f
// [SECTION] gamestate: SV_SendClientGameState SV_RemainingGameState SV_ClientEnterWorld
// [SECTION] dropping: SV_DropClient SV_FreeClientQueues
// [SECTION] client commands: SV_ExecuteClientCommand SV_VerifyPaks_f
// [SECTION] user commands: SV_UserMove SV_ClientThink
// [SECTION] messages: SV_ExecuteClientMessage
#include "server/sv_local.h"

#include "core/sys.h"

#include <stdlib.h>
#include <string.h>

namespace {

// These values are the op bytes read from the wire in SV_ExecuteClientMessage, so renumbering them
// breaks the exchange with clients.
enum ClientOp : int { CLC_BAD = 0, CLC_NOP = 1, CLC_MOVE = 2, CLC_MOVE_NODELTA = 3, CLC_CLIENTCOMMAND = 4, CLC_EOF = 5 };

// Sizes the array of commands on the stack in SV_UserMove, which checks the count byte against it
// before reading a command.
constexpr int MAX_PACKET_USERCMDS = 32;
constexpr int DEFAULT_RATE = 10000;
constexpr int MIN_CLIENT_RATE = 1000;   // what a client may ask for; sv_minRate may ask more
// Sizes the checksum array in SV_VerifyPaks_f. The argument count is cut to this first, so at most
// 506 sums are stored.
constexpr int MAX_PURE_TOKENS = 512;

// Pointer arithmetic: the argument must point into svs.clients, and a copy of a slot held
// elsewhere would give a meaningless number.
int ClientNumber(const ServerClient *client) { return (int)(client - svs.clients); }

bool IsBot(const ServerClient *client) { return client->netchan.remoteAddress.type == NA_BOT; }

// The game module was built for masked data: its names and command text keep the old limits.
bool GameForcesDataMask(void) { return VM_ForcesDataMask(gvm); }

// Times and numbers from the wire are compared by difference.
bool Later(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b) > 0; }

bool HandicapValid(const char *text) {
    // The limit of four characters also keeps atoi in range, the largest possible value being
    // 9999. "0050" passes as 50; "0", "101", "5x" and the empty string fail.
    if (strlen(text) > 4 || !text[0])
        return false;
    for (const char *p = text; *p; p++)
        if (*p < '0' || *p > '9')
            return false;
    int v = atoi(text);
    return v >= 1 && v <= 100;
}

// A gamestate still on its way (fragments or queue) is not sent again: a client that
// keeps asking must not pile copies up behind a slow rate.
bool GamestateMayBeResent(const ServerClient *client) {
    return !client->netchan.unsentFragments && !client->outgoingQueue;
}

// Replaces the stored userinfo with the single argument sent. SV_ApplyUserinfo then derives the
// settings from it and writes the server's own keys back into it.
void SV_UpdateUserinfo_f(ServerClient *client) {
    if (Cmd_ArgumentCount() != 2 || !Cmd_Argument(1)[0])
        return;
    Y_strncpyz(client->userinfo, Cmd_Argument(1), sizeof(client->userinfo));
    SV_ApplyUserinfo(client, 1, 1);
    // SV_ApplyUserinfo may have dropped the client, over the string length or the filter, so the
    // state is tested again before the game module hears of the change.
    if (client->state >= CS_CONNECTED && gvm)
        VM_Call(gvm, 1, GAME_CLIENT_USERINFO_CHANGED, ClientNumber(client));
}

void SV_Disconnect_f(ServerClient *client) { SV_DropClient(client, "disconnected"); }

// Returns the client to the unchecked state. On a pure server SV_UserMove then runs none of its
// moves until a new "cp" command has been judged.
void SV_ResetPureClient_f(ServerClient *client) {
    client->pureAuthentic = 0;
    client->gotPureCheck = 0;
}

// Judges the client's list of packs. The arguments are: 1 a server id, 2 and 3 the sums of the
// packs holding the cgame and ui modules, 4 "@", then the sums of the packs in use, and last an
// encoded value that binds the list to this level's checksumFeed. One failed test drops the
// client.
void SV_VerifyPaks_f(ServerClient *client) {
    if (!sv_pure->integer)
        return;
    int cgameSum = 0, uiSum = 0;
    bool inPaks = FS_FileIsInPak("vm/cgame.yvm", &cgameSum, nullptr);
    // FS_FileIsInPak stands on the left of && so that it runs, and fills uiSum, even when the
    // cgame lookup has failed.
    inPaks = FS_FileIsInPak("vm/ui.yvm", &uiSum, nullptr) && inPaks;
    int n = Cmd_ArgumentCount();
    if (n > MAX_PURE_TOKENS)
        n = MAX_PURE_TOKENS;

    bool good = Cmd_Argument(1)[0] != '\0';
    // A command from before the current feed was computed against another checksumFeed. It is
    // ignored without setting gotPureCheck, so the client can still send the right one.
    if (good && atoi(Cmd_Argument(1)) < sv.checksumFeedServerId) {
        Com_DeveloperPrint("ignoring outdated cp command from client %s\n", client->name);
        return;
    }
    // Six arguments are the minimum: the command name, the id, two sums, "@" and the encoded
    // value, with no pack sums between.
    good = good && inPaks && n >= 6;
    for (int arg = 2; good && arg <= 3; arg++) {
        const char *text = Cmd_Argument(arg);
        good = text[0] && text[0] != '@' && atoi(text) == (arg == 2 ? cgameSum : uiSum);
    }
    good = good && Cmd_Argument(4)[0] == '@';
    if (good) {
        static int sums[MAX_PURE_TOKENS];
        // With n = 9, arguments 5, 6 and 7 are pack sums, k is 3 and argument 8 is the encoded
        // value.
        int k = n - 6;
        for (int i = 0; i < k; i++)
            sums[i] = atoi(Cmd_Argument(5 + i));
        int encoded = atoi(Cmd_Argument(n - 1));
        int expected = sv.checksumFeed;
        // Equal sums would cancel out in the XOR and so leave the encoded value unchanged, which
        // is why duplicates are refused. The XOR does not depend on the order of the packs, and k
        // is mixed in last to cover their number.
        for (int i = 0; good && i < k; i++) {
            for (int j = 0; j < i; j++)
                if (sums[j] == sums[i])
                    good = false;
            good = good && FS_IsLocalPureChecksum(sums[i]);
            expected ^= sums[i];
        }
        good = good && (expected ^ k) == encoded;
    }
    // Set for good and bad lists alike: SV_UserMove takes it to mean that an answer came, and
    // pureAuthentic to mean that it passed.
    client->gotPureCheck = 1;
    if (good) {
        client->pureAuthentic = 1;
        return;
    }
    client->pureAuthentic = 0;
    // The snapshot goes out with the slot marked CS_ZOMBIE. The state must be raised again before
    // SV_DropClient, which returns at once for a zombie and would then neither tell the game
    // module nor send the reason.
    client->state = CS_ZOMBIE;
    client->lastSnapshotTime = svs.time - 9999;
    SV_SendClientSnapshot(client);
    client->state = CS_ACTIVE;
    SV_DropClient(client, "Unpure client detected. Invalid .PK3 files referenced!");
}

// Handlers take their arguments from the command tokenizer, so SV_ExecuteClientCommand must have
// tokenized the text just before the call.
struct ClientCommandEntry {
    const char *name;
    void (*handler)(ServerClient *client);
};

// "locations" (the player and country table) belongs with the operator commands and
// is not served here yet: it reaches the game module like any other text.
const ClientCommandEntry clientCommands[] = {
    {"userinfo", SV_UpdateUserinfo_f},  {"disconnect", SV_Disconnect_f}, {"cp", SV_VerifyPaks_f},
    {"vdr", SV_ResetPureClient_f},      {"download", SV_BeginDownload_f}, {"nextdl", SV_NextDownload_f},
    {"stopdl", SV_StopDownload_f},      {"donedl", SV_DoneDownload_f},  {"locations", SV_PrintLocations},
};

// Reads the message's batch of user commands and runs the new ones. A move is also what brings a
// CS_PRIMED client into the world, and where a pure server holds back or drops a client without a
// passed check.
void SV_UserMove(ServerClient *client, msg_t *msg, bool delta) {
    // -1 stands for no usable base, so the next snapshot is not a delta from an older one.
    client->deltaMessage = delta ? client->messageAcknowledge : -1;
    int count = MSG_ReadByte(msg);
    if (count < 1) {
        Com_Print("cmdCount < 1\n");
        return;
    }
    if (count > MAX_PACKET_USERCMDS) {
        Com_Print("cmdCount > MAX_PACKET_USERCMDS\n");
        return;
    }
    // Client and server must derive the same key, or the commands decode to garbage. It depends on
    // the text of the last reliable command the client acknowledged, so that text must stay
    // unchanged in the ring once sent. The mask needs MAX_RELIABLE_COMMANDS to be a power of two.
    int key = sv.checksumFeed ^ client->messageAcknowledge ^
              MSG_HashKey(client->reliableCommands[client->reliableAcknowledge & (MAX_RELIABLE_COMMANDS - 1)], 32);
    UserCommand commands[MAX_PACKET_USERCMDS];
    UserCommand previous = {};
    // A chain of deltas: the first command is read against zeros, the others against the one
    // before. The batch must therefore be decoded in full and in order, even if some commands are
    // then skipped.
    for (int i = 0; i < count; i++) {
        MSG_ReadDeltaUsercmdKey(msg, key, &previous, &commands[i]);
        previous = commands[i];
    }

    // The first move that acknowledges a message stamps its frame; later moves naming the same
    // message leave the time alone. SV_SendClientGameState puts the -1 markers back.
    ClientSnapshotFrame *acked = &client->frames[client->messageAcknowledge & (PACKET_BACKUP - 1)];
    if (acked->messageAcked == -1)
        acked->messageAcked = Sys_ElapsedMilliseconds();

    // Two cases: with no answer yet the moves are ignored, and an active client gets the gamestate
    // again, which should draw a new "cp"; with an answer that did not pass, the client is
    // dropped.
    if (sv_pure->integer && !client->pureAuthentic) {
        if (!client->gotPureCheck) {
            if (client->state == CS_ACTIVE && GamestateMayBeResent(client)) {
                Com_DeveloperPrint("%s: didn't get cp command, resending gamestate\n", client->name);
                SV_SendClientGameState(client);
            }
            return;
        }
        // The client enters the world first, so the game module has seen it begin before
        // SV_DropClient reports the disconnect.
        if (client->state == CS_PRIMED)
            SV_ClientEnterWorld(client, &commands[0]);
        SV_DropClient(client, "Cannot validate pure client!");
        return;
    }
    // Entering stores commands[0] as lastUsercmd, so the loop below skips it. With times 100, 150
    // and 200, the commands of 150 and 200 are run.
    if (client->state == CS_PRIMED)
        SV_ClientEnterWorld(client, &commands[0]);
    // Reached by a client still without a gamestate, or by one that lost its active state while
    // entering.
    if (client->state != CS_ACTIVE) {
        client->deltaMessage = -1;
        return;
    }
    for (int i = 0; i < count; i++) {
        // A command later than the batch's last one is out of order, as when the clock was set
        // back in between, and is skipped.
        if (Later(commands[i].serverTime, commands[count - 1].serverTime))
            continue;
        // Commands repeated from earlier packets are skipped. With lastUsercmd at 1000 and a batch
        // of 950, 1000 and 1050, only 1050 runs.
        if (!Later(commands[i].serverTime, client->lastUsercmd.serverTime))
            continue;
        SV_ClientThink(client, &commands[i]);
    }
}

// One client command of a message: false when the rest of the message goes unread.
bool ClientCommandOp(ServerClient *client, msg_t *msg) {
    // Number and text are read before the number is judged, so a repeated command is stepped over
    // and the rest of the message can still be parsed.
    int number = MSG_ReadLong(msg);
    static char text[MAX_STRING_CHARS];
    Y_strncpyz(text, MSG_ReadString(msg), sizeof(text));
    // Widened to 64 bits because the number comes from the wire and a 32-bit difference could
    // overflow. Zero or less means the command has already been handled.
    int64_t ahead = (int64_t)number - client->lastClientCommand;
    if (ahead <= 0)
        return true;
    Com_DeveloperPrint("clientCommand: %s : %i : %s\n", client->name, number, text);
    // Reliable commands must arrive without gaps. With 10 handled last and 13 received, ahead is 3
    // and two commands are lost.
    if (ahead > 1) {
        Com_Print("Client %s lost %i clientCommands\n", client->name, (int)(ahead - 1));
        SV_DropClient(client, "Lost reliable commands");
        return false;
    }
    // The number is not recorded on failure, so when the client repeats the command it is again
    // exactly one ahead and gets another try.
    if (!SV_ExecuteClientCommand(client, text))
        return false;
    client->lastClientCommand = number;
    // Kept because SV_ExecuteClientMessage looks for "nextdl" in it to recognize a client that is
    // still downloading.
    Y_strncpyz(client->lastClientCommandString, text, sizeof(client->lastClientCommandString));
    return true;
}

}  // namespace

// [SECTION] userinfo

void SV_CopyPlayerName(char *to, int size, const char *name) {
    // Drops control characters and DEL. The cast keeps bytes above 127, which would be negative
    // where char is signed. Only kept characters count against the size.
    int n = 0;
    for (; *name && n < size - 1; name++)
        if ((unsigned char)*name >= ' ' && *name != 0x7f)
            to[n++] = *name;
    to[n] = '\0';
}

// Derives rate, snapshot interval, name and handicap from the userinfo. SV_DirectConnect passes
// withFilter as 0 and runs the filter itself, as it answers a refusal by a direct reply and not by
// a drop. With either flag set the call can end in SV_DropClient, so callers must look at the
// state again.
void SV_ApplyUserinfo(ServerClient *client, int withName, int withFilter) {
    // A bot has no connection to throttle: it gets rate 0 and a snapshot interval of one server
    // frame.
    if (IsBot(client)) {
        client->rate = 0;
        client->snapshotMsec = 1000 / (sv_fps->integer > 0 ? sv_fps->integer : SV_FRAME_RATE);
        client->lastSnapshotTime = svs.time - 9999;
        return;
    }
    const NetAddress *address = &client->netchan.remoteAddress;
    bool loopback = NET_IsLoopbackAdr(address);
    // Rate 0 means unlimited. Loopback gets it unconditionally, a LAN client only with
    // sv_lanForceRate set and com_dedicated other than 2.
    if (loopback || (client->netchan.isLANAddress && com_dedicated->integer != 2 && sv_lanForceRate->integer)) {
        client->rate = 0;
    } else {
        const char *text = Info_ValueForKey(client->userinfo, "rate");
        int rate = text[0] ? atoi(text) : DEFAULT_RATE;
        // No remote client picks "unlimited" or a rate its messages would take minutes at.
        if (rate <= 0)
            rate = DEFAULT_RATE;
        if (rate < MIN_CLIENT_RATE)
            rate = MIN_CLIENT_RATE;
        // A limit of 0 is off. The minimum is applied last and so wins if it is above the maximum.
        // With sv_maxRate 25000, a request for 90000 gives 25000 and one for 500 gives 1000.
        if (sv_maxRate->integer && sv_maxRate->integer < rate)
            rate = sv_maxRate->integer;
        if (sv_minRate->integer && sv_minRate->integer > rate)
            rate = sv_minRate->integer;
        client->rate = rate;
    }

    int fps = sv_fps->integer > 0 ? sv_fps->integer : SV_FRAME_RATE;
    const char *snaps = Info_ValueForKey(client->userinfo, "snaps");
    // Snapshots cannot outpace server frames. At 20 frames per second, snaps 40 gives 50 ms and
    // snaps 10 gives 100 ms; zero or unreadable text gives 1000 ms. Loopback gets the frame rate
    // whatever it asks for.
    int s = snaps[0] && !loopback ? atoi(snaps) : fps;
    int msec = s > 0 ? 1000 / (s < fps ? s : fps) : 1000;
    // Backdating by 9999 ms exceeds the longest interval, 1000 ms, so a changed interval starts
    // with a snapshot due. An unchanged one keeps its rhythm.
    if (msec != client->snapshotMsec) {
        client->snapshotMsec = msec;
        client->lastSnapshotTime = svs.time - 9999;
    }

    if (withName) {
        char name[MAX_STRING_CHARS];
        Y_strncpyz(name, Info_ValueForKey(client->userinfo, "name"), sizeof(name));
        // The shortened name, 31 characters at most, is written back as well, so the userinfo and
        // client->name agree.
        if (GameForcesDataMask() && strlen(name) >= 32) {
            name[31] = '\0';
            Info_SetValueForKey(client->userinfo, sizeof(client->userinfo), "name", name);
        }
        SV_CopyPlayerName(client->name, (int)sizeof(client->name), name);
        const char *handicap = Info_ValueForKey(client->userinfo, "handicap");
        if (handicap[0] && !HandicapValid(handicap))
            Info_SetValueForKey(client->userinfo, sizeof(client->userinfo), "handicap", "100");
        // The server sets this key itself, so a value sent by the client does not survive. Failure
        // means that the string has no room left for it.
        if (!Info_SetValueForKey(client->userinfo, sizeof(client->userinfo), "ip",
                                 loopback ? "localhost" : NET_AdrToString(address)))
            SV_DropClient(client, "userinfo string length exceeded");
        Info_SetValueForKey(client->userinfo, sizeof(client->userinfo), "tld", client->countryCode);
    }
    if (withFilter) {
        // An empty reason lets the client through; other text is the message it is dropped with.
        const char *reason = SV_FilterCheck(client->userinfo, address);
        if (reason[0])
            SV_DropClient(client, reason);
    }
}

// [SECTION] gamestate

// The room a gamestate may take: the largest message less a margin of 512 bytes.
constexpr int GAMESTATE_BUDGET = MAX_MSGLEN - 512;
// The estimate writes stand-ins for what only a client's message has: this value for
// its last command, sequence and client number, and these bytes for its pending
// reliable commands.
constexpr int GAMESTATE_STAND_IN = 7;
constexpr int GAMESTATE_STAND_IN_COMMAND_BYTES = 256;

// Everything of a gamestate after the reliable commands: svc_gamestate and the
// sequence, every configstring that is set, every baseline that is set, svc_EOF,
// the client number and the checksum feed. serverInfo and systemInfo, when given,
// are written as configstrings 0 and 1 (even empty) in place of the stored ones.
static void SV_WriteGamestate(msg_t *msg, int reliableSequence, int clientNumber, const char *serverInfo,
                              const char *systemInfo) {
    MSG_WriteByte(msg, SVC_GAMESTATE);
    MSG_WriteLong(msg, reliableSequence);
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++) {
        // A given string is written even when empty, so the estimate includes its entry. Stored
        // strings that are null or empty are left out.
        bool given = (i == CS_SERVERINFO && serverInfo) || (i == CS_SYSTEMINFO && systemInfo);
        const char *text = !given ? sv.configstrings[i] : i == CS_SERVERINFO ? serverInfo : systemInfo;
        if (!given && (!text || !text[0]))
            continue;
        MSG_WriteByte(msg, SVC_CONFIGSTRING);
        MSG_WriteShort(msg, i);
        MSG_WriteBigString(msg, text);
    }
    static const entityState nullState = {};
    for (int i = 0; i < MAX_GENTITIES; i++) {
        if (!sv.baselineUsed[i])
            continue;
        MSG_WriteByte(msg, SVC_BASELINE);
        // A baseline is a delta from an all-zero entity. The last argument forces an entry even
        // where nothing differs.
        MSG_WriteDeltaEntity(msg, &nullState, &sv.serverEntities[i].baseline, true);
    }
    MSG_WriteByte(msg, SVC_EOF);
    MSG_WriteLong(msg, clientNumber);
    MSG_WriteLong(msg, sv.checksumFeed);
}

// Sends the whole level state and puts the client in CS_PRIMED, whatever state it was in. After a
// resend to an active client, its next accepted move therefore runs SV_ClientEnterWorld again.
void SV_SendClientGameState(ServerClient *client) {
    int n = ClientNumber(client);
    Com_DeveloperPrint("SV_SendClientGameState() for %s\n", client->name);
    Com_DeveloperPrint("Going from CS_CONNECTED to CS_PRIMED for %s\n", client->name);
    client->state = CS_PRIMED;
    // A new gamestate calls for a new pure check, so the result of the last one is discarded.
    client->pureAuthentic = 0;
    client->gotPureCheck = 0;
    if (sv.gameEntities)
        client->gameEntity = SV_GameEntityNum(n);
    // Taken before the message goes out, so it is the number this gamestate will carry. An
    // acknowledgement above it, still with an old server id, tells SV_ExecuteClientMessage that
    // the gamestate was lost.
    client->gamestateMessageNum = client->netchan.outgoingSequence;
    // Nothing sent yet on this level counts towards the ping.
    for (ClientSnapshotFrame &frame : client->frames)
        frame.messageAcked = -1;

    static uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_Init(&msg, buffer, sizeof(buffer));
    MSG_WriteLong(&msg, client->lastClientCommand);
    SV_WriteReliableCommands(client, &msg);
    SV_WriteGamestate(&msg, client->reliableSequence, n, nullptr, nullptr);
    // A cut gamestate would only be misread: it is not sent.
    if (msg.overflowed) {
        if (NET_IsLoopbackAdr(&client->netchan.remoteAddress))
            Com_Error(ERROR_DROP, "gamestate overflow");
        // The text goes out of band because the in-band message that would have carried it is the
        // one being abandoned.
        NET_OutOfBandPrint(NS_SERVER, &client->netchan.remoteAddress, "print\n^1SERVER ERROR: gamestate overflow\n");
        SV_DropClient(client, "gamestate overflow");
        return;
    }
    SV_TransmitClientMessage(&msg, client);
}

// Writes a trial gamestate and returns the bytes left in the budget, negative once it is exceeded.
// Server and system info come from the current cvars, so a change not yet stored as a configstring
// is counted.
int SV_RemainingGameState(void) {
    static uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_Init(&msg, buffer, sizeof(buffer));
    MSG_WriteLong(&msg, GAMESTATE_STAND_IN);
    for (int i = 0; i < GAMESTATE_STAND_IN_COMMAND_BYTES; i++)
        MSG_WriteByte(&msg, i & 0x7f);
    SV_WriteGamestate(&msg, GAMESTATE_STAND_IN, GAMESTATE_STAND_IN, Cvar_InfoString(CVAR_SERVERINFO, nullptr),
                      Cvar_InfoStringBig(CVAR_SYSTEMINFO, nullptr));
    MSG_WriteByte(&msg, SVC_EOF);
    return GAMESTATE_BUDGET - msg.cursize;
}

// Moves a primed client into the game. A null command zeroes lastUsercmd. SV_GameClientBegin comes
// last, so the module finds the state, entity and last command already set.
void SV_ClientEnterWorld(ServerClient *client, const UserCommand *command) {
    int n = ClientNumber(client);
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

// [SECTION] dropping

void SV_FreeClientQueues(ServerClient *client) {
    // Must run before the slot is cleared: SV_DirectConnect zeroes the record, and the pointers to
    // the queue and the download would be lost with it.
    SV_Netchan_FreeQueue(client);
    SV_CloseDownload(client);
}

// Ends a connection in an order that matters: queues first, then the announcement, the game
// module, and the client's own "disconnect". A second call does nothing. A null reason drops
// silently, with no messages and no heartbeat.
void SV_DropClient(ServerClient *client, const char *reason) {
    if (client->state == CS_ZOMBIE || client->state == CS_FREE)
        return;
    int n = ClientNumber(client);
    // Copied because client->name is cleared below, before the log line that still needs it.
    char name[sizeof(client->name)];
    Y_strncpyz(name, client->name, sizeof(name));
    bool bot = IsBot(client);
    SV_FreeClientQueues(client);
    if (reason) {
        SV_SendServerCommand(nullptr, "print \"%s^7 %s\n\"", name, reason);
        SV_GameClientDisconnect(n);
        SV_SendServerCommand(client, "disconnect \"%s\"", reason);
    } else {
        SV_GameClientDisconnect(n);
    }
    // Cleared here rather than through SV_SetUserinfo, which refuses slots above a
    // lowered sv_maxclients that the array still holds until the next map.
    client->userinfo[0] = '\0';
    client->name[0] = '\0';
    // A bot's slot is free at once. Another client's stays CS_ZOMBIE, which keeps SV_DirectConnect
    // from giving it to a newcomer, since that takes free slots.
    if (bot) {
        SV_BotFreeClient(n);
        client->state = CS_FREE;
    } else {
        Com_DeveloperPrint("Going to CS_ZOMBIE for %s\n", name);
        client->state = CS_ZOMBIE;
    }
    client->gameEntity = nullptr;
    client->awaitingFirstMessage = 0;
    // SV_DirectConnect reads this to choose the slot that has been free the longest.
    client->lastDisconnectTime = svs.time;
    if (!reason)
        return;
    // The heartbeat is sent when this drop left no slot connected.
    for (int i = 0; i < svs.numClients; i++)
        if (svs.clients[i].state >= CS_CONNECTED)
            return;
    SV_Heartbeat_f();
}

// [SECTION] client commands

int SV_ExecuteClientCommand(ServerClient *client, const char *text) {
    // Engine commands are tried first, and what is left goes to the game module. The result is 0
    // only for a rate-limited "userinfo", which the client must repeat; flooded text returns 1 and
    // is thus used up.
    Cmd_Tokenize(text);
    // Flood limits apply to active human clients, so the commands sent while connecting are not
    // held back.
    bool floodProtected = !IsBot(client) && client->state == CS_ACTIVE;
    const char *name = Cmd_Argument(0);
    for (const ClientCommandEntry &entry : clientCommands) {
        if (strcmp(name, entry.name))
            continue;
        if (!strcmp(name, "locations") && !sv_clientTLD->integer)
            break;   // the game module's then
        // Allows a burst of 5 in a bucket with a period of 1000 ms, separate from the bucket for
        // game commands below.
        if (!strcmp(name, "userinfo") && floodProtected &&
            SV_RateLimitExceeded(&client->userinfoFloodBucket.lastTime, &client->userinfoFloodBucket.count, 5, 1000))
            return 0;
        entry.handler(client);
        return 1;
    }
    if (!com_cl_running->integer && floodProtected && Cvar_IntegerValue("sv_floodProtect") &&
        SV_RateLimitExceeded(&client->commandFloodBucket.lastTime, &client->commandFloodBucket.count, 8, 500)) {
        Com_DeveloperPrint("client text ignored for %s: %s\n", client->name, text);
        return 1;
    }
    if (sv.state == SERVER_RUNNING && client->state >= CS_PRIMED && gvm) {
        // Line breaks (and for old modules ';') would let one argument read as two commands.
        const char *unsafe = GameForcesDataMask() ? "\n\r;" : "\n\r";
        // Cleaned in a copy and tokenized again, because the module reads its arguments from the
        // tokenizer. For a module that forces the data mask, "say a;b" becomes "say a b".
        static char clean[MAX_STRING_CHARS];
        Y_strncpyz(clean, text, sizeof(clean));
        for (char *p = clean; *p; p++)
            if (strchr(unsafe, *p))
                *p = ' ';
        Cmd_Tokenize(clean);
        SV_GameClientCommand(ClientNumber(client));
    }
    return 1;
}

// [SECTION] user commands

void SV_ClientThink(ServerClient *client, const UserCommand *command) {
    // Stored even for a client that is not active. If one command of a batch gets the client
    // dropped, the rest are noted but not run.
    client->lastUsercmd = *command;
    if (client->state != CS_ACTIVE)
        return;
    SV_GameClientThink(ClientNumber(client));
}

// [SECTION] messages

void SV_ExecuteClientMessage(ServerClient *client, msg_t *msg) {
    // Reads the header, which must be accepted before it changes the client, and settles which
    // level the message belongs to. After that come client commands, then at most one move, which
    // ends the message.
    MSG_UseHuffman(msg);
    int serverId = MSG_ReadLong(msg);
    int messageAcknowledge = MSG_ReadLong(msg);
    int reliableAcknowledge = MSG_ReadLong(msg);
    if (messageAcknowledge < 0)
        return;
    // Both acknowledgements are checked both ways: a client cannot claim what was never sent.
    if (messageAcknowledge - client->netchan.outgoingSequence >= 0)
        return;
    // The ring holds MAX_RELIABLE_COMMANDS commands. A client further behind needs text that has
    // been overwritten, so it is marked as caught up and this message is discarded.
    int64_t behind = (int64_t)client->reliableSequence - reliableAcknowledge;
    if (behind > MAX_RELIABLE_COMMANDS) {
        client->reliableAcknowledge = client->reliableSequence;
        return;
    }
    if (behind < 0)
        return;
    // Both values must be stored before the ops are read, as SV_UserMove builds its decoding key
    // from them.
    client->messageAcknowledge = messageAcknowledge;
    client->reliableAcknowledge = reliableAcknowledge;
    client->awaitingFirstMessage = 0;

    if (serverId == sv.serverId) {
        if (client->oldServerTime) {
            Com_DeveloperPrint("%s acknowledged gamestate\n", client->name);
            client->oldServerTime = 0;
        }
    } else if (!client->downloadName[0] && !strstr(client->lastClientCommandString, "nextdl")) {
        // With restartedServerId 100 and serverId 103, ids 100 to 102 belong to the same map
        // before a restart and call for no new gamestate.
        if (serverId >= sv.restartedServerId && serverId < sv.serverId) {
            Com_DeveloperPrint("%s : ignoring pre map_restart / outdated client message\n", client->name);
            return;
        }
        // This also sends the first gamestate: SV_DirectConnect sets gamestateMessageNum to -1, so
        // the first accepted message, acknowledging 0 or more, passes the test.
        if (client->state != CS_ACTIVE && messageAcknowledge > client->gamestateMessageNum &&
            GamestateMayBeResent(client)) {
            Com_DeveloperPrint("%s : dropped gamestate, resending\n", client->name);
            SV_SendClientGameState(client);
        }
        return;
    }

    for (;;) {
        int op = MSG_ReadByte(msg);
        if (op == CLC_CLIENTCOMMAND) {
            // A command can succeed and still drop the client, as "disconnect" does, so the state
            // is checked before reading on.
            if (!ClientCommandOp(client, msg) || client->state == CS_ZOMBIE)
                return;
            continue;
        }
        if (op == CLC_MOVE || op == CLC_MOVE_NODELTA) {
            SV_UserMove(client, msg, op == CLC_MOVE);
            return;
        }
        // -1 is what the reader returns past the end of the message.
        if (op == CLC_EOF || op == -1)
            return;
        Com_Print("WARNING: bad command byte %i for client %i\n", op, ClientNumber(client));
        return;
    }
}
