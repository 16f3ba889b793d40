// Out-of-band requests: the packet entry, per-address rate limits, status and info
// queries, the remote console and heartbeats to the master servers.
#include "server/sv_local.h"

#include "core/sys.h"

#include <string.h>

namespace {

// Answers packets that reach the server and announces it to its masters. SV_PacketEvent splits
// traffic by the leading long: -1 goes to SV_ConnectionlessPacket, which tokenizes a text line and
// dispatches it, and anything else is matched to a client slot and handed to the channel. Status,
// info and remote console requests pass through leaky buckets first, one per address from a fixed
// hashed pool plus shared ones for the whole server. SV_SendHeartbeats keeps its own timer in svs.
struct LeakyBucket {
    int lastTime;
    int count;
};

// One address's bucket, found through a hash chain. chain remembers which list head it hangs from,
// because unlinking the first record must update that head. offences stays after the count has
// drained, until it is forgiven or the record is reused.
struct AddressBucket {
    int            type;   // 0: free
    uint8_t        address[16];
    int            lastTime;
    int            count;
    int            chain;
    int            offences;
    AddressBucket *previous, *next;
};

// Both sizes must stay powers of two, since the cursor and the hash are wrapped with size - 1 as a
// mask.
constexpr int BUCKET_POOL = 16384;
constexpr int BUCKET_CHAINS = 1024;
constexpr int REDIRECT_SIZE = 1008;
constexpr int HEARTBEAT_MSEC = 300000;
constexpr int MASTER_RESOLVE_MSEC = 86400000;
constexpr int PORT_MASTER = 27950;
constexpr int NUM_MASTERS = 5;

AddressBucket  bucketPool[BUCKET_POOL];
AddressBucket *bucketChains[BUCKET_CHAINS];
int            bucketCursor;
// Shared by addresses that are neither IPv4 nor IPv6.
AddressBucket  dummyBucket;
LeakyBucket    queryBucket;       // getstatus and getinfo together
LeakyBucket    badPasswordBucket;

NetAddress masterAddress4[NUM_MASTERS], masterAddress6[NUM_MASTERS];

char       redirectBuffer[REDIRECT_SIZE];
NetAddress redirectAddress;

// One request drains per period, and burst is how many may be held. With burst 10 and period 1000,
// a count of 10 after 2500 ms drops to 8 and lastTime is set 500 ms back, so the part period still
// counts; the request is let through and count becomes 9. A refused request adds nothing to count.
// period must not be zero.
int RateLimitExceeded(int *lastTime, int *count, int burst, int period) {
    int now = Sys_ElapsedMilliseconds();
    int elapsed = now - *lastTime;
    int leaks = elapsed / period;
    // A clock that went backwards, or more drained periods than requests held, empties the bucket
    // and restarts it from now.
    if (elapsed < 0 || *count < leaks) {
        *count = 0;
        *lastTime = now;
    } else {
        *count -= leaks;
        *lastTime = now - elapsed % period;
    }
    if (*count >= burst)
        return 1;
    (*count)++;
    return 0;
}

int AddressBytes(const NetAddress *address) {
    if (address->type == NA_IP)
        return 4;
    if (address->type == NA_IP6)
        return 16;
    return 0;
}

// bucket->chain must still be valid here, so a record is unlinked before it is cleared.
void UnlinkBucket(AddressBucket *bucket) {
    if (bucket->previous)
        bucket->previous->next = bucket->next;
    else
        bucketChains[bucket->chain] = bucket->next;
    if (bucket->next)
        bucket->next->previous = bucket->previous;
    bucket->previous = bucket->next = nullptr;
}

void LinkBucketFirst(AddressBucket *bucket) {
    bucket->previous = nullptr;
    bucket->next = bucketChains[bucket->chain];
    if (bucket->next)
        bucket->next->previous = bucket;
    bucketChains[bucket->chain] = bucket;
}

// Constant in the length of the stored password, so timing does not reveal a prefix.
bool PasswordMatches(const char *given, const char *stored) {
    size_t storedLength = strlen(stored);
    // An unset password matches nothing, not even an empty guess.
    if (!storedLength)
        return false;
    size_t givenLength = strlen(given);
    // A length mismatch is recorded up front, so a guess that merely begins with the stored
    // password still fails.
    unsigned difference = givenLength != storedLength;
    for (size_t i = 0; i < storedLength; i++) {
        unsigned char g = i < givenLength ? (unsigned char)given[i] : 0;
        difference |= g ^ (unsigned char)stored[i];
    }
    return difference == 0;
}

// The request line after "rcon", its blanks, the password (quoted or not) and the blanks after it.
const char *RemoteCommandText(const char *line) {
    // Works on the raw line rather than the tokens, so quotes inside the command survive: rcon "my
    // pass" say "a  b" yields say "a  b". With no command it returns the empty end of the line.
    const char *p = line;
    while (*p == ' ')
        p++;
    while (*p && *p != ' ')
        p++;
    while (*p == ' ')
        p++;
    if (*p == '"') {
        p++;
        while (*p && *p != '"')
            p++;
        if (*p == '"')
            p++;
    } else {
        while (*p && *p != ' ')
            p++;
    }
    while (*p == ' ')
        p++;
    return p;
}

bool QueriesRefused(const NetAddress *from, const char *name) {
    if (sv_gametype->integer == 2 || Cvar_IntegerValue("ui_singlePlayerActive"))
        return true;
    // The address's own bucket is tried first, so one noisy sender is turned away there without
    // using up the shared allowance.
    if (SV_AddressRateLimited(from, 10, 1000)) {
        Com_DeveloperPrint("%s: rate limit from %s exceeded, dropping request\n", name, NET_AdrToString(from));
        return true;
    }
    if (RateLimitExceeded(&queryBucket.lastTime, &queryBucket.count, 10, 100)) {
        Com_DeveloperPrint("%s: rate limit exceeded, dropping request\n", name);
        return true;
    }
    // The argument is echoed back as the challenge, so its length is bounded.
    return strlen(Cmd_Argument(1)) > 128;
}

}  // namespace

