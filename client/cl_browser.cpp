// The server browser: the local, global and favourite lists, master replies with
// their duplicate table, ping slots, status queries and the "servercache.dat" file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "client/cl_local.h"
#include "filesystem/filesystem.h"
#include "net/net.h"

// Keeps lists of game servers and fills them in over the network. Every function here works on the
// shared state in clb. Addresses come in from master replies, broadcast answers, the UI or the
// cache file and become entries with ping -1. CL_UpdateVisiblePings turns visible entries of that
// kind into ping slots, CL_ServerInfoPacket times the answers, and CL_SetServerInfoByAddress
// copies the result into the lists. Status queries use their own slots and are polled through
// CL_ServerStatus. CL_InitBrowser must run before a master reply is parsed, because it prepares
// the duplicate table.
ServerBrowser clb;

static constexpr int PING_TIMEOUT = 500;   // a slot this old may be reused
// Bounds the stack array in CL_ServerListResponse; addresses beyond this number in a single packet
// are not read.
static constexpr int MAX_PACKET_SERVERS = 256;

// [SECTION] lists

static ServerBrowserEntry *CL_BrowserList(int source, int *capacity, int **count) {
    // SB_MASTER and SB_GLOBAL name the same array and counter. An unknown source gives a null list
    // and a null counter, so callers must test the list before they touch the count.
    switch (source) {
    case SB_LOCAL:
        *capacity = MAX_OTHER_SERVERS;
        *count = &clb.numLocalServers;
        return clb.localServers;
    case SB_MASTER:
    case SB_GLOBAL:
        *capacity = MAX_GLOBAL_SERVERS;
        *count = &clb.numGlobalServers;
        return clb.globalServers;
    case SB_FAVORITES:
        *capacity = MAX_OTHER_SERVERS;
        *count = &clb.numFavoriteServers;
        return clb.favoriteServers;
    default:
        *capacity = 0;
        *count = nullptr;
        return nullptr;
    }
}

// The index is checked against the capacity, not the current count, so an index past the last
// server yields an unused entry rather than null.
ServerBrowserEntry *CL_BrowserEntry(int source, int index) {
    int capacity, *count;
    ServerBrowserEntry *list = CL_BrowserList(source, &capacity, &count);
    return list && index >= 0 && index < capacity ? &list[index] : nullptr;
}

int CL_BrowserCount(int source) {
    int capacity, *count;
    if (!CL_BrowserList(source, &capacity, &count))
        return 0;
    // The global counter is -1 between a master request and its first reply. Clamping turns that
    // into 0, so loops over the list need no special case.
    return *count < 0 ? 0 : (*count > capacity ? capacity : *count);
}

// Resets an entry for a new server. The visible flag survives because LAN_MarkServerVisible sets
// it by list position, possibly before the position holds a server. Ping -1 means not pinged yet
// and is what CL_UpdateVisiblePings looks for.
static void CL_InitServerEntry(ServerBrowserEntry *entry, const NetAddress *address) {
    int visible = entry->visible;
    memset(entry, 0, sizeof(*entry));
    entry->address = *address;
    entry->ping = -1;
    entry->visible = visible;
}

static void CL_CopyField(char *dst, const char *src) { Y_strncpyz(dst, src, SB_NAME_LENGTH); }

// With a null info string only the ping changes, so details learned from an earlier reply stay in
// the entry.
void CL_SetServerInfo(ServerBrowserEntry *entry, const char *info, int ping) {
    if (info) {
        entry->clients = atoi(Info_ValueForKey(info, "clients"));
        CL_CopyField(entry->hostName, Info_ValueForKey(info, "hostname"));
        CL_CopyField(entry->mapName, Info_ValueForKey(info, "mapname"));
        entry->maxClients = atoi(Info_ValueForKey(info, "sv_maxclients"));
        CL_CopyField(entry->game, Info_ValueForKey(info, "game"));
        entry->gameType = atoi(Info_ValueForKey(info, "gametype"));
        entry->netType = atoi(Info_ValueForKey(info, "nettype"));
        entry->minPing = atoi(Info_ValueForKey(info, "minping"));
        entry->maxPing = atoi(Info_ValueForKey(info, "maxping"));
        entry->punkbuster = atoi(Info_ValueForKey(info, "punkbuster"));
        entry->g_humanplayers = atoi(Info_ValueForKey(info, "g_humanplayers"));
        entry->g_needpass = atoi(Info_ValueForKey(info, "g_needpass"));
    }
    entry->ping = ping;
}

void CL_SetServerInfoByAddress(const NetAddress *from, const char *info, int ping) {
    // The same server can stand in several lists, so the search goes on after a match. SB_MASTER
    // is left out because it would visit the global array a second time.
    for (int source : {SB_LOCAL, SB_GLOBAL, SB_FAVORITES}) {
        int n = CL_BrowserCount(source);
        for (int i = 0; i < n; i++) {
            ServerBrowserEntry *entry = CL_BrowserEntry(source, i);
            if (NET_CompareAdr(from, &entry->address))
                CL_SetServerInfo(entry, info, ping);
        }
    }
}

