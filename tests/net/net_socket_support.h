// Socket helpers for the network tests: a free port, a plain datagram socket to
// play the remote side, and pumping the engine's sockets until something arrives.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "net/net.h"
#include "platform/net_sockets.h"

struct ReceivedPacket {
    NetAddress           from;
    std::vector<uint8_t> bytes;
};

// Packets the engine handed to its handlers since the last Clear.
std::vector<ReceivedPacket> &NetTest_Received();
void NetTest_InstallCollector();

// A port no one is bound to right now (both families), from the system's range.
int NetTest_FreePort();
// A port free for a TCP listener on 127.0.0.1, for the proxies.
int NetTest_FreeTcpPort();

// Sets the cvars and reopens the sockets (the first call starts the layer).
void NetTest_Open(const char *ip, int port, const char *ip6, int port6, int enabled);

// Runs NET_Sleep until done() or the time is up; true when done.
bool NetTest_PumpUntil(const std::function<bool()> &done, int milliseconds);

// A plain datagram socket bound to the loopback address of one family.
class RawSocket {
public:
    explicit RawSocket(bool ip6 = false, int port = 0);
    ~RawSocket();
    bool ok() const { return sock_ != NETSOCK_INVALID; }
    int port() const { return port_; }
    NetAddress address() const;      // where the engine can send to it
    bool sendTo(const NetAddress &to, const void *data, int length);
    // Waits up to ms for one datagram; -1 when none came.
    int receive(void *buffer, int size, NetAddress *from, int ms);
private:
    NetSocket sock_ = NETSOCK_INVALID;
    bool      ip6_;
    int       port_ = 0;
};

NetAddress NetTest_Address(const char *text);
