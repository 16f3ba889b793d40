// Network layer: bit messages with static Huffman coding, delta coding of the
// game records, the sequenced channel with loopback and delayed packets,
// out-of-band packets with adaptive Huffman data, addresses and UDP sockets.
// Calls only the core (printing, errors, zone, cvars, commands) and the Sys_ seam.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/core.h"
#include "core/game_records.h"

// ---------------------------------------------------------------------------
// Limits
// ---------------------------------------------------------------------------
constexpr int MAX_MSGLEN = 16384;          // largest message; the channel's reassembly buffer
// Strings are bounded by the core's MAX_STRING_CHARS and BIG_INFO_STRING.
constexpr int GENTITYNUM_BITS = 10;        // entity numbers on the wire
constexpr int MAX_GENTITIES = 1 << GENTITYNUM_BITS;
constexpr int ENTITYNUM_NONE = MAX_GENTITIES - 1;   // what a removed entity reads as

// ---------------------------------------------------------------------------
// Bit messages. The caller owns the record and its buffer; nothing is allocated.
// Writers do nothing once overflowed is set; bits beyond maxsize are never stored
// and read back as 0. Huffman mode keeps cursize = bit / 8 + 1 while writing.
// ---------------------------------------------------------------------------
struct msg_t {
    bool     overflowed;   // a write ran past maxbits; later writes are ignored
    bool     oob;          // raw (whole little-endian bytes) when true, else Huffman
    uint8_t *data;
    int32_t  maxsize;
    int32_t  maxbits;
    int32_t  cursize;
    int32_t  readcount;
    int32_t  bit;          // write or read cursor in bits
};

void  MSG_Init(msg_t *msg, uint8_t *buffer, int size);
void  MSG_InitRaw(msg_t *msg, uint8_t *buffer, int size);
void  MSG_Clear(msg_t *msg);
void  MSG_UseHuffman(msg_t *msg);
void  MSG_BeginReadingRaw(msg_t *msg);
void  MSG_Copy(msg_t *dst, uint8_t *buffer, int size, const msg_t *src);   // ERROR_DROP if size < src->cursize

// bits: 1..32, or -1..-31 for a signed field. Bad widths raise ERROR_DROP.
void  MSG_WriteBits(msg_t *msg, int32_t value, int bits);
void  MSG_WriteByte(msg_t *msg, int c);
void  MSG_WriteShort(msg_t *msg, int c);
void  MSG_WriteLong(msg_t *msg, int32_t c);
void  MSG_WriteFloat(msg_t *msg, float f);
void  MSG_WriteData(msg_t *msg, const void *data, int length);
void  MSG_WriteString(msg_t *msg, const char *text);      // 1024+ chars: warning, "" sent
void  MSG_WriteBigString(msg_t *msg, const char *text);   // 8192+ chars: warning, "" sent
void  MSG_WriteAngle(msg_t *msg, float degrees);
void  MSG_WriteAngle16(msg_t *msg, float degrees);

// Past the end the readers return -1 (-1.0f, -360/65536 for angles; data fills 0xFF).
int32_t MSG_ReadBits(msg_t *msg, int bits);
int     MSG_ReadChar(msg_t *msg);
int     MSG_ReadByte(msg_t *msg);
int     MSG_ReadShort(msg_t *msg);
int32_t MSG_ReadLong(msg_t *msg);
float   MSG_ReadFloat(msg_t *msg);
float   MSG_ReadAngle16(msg_t *msg);
void    MSG_ReadData(msg_t *msg, void *buffer, int length);
// Each returns its own static buffer, overwritten by its next call: copy it.
const char *MSG_ReadString(msg_t *msg);
const char *MSG_ReadBigString(msg_t *msg);
const char *MSG_ReadStringLine(msg_t *msg);

void MSG_ReportChangeVectors(void);   // the "changeVectors" command

// The static code: entry = length | code << 4, code bits sent lowest first.
extern const uint16_t msg_hData[256];