void CL_GetServerInfoString(int source, int index, char *buffer, int size) {
    if (size <= 0)
        return;
    // Cleared before the lookup, so a bad source or index leaves the caller with an empty string
    // instead of old contents.
    buffer[0] = '\0';
    const ServerBrowserEntry *e = CL_BrowserEntry(source, index);
    if (!e)
        return;
    // The string is built at full length here and cut to the caller's size only at the end, so a
    // small buffer may lose the later keys.
    char info[MAX_STRING_CHARS] = "";
    Info_SetValueForKey(info, sizeof(info), "hostname", e->hostName);
    Info_SetValueForKey(info, sizeof(info), "mapname", e->mapName);
    Info_SetValueForKey(info, sizeof(info), "clients", Com_TempFormat("%i", e->clients));
    Info_SetValueForKey(info, sizeof(info), "sv_maxclients", Com_TempFormat("%i", e->maxClients));
    Info_SetValueForKey(info, sizeof(info), "ping", Com_TempFormat("%i", e->ping));
    Info_SetValueForKey(info, sizeof(info), "minping", Com_TempFormat("%i", e->minPing));
    Info_SetValueForKey(info, sizeof(info), "maxping", Com_TempFormat("%i", e->maxPing));
    Info_SetValueForKey(info, sizeof(info), "game", e->game);
    Info_SetValueForKey(info, sizeof(info), "gametype", Com_TempFormat("%i", e->gameType));
    Info_SetValueForKey(info, sizeof(info), "nettype", Com_TempFormat("%i", e->netType));
    Info_SetValueForKey(info, sizeof(info), "addr", NET_AdrToStringWithPort(&e->address));
    Info_SetValueForKey(info, sizeof(info), "punkbuster", Com_TempFormat("%i", e->punkbuster));
    Info_SetValueForKey(info, sizeof(info), "g_needpass", Com_TempFormat("%i", e->g_needpass));
    Info_SetValueForKey(info, sizeof(info), "g_humanplayers", Com_TempFormat("%i", e->g_humanplayers));
    Y_strncpyz(buffer, info, size);
}

// [SECTION] master requests and replies

static unsigned CL_HashAddress(const NetAddress *address) {
    // Only the address bytes are hashed, not the port, so servers on one host share a bucket and
    // the compare in CL_SeenAddress has to tell them apart. Other address types all land in bucket
    // 0.
    int length = address->type == NA_IP ? 4 : (address->type == NA_IP6 ? 16 : 0);
    if (!length)
        return 0;
    uint32_t h = 0;
    for (int i = 0; i < length; i++)
        h = h * 101 + address->ip[i];
    // Folds the high half into the low bits before masking. The mask reaches every bucket only if
    // MAX_HASH_BUCKETS is a power of two.
    return (h ^ (h >> 16)) & (MAX_HASH_BUCKETS - 1);
}

// Heads must be -1 and not 0, because 0 is a valid node index. With zeroed heads a lookup would
// start at node 0 and never meet the negative index that ends a chain.
static void CL_ClearDuplicates(void) {
    for (int i = 0; i < MAX_HASH_BUCKETS; i++)
        clb.hashHeads[i] = -1;
    clb.hashNodesUsed = 0;
}

// True when the address was already in the table; otherwise it is recorded while nodes remain.
static bool CL_SeenAddress(const NetAddress *address) {
    unsigned bucket = CL_HashAddress(address);
    for (int n = clb.hashHeads[bucket]; n >= 0; n = clb.hashNodes[n].next)
        if (NET_CompareAdr(&clb.hashNodes[n].address, address))
            return true;
    // Nodes are handed out in order and linked at the head of their chain; none is freed singly,
    // only all together by CL_ClearDuplicates. Once they run out, a new address is still reported
    // as unseen but is not remembered.
    if (clb.hashNodesUsed < MAX_GLOBAL_SERVERS) {
        int n = clb.hashNodesUsed++;
        clb.hashNodes[n].address = *address;
        clb.hashNodes[n].next = clb.hashHeads[bucket];
        clb.hashHeads[bucket] = n;
    }
    return false;
}

static bool CL_FromAskedMaster(const NetAddress *from) {
    for (int i = 0; i < clb.numAskedMasters; i++)
        if (NET_CompareAdr(from, &clb.askedMasters[i]))
            return true;
    return false;
}

