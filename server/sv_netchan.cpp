// The server's side of the channel: messages wait behind unsent fragments in a
// per-client queue, and legacy clients get their payload encoding both ways.
#include "server/sv_local.h"

#include <string.h>

// Carries messages between the server and one client through its network channel.
// SV_Netchan_Transmit sends at once when the channel is idle; while fragments or older messages
// wait, it appends a copy to the client's linked queue, and SV_Netchan_SendPending later works off
// fragments first, then the queue, so messages leave in order. Legacy payloads are encoded at the
// moment of sending, because the key uses the channel's outgoing sequence at that time.
struct QueuedMessage {
    msg_t          message;
    uint8_t        data[MAX_MSGLEN];
    char           commandText[MAX_STRING_CHARS];
    QueuedMessage *next;
};

namespace {

// A client that never drains its queue must not take the zone with it; a message
// past this is dropped (snapshots are unreliable and the commands ride again).
constexpr int MAX_QUEUED_MESSAGES = 64;


int QueueLength(const ServerClient *client) {
    int n = 0;
    for (const QueuedMessage *q = client->outgoingQueue; q; q = q->next)
        n++;
    return n;
}

}  // namespace

// The first 4 bytes are left unencoded, and the key byte mixes challenge and sequence: 0x1234 and
// 0x56 give 0x62. The message is changed in place, so encode it once, under the sequence it is
// sent with.
void SV_Netchan_EncodePayload(int challenge, int outgoingSequence, msg_t *msg, const char *keyText) {
    if (msg->cursize <= 4)
        return;
    Netchan_ApplyLegacyKey(msg->data, 4, msg->cursize, (challenge ^ outgoingSequence) & 255, keyText);
}

void SV_Netchan_Transmit(ServerClient *client, msg_t *msg) {
    MSG_WriteByte(msg, SVC_EOF);
    if (client->netchan.unsentFragments || client->outgoingQueue) {
        Com_DeveloperPrint("#462 SV_Netchan_Transmit: unsent fragments, stacked\n");
        if (QueueLength(client) >= MAX_QUEUED_MESSAGES) {
            Com_DeveloperPrint("%s: outgoing queue full, message dropped\n", client->name);
            return;
        }
        QueuedMessage *q = (QueuedMessage *)Z_MallocGeneral((int)sizeof(QueuedMessage));
        MSG_Copy(&q->message, q->data, (int)sizeof(q->data), msg);
        memcpy(q->data, msg->data, (size_t)msg->cursize);
        // The key text is saved now, since the client's last command string may change before this
        // message is popped.
        if (client->legacyProtocol)
            memcpy(q->commandText, client->lastClientCommandString, sizeof(q->commandText));
        q->next = nullptr;
        // The tail points at the link to fill next: the head of an empty queue, otherwise the last
        // node's next field.
        if (!client->outgoingTail)
            client->outgoingTail = &client->outgoingQueue;
        *client->outgoingTail = q;
        client->outgoingTail = &q->next;
        return;
    }
    if (client->legacyProtocol && msg->cursize > 3)
        SV_Netchan_EncodePayload(client->challenge, client->netchan.outgoingSequence, msg,
                                 client->lastClientCommandString);
    Netchan_Transmit(&client->netchan, msg->cursize, msg->data);
}

void Netchan_TransmitNextFragment(ServerClient *client) {
    Com_DeveloperPrint("#462 Netchan_TransmitNextFragment: popping a queued message for transmit\n");
    QueuedMessage *q = client->outgoingQueue;
    if (!q)
        return;
    if (client->legacyProtocol && q->message.cursize > 3)
        SV_Netchan_EncodePayload(client->challenge, client->netchan.outgoingSequence, &q->message, q->commandText);
    client->outgoingQueue = q->next;
    if (client->outgoingQueue) {
        Com_DeveloperPrint("#462 Netchan_TransmitNextFragment: remaining queued message\n");
    } else {
        Com_DeveloperPrint("#462 Netchan_TransmitNextFragment: emptied queue\n");
        // The old tail pointed into the node about to be freed.
        client->outgoingTail = &client->outgoingQueue;
    }
    // Unlinked before sending: a drop inside the send must not find it twice.
    static uint8_t buffer[MAX_MSGLEN];
    int length = q->message.cursize;
    memcpy(buffer, q->message.data, (size_t)length);
    Z_Free(q);
    Netchan_Transmit(&client->netchan, length, buffer);
}

// Sends at most one fragment or queued message per call and returns the milliseconds to wait
// before the next, or -1 when nothing was pending.
int SV_Netchan_SendPending(ServerClient *client) {
    if (client->netchan.unsentFragments) {
        Netchan_SendFragment(&client->netchan);
        return SV_RateMsec(client);
    }
    if (client->outgoingQueue) {
        Netchan_TransmitNextFragment(client);
        return SV_RateMsec(client);
    }
    return -1;
}

int SV_Netchan_Receive(ServerClient *client, msg_t *msg) {
    if (!Netchan_Process(&client->netchan, msg))
        return 0;
    if (!client->legacyProtocol)
        return 1;
    // Three longs are peeked to build the key, then the read position is restored for the later
    // parser.
    int readcount = msg->readcount, bit = msg->bit;
    bool oob = msg->oob;
    msg->oob = false;
    msg->bit = readcount * 8;
    int serverId = MSG_ReadLong(msg);
    int messageAcknowledge = MSG_ReadLong(msg);
    int reliableAcknowledge = MSG_ReadLong(msg);
    msg->readcount = readcount, msg->bit = bit, msg->oob = oob;
    int key = (serverId ^ messageAcknowledge ^ client->challenge) & 255;
    // The mask keeps whatever number the packet holds inside the command ring.
    const char *text = client->reliableCommands[reliableAcknowledge & (MAX_RELIABLE_COMMANDS - 1)];
    // The 12 bytes skipped are the three longs just read.
    Netchan_ApplyLegacyKey(msg->data, readcount + 12, msg->cursize, key, text);
    return 1;
}

void SV_Netchan_FreeQueue(ServerClient *client) {
    QueuedMessage *q = client->outgoingQueue;
    while (q) {
        QueuedMessage *next = q->next;
        Z_Free(q);
        q = next;
    }
    client->outgoingQueue = nullptr;
    client->outgoingTail = &client->outgoingQueue;
}
