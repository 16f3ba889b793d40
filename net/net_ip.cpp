// Addresses and their text forms, the IPv4 and IPv6 datagram sockets, the SOCKS5
// tunnel for IPv4, IPv6 multicast for LAN discovery, receiving and waiting.
// The channel and the routing of outgoing packets are in netchan.cpp.
//
// [SECTION] State
// [SECTION] Socket addresses: NET_ToSockaddr NET_FromSockaddr Sys_StringToSockaddr NET_ResolveAdr
// [SECTION] Address text and comparison: NET_StringToAdr NET_AdrToString NET_CompareBaseAdrMask NET_IsLANAddress ...
// [SECTION] Local addresses: NET_GetLocalAddress NET_ShowIP
// [SECTION] Opening sockets: NET_IPSocket NET_IP6Socket NET_OpenSocks NET_OpenIP NET_ConfigureSockets NET_Init ...
// [SECTION] Multicast: NET_JoinMulticast6 NET_LeaveMulticast6
// [SECTION] Sending and receiving: Sys_SendPacket NET_ReadSocket NET_GetPacket NET_Sleep
#include "net/net_local.h"

#include "platform/net_sockets.h"

#include "core/checksum.h"
#include "core/sys.h"

#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------
// [SECTION] State
// ---------------------------------------------------------------------------
constexpr int NET_ENABLEV4 = 0x01;
// Together with the bit above, this makes up the net_enabled cvar. Its default of 3 is 1 | 2, so
// both families are opened.
constexpr int NET_ENABLEV6 = 0x02;
constexpr int NET_PRIOV6 = 0x04;          // prefer IPv6 when a name resolves to both
// Checked before joining the group and before sending to it. NET_SetMulticastGroup also sets this
// bit itself when the configured group address does not resolve.
constexpr int NET_DISABLEMCAST = 0x08;
constexpr int SOCKS_HEADER = 10;          // 00 00 00 01, IPv4 address, port
constexpr int SOCKS_TIMEOUT_MS = 10000;   // each reply of the handshake
constexpr int SOCKS_MAX_CREDENTIAL = 255; // one length byte each

// One address of this host as NET_IsLANAddress compares it. Both sockaddr members are read
// according to family, and type repeats the same fact in the terms of NetAddress.
struct LocalAddress {
    char                    ifname[16];   // left empty
    NetAddressType          type;
    int                     family;
    struct sockaddr_storage addr;
    struct sockaddr_storage netmask;
};

// State shared by the whole socket layer. NETSOCK_INVALID marks a closed socket, and the members
// without an initializer start as zero because the object is static.
static struct {
    NetSocket           ipSocket = NETSOCK_INVALID;
    NetSocket           ip6Socket = NETSOCK_INVALID;
    // Has three states: invalid when not joined, equal to ip6Socket when that socket also serves
    // the group, or a socket of its own. Compare it with ip6Socket before closing it, or the
    // shared descriptor is closed twice.
    NetSocket           multicast6Socket = NETSOCK_INVALID;
    // The TCP control link to the proxy. It stays open after the handshake because a SOCKS5 proxy
    // ends the UDP relay when this link closes.
    NetSocket           socksSocket = NETSOCK_INVALID;
    // Set as the last step of a complete handshake, so socksRelay is valid whenever this is true.
    bool                usingSocks;
    struct sockaddr_in  socksRelay;
    // The resolved group and its interface index. NET_ToSockaddr takes the destination of
    // NA_MULTICAST6 from here, so a NetAddress of that type need not carry the group's bytes.
    struct ipv6_mreq    group;
    // The address and port ip6Socket was bound to. NET_JoinMulticast6 uses it to decide whether a
    // second socket is needed and on which port.
    struct sockaddr_in6 boundTo;
    // The state NET_ConfigureSockets was last asked for, not proof that a socket is open: binding
    // may have failed for both families while this is true.
    bool                enabled;
    bool                winsockStarted;
    LocalAddress        local[MAX_LOCAL_ADDRESSES];
    int                 numLocal;
    NetPacketHandler    serverHandler, clientHandler;
    NetSendHook         sendHook;
} net;

static ConsoleVariable *net_enabled;
static ConsoleVariable *net_socksEnabled;
static ConsoleVariable *net_socksServer;
static ConsoleVariable *net_socksPort;
static ConsoleVariable *net_socksUsername;
static ConsoleVariable *net_socksPassword;
static ConsoleVariable *net_ip;
static ConsoleVariable *net_ip6;
static ConsoleVariable *net_port;
static ConsoleVariable *net_port6;
static ConsoleVariable *net_mcast6addr;
static ConsoleVariable *net_mcast6iface;
// Not among the cvars NET_GetCvars watches, so changing it takes effect on the next packet without
// reopening the sockets.
static ConsoleVariable *net_dropsim;

// Describes the most recent socket error, so call it right after the failing call, before another
// socket call can replace the code.
const char *NET_ErrorString(void) { return NetSock_ErrorName(NetSock_LastErrorCode()); }

void NET_SetPacketHandlers(NetPacketHandler server, NetPacketHandler client) {
    net.serverHandler = server;
    net.clientHandler = client;
}

void NET_SetSendHook(NetSendHook hook) { net.sendHook = hook; }

// ---------------------------------------------------------------------------
// [SECTION] Socket addresses
// ---------------------------------------------------------------------------
static void NET_ToSockaddr(const NetAddress *a, struct sockaddr_storage *s) {
    // A type handled by neither branch leaves the structure zeroed, with no address family set.
    memset(s, 0, sizeof(*s));
    if (a->type == NA_BROADCAST || a->type == NA_IP) {
        struct sockaddr_in *s4 = reinterpret_cast<struct sockaddr_in *>(s);
        s4->sin_family = AF_INET;
        s4->sin_port = a->port;
        if (a->type == NA_BROADCAST)
            s4->sin_addr.s_addr = INADDR_BROADCAST;
        else
            memcpy(&s4->sin_addr, a->ip, 4);
    } else if (a->type == NA_IP6 || a->type == NA_MULTICAST6) {
        struct sockaddr_in6 *s6 = reinterpret_cast<struct sockaddr_in6 *>(s);
        s6->sin6_family = AF_INET6;
        s6->sin6_port = a->port;
        // The group address comes from the shared state, while the port and scope still come from
        // the NetAddress.
        if (a->type == NA_MULTICAST6)
            s6->sin6_addr = net.group.ipv6mr_multiaddr;
        else
            memcpy(&s6->sin6_addr, a->ip, 16);
        // A link-local address is ambiguous without its interface, so the scope must survive the
        // conversion in both directions.
        s6->sin6_scope_id = a->scopeId;
    }
}

// The inverse of NET_ToSockaddr. An unknown family leaves the zeroed result, and zero is NA_BAD,
// so the caller gets a bad address and not a half-filled one. The port stays in network order.
static void NET_FromSockaddr(const struct sockaddr *s, NetAddress *a) {
    memset(a, 0, sizeof(*a));
    if (s->sa_family == AF_INET) {
        const struct sockaddr_in *s4 = reinterpret_cast<const struct sockaddr_in *>(s);
        a->type = NA_IP;
        memcpy(a->ip, &s4->sin_addr, 4);
        a->port = s4->sin_port;
    } else if (s->sa_family == AF_INET6) {
        const struct sockaddr_in6 *s6 = reinterpret_cast<const struct sockaddr_in6 *>(s);
        a->type = NA_IP6;
        memcpy(a->ip, &s6->sin6_addr, 16);
        a->port = s6->sin6_port;
        a->scopeId = uint32_t(s6->sin6_scope_id);
    }
}