void CL_ServerListResponse(const NetAddress *from, msg_t *msg, int extended) {
    // Only the masters we asked may fill the list: anyone else could aim the
    // client's pings at addresses of their choosing.
    if (!CL_FromAskedMaster(from)) {
        Com_DeveloperPrint("getserversResponse from unasked %s ignored\n", NET_AdrToStringWithPort(from));
        return;
    }
    // -1 was set by CL_GlobalServers_f, so this is the first reply since the request: the old
    // list, the spare addresses and the duplicate table are dropped together. Later packets find a
    // count of 0 or more and append.
    if (clb.numGlobalServers == -1) {
        clb.numGlobalServers = 0;
        clb.numGlobalServerAddresses = 0;
        CL_ClearDuplicates();
    }
    // A negative size is treated as an empty packet, which keeps end from falling before the start
    // of the data.
    const uint8_t *p = msg->data, *end = msg->data + (msg->cursize > 0 ? msg->cursize : 0);
    // Skips the command text in front of the first record. A '/' starts a record only in an
    // extended reply.
    while (p < end && *p != '\\' && !(extended && *p == '/'))
        p++;
    // Records are parsed into this array first and added to the lists afterwards, so the parser
    // does not depend on how full the lists are.
    NetAddress addresses[MAX_PACKET_SERVERS];
    int count = 0;
    while (p < end && count < MAX_PACKET_SERVERS) {
        NetAddress a;
        memset(&a, 0, sizeof(a));
        if (*p == '\\') {
            // A record is the separator, 4 address bytes and 2 port bytes. Asking for 7 bytes
            // after the separator, not 6, guarantees that the byte read after the advance still
            // lies inside the packet.
            if (end - p - 1 < 7)
                break;
            a.type = NA_IP;
            memcpy(a.ip, p + 1, 4);
            memcpy(&a.port, p + 5, 2);   // already network order
            p += 7;
        } else if (extended && *p == '/') {
            // Same rule for IPv6: 16 address bytes, 2 port bytes and one more for the separator
            // that must follow.
            if (end - p - 1 < 19)
                break;
            a.type = NA_IP6;
            memcpy(a.ip, p + 1, 16);
            memcpy(&a.port, p + 17, 2);
            // The record carries no scope, so the one of the master's own address is used.
            a.scopeId = from->scopeId;
            p += 19;
        } else {
            break;
        }
        // An address counts only when another separator follows it. This drops a record that runs
        // into other data, and it means the last address needs a trailing separator too.
        if (*p != '\\' && *p != '/')
            break;
        addresses[count++] = a;
    }
    for (int i = 0; i < count; i++) {
        // While the list has room, new addresses become entries and duplicates are skipped. After
        // that they go to the spare array as bare addresses, from which CL_UpdateVisiblePings
        // later refills the list.
        if (clb.numGlobalServers < MAX_GLOBAL_SERVERS) {
            if (CL_SeenAddress(&addresses[i]))
                continue;
            CL_InitServerEntry(&clb.globalServers[clb.numGlobalServers++], &addresses[i]);
        } else if (clb.numGlobalServerAddresses < MAX_GLOBAL_SERVERS) {
            clb.globalServerAddresses[clb.numGlobalServerAddresses++] = addresses[i];
        }
    }
    Com_Print("getserversResponse:%3d servers parsed (total %d)\n", count,
              clb.numGlobalServers + clb.numGlobalServerAddresses);
}

// Asks one master for its list, or all configured ones when the number is 0. The answer arrives
// later through CL_ServerListResponse; nothing waits for it here.
void CL_GlobalServers_f(void) {
    int argc = Cmd_ArgumentCount();
    int masterNum = argc >= 2 ? atoi(Cmd_Argument(1)) : -1;
    if (argc < 3 || masterNum < 0 || masterNum > MAX_MASTER_SERVERS) {
        Com_Print("usage: globalservers <master# 0-%d> <protocol> [keywords]\n", MAX_MASTER_SERVERS);
        return;
    }
    // Master 0 expands into one queued command for each master that is set. With sv_master1 and
    // sv_master3 set, "globalservers 0 71 full" queues "globalservers 1 71 full" and
    // "globalservers 3 71 full".
    if (masterNum == 0) {
        int sent = 0;
        for (int i = 1; i <= MAX_MASTER_SERVERS; i++) {
            if (!Cvar_StringValue(Com_TempFormat("sv_master%d", i))[0])
                continue;
            sent++;
            Cbuf_AddText(Com_TempFormat("globalservers %d %s %s\n", i, Cmd_Argument(2), Cmd_ArgumentsFrom(3)));
        }
        if (!sent)
            Com_Print("CL_GlobalServers_f: Error: No master server addresses.\n");
        return;
    }
    char host[MAX_STRING_CHARS];
    Y_strncpyz(host, Cvar_StringValue(Com_TempFormat("sv_master%d", masterNum)), sizeof(host));
    if (!host[0]) {
        Com_Print("CL_GlobalServers_f: Error: No master server address given.\n");
        return;
    }
    NetAddress to;
    int kind = NET_StringToAdr(host, &to, NA_UNSPEC);
    if (!kind) {
        Com_Print("CL_GlobalServers_f: Error: could not resolve address of master %s\n", host);
        return;
    }
    // The result 2 is the case in which the default master port is filled in; otherwise the port
    // from the resolved address stays.
    if (kind == 2)
        to.port = BigShort(PORT_MASTER);
    Com_Print("Requesting servers from %s (%s)...\n", host, NET_AdrToStringWithPort(&to));
    // Old entries stay in the array but count as none from here on. The first accepted reply sees
    // the -1 and starts the list afresh.
    clb.numGlobalServers = -1;
    clb.pingUpdateSource = SB_GLOBAL;
    // Remember whom we asked: only they may answer with a list.
    bool known = CL_FromAskedMaster(&to);
    // A master asked before is not stored twice. When the table is full an older entry is
    // overwritten, and replies from that address are then ignored.
    if (!known) {
        if (clb.numAskedMasters < MAX_ASKED_MASTERS)
            clb.askedMasters[clb.numAskedMasters++] = to;
        else
            clb.askedMasters[masterNum - 1] = to;
    }

    char command[1024];
    if (to.type == NA_IP6 || to.type == NA_MULTICAST6) {
        // An IPv6 master gets the extended request. The "ipv6" keyword is added only when bit 0 of
        // net_enabled is clear: a value of 2 adds it, while 3 or a missing variable does not.
        const ConsoleVariable *net = Cvar_Find("net_enabled");
        bool v4 = !net || (net->integer & 1);
        Com_sprintf(command, sizeof(command), v4 ? "getserversExt %s %s" : "getserversExt %s %s ipv6", GAMENAME_FOR_MASTER,
                    Cmd_Argument(2));
    } else {
        Com_sprintf(command, sizeof(command), "getservers %s", Cmd_Argument(2));
    }
    for (int i = 3; i < argc; i++) {
        Y_strcat(command, sizeof(command), " ");
        Y_strcat(command, sizeof(command), Cmd_Argument(i));
    }
    // The command goes through "%s" because the keywords are user text, and a percent sign in them
    // must not be read as a format.
    NET_OutOfBandPrint(NS_SERVER, &to, "%s", command);
}

