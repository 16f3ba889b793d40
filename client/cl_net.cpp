// The client's connection: "connect", "reconnect", "disconnect", "rcon" and "cmd",
// the challenge and connect packets resent every 3000 ms, the entry of every packet
// the client receives, the reliable-command ring and leaving a server. The server
// messages themselves are parsed in cl_parse.cpp, the client stream is cl_input.cpp.
//
// [SECTION] reliable commands: CL_QueueReliableCommandExt CL_SendPureChecksums CL_ForwardUnknownCommand
// [SECTION] leaving: CL_DisconnectFromServer CL_PrepareLocalMapLoad
// [SECTION] commands: CL_Connect_f CL_Reconnect_f CL_Disconnect_f CL_Rcon_f CL_ForwardCmd_f
// [SECTION] packets: CL_CheckConnectResend CL_ConnectionlessPacket CL_HandlePacket
#include "client/cl_local.h"

#include "filesystem/filesystem.h"

#include <stdlib.h>
#include <string.h>

// These three fields live apart from clc because CL_Disconnect zeroes clc on leaving, and
// "reconnect", the disconnect guard and rcon replies must outlast that.
static struct {
    // Arguments for a later "connect", already quoted. The spare 8 bytes cover a family switch, a
    // space and two quotes, 5 characters in total.
    char reconnectArgs[MAX_SERVER_NAME + 8];
    // Nonzero from entry to exit of CL_Disconnect, so a nested call returns 0 instead of tearing
    // the connection down twice.
    int  disconnectUnderWay;
    // Where the last "rcon" went. CL_FromServerOrRcon accepts replies from it even when the client
    // is not connected there.
    NetAddress rconAddress;
} cl_net;

int cl_noGameRestart;   // set by "connect" and the final shutdown: leaving keeps fs_game

static bool CL_InProcessServer(void) { return com_sv_running && com_sv_running->integer; }

// [SECTION] reliable commands

void CL_QueueReliableCommandExt(const char *text, int disconnect) {
    // Without a server address nobody could acknowledge the command, so it is dropped silently.
    if (clc.serverAddress.type == NA_BAD)
        return;
    // The ring holds 64 commands, and a slot may be reused once the server has acknowledged it. At
    // sequence 70 with 6 acknowledged, 64 are outstanding: an ordinary command overflows, but
    // "disconnect" is let through as 71 and overwrites slot 71 & 63 = 7, the oldest one waiting.
    // That is acceptable because the connection ends anyway.
    int unacknowledged = clc.reliableSequence - clc.reliableAcknowledge;
    if (disconnect ? unacknowledged > MAX_RELIABLE_COMMANDS : unacknowledged >= MAX_RELIABLE_COMMANDS) {
        // During error handling the command is given up, since raising a second drop from the
        // cleanup of the first would not end.
        if (Com_ErrorEntered())
            return;
        Com_Error(ERROR_DROP, "Client command overflow");
    }
    // The sequence advances first, so a command's slot is its own sequence number masked.
    // CL_Netchan_Process also uses the stored text as key material on legacy servers, so a slot
    // must not be edited after queueing.
    clc.reliableSequence++;
    Y_strncpyz(clc.reliableCommands[clc.reliableSequence & (MAX_RELIABLE_COMMANDS - 1)], text, MAX_STRING_CHARS);
}

void CL_QueueReliableCommand(const char *text) { CL_QueueReliableCommandExt(text, 0); }

// The pure server checks the cgame's and the UI's packs, then every pack the client
// used, against its own: "cp <id> <cgame> <ui> @ <packs...> <check>". The whole
// command must fit one reliable command.
void CL_SendPureChecksums(void) {
    char text[MAX_STRING_CHARS];
    int prefix = Com_sprintf(text, sizeof(text), "cp %d ", cl.serverId);
    // The pack list gets what the prefix leaves. With server id 12345 the prefix "cp 12345 " takes
    // 9 characters, so the list is asked to fit MAX_STRING_CHARS - 11.
    Y_strcat(text, sizeof(text), FS_ReferencedPakPureChecksums(MAX_STRING_CHARS - 2 - prefix));
    CL_QueueReliableCommand(text);
}

