/*
 * Plays the client's side of a connection and records what the server sends. Packet is the way in:
 * it answers the handshake itself, then passes channel messages to the parsers, which update the
 * state and the snapshot ring. Commands are only queued by SendCommand and leave with the next
 * SendMove, which repeats them until the server acknowledges them. The sequence numbers and
 * command rings kept while parsing also form the keys for outgoing data, so received messages must
 * be handled in order and before the next send. The state moves from challenge to active and
 * decides which packets are accepted and sent.
 */
#include "probe.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// These numbers are the wire format, so they have to agree with the server's.
enum { SVC_NOP = 1, SVC_GAMESTATE = 2, SVC_CONFIGSTRING = 3, SVC_BASELINE = 4, SVC_SERVERCOMMAND = 5,
       SVC_DOWNLOAD = 6, SVC_SNAPSHOT = 7, SVC_EOF = 8 };
enum { CLC_MOVE = 2, CLC_MOVE_NODELTA = 3, CLC_CLIENTCOMMAND = 4, CLC_EOF = 5 };


std::string InfoValue(const std::string &info, const char *key) { return Info_ValueForKey(info.c_str(), key); }

}  // namespace

// One slot for each entity number, so the parsers can index by the number they read.
Probe::Probe() { baselines.resize(MAX_GENTITIES); }

// The text goes in as an argument, so a percent sign in it is not taken as a format.
void Probe::OutOfBand(const char *text) { NET_OutOfBandPrint(NS_CLIENT, &server, "%s", text); }

void Probe::Connect() {
    // Set before the request goes out, because Packet ignores a challengeResponse in any other
    // state.
    state = PROBE_CHALLENGING;
    OutOfBand("getchallenge 77");
}

void Probe::Packet(const NetAddress *from, msg_t *msg) {
    // Packets from other senders are dropped, as are those too short to hold the 4-byte marker
    // read next.
    if (!NET_CompareAdr(from, &server) || msg->cursize < 4)
        return;
    int32_t marker;
    memcpy(&marker, msg->data, 4);
    if (marker == -1) {
        MSG_BeginReadingRaw(msg);
        MSG_ReadLong(msg);
        std::string line = MSG_ReadStringLine(msg);
        Cmd_Tokenize(line.c_str());
        std::string word = Cmd_Argument(0);
        // Tying each reply to one state means that a repeated challengeResponse doesn't send a
        // second connect.
        if (word == "challengeResponse" && state == PROBE_CHALLENGING) {
            challenge = atoi(Cmd_Argument(1));
            std::string info = userinfo + "\\protocol\\" + std::to_string(protocol) + "\\yport\\" +
                               std::to_string(yport) + "\\challenge\\" + std::to_string(challenge);
            if (longCommands)
                info += "\\client\\probe 1";
            // The quotes keep the userinfo one argument; the value "probe 1" has a space in it.
            std::string text = "connect \"" + info + "\"";
            NET_OutOfBandCompress(NS_CLIENT, &server, (const uint8_t *)text.data(), (int)text.size());
            state = PROBE_CONNECTING;
        } else if (word == "connectResponse" && state == PROBE_CONNECTING) {
            Netchan_Setup(NS_CLIENT, &chan, &server, yport, challenge, protocol == 68);
            state = PROBE_CONNECTED;
            // Sends a first channel message without moves. The state has to be set by then, since
            // SendMove does nothing before PROBE_CONNECTED.
            SendMove(0);
        } else if (word == "print") {
            // Taken from the raw bytes because the line read above stops at the first newline,
            // while a print carries its text after one.
            std::string text((const char *)msg->data + 4, (size_t)(msg->cursize - 4));
            text = text.substr(0, text.find('\0'));
            printed.push_back(text.compare(0, 6, "print\n") ? text : text.substr(6));
        }
        return;
    }
    // PROBE_GONE is the highest state, so the comparison alone would let it through.
    if (state < PROBE_CONNECTED || state == PROBE_GONE)
        return;
    if (!Netchan_Process(&chan, msg))
        return;
    if (protocol == 68) {
        // The first value (our last executed command) is read before decoding, as the server keyed it.
        int readcount = msg->readcount, bit = msg->bit;
        // Switches to bit reading just to peek at the number, then restores the position and mode
        // so that the message can be read again from its start.
        msg->oob = false;
        int last = MSG_ReadLong(msg);
        msg->readcount = readcount, msg->bit = bit, msg->oob = true;
        int32_t sequence;
        memcpy(&sequence, msg->data, 4);
        // Decoding starts 4 bytes in, leaving the peeked number as it is. The key mixes the low
        // byte of challenge and sequence with the text of that command; command 70, for instance,
        // is in slot 70 & 63 = 6.
        Netchan_ApplyLegacyKey(msg->data, readcount + 4, msg->cursize, (challenge ^ sequence) & 255,
                 reliableCommands[last & 63]);
    }
    int32_t sequence;
    memcpy(&sequence, msg->data, 4);
    // The top bit of the sequence is the fragment flag, not part of the number.
    serverMessageSequence = sequence & 0x7fffffff;
    MSG_UseHuffman(msg);
    ParseServerMessage(msg);
}

