// The connection handshake: stateless challenges and the "connect" request, which
// finds a slot, sets up its channel and asks the game module.
#include "server/sv_local.h"

#include "core/checksum.h"

#include <stdlib.h>
#include <string.h>

namespace {

constexpr int CHALLENGE_SLOT_SHIFT = 14;   // one slot: 16384 ms
constexpr int PROTOCOL_VERSION = 71;
constexpr int PROTOCOL_LEGACY = 68;

int connectReplyTime, connectReplyCount;   // refusal replies, all senders together

// The top bit carries the slot's parity and the other 31 bits the keyed hash of address and slot.
// Nothing is stored for the sender: the value is computed again when it comes back. An odd slot
// gives a negative number, which %i and atoi carry unchanged.
int ChallengeForSlot(const NetAddress *address, int slot) {
    uint32_t hash = NET_ChallengeHash(address, slot);
    return (int)(((uint32_t)slot & 1u) << 31 | (hash & 0x7fffffffu));
}

int CurrentSlot(void) { return svs.time >> CHALLENGE_SLOT_SHIFT; }

// The parity bit tells whether the challenge is from this slot or the one before, so one hash is
// enough. Issued at 50000 ms (slot 3), it still passes at 70000 ms (slot 4). At 82000 ms (slot 5)
// the parity matches again, but the hash is for another slot. A challenge thus lasts between one
// and two slots.
bool ChallengeValid(const NetAddress *address, int challenge) {
    int slot = CurrentSlot();
    if ((slot & 1) != (int)((uint32_t)challenge >> 31))
        slot--;
    return ChallengeForSlot(address, slot) == challenge;
}

// A refusal the shared bucket allows: ten every 200 ms.
void LimitedReply(const NetAddress *to, const char *text) {
    if (!SV_RateLimitExceeded(&connectReplyTime, &connectReplyCount, 10, 200))
        NET_OutOfBandPrint(NS_SERVER, to, "%s", text);
}

int ClientNumber(const ServerClient *cl) { return (int)(cl - svs.clients); }

// sv_maxclients can differ from the size of the allocated array, so the smaller of the two bounds
// the loops.
int SlotCount(void) { return sv_maxclients->integer < svs.numClients ? sv_maxclients->integer : svs.numClients; }

// The module's "... connected" announcement gains the new client's country. Only the
// commands queued during the connect call: an earlier one may have been sent and
// acknowledged, and it keys that client's decoding.
void RewriteConnectedText(ServerClient *cl, int recorded, const ServerClient *newcomer) {
    static const char marker[] = "connected\n\"";
    constexpr int markerLength = (int)sizeof(marker) - 1;
    // Covers the sequence numbers after recorded up to the newest, so recorded must be taken
    // before the game module's connect call.
    for (int n = recorded + 1; n - cl->reliableSequence <= 0; n++) {
        char *text = cl->reliableCommands[n & (MAX_RELIABLE_COMMANDS - 1)];
        const char *at = strstr(text, marker);
        // The marker must end the text, so a chat line that merely contains it is passed over. The
        // offset limit leaves room for the longer replacement.
        if (!at || at[markerLength] != '\0' || at - text >= 512)
            continue;
        int offset = (int)(at - text);
        // A LAN client has had its code emptied by now and gets the form with the name alone. Text
        // before the marker stays in place.
        if (newcomer->countryCode[0])
            Com_sprintf(text + offset, MAX_STRING_CHARS - offset, "^7connected (^1%s^7, %s)\n\"",
                        newcomer->countryCode, newcomer->countryName);
        else
            Com_sprintf(text + offset, MAX_STRING_CHARS - offset, "^7connected (%s)\n\"", newcomer->countryName);
        return;
    }
}

}  // namespace

void SV_RenewChallengeKeys(void) { Com_InitChallengeKeys(); }

