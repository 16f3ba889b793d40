// The sequenced channel (header, checksum, fragments and reassembly), routing of
// outgoing packets to the loopback rings, the delay queue or the sockets.
// Sockets and addresses are in net_ip.cpp.
#include "net/net_local.h"

#include "core/sys.h"

#include <cstring>

// Carries numbered messages between two endpoints and picks the way each packet travels.
// Netchan_Transmit and Netchan_SendFragment write a header and payload and hand them to
// NET_SendPacket, which routes by address type and, for network addresses, by the delay settings.
// Netchan_Process does the reverse for a received packet: it checks the header, drops stale
// sequences and rebuilds fragmented messages inside the channel. Netchan_Setup must come first,
// because both directions depend on the sequence numbers it sets. The loopback rings and the delay
// list are file-wide state, so NET_GetLoopPacket and NET_FlushPacketQueue have to be called
// regularly to empty them.
static ConsoleVariable *showpackets;
static ConsoleVariable *showdrop;
static ConsoleVariable *net_yport;
static ConsoleVariable *cl_packetdelay;
static ConsoleVariable *sv_packetdelay;

// Clock of the delay queue, kept behind a pointer so that it can be replaced. Queueing and
// flushing must use the same clock, or the release times lose their meaning.
int (*net_clock)(void) = Sys_ElapsedMilliseconds;

const char *NET_SourceName(NetSource sock) { return sock == NS_SERVER ? "server" : "client"; }

void Netchan_Init(int portValue) {
    // The header carries this value as a 16-bit short, so higher bits could not reach the other
    // side.
    portValue &= 0xffff;
    showpackets = Cvar_Get("showpackets", "0", CVAR_TEMP);
    showdrop = Cvar_Get("showdrop", "0", CVAR_TEMP);
    net_yport = Cvar_Get("net_yport", Com_TempFormat("%i", portValue), CVAR_INIT);
    // Created by start-up; found here so the channel works without it.
    cl_packetdelay = Cvar_Get("cl_packetdelay", "0", CVAR_CHEAT);
    sv_packetdelay = Cvar_Get("sv_packetdelay", "0", CVAR_CHEAT);
}

// The null test lets packets be sent and received before Netchan_Init has run.
static bool NET_ShowPackets(void) { return showpackets && showpackets->integer; }
static bool NET_ShowDrop(void) { return NET_ShowPackets() || (showdrop && showdrop->integer); }

// Clears the whole channel before filling it, so address must not point into chan itself. Outgoing
// numbers start at 1 because the receiver's incomingSequence starts at 0 and Netchan_Process
// refuses anything not greater than that.
void Netchan_Setup(NetSource sock, NetChannel *chan, const NetAddress *address, int portValue, int challenge, bool compat) {
    memset(chan, 0, sizeof(*chan));
    chan->sock = sock;
    chan->remoteAddress = *address;
    chan->yport = portValue;
    chan->outgoingSequence = 1;
    chan->challenge = challenge;
    chan->compat = compat;
    chan->isLANAddress = NET_IsLANAddress(address);
}

// Mixes the challenge with the sequence, so a packet from another connection or with an altered
// number fails the comparison. With challenge 5 and sequence 3 the result is 5 ^ 15 = 10. Unsigned
// arithmetic makes the multiplication wrap instead of overflowing.
static int32_t Netchan_Checksum(const NetChannel *chan, int32_t sequence) {
    return int32_t(uint32_t(chan->challenge) ^ (uint32_t(sequence) * uint32_t(chan->challenge)));
}

// Sequence, the port value on the client's side, the checksum unless compat.
static void Netchan_WriteHeader(const NetChannel *chan, msg_t *msg, int32_t sequence, bool fragment) {
    // Bit 31 marks a fragment, which leaves 31 bits for the number. The checksum below is taken
    // over the number without that bit, and the receiver strips the bit before comparing.
    MSG_WriteLong(msg, fragment ? int32_t(uint32_t(sequence) | 0x80000000u) : sequence);
    if (chan->sock == NS_CLIENT)
        MSG_WriteShort(msg, chan->yport);
    if (!chan->compat)
        MSG_WriteLong(msg, Netchan_Checksum(chan, sequence));
}