int SV_RateLimitExceeded(int *lastTime, int *count, int burst, int period) {
    return RateLimitExceeded(lastTime, count, burst, period);
}

// Null when every record is still draining.
static AddressBucket *SV_RateLimitBucket(const NetAddress *address, int period) {
    int bytes = AddressBytes(address);
    int chain = 0;
    if (bytes) {
        unsigned h = 0;
        for (int i = 0; i < bytes; i++)
            h += (unsigned)(119 + i) * address->ip[i];
        chain = (int)((h ^ (h >> 10) ^ (h >> 20)) & (BUCKET_CHAINS - 1));
    }
    int probes = 0;
    for (AddressBucket *b = bucketChains[chain]; b; b = b->next, probes++) {
        if (b->type != NA_IP && b->type != NA_IP6)
            return &dummyBucket;
        if (b->type == address->type && !memcmp(b->address, address->ip, (size_t)bytes)) {
            // A record found deep in its chain moves to the front, so a busy address is found
            // sooner next time.
            if (probes > 8) {
                UnlinkBucket(b);
                LinkBucketFirst(b);
            }
            return b;
        }
    }
    if (!bytes)
        return &dummyBucket;

    int now = Sys_ElapsedMilliseconds();
    // Sweep the pool from where the last search stopped, at most once round, for a free record or
    // one that has drained.
    for (int tries = 0; tries < BUCKET_POOL; tries++) {
        AddressBucket *b = &bucketPool[bucketCursor];
        bucketCursor = (bucketCursor + 1) & (BUCKET_POOL - 1);
        if (b->type) {
            // Still draining: 3 requests at 1000 ms keep the record until more than 3000 ms have
            // passed. The unsigned difference makes a lastTime ahead of the clock look very old,
            // so such a record is reused.
            if ((unsigned)b->count * (unsigned)period >= (unsigned)(now - b->lastTime))
                continue;
            UnlinkBucket(b);
        }
        memset(b, 0, sizeof(*b));
        b->type = address->type;
        memcpy(b->address, address->ip, (size_t)bytes);
        b->lastTime = now;
        b->chain = chain;
        LinkBucketFirst(b);
        return b;
    }
    return nullptr;
}

int SV_AddressRateLimited(const NetAddress *address, int burst, int period) {
    AddressBucket *b = SV_RateLimitBucket(address, period);
    // No record could be spared, so the request is refused rather than let through uncounted.
    if (!b)
        return 1;
    return RateLimitExceeded(&b->lastTime, &b->count, burst, period);
}

// Gives back one counted request, stopping at zero. The lookup may create a fresh record, whose
// zero count is left alone.
void SV_RateLimitRefund(const NetAddress *address, int period) {
    AddressBucket *b = SV_RateLimitBucket(address, period);
    if (b && b->count > 0)
        b->count--;
}