// [SECTION] local discovery and info replies

void CL_LocalServers_f(void) {
    Com_Print("Scanning for servers on the local network...\n");
    clb.numLocalServers = 0;
    // CL_ServerInfoPacket adds unknown senders only while the source is SB_LOCAL, so this must be
    // set before the answers come in.
    clb.pingUpdateSource = SB_LOCAL;
    for (ServerBrowserEntry &e : clb.localServers) {
        int visible = e.visible;
        memset(&e, 0, sizeof(e));
        e.visible = visible;
    }
    // Four 0xff bytes mark a connectionless packet. The last escape ends at the 'g', which is no
    // hex digit, and the text holds no zero byte, so strlen gives the full length.
    static const char message[] = "\xff\xff\xff\xffgetinfo xxx";
    // Every port is probed twice, by broadcast and by IPv6 multicast, so one lost packet does not
    // hide a server. A server that answers more than once is filtered by address in
    // CL_ServerInfoPacket.
    for (int pass = 0; pass < 2; pass++) {
        for (int port = PORT_SERVER; port < PORT_SERVER + NUM_LAN_PORTS; port++) {
            NetAddress to;
            memset(&to, 0, sizeof(to));
            to.port = BigShort((short)port);
            to.type = NA_BROADCAST;
            NET_SendPacket(NS_CLIENT, (int)strlen(message), message, &to);
            to.type = NA_MULTICAST6;
            NET_SendPacket(NS_CLIENT, (int)strlen(message), message, &to);
        }
    }
}

// Handles an info reply in one of two ways. If a ping slot waits for this sender, the reply
// completes that ping; otherwise, during a local scan, the sender becomes a new local entry.
void CL_ServerInfoPacket(const NetAddress *from, msg_t *msg) {
    char info[MAX_INFO_STRING];
    Y_strncpyz(info, MSG_ReadString(msg), sizeof(info));
    int protocol = atoi(Info_ValueForKey(info, "protocol"));
    if (protocol != 68 && protocol != 71) {
        Com_DeveloperPrint("Different protocol info packet: %s\n", info);
        return;
    }
    for (PingSlot &slot : clb.pings) {
        // Skips free slots, which have port 0, and slots already answered, so a second reply
        // cannot change a measured time.
        if (!slot.address.port || slot.time || !NET_CompareAdr(from, &slot.address))
            continue;
        slot.time = Com_Milliseconds() - slot.start;
        // 0 means unanswered, so a reply within the same millisecond is stored as 1.
        if (slot.time < 1)
            slot.time = 1;
        Com_DeveloperPrint("ping time %dms from %s\n", slot.time, NET_AdrToString(from));
        // The net type comes from the sender's address: 1 for IPv4, 2 for IPv6. It has to be in
        // slot.info before the next call, which copies the string's values into the matching
        // entries.
        int netType = from->type == NA_IP ? 1 : (from->type == NA_IP6 ? 2 : 0);
        Y_strncpyz(slot.info, info, sizeof(slot.info));
        Info_SetValueForKey(slot.info, sizeof(slot.info), "nettype", Com_TempFormat("%i", netType));
        CL_SetServerInfoByAddress(from, slot.info, slot.time);
        return;
    }
    if (clb.pingUpdateSource != SB_LOCAL)
        return;
    for (int i = 0; i < clb.numLocalServers; i++)
        if (NET_CompareAdr(from, &clb.localServers[i].address))
            return;
    if (clb.numLocalServers >= MAX_OTHER_SERVERS) {
        Com_DeveloperPrint("MAX_OTHER_SERVERS hit, dropping infoResponse\n");
        return;
    }
    // The new entry holds only an address and ping -1. Its name and other details arrive once
    // CL_UpdateVisiblePings has pinged it and the answer matches a slot.
    CL_InitServerEntry(&clb.localServers[clb.numLocalServers++], from);
    char text[MAX_INFO_STRING];
    Y_strncpyz(text, MSG_ReadString(msg), sizeof(text));
    if (text[0]) {
        size_t n = strlen(text);
        Com_Print("%s: %s%s", NET_AdrToStringWithPort(from), text, text[n - 1] == '\n' ? "" : "\n");
    }
}

// [SECTION] pings

static void CL_SendPing(const NetAddress *to) { NET_OutOfBandPrint(NS_CLIENT, to, "getinfo xxx"); }