// Answers with a challenge and keeps no record of the request beyond the rate limit. Over the
// limit the sender gets no reply at all.
void SV_GetChallenge(const NetAddress *from) {
    if (sv_gametype->integer == 2 || Cvar_IntegerValue("ui_singlePlayerActive"))
        return;
    if (SV_AddressRateLimited(from, 10, 1000)) {
        Com_DeveloperPrint("SV_GetChallenge: rate limit from %s exceeded, dropping request\n", NET_AdrToString(from));
        return;
    }
    int challenge = ChallengeForSlot(from, CurrentSlot());
    // An argument is echoed as a number, together with the protocol version, so the client can
    // match the answer to its request.
    if (Cmd_ArgumentCount() < 2)
        NET_OutOfBandPrint(NS_SERVER, from, "challengeResponse %i", challenge);
    else
        NET_OutOfBandPrint(NS_SERVER, from, "challengeResponse %i %i %i", challenge, atoi(Cmd_Argument(1)),
                           PROTOCOL_VERSION);
}

// Takes a connection request through its checks, picks a slot, fills it and asks the filter and
// the game module. The state becomes CS_CONNECTED only after both agree; a refusal there leaves a
// cleared slot whose state is zero.
void SV_DirectConnect(const NetAddress *from) {
    Com_DeveloperPrint("SVC_DirectConnect()\n");
    if (SV_AddressRateLimited(from, 10, 1000)) {
        Com_DeveloperPrint("SV_DirectConnect: rate limit from %s exceeded, dropping request\n", NET_AdrToString(from));
        return;
    }
    int slots = SlotCount();
    int sameAddress = 0;
    for (int i = 0; i < slots; i++) {
        const ServerClient *cl = &svs.clients[i];
        // The comparison ignores the port. Slots whose client has yet to send an accepted in-band
        // message are not counted, and neither are bots.
        if (cl->netchan.remoteAddress.type != NA_BOT && NET_CompareBaseAdr(from, &cl->netchan.remoteAddress) &&
            cl->state >= CS_CONNECTED && !cl->awaitingFirstMessage)
            sameAddress++;
    }
    if (sameAddress >= Cvar_IntegerValue("sv_maxclientsPerIP")) {
        LimitedReply(from, "print\nToo many connections.\n");
        return;
    }

    char userinfo[MAX_INFO_STRING];
    Y_strncpyz(userinfo, Cmd_Argument(1), sizeof(userinfo));
    const char *text = Info_ValueForKey(userinfo, "challenge");
    if (!text[0]) {
        LimitedReply(from, "print\nMissing challenge in userinfo.\n");
        return;
    }
    int challenge = atoi(text);
    bool loopback = NET_IsLoopbackAdr(from);
    // Loopback needs no challenge, as there is no remote address to confirm.
    if (!loopback && !ChallengeValid(from, challenge)) {
        LimitedReply(from, "print\nIncorrect challenge, please reconnect.\n");
        return;
    }
    text = Info_ValueForKey(userinfo, "protocol");
    if (!text[0]) {
        LimitedReply(from, "print\nMissing protocol in userinfo.\n");
        return;
    }
    int protocol = atoi(text);
    if (protocol != PROTOCOL_VERSION && protocol != PROTOCOL_LEGACY) {
        char reply[128];
        Com_sprintf(reply, sizeof(reply), "print\nServer uses protocol version %i (yours is %i).\n", PROTOCOL_VERSION,
                    protocol);
        LimitedReply(from, reply);
        Com_DeveloperPrint("    rejected connect from version %i\n", protocol);
        return;
    }
    text = Info_ValueForKey(userinfo, "yport");
    if (!text[0]) {
        LimitedReply(from, "print\nMissing yport in userinfo.\n");
        return;
    }
    int portValue = atoi(text);
    bool legacy = protocol == PROTOCOL_LEGACY;
    // Must be read here, since the "client" key is removed just below. Legacy clients do not get
    // long commands even if they send it.
    bool longCommands = !legacy && Info_ValueForKey(userinfo, "client")[0];

    static const char *const handshakeKeys[] = {"challenge", "yport", "protocol", "client"};
    // These keys serve the handshake alone. Removing them before "ip" is added frees room and
    // keeps them out of the stored userinfo.
    for (const char *key : handshakeKeys)
        Info_RemoveKey(userinfo, key);
    if (!Info_SetValueForKey(userinfo, sizeof(userinfo), "ip", loopback ? "localhost" : NET_AdrToString(from))) {
        LimitedReply(from, "print\nUserinfo string length exceeded.  Try removing setu cvars from your config.\n");
        return;
    }
    // Reached once the challenge and the required keys have passed; requests refused earlier stay
    // charged.
    SV_RateLimitRefund(from, 1000);

    ServerClient *candidate = nullptr;
    for (int i = 0; i < slots; i++) {
        ServerClient *cl = &svs.clients[i];
        if (!NET_CompareAdr(from, &cl->netchan.remoteAddress))
            continue;
        // A negative difference means the server clock started over, and must not lock the client
        // out. With a limit of 3 s and 1200 ms elapsed, 1800 ms remain and are rounded up to 2
        // seconds.
        int elapsed = svs.time - cl->lastConnectTime;
        int limit = sv_reconnectlimit->integer * 1000;
        if (elapsed >= 0 && elapsed < limit) {
            Com_DeveloperPrint("%s:reconnect rejected : too soon\n", NET_AdrToString(from));
            int seconds = (limit - elapsed + 999) / 1000;
            char reply[96];
            Com_sprintf(reply, sizeof(reply), "print\nReconnecting, please wait %i second%s.\n", seconds,
                        seconds == 1 ? "" : "s");
            LimitedReply(from, reply);
            return;
        }
        candidate = cl;
        break;
    }

    // The same address and yport mean the same client is back, so it takes over its own slot even
    // if it still counts as connected.
    ServerClient *slot = nullptr;
    for (int i = 0; i < slots; i++) {
        ServerClient *cl = &svs.clients[i];
        if (cl->state != CS_FREE && NET_CompareAdr(from, &cl->netchan.remoteAddress) &&
            cl->netchan.yport == portValue) {
            Com_Print("%s:reconnect\n", NET_AdrToString(from));
            slot = cl;
            break;
        }
    }
    // Remembers that the game module still knows the old client. A zombie does not count:
    // SV_DropClient has already told the module.
    bool reused = slot && slot->state >= CS_CONNECTED;
    if (slot) {
        // The record is cleared below: what the old client held goes first. The
        // module hears the connect again, as before, and a disconnect only on refusal.
        SV_FreeClientQueues(slot);
    } else {
        const char *password = Info_ValueForKey(userinfo, "password");
        // The first sv_privateClients slots are open only to holders of the private password. With
        // 2 private slots of 8, others search slots 2 to 7.
        int start = password[0] && !strcmp(password, Cvar_StringValue("sv_privatePassword"))
                        ? 0
                        : Cvar_IntegerValue("sv_privateClients");
        if (candidate && ClientNumber(candidate) >= start && candidate->state == CS_FREE) {
            Com_Print("%s: reuse slot %i\n", NET_AdrToString(from), ClientNumber(candidate));
            slot = candidate;
        } else {
            // Takes the slot freed longest ago, which leaves a recently left one available for its
            // former client. On a tie the lower number wins.
            int longest = -1;
            for (int i = start; i < slots; i++) {
                ServerClient *cl = &svs.clients[i];
                if (cl->state != CS_FREE)
                    continue;
                int freedFor = svs.time - cl->lastDisconnectTime;
                if (!slot || freedFor > longest) {
                    slot = cl;
                    longest = freedFor;
                }
            }
        }
        if (!slot) {
            if (!loopback) {
                NET_OutOfBandPrint(NS_SERVER, from, "print\nServer is full.\n");
                Com_DeveloperPrint("Rejected a connection.\n");
                return;
            }
            // A local client may push out a bot, but not a person: one other client in the range
            // makes this an error. Otherwise the last slot's bot is dropped.
            for (int i = start; i < slots; i++)
                if (svs.clients[i].netchan.remoteAddress.type != NA_BOT)
                    Com_Error(ERROR_DROP, "server is full on local connect");
            if (start >= slots)
                Com_Error(ERROR_DROP, "server is full on local connect");
            slot = &svs.clients[slots - 1];
            SV_DropClient(slot, "only bots on server");
        }
    }

    int n = ClientNumber(slot);
    // Clears everything of the former client, its state included. The address, userinfo and
    // country code must be filled in before SV_ApplyUserinfo, which reads them.
    memset(slot, 0, sizeof(*slot));
    slot->legacyProtocol = legacy;
    slot->challenge = challenge;
    Netchan_Setup(NS_SERVER, &slot->netchan, from, portValue, challenge, legacy);
    slot->outgoingQueue = nullptr;
    // The tail points into the record itself, so the slot must not be copied or moved while it is
    // in use.
    slot->outgoingTail = &slot->outgoingQueue;
    Y_strncpyz(slot->userinfo, userinfo, sizeof(slot->userinfo));
    slot->acceptsLongCommands = longCommands;
    slot->countryCode[0] = '\0';
    bool tld = sv_clientTLD->integer != 0;
    if (tld) {
        if (slot->netchan.isLANAddress)
            Y_strncpyz(slot->countryCode, "**", sizeof(slot->countryCode));
        else
            SV_CountryCode(from, slot->countryCode);
    }
    SV_ApplyUserinfo(slot, 1, 0);

    const char *reason = SV_FilterCheck(slot->userinfo, from);
    if (reason[0]) {
        NET_OutOfBandPrint(NS_SERVER, from, "print\n%s\n", reason);
        Com_DeveloperPrint("Engine rejected a connection: %s.\n", reason);
        // The module is told only if it still held the old client; for a new one it has not yet
        // heard of a connect.
        if (reused)
            SV_GameClientDisconnect(n);
        return;
    }
    slot->countryName = SV_CountryName(slot->countryCode);
    // "**" has served to look up the name and is already in the userinfo as "tld". Emptying the
    // code now selects the shorter announcement.
    if (!strcmp(slot->countryCode, "**"))
        slot->countryCode[0] = '\0';

    static int recorded[MAX_CLIENTS];
    if (tld)
        for (int i = 0; i < slots; i++)
            recorded[i] = svs.clients[i].reliableSequence;

    // A non-null result is the module's refusal text. The call may also queue the announcement
    // that is rewritten below.
    const char *denied = SV_GameClientConnect(n, 1, 0);
    if (denied) {
        NET_OutOfBandPrint(NS_SERVER, from, "print\n%s\n", denied);
        Com_DeveloperPrint("Game rejected a connection: %s.\n", denied);
        if (reused)
            SV_GameClientDisconnect(n);
        return;
    }
    if (tld)
        for (int i = 0; i < slots; i++)
            RewriteConnectedText(&svs.clients[i], recorded[i], slot);

    NET_OutOfBandPrint(NS_SERVER, from, "connectResponse %d", challenge);
    Com_DeveloperPrint("Going from CS_FREE to CS_CONNECTED for %s\n", slot->name);
    slot->state = CS_CONNECTED;
    slot->lastPacketTime = slot->lastConnectTime = slot->lastDisconnectTime = svs.time;
    slot->lastSnapshotTime = svs.time - 9999;
    SV_RateLimitForgive(from, 1000);
    // Until the first accepted message clears this, the slot is left out of the count of
    // connections per address.
    slot->awaitingFirstMessage = 1;
    // Lower than any acknowledgement SV_ExecuteClientMessage accepts, so the client's first
    // message draws the gamestate.
    slot->gamestateMessageNum = -1;

    int connected = 0;
    for (int i = 0; i < slots; i++)
        connected += svs.clients[i].state >= CS_CONNECTED;
    // A heartbeat goes out when the server stops being empty or becomes full.
    if (connected == 1 || connected == sv_maxclients->integer)
        SV_Heartbeat_f();
}