// Sends the next piece of the message stored by Netchan_Transmit. The caller repeats this while
// unsentFragments is set. The pieces share one sequence number, which advances after the last of
// them, so the receiver can tell that they belong together.
void Netchan_SendFragment(NetChannel *chan) {
    uint8_t buffer[MAX_PACKETLEN];
    msg_t msg;
    MSG_InitRaw(&msg, buffer, sizeof(buffer));

    int length = chan->unsentLength - chan->unsentFragmentStart;
    if (length > FRAGMENT_SIZE)
        length = FRAGMENT_SIZE;
    Netchan_WriteHeader(chan, &msg, chan->outgoingSequence, true);
    MSG_WriteShort(&msg, chan->unsentFragmentStart);
    MSG_WriteShort(&msg, length);
    MSG_WriteData(&msg, chan->unsentBuffer + chan->unsentFragmentStart, length);

    NET_SendPacket(chan->sock, msg.cursize, msg.data, &chan->remoteAddress);
    chan->lastSentTime = Sys_ElapsedMilliseconds();
    chan->lastSentSize = msg.cursize;
    if (NET_ShowPackets())
        Com_Print("%s send %4i : s=%i fragment=%i,%i\n", NET_SourceName(chan->sock), msg.cursize,
                  chan->outgoingSequence, chan->unsentFragmentStart, length);

    chan->unsentFragmentStart += length;
    // A message that is an exact multiple of the fragment size ends with an
    // empty fragment, so the receiver can tell it is complete.
    if (chan->unsentFragmentStart == chan->unsentLength && length != FRAGMENT_SIZE) {
        chan->outgoingSequence++;
        chan->unsentFragments = false;
    }
}

// Sends a short message at once, or stores a long one and sends its first fragment. Finish an
// earlier fragmented message before calling this, since the offset is reset and the buffer may be
// overwritten.
void Netchan_Transmit(NetChannel *chan, int length, const uint8_t *data) {
    if (length < 0 || length > MAX_MSGLEN)
        Com_Error(ERROR_DROP, "Netchan_Transmit: length = %i", length);
    chan->unsentFragmentStart = 0;

    // A message of exactly FRAGMENT_SIZE also takes this path, because on the receiving side a
    // full piece means that more follow.
    if (length >= FRAGMENT_SIZE) {
        chan->unsentFragments = true;
        chan->unsentLength = length;
        // The copy lets the caller reuse data while later fragments are still waiting.
        memcpy(chan->unsentBuffer, data, size_t(length));
        Netchan_SendFragment(chan);
        return;
    }

    uint8_t buffer[MAX_PACKETLEN];
    msg_t msg;
    MSG_InitRaw(&msg, buffer, sizeof(buffer));
    Netchan_WriteHeader(chan, &msg, chan->outgoingSequence, false);
    chan->outgoingSequence++;
    MSG_WriteData(&msg, data, length);

    NET_SendPacket(chan->sock, msg.cursize, msg.data, &chan->remoteAddress);
    chan->lastSentTime = Sys_ElapsedMilliseconds();
    chan->lastSentSize = msg.cursize;
    if (NET_ShowPackets())
        Com_Print("%s send %4i : s=%i ack=%i\n", NET_SourceName(chan->sock), msg.cursize,
                  chan->outgoingSequence - 1, chan->incomingSequence);
}