// Moves the index on only when a switch was recognised. CL_Ping_f relies on this: with three
// arguments, an index still at 1 means the first one was no valid switch.
static NetAddressType CL_FamilySwitch(int *argIndex) {
    const char *a = Cmd_Argument(1);
    if (!strcmp(a, "-4")) {
        (*argIndex)++;
        return NA_IP;
    }
    if (!strcmp(a, "-6")) {
        (*argIndex)++;
        return NA_IP6;
    }
    return NA_UNSPEC;
}

void CL_Ping_f(void) {
    int argc = Cmd_ArgumentCount();
    if (argc != 2 && argc != 3) {
        Com_Print("usage: ping [-4|-6] server\n");
        return;
    }
    int index = 1;
    NetAddressType family = argc == 3 ? CL_FamilySwitch(&index) : NA_UNSPEC;
    if (argc == 3 && index == 1) {
        Com_Print("usage: ping [-4|-6] server\n");
        return;
    }
    NetAddress to;
    int kind = NET_StringToAdr(Cmd_Argument(index), &to, family);
    if (!kind)
        return;
    if (kind == 2)
        to.port = BigShort(PORT_SERVER);
    int now = Com_Milliseconds();
    PingSlot *chosen = nullptr;
    for (PingSlot &slot : clb.pings) {
        // Reusable slots are free ones, ones whose measured time reached the timeout and ones
        // unanswered for that long. A slot started at 9400 with no reply is taken at 10000, since
        // 600 >= 500.
        if (!slot.address.port || (slot.time && slot.time >= PING_TIMEOUT) ||
            (!slot.time && now - slot.start >= PING_TIMEOUT)) {
            chosen = &slot;
            break;
        }
    }
    // With no reusable slot, the one started earliest is given up, and its ping is lost.
    if (!chosen) {
        chosen = &clb.pings[0];
        for (PingSlot &slot : clb.pings)
            if (slot.start < chosen->start)
                chosen = &slot;
    }
    memset(chosen, 0, sizeof(*chosen));
    chosen->address = to;
    chosen->start = now;
    // Sets the ping of listed copies of this server to 0. They no longer read -1, so
    // CL_UpdateVisiblePings does not ping them as new.
    CL_SetServerInfoByAddress(&to, nullptr, 0);
    CL_SendPing(&to);
}

static PingSlot *CL_PingSlot(int n) {
    return n >= 0 && n < MAX_PINGREQUESTS && clb.pings[n].address.port ? &clb.pings[n] : nullptr;
}

int CL_GetPingQueueCount(void) {
    int count = 0;
    for (const PingSlot &slot : clb.pings)
        count += slot.address.port != 0;
    return count;
}

// A zero port is all that marks a slot as free. The other fields keep old values, which is why
// both places that fill a slot wipe it first.
void CL_ClearPing(int n) {
    if (n >= 0 && n < MAX_PINGREQUESTS)
        clb.pings[n].address.port = 0;
}

void CL_GetPingInfo(int n, char *buffer, int size) {
    if (size <= 0)
        return;
    const PingSlot *slot = CL_PingSlot(n);
    Y_strncpyz(buffer, slot ? slot->info : "", size);
}

// Reports a time of 0 while the ping is still waiting, the measured time once answered, or the
// elapsed time once the limit has passed. The slot is not released here; the caller does that with
// CL_ClearPing.
void CL_GetPingResult(int n, char *buffer, int size, int *pingTime) {
    if (size > 0)
        buffer[0] = '\0';
    *pingTime = 0;
    PingSlot *slot = CL_PingSlot(n);
    if (!slot)
        return;
    if (size > 0)
        Y_strncpyz(buffer, NET_AdrToStringWithPort(&slot->address), size);
    int time = slot->time;
    if (!time) {
        int elapsed = Com_Milliseconds() - slot->start;
        const ConsoleVariable *maxPing = Cvar_Find("cl_maxPing");
        // The limit is never below 100 ms. With cl_maxPing at 800, an unanswered ping reports 0
        // after 300 ms and 850 after 850 ms.
        int limit = maxPing && maxPing->integer > 100 ? maxPing->integer : 100;
        if (elapsed >= limit)
            time = elapsed;
    }
    // The lists receive the slot's own time, so a server that has not answered gets ping 0 and
    // keeps its other details, not the elapsed time given to the caller.
    CL_SetServerInfoByAddress(&slot->address, slot->time ? slot->info : nullptr, slot->time);
    *pingTime = time;
}