void Probe::ExecuteServerCommand(const char *text) {
    serverCommands.push_back(text);
    Cmd_Tokenize(text);
    if (!strcmp(Cmd_Argument(0), "disconnect")) {
        disconnectReason = Cmd_Argument(1);
        state = PROBE_GONE;
    } else if (!strcmp(Cmd_Argument(0), "cs")) {
        int index = atoi(Cmd_Argument(1));
        configstrings[index] = Cmd_Argument(2);
        // A restart in place announces the new identity through the system info.
        if (index == 1)
            serverId = atoi(InfoValue(configstrings[1], "sv_serverid").c_str());
    } else if (!strcmp(Cmd_Argument(0), "map_restart")) {
        restarts++;
    }
}

void Probe::ParseServerMessage(msg_t *msg) {
    reliableAcknowledge = MSG_ReadLong(msg);
    // The ring holds 64 commands, so anything further behind has been overwritten. Treating it all
    // as acknowledged leaves SendMove nothing to resend.
    if (reliableAcknowledge < reliableSequence - 64)
        reliableAcknowledge = reliableSequence;
    for (;;) {
        int op = MSG_ReadByte(msg);
        // A negative value means the message ran out without its end marker.
        if (op == SVC_EOF || op < 0)
            return;
        switch (op) {
        case SVC_NOP:
            break;
        case SVC_SERVERCOMMAND: {
            int seq = MSG_ReadLong(msg);
            const char *s = MSG_ReadString(msg);
            // The server repeats a command until it sees it acknowledged, so those already
            // executed are skipped.
            if (seq <= serverCommandSequence)
                break;
            serverCommandSequence = seq;
            // Stored under its own number because Transmit and SendMove use the text of the latest
            // command as key material.
            Y_strncpyz(serverCommandRing[seq & 63], s, MAX_STRING_CHARS);
            ExecuteServerCommand(s);
            break;
        }
        case SVC_GAMESTATE:
            ParseGamestate(msg);
            break;
        case SVC_SNAPSHOT:
            ParseSnapshot(msg);
            break;
        case SVC_DOWNLOAD:
            ParseDownload(msg);
            break;
        default:
            // The length of an unknown op can't be known, so the rest of the message is given up.
            fprintf(stderr, "probe: unknown server op %d\n", op);
            return;
        }
    }
}

void Probe::ParseGamestate(msg_t *msg) {
    serverCommandSequence = MSG_ReadLong(msg);
    configstrings.clear();
    // Cleared so that an entity without a baseline in this gamestate doesn't keep the one from the
    // last.
    for (entityState &b : baselines)
        b = {};
    for (;;) {
        int op = MSG_ReadByte(msg);
        if (op == SVC_EOF)
            break;
        if (op == SVC_CONFIGSTRING) {
            int index = MSG_ReadShort(msg);
            configstrings[index] = MSG_ReadBigString(msg);
        } else if (op == SVC_BASELINE) {
            int number = MSG_ReadBits(msg, GENTITYNUM_BITS);
            static const entityState nothing = {};
            MSG_ReadDeltaEntity(msg, &nothing, &baselines[(size_t)number], number);
        } else {
            fprintf(stderr, "probe: bad gamestate op %d\n", op);
            return;
        }
    }
    clientNum = MSG_ReadLong(msg);
    checksumFeed = MSG_ReadLong(msg);
    serverId = atoi(InfoValue(configstrings[1], "sv_serverid").c_str());
    // Snapshots from before the gamestate must not serve as a delta base or as the current view.
    for (ProbeSnapshot &s : ring)
        s.valid = false;
    snap.valid = false;
    gamestates++;
    state = PROBE_PRIMED;
}