void SV_RateLimitForgive(const NetAddress *address, int period) {
    AddressBucket *b = SV_RateLimitBucket(address, period);
    if (b && b->offences > 0)
        b->offences--;
}

// The silent-client drop's strike: ten seconds of refusals per offence.
void SV_RateLimitPenalty(const NetAddress *address) {
    AddressBucket *b = SV_RateLimitBucket(address, 1000);
    if (!b)
        return;
    // Capped at 10000, so count stays at or below 100000 and count * period in the reuse test fits
    // 32 bits for a period of 1000.
    if (b->offences <= 9999)
        b->offences++;
    // Replaces the count rather than adding to it: a third offence sets 30.
    b->count = b->offences * 10;
    b->lastTime = Sys_ElapsedMilliseconds();
}

void SV_SendRedirectedOutput(const char *text) {
    if (text[0])
        NET_OutOfBandPrint(NS_SERVER, &redirectAddress, "print\n%s", text);
}

static void SVC_RemoteCommand(const NetAddress *from, const char *line) {
    if (SV_AddressRateLimited(from, 10, 1000)) {
        Com_DeveloperPrint("SVC_RemoteCommand: rate limit from %s exceeded, dropping request\n",
                           NET_AdrToString(from));
        return;
    }
    const char *password = Cvar_StringValue("rconPassword");
    const char *given = Cmd_Argument(1);
    // Both compared every time, so which one matched does not show either.
    bool first = PasswordMatches(given, password);
    bool second = PasswordMatches(given, com_rconPassword2);
    bool valid = first || second;
    // Charged just for wrong passwords, so a flood of bad guesses does not use up an allowance
    // that a valid caller needs.
    if (!valid && RateLimitExceeded(&badPasswordBucket.lastTime, &badPasswordBucket.count, 10, 1000)) {
        Com_DeveloperPrint("SVC_RemoteCommand: rate limit exceeded, dropping request\n");
        return;
    }
    // The password itself is never printed: the log would keep near misses.
    Com_Print("%s from %s: %s\n", valid ? "Rcon" : "Bad rcon", NET_AdrToString(from), Cmd_ArgumentsFrom(2));
    redirectAddress = *from;
    Com_BeginRedirect(redirectBuffer, sizeof(redirectBuffer), SV_SendRedirectedOutput);
    if (valid) {
        char command[MAX_STRING_CHARS];
        Y_strncpyz(command, RemoteCommandText(line), sizeof(command));
        Cmd_ExecuteString(command);
    } else if (!password[0] && !com_rconPassword2[0]) {
        Com_Print("No rconpassword set on the server.\n");
    } else {
        Com_Print("Bad rconpassword.\n");
    }
    Com_EndRedirect();
}

static void SVC_Status(const NetAddress *from) {
    if (QueriesRefused(from, "SVC_Status"))
        return;
    char info[MAX_INFO_STRING];
    Y_strncpyz(info, Cvar_InfoString(CVAR_SERVERINFO, nullptr), sizeof(info));
    Info_SetValueForKey(info, sizeof(info), "challenge", Cmd_Argument(1));

    char players[1400];
    players[0] = '\0';
    int playerLength = 0;
    // 16 covers "statusResponse" and the two newlines of the reply.
    int length = (int)strlen(info) + 16;
    for (int i = 0; i < svs.numClients; i++) {
        const ServerClient *cl = &svs.clients[i];
        if (cl->state < CS_CONNECTED)
            continue;
        int score = sv.gameClients ? SV_GamePlayerState(i)->persistant[0] : 0;
        char line[128];
        int lineLength = Com_sprintf(line, sizeof(line), "%i %i \"%.63s\"\n", score, cl->ping, cl->name);
        // Players are listed by slot until the next line would pass the size limit; the rest are
        // left out. info counts towards length too, so the text cannot outgrow the 1400 bytes of
        // players.
        if (length + lineLength > 1395)
            break;
        length += lineLength;
        memcpy(players + playerLength, line, (size_t)lineLength + 1);
        playerLength += lineLength;
    }
    NET_OutOfBandPrint(NS_SERVER, from, "statusResponse\n%s\n%s", info, players);
}