// Does one round of pinging and is meant to be called repeatedly: it starts pings while slots are
// free, then collects finished ones. It returns true while pings were in use at the start, sent or
// completed, and false when nothing happened.
int CL_UpdateVisiblePings(int source) {
    if (source < 0 || source > SB_FAVORITES)
        return 0;
    clb.pingUpdateSource = source;
    int inUse = CL_GetPingQueueCount();
    bool status = false;
    if (inUse < MAX_PINGREQUESTS) {
        if (source == SB_MASTER)
            return 0;
        int count = CL_BrowserCount(source);
        for (int i = 0; i < count; i++) {
            ServerBrowserEntry *e = CL_BrowserEntry(source, i);
            if (!e->visible)
                continue;
            // A ping of 0 is what an unanswered server gets. Such a global entry is replaced by
            // the last spare address, and since that resets its ping to -1, the new server can be
            // pinged in this same pass.
            if (e->ping == 0 && source == SB_GLOBAL && clb.numGlobalServerAddresses > 0) {
                CL_InitServerEntry(e, &clb.globalServerAddresses[--clb.numGlobalServerAddresses]);
            }
            if (e->ping != -1)
                continue;
            bool pending = false;
            int freeSlot = -1;
            // The scan runs through all slots even after a free one is found, because a later slot
            // may already be pinging this address.
            for (int j = 0; j < MAX_PINGREQUESTS; j++) {
                if (!clb.pings[j].address.port) {
                    if (freeSlot < 0)
                        freeSlot = j;
                } else if (NET_CompareAdr(&clb.pings[j].address, &e->address)) {
                    pending = true;
                }
            }
            // Without a free slot the entry keeps its -1 and is picked up by a later call.
            if (pending || freeSlot < 0)
                continue;
            PingSlot &slot = clb.pings[freeSlot];
            memset(&slot, 0, sizeof(slot));
            slot.address = e->address;
            slot.start = Com_Milliseconds();
            CL_SendPing(&slot.address);
            status = true;
        }
    }
    if (inUse)
        status = true;
    for (int j = 0; j < MAX_PINGREQUESTS; j++) {
        if (!clb.pings[j].address.port)
            continue;
        char text[NET_ADDRSTRMAXLEN];
        int ping;
        CL_GetPingResult(j, text, sizeof(text), &ping);
        // A nonzero time means answered or timed out. Clearing the slot makes room for entries
        // that are still waiting at the next call.
        if (ping) {
            CL_ClearPing(j);
            status = true;
        }
    }
    return status;
}

// [SECTION] status queries

static ServerStatusSlot *CL_StatusSlot(const NetAddress *address) {
    for (ServerStatusSlot &s : clb.statuses)
        if (NET_CompareAdr(address, &s.address))
            return &s;
    for (ServerStatusSlot &s : clb.statuses)
        if (s.retrieved)
            return &s;
    ServerStatusSlot *oldest = &clb.statuses[0];
    for (ServerStatusSlot &s : clb.statuses)
        if (s.startTime < oldest->startTime)
            oldest = &s;
    return oldest;
}

// Fills the whole slot before sending. Clearing the string and setting pending keeps an older
// answer from being handed out as the new one.
static void CL_RequestStatus(ServerStatusSlot *s, const NetAddress *to, int print) {
    s->address = *to;
    s->pending = 1;
    s->print = print;
    s->retrieved = 0;
    s->time = 0;
    s->startTime = Com_Milliseconds();
    s->string[0] = '\0';
    NET_OutOfBandPrint(NS_CLIENT, to, "getstatus");
}

void CL_ServerStatus_f(void) {
    int argc = Cmd_ArgumentCount();
    NetAddress to;
    if (argc == 2 || argc == 3) {
        int index = 1;
        NetAddressType family = argc == 3 ? CL_FamilySwitch(&index) : NA_UNSPEC;
        int kind = NET_StringToAdr(Cmd_Argument(index), &to, family);
        if (!kind)
            return;
        if (kind == 2)
            to.port = BigShort(PORT_SERVER);
    } else {
        // Without an argument the command asks the connected server, so it needs an active
        // connection that is not a demo.
        if (cls.state != CA_ACTIVE || clc.demoPlaying) {
            Com_Print("Not connected to a server.\n");
            Com_Print("usage: serverstatus [-4|-6] server\n");
            return;
        }
        if (!NET_StringToAdr(cls.servername, &to, NA_UNSPEC))
            return;
    }
    CL_RequestStatus(CL_StatusSlot(&to), &to, 1);
}

// Polled until it returns 1. The first call sends the query, later ones return 0 while it is
// pending, and once the reply is in, its text is copied out. A null address resets all slots, and
// a null buffer marks the slot found as free for reuse.
int CL_ServerStatus(const char *address, char *buffer, int size) {
    if (!address) {
        for (ServerStatusSlot &s : clb.statuses) {
            memset(&s.address, 0, sizeof(s.address));
            s.retrieved = 1;
        }
        return 0;
    }
    NetAddress to;
    int kind = NET_StringToAdr(address, &to, NA_UNSPEC);
    if (!kind)
        return 0;
    if (kind == 2)
        to.port = BigShort(PORT_SERVER);
    ServerStatusSlot *s = CL_StatusSlot(&to);
    if (!buffer) {
        s->retrieved = 1;
        return 0;
    }
    if (NET_CompareAdr(&to, &s->address)) {
        if (!s->pending) {
            if (size > 0)
                Y_strncpyz(buffer, s->string, size);
            // Marks the slot as reusable and as the oldest. Its text stays, so asking again for
            // the same address returns 1 until another query takes the slot.
            s->retrieved = 1;
            s->startTime = 0;
            return 1;
        }
        const ConsoleVariable *resend = Cvar_Find("cl_serverStatusResendTime");
        // Sends the query again once the wait is over, 750 ms by default. Sent at 1000, a poll at
        // 1700 just returns 0 and one at 1800 resends, which also restarts the wait.
        if (Com_Milliseconds() - s->startTime <= (resend ? resend->integer : 750))
            return 0;
        CL_RequestStatus(s, &to, 0);
        return 0;
    }
    // The slot belongs to another address and its result was not collected, so this query waits
    // for a later call instead of displacing it.
    if (!s->retrieved)
        return 0;
    CL_RequestStatus(s, &to, 0);
    return 0;
}