// ---------------------------------------------------------------------------
// Delta coding of the game records (all through Huffman-mode messages).
// Wire-side counts and numbers out of range raise ERROR_DROP.
// ---------------------------------------------------------------------------
struct NetField {
    const char *name;     // diagnostics only
    int32_t     offset;   // byte offset in the record
    int32_t     bits;     // 0 float, n unsigned n-bit, -n signed n-bit
};
constexpr int ENTITY_FIELD_COUNT = 51;
constexpr int PLAYER_FIELD_COUNT = 48;
extern const NetField entityStateFields[ENTITY_FIELD_COUNT];
extern const NetField playerStateFields[PLAYER_FIELD_COUNT];

void    MSG_WriteDeltaEntity(msg_t *msg, const entityState *from, const entityState *to, bool force);
void    MSG_ReadDeltaEntity(msg_t *msg, const entityState *from, entityState *to, int number);
void    MSG_WriteDeltaPlayerstate(msg_t *msg, const playerState *from, const playerState *to);
void    MSG_ReadDeltaPlayerstate(msg_t *msg, const playerState *from, playerState *to);
void    MSG_WriteDeltaUsercmdKey(msg_t *msg, int32_t key, const UserCommand *from, const UserCommand *to);
void    MSG_ReadDeltaUsercmdKey(msg_t *msg, int32_t key, const UserCommand *from, UserCommand *to);
void    MSG_WriteDeltaKey(msg_t *msg, int32_t key, int32_t oldV, int32_t newV, int bits);
int32_t MSG_ReadDeltaKey(msg_t *msg, int32_t key, int32_t oldV, int bits);
int32_t MSG_HashKey(const char *text, int maxLength);

// ---------------------------------------------------------------------------
// Addresses
// ---------------------------------------------------------------------------
enum NetAddressType : int32_t {
    NA_BAD = 0,
    NA_BOT = 1,
    NA_LOOPBACK = 2,
    NA_BROADCAST = 3,
    NA_IP = 4,
    NA_IP6 = 5,
    NA_MULTICAST6 = 6,
    NA_UNSPEC = 7,        // only a request for either family when resolving
};

struct NetAddress {
    NetAddressType type;
    uint8_t        ip[16];    // IPv4 uses the first 4
    uint16_t       port;      // network byte order
    uint32_t       scopeId;   // IPv6 interface
};

constexpr int PORT_SERVER = 27960;       // default port
constexpr int NUM_PORT_ATTEMPTS = 10;    // consecutive ports tried when binding
constexpr int NET_ADDRSTRMAXLEN = 48;    // address text, 47 characters and the 0
constexpr int MAX_LOCAL_ADDRESSES = 32;  // local addresses kept for the LAN rule

// 0 failure, 1 parsed with its own port, 2 with the default port. family: NA_IP, NA_IP6 or NA_UNSPEC.
int         NET_StringToAdr(const char *text, NetAddress *address, NetAddressType family);
const char *NET_AdrToString(const NetAddress *address);           // static buffer, until the next call
const char *NET_AdrToStringWithPort(const NetAddress *address);   // a second static buffer
bool        NET_CompareBaseAdrMask(const NetAddress *a, const NetAddress *b, int bits);
bool        NET_CompareBaseAdr(const NetAddress *a, const NetAddress *b);
bool        NET_CompareAdr(const NetAddress *a, const NetAddress *b);
bool        NET_IsLoopbackAdr(const NetAddress *address);
bool        NET_IsLANAddress(const NetAddress *address);
// The server's keyed challenge hash (Com_ChallengeHashBytes) of an address: its
// bytes by type, its port and a value.
uint32_t    NET_ChallengeHash(const NetAddress *address, int value);

// ---------------------------------------------------------------------------
// Sockets: NET_Init after Com_Init; NET_Shutdown at quit. Set-up failures only warn.
// ---------------------------------------------------------------------------
void        NET_Init(void);
void        NET_Shutdown(void);
void        NET_ConfigureSockets(bool open);
void        NET_Restart_f(void);
void        NET_ShowIP(void);
void        NET_JoinMulticast6(void);
void        NET_LeaveMulticast6(void);
void        Sys_SendPacket(int length, const void *data, const NetAddress *to);   // ERROR_FATAL for an unsendable type
bool        NET_Sleep(int milliseconds, int microseconds);   // false when packets were read
const char *NET_ErrorString(void);

