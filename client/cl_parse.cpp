// The client's half of the server-to-client stream: its side of the channel (with
// the payload key of legacy servers), the parse of each server message, the
// gamestate, the systeminfo and the delta-coded snapshots. The cgame module reads
// the results through cl_cgame.cpp.
//
// [SECTION] channel: CL_Netchan_Transmit CL_Netchan_Process
// [SECTION] systeminfo: CL_ApplySystemInfo CL_GameDirRestartPending
// [SECTION] gamestate: CL_ParseGamestate
// [SECTION] snapshots: CL_ParsePacketEntities CL_ParseSnapshot
// [SECTION] messages: CL_ParseServerMessage
#include "client/cl_local.h"

#include "filesystem/filesystem.h"

#include <stdlib.h>
#include <string.h>

// Indexed by the command byte, so the order must follow the svc_ numbers. CL_ParseServerMessage
// checks the range before it looks a name up.
const char *const svc_strings[11] = {
    "svc_bad",          "svc_nop",      "svc_gamestate", "svc_configstring", "svc_baseline", "svc_serverCommand",
    "svc_download",     "svc_snapshot", "svc_EOF",       "svc_voipSpeex",    "svc_voipOpus",
};

static int CL_ShowNet(void) { return Cvar_IntegerValue("cl_shownet"); }

static void CL_ShowNetLine(msg_t *msg, const char *text) {
    // The command byte has just been read, so readcount - 1 is its own offset.
    if (CL_ShowNet() >= 2)
        Com_Print("%3i:%s\n", msg->readcount - 1, text);
}

// Returns an empty string for a bad index or an unset entry, so callers need no null test. The
// pointer leads into cl.gameState and its text changes with the next gamestate.
const char *CL_ConfigString(int index) {
    if (index < 0 || index >= MAX_CONFIGSTRINGS)
        return "";
    int offset = cl.gameState.stringOffsets[index];
    if (offset <= 0 || offset >= MAX_GAMESTATE_CHARS)
        return "";
    return cl.gameState.stringData + offset;
}

// [SECTION] channel


// Reads count 32-bit values in the message's bit coding from byte offset on (they
// are not byte-aligned), leaving the read position where it was.
static void CL_PeekLongs(msg_t *msg, int offset, int32_t *values, int count) {
    // Position and mode are saved because the caller goes on using the message. With oob off,
    // MSG_ReadLong decodes the bit coding, and the bit position has to agree with the byte offset:
    // byte 12 is bit 96.
    int readcount = msg->readcount, bit = msg->bit;
    bool oob = msg->oob;
    msg->oob = false;
    msg->readcount = offset;
    msg->bit = offset * 8;
    for (int i = 0; i < count; i++)
        values[i] = MSG_ReadLong(msg);
    msg->readcount = readcount, msg->bit = bit, msg->oob = oob;
}

// Closes the message, applies the legacy key where needed and sends it in full. The key comes
// last, because it depends on values already written at the front of the message.
void CL_Netchan_Transmit(NetChannel *chan, msg_t *msg) {
    MSG_WriteByte(msg, clc_EOF);
    if (msg->overflowed) {
        // Stepping back to CA_CONNECTING keeps the disconnect that follows the error from sending
        // its own packets through this function again.
        if (cls.state >= CA_CONNECTED && cls.state != CA_CINEMATIC)
            cls.state = CA_CONNECTING;
        Com_Error(ERROR_DROP, "%s: message overflowed", "CL_Netchan_Transmit");
    }
    // The first 12 bytes stay unkeyed, since the receiver derives the key from the values at the
    // front. A message no longer than that has nothing to key.
    if (clc.legacy && msg->cursize > 12) {
        int32_t head[3];   // server identifier, message and command acknowledgements
        CL_PeekLongs(msg, 0, head, 3);
        // Only the low 8 bits count. Server id 10, message 300 and challenge 5 give 10 ^ 300 ^ 5 =
        // 291, and 291 & 255 = 35.
        int key = (head[0] ^ head[1] ^ clc.challenge) & 255;
        // The acknowledged server command is a text both ends hold, so it serves as the second
        // part of the key. CL_ParseCommandString keeps it in this same slot.
        Netchan_ApplyLegacyKey(msg->data, 12, msg->cursize, key,
                           clc.serverCommands[head[2] & (MAX_RELIABLE_COMMANDS - 1)]);
    }
    Netchan_Transmit(chan, msg->cursize, msg->data);
    // A message too long for one packet is sent out completely here, so no fragments are left for
    // the next message to run into.
    while (chan->unsentFragments) {
        Com_DeveloperPrint("^3%s: unsent fragments\n", "CL_Netchan_Transmit");
        Netchan_SendFragment(chan);
    }
}

