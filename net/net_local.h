// Shared by the files of net/ only.
#pragma once

#include "core/core.h"
#include "net/net.h"

#include <cstring>

uint16_t MSG_DecodeEntry(int index);   // the static decode table, for the self-check
int32_t  MSG_TruncToInt(double x);     // integer part, wrapped to 32 bits; NaN gives 0

extern int (*net_clock)(void);         // the delay queue's clock; tests set their own
extern int net_socksTimeout;           // ms each SOCKS handshake reply may take; tests shorten it
bool Huff_CompressChecked(msg_t *msg, int offset);   // false (msg unchanged, warning) when the block would not fit

// ---------------------------------------------------------------------------
// Huffman-mode bit coding in registers, for the delta coders: a run of fields is
// gathered and stored a word at a time, and read from one 8-byte load per field.
// The bits are exactly those of the MSG_WriteBits / MSG_ReadBits calls they stand
// for; a run is coded this way only when all of it, plus an 8-byte margin, lies
// inside the buffer (MSG_FastRoom), so no test of the buffer is left in it.
// ---------------------------------------------------------------------------
struct HuffDecodeTable {
    uint16_t entry[2048];   // next 11 bits -> byte | consumed bits << 8
};
extern const HuffDecodeTable msg_decode;

// The next 12 bits -> one or two whole codes: first byte (bits 0-7), second byte
// (8-15, 0 when there is none), the first code's length (16-19), both lengths
// (20-24) and HUFF_PAIR when the second byte is there. Two codes a look-up shorten
// the chain of dependent look-ups wherever short codes (byte 0 above all) meet.
constexpr int HUFF_PAIR_BITS = 12;
constexpr uint32_t HUFF_PAIR = 1u << 25;
struct HuffPairTable {
    uint32_t entry[1 << HUFF_PAIR_BITS];
};
extern const HuffPairTable msg_decodePairs;

// Decodes K (<= 4) whole codes from bit at of w into the bytes of acc; returns the
// position after them. A pair is taken only when both codes are the field's, and
// no code of a prefix code matches early, so the bits of w past the field (a
// neighbour's, or zeros) never change what is decoded. Each way through the pairs
// is its own straight path, with the byte positions as constants.
template <int K, int Got = 0>
inline int MSG_DecodeCodesN(uint64_t w, int at, uint32_t *acc) {
    if constexpr (Got >= K) {
        return at;
    } else {
        uint32_t e = msg_decodePairs.entry[(w >> at) & ((1u << HUFF_PAIR_BITS) - 1)];
        if constexpr (Got + 1 < K) {
            if (e & HUFF_PAIR) {
                *acc |= (e & 0xffff) << (8 * Got);
                return MSG_DecodeCodesN<K, Got + 2>(w, at + (int(e >> 20) & 31), acc);
            }
        }
        *acc |= (e & 0xff) << (8 * Got);
        return MSG_DecodeCodesN<K, Got + 1>(w, at + (int(e >> 16) & 15), acc);
    }
}

// The same for a count known only at run time.
inline int MSG_DecodeCodes(uint64_t w, int at, int k, int shift, uint32_t *v) {
    uint32_t acc = 0;
    switch (k) {
    case 1: at = MSG_DecodeCodesN<1>(w, at, &acc); break;
    case 2: at = MSG_DecodeCodesN<2>(w, at, &acc); break;
    case 3: at = MSG_DecodeCodesN<3>(w, at, &acc); break;
    case 4: at = MSG_DecodeCodesN<4>(w, at, &acc); break;
    default: break;
    }
    *v |= acc << shift;
    return at;
}

// The wire form of the low n bits of v: n mod 8 raw bits, then each whole byte's
// code, lowest byte first; at most 44 bits.
inline uint64_t MSG_HuffmanWire(uint32_t v, int n, int *len) {
    int nbits = n & 7, bytes = n >> 3;
    uint64_t wire = v & ((1u << nbits) - 1);
    v >>= nbits;
    // The four look-ups are independent; the bytes beyond the width add nothing.
    uint32_t e[4] = {msg_hData[v & 0xff], msg_hData[(v >> 8) & 0xff], msg_hData[(v >> 16) & 0xff],
                     msg_hData[v >> 24]};
    int at = nbits;
    for (int i = 0; i < 4; i++) {
        uint32_t code = i < bytes ? e[i] >> 4 : 0;
        int length = i < bytes ? int(e[i] & 15) : 0;
        wire |= uint64_t(code) << at;
        at += length;
    }
    *len = at;
    return wire;
}

