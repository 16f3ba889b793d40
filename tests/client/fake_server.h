// A scripted game server for the client's tests: it answers the handshake with
// connectionless packets and sends server messages written by the network layer's
// own writer through a server-side channel; the client's packets are taken at the
// send hook and read back with the network layer's readers.
#pragma once

#include <string>
#include <vector>

#include "client/cl_local.h"

struct SentPacket {
    NetAddress           to;
    std::vector<uint8_t> data;
};

// Everything the engine sent since the last Take (the sockets are not used).
std::vector<SentPacket> TakeSent();

struct DecodedClientMessage {
    int                      serverId = 0, messageAck = 0, commandAck = 0;
    std::vector<std::string> commands;     // reliable commands, in order
    std::vector<int>         commandNumbers;
    int                      moveOpcode = 0;   // 2, 3 or 0 without commands
    std::vector<UserCommand> userCommands;
    bool                     endSeen = false;
};

struct FakeServer {
    NetAddress address{};      // where the client connects: 127.0.0.1:27999
    NetAddress clientAddress{};
    NetChannel channel{};      // the server's side
    int        challenge = 5151;
    bool       legacy = false;
    int        reliableAck = 0;
    int        commandSequence = 0;
    std::string lastClientCommand;   // the legacy key text of the server's side

    FakeServer();
    // Connectionless text to the client, from addr (the server's by default).
    std::string Oob(const std::string &text, const NetAddress *from = nullptr);
    // "connect", the challenge and the connect response: the client ends connected.
    // protocol: the challengeResponse's third token ("" for none).
    std::string Handshake(const std::string &protocol = "71");
    // A server message: the writer fills what follows the reliable acknowledge; the
    // message ends with svc_EOF. Returns what the client printed.
    template <typename F>
    std::string Send(F &&writer, bool *dropped = nullptr) {
        static uint8_t buffer[MAX_MSGLEN];
        msg_t msg;
        MSG_Init(&msg, buffer, sizeof(buffer));
        MSG_WriteLong(&msg, reliableAck);
        writer(&msg);
        return Deliver(&msg, dropped);
    }
    std::string Deliver(msg_t *msg, bool *dropped);
    // A gamestate for map with the configstrings given (index, text) besides 0 and 1.
    std::string SendGamestate(const std::string &map, const std::vector<std::pair<int, std::string>> &extra = {},
                              bool *dropped = nullptr);
    // A snapshot at serverTime: delta against the message `delta` back (0 full), with
    // entity numbers numbered from 1.
    std::string SendSnapshot(int serverTime, int delta, int entities, bool *dropped = nullptr);
    // A reliable server command.
    std::string SendCommand(const std::string &text, bool *dropped = nullptr);
    // The client's sequenced packets since the last Take, decoded.
    std::vector<DecodedClientMessage> ClientMessages(const std::vector<SentPacket> &sent, int key);
};

// Back to a disconnected client with the send hook catching every packet.
void ResetNet();