// Works before the cvars exist: with no net_enabled yet, both families count as enabled and
// neither IPv6 preference nor the multicast block is set.
static int NET_EnabledBits(void) { return net_enabled ? net_enabled->integer : NET_ENABLEV4 | NET_ENABLEV6; }

// Returns the first entry of the family, or null. The result points into the resolver's list and
// dies with freeaddrinfo.
static const struct addrinfo *NET_SearchFamily(const struct addrinfo *list, int family) {
    for (; list; list = list->ai_next)
        if (list->ai_family == family)
            return list;
    return nullptr;
}

// Resolves a name or numeric address into out, which is written only on success. getaddrinfo may
// block on a name lookup. The port in the result is zero, as no service is passed, so callers fill
// it in afterwards.
static bool Sys_StringToSockaddr(const char *text, struct sockaddr *out, int outSize, int family) {
    struct addrinfo hints, *res = nullptr;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = family;
    // Without a socket type the resolver may list each address once per type, as stream, datagram
    // and raw.
    hints.ai_socktype = SOCK_DGRAM;
    int err = getaddrinfo(text, nullptr, &hints, &res);
    if (err) {
        Com_Print("Sys_StringToSockaddr: Error resolving %s: %s\n", text, NetSock_GaiError(err));
        return false;
    }
    const struct addrinfo *found = nullptr;
    if (family == AF_INET || family == AF_INET6) {
        found = NET_SearchFamily(res, family);
    } else {
        int bits = NET_EnabledBits();
        // Picks the order when the caller accepts either family. With bits 3, first is AF_INET
        // with firstBit 1, and secondBit is 1 ^ 3 = 2. With bits 7 the preference flag is set, so
        // AF_INET6 comes first and IPv4 is the fallback.
        int first = (bits & NET_PRIOV6) ? AF_INET6 : AF_INET, second = first == AF_INET6 ? AF_INET : AF_INET6;
        int firstBit = first == AF_INET6 ? NET_ENABLEV6 : NET_ENABLEV4, secondBit = firstBit ^ (NET_ENABLEV4 | NET_ENABLEV6);
        if (bits & firstBit)
            found = NET_SearchFamily(res, first);
        // The second family is tried only if it is enabled too, so a host that has just a disabled
        // family's address fails to resolve.
        if (!found && (bits & secondBit))
            found = NET_SearchFamily(res, second);
    }
    bool ok = false;
    // The size check matters because some callers pass a sockaddr_in and others a larger
    // sockaddr_storage.
    if (found && int(found->ai_addrlen) <= outSize) {
        memset(out, 0, size_t(outSize));
        memcpy(out, found->ai_addr, found->ai_addrlen);
        ok = true;
    } else {
        Com_Print("Sys_StringToSockaddr: Error resolving %s: No address of required type found.\n", text);
    }
    // Must come after the copy above, since found points into this list. Both outcomes pass
    // through here.
    freeaddrinfo(res);
    return ok;
}

// Returns false without touching the output address, so the caller has to mark it bad itself, as
// NET_StringToAdr does.
static bool NET_ResolveAdr(const char *host, NetAddress *a, NetAddressType family) {
    int af = family == NA_IP ? AF_INET : family == NA_IP6 ? AF_INET6 : AF_UNSPEC;
    struct sockaddr_storage s;
    if (!Sys_StringToSockaddr(host, reinterpret_cast<struct sockaddr *>(&s), sizeof(s), af))
        return false;
    NET_FromSockaddr(reinterpret_cast<struct sockaddr *>(&s), a);
    return true;
}

// ---------------------------------------------------------------------------
// [SECTION] Address text and comparison
// ---------------------------------------------------------------------------
int NET_StringToAdr(const char *text, NetAddress *a, NetAddressType family) {
    // Handled before any lookup: this name means the in-process loopback, which has no port, and
    // not the machine's own IP address.
    if (!strcmp(text, "localhost")) {
        memset(a, 0, sizeof(*a));
        a->type = NA_LOOPBACK;
        return 1;
    }
    char base[MAX_STRING_CHARS];
    // Parsing cuts the text in place by writing terminators, so it works on a copy. Longer input
    // is truncated to the buffer.
    Y_strncpyz(base, text, sizeof(base));

    char *host = base, *port = nullptr;
    // An opening bracket or more than one colon means IPv6, where a colon alone cannot mark the
    // port. "[v6]:27961" gives host "v6" and port "27961"; a bare IPv6 text is taken whole and
    // gets the default port. Otherwise a single colon splits "host:27961".
    if (base[0] == '[' || Y_CountChar(base, ':') > 1) {
        if (base[0] == '[')
            host = base + 1;
        char *close = strchr(host, ']');
        if (close) {
            *close = 0;
            // Reading close[1] stays inside the string, because at worst it is the terminator that
            // followed the bracket.
            if (close[1] == ':')
                port = close + 2;
        }
    } else {
        port = strchr(base, ':');
        if (port)
            *port++ = 0;
    }

    if (!NET_ResolveAdr(host, a, family)) {
        a->type = NA_BAD;
        return 0;
    }
    if (port) {
        // Only the low 16 bits are kept, so 65537 becomes 1, and text without leading digits gives
        // port 0. The return value still says that the text had its own port.
        long value = strtol(port, nullptr, 10);
        a->port = htons(uint16_t(uint32_t(value) & 0xffff));
        return 1;
    }
    a->port = htons(PORT_SERVER);
    return 2;
}

// Expects NA_IP or NA_IP6, as the length passed on is chosen between those two. NI_NUMERICHOST
// avoids a reverse name lookup, which could stall the caller. A failed conversion still leaves
// printable text in out.
static void NET_NumericHost(const NetAddress *a, char *out, int size) {
    struct sockaddr_storage s;
    NET_ToSockaddr(a, &s);
    NetSockLen len = a->type == NA_IP ? sizeof(struct sockaddr_in) : sizeof(struct sockaddr_in6);
    if (getnameinfo(reinterpret_cast<struct sockaddr *>(&s), len, out, size, nullptr, 0, NI_NUMERICHOST))
        Y_strncpyz(out, "invalid address", size);
}

static const char *NET_TypeText(const NetAddress *a) {
    switch (a->type) {
    case NA_LOOPBACK: return "loopback";
    case NA_BOT: return "bot";
    case NA_BROADCAST: return "broadcast";
    case NA_MULTICAST6: return "multicast6";
    case NA_UNSPEC: return "unspec";
    default: return "bad address";
    }
}

const char *NET_AdrToString(const NetAddress *a) {
    static char s[NET_ADDRSTRMAXLEN];
    if (a->type == NA_IP || a->type == NA_IP6)
        NET_NumericHost(a, s, sizeof(s));
    else
        Y_strncpyz(s, NET_TypeText(a), sizeof(s));
    return s;
}

const char *NET_AdrToStringWithPort(const NetAddress *a) {
    // Sized for the longest IPv6 form: a bracket, 47 characters, "]:", five port digits and the
    // terminator are 1 + 47 + 2 + 5 + 1 = 56, which is NET_ADDRSTRMAXLEN + 8.
    static char s[NET_ADDRSTRMAXLEN + 8];
    char host[NET_ADDRSTRMAXLEN];
    if (a->type == NA_IP) {
        NET_NumericHost(a, host, sizeof(host));
        Com_sprintf(s, sizeof(s), "%s:%hu", host, ntohs(a->port));
    } else if (a->type == NA_IP6) {
        // The brackets keep the port apart from the address's own colons, and NET_StringToAdr
        // reads the same form back.
        NET_NumericHost(a, host, sizeof(host));
        Com_sprintf(s, sizeof(s), "[%s]:%hu", host, ntohs(a->port));
    } else {
        Y_strncpyz(s, NET_TypeText(a), sizeof(s));
    }
    return s;
}