// Works on the command currently tokenized; text must be that same command in its raw form.
void CL_ForwardUnknownCommand(const char *text) {
    const char *name = Cmd_Argument(0);
    // A "-" command is the release half of a "+" command, which has already been reported below,
    // so it is dropped without a second message.
    if (name[0] == '-' || !Y_stricmp(name, "userinfo"))
        return;
    if (clc.demoPlaying || cls.state < CA_CONNECTED || name[0] == '+') {
        Com_Print("Unknown command \"%s^7\"\n", name);
        return;
    }
    // With arguments the raw text goes out, keeping its quotes and spacing; a bare command is
    // reduced to its name.
    CL_QueueReliableCommand(Cmd_ArgumentCount() > 1 ? text : name);
}

// [SECTION] leaving

// A drop inside a disconnect (a module's shutdown, say) never comes back to it: the
// error path's own disconnect must then run in full, or the client stays in its level
// and every later disconnect returns at once.
static void CL_AbandonDisconnect(void *) { cl_net.disconnectUnderWay = 0; }

// Returns 1 when leaving switched fs_game back and restarted the file system, otherwise 0, also
// when nothing was done. CL_Disconnect_f restarts the modules itself on 0. The order matters:
// whatever needs clc or the channel runs first, then the server is told, then the state is wiped.
static int CL_Disconnect(int showMainMenu) {
    if (!com_cl_running || !com_cl_running->integer || cl_net.disconnectUnderWay)
        return 0;
    cl_net.disconnectUnderWay = 1;
    // Pushed as soon as the flag is set, because the steps below can raise a drop. The later
    // returns must pop it before they clear the flag.
    const int cleanupDepth = Com_PushDropCleanup(CL_AbandonDisconnect, nullptr);

    // Recording, demo playback and downloads are closed while clc still describes them; the memset
    // below would lose their state.
    if (clc.demoRecording)
        CL_StopRecording();
    CL_CloseDemoFile();   // a drop in the middle of playback leaves no file open
    CL_AbortDownload();
    Cvar_Set("cl_downloadName", "");
    if (CL_VideoRecording()) {
        cls.frameCount++;
        SCR_UpdateScreen();
        CL_CloseAVI();
    }
    // The cgame stops before CL_ClearLevel wipes the level data it reads.
    if (cgvm)
        CL_StopCGame();
    SCR_StopCinematic();
    Snd_StopAllSounds();
    Key_ReleaseAllKeys();
    if (showMainMenu && uivm)
        CL_UISetActiveMenu(UIMENU_NONE);
    // The server's pack restrictions end with the connection, or the next server or a local game
    // would inherit them.
    if (FS_Initialized()) {
        FS_SetPureList("", "");
        FS_SetReferencedPaks("", "");
        FS_ClearPakReferences(7);
    }
    // CL_ParseGamestate sets this flag around its file system restart. A disconnect arriving in
    // that window stops here: the server is not told and clc, the level and the state survive, so
    // the connection can continue in the new game folder.
    if (cls.gameDirRestartPending) {
        cls.gameDirRestartPending = 0;
        Com_PopDropCleanup(cleanupDepth);
        cl_net.disconnectUnderWay = 0;
        return 0;
    }
    // Nothing can resend the command once clc is zeroed, so three packets go out at once to ride
    // out the loss of one or two.
    if (cls.state >= CA_CONNECTED) {
        CL_QueueReliableCommandExt("disconnect", 1);
        CL_SendPacketNow();
        CL_SendPacketNow();
        CL_SendPacketNow();
    }
    // Saved because the memset clears it and FS_ConditionalRestart still needs it.
    int checksumFeed = clc.checksumFeed;
    CL_ClearLevel();
    // Clears the address, challenge, sequences and demo flags together. Callers that start a new
    // connection must fill in clc after CL_Disconnect, not before.
    memset(&clc, 0, sizeof(clc));
    cls.state = CA_DISCONNECTED;
    // Cheats are open while no server is in charge. CL_ApplySystemInfo resets the cheat cvars
    // again when a server sends sv_cheats as 0.
    Cvar_Set("sv_cheats", "1");
    Cmd_RemoveVMCommands();

    int restarted = 0;
    // The flag works once. oldGameSet stays set here, so a client that goes from server A to
    // server B still returns to the folder it had before A.
    if (cl_noGameRestart) {
        cl_noGameRestart = 0;
    } else if (cls.oldGameSet) {
        cls.oldGameSet = 0;
        Cvar_Set("fs_game", cls.oldGame);
        if (FS_Initialized()) {
            FS_ConditionalRestart(checksumFeed, true);
            restarted = 1;
        }
    }
    Com_PopDropCleanup(cleanupDepth);
    cl_net.disconnectUnderWay = 0;
    return restarted;
}