// Returns true when msg holds a complete message with its read position at the payload. False
// covers rejected packets and also fragments that were stored while the message is still
// incomplete.
bool Netchan_Process(NetChannel *chan, msg_t *msg) {
    // A packet shorter than its own header would be parsed from stale bytes.
    int header = 4 + (chan->sock == NS_SERVER ? 2 : 0) + (chan->compat ? 0 : 4);
    // A server without compat expects 4 + 2 + 4 = 10 bytes, a client 8, since the port value
    // travels from client to server.
    if (msg->cursize < header || msg->cursize > msg->maxsize) {
        if (NET_ShowDrop())
            Com_Print("%s:packet of %i bytes is shorter than its header\n", NET_AdrToString(&chan->remoteAddress), msg->cursize);
        return false;
    }

    MSG_BeginReadingRaw(msg);
    int32_t sequence = MSG_ReadLong(msg);
    if (chan->sock == NS_SERVER)
        MSG_ReadShort(msg);   // the port value found this channel already
    bool fragmented = (uint32_t(sequence) & 0x80000000u) != 0;
    sequence = int32_t(uint32_t(sequence) & 0x7fffffffu);

    if (!chan->compat && MSG_ReadLong(msg) != Netchan_Checksum(chan, sequence))
        return false;

    int fragmentStart = 0, fragmentLength = 0;
    if (fragmented) {
        // The start offset and the length take two bytes each.
        if (msg->cursize - msg->readcount < 4) {
            if (NET_ShowDrop())
                Com_Print("%s:illegal fragment length\n", NET_AdrToString(&chan->remoteAddress));
            return false;
        }
        // The casts restore the sign, so a negative value is refused by the checks further down.
        fragmentStart = int16_t(MSG_ReadShort(msg));
        fragmentLength = int16_t(MSG_ReadShort(msg));
    }

    if (NET_ShowPackets()) {
        if (fragmented)
            Com_Print("%s recv %4i : s=%i fragment=%i,%i\n", NET_SourceName(chan->sock), msg->cursize, sequence,
                      fragmentStart, fragmentLength);
        else
            Com_Print("%s recv %4i : s=%i\n", NET_SourceName(chan->sock), msg->cursize, sequence);
    }

    // Duplicates fail here as well as late packets. Fragments of one message still pass, because
    // incomingSequence does not move until the message is complete.
    if (sequence <= chan->incomingSequence) {
        if (NET_ShowDrop())
            Com_Print("%s:Out of order packet %i at %i\n", NET_AdrToString(&chan->remoteAddress), sequence,
                      chan->incomingSequence);
        return false;
    }

    // If 7 was the last accepted number and 10 arrives, 10 - 8 = 2 packets are missing.
    chan->dropped = sequence - (chan->incomingSequence + 1);
    if (chan->dropped > 0 && NET_ShowDrop())
        Com_Print("%s:Dropped %i packets at %i\n", NET_AdrToString(&chan->remoteAddress), chan->dropped, sequence);

    if (!fragmented) {
        chan->incomingSequence = sequence;
        return true;
    }

    // A newer sequence abandons whatever was collected for the previous one.
    if (sequence != chan->fragmentSequence) {
        chan->fragmentSequence = sequence;
        chan->fragmentLength = 0;
    }
    // Pieces must arrive in order without gaps. A repeated first piece has start 0 while the
    // collected length is already FRAGMENT_SIZE, so it is refused and the collected bytes stay.
    if (fragmentStart != chan->fragmentLength) {
        if (NET_ShowDrop())
            Com_Print("%s:Dropped a message fragment\n", NET_AdrToString(&chan->remoteAddress));
        return false;
    }
    // The length must fit both what remains in the packet and what is free in the reassembly
    // buffer. Subtracting on the right-hand side keeps the comparison from overflowing.
    if (fragmentLength < 0 || fragmentLength > msg->cursize - msg->readcount ||
        fragmentLength > MAX_MSGLEN - chan->fragmentLength) {
        if (NET_ShowDrop())
            Com_Print("%s:illegal fragment length\n", NET_AdrToString(&chan->remoteAddress));
        return false;
    }

    memcpy(chan->fragmentBuffer + chan->fragmentLength, msg->data + msg->readcount, size_t(fragmentLength));
    chan->fragmentLength += fragmentLength;
    if (fragmentLength == FRAGMENT_SIZE)
        return false;   // more follow

    // Four bytes are reserved for the sequence placed in front of the payload.
    if (chan->fragmentLength > msg->maxsize - 4) {
        Com_Print("%s:fragmentLength %i > msg->maxsize\n", NET_AdrToString(&chan->remoteAddress), chan->fragmentLength);
        return false;
    }
    // The message is rewritten as the sequence followed by the reassembled bytes.
    uint32_t s = uint32_t(sequence);
    // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
    for (int k = 0; k < 4; k++)
        msg->data[k] = uint8_t(s >> (8 * k));
    memcpy(msg->data + 4, chan->fragmentBuffer, size_t(chan->fragmentLength));
    msg->cursize = chan->fragmentLength + 4;
    chan->fragmentLength = 0;
    // Reading resumes behind the sequence, and bit holds the same position in bits, 4 * 8 = 32.
    msg->readcount = 4;
    msg->bit = 32;
    msg->oob = true;
    chan->incomingSequence = sequence;
    return true;
}