// Compares the leading bits of two addresses of the same type. Port and scope are ignored.
// Loopback equals loopback whatever the other fields hold.
bool NET_CompareBaseAdrMask(const NetAddress *a, const NetAddress *b, int bits) {
    if (a->type != b->type)
        return false;
    if (a->type == NA_LOOPBACK)
        return true;
    // The remaining types, bots and broadcast among them, have no comparable bytes here, so they
    // are reported and never match, even against themselves.
    if (a->type != NA_IP && a->type != NA_IP6) {
        Com_Print("%s: bad address type\n", "NET_CompareBaseAdrMask");
        return false;
    }
    // Clipping to the family's width lets a caller pass 128 for a full comparison of either
    // family.
    int limit = a->type == NA_IP ? 32 : 128;
    if (bits > limit)
        bits = limit;
    if (bits < 0)
        bits = 0;
    // Whole bytes are compared first, then the leftover bits under a mask. For 20 bits, whole is 2
    // and rest is 4, so the mask is (0xff << 4) & 0xff = 0xf0 and only the upper half of the third
    // byte counts.
    int whole = bits >> 3;
    if (memcmp(a->ip, b->ip, size_t(whole)))
        return false;
    int rest = bits & 7;
    // The test also keeps the index in range: at full width rest is 0, and ip[whole] would lie
    // past the address bytes in use.
    if (rest) {
        int mask = (0xff << (8 - rest)) & 0xff;
        if ((a->ip[whole] & mask) != (b->ip[whole] & mask))
            return false;
    }
    return true;
}

bool NET_CompareBaseAdr(const NetAddress *a, const NetAddress *b) { return NET_CompareBaseAdrMask(a, b, 128); }

// Demands the same port as well, which tells apart several peers behind one IP address. Loopback
// has no port to compare.
bool NET_CompareAdr(const NetAddress *a, const NetAddress *b) {
    if (!NET_CompareBaseAdr(a, b))
        return false;
    if (a->type == NA_IP || a->type == NA_IP6)
        return a->port == b->port;
    return true;
}

bool NET_IsLoopbackAdr(const NetAddress *a) { return a->type == NA_LOOPBACK; }

// Only the bytes that belong to the address type enter the hash. An IPv4 address therefore
// contributes 4 bytes, and whatever stands in the rest of ip cannot change the result.
uint32_t NET_ChallengeHash(const NetAddress *address, int value) {
    int length = 0;
    switch (address->type) {
    case NA_BROADCAST:
    case NA_IP:
        length = 4;
        break;
    case NA_IP6:
    case NA_MULTICAST6:
        length = 16;
        break;
    default:  // loopback and bots: only the port and the value
        break;
    }
    uint8_t port[2];
    memcpy(port, &address->port, 2);  // as stored: network order
    return Com_ChallengeHashBytes(address->ip, length, port, value);
}

// Decides in two steps: the fixed loopback, private and link-local ranges first, then the host's
// own addresses collected by NET_GetLocalAddress.
bool NET_IsLANAddress(const NetAddress *a) {
    if (a->type == NA_LOOPBACK)
        return true;
    if (a->type == NA_IP) {
        if (a->ip[0] == 10 || a->ip[0] == 127)
            return true;
        // Matches a second byte from 16 to 31: 20 & 0xf0 is 16 and passes, 32 & 0xf0 is 32 and
        // does not.
        if (a->ip[0] == 172 && (a->ip[1] & 0xf0) == 16)
            return true;
        if (a->ip[0] == 192 && a->ip[1] == 168)
            return true;
    } else if (a->type == NA_IP6) {
        // The link-local range is ten bits long: 0xfe, then a second byte whose top two bits are
        // 10, so 0x80 to 0xbf.
        if (a->ip[0] == 0xfe && (a->ip[1] & 0xc0) == 0x80)
            return true;
        // The unique local range is seven bits long, so a first byte of 0xfc or 0xfd matches.
        if ((a->ip[0] & 0xfe) == 0xfc)
            return true;
    } else {
        return false;
    }
    // Local addresses, each under its own netmask.
    for (int i = 0; i < net.numLocal; i++) {
        const LocalAddress &l = net.local[i];
        if (l.type != a->type)
            continue;
        // Both pointers address raw bytes in network order, the same order as NetAddress::ip, so
        // one byte loop serves both families.
        const uint8_t *addr, *mask;
        int len;
        if (l.family == AF_INET) {
            addr = reinterpret_cast<const uint8_t *>(&reinterpret_cast<const struct sockaddr_in *>(&l.addr)->sin_addr);
            mask = reinterpret_cast<const uint8_t *>(&reinterpret_cast<const struct sockaddr_in *>(&l.netmask)->sin_addr);
            len = 4;
        } else {
            addr = reinterpret_cast<const uint8_t *>(&reinterpret_cast<const struct sockaddr_in6 *>(&l.addr)->sin6_addr);
            mask = reinterpret_cast<const uint8_t *>(&reinterpret_cast<const struct sockaddr_in6 *>(&l.netmask)->sin6_addr);
            len = 16;
        }
        bool same = true;
        for (int k = 0; k < len && same; k++)
            same = (a->ip[k] & mask[k]) == (addr[k] & mask[k]);
        if (same)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// [SECTION] Local addresses
// ---------------------------------------------------------------------------
static void NET_AddLocalAddress(const struct sockaddr *addr, int addrlen) {
    // When the table is full, further addresses are dropped silently. They then do not count as
    // local in NET_IsLANAddress.
    if (net.numLocal >= MAX_LOCAL_ADDRESSES || addrlen > int(sizeof(struct sockaddr_storage)))
        return;
    // The slot is filled before the counter moves. An unsupported family returns early, and the
    // next call reuses the same slot.
    LocalAddress &l = net.local[net.numLocal];
    memset(&l, 0, sizeof(l));
    l.family = addr->sa_family;
    if (l.family == AF_INET) {
        l.type = NA_IP;
        memcpy(&l.addr, addr, sizeof(struct sockaddr_in));
        struct sockaddr_in *m = reinterpret_cast<struct sockaddr_in *>(&l.netmask);
        m->sin_family = AF_INET;
        // The resolver's list carries no netmask, so all ones are stored. With such a mask
        // NET_IsLANAddress matches just this exact address, not its neighbours on the subnet.
        memset(&m->sin_addr, 0xff, 4);
    } else if (l.family == AF_INET6) {
        l.type = NA_IP6;
        memcpy(&l.addr, addr, sizeof(struct sockaddr_in6));
        struct sockaddr_in6 *m = reinterpret_cast<struct sockaddr_in6 *>(&l.netmask);
        m->sin6_family = AF_INET6;
        memset(&m->sin6_addr, 0xff, 16);
    } else {
        return;
    }
    net.numLocal++;
}

static void NET_GetLocalAddress(void) {
    // Emptied first, so a failed lookup leaves no addresses from an earlier configuration. The LAN
    // test then rests on the fixed ranges alone.
    net.numLocal = 0;
    char hostname[256];
    if (gethostname(hostname, sizeof(hostname)) != 0)
        return;
    // A name cut to fit the buffer may come back without a terminator.
    hostname[sizeof(hostname) - 1] = 0;
    Com_Print("Hostname: %s\n", hostname);
    struct addrinfo hints, *res = nullptr;
    memset(&hints, 0, sizeof(hints));
    // Limits the answer to one socket type, so an address does not take up several of the table's
    // slots.
    hints.ai_socktype = SOCK_DGRAM;
    if (getaddrinfo(hostname, nullptr, &hints, &res) == 0) {
        for (const struct addrinfo *p = res; p; p = p->ai_next)
            NET_AddLocalAddress(p->ai_addr, int(p->ai_addrlen));
        freeaddrinfo(res);
    }
    NET_ShowIP();
}

// Prints the table as the last configuration left it, without asking the system again. Entries
// that cannot be turned into text are skipped.
void NET_ShowIP(void) {
    for (int i = 0; i < net.numLocal; i++) {
        char host[NET_ADDRSTRMAXLEN];
        const LocalAddress &l = net.local[i];
        NetSockLen len = l.family == AF_INET ? sizeof(struct sockaddr_in) : sizeof(struct sockaddr_in6);
        if (getnameinfo(reinterpret_cast<const struct sockaddr *>(&l.addr), len, host, sizeof(host), nullptr, 0, NI_NUMERICHOST))
            continue;
        Com_Print(l.type == NA_IP ? "IP: %s\n" : "IP6: %s\n", host);
    }
}

// ---------------------------------------------------------------------------
// [SECTION] Opening sockets
// ---------------------------------------------------------------------------
static NetSocket NET_IPSocket(const char *iface, int port, NetSockError *err) {
    *err = NETSOCK_OK;
    Com_Print("Opening IP socket: %s:%i\n", iface, port);
    NetSocket s = socket(PF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == NETSOCK_INVALID) {
        *err = NetSock_LastError();
        Com_Print("WARNING: NET_IPSocket: socket: %s\n", NET_ErrorString());
        return NETSOCK_INVALID;
    }
    // Needed because NET_GetPacket reads until the socket reports that nothing is left. A blocking
    // socket would halt the program at that point.
    if (!NetSock_SetNonBlocking(s)) {
        Com_Print("WARNING: NET_IPSocket: ioctl FIONBIO: %s\n", NET_ErrorString());
        *err = NetSock_LastError();
        NetSock_Close(s);
        return NETSOCK_INVALID;
    }
    int on = 1;
    // Without this option the system refuses sends to the broadcast address. A failure only warns,
    // since ordinary traffic does not depend on it.
    if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char *>(&on), sizeof(on)))
        Com_Print("WARNING: NET_IPSocket: setsockopt SO_BROADCAST: %s\n", NET_ErrorString());

    struct sockaddr_in address;
    memset(&address, 0, sizeof(address));
    if (!iface[0]) {
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = INADDR_ANY;
    } else if (!Sys_StringToSockaddr(iface, reinterpret_cast<struct sockaddr *>(&address), sizeof(address), AF_INET)) {
        NetSock_Close(s);
        return NETSOCK_INVALID;
    }
    // Set after the interface has been resolved, because Sys_StringToSockaddr overwrites the whole
    // structure, port included.
    address.sin_port = htons(uint16_t(port));
    if (bind(s, reinterpret_cast<struct sockaddr *>(&address), sizeof(address))) {
        *err = NetSock_LastError();
        Com_Print("WARNING: NET_IPSocket: bind: %s\n", NET_ErrorString());
        NetSock_Close(s);
        return NETSOCK_INVALID;
    }
    return s;
}