// Returns 0 when there is nothing to parse yet or the channel rejected the packet. On 1 the read
// position still stands just after the channel header, which CL_HandlePacket relies on.
int CL_Netchan_Process(NetChannel *chan, msg_t *msg) {
    if (!Netchan_Process(chan, msg))
        return 0;
    if (!clc.legacy)
        return 1;
    int header = msg->readcount;
    // The 4 bytes after the header are left plain; without more behind them there is nothing to
    // decode.
    if (msg->cursize - header <= 4)
        return 1;
    int32_t reliableAcknowledge;
    CL_PeekLongs(msg, header, &reliableAcknowledge, 1);
    int sequence = (int32_t)((uint32_t)msg->data[0] | (uint32_t)msg->data[1] << 8 | (uint32_t)msg->data[2] << 16 |
                             (uint32_t)msg->data[3] << 24);
    // The incoming key uses the packet's sequence number, unlike the outgoing one, which mixes in
    // the server id and the message acknowledgement.
    int key = (clc.challenge ^ sequence) & 255;
    // The text is the client's own command that the server last acknowledged, taken from the ring
    // that CL_QueueReliableCommandExt fills.
    Netchan_ApplyLegacyKey(msg->data, header + 4, msg->cursize, key,
                       clc.reliableCommands[reliableAcknowledge & (MAX_RELIABLE_COMMANDS - 1)]);
    return 1;
}

// [SECTION] systeminfo

int CL_GameDirRestartPending(void) { return cls.gameDirRestartPending && !Com_ErrorEntered(); }

// The base game's nine packs, which a file system without a game folder requires.
static bool CL_BaseGameInstalled(void) {
    // One missing pack is enough to fail.
    for (int n = 0; n < 9; n++)
        if (!FS_SV_FileExists(Com_TempFormat("%s/pak%d.pk3", FS_GetBaseGameDir(), n)))
            return false;
    return true;
}