void CL_DisconnectFromServer(int showMainMenu) { CL_Disconnect(showMainMenu); }

// Takes one of two paths: a fresh connection to the local server, or, when the client is already
// on it, a step back to CA_CONNECTED that keeps the channel and waits for the new gamestate.
void CL_PrepareLocalMapLoad(void) {
    // A dedicated process has no client to connect, so the console simply keeps the keys.
    if (com_dedicated && com_dedicated->integer) {
        cls.state = CA_DISCONNECTED;
        Key_SetCatcherMask(KEYCATCH_CONSOLE);
        return;
    }
    if (!com_cl_running || !com_cl_running->integer)
        return;
    Con_HideConsole();
    Key_SetCatcherMask(0);
    if (cls.state < CA_CONNECTED || Y_stricmp(cls.servername, "localhost")) {
        Cvar_Set("nextmap", "");
        CL_Disconnect(1);
        // Name, state and address are set after CL_Disconnect, which resets them. Starting at
        // CA_CHALLENGING skips the getchallenge round for the in-process server.
        Y_strncpyz(cls.servername, "localhost", sizeof(cls.servername));
        cls.state = CA_CHALLENGING;
        Key_SetCatcherMask(0);
        cls.frameCount++;
        SCR_UpdateScreen();
        // Makes the connect packet due immediately: even at realtime 0 the difference is 3000,
        // which is not below the timeout. The address must be filled in before the call that sends
        // it.
        clc.connectTime = -RETRANSMIT_TIMEOUT;
        NET_StringToAdr(cls.servername, &clc.serverAddress, NA_UNSPEC);
        CL_CheckConnectResend();
    } else {
        cls.updateInfoString[0] = '\0';
        clc.serverMessage[0] = '\0';
        // The old level's config strings are dropped so that nothing reads them before the new
        // gamestate arrives.
        memset(&cl.gameState, 0, sizeof(cl.gameState));
        cls.state = CA_CONNECTED;
        cls.frameCount++;
        clc.lastPacketSentTime = -9999;
        SCR_UpdateScreen();
    }
}

// [SECTION] commands

static void CL_Connect_f(void) {
    int argc = Cmd_ArgumentCount();
    if (argc != 2 && argc != 3) {
        Com_Print("usage: connect [-4|-6] server\n");
        return;
    }
    NetAddressType family = NA_UNSPEC;
    const char *familySwitch = "";
    if (argc == 3) {
        // An unknown switch only earns a warning; the connection goes on with the address family
        // left open.
        const char *s = Cmd_Argument(1);
        if (!strcmp(s, "-4"))
            family = NA_IP, familySwitch = "-4";
        else if (!strcmp(s, "-6"))
            family = NA_IP6, familySwitch = "-6";
        else
            Com_Print("warning: only -4 or -6 as address type understood.\n");
    }
    char server[MAX_SERVER_NAME];
    const char *text = Cmd_Argument(argc - 1);
    if (!Y_strnicmp(text, "tolvak:/", 8))
        text += 8;
    while (*text == '/')
        text++;
    Y_strncpyz(server, text, sizeof(server));
    int length = (int)strlen(server);
    if (length > 0 && server[length - 1] == '/')
        server[--length] = '\0';
    if (!server[0])
        return;

    NetAddress address;
    // Resolved before anything is torn down, so a mistyped name leaves the current connection and
    // the "reconnect" arguments as they were.
    if (!NET_StringToAdr(server, &address, family)) {
        Com_Print("^3Bad server address - %s\n", server);
        return;
    }
    // The quotes keep the address a single argument when CL_Reconnect_f feeds it back: "connect -4
    // localhost" is stored as -4 "localhost".
    if (familySwitch[0])
        Com_sprintf(cl_net.reconnectArgs, sizeof(cl_net.reconnectArgs), "%s \"%s\"", familySwitch, server);
    else
        Com_sprintf(cl_net.reconnectArgs, sizeof(cl_net.reconnectArgs), "\"%s\"", server);

    Cvar_Set("ui_singlePlayerActive", "0");
    clc.serverMessage[0] = '\0';
    // A local server is shut down when the client leaves it for another address, but not when it
    // connects to "localhost".
    if (CL_InProcessServer() && strcmp(server, "localhost"))
        com_hooks.localServerQuit("Server quit");
    Cvar_Set("sv_killserver", "1");

    // The next server names its own fs_game in the systeminfo, so leaving must not switch back to
    // the old folder first.
    cl_noGameRestart = 1;
    CL_Disconnect(1);
    Con_HideConsole();

    Y_strncpyz(cls.servername, server, sizeof(cls.servername));
    // Copied from the local variable now, because CL_Disconnect has just zeroed clc.
    clc.serverAddress = address;
    Com_Print("%s resolved to %s\n", cls.servername, NET_AdrToStringWithPort(&clc.serverAddress));
    // Loopback needs no challenge round. For another address a random number goes out with
    // getchallenge, and CL_ChallengeResponse uses its echo to match the reply to this attempt.
    if (NET_IsLoopbackAdr(&clc.serverAddress)) {
        cls.state = CA_CHALLENGING;
    } else {
        cls.state = CA_CONNECTING;
        Com_RandomBytes((unsigned char *)&clc.challenge, sizeof(clc.challenge));
    }
    Key_SetCatcherMask(0);
    // Far enough in the past that the next CL_CheckConnectResend sends at once instead of waiting
    // 3000 ms.
    clc.connectTime = -99999;
    clc.connectPacketCount = 0;
    Cvar_Set("cl_currentServerAddress", server);
}