void Probe::ParseSnapshot(msg_t *msg) {
    ProbeSnapshot s;
    s.messageNum = serverMessageSequence;
    s.serverTime = MSG_ReadLong(msg);
    s.deltaNum = MSG_ReadByte(msg);
    s.flags = MSG_ReadByte(msg);
    s.areaBytes = MSG_ReadByte(msg);
    if (s.areaBytes > 32)
        return;
    MSG_ReadData(msg, s.areaBits, s.areaBytes);
    const ProbeSnapshot *base = nullptr;
    bool valid = true;
    if (s.deltaNum) {
        // The delta number counts messages back: message 100 with delta 3 needs message 97, in
        // slot 97 & 31 = 1. Messages 65 and 129 share that slot, so the stored number is compared
        // too.
        base = &ring[(s.messageNum - s.deltaNum) & 31];
        if (!base->valid || base->messageNum != s.messageNum - s.deltaNum) {
            valid = false;
            badDeltas++;
        }
    }
    static const ProbeSnapshot empty;
    // With the base missing, the snapshot is still decoded, against an empty one, so that the read
    // position ends up after it. The result is dropped further down.
    const ProbeSnapshot *from = base && valid ? base : &empty;
    MSG_ReadDeltaPlayerstate(msg, base ? &from->ps : nullptr, &s.ps);
    size_t oldIndex = 0;
    for (;;) {
        int number = MSG_ReadBits(msg, GENTITYNUM_BITS);
        if (number == ENTITYNUM_NONE || msg->readcount > msg->cursize)
            break;
        // Both lists ascend, so this is a merge. With a base of 1, 4, 7 and a message naming 4 and
        // 5, entity 1 is copied, 4 is read against the base, 5 against its baseline, and 7 is
        // copied after the loop.
        while (oldIndex < from->entities.size() && from->entities[oldIndex].number < number)
            s.entities.push_back(from->entities[oldIndex++]);
        entityState e;
        if (oldIndex < from->entities.size() && from->entities[oldIndex].number == number)
            MSG_ReadDeltaEntity(msg, &from->entities[oldIndex++], &e, number);
        else
            MSG_ReadDeltaEntity(msg, &baselines[(size_t)number], &e, number);
        // A delta can also remove an entity; it then comes back as ENTITYNUM_NONE and is left out.
        if (e.number != ENTITYNUM_NONE)
            s.entities.push_back(e);
    }
    while (oldIndex < from->entities.size())
        s.entities.push_back(from->entities[oldIndex++]);
    if (!valid)
        return;
    s.valid = true;
    ring[s.messageNum & 31] = s;
    snap = s;
    snapshots++;
    // Flag 2 marks a snapshot sent before the client is in the game, so the first one without it
    // makes the probe active.
    if (!(s.flags & 2) && state == PROBE_PRIMED)
        state = PROBE_ACTIVE;
}

void Probe::Download(const std::string &name) {
    downloadName = name;
    downloadData.clear();
    downloadRefusal.clear();
    downloadBlock = downloadIgnored = 0;
    downloadSize = -1;
    downloadDone = false;
    SendCommand("download " + name);
}

void Probe::ParseDownload(msg_t *msg) {
    // The mask undoes the sign of the short, giving block numbers from 0 to 65535.
    int block = MSG_ReadShort(msg) & 0xffff;
    int size = -1;
    if (block == 0) {
        size = MSG_ReadLong(msg);
        // A negative size is a refusal, followed by its reason instead of data.
        if (size < 0) {
            downloadRefusal = MSG_ReadString(msg);
            downloadDone = true;
            return;
        }
    }
    int count = MSG_ReadShort(msg);
    static uint8_t chunk[1 << 16];
    if (count < 0 || count > 16384) {
        fprintf(stderr, "probe: bad download chunk %d\n", count);
        return;
    }
    // Read even if the block is then ignored, so that the ops after it are still found.
    MSG_ReadData(msg, chunk, count);
    if (downloadName.empty() || downloadDone || block != (downloadBlock & 0xffff)) {
        downloadIgnored++;   // a resent or out-of-order block: the window comes round again
        return;
    }
    if (block == 0)
        downloadSize = size;
    downloadData.insert(downloadData.end(), chunk, chunk + count);
    // Acknowledged before the counter moves on, so the number is that of the block just stored.
    // The empty block that ends the file is acknowledged too.
    SendCommand("nextdl " + std::to_string(downloadBlock));
    downloadBlock++;
    if (!count)
        downloadDone = true;
}

void Probe::SendCommand(const std::string &text) {
    // Numbers start at 1. Command 65 shares slot 1 with command 1, so no more than 64 should be
    // waiting for acknowledgement.
    reliableSequence++;
    Y_strncpyz(reliableCommands[reliableSequence & 63], text.c_str(), MAX_STRING_CHARS);
}

