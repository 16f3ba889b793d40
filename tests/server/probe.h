// A small game client of our own on the engine's net layer and delta coder, as the
// reference the server (and later the client) is checked against: challenge,
// compressed "connect" (protocol 71 or the legacy 68 with its payload encoding),
// the channel, gamestate and snapshot parsing, user commands with the key, client
// commands and "disconnect". It sends through NET_SendPacket (sockets or a test's
// send hook) and is handed packets by whoever receives them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "net/net.h"

struct ProbeSnapshot {
    bool        valid = false;
    int         messageNum = 0, deltaNum = 0, serverTime = 0, flags = 0;
    int         areaBytes = 0;
    uint8_t     areaBits[32] = {};
    playerState ps = {};
    std::vector<entityState> entities;   // ascending entity number
};

enum ProbeState { PROBE_IDLE, PROBE_CHALLENGING, PROBE_CONNECTING, PROBE_CONNECTED, PROBE_PRIMED, PROBE_ACTIVE, PROBE_GONE };

struct Probe {
    // Set before Connect.
    NetAddress  server = {};
    int         protocol = 71;
    int         yport = 4321;
    std::string userinfo = "\\name\\probe\\rate\\25000\\snaps\\125";
    bool        longCommands = true;   // sends the "client" key

    ProbeState  state = PROBE_IDLE;
    int         challenge = 0;
    NetChannel  chan = {};
    std::vector<std::string> printed;     // out-of-band "print" texts
    std::string disconnectReason;         // from a "disconnect" server command

    // Gamestate.
    int         clientNum = -1, checksumFeed = 0, gamestates = 0;
    int         serverId = -1;   // none before the gamestate
    std::map<int, std::string> configstrings;
    std::vector<entityState>   baselines;

    // Server commands in arrival order (each executed once), and the ring they key.
    std::vector<std::string> serverCommands;
    int         serverCommandSequence = 0;
    char        serverCommandRing[64][MAX_STRING_CHARS] = {};

    // Our reliable commands.
    int         reliableSequence = 0, reliableAcknowledge = 0;
    char        reliableCommands[64][MAX_STRING_CHARS] = {};

    // Snapshots.
    ProbeSnapshot ring[32];
    ProbeSnapshot snap;                  // the latest valid one
    int         snapshots = 0, badDeltas = 0;
    int         serverMessageSequence = 0;
    int         userCommandTime = 0;
    UserCommand move = {};               // what each command carries besides its time
    bool        noDelta = false;         // ask for full snapshots

    // A download over the channel: each block in turn, acknowledged with "nextdl".
    std::string downloadName;            // empty when none runs
    std::vector<uint8_t> downloadData;
    std::string downloadRefusal;         // the server's text when it said no
    int         downloadBlock = 0, downloadSize = -1, downloadIgnored = 0;
    bool        downloadDone = false;
    int         restarts = 0;            // "map_restart" commands received

    Probe();
    void Connect();                      // sends "getchallenge"
    void Packet(const NetAddress *from, msg_t *msg);   // a datagram from the server
    void SendCommand(const std::string &text);         // queues a reliable command
    void SendMove(int commands = 1);     // one packet: commands, then moves
    void SendRaw(const std::vector<uint8_t> &payload);  // an in-band payload as given (after the header)
    void Disconnect(int packets = 2);  // the command, then that many packets repeating it
    void Download(const std::string &name);             // asks for a file

    bool HasEntity(int number) const;
    std::string Transcript() const;      // what was received, one line each

  private:
    void OutOfBand(const char *text);
    void ParseServerMessage(msg_t *msg);
    void ParseGamestate(msg_t *msg);
    void ParseSnapshot(msg_t *msg);
    void ParseDownload(msg_t *msg);
    void ExecuteServerCommand(const char *text);
    void Transmit(msg_t *msg);
};