// Does nothing until a "connect" has resolved an address; CL_PrepareLocalMapLoad does not record
// one. Going through the command buffer makes it a full "connect", teardown included.
static void CL_Reconnect_f(void) {
    if (!cl_net.reconnectArgs[0])
        return;
    Cvar_Set("ui_singlePlayerActive", "0");
    Cbuf_AddText(Com_TempFormat("connect %s\n", cl_net.reconnectArgs));
}

static void CL_Disconnect_f(void) {
    SCR_StopCinematic();
    Cvar_Set("ui_singlePlayerActive", "0");
    if (cls.state == CA_DISCONNECTED || cls.state == CA_CINEMATIC)
        return;
    // The command can come from inside a module. Stopping that module here would pull it away
    // beneath its own call, so the error path unwinds first and disconnects afterwards.
    if (VM_IsRunning(uivm) || VM_IsRunning(cgvm))
        Com_Error(ERROR_DISCONNECT, "Disconnected from server");
    clc.serverMessage[0] = '\0';
    if (CL_InProcessServer()) {
        com_hooks.localServerQuit("Disconnected from server");
    } else {
        Com_Print("Disconnected from %s\n", cls.servername);
    }
    Cvar_Set("com_errorMessage", "");
    // A result of 1 means the file system restart has been done, and the modules are not restarted
    // a second time. The main menu is opened last, once the UI is back.
    if (!CL_Disconnect(0))
        CL_RestartModules();
    CL_UISetActiveMenu(UIMENU_MAIN);
}

static void CL_Rcon_f(void) {
    const char *password = Cvar_StringValue("rconPassword");
    if (!password[0]) {
        Com_Print("You must set 'rconpassword' before\nissuing an rcon command.\n");
        return;
    }
    // A quote cannot be carried inside the quoted form: the server would read a
    // different password and command.
    if (strchr(password, '"')) {
        Com_Print("rconPassword contains '\"' and cannot be sent.\n");
        return;
    }
    NetAddress to;
    // A connected client sends to its own server and ignores rconAddress.
    if (cls.state >= CA_CONNECTED) {
        to = clc.netchan.remoteAddress;
    } else {
        const char *address = Cvar_StringValue("rconAddress");
        if (!address[0]) {
            Com_Print("You must either be connected,\nor set the 'rconAddress' cvar\nto issue rcon commands\n");
            return;
        }
        if (!NET_StringToAdr(address, &to, NA_UNSPEC))
            return;
    }
    // Stored before sending, so that the "print" reply passes CL_FromServerOrRcon.
    cl_net.rconAddress = to;
    const char *line = Cmd_CommandText();
    int length = (int)strlen(line);
    // Skips the 5 characters of "rcon " in the raw line, which keeps the quotes of the remote
    // command: "rcon status" gives "status", and a bare "rcon" gives an empty string.
    const char *rest = length > 5 ? line + 5 : "";
    static char packet[MAX_PACKETLEN + 8];
    // Four 0xff bytes mark a connectionless packet, the same mark CL_HandlePacket tests for.
    packet[0] = packet[1] = packet[2] = packet[3] = (char)0xff;
    // A password with a space is quoted so that the server reads it as one argument.
    int n = Com_sprintf(packet + 4, sizeof(packet) - 4, strchr(password, ' ') ? "rcon \"%s\" %s" : "rcon %s %s",
                        password, rest);
    // The length counts the 4 marker bytes, the text and its terminator.
    NET_SendPacket(NS_CLIENT, 4 + n + 1, packet, &to);
}