// Applies the server's settings in a fixed order: server id, game folder, cheats, pack lists, then
// the remaining cvars. fromGamestate tells it that the caller will handle a changed game folder
// itself.
void CL_ApplySystemInfo(int fromGamestate) {
    const char *systemInfo = CL_ConfigString(CS_SYSTEMINFO);
    cl.serverId = atoi(Info_ValueForKey(systemInfo, "sv_serverid"));
    // A demo needs the server id, but playing one must not alter the user's cvars or file system.
    if (clc.demoPlaying)
        return;
    clc.pure = atoi(Info_ValueForKey(systemInfo, "sv_pure"));

    const char *game = Info_ValueForKey(systemInfo, "fs_game");
    // Without a game folder the file system insists on the base game's packs and
    // ends the program when they are missing: a server must not be able to do that.
    if (!game[0] && Cvar_StringValue("fs_game")[0] && !CL_BaseGameInstalled())
        Com_Error(ERROR_DROP, "Server runs the base game, whose packs are not installed");
    // An invalid folder name is reported and fs_game keeps its value; the rest of the systeminfo
    // is still applied.
    if (game[0] && FS_InvalidGameDir(game))
        Com_Print("^3WARNING: Server sent invalid fs_game value %s\n", game);
    else
        Cvar_Set("fs_game", game);
    ConsoleVariable *fsGame = Cvar_Find("fs_game");
    // The folder has to be switched before pack lists and cvars make sense, so the gamestate call
    // ends here and CL_ParseGamestate does the restart. A call with fromGamestate 0 goes on.
    if (fromGamestate && fsGame && fsGame->modified)
        return;
    // The restart under way already covers this change; leaving the mark would ask for another
    // one.
    if (CL_GameDirRestartPending() && fsGame)
        fsGame->modified = 0;

    clc.cheats = atoi(Info_ValueForKey(systemInfo, "sv_cheats"));
    if (!clc.cheats)
        Cvar_ResetCheats();

    // With the server in the same process both sides share one file system, so there is no pack
    // list to enforce.
    if (com_sv_running && com_sv_running->integer) {
        FS_SetPureList("", "");
        FS_SetReferencedPaks("", "");
    } else {
        // Info_ValueForKey keeps two results: copy the first of each pair.
        static char sums[BIG_INFO_STRING];
        Y_strncpyz(sums, Info_ValueForKey(systemInfo, "sv_paks"), sizeof(sums));
        FS_SetPureList(sums, Info_ValueForKey(systemInfo, "sv_pakNames"));
        Y_strncpyz(sums, Info_ValueForKey(systemInfo, "sv_referencedPaks"), sizeof(sums));
        FS_SetReferencedPaks(sums, Info_ValueForKey(systemInfo, "sv_referencedPakNames"));
    }

    // The general loop must not touch these keys. The game folder and pack lists, for instance,
    // have been applied above with their own checks.
    static const char *const skipped[] = {"sv_pure",   "sv_serverid",       "sv_fps",
                                          "sv_paks",   "sv_pakNames",       "sv_referencedPaks",
                                          "sv_referencedPakNames", "fs_game"};
    static char key[BIG_INFO_STRING], value[BIG_INFO_STRING];
    const char *cursor = systemInfo;
    while ((cursor = Info_NextPair(cursor, key, sizeof(key), value, sizeof(value))) != nullptr && key[0]) {
        bool skip = false;
        for (const char *s : skipped)
            skip = skip || !Y_stricmp(key, s);
        if (skip)
            continue;
        ConsoleVariable *cvar = Cvar_Find(key);
        // A cvar the client does not know is created read-only and marked as server-created. That
        // mark lets a later systeminfo change it through the flag test below.
        if (!cvar) {
            if (Cvar_ValidName(key))
                Cvar_Get(key, value, CVAR_SERVER_CREATED | CVAR_ROM);
            continue;
        }
        uint32_t flags = Cvar_GetFlags(key);
        // An existing cvar may be changed if it is a systeminfo cvar, was created by a server or
        // the user, or is one of three movement settings. The rest belong to the client, and the
        // attempt is only reported.
        if ((flags & (CVAR_SYSTEMINFO | CVAR_SERVER_CREATED | CVAR_USER_CREATED)) ||
            !Y_stricmp(key, "g_synchronousClients") || !Y_stricmp(key, "pmove_fixed") ||
            !Y_stricmp(key, "pmove_msec"))
            Cvar_SetRestricted(key, value);
        else
            Com_Print("^3WARNING: server is not allowed to set %s=%s\n", key, value);
    }
}

// [SECTION] gamestate