static void SVC_Info(const NetAddress *from) {
    if (QueriesRefused(from, "SVC_Info"))
        return;
    int privateClients = Cvar_IntegerValue("sv_privateClients");
    int clients = 0, humans = 0;
    // Private slots come first and are left out both here and from the advertised maximum: 16
    // slots with 2 private show as 14. Bots count as clients but not as humans.
    for (int i = privateClients; i < sv_maxclients->integer && i < svs.numClients; i++) {
        const ServerClient *cl = &svs.clients[i];
        if (cl->state < CS_CONNECTED)
            continue;
        clients++;
        if (cl->netchan.remoteAddress.type != NA_BOT)
            humans++;
    }
    char info[MAX_INFO_STRING];
    info[0] = '\0';
    char number[16];
    Info_SetValueForKey(info, sizeof(info), "challenge", Cmd_Argument(1));
    Info_SetValueForKey(info, sizeof(info), "protocol", "68");
    Info_SetValueForKey(info, sizeof(info), "hostname", sv_hostname->string);
    Info_SetValueForKey(info, sizeof(info), "mapname", Cvar_StringValue("mapname"));
    Com_sprintf(number, sizeof(number), "%i", clients);
    Info_SetValueForKey(info, sizeof(info), "clients", number);
    Com_sprintf(number, sizeof(number), "%i", humans);
    Info_SetValueForKey(info, sizeof(info), "g_humanplayers", number);
    Com_sprintf(number, sizeof(number), "%i", sv_maxclients->integer - privateClients);
    Info_SetValueForKey(info, sizeof(info), "sv_maxclients", number);
    Com_sprintf(number, sizeof(number), "%i", sv_gametype->integer);
    Info_SetValueForKey(info, sizeof(info), "gametype", number);
    Com_sprintf(number, sizeof(number), "%i", sv_pure->integer);
    Info_SetValueForKey(info, sizeof(info), "pure", number);
    Com_sprintf(number, sizeof(number), "%d", Cvar_IntegerValue("g_needpass"));
    Info_SetValueForKey(info, sizeof(info), "g_needpass", number);
    const char *game = Cvar_StringValue("fs_game");
    if (game[0])
        Info_SetValueForKey(info, sizeof(info), "game", game);
    NET_OutOfBandPrint(NS_SERVER, from, "infoResponse\n%s", info);
}

static void SV_ConnectionlessPacket(const NetAddress *from, msg_t *msg) {
    MSG_BeginReadingRaw(msg);
    MSG_ReadLong(msg);
    // A connect request is compressed after its first 12 bytes, the 4-byte marker and "connect ",
    // and must be expanded before the line is read. Its size is bounded first.
    if (msg->cursize >= 12 && !Y_strncmp((const char *)msg->data + 4, "connect ", 8)) {
        if (msg->cursize > 2048) {
            Com_DeveloperPrint("%s : connect packet is too long - %i\n", NET_AdrToString(from), msg->cursize);
            return;
        }
        Huff_Decompress(msg, 12);
    }
    char line[MAX_STRING_CHARS];
    Y_strncpyz(line, MSG_ReadStringLine(msg), sizeof(line));
    Cmd_Tokenize(line);
    const char *c = Cmd_Argument(0);
    Com_DeveloperPrint("SV packet %s : %s\n", NET_AdrToString(from), c);

    // Handled before the running check, so the remote console also works while no server runs.
    if (!Y_stricmp(c, "rcon")) {
        SVC_RemoteCommand(from, line);
        return;
    }
    if (!com_sv_running || !com_sv_running->integer)
        return;
    if (!Y_stricmp(c, "getstatus"))
        SVC_Status(from);
    else if (!Y_stricmp(c, "getinfo"))
        SVC_Info(from);
    else if (!Y_stricmp(c, "getchallenge"))
        SV_GetChallenge(from);
    else if (!Y_stricmp(c, "connect"))
        SV_DirectConnect(from);
    else if (!Y_stricmp(c, "disconnect"))
        return;
    else
        Com_DeveloperPrint("bad connectionless packet from %s:\n%s\n", NET_AdrToString(from), line);
}