// Unlike CL_ForwardUnknownCommand, which forwards from CA_CONNECTED on, this requires CA_ACTIVE.
// It also sends names that exist as local commands.
static void CL_ForwardCmd_f(void) {
    if (cls.state != CA_ACTIVE || clc.demoPlaying) {
        Com_Print("Not connected to a server.\n");
        return;
    }
    if (Cmd_ArgumentCount() < 2 || !strcmp(Cmd_Argument(1), "userinfo"))
        return;
    CL_QueueReliableCommand(Cmd_ArgumentsFrom(1));
}

struct NetCommand {
    const char     *name;
    CommandFunction function;
};
// One table drives both registration and removal, so a new entry needs no second edit.
static const NetCommand cl_netCommands[] = {
    {"connect", CL_Connect_f},       {"reconnect", CL_Reconnect_f}, {"disconnect", CL_Disconnect_f},
    {"rcon", CL_Rcon_f},             {"cmd", CL_ForwardCmd_f},
};

void CL_InitNetCommands(void) {
    for (const NetCommand &c : cl_netCommands)
        Cmd_AddCommand(c.name, c.function);
    Cvar_Get("cl_currentServerAddress", "", CVAR_ROM);
    Cvar_Get("ui_singlePlayerActive", "0", 0);
    Cvar_Get("cl_downloadName", "", CVAR_ROM);
}

void CL_ShutdownNetCommands(void) {
    for (const NetCommand &c : cl_netCommands)
        Cmd_RemoveCommand(c.name);
}

// [SECTION] packets

void CL_CheckConnectResend(void) {
    // The handshake moves by state: CA_CONNECTING repeats getchallenge until CL_ChallengeResponse
    // moves on to CA_CHALLENGING, which repeats connect until CL_ConnectResponse sets
    // CA_CONNECTED. Outside these two states nothing is sent.
    if (clc.demoPlaying || (cls.state != CA_CONNECTING && cls.state != CA_CHALLENGING))
        return;
    if (cls.realtime - clc.connectTime < RETRANSMIT_TIMEOUT)
        return;
    clc.connectPacketCount++;
    clc.connectTime = cls.realtime;

    if (cls.state == CA_CONNECTING) {
        NET_OutOfBandPrint(NS_CLIENT, &clc.serverAddress, "getchallenge %d", clc.challenge);
        return;
    }
    static char info[MAX_INFO_STRING * 2];
    int truncated = 0;
    Y_strncpyz(info, Cvar_InfoString(CVAR_USERINFO, &truncated), sizeof(info));
    int dropped = 0;
    // A long userinfo gives up these two keys first, to make room for the protocol, port and
    // challenge that the server needs.
    if ((int)strlen(info) > MAX_INFO_STRING - 77) {
        dropped |= Info_RemoveKey(info, "xp_name");
        dropped |= Info_RemoveKey(info, "xp_country");
    }
    constexpr int limit = MAX_INFO_STRING - 12;   // 1011 characters and the terminator
    // Measured before the connection keys are added, so it reports the user's own settings being
    // too long.
    bool oversize = (int)strlen(info) > limit - 1 || truncated;
    bool ok = Info_SetValueForKey(info, limit, "protocol", clc.legacy ? "68" : "71");
    // The call stands left of && so that it still runs after an earlier key failed; swapped, one
    // failure would leave out the rest.
    ok = Info_SetValueForKey(info, limit, "yport", Com_TempFormat("%i", Cvar_IntegerValue("net_yport"))) && ok;
    ok = Info_SetValueForKey(info, limit, "challenge", Com_TempFormat("%i", clc.challenge)) && ok;
    // The result is ignored because the connection does not depend on this key.
    Info_SetValueForKey(info, limit, "client", ENGINE_VERSION);
    if (oversize || !ok)
        Com_Print("^3WARNING: oversize userinfo, you might be not able to join remote server!\n");

    static char data[MAX_INFO_STRING * 2 + 16];
    int length = Com_sprintf(data, sizeof(data), "connect \"%s\"", info);
    NET_OutOfBandCompress(NS_CLIENT, &clc.serverAddress, (const uint8_t *)data, length);
    // The modified flag marks userinfo the server still lacks. It is cleared when the complete
    // string went out in this packet and kept set when keys were dropped or did not fit.
    if (dropped || oversize || !ok)
        Cvar_ModifiedFlags |= CVAR_USERINFO;
    else
        Cvar_ModifiedFlags &= ~CVAR_USERINFO;
}