static void CL_ParseGamestate(msg_t *msg) {
    Con_HideConsole();
    // Baselines are sent as differences from an all-zero entity.
    static const entityState nullState = {};
    clc.connectPacketCount = 0;
    Cvar_Set("com_errorMessage", "");
    // Wipes the old level in cl: config strings, baselines and snapshots. The command rings are in
    // clc and survive, so the loop below has to deal with them.
    CL_ClearLevel();

    // Stored config string commands predate this gamestate, which already contains their result;
    // running them later would put old values back. CL_ParseCommandString clears the mark when a
    // slot gets a new command.
    for (int i = 0; i < MAX_RELIABLE_COMMANDS; i++) {
        const char *c = clc.serverCommands[i];
        if (!strncmp(c, "cs ", 3) || !strncmp(c, "bcs0 ", 5) || !strncmp(c, "bcs1 ", 5) || !strncmp(c, "bcs2 ", 5))
            clc.serverCommandIgnored[i] = 1;
    }
    clc.serverCommandSequence = MSG_ReadLong(msg);
    // Offset 0 stands for "not set" in CL_ConfigString, so the text starts at 1. A first string
    // "abc" lands at offset 1 and moves the count to 1 + 3 + 1 = 5.
    cl.gameState.dataCount = 1;
    for (;;) {
        int cmd = MSG_ReadByte(msg);
        if (cmd == svc_EOF)
            break;
        if (cmd == svc_configstring) {
            int index = MSG_ReadShort(msg);
            // Com_Error does not return, so the index is in range when it is used below.
            if (index < 0 || index >= MAX_CONFIGSTRINGS)
                Com_Error(ERROR_DROP, "configstring > MAX_CONFIGSTRINGS");
            const char *text = MSG_ReadBigString(msg);
            int length = (int)strlen(text);
            // The sum includes the terminator; a string that fills the buffer exactly is still
            // accepted.
            if (length + cl.gameState.dataCount + 1 > MAX_GAMESTATE_CHARS)
                Com_Error(ERROR_DROP, "MAX_GAMESTATE_CHARS exceeded: %i", length + cl.gameState.dataCount + 1);
            // If an index comes twice, the later text wins and the earlier bytes simply stay
            // unused in the buffer.
            cl.gameState.stringOffsets[index] = cl.gameState.dataCount;
            memcpy(cl.gameState.stringData + cl.gameState.dataCount, text, (size_t)length + 1);
            cl.gameState.dataCount += length + 1;
        } else if (cmd == svc_baseline) {
            int number = MSG_ReadBits(msg, GENTITYNUM_BITS);
            if (number < 0 || number >= MAX_GENTITIES)
                Com_Error(ERROR_DROP, "Baseline number out of range: %i", number);
            // CL_ParsePacketEntities uses the baseline as the starting point for an entity that
            // the old snapshot lacks.
            MSG_ReadDeltaEntity(msg, &nullState, &cl.entityBaselines[number], number);
            cl.baselineValid[number] = 1;
        } else {
            Com_Error(ERROR_DROP, "CL_ParseGamestate: bad command byte");
        }
    }
    // The mask records what one server message contained: 1 for a gamestate, 2 for a snapshot, 4
    // for a command.
    clc.eventMask |= 1;
    clc.clientNum = MSG_ReadLong(msg);
    clc.checksumFeed = MSG_ReadLong(msg);

    char oldGame[MAX_GAME_DIR];
    // Read before CL_ApplySystemInfo overwrites fs_game, as this is the folder to return to on
    // leaving.
    Cvar_StringValueToBuffer("fs_game", oldGame, sizeof(oldGame));

    const char *serverInfo = CL_ConfigString(CS_SERVERINFO);
    clc.serverAllowDownload = atoi(Info_ValueForKey(serverInfo, "sv_allowDownload"));
    Y_strncpyz(clc.serverDownloadUrl, Info_ValueForKey(serverInfo, "sv_dlURL"), sizeof(clc.serverDownloadUrl));
    int urlLength = (int)strlen(clc.serverDownloadUrl);
    if (urlLength > 0 && clc.serverDownloadUrl[urlLength - 1] == '/')
        clc.serverDownloadUrl[urlLength - 1] = '\0';

    CL_ApplySystemInfo(1);

    // A gamestate starts a new level, so an automatic recording of the previous one ends here.
    if (cl_autoRecordDemo && cl_autoRecordDemo->integer && clc.demoRecording && !clc.demoPlaying)
        CL_StopRecording();

    ConsoleVariable *fsGame = Cvar_Find("fs_game");
    bool gameChanged = fsGame && fsGame->modified;
    // The first folder is kept. Moving through several servers must not replace it with one that
    // another server chose.
    if (gameChanged && !cls.oldGameSet) {
        Y_strncpyz(cls.oldGame, oldGame, sizeof(cls.oldGame));
        cls.oldGameSet = 1;
    }
    // Raised only around the restart, so that a disconnect during it, in CL_Disconnect, keeps the
    // connection.
    cls.gameDirRestartPending = gameChanged ? 1 : 0;
    if (FS_Initialized())
        FS_ConditionalRestart(clc.checksumFeed, gameChanged);
    cls.gameDirRestartPending = 0;

    // Comes after the restart, so that packs are looked for in the game folder the server uses.
    CL_InitDownloads();
    Cvar_Set("cl_paused", "0");
}

// [SECTION] snapshots