// Stores the reply as one string: the settings, a backslash, then a backslash before each player
// line and one at the end. Replies from an address with no slot are dropped.
void CL_ServerStatusResponse(const NetAddress *from, msg_t *msg) {
    ServerStatusSlot *s = nullptr;
    for (ServerStatusSlot &slot : clb.statuses)
        if (NET_CompareAdr(from, &slot.address))
            s = &slot;
    if (!s)
        return;
    const int size = (int)sizeof(s->string);
    Y_strncpyz(s->string, MSG_ReadStringLine(msg), size);
    if (s->print) {
        Com_Print("Server settings:\n");
        char key[MAX_INFO_STRING], value[MAX_INFO_STRING];
        const char *cursor = s->string;
        while ((cursor = Info_NextPair(cursor, key, sizeof(key), value, sizeof(value))) && key[0]) {
            Com_Print("%-24s", key);
            Com_Print("%s\n", value);
        }
    }
    size_t used = strlen(s->string);
    auto append = [&](const char *text) {
        size_t n = strlen(text);
        // Cuts the text so that the terminator still fits. With size 8, 5 bytes used and 4 to add,
        // n becomes 2, used ends at 7 and the zero goes into the last byte.
        if (used + n >= (size_t)size)
            n = size - 1 - used;
        memcpy(s->string + used, text, n);
        used += n;
        s->string[used] = '\0';
    };
    append("\\");
    if (s->print) {
        Com_Print("\nPlayers:\n");
        Com_Print("num: score: ping: name:\n");
    }
    for (int i = 0;; i++) {
        const char *line = MSG_ReadStringLine(msg);
        // An empty line ends the player list, which is also how the end of the message shows up
        // here.
        if (!line[0])
            break;
        append("\\");
        append(line);
        if (s->print) {
            int score = 0, ping = 0;
            sscanf(line, "%d %d", &score, &ping);
            // The name is whatever follows the second space, so it may contain spaces itself. A
            // line with fewer than two spaces prints "unknown".
            const char *name = strchr(line, ' ');
            name = name ? strchr(name + 1, ' ') : nullptr;
            Com_Print("%-2d   %-3d    %-3d   %s\n", i, score, ping, name ? name + 1 : "unknown");
        }
    }
    append("\\");
    s->time = Com_Milliseconds();
    // Cleared only after the string is complete, as this is what lets CL_ServerStatus hand it out.
    // A printed reply has been delivered already, so its slot becomes reusable at once.
    s->pending = 0;
    if (s->print)
        s->retrieved = 1;
}

// [SECTION] the cache file

static void CL_TerminateEntry(ServerBrowserEntry *e) {
    e->hostName[SB_NAME_LENGTH - 1] = '\0';
    e->mapName[SB_NAME_LENGTH - 1] = '\0';
    e->game[SB_NAME_LENGTH - 1] = '\0';
}

static int CL_ClampCount(int32_t count, int capacity) { return count < 0 ? 0 : (count > capacity ? capacity : count); }

void LAN_LoadCachedServers(void) {
    // The counts are zeroed before the file is opened, so a missing file leaves empty lists.
    clb.numGlobalServers = clb.numFavoriteServers = clb.numGlobalServerAddresses = 0;
    FileHandle f;
    int length = FS_Home_FOpenFileRead(SERVER_CACHE_FILE, &f);
    if (length < 0 || !f)
        return;
    int32_t header[3] = {0, 0, 0};
    // The reads follow the order in which LAN_SaveCachedServers writes. The stored size must equal
    // that of both arrays, so a file written with another entry layout or list length is rejected.
    if (length > 11 && FS_Read(header, sizeof(header), f) == (int)sizeof(header) &&
        LittleLong(header[2]) == (int32_t)(sizeof(clb.globalServers) + sizeof(clb.favoriteServers)) &&
        FS_Read(clb.globalServers, sizeof(clb.globalServers), f) == (int)sizeof(clb.globalServers) &&
        FS_Read(clb.favoriteServers, sizeof(clb.favoriteServers), f) == (int)sizeof(clb.favoriteServers)) {
        // Counts and names come from a file: keep them inside the lists and terminated.
        clb.numGlobalServers = CL_ClampCount(LittleLong(header[0]), MAX_GLOBAL_SERVERS);
        clb.numFavoriteServers = CL_ClampCount(LittleLong(header[1]), MAX_OTHER_SERVERS);
        for (ServerBrowserEntry &e : clb.globalServers)
            CL_TerminateEntry(&e);
        for (ServerBrowserEntry &e : clb.favoriteServers)
            CL_TerminateEntry(&e);
    } else {
        // A failed read may have overwritten part of the arrays, so both lists are declared empty.
        clb.numGlobalServers = clb.numFavoriteServers = 0;
    }
    FS_CloseFile(f);
}

void LAN_SaveCachedServers(void) {
    FileHandle f = FS_FOpenFileWrite(SERVER_CACHE_FILE);
    if (!f)
        return;
    // The arrays are written whole, unused entries included, so the file size does not depend on
    // the counts. A global count of -1, saved while a request is open, becomes 0 on loading.
    int32_t header[3] = {LittleLong(clb.numGlobalServers), LittleLong(clb.numFavoriteServers),
                         LittleLong((int32_t)(sizeof(clb.globalServers) + sizeof(clb.favoriteServers)))};
    FS_Write(header, sizeof(header), f);
    FS_Write(clb.globalServers, sizeof(clb.globalServers), f);
    FS_Write(clb.favoriteServers, sizeof(clb.favoriteServers), f);
    FS_CloseFile(f);
}