// ---------------------------------------------------------------------------
// [SECTION] Loopback rings: one per receiving side
// ---------------------------------------------------------------------------
struct LoopbackPacket {
    uint8_t data[MAX_PACKETLEN];
    int32_t length;
};
// The two counters keep growing and are masked to find a slot, which requires MAX_LOOPBACK to be a
// power of two. Their difference is the number of waiting packets.
struct LoopbackQueue {
    LoopbackPacket msgs[MAX_LOOPBACK];
    int32_t        sent, taken;
};
static LoopbackQueue net_loopbacks[2];

static void NET_SendLoopPacket(NetSource sock, int length, const void *data) {
    // Copying a longer packet in would overrun the slot; truncating it would
    // corrupt it silently.
    if (length < 0 || length > MAX_PACKETLEN) {
        Com_Print("WARNING: NET_SendLoopPacket: dropped a packet of %i bytes (a loopback slot holds %i)\n", length,
                  MAX_PACKETLEN);
        return;
    }
    // The ring belongs to the receiver, so the sender flips its own side. This relies on the two
    // NetSource values being 0 and 1.
    LoopbackQueue *q = &net_loopbacks[sock ^ 1];
    LoopbackPacket *p = &q->msgs[q->sent & (MAX_LOOPBACK - 1)];
    memcpy(p->data, data, size_t(length));
    p->length = length;
    q->sent++;
}

bool NET_GetLoopPacket(NetSource sock, NetAddress *from, msg_t *msg) {
    LoopbackQueue *q = &net_loopbacks[sock];
    // A full ring overwrites its oldest slots, so a slow reader skips to the oldest packet still
    // present. With sent at MAX_LOOPBACK + 3 and taken at 0, reading resumes at 3.
    if (q->sent - q->taken > MAX_LOOPBACK)
        q->taken = q->sent - MAX_LOOPBACK;
    if (q->sent == q->taken)
        return false;
    LoopbackPacket *p = &q->msgs[q->taken & (MAX_LOOPBACK - 1)];
    // Advancing before the size check keeps an oversized packet from blocking the ones behind it.
    q->taken++;
    if (p->length > msg->maxsize) {
        Com_Print("WARNING: NET_GetLoopPacket: dropped a packet of %i bytes (the message holds %i)\n", p->length,
                  msg->maxsize);
        return false;
    }
    memcpy(msg->data, p->data, size_t(p->length));
    msg->cursize = p->length;
    memset(from, 0, sizeof(*from));
    from->type = NA_LOOPBACK;
    return true;
}

// ---------------------------------------------------------------------------
// [SECTION] Delay queue: zone copies in send order
// ---------------------------------------------------------------------------
struct DelayedPacket {
    DelayedPacket *next;
    NetAddress     to;
    int32_t        releaseTime;
    int32_t        length;
    uint8_t        data[1];
};
static DelayedPacket *net_delayHead, *net_delayTail;