static void CL_DeltaEntity(msg_t *msg, ReceivedSnapshot *frame, int number, const entityState *old, bool unchanged) {
    // Snapshots share one ring of entities. The slot is filled first and counted afterwards, so a
    // removed entity leaves its slot free for the next one.
    entityState *state = &cl.parseEntities[cl.parseEntitiesNum & (MAX_PARSE_ENTITIES - 1)];
    // Unchanged entities are copied too, because a snapshot finds its entities as one consecutive
    // run in the ring.
    if (unchanged)
        *state = *old;
    else
        MSG_ReadDeltaEntity(msg, old, state, number);
    // This number is how a delta says that the entity is gone.
    if (state->number == ENTITYNUM_NONE)
        return;
    cl.parseEntitiesNum++;
    frame->numEntities++;
}

// Merges two lists in ascending entity order. With old entities 3, 5 and 9 and a message naming 5
// and 7, 3 is copied, 5 is read against its old state, 7 against its baseline, and 9 is copied
// after the end marker.
static void CL_ParsePacketEntities(msg_t *msg, const ReceivedSnapshot *oldFrame, ReceivedSnapshot *newFrame) {
    newFrame->parseEntitiesNum = cl.parseEntitiesNum;
    newFrame->numEntities = 0;
    int oldIndex = 0, oldNumber;
    const entityState *oldState = nullptr;
    auto advance = [&]() {
        if (!oldFrame || oldIndex >= oldFrame->numEntities) {
            // A number above the range of entity numbers marks the end of the old list, or a
            // missing old frame, so the comparisons below need no special case.
            oldNumber = 99999;
        } else {
            oldState = &cl.parseEntities[(oldFrame->parseEntitiesNum + oldIndex) & (MAX_PARSE_ENTITIES - 1)];
            oldNumber = oldState->number;
        }
    };
    advance();
    int shownet = CL_ShowNet();
    for (;;) {
        int newNumber = MSG_ReadBits(msg, GENTITYNUM_BITS);
        if (newNumber == ENTITYNUM_NONE)
            break;
        // Checked inside the loop, since a cut-off message might not deliver the end marker.
        if (msg->readcount > msg->cursize)
            Com_Error(ERROR_DROP, "CL_ParsePacketEntities: end of message");
        // The message skipped these entities, which means they did not change.
        while (oldNumber < newNumber) {
            if (shownet == 3)
                Com_Print("%3i:  unchanged: %i\n", msg->readcount, oldNumber);
            CL_DeltaEntity(msg, newFrame, oldNumber, oldState, true);
            oldIndex++;
            advance();
        }
        if (oldNumber == newNumber) {
            if (shownet == 3)
                Com_Print("%3i:  delta: %i\n", msg->readcount, newNumber);
            CL_DeltaEntity(msg, newFrame, newNumber, oldState, false);
            oldIndex++;
            advance();
        } else {
            if (shownet == 3)
                Com_Print("%3i:  baseline: %i\n", msg->readcount, newNumber);
            CL_DeltaEntity(msg, newFrame, newNumber, &cl.entityBaselines[newNumber], false);
        }
    }
    // What remains of the old list lies beyond the last number sent and is carried over unchanged.
    while (oldNumber != 99999) {
        if (shownet == 3)
            Com_Print("%3i:  unchanged: %i\n", msg->readcount, oldNumber);
        CL_DeltaEntity(msg, newFrame, oldNumber, oldState, true);
        oldIndex++;
        advance();
    }
}