static bool CL_FromServerOrRcon(const NetAddress *from) {
    return NET_CompareAdr(from, &clc.serverAddress) ||
           (cl_net.rconAddress.type != NA_BAD && NET_CompareAdr(from, &cl_net.rconAddress));
}

static void CL_ChallengeResponse(const NetAddress *from) {
    // Once the state has moved on, a late or repeated reply must not replace the agreed challenge.
    if (cls.state != CA_CONNECTING) {
        Com_DeveloperPrint("Unwanted challenge response received. Ignored.\n");
        return;
    }
    const char *protocolText = Cmd_Argument(3);
    // A reply without a protocol argument counts as legacy, and so does an unknown protocol
    // number, after a warning.
    int legacy = 1;
    if (protocolText[0]) {
        int protocol = atoi(protocolText);
        if (protocol == PROTOCOL_VERSION) {
            legacy = 0;
        } else if (protocol != PROTOCOL_LEGACY) {
            Com_Print("^3Warning: Server reports protocol version %d, we have %d. Trying legacy protocol %d.\n",
                      protocol, PROTOCOL_VERSION, PROTOCOL_LEGACY);
        }
    }
    int clientChallenge = atoi(Cmd_Argument(2));
    // A legacy reply passes if either the address or the echoed challenge matches, so one from
    // another address is accepted when it echoes our number. Other servers must echo it whatever
    // the address.
    if (legacy) {
        if (!NET_CompareAdr(from, &clc.serverAddress) && clientChallenge != clc.challenge) {
            Com_DeveloperPrint("Challenge response received from unexpected source. Ignored.\n");
            return;
        }
    } else if (clientChallenge != clc.challenge) {
        Com_Print("Bad challenge for challengeResponse. Ignored.\n");
        return;
    }
    clc.legacy = legacy;
    cls.state = CA_CHALLENGING;
    // The server's number replaces our random one, so this has to follow the checks above. The
    // connect packet, the channel and the legacy key use it from here on.
    clc.challenge = atoi(Cmd_Argument(1));
    clc.connectTime = -99999;
    clc.connectPacketCount = 0;
    // The server may have answered from a different address than the one asked; later packets go
    // to the one that replied.
    clc.serverAddress = *from;
    Com_DeveloperPrint("challengeResponse: %d\n", clc.challenge);
    clc.lastPacketTime = cls.realtime;
}

static void CL_ConnectResponse(const NetAddress *from) {
    // The connect packet is resent, so a second answer can arrive. Setting the channel up again
    // would reset its sequence numbers in mid-connection.
    if (cls.state >= CA_CONNECTED) {
        Com_Print("Dup connect received. Ignored.\n");
        return;
    }
    if (cls.state != CA_CHALLENGING) {
        Com_Print("connectResponse packet while not connecting. Ignored.\n");
        return;
    }
    if (!NET_CompareAdr(from, &clc.serverAddress)) {
        Com_Print("connectResponse from wrong address. Ignored.\n");
        return;
    }
    // Legacy servers are held to the state and address checks alone; others must repeat the
    // challenge.
    if (!clc.legacy) {
        const char *challenge = Cmd_Argument(1);
        if (!challenge[0]) {
            Com_Print("Bad connectResponse received. Ignored.\n");
            return;
        }
        if (atoi(challenge) != clc.challenge) {
            Com_Print("ConnectResponse with bad challenge received. Ignored.\n");
            return;
        }
    }
    // Uses the same net_yport and challenge that the connect packet announced.
    Netchan_Setup(NS_CLIENT, &clc.netchan, from, Cvar_IntegerValue("net_yport"), clc.challenge, clc.legacy != 0);
    cls.state = CA_CONNECTED;
    clc.lastPacketSentTime = -9999;
    clc.lastPacketTime = cls.realtime;
}

