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
// Huffman-mode bit coding in registers: the tables built from the static code,
// and the field coders of MSG_WriteBits / MSG_ReadBits.
// ---------------------------------------------------------------------------
struct HuffDecodeTable {
    uint16_t entry[2048];   // next 11 bits -> byte | consumed bits << 8
};
extern const HuffDecodeTable msg_decode;
extern const HuffDecodeTable msg_decodeShift;   // consumed bits | byte << 8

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