// Copies the packet and its address, so the caller's memory is free again on return. The queue
// owns the copy until NET_FlushPacketQueue sends and frees it.
void NET_QueuePacket(int length, const void *data, const NetAddress *to, int delay) {
    if (length < 0 || length > MAX_MSGLEN)
        return;
    if (delay > MAX_PACKET_DELAY)
        delay = MAX_PACKET_DELAY;
    // timescale may be 0 while no server runs: then the delay is not scaled.
    double scale = com_timescale ? double(com_timescale->value) : 1.0;
    // A delay of 200 at timescale 0.5 becomes 400 ms.
    double ms = scale > 0.0 ? double(delay) / scale : double(delay);
    // The cap keeps the conversion to int32_t in range and the release time close enough for the
    // signed comparison in the flush.
    if (ms > 1e9)
        ms = 1e9;

    DelayedPacket *p = static_cast<DelayedPacket *>(Z_MallocGeneral(int(sizeof(DelayedPacket)) + length));
    p->next = nullptr;
    p->to = *to;
    p->releaseTime = int32_t(uint32_t(net_clock()) + uint32_t(int32_t(ms)));
    p->length = length;
    memcpy(p->data, data, size_t(length));
    if (net_delayTail)
        net_delayTail->next = p;
    else
        net_delayHead = p;
    net_delayTail = p;
}

void NET_FlushPacketQueue(void) {
    int now = net_clock();
    // The signed difference stays correct when the clock wraps. A packet due at 100 leaves at 101,
    // not at 100. Checking the head alone preserves send order, so a packet with a shorter delay
    // waits behind an earlier one.
    while (net_delayHead && int32_t(uint32_t(now) - uint32_t(net_delayHead->releaseTime)) > 0) {
        DelayedPacket *p = net_delayHead;
        net_delayHead = p->next;
        if (!net_delayHead)
            net_delayTail = nullptr;
        // Goes straight to the socket layer, because NET_SendPacket would queue the packet again.
        Sys_SendPacket(p->length, p->data, &p->to);
        Z_Free(p);
    }
}

void NET_SendPacket(NetSource sock, int length, const void *data, const NetAddress *to) {
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    // Channel packets are reported by the functions that build them, so just those starting with
    // four 0xff bytes are printed here.
    if (NET_ShowPackets() && length >= 4 && bytes[0] == 0xff && bytes[1] == 0xff && bytes[2] == 0xff && bytes[3] == 0xff)
        Com_Print("send packet %4i\n", length);

    // Loopback is tested first and therefore bypasses the delay settings.
    if (to->type == NA_LOOPBACK) {
        NET_SendLoopPacket(sock, length, data);
        return;
    }
    if (to->type == NA_BAD || to->type == NA_BOT)
        return;
    ConsoleVariable *delay = sock == NS_CLIENT ? cl_packetdelay : sv_packetdelay;
    if (delay && delay->integer > 0)
        NET_QueuePacket(length, data, to, delay->integer);
    else
        Sys_SendPacket(length, data, to);
}

// [SECTION] Legacy payload key

void Netchan_ApplyLegacyKey(uint8_t *data, int from, int to, int key, const char *text) {
    int index = 0;
    for (int i = from; i < to; i++) {
        signed char c = index < MAX_STRING_CHARS ? (signed char)text[index] : 0;
        if (c) {
            index++;
        } else {
            c = (signed char)text[0];
            index = 1;
        }
        if (c < 0 || c == '%')
            c = '.';
        // Odd positions shift the character left by one, so the parity of from matters. With key
        // 0x10 and text "ab" from 0, the key becomes 0x71 and then 0x71 ^ 0xC4 = 0xB5.
        key = (key ^ ((uint8_t)c << (i & 1))) & 255;
        data[i] ^= (uint8_t)key;
    }
}