static void CL_ConnectionlessPacket(const NetAddress *from, msg_t *msg) {
    // Connectionless text is read raw, without the bit coding of server messages. The long skips
    // the four marker bytes, and the read position then stays after the first line for handlers
    // that need the rest.
    MSG_BeginReadingRaw(msg);
    MSG_ReadLong(msg);
    static char line[MAX_STRING_CHARS];
    Y_strncpyz(line, MSG_ReadStringLine(msg), sizeof(line));
    Cmd_Tokenize(line);
    if (com_developer && com_developer->integer)
        Com_Print("CL packet %s: %s\n", NET_AdrToStringWithPort(from), line);
    const char *c = Cmd_Argument(0);

    if (!Y_stricmp(c, "challengeResponse")) {
        CL_ChallengeResponse(from);
    } else if (!Y_stricmp(c, "connectResponse")) {
        CL_ConnectResponse(from);
    } else if (!Y_stricmp(c, "infoResponse") || !Y_stricmp(c, "statusResponse")) {
        CL_ServerBrowserPacket(from, msg, c);
    } else if (!Y_stricmp(c, "echo")) {
        if (!CL_FromServerOrRcon(from))
            return;
        NET_OutOfBandPrint(NS_CLIENT, from, "%s", Cmd_Argument(1));
        // A packet from the server postpones the timeout; one from a separate rcon address says
        // nothing about the connection.
        if (NET_CompareAdr(from, &clc.serverAddress))
            clc.lastPacketTime = cls.realtime;
    } else if (!Y_stricmp(c, "motd")) {
        return;
    } else if (!Y_stricmp(c, "print")) {
        if (!CL_FromServerOrRcon(from))
            return;
        Y_strncpyz(clc.serverMessage, MSG_ReadString(msg), sizeof(clc.serverMessage));
        Com_Print("%s", clc.serverMessage);
        if (NET_CompareAdr(from, &clc.serverAddress))
            clc.lastPacketTime = cls.realtime;
    } else if (!strncmp(c, "getserversResponse", 18) || !strncmp(c, "getserversExtResponse", 21)) {
        // Matched by prefix because binary server entries may follow the name directly, without a
        // space.
        CL_ServerBrowserPacket(from, msg, c);
    } else {
        Com_DeveloperPrint("Unknown connectionless packet command.\n");
    }
}

void CL_HandlePacket(const NetAddress *from, msg_t *msg) {
    if (msg->cursize < 5) {
        Com_DeveloperPrint("%s: Runt packet\n", NET_AdrToStringWithPort(from));
        return;
    }
    // A sequenced packet starts with its sequence number, so this bit pattern is reserved for
    // connectionless packets.
    if (msg->data[0] == 0xff && msg->data[1] == 0xff && msg->data[2] == 0xff && msg->data[3] == 0xff) {
        CL_ConnectionlessPacket(from, msg);
        return;
    }
    // Before CA_CONNECTED the channel has not been set up, and its address and sequences mean
    // nothing.
    if (cls.state < CA_CONNECTED)
        return;
    if (!NET_CompareAdr(from, &clc.netchan.remoteAddress)) {
        Com_DeveloperPrint("%s:sequenced packet without connection\n", NET_AdrToStringWithPort(from));
        return;
    }
    if (!CL_Netchan_Process(&clc.netchan, msg))
        return;
    // Taken before parsing moves the read position; the demo writer needs to know where the
    // channel header ends.
    int headerBytes = msg->readcount;
    clc.serverMessageSequence = (int32_t)((uint32_t)msg->data[0] | (uint32_t)msg->data[1] << 8 |
                                          (uint32_t)msg->data[2] << 16 | (uint32_t)msg->data[3] << 24);
    clc.lastPacketTime = cls.realtime;
    CL_ParseServerMessage(msg);
    // Written after parsing on purpose: CL_ParseSnapshot clears demoWaiting on a full snapshot, so
    // that very message becomes the first snapshot recorded.
    if (clc.demoRecording && !clc.demoPlaying && !clc.demoWaiting)
        CL_WriteDemoMessage(msg, headerBytes);
}