// The IPv6 counterpart of NET_IPSocket. On success it also reports the bound address through
// bindTo, which may be null.
static NetSocket NET_IP6Socket(const char *iface, int port, struct sockaddr_in6 *bindTo, NetSockError *err) {
    *err = NETSOCK_OK;
    if (iface[0]) {
        if (strchr(iface, ':'))
            Com_Print("Opening IP6 socket: [%s]:%i\n", iface, port);
        else
            Com_Print("Opening IP6 socket: %s:%i\n", iface, port);
    } else {
        Com_Print("Opening IP6 socket: [::]:%i\n", port);
    }
    NetSocket s = socket(PF_INET6, SOCK_DGRAM, IPPROTO_UDP);
    if (s == NETSOCK_INVALID) {
        *err = NetSock_LastError();
        Com_Print("WARNING: NET_IP6Socket: socket: %s\n", NET_ErrorString());
        return NETSOCK_INVALID;
    }
    if (!NetSock_SetNonBlocking(s)) {
        Com_Print("WARNING: NET_IP6Socket: ioctl FIONBIO: %s\n", NET_ErrorString());
        *err = NetSock_LastError();
        NetSock_Close(s);
        return NETSOCK_INVALID;
    }
    int on = 1;
    // Keeps the socket from claiming IPv4 traffic too. Both families default to the same port
    // number, and on a dual-stack socket the later IPv4 bind could collide with it.
    if (setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char *>(&on), sizeof(on)))
        Com_Print("WARNING: NET_IP6Socket: setsockopt IPV6_V6ONLY: %s\n", NET_ErrorString());

    struct sockaddr_in6 address;
    memset(&address, 0, sizeof(address));
    if (!iface[0]) {
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
    } else if (!Sys_StringToSockaddr(iface, reinterpret_cast<struct sockaddr *>(&address), sizeof(address), AF_INET6)) {
        NetSock_Close(s);
        return NETSOCK_INVALID;
    }
    address.sin6_port = htons(uint16_t(port));
    if (bind(s, reinterpret_cast<struct sockaddr *>(&address), sizeof(address))) {
        *err = NetSock_LastError();
        Com_Print("WARNING: NET_IP6Socket: bind: %s\n", NET_ErrorString());
        NetSock_Close(s);
        return NETSOCK_INVALID;
    }
    // Stored only after the bind has succeeded, so a failed attempt does not alter the caller's
    // record.
    if (bindTo)
        *bindTo = address;
    return s;
}

// Time a proxy has to deliver each reply of the handshake; tests shorten it.
int net_socksTimeout = SOCKS_TIMEOUT_MS;

// Reads a handshake reply into buf from byte have up to byte size, across as many
// TCP segments as the proxy sends it in, until all have come, the link closes or
// the reply's time-out passes. Returns the bytes now in buf, or -1 after printing
// a receive error.
static int NET_SocksReceive(uint8_t *buf, int have, int size, int deadline) {
    while (have < size) {
        // The unsigned subtraction gives the right remainder even when the clock passes the
        // largest int: a deadline of 0x80000005 at time 0x7ffffff5 leaves 16 ms.
        int left = int(unsigned(deadline) - unsigned(Sys_ElapsedMilliseconds()));
        if (left <= 0)
            break;
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(net.socksSocket, &ready);
        // Waiting here first keeps the recv below from blocking past the deadline. The wait is
        // given in microseconds, hence the factor of 1000.
        int n = NetSock_Select(net.socksSocket, &ready, left * 1000);
        if (n < 0) {
            Com_Print("NET_OpenSocks: recv: %s\n", NET_ErrorString());
            return -1;
        }
        if (n == 0)
            break;
        int len = int(recv(net.socksSocket, reinterpret_cast<char *>(buf + have), size - have, 0));
        if (len < 0) {
            Com_Print("NET_OpenSocks: recv: %s\n", NET_ErrorString());
            return -1;
        }
        // Zero bytes means that the proxy closed the link. The short count goes back to the
        // caller, which treats it as a bad response.
        if (len == 0)
            break;
        have += len;
    }
    return have;
}

