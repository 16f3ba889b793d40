/*
 * Gives the network tests real loopback sockets, free ports and a way to wait for the engine. The
 * engine's packet handlers are pointed at a collector that appends to one list shared by the whole
 * program, which a test reads or empties through the returned reference. Install the collector and
 * open the sockets before pumping, since NetTest_PumpUntil is what lets the engine's sockets run.
 * RawSocket plays the remote peer and bypasses the engine, and its addresses carry ports in
 * network byte order, ready to copy into a sockaddr.
 */
#include "net_socket_support.h"

#include <cstring>

#include "core/sys.h"
#include "net_test_core.h"

static std::vector<ReceivedPacket> received;

std::vector<ReceivedPacket> &NetTest_Received() { return received; }

// Copies from byte 0 up to cursize, header included and whatever the read position, so an entry
// does not depend on the message's buffer afterwards.
static void Collect(const NetAddress *from, msg_t *msg) {
    received.push_back({ *from, std::vector<uint8_t>(msg->data, msg->data + msg->cursize) });
}

// Both handlers are the same function, so the list keeps call order but not which handler a packet
// came through.
void NetTest_InstallCollector() { NET_SetPacketHandlers(Collect, Collect); }

static int BoundPort(NetSocket s) {
    struct sockaddr_storage a;
    NetSockLen len = sizeof(a);
    getsockname(s, reinterpret_cast<struct sockaddr *>(&a), &len);
    if (a.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<struct sockaddr_in6 *>(&a)->sin6_port);
    return ntohs(reinterpret_cast<struct sockaddr_in *>(&a)->sin_port);
}

int NetTest_FreePort() {
    for (int attempt = 0; attempt < 50; attempt++) {
        // Port 0 lets the system choose. This probe stays open while the IPv6 one tries the same
        // number, and both close on return, so the port is free but not reserved.
        RawSocket probe(false, 0);
        int port = probe.port();
        // The engine tries ten ports from here; keep them clear of the top.
        if (port <= 0 || port > 65000)
            continue;
        RawSocket probe6(true, port);
        if (probe6.ok())
            return port;
    }
    // Reached after 50 failed attempts, for instance on a machine without an IPv6 loopback; this
    // number has not been probed.
    return 40000;
}

