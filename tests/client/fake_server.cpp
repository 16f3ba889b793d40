// The scripted server of fake_server.h.
#include "fake_server.h"

#include <cstring>

#include "client_fixture.h"

// The server's own legacy payload coder, so interop is checked against it.
void SV_Netchan_EncodePayload(int challenge, int outgoingSequence, msg_t *msg, const char *keyText);
// ClientMessages skips a packet when this returns false. On success readcount stands at the start
// of the payload, where decoding goes on.
bool ServerReceive(NetChannel *chan, int challenge, bool legacy, msg_t *msg);

namespace {

// Filled by Capture and emptied by TakeSent. It holds packets of both sides, since the fake
// server's channel sends through the same hook.
std::vector<SentPacket> sent;

// Copies the bytes, so the stored packet does not depend on the sender's buffer after the call.
bool Capture(int length, const void *data, const NetAddress *to) {
    SentPacket p;
    p.to = *to;
    p.data.assign((const uint8_t *)data, (const uint8_t *)data + length);
    sent.push_back(p);
    return true;
}

}  // namespace

// The swap hands the packets over and leaves the queue empty, so no packet is returned twice.
std::vector<SentPacket> TakeSent() {
    std::vector<SentPacket> out;
    out.swap(sent);
    return out;
}

// The hook is set before "disconnect" so that packets sent while disconnecting are caught, and the
// last TakeSent throws them away.
void ResetNet() {
    StartClient();
    NET_SetSendHook(Capture);   // every time: a test may have given the sockets back
    Command("disconnect");
    ResetClient();
    Cvar_Set("cl_timeout", "200");
    TakeSent();
}

FakeServer::FakeServer() {
    NET_StringToAdr("127.0.0.1:27999", &address, NA_IP);
    NET_StringToAdr("127.0.0.1:27960", &clientAddress, NA_IP);
}

std::string FakeServer::Oob(const std::string &text, const NetAddress *from) {
    // Four 0xff bytes mark a connectionless packet; the text and a closing zero follow.
    std::vector<uint8_t> data(4, 0xff);
    data.insert(data.end(), text.begin(), text.end());
    data.push_back(0);
    msg_t msg;
    MSG_InitRaw(&msg, data.data(), (int)data.size());
    // The bytes are already in the buffer, so the length is set by hand. The packet then goes
    // straight to the client's handler without a socket.
    msg.cursize = (int)data.size();
    PrintCapture capture;
    RaisesDrop([&] { CL_HandlePacket(from ? from : &address, &msg); });
    return capture.text();
}

std::string FakeServer::Handshake(const std::string &protocol) {
    Command("connect 127.0.0.1:27999");
    Frames(1);
    // Read after "connect" and a frame, because the response has to return the client's own number
    // for this attempt.
    int clientChallenge = clc.challenge;
    // An empty protocol counts as legacy too, which makes Deliver encode its messages.
    legacy = protocol != "71";
    Oob("challengeResponse " + std::to_string(challenge) + " " + std::to_string(clientChallenge) +
        (protocol.empty() ? "" : " " + protocol));
    Frames(1);
    std::string printed = Oob("connectResponse " + std::to_string(challenge));
    // The server's end must use the client's net_yport, the same challenge and the same mode, or
    // the two channels would not understand each other.
    Netchan_Setup(NS_SERVER, &channel, &clientAddress, Cvar_IntegerValue("net_yport"), challenge, legacy);
    // A new connection counts from zero, and the empty last command is the first key text for
    // legacy messages.
    reliableAck = 0;
    commandSequence = 0;
    lastClientCommand.clear();
    return printed;
}

// Closes the message, sends it through the server's channel and hands the resulting packets to the
// client in order. Returns what the client printed; dropped may be null.
std::string FakeServer::Deliver(msg_t *msg, bool *dropped) {
    MSG_WriteByte(msg, svc_EOF);
    if (legacy) {
        static char key[MAX_STRING_CHARS];
        // Clearing the whole array keeps the key terminated, as strncpy writes at most size - 1
        // characters, and leaves nothing of a longer earlier key.
        memset(key, 0, sizeof(key));
        strncpy(key, lastClientCommand.c_str(), sizeof(key) - 1);
        // Encoding depends on the outgoing sequence, so it is done before the channel transmits,
        // and after svc_EOF so that the end mark is covered.
        SV_Netchan_EncodePayload(challenge, channel.outgoingSequence, msg, key);
    }
    // Discards what the client sent so far, so that the next TakeSent holds only server packets. A
    // test that wants the client's packets must take them before sending a message.
    TakeSent();
    Netchan_Transmit(&channel, msg->cursize, msg->data);
    // A long message leaves in several fragments; without this loop the client would get only the
    // first.
    while (channel.unsentFragments)
        Netchan_SendFragment(&channel);
    std::vector<SentPacket> packets = TakeSent();
    PrintCapture capture;
    bool d = false;
    for (SentPacket &p : packets) {
        static uint8_t buffer[MAX_MSGLEN];
        memcpy(buffer, p.data.data(), p.data.size());
        msg_t in;
        MSG_Init(&in, buffer, sizeof(buffer));
        in.cursize = (int)p.data.size();
        // The call stands left of || so that later packets are still handled after one has caused
        // a drop. Replies the client sends meanwhile stay in the queue for the test.
        d = RaisesDrop([&] { CL_HandlePacket(&address, &in); }) || d;
    }
    if (dropped)
        *dropped = d;
    return capture.text();
}