// Counts a partial send as a failure. The handshake messages are at most a few hundred bytes, so
// no loop is used to finish one.
static bool NET_SocksSend(const uint8_t *buf, int len) {
    if (send(net.socksSocket, reinterpret_cast<const char *>(buf), len, 0) != len) {
        Com_Print("NET_OpenSocks: send: %s\n", NET_ErrorString());
        return false;
    }
    return true;
}

// May be called repeatedly and when nothing is open. Clearing usingSocks sends IPv4 traffic back
// over the direct route.
static void NET_CloseSocks(void) {
    if (net.socksSocket != NETSOCK_INVALID)
        NetSock_Close(net.socksSocket);
    net.socksSocket = NETSOCK_INVALID;
    net.usingSocks = false;
}

// Any failure leaves the direct IPv4 socket in use.
static void NET_OpenSocks(int port) {
    // Cleared before anything can fail, so each early return below leaves the direct route in
    // force.
    net.usingSocks = false;
    const char *user = net_socksUsername->string, *pass = net_socksPassword->string;
    int userLen = int(strlen(user)), passLen = int(strlen(pass));
    // Each travels behind one length byte; a longer one would corrupt the handshake.
    if (userLen > SOCKS_MAX_CREDENTIAL || passLen > SOCKS_MAX_CREDENTIAL) {
        Com_Print("WARNING: NET_OpenSocks: SOCKS user names and passwords are limited to %i bytes\n", SOCKS_MAX_CREDENTIAL);
        return;
    }

    Com_Print("Opening connection to SOCKS server.\n");
    // This link stays in blocking mode, so the connect below holds up the program until it
    // succeeds or fails.
    net.socksSocket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (net.socksSocket == NETSOCK_INVALID) {
        Com_Print("WARNING: NET_OpenSocks: socket: %s\n", NET_ErrorString());
        return;
    }
    struct hostent *h = gethostbyname(net_socksServer->string);
    if (!h) {
        Com_Print("WARNING: NET_OpenSocks: gethostbyname: %s\n", NET_ErrorString());
        NET_CloseSocks();
        return;
    }
    if (h->h_addrtype != AF_INET || h->h_length != 4) {
        Com_Print("WARNING: NET_OpenSocks: gethostbyname: address type was not AF_INET\n");
        NET_CloseSocks();
        return;
    }
    struct sockaddr_in server;
    memset(&server, 0, sizeof(server));
    server.sin_family = AF_INET;
    // The lookup result lives in storage owned by the resolver, so the address is copied out at
    // once. The type and length check above guarantees the four bytes.
    memcpy(&server.sin_addr, h->h_addr_list[0], 4);
    server.sin_port = htons(uint16_t(net_socksPort->integer));
    if (connect(net.socksSocket, reinterpret_cast<struct sockaddr *>(&server), sizeof(server))) {
        Com_Print("NET_OpenSocks: connect: %s\n", NET_ErrorString());
        NET_CloseSocks();
        return;
    }
    NetSock_SetReceiveTimeout(net.socksSocket, SOCKS_TIMEOUT_MS);

    bool wantAuth = userLen || passLen;
    // Large enough for the longest message built in it: 1 + 1 + 255 + 1 + 255 = 513 bytes of
    // credentials, against 4 + 2 * 256 = 516. The replies need ten bytes at most.
    uint8_t buf[4 + 2 * (SOCKS_MAX_CREDENTIAL + 1)];
    int len;
    if (wantAuth) {
        // SOCKS version 5, offering two methods: 2 is user name and password, 0 is no
        // authentication. The proxy picks one.
        const uint8_t greeting[] = { 5, 2, 2, 0 };
        if (!NET_SocksSend(greeting, 4)) { NET_CloseSocks(); return; }
    } else {
        // Without credentials only method 0 is offered.
        const uint8_t greeting[] = { 5, 1, 0 };
        if (!NET_SocksSend(greeting, 3)) { NET_CloseSocks(); return; }
    }
    // Replies are read to their full length; a proxy may send them in pieces.
    len = NET_SocksReceive(buf, 0, 2, Sys_ElapsedMilliseconds() + net_socksTimeout);
    if (len < 0) { NET_CloseSocks(); return; }
    if (len != 2 || buf[0] != 5) {
        Com_Print("NET_OpenSocks: bad response\n");
        NET_CloseSocks();
        return;
    }
    // Any answer but the two methods known here ends the attempt, including 255, by which a proxy
    // says that none of the offers suits it.
    if (buf[1] != 0 && buf[1] != 2) {
        Com_Print("NET_OpenSocks: request denied\n");
        NET_CloseSocks();
        return;
    }

    // The password exchange has its own version number, 1, followed by each text behind its
    // length. User "ab" with password "xyz" becomes 1, 2, a, b, 3, x, y, z, and n ends at 8.
    if (buf[1] == 2) {
        int n = 0;
        buf[n++] = 1;
        buf[n++] = uint8_t(userLen);
        memcpy(buf + n, user, size_t(userLen));
        n += userLen;
        buf[n++] = uint8_t(passLen);
        memcpy(buf + n, pass, size_t(passLen));
        n += passLen;
        bool sent = NET_SocksSend(buf, n);
        memset(buf, 0, sizeof(buf));   // the password does not linger on the stack
        if (!sent) { NET_CloseSocks(); return; }
        len = NET_SocksReceive(buf, 0, 2, Sys_ElapsedMilliseconds() + net_socksTimeout);
        if (len < 0) { NET_CloseSocks(); return; }
        if (len != 2 || buf[0] != 1) {
            Com_Print("NET_OpenSocks: bad response\n");
            NET_CloseSocks();
            return;
        }
        if (buf[1] != 0) {
            Com_Print("NET_OpenSocks: authentication failed\n");
            NET_CloseSocks();
            return;
        }
    }

    // Asks for a UDP relay: version 5, command 3, a reserved byte, address type 1 for IPv4, an
    // unspecified address, then the local port with its high byte first. Port 27960 is 0x6d38 and
    // is sent as 0x6d, 0x38.
    const uint8_t associate[SOCKS_HEADER] = { 5, 3, 0, 1, 0, 0, 0, 0, uint8_t(port >> 8), uint8_t(port) };
    if (!NET_SocksSend(associate, SOCKS_HEADER)) { NET_CloseSocks(); return; }
    // The head tells whether the request was granted and how the relay address
    // is given; only an IPv4 relay (ten bytes in all) is read on.
    int deadline = Sys_ElapsedMilliseconds() + net_socksTimeout;
    len = NET_SocksReceive(buf, 0, 4, deadline);
    if (len < 0) { NET_CloseSocks(); return; }
    // Two bytes are enough to judge the version and status, so a proxy that refuses and hangs up
    // early is still reported with its code. The check for the full head follows afterwards.
    if (len < 2 || buf[0] != 5) {
        Com_Print("NET_OpenSocks: bad response\n");
        NET_CloseSocks();
        return;
    }
    if (buf[1] != 0) {
        Com_Print("NET_OpenSocks: request denied: %i\n", buf[1]);
        NET_CloseSocks();
        return;
    }
    if (len < 4) {
        Com_Print("NET_OpenSocks: bad response\n");
        NET_CloseSocks();
        return;
    }
    // The other address types have different lengths, so the ten-byte layout read below holds for
    // IPv4 only.
    if (buf[3] != 1) {
        Com_Print("NET_OpenSocks: relay address is not IPV4: %i\n", buf[3]);
        NET_CloseSocks();
        return;
    }
    // Continues behind the four head bytes and under the same deadline, so both parts of the reply
    // share one time-out.
    len = NET_SocksReceive(buf, len, SOCKS_HEADER, deadline);
    if (len < 0) { NET_CloseSocks(); return; }
    // A short reply would leave the relay address to stale bytes.
    if (len < SOCKS_HEADER) {
        Com_Print("NET_OpenSocks: bad response\n");
        NET_CloseSocks();
        return;
    }
    memset(&net.socksRelay, 0, sizeof(net.socksRelay));
    net.socksRelay.sin_family = AF_INET;
    // Address and port arrive in network order, which is also how sockaddr_in stores them, so
    // neither is converted.
    memcpy(&net.socksRelay.sin_addr, buf + 4, 4);
    memcpy(&net.socksRelay.sin_port, buf + 8, 2);
    net.usingSocks = true;
}