void Probe::Transmit(msg_t *msg) {
    // The legacy protocol leaves the first 12 bytes plain and encodes the rest in place, so this
    // must come after the message is complete and before the channel splits it.
    if (protocol == 68)
        Netchan_ApplyLegacyKey(msg->data, 12, msg->cursize, (serverId ^ serverMessageSequence ^ challenge) & 255,
                 serverCommandRing[serverCommandSequence & 63]);
    Netchan_Transmit(&chan, msg->cursize, msg->data);
    // A long message leaves in fragments; the loop sends them all now rather than on later frames.
    while (chan.unsentFragments)
        Netchan_SendFragment(&chan);
}

void Probe::SendMove(int commands) {
    if (state < PROBE_CONNECTED || state == PROBE_GONE)
        return;
    static uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_Init(&msg, buffer, sizeof(buffer));
    MSG_WriteLong(&msg, serverId);
    MSG_WriteLong(&msg, serverMessageSequence);
    MSG_WriteLong(&msg, serverCommandSequence);
    // With 5 acknowledged and 7 queued, commands 6 and 7 go into every packet until an
    // acknowledgement arrives.
    for (int i = reliableAcknowledge + 1; i <= reliableSequence; i++) {
        MSG_WriteByte(&msg, CLC_CLIENTCOMMAND);
        MSG_WriteLong(&msg, i);
        MSG_WriteString(&msg, reliableCommands[i & 63]);
    }
    // Moves wait for the gamestate, since their key needs its checksumFeed.
    if (commands > 0 && state >= PROBE_PRIMED) {
        // A delta is asked for only if the newest message held a usable snapshot; after a bad one
        // the server is asked for a full snapshot.
        bool delta = !noDelta && snap.valid && snap.messageNum == serverMessageSequence;
        MSG_WriteByte(&msg, delta ? CLC_MOVE : CLC_MOVE_NODELTA);
        MSG_WriteByte(&msg, commands);
        int key = checksumFeed ^ serverMessageSequence ^ MSG_HashKey(serverCommandRing[serverCommandSequence & 63], 32);
        UserCommand previous = {};
        for (int i = 0; i < commands; i++) {
            UserCommand cmd = {};
            // Times must rise from command to command. With a snapshot at 1000 and the last
            // command at 990, three commands get 1001, 1002 and 1003.
            userCommandTime = snap.serverTime > userCommandTime ? snap.serverTime + 1 : userCommandTime + 1;
            cmd.serverTime = userCommandTime;
            cmd.forwardmove = 127;
            cmd.angles[1] = i * 100;
            MSG_WriteDeltaUsercmdKey(&msg, key, &previous, &cmd);
            previous = cmd;
        }
    }
    MSG_WriteByte(&msg, CLC_EOF);
    Transmit(&msg);
}

void Probe::SendRaw(const std::vector<uint8_t> &payload) {
    static uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_Init(&msg, buffer, sizeof(buffer));
    // A payload larger than the buffer is cut to fit. It goes straight to the channel, without the
    // legacy encoding that Transmit applies.
    size_t n = payload.size() < sizeof(buffer) ? payload.size() : sizeof(buffer);
    if (n)
        memcpy(buffer, payload.data(), n);
    msg.cursize = (int)n;
    Netchan_Transmit(&chan, msg.cursize, msg.data);
    while (chan.unsentFragments)
        Netchan_SendFragment(&chan);
}

void Probe::Disconnect(int packets) {
    SendCommand("disconnect");
    for (int i = 0; i < packets; i++)
        SendMove(0);
    // Set last, because SendMove sends nothing once the state is PROBE_GONE.
    state = PROBE_GONE;
}

bool Probe::HasEntity(int number) const {
    for (const entityState &e : snap.entities)
        if (e.number == number)
            return true;
    return false;
}

std::string Probe::Transcript() const {
    std::string out;
    char line[256];
    snprintf(line, sizeof(line), "state %d client %d gamestates %d snapshots %d bad deltas %d\n", (int)state, clientNum,
             gamestates, snapshots, badDeltas);
    out += line;
    // Printed texts bring their own line ends, while server commands need one added.
    for (const std::string &p : printed)
        out += "print: " + p;
    for (const std::string &c : serverCommands)
        out += "command: " + c + "\n";
    if (snap.valid) {
        snprintf(line, sizeof(line), "snapshot %d time %d delta %d flags %d entities %zu\n", snap.messageNum,
                 snap.serverTime, snap.deltaNum, snap.flags, snap.entities.size());
        out += line;
        out += "entities:";
        for (const entityState &e : snap.entities)
            out += " " + std::to_string(e.number);
        out += "\n";
    }
    return out;
}