// Reads the snapshot to its end even when its base is unusable, because further commands can
// follow in the message; the result is thrown away afterwards.
static void CL_ParseSnapshot(msg_t *msg) {
    static ReceivedSnapshot newSnap;
    // The buffer is static and still holds the previous snapshot.
    memset(&newSnap, 0, sizeof(newSnap));
    // Ties the snapshot to the last server command received before it.
    newSnap.serverCommandNum = clc.serverCommandSequence;
    newSnap.serverTime = MSG_ReadLong(msg);
    Cvar_SetModified("cl_paused", 0);
    newSnap.messageNum = clc.serverMessageSequence;
    int deltaNum = MSG_ReadByte(msg);
    // The byte counts messages backwards: message 200 with a byte of 3 is based on 197, and 0
    // means a full snapshot.
    newSnap.deltaNum = deltaNum ? newSnap.messageNum - deltaNum : -1;
    newSnap.snapFlags = MSG_ReadByte(msg);

    const ReceivedSnapshot *old = nullptr;
    if (newSnap.deltaNum <= 0) {
        newSnap.valid = 1;
        // A demo has to begin with a snapshot that needs no earlier one, and this is such a
        // snapshot.
        clc.demoWaiting = 0;
    } else {
        old = &cl.snapshots[newSnap.deltaNum & PACKET_MASK];
        // The base must be valid, still be the message asked for, as the slot is reused, and have
        // its entities in the ring. The margin of 256 leaves room for the entities this snapshot
        // adds while the old ones are being read.
        if (!old->valid)
            Com_Print("Delta from invalid frame (not supposed to happen!).\n");
        else if (old->messageNum != newSnap.deltaNum)
            Com_Print("Delta frame too old.\n");
        else if (cl.parseEntitiesNum - old->parseEntitiesNum > MAX_PARSE_ENTITIES - 256)
            Com_Print("Delta parseEntitiesNum too old.\n");
        else
            newSnap.valid = 1;
    }

    int length = MSG_ReadByte(msg);
    // A failed read can give -1. The length is checked before it is used to fill the fixed
    // areamask array.
    if (length < 0 || length > (int)sizeof(newSnap.areamask))
        Com_Error(ERROR_DROP, "CL_ParseSnapshot: Invalid size %d for areamask", length);
    newSnap.areamaskLength = length;
    MSG_ReadData(msg, newSnap.areamask, length);

    if (CL_ShowNet() >= 2)
        Com_Print("%3i: playerstate\n", msg->readcount);
    static const playerState nullPs = {};
    // A full snapshot has no base, so the player state is read against zeros.
    MSG_ReadDeltaPlayerstate(msg, old ? &old->ps : &nullPs, &newSnap.ps);
    if (CL_ShowNet() >= 2)
        Com_Print("%3i: packet entities\n", msg->readcount);
    CL_ParsePacketEntities(msg, old, &newSnap);

    // Leaves cl.snap at the last good snapshot.
    if (!newSnap.valid)
        return;

    // Messages that were lost must not serve as a base, so their slots are invalidated: going from
    // 10 to 13 clears 11 and 12. After a long gap the start moves up, so that the loop goes round
    // the ring at most once.
    int oldMessageNum = cl.snap.messageNum + 1;
    if (newSnap.messageNum - oldMessageNum >= PACKET_BACKUP)
        oldMessageNum = newSnap.messageNum - (PACKET_BACKUP - 1);
    for (; oldMessageNum < newSnap.messageNum; oldMessageNum++)
        cl.snapshots[oldMessageNum & PACKET_MASK].valid = 0;

    cl.snap = newSnap;
    cl.snapPs = newSnap.ps;
    // Stays 999 when no packet in the ring matches.
    cl.snap.ping = 999;
    for (int i = 0; i < PACKET_BACKUP; i++) {
        // Walks back from the last packet sent to the newest one whose server time the server has
        // already processed. If that left at realtime 5000 and it is now 5050, the ping is 50.
        int packet = (clc.netchan.outgoingSequence - 1 - i) & PACKET_MASK;
        if (cl.snap.ps.commandTime >= cl.outPackets[packet].serverTime) {
            cl.snap.ping = cls.realtime - cl.outPackets[packet].realtime;
            break;
        }
    }
    // Stored after the ping is known, so the ring copy carries it as well.
    cl.snapshots[cl.snap.messageNum & PACKET_MASK] = cl.snap;
    if (CL_ShowNet() == 3)
        Com_Print("   snapshot:%i  delta:%i  ping:%i\n", cl.snap.messageNum, cl.snap.deltaNum, cl.snap.ping);
    cl.newSnapshots = 1;
    clc.eventMask |= 2;
}

// [SECTION] messages