// The same for a width known at compile time: the byte loop unrolls and no byte
// beyond the width is looked up.
template <int N>
inline uint64_t MSG_HuffmanWireN(uint32_t v, int *len) {
    static_assert(N >= 1 && N <= 32);
    constexpr int nbits = N & 7, bytes = N >> 3;
    if constexpr (N < 32)
        v &= (1u << N) - 1;
    uint64_t wire = v & ((1u << nbits) - 1);
    v >>= nbits;
    int at = nbits;
    for (int i = 0; i < bytes; i++) {
        uint32_t e = msg_hData[(v >> (8 * i)) & 0xff];
        wire |= uint64_t(e >> 4) << at;
        at += int(e & 15);
    }
    *len = at;
    return wire;
}

// True when bytes more bytes from the cursor (and 8 after them) are inside the buffer.
inline bool MSG_FastRoom(const msg_t *msg, int bytes) {
    return !msg->oob && !msg->overflowed && msg->bit >= 0 && (msg->bit >> 3) <= msg->maxsize - bytes - 8;
}

struct MsgBitWriter {
    msg_t   *msg;
    uint64_t pending;   // bits not yet stored, the first at bit 0
    int      count;     // at most 56
};

inline void MSG_FlushBits(MsgBitWriter *w) {
    msg_t *msg = w->msg;
    int p = msg->bit, idx = p >> 3, off = p & 7;
    uint64_t word;
    memcpy(&word, msg->data + idx, 8);
    int nbytes = (off + w->count + 7) >> 3;
    uint64_t touched = nbytes >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * nbytes)) - 1;
    // The byte under the cursor keeps its bits (they are ORed); later bytes are replaced.
    word = (word & ~touched) | (off ? (word & 0xff) : 0) | (w->pending << off);
    memcpy(msg->data + idx, &word, 8);
    msg->bit = p + w->count;
    w->pending = 0;
    w->count = 0;
}

// len (<= 56) bits of wire, the first at bit 0 (nothing above them).
inline void MSG_PutWire(MsgBitWriter *w, uint64_t wire, int len) {
    if (w->count + len > 56)
        MSG_FlushBits(w);
    w->pending |= wire << w->count;
    w->count += len;
}

inline void MSG_PutBits(MsgBitWriter *w, int32_t value, int bits) {
    int n = bits < 0 ? -bits : bits, len;
    uint32_t v = n < 32 ? uint32_t(value) & ((1u << n) - 1) : uint32_t(value);
    uint64_t wire = n == 1 ? v : MSG_HuffmanWire(v, n, &len);
    if (n == 1)
        len = 1;
    if (w->count + len > 56)
        MSG_FlushBits(w);
    w->pending |= wire << w->count;
    w->count += len;
}

// n zero bits: the pending bits above the count are already 0.
inline void MSG_PutZeros(MsgBitWriter *w, int n) {
    while (w->count + n > 56) {
        n -= 56 - w->count;
        w->count = 56;
        MSG_FlushBits(w);
    }
    w->count += n;
}

inline void MSG_EndBits(MsgBitWriter *w) {
    if (w->count)
        MSG_FlushBits(w);
    w->msg->cursize = (w->msg->bit >> 3) + 1;
}

struct MsgBitReader {
    msg_t *msg;
    int    bit;
};

// The next 57 or more bits of the stream, the first at bit 0 (zeros above them).
inline uint64_t MSG_PeekBits(const MsgBitReader *r) {
    uint64_t w;
    memcpy(&w, r->msg->data + (r->bit >> 3), 8);
    return w >> (r->bit & 7);
}

// A field of the given width from the bits of w (at least 7 + 44 of them), and
// the number of bits it took.
inline int32_t MSG_DecodeWire(uint64_t w, int bits, int *used) {
    int n = bits < 0 ? -bits : bits;
    int nbits = n & 7, at = nbits;
    uint32_t v = uint32_t(w) & ((1u << nbits) - 1);
    *used = MSG_DecodeCodes(w, at, n >> 3, nbits, &v);
    if (bits < 0 && n < 32) {
        uint32_t sign = 1u << (n - 1);
        v = (v ^ sign) - sign;
    }
    return int32_t(v);
}

template <int Bits>
inline int32_t MSG_DecodeWireN(uint64_t w, int *used) {
    constexpr int n = Bits < 0 ? -Bits : Bits, nbits = n & 7;
    uint32_t acc = 0;
    *used = MSG_DecodeCodesN<(n >> 3)>(w, nbits, &acc);
    uint32_t v = (uint32_t(w) & ((1u << nbits) - 1)) | acc << nbits;
    if constexpr (Bits < 0 && n < 32) {
        constexpr uint32_t sign = 1u << (n - 1);
        v = (v ^ sign) - sign;
    }
    return int32_t(v);
}

inline int32_t MSG_GetBits(MsgBitReader *r, int bits) {
    int used;
    int32_t v = MSG_DecodeWire(MSG_PeekBits(r), bits, &used);
    r->bit += used;
    return v;
}

inline void MSG_EndBits(MsgBitReader *r) {
    r->msg->bit = r->bit;
    r->msg->readcount = (r->bit >> 3) + 1;
}