void SV_PacketEvent(const NetAddress *from, msg_t *msg) {
    // A client packet needs at least 6 bytes: a 4-byte sequence and a 2-byte port value.
    if (msg->cursize <= 5)
        return;
    int32_t marker;
    memcpy(&marker, msg->data, sizeof(marker));
    if (marker == -1) {
        SV_ConnectionlessPacket(from, msg);
        return;
    }
    if (sv.state == SERVER_STOPPED)
        return;
    MSG_BeginReadingRaw(msg);
    MSG_ReadLong(msg);
    int portValue = MSG_ReadShort(msg) & 0xffff;
    // The sender's UDP port is not part of the match, because a NAT may change it; the port value
    // carried in the packet tells apart clients behind one address.
    for (int i = 0; i < svs.numClients; i++) {
        ServerClient *cl = &svs.clients[i];
        if (cl->state == CS_FREE || !NET_CompareBaseAdr(from, &cl->netchan.remoteAddress) ||
            (cl->netchan.yport & 0xffff) != portValue)
            continue;
        if (!SV_Netchan_Receive(cl, msg))
            continue;
        // Adopted after the channel accepted the packet, so replies follow the client to its new
        // port.
        if (cl->netchan.remoteAddress.port != from->port) {
            Com_Print("SV_PacketEvent: fixing up a translated port\n");
            cl->netchan.remoteAddress.port = from->port;
        }
        // A zombie's packets still pass through the channel, but nothing in them is run.
        if (cl->state == CS_ZOMBIE)
            return;
        cl->lastPacketTime = svs.time;
        SV_ExecuteClientMessage(cl, msg);
        return;
    }
}

void SV_SendHeartbeats(void) {
    if (!com_dedicated || com_dedicated->integer != 2)
        return;
    // Without the sockets' cvar both families count as on, as in the net layer.
    const ConsoleVariable *net = Cvar_Find("net_enabled");
    int enabled = net ? net->integer : 3;
    if (!(enabled & 3))
        return;
    if (svs.time < svs.nextHeartbeatTime)
        return;
    svs.nextHeartbeatTime = svs.time + HEARTBEAT_MSEC;
    for (int i = 0; i < NUM_MASTERS; i++) {
        char cvarName[16];
        Com_sprintf(cvarName, sizeof(cvarName), "sv_master%d", i + 1);
        ConsoleVariable *master = Cvar_Get(cvarName, "", 0);
        if (!master->string[0])
            continue;
        // Lookups are repeated when the cvar changes or a day has passed. The timer is set before
        // the result is known, so a failed name is not retried on each heartbeat.
        if (master->modified || svs.time > svs.masterResolveTime[i]) {
            master->modified = 0;
            svs.masterResolveTime[i] = svs.time + MASTER_RESOLVE_MSEC;
            if (enabled & 1) {
                Com_Print("Resolving %s (IPv4)\n", master->string);
                int result = NET_StringToAdr(master->string, &masterAddress4[i], NA_IP);
                // A result of 2 gets the default port, stored in network byte order.
                if (result == 2)
                    masterAddress4[i].port = (uint16_t)BigShort(PORT_MASTER);
                if (result)
                    Com_Print("%s resolved to %s\n", master->string, NET_AdrToStringWithPort(&masterAddress4[i]));
                else
                    Com_Print("%s has no IPv4 address.\n", master->string);
            }
            if (enabled & 2) {
                Com_Print("Resolving %s (IPv6)\n", master->string);
                int result = NET_StringToAdr(master->string, &masterAddress6[i], NA_IP6);
                if (result == 2)
                    masterAddress6[i].port = (uint16_t)BigShort(PORT_MASTER);
                if (result)
                    Com_Print("%s resolved to %s\n", master->string, NET_AdrToStringWithPort(&masterAddress6[i]));
                else
                    Com_Print("%s has no IPv6 address.\n", master->string);
            }
        }
        if (masterAddress4[i].type != NA_IP && masterAddress6[i].type != NA_IP6)
            continue;
        Com_Print("Sending heartbeat to %s\n", master->string);
        if (masterAddress4[i].type == NA_IP)
            NET_OutOfBandPrint(NS_SERVER, &masterAddress4[i], "heartbeat %s\n", "Ostra-1");
        if (masterAddress6[i].type == NA_IP6)
            NET_OutOfBandPrint(NS_SERVER, &masterAddress6[i], "heartbeat %s\n", "Ostra-1");
    }
}

void SV_SendShutdownHeartbeats(void) {
    // Each pass makes the heartbeat due at once, since sending pushes the next one five minutes
    // ahead. It goes out twice because a datagram may be lost.
    for (int pass = 0; pass < 2; pass++) {
        svs.nextHeartbeatTime = svs.time;
        SV_SendHeartbeats();
    }
}