static void NET_OpenIP(void) {
    // Both are read up front because storing a bound port below changes the cvars. Each attempt
    // counts from the configured value: a start of 27960 tries up to 27969.
    int port = net_port->integer, port6 = net_port6->integer;
    NET_GetLocalAddress();

    if (net_enabled->integer & NET_ENABLEV6) {
        for (int i = 0; i < NUM_PORT_ATTEMPTS; i++) {
            NetSockError err;
            net.ip6Socket = NET_IP6Socket(net_ip6->string, port6 + i, &net.boundTo, &err);
            if (net.ip6Socket != NETSOCK_INVALID) {
                // Records the port actually bound, which may be later than the one asked for.
                // NET_OpenAll then clears the change flag this raises.
                Cvar_SetInteger("net_port6", port6 + i);
                break;
            }
            // If the system lacks the address family, another port cannot help, so the remaining
            // attempts are skipped.
            if (err == NETSOCK_AFNOSUPPORT)
                break;
        }
        if (net.ip6Socket == NETSOCK_INVALID)
            Com_Print("WARNING: Couldn't bind to a v6 ip address.\n");
    }
    if (net_enabled->integer & NET_ENABLEV4) {
        for (int i = 0; i < NUM_PORT_ATTEMPTS; i++) {
            NetSockError err;
            net.ipSocket = NET_IPSocket(net_ip->string, port + i, &err);
            if (net.ipSocket != NETSOCK_INVALID) {
                Cvar_SetInteger("net_port", port + i);
                // The proxy is told the local UDP port, so the handshake has to wait until the
                // bind has settled it.
                if (net_socksEnabled->integer)
                    NET_OpenSocks(port + i);
                break;
            }
            if (err == NETSOCK_AFNOSUPPORT)
                break;
        }
        if (net.ipSocket == NETSOCK_INVALID)
            Com_Print("WARNING: Couldn't bind to a v4 ip address.\n");
    }
}

static void NET_SetMulticastGroup(void) {
    struct sockaddr_in6 group;
    memset(&group, 0, sizeof(group));
    if (net_mcast6addr->string[0] &&
        Sys_StringToSockaddr(net_mcast6addr->string, reinterpret_cast<struct sockaddr *>(&group), sizeof(group), AF_INET6)) {
        memset(&net.group, 0, sizeof(net.group));
        net.group.ipv6mr_multiaddr = group.sin6_addr;
        // Index 0 leaves the choice of interface to the system, and NET_JoinMulticast6 then skips
        // setting one.
        net.group.ipv6mr_interface = net_mcast6iface->string[0] ? unsigned(net_mcast6iface->integer) : 0;
        return;
    }
    Com_Print("WARNING: NET_JoinMulticast6: Incorrect multicast address given, please set cvar %s to a sane value.\n",
              "net_mcast6addr");
    // Adds the block bit to the current setting, for example 3 | 8 = 11, so the chosen families
    // are kept while multicast is turned off.
    Cvar_SetInteger("net_enabled", net_enabled->integer | NET_DISABLEMCAST);
    net_enabled->modified = 0;
}

// Finds or creates the cvars; true when one changed since the last call.
static bool NET_GetCvars(void) {
    // Holds the addresses of the cvar pointers, not their values, as the pointers are only
    // assigned below.
    ConsoleVariable **all[] = {
        &net_enabled, &net_socksEnabled, &net_socksServer, &net_socksPort, &net_socksUsername,
        &net_socksPassword, &net_ip, &net_ip6, &net_port, &net_port6, &net_mcast6addr, &net_mcast6iface,
    };
    net_enabled = Cvar_Get("net_enabled", "3", CVAR_ARCHIVE | CVAR_LATCH | CVAR_NORESTART | CVAR_ARCHIVE_ND);
    net_socksEnabled = Cvar_Get("net_socksEnabled", "0", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_ND);
    net_socksServer = Cvar_Get("net_socksServer", "", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_ND);
    net_socksPort = Cvar_Get("net_socksPort", "1080", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_ND);
    net_socksUsername = Cvar_Get("net_socksUsername", "", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_ND);
    // Private: bytecode modules must not read the proxy password.
    net_socksPassword = Cvar_Get("net_socksPassword", "", CVAR_LATCH | CVAR_PRIVATE);
    net_ip = Cvar_Get("net_ip", "0.0.0.0", CVAR_LATCH);
    net_ip6 = Cvar_Get("net_ip6", "::", CVAR_LATCH);
    net_port = Cvar_Get("net_port", Com_TempFormat("%i", PORT_SERVER), CVAR_LATCH | CVAR_NORESTART);
    net_port6 = Cvar_Get("net_port6", Com_TempFormat("%i", PORT_SERVER), CVAR_LATCH | CVAR_NORESTART);
    net_mcast6addr = Cvar_Get("net_mcast6addr", "ff04::5e2b:9c41:70d3:8a66", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_ND);
    net_mcast6iface = Cvar_Get("net_mcast6iface", "0", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_ND);
    net_dropsim = Cvar_Get("net_dropsim", "", CVAR_TEMP);
    bool modified = false;
    // The loop does not stop at the first change, because each flag has to be cleared. One left
    // set would cause another reopening at the next call.
    for (ConsoleVariable **cv : all) {
        if ((*cv)->modified)
            modified = true;
        (*cv)->modified = 0;
    }
    return modified;
}

static void NET_CloseAll(void) {
    if (net.ipSocket != NETSOCK_INVALID) {
        NetSock_Close(net.ipSocket);
        net.ipSocket = NETSOCK_INVALID;
    }
    // Must run before ip6Socket is closed and reset. The comparison needs its value to tell a
    // shared descriptor from a separate one.
    if (net.multicast6Socket != NETSOCK_INVALID) {
        if (net.multicast6Socket != net.ip6Socket)
            NetSock_Close(net.multicast6Socket);
        net.multicast6Socket = NETSOCK_INVALID;
    }
    if (net.ip6Socket != NETSOCK_INVALID) {
        NetSock_Close(net.ip6Socket);
        net.ip6Socket = NETSOCK_INVALID;
    }
    NET_CloseSocks();
}

static void NET_OpenAll(void) {
    NET_OpenIP();
    NET_SetMulticastGroup();
    // Storing the bound ports is not a change the next call should act on.
    NET_GetCvars();
}

// Brings the sockets to the requested state. If that state already holds, they are reopened only
// when they are open and a watched cvar has changed; otherwise the call has no effect.
void NET_ConfigureSockets(bool open) {
    // Has to come first, since on the first call it creates the cvars that the next test reads.
    bool modified = NET_GetCvars();
    // A value of 0 overrides the request, so even NET_ConfigureSockets(true) then closes open
    // sockets.
    if (!net_enabled->integer)
        open = false;
    if (open == net.enabled) {
        if (open && modified) {
            NET_CloseAll();
            NET_OpenAll();
        }
        return;
    }
    net.enabled = open;
    if (open)
        NET_OpenAll();
    else
        NET_CloseAll();
}