static void CL_ParseCommandString(msg_t *msg) {
    int sequence = MSG_ReadLong(msg);
    const char *text = MSG_ReadString(msg);
    if (CL_ShowNet() > 2)
        Com_Print(" %3i(%3i) %s\n", sequence, clc.serverCommandSequence, text);
    // Reliable commands are repeated until acknowledged, so old ones come again. The text has been
    // read by now, which leaves the message at the next command.
    if (sequence - clc.serverCommandSequence <= 0)
        return;
    clc.serverCommandSequence = sequence;
    int slot = sequence & (MAX_RELIABLE_COMMANDS - 1);
    // CL_Netchan_Transmit uses this text as key material on legacy servers, so it is stored as
    // received.
    Y_strncpyz(clc.serverCommands[slot], text, MAX_STRING_CHARS);
    clc.serverCommandIgnored[slot] = 0;

    // Commands are otherwise left to the cgame. While a download runs without one, or the cgame is
    // only primed, the client itself must notice a "disconnect" or it would go on waiting for a
    // server that has left.
    bool clientLooks = (!cgvm && cls.state == CA_CONNECTED && clc.downloadFile) || (cgvm && cls.state == CA_PRIMED);
    if (clientLooks) {
        Cmd_Tokenize(text);
        if (!Y_stricmp(Cmd_Argument(0), "disconnect")) {
            if (Cmd_ArgumentCount() >= 2)
                Cvar_Set("com_errorMessage", Com_TempFormat("Server disconnected: %s", Cmd_Argument(1)));
            else
                Cvar_Set("com_errorMessage", "Server disconnected.");
            Com_Print("%s\n", Cvar_StringValue("com_errorMessage"));
            // Asked before disconnecting, because CL_Disconnect clears the pending flag. A pending
            // restart makes a separate module restart unnecessary.
            int restarted = CL_GameDirRestartPending();
            CL_DisconnectFromServer(1);
            if (!restarted)
                CL_RestartModules();
            return;
        }
    }
    clc.eventMask |= 4;
}

void CL_ParseServerMessage(msg_t *msg) {
    int shownet = CL_ShowNet();
    if (shownet == 1)
        Com_Print("%i ", msg->cursize);
    else if (shownet >= 2)
        Com_Print("------------------\n");

    clc.eventMask = 0;
    MSG_UseHuffman(msg);
    // The channel header was consumed as whole bytes, so the bit position has to be brought in
    // line before bit-coded reading starts.
    msg->bit = msg->readcount * 8;

    // Outside the last 64 commands either way, the count is taken as everything
    // acknowledged: a value ahead of the client would hide commands never sent.
    clc.reliableAcknowledge = MSG_ReadLong(msg);
    // At sequence 100, values from 36 to 100 are accepted; 35 or 101 becomes 100.
    if (clc.reliableAcknowledge < clc.reliableSequence - MAX_RELIABLE_COMMANDS ||
        clc.reliableAcknowledge > clc.reliableSequence)
        clc.reliableAcknowledge = clc.reliableSequence;

    for (;;) {
        // Tested before the next command byte is read, so a command that ran past the end is
        // caught here.
        if (msg->readcount > msg->cursize)
            Com_Error(ERROR_DROP, "CL_ParseServerMessage: read past end of server message");
        int cmd = MSG_ReadByte(msg);
        if (cmd == svc_EOF) {
            CL_ShowNetLine(msg, "END OF MESSAGE");
            break;
        }
        if (shownet >= 2) {
            if (cmd < 0 || cmd > svc_voipOpus)
                Com_Print("%3i:BAD CMD %i\n", msg->readcount - 1, cmd);
            else
                CL_ShowNetLine(msg, svc_strings[cmd]);
        }
        switch (cmd) {
        case svc_nop:
            break;
        case svc_gamestate:
            CL_ParseGamestate(msg);
            break;
        case svc_serverCommand:
            CL_ParseCommandString(msg);
            break;
        case svc_download:
            // In playback there is no download to continue, so the rest of the message is skipped.
            if (clc.demoPlaying)
                return;
            CL_ParseDownload(msg);
            break;
        case svc_snapshot:
            CL_ParseSnapshot(msg);
            break;
        case svc_voipSpeex:
        case svc_voipOpus:
            // Voice data is not decoded and the rest of the message is left unread; the flag notes
            // that such data occurred.
            clc.demoNotLegacy = 1;
            return;
        default:
            // An unknown command has no known length, so parsing cannot resume after it. Config
            // strings and baselines also end up here when they come outside a gamestate.
            Com_Error(ERROR_DROP, "CL_ParseServerMessage: Illegible server message");
        }
    }
}