int NetTest_FreeTcpPort() {
    // A port free for datagrams may still be held by a closed TCP connection
    // (TIME_WAIT), where a proxy cannot listen; the kernel's own choice for a
    // stream socket avoids those.
    NetSocket s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    struct sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Stays 0, the failure result, unless both bind and getsockname succeed.
    int port = 0;
    NetSockLen len = sizeof(a);
    if (bind(s, reinterpret_cast<struct sockaddr *>(&a), sizeof(a)) == 0 &&
        getsockname(s, reinterpret_cast<struct sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    NetSock_Close(s);
    return port;
}

void NetTest_Open(const char *ip, int port, const char *ip6, int port6, int enabled) {
    static bool started;
    // The cvars are set before the layer starts or restarts, so that the sockets open with the new
    // values.
    Cvar_Set("net_ip", ip);
    Cvar_Set("net_ip6", ip6);
    Cvar_SetInteger("net_port", port);
    Cvar_SetInteger("net_port6", port6);
    Cvar_SetInteger("net_enabled", enabled);
    if (!started) {
        started = true;
        NET_Init();
    } else {
        NET_Restart_f();
    }
}

bool NetTest_PumpUntil(const std::function<bool()> &done, int milliseconds) {
    int start = Sys_ElapsedMilliseconds();
    while (!done()) {
        // The time is checked only after done() has failed, so a condition that already holds
        // succeeds without pumping, and a wait can overrun by one NET_Sleep call.
        if (Sys_ElapsedMilliseconds() - start > milliseconds)
            return false;
        NET_Sleep(10, 0);
    }
    return true;
}

RawSocket::RawSocket(bool ip6, int port) : ip6_(ip6) {
    NetSock_Startup();
    sock_ = socket(ip6 ? AF_INET6 : AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (sock_ == NETSOCK_INVALID)
        return;
    struct sockaddr_storage a;
    memset(&a, 0, sizeof(a));
    NetSockLen len;
    if (ip6) {
        struct sockaddr_in6 *s6 = reinterpret_cast<struct sockaddr_in6 *>(&a);
        s6->sin6_family = AF_INET6;
        s6->sin6_addr = in6addr_loopback;
        s6->sin6_port = htons(uint16_t(port));
        len = sizeof(*s6);
    } else {
        struct sockaddr_in *s4 = reinterpret_cast<struct sockaddr_in *>(&a);
        s4->sin_family = AF_INET;
        s4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        s4->sin_port = htons(uint16_t(port));
        len = sizeof(*s4);
    }
    if (bind(sock_, reinterpret_cast<struct sockaddr *>(&a), len)) {
        NetSock_Close(sock_);
        // Marks the socket as gone, so ok() is false and the destructor does not close it a second
        // time.
        sock_ = NETSOCK_INVALID;
        return;
    }
    // Read back from the system because a requested port of 0 has become a real one by now.
    port_ = BoundPort(sock_);
}

RawSocket::~RawSocket() {
    if (sock_ != NETSOCK_INVALID)
        NetSock_Close(sock_);
}

NetAddress RawSocket::address() const {
    NetAddress a{};
    a.type = ip6_ ? NA_IP6 : NA_IP;
    if (ip6_)
        a.ip[15] = 1;
    else
        a.ip[0] = 127, a.ip[3] = 1;
    a.port = htons(uint16_t(port_));
    return a;
}

bool RawSocket::sendTo(const NetAddress &to, const void *data, int length) {
    struct sockaddr_storage a;
    memset(&a, 0, sizeof(a));
    NetSockLen len;
    if (to.type == NA_IP6) {
        struct sockaddr_in6 *s6 = reinterpret_cast<struct sockaddr_in6 *>(&a);
        s6->sin6_family = AF_INET6;
        memcpy(&s6->sin6_addr, to.ip, 16);
        // The port is already in network order, so it is copied without htons.
        s6->sin6_port = to.port;
        len = sizeof(*s6);
    } else {
        struct sockaddr_in *s4 = reinterpret_cast<struct sockaddr_in *>(&a);
        s4->sin_family = AF_INET;
        memcpy(&s4->sin_addr, to.ip, 4);
        s4->sin_port = to.port;
        len = sizeof(*s4);
    }
    return sendto(sock_, static_cast<const char *>(data), length, 0, reinterpret_cast<struct sockaddr *>(&a), len) == length;
}

int RawSocket::receive(void *buffer, int size, NetAddress *from, int ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(sock_, &set);
    // The wait is passed in microseconds. A timeout and a select error both give -1, while an
    // empty datagram gives 0.
    if (NetSock_Select(sock_, &set, ms * 1000) <= 0)
        return -1;
    struct sockaddr_storage a;
    NetSockLen len = sizeof(a);
    int n = int(recvfrom(sock_, static_cast<char *>(buffer), size, 0, reinterpret_cast<struct sockaddr *>(&a), &len));
    if (from) {
        memset(from, 0, sizeof(*from));
        if (a.ss_family == AF_INET6) {
            struct sockaddr_in6 *s6 = reinterpret_cast<struct sockaddr_in6 *>(&a);
            from->type = NA_IP6;
            memcpy(from->ip, &s6->sin6_addr, 16);
            from->port = s6->sin6_port;
        } else {
            struct sockaddr_in *s4 = reinterpret_cast<struct sockaddr_in *>(&a);
            from->type = NA_IP;
            memcpy(from->ip, &s4->sin_addr, 4);
            from->port = s4->sin_port;
        }
    }
    return n;
}

NetAddress NetTest_Address(const char *text) {
    NetAddress a{};
    NET_StringToAdr(text, &a, NA_UNSPEC);
    return a;
}