// Reopens the sockets only if a watched cvar changed or they were closed. With nothing changed the
// command leaves them alone.
void NET_Restart_f(void) { NET_ConfigureSockets(true); }

// If the socket library cannot start, no sockets are opened and the restart command is not
// registered. The rest of the program can go on without a network.
void NET_Init(void) {
    int r = NetSock_Startup();
    if (r) {
        Com_Print("WARNING: Winsock initialization failed, returned %d\n", r);
        return;
    }
    net.winsockStarted = true;
    Com_Print("Winsock Initialized\n");
    NET_ConfigureSockets(true);
    Cmd_AddCommand("net_restart", NET_Restart_f);
}

void NET_Shutdown(void) {
    // The sockets are closed while the library is still running; its cleanup comes last.
    if (net.enabled)
        NET_ConfigureSockets(false);
    if (net.winsockStarted) {
        NetSock_Cleanup();
        net.winsockStarted = false;
    }
}

// ---------------------------------------------------------------------------
// [SECTION] Multicast
// ---------------------------------------------------------------------------
void NET_JoinMulticast6(void) {
    // Nothing to do without an IPv6 socket, when the group is already joined, or when multicast is
    // turned off.
    if (net.ip6Socket == NETSOCK_INVALID || net.multicast6Socket != NETSOCK_INVALID ||
        (NET_EnabledBits() & NET_DISABLEMCAST))
        return;
    // A socket bound to the wildcard or to a multicast address can receive the group's packets
    // itself. One bound to a particular interface address may not, so a second socket is bound to
    // the group address on the same port.
    if (IN6_IS_ADDR_MULTICAST(&net.boundTo.sin6_addr) || IN6_IS_ADDR_UNSPECIFIED(&net.boundTo.sin6_addr)) {
        net.multicast6Socket = net.ip6Socket;
    } else {
        net.multicast6Socket = socket(PF_INET6, SOCK_DGRAM, IPPROTO_UDP);
        if (net.multicast6Socket == NETSOCK_INVALID) {
            // Falls back to the main socket if no second one can be had, here and after a failed
            // bind below.
            net.multicast6Socket = net.ip6Socket;
        } else {
            struct sockaddr_in6 addr;
            memset(&addr, 0, sizeof(addr));
            addr.sin6_family = AF_INET6;
            addr.sin6_addr = net.group.ipv6mr_multiaddr;
            addr.sin6_port = net.boundTo.sin6_port;
            if (bind(net.multicast6Socket, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr))) {
                NetSock_Close(net.multicast6Socket);
                net.multicast6Socket = net.ip6Socket;
            }
        }
    }
    bool separate = net.multicast6Socket != net.ip6Socket;
    if (net.group.ipv6mr_interface) {
        unsigned iface = net.group.ipv6mr_interface;
        if (setsockopt(net.multicast6Socket, IPPROTO_IPV6, IPV6_MULTICAST_IF, reinterpret_cast<const char *>(&iface), sizeof(iface))) {
            Com_Print("NET_JoinMulticast6: Couldn't set scope on multicast socket: %s\n", NET_ErrorString());
            // A separate socket is of no use without its interface and is closed. The shared one
            // also carries ordinary traffic, so it stays open and the join is still tried.
            if (separate) {
                NetSock_Close(net.multicast6Socket);
                net.multicast6Socket = NETSOCK_INVALID;
                return;
            }
        }
    }
    if (setsockopt(net.multicast6Socket, IPPROTO_IPV6, IPV6_JOIN_GROUP, reinterpret_cast<const char *>(&net.group), sizeof(net.group))) {
        Com_Print("NET_JoinMulticast6: Couldn't join multicast group: %s\n", NET_ErrorString());
        // Resetting the member allows a later call to try again. A shared socket is left as it is.
        if (separate) {
            NetSock_Close(net.multicast6Socket);
            net.multicast6Socket = NETSOCK_INVALID;
        }
    }
}

void NET_LeaveMulticast6(void) {
    if (net.multicast6Socket == NETSOCK_INVALID)
        return;
    // Closing a separate socket also ends its membership. The shared one must remain open for
    // other IPv6 traffic, so it leaves the group explicitly.
    if (net.multicast6Socket != net.ip6Socket)
        NetSock_Close(net.multicast6Socket);
    else
        setsockopt(net.multicast6Socket, IPPROTO_IPV6, IPV6_LEAVE_GROUP, reinterpret_cast<const char *>(&net.group), sizeof(net.group));
    net.multicast6Socket = NETSOCK_INVALID;
}

// ---------------------------------------------------------------------------
// [SECTION] Sending and receiving
// ---------------------------------------------------------------------------
void Sys_SendPacket(int length, const void *data, const NetAddress *to) {
    if (to->type != NA_BROADCAST && to->type != NA_IP && to->type != NA_IP6 && to->type != NA_MULTICAST6)
        Com_Error(ERROR_FATAL, "Sys_SendPacket: bad address type %i", int(to->type));
    // Asked before the checks for open sockets, so a test can capture packets with no network
    // configured.
    if (net.sendHook && net.sendHook(length, data, to))
        return;
    bool v4 = to->type == NA_BROADCAST || to->type == NA_IP;
    if (v4 && net.ipSocket == NETSOCK_INVALID)
        return;
    if (!v4 && net.ip6Socket == NETSOCK_INVALID)
        return;
    if (to->type == NA_MULTICAST6 && (NET_EnabledBits() & NET_DISABLEMCAST))
        return;
    // Bounds the copy into socksBuf below, which has room for MAX_MSGLEN bytes plus the header.
    if (length < 0 || length > MAX_MSGLEN)
        return;

    struct sockaddr_storage addr;
    NET_ToSockaddr(to, &addr);
    int ret;
    // Only packets to a single IPv4 address go through the proxy. Broadcasts take the direct route
    // even while the tunnel is up.
    if (net.usingSocks && to->type == NA_IP) {
        static uint8_t socksBuf[MAX_MSGLEN + SOCKS_HEADER];
        // The SOCKS5 datagram header: two reserved bytes, fragment number 0 for an unfragmented
        // packet, then address type 1 for IPv4. The true destination follows, while the datagram
        // itself goes to the relay.
        socksBuf[0] = socksBuf[1] = socksBuf[2] = 0;
        socksBuf[3] = 1;
        memcpy(socksBuf + 4, to->ip, 4);
        memcpy(socksBuf + 8, &to->port, 2);
        memcpy(socksBuf + SOCKS_HEADER, data, size_t(length));
        ret = int(sendto(net.ipSocket, reinterpret_cast<const char *>(socksBuf), length + SOCKS_HEADER, 0,
                         reinterpret_cast<const struct sockaddr *>(&net.socksRelay), sizeof(net.socksRelay)));
    } else if (v4) {
        ret = int(sendto(net.ipSocket, static_cast<const char *>(data), length, 0,
                         reinterpret_cast<const struct sockaddr *>(&addr), sizeof(struct sockaddr_in)));
    } else {
        // Multicast is sent from the main IPv6 socket as well, even when a separate socket
        // receives the group.
        ret = int(sendto(net.ip6Socket, static_cast<const char *>(data), length, 0,
                         reinterpret_cast<const struct sockaddr *>(&addr), sizeof(struct sockaddr_in6)));
    }
    if (ret < 0) {
        NetSockError err = NetSock_LastError();
        // The datagram is dropped, not queued, which looks to the peer like ordinary UDP loss.
        if (err == NETSOCK_WOULDBLOCK)
            return;
        if (err == NETSOCK_ADDRNOTAVAIL && to->type == NA_BROADCAST)
            return;
        Com_Print("Sys_SendPacket: %s\n", NET_ErrorString());
    }
}