std::string FakeServer::SendGamestate(const std::string &map, const std::vector<std::pair<int, std::string>> &extra,
                                      bool *dropped) {
    return Send(
        [&](msg_t *msg) {
            MSG_WriteByte(msg, svc_gamestate);
            // Gives the number of the last command sent, so the next SendCommand continues from
            // it.
            MSG_WriteLong(msg, commandSequence);
            MSG_WriteByte(msg, svc_configstring);
            MSG_WriteShort(msg, 0);
            MSG_WriteBigString(msg, ("\\mapname\\" + map + "\\sv_hostname\\fake").c_str());
            MSG_WriteByte(msg, svc_configstring);
            MSG_WriteShort(msg, 1);
            MSG_WriteBigString(msg, "\\sv_serverid\\77\\sv_cheats\\0\\fs_game\\tolvak");
            for (const auto &e : extra) {
                MSG_WriteByte(msg, svc_configstring);
                MSG_WriteShort(msg, e.first);
                MSG_WriteBigString(msg, e.second.c_str());
            }
            entityState base{};
            base.number = 5;
            base.modelindex = 3;
            static const entityState nullState{};
            MSG_WriteByte(msg, svc_baseline);
            // The baseline is written as a difference from an all-zero entity: number 5 with model
            // index 3.
            MSG_WriteDeltaEntity(msg, &nullState, &base, true);
            // Ends the list inside the gamestate; Deliver adds a second svc_EOF that ends the
            // message.
            MSG_WriteByte(msg, svc_EOF);
            MSG_WriteLong(msg, 0);       // client number
            MSG_WriteLong(msg, 4242);    // checksum feed
        },
        dropped);
}

std::string FakeServer::SendSnapshot(int serverTime, int delta, int entities, bool *dropped) {
    return Send(
        [&](msg_t *msg) {
            MSG_WriteByte(msg, svc_snapshot);
            MSG_WriteLong(msg, serverTime);
            MSG_WriteByte(msg, delta);
            MSG_WriteByte(msg, 0);   // flags
            // The mask's length in bytes, followed by that one byte.
            MSG_WriteByte(msg, 1);   // area mask
            MSG_WriteByte(msg, 0);
            static const playerState nullPs{};
            playerState ps{};
            ps.commandTime = serverTime;
            MSG_WriteDeltaPlayerstate(msg, &nullPs, &ps);
            static const entityState nullState{};
            // Entities are written in rising order and only in a full snapshot. With a delta the
            // count is ignored and the list holds just its end mark, meaning no entity changed.
            for (int i = 1; i <= entities && delta == 0; i++) {
                entityState e{};
                e.number = i;
                e.modelindex = 1;
                MSG_WriteDeltaEntity(msg, &nullState, &e, true);
            }
            MSG_WriteBits(msg, ENTITYNUM_NONE, GENTITYNUM_BITS);
        },
        dropped);
}

std::string FakeServer::SendCommand(const std::string &text, bool *dropped) {
    // Counted up first, so the first command after a handshake has number 1.
    int sequence = ++commandSequence;
    return Send(
        [&](msg_t *msg) {
            MSG_WriteByte(msg, svc_serverCommand);
            MSG_WriteLong(msg, sequence);
            MSG_WriteString(msg, text.c_str());
        },
        dropped);
}

// Decoding moves the server's channel forward and updates the last command, so packets should be
// passed once and in the order sent. The key must match the one the client used for its user
// commands.
std::vector<DecodedClientMessage> FakeServer::ClientMessages(const std::vector<SentPacket> &packets, int key) {
    std::vector<DecodedClientMessage> out;
    for (const SentPacket &p : packets) {
        // Leaves out packets for other addresses and connectionless ones, which carry no channel
        // header.
        if (!NET_CompareAdr(&p.to, &address) || (p.data.size() >= 4 && p.data[0] == 0xff && p.data[1] == 0xff &&
                                                 p.data[2] == 0xff && p.data[3] == 0xff))
            continue;
        static uint8_t buffer[MAX_MSGLEN];
        memcpy(buffer, p.data.data(), p.data.size());
        msg_t msg;
        MSG_Init(&msg, buffer, sizeof(buffer));
        msg.cursize = (int)p.data.size();
        if (!ServerReceive(&channel, challenge, legacy, &msg))
            continue;
        MSG_UseHuffman(&msg);
        // The channel header was read as plain bytes; the Huffman reader counts in bits, so a
        // readcount of 10 becomes bit 80.
        msg.bit = msg.readcount * 8;
        DecodedClientMessage m;
        m.serverId = MSG_ReadLong(&msg);
        m.messageAck = MSG_ReadLong(&msg);
        m.commandAck = MSG_ReadLong(&msg);
        for (;;) {
            int op = MSG_ReadByte(&msg);
            if (op == clc_EOF) {
                m.endSeen = true;
                break;
            }
            if (op == clc_clientCommand) {
                m.commandNumbers.push_back(MSG_ReadLong(&msg));
                m.commands.push_back(MSG_ReadString(&msg));
                // Legacy messages to the client use this text as key, so the client's packets must
                // be decoded before the next one is sent.
                lastClientCommand = m.commands.back();
            } else if (op == clc_move || op == clc_moveNoDelta) {
                m.moveOpcode = op;
                int count = MSG_ReadByte(&msg);
                UserCommand from{}, to{};
                for (int i = 0; i < count; i++) {
                    MSG_ReadDeltaUsercmdKey(&msg, key, &from, &to);
                    m.userCommands.push_back(to);
                    // Each command is a difference from the one before it, and the first from an
                    // all-zero command.
                    from = to;
                }
            } else {
                // An unknown opcode has no known length, so reading stops; endSeen stays false and
                // shows the message was not read to its end.
                break;
            }
        }
        out.push_back(m);
    }
    return out;
}