// [SECTION] commands

void CL_InitBrowser(void) {
    // Needed before the first lookup, since a zero-initialised table would not read as empty.
    CL_ClearDuplicates();
    Cmd_AddCommand("localservers", CL_LocalServers_f);
    Cmd_AddCommand("globalservers", CL_GlobalServers_f);
    Cmd_AddCommand("ping", CL_Ping_f);
    Cmd_AddCommand("serverstatus", CL_ServerStatus_f);
}

// Only removes the commands; the lists are not written here, that is left to
// LAN_SaveCachedServers.
void CL_ShutdownBrowser(void) {
    Cmd_RemoveCommand("localservers");
    Cmd_RemoveCommand("globalservers");
    Cmd_RemoveCommand("ping");
    Cmd_RemoveCommand("serverstatus");
}

// [SECTION] list calls of the UI module

void LAN_ResetPings(int source) {
    int capacity, *count;
    // Covers the full capacity rather than the count. With -1 everywhere, each visible server is
    // pinged again by CL_UpdateVisiblePings.
    if (ServerBrowserEntry *list = CL_BrowserList(source, &capacity, &count))
        for (int i = 0; i < capacity; i++)
            list[i].ping = -1;
}

// Returns 1 when added, 0 when the address is already listed and -1 when the list is full or the
// source unknown.
int LAN_AddServer(int source, const char *name, const char *address) {
    int capacity, *count;
    ServerBrowserEntry *list = CL_BrowserList(source, &capacity, &count);
    if (!list || *count >= capacity)
        return -1;
    // A global list still waiting for its first reply counts -1, which would be an index before
    // the array.
    if (*count < 0)
        *count = 0;
    NetAddress a;
    memset(&a, 0, sizeof(a));
    NET_StringToAdr(address, &a, NA_UNSPEC);
    for (int i = 0; i < *count; i++)
        if (NET_CompareAdr(&list[i].address, &a))
            return 0;
    ServerBrowserEntry *e = &list[(*count)++];
    memset(e, 0, sizeof(*e));
    e->address = a;
    CL_CopyField(e->hostName, name);
    e->visible = 1;
    return 1;
}

void LAN_RemoveServer(int source, const char *address) {
    int capacity, *count;
    ServerBrowserEntry *list = CL_BrowserList(source, &capacity, &count);
    if (!list)
        return;
    NetAddress a;
    memset(&a, 0, sizeof(a));
    NET_StringToAdr(address, &a, NA_UNSPEC);
    int n = CL_BrowserCount(source);
    for (int i = 0; i < n; i++) {
        if (NET_CompareAdr(&list[i].address, &a)) {
            // Closes the gap and keeps the order. Removing index 1 of 5 servers moves the 3 behind
            // it down by one.
            memmove(&list[i], &list[i + 1], (size_t)(n - i - 1) * sizeof(list[0]));
            (*count)--;
            return;
        }
    }
}

void LAN_MarkServerVisible(int source, int n, int visible) {
    int capacity, *count;
    ServerBrowserEntry *list = CL_BrowserList(source, &capacity, &count);
    if (!list)
        return;
    // -1 marks the whole array, including positions without a server, and CL_InitServerEntry keeps
    // the flag when one arrives there.
    if (n == -1) {
        for (int i = 0; i < capacity; i++)
            list[i].visible = visible;
    } else if (n >= 0 && n < capacity) {
        list[n].visible = visible;
    }
}

// An invalid index or an unknown sort key compares as equal.
int LAN_CompareServers(int source, int sortKey, int sortDir, int first, int second) {
    const ServerBrowserEntry *a = CL_BrowserEntry(source, first), *b = CL_BrowserEntry(source, second);
    if (!a || !b)
        return 0;
    int result;
    switch (sortKey) {
    case 0: result = Y_stricmp(a->hostName, b->hostName); break;
    case 1: result = Y_stricmp(a->mapName, b->mapName); break;
    case 2: result = a->clients - b->clients; break;
    case 3: result = a->gameType - b->gameType; break;
    case 4: result = a->ping - b->ping; break;
    default: return 0;
    }
    // Reduced to -1, 0 or 1 before the direction is applied. Pings 40 and 90 differ by -50, which
    // becomes -1, or 1 when sortDir is set.
    result = result < 0 ? -1 : (result > 0 ? 1 : 0);
    return sortDir ? -result : result;
}

// The browser's connectionless replies, the command line already read.
void CL_ServerBrowserPacket(const NetAddress *from, msg_t *msg, const char *command) {
    // Any command other than the first two is parsed as a server list, so the caller should pass
    // only browser replies. The 21 compared characters are the full length of
    // "getserversExtResponse", and only that reply may contain IPv6 records.
    if (!Y_stricmp(command, "infoResponse"))
        CL_ServerInfoPacket(from, msg);
    else if (!Y_stricmp(command, "statusResponse"))
        CL_ServerStatusResponse(from, msg);
    else
        CL_ServerListResponse(from, msg, !strncmp(command, "getserversExtResponse", 21));
}