// Datagrams go to the server while `sv_running` or `dedicated` is set, else to the
// client (com_hooks.deliverPacket). Tests and tools may put their own receivers in
// place; null restores the engine's.
typedef void (*NetPacketHandler)(const NetAddress *from, msg_t *msg);
void        NET_SetPacketHandlers(NetPacketHandler server, NetPacketHandler client);
// Hands a datagram to its receiver as if it had come off a socket (test seams).
void        NET_DeliverPacket(const NetAddress *from, msg_t *msg);
// Test seams may take outgoing datagrams instead of the sockets: a hook that answers
// true has consumed the packet. Null restores the sockets.
typedef bool (*NetSendHook)(int length, const void *data, const NetAddress *to);
void        NET_SetSendHook(NetSendHook hook);

// ---------------------------------------------------------------------------
// Channel, loopback and delayed packets
// ---------------------------------------------------------------------------
enum NetSource : int32_t {
    NS_CLIENT = 0,
    NS_SERVER = 1,
};

constexpr int FRAGMENT_SIZE = 1300;      // messages this long or longer go in fragments
constexpr int MAX_PACKETLEN = 1400;      // packets are built in buffers of this size
constexpr int MAX_LOOPBACK = 16;         // slots of each loopback ring
constexpr int MAX_PACKET_DELAY = 999;    // longer delays are cut to this (ms)

struct NetChannel {
    NetSource  sock;
    int32_t    dropped;               // packets missing before the last accepted one
    NetAddress remoteAddress;
    int32_t    yport;
    int32_t    incomingSequence;
    int32_t    outgoingSequence;
    int32_t    fragmentSequence;
    int32_t    fragmentLength;
    uint8_t    fragmentBuffer[MAX_MSGLEN];
    bool       unsentFragments;
    int32_t    unsentFragmentStart;
    int32_t    unsentLength;
    uint8_t    unsentBuffer[MAX_MSGLEN];
    int32_t    challenge;
    int32_t    lastSentTime;
    int32_t    lastSentSize;
    bool       compat;                // legacy peer: no checksum field
    bool       isLANAddress;
};

const char *NET_SourceName(NetSource sock);   // "client" or "server"
void Netchan_Init(int portValue);
void Netchan_Setup(NetSource sock, NetChannel *chan, const NetAddress *address, int portValue, int challenge, bool compat);
void Netchan_Transmit(NetChannel *chan, int length, const uint8_t *data);   // ERROR_DROP above MAX_MSGLEN
void Netchan_SendFragment(NetChannel *chan);
// The legacy peers' payload key over data[from, to): the key text steps through
// its 1024-byte slot as the peer's does, past the terminator of an empty text into
// what the slot still holds, never past its end.
void Netchan_ApplyLegacyKey(uint8_t *data, int from, int to, int key, const char *text);
bool Netchan_Process(NetChannel *chan, msg_t *msg);   // true: msg holds a message, read position after the header
void NET_SendPacket(NetSource sock, int length, const void *data, const NetAddress *to);
bool NET_GetLoopPacket(NetSource sock, NetAddress *from, msg_t *msg);
void NET_QueuePacket(int length, const void *data, const NetAddress *to, int delay);
void NET_FlushPacketQueue(void);

// ---------------------------------------------------------------------------
// Out-of-band packets and adaptive Huffman blocks
// ---------------------------------------------------------------------------
constexpr int MAX_OOB_TEXT = MAX_PACKETLEN - 4 - 1;   // 1395 characters after the 0xFF marker
constexpr int MAX_OOB_COMPRESSED_DATA = 2048;         // data area of a compressed packet
constexpr int OOB_PLAIN_PREFIX = 8;                   // bytes kept readable after the marker

void NET_OutOfBandPrint(NetSource sock, const NetAddress *address, const char *format, ...) Y_PRINTF(3, 4);
void NET_OutOfBandCompress(NetSource sock, const NetAddress *address, const uint8_t *data, int length);
void Huff_Compress(msg_t *msg, int offset);
void Huff_Decompress(msg_t *msg, int offset);