// NONE means this socket has nothing to give and the next one may be tried. STOP ends the whole
// round of reading, for all sockets.
enum NetReadResult { NET_READ_NONE, NET_READ_PACKET, NET_READ_STOP };

// One datagram from one socket into msg; SOCKS relay headers are stripped.
static NetReadResult NET_ReadSocket(NetSocket s, NetAddress *from, msg_t *msg) {
    // Goes round again only when a datagram from the relay has a malformed header, so one bad
    // packet does not hide those behind it.
    for (;;) {
        struct sockaddr_storage addr;
        NetSockLen addrLen = sizeof(addr);
        memset(&addr, 0, sizeof(addr));
        int ret = int(recvfrom(s, reinterpret_cast<char *>(msg->data), msg->maxsize, 0,
                               reinterpret_cast<struct sockaddr *>(&addr), &addrLen));
        if (ret < 0) {
            NetSockError err = NetSock_LastError();
            if (err == NETSOCK_MSGSIZE) {
                // Winsock refuses a datagram longer than the buffer instead of cutting it.
                NET_FromSockaddr(reinterpret_cast<struct sockaddr *>(&addr), from);
                Com_Print("Oversize packet from %s\n", NET_AdrToString(from));
                return NET_READ_STOP;
            }
            // Windows reports a reset on a UDP socket when an earlier send found no listener. That
            // says nothing about this read, so no message is printed.
            if (err != NETSOCK_WOULDBLOCK && err != NETSOCK_CONNRESET)
                Com_Print("NET_GetPacket: %s\n", NET_ErrorString());
            return NET_READ_NONE;
        }
        NET_FromSockaddr(reinterpret_cast<struct sockaddr *>(&addr), from);
        // A datagram that exactly fills the buffer may have been cut, so it is refused too. With
        // 16384 bytes of room, 16383 is the longest accepted.
        if (ret >= msg->maxsize) {
            Com_Print("Oversize packet from %s\n", NET_AdrToString(from));
            return NET_READ_STOP;
        }
        if (s == net.ipSocket && net.usingSocks && addr.ss_family == AF_INET) {
            const struct sockaddr_in *s4 = reinterpret_cast<const struct sockaddr_in *>(&addr);
            // Only datagrams from the relay's own address and port are unwrapped. Others reaching
            // the same socket directly are passed on unchanged.
            if (s4->sin_addr.s_addr == net.socksRelay.sin_addr.s_addr && s4->sin_port == net.socksRelay.sin_port) {
                const uint8_t *d = msg->data;
                if (ret < SOCKS_HEADER || d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 1)
                    continue;
                // Replaces the relay's address with the real sender's from the header, so that
                // replies and address comparisons refer to the peer.
                memset(from, 0, sizeof(*from));
                from->type = NA_IP;
                memcpy(from->ip, d + 4, 4);
                memcpy(&from->port, d + 8, 2);
                ret -= SOCKS_HEADER;
                // Source and destination overlap, which rules out memcpy.
                memmove(msg->data, msg->data + SOCKS_HEADER, size_t(ret));
            }
        }
        msg->cursize = ret;
        msg->readcount = 0;
        return NET_READ_PACKET;
    }
}

static bool NET_DropSimulated(void) {
    float pct = net_dropsim ? net_dropsim->value : 0.0f;
    // Written as a negated range test so that a NaN also turns the simulation off.
    if (!(pct > 0.0f && pct <= 100.0f))
        return false;
    // Scales percent to the 15-bit random range: 25 gives 8191.75, so the 8192 values from 0 to
    // 8191 are dropped, a quarter of 32768.
    return float(rand() & 0x7fff) < pct * 327.67f;
}

void NET_DeliverPacket(const NetAddress *from, msg_t *msg) {
    // Evaluated for each packet, so delivery follows a server that starts or stops. The null
    // checks cover calls made before the cvars exist.
    bool server = (com_sv_running && com_sv_running->integer) || (com_dedicated && com_dedicated->integer);
    NetPacketHandler h = server ? net.serverHandler : net.clientHandler;
    if (h)
        h(from, msg);
    else
        com_hooks.deliverPacket(from, msg, server ? 1 : 0);
}

static void NET_GetPacket(fd_set *ready) {
    // Reused for each datagram, so the message a handler receives is valid only until it returns.
    static uint8_t buffer[MAX_MSGLEN];
    // The multicast socket is listed only when it is separate; otherwise ip6Socket would be read
    // twice in each pass.
    NetSocket sockets[3] = { net.ipSocket, net.ip6Socket,
                             net.multicast6Socket != net.ip6Socket ? net.multicast6Socket : NETSOCK_INVALID };
    // Each pass takes at most one datagram per socket, so a busy socket cannot hold up the others.
    // Passes repeat until none yields anything, relying on the sockets being non-blocking, as
    // ready is not refreshed.
    for (;;) {
        bool any = false;
        for (NetSocket s : sockets) {
            if (s == NETSOCK_INVALID || !FD_ISSET(s, ready))
                continue;
            msg_t msg;
            MSG_Init(&msg, buffer, sizeof(buffer));
            NetAddress from;
            NetReadResult r = NET_ReadSocket(s, &from, &msg);
            if (r == NET_READ_STOP)
                return;
            if (r == NET_READ_NONE)
                continue;
            // Set before the simulated drop: a discarded packet still shows that the socket may
            // hold more.
            any = true;
            if (NET_DropSimulated())
                continue;
            NET_DeliverPacket(&from, &msg);
            // A handler may have closed or reopened the sockets.
            if (net.ipSocket != sockets[0] || net.ip6Socket != sockets[1])
                return;
        }
        if (!any)
            return;
    }
}

bool NET_Sleep(int milliseconds, int microseconds) {
    // Computed in 64 bits, as 3000 seconds in microseconds already exceeds an int. The result is
    // clipped to 0 through 0x7fffffff before it is narrowed.
    int64_t timeout = int64_t(milliseconds) * 1000 + microseconds;
    if (timeout < 0)
        timeout = 0;
    if (timeout > 0x7fffffff)
        timeout = 0x7fffffff;
    NetSocket sockets[3] = { net.ipSocket, net.ip6Socket, net.multicast6Socket };
    fd_set ready;
    FD_ZERO(&ready);
    NetSocket highest = 0;
    bool any = false;
    for (NetSocket s : sockets) {
        if (s == NETSOCK_INVALID)
            continue;
        FD_SET(s, &ready);
        // The any flag covers the first socket, so the starting value of highest never competes
        // with a real descriptor.
        if (!any || s > highest)
            highest = s;
        any = true;
    }
    // Select is avoided with an empty set, which Winsock rejects at once instead of waiting. The
    // plain sleep counts whole milliseconds, so 1999 microseconds become 1.
    if (!any) {
        NetSock_SleepMilliseconds(int(timeout / 1000));
        return true;
    }
    int ret = NetSock_Select(highest, &ready, int(timeout));
    if (ret < 0) {
        Com_Print("^3Warning: select() syscall failed: %s\n", NET_ErrorString());
        return true;
    }
    if (ret > 0) {
        NET_GetPacket(&ready);
        return false;
    }
    return true;
}
