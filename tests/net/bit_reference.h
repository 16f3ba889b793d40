// A bit-at-a-time reference of the Huffman-mode coder and of the entity delta,
// written straight from the code table and the field table, one bit per store
// and one look-up per code length: what the engine's word-wide coders must
// match bit for bit, byte for byte and error for error.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "net/net.h"

// Reads as MSG_ReadBits does in Huffman mode: bits past size read as 0, the one
// pattern without a byte gives 0 in 11 bits, and a read at the end moves nothing.
struct BitByBit {
    const uint8_t *data;
    // bit is the position from the start of data, lowest bit of each byte first; it keeps counting
    // past size.
    int size, bit;
    int readcount = 0;

    // Indexed by code length, then by the code's bits; gives the byte value, or -1 where no code
    // matches. An msg_hData entry holds the length in its low four bits and the code above them.
    // The table is filled on the first call.
    static const int16_t (&Codes())[12][2048] {
        static int16_t byLength[12][2048];
        static bool made;
        if (!made) {
            memset(byLength, 0xff, sizeof(byLength));
            for (int b = 0; b < 256; b++)
                byLength[msg_hData[b] & 15][msg_hData[b] >> 4] = int16_t(b);
            made = true;
        }
        return byLength;
    }
    uint32_t Bit() {
        uint32_t v = (bit >> 3) < size ? (data[bit >> 3] >> (bit & 7)) & 1 : 0;
        bit++;
        return v;
    }
    // Grows the code by one bit per pass, the first bit read being the lowest, and stops at the
    // first length that has a match.
    uint32_t Byte() {
        uint32_t code = 0;
        for (int len = 1; len <= 11; len++) {
            code |= Bit() << (len - 1);
            if (Codes()[len][code] >= 0)
                return uint32_t(Codes()[len][code]);
        }
        return 0;
    }
    // The n & 7 odd bits come first, uncoded, and then n >> 3 Huffman-coded bytes above them. For
    // n = 13 that is five plain bits and one byte placed at bits 5 to 12.
    uint32_t Field(int n) {
        if (bit >= size * 8)
            return 0;
        uint32_t v = 0;
        for (int i = 0; i < (n & 7); i++)
            v |= Bit() << i;
        for (int k = 0; k < (n >> 3); k++)
            v |= Byte() << ((n & 7) + 8 * k);
        // One more than the whole bytes consumed, even on a byte boundary: bit 16 gives 3.
        // RefWriter computes cursize the same way.
        readcount = bit / 8 + 1;
        return v;
    }
    int32_t Signed(int bits) {
        int n = bits < 0 ? -bits : bits;
        uint32_t v = Field(n);
        // A negative count marks a signed field: -8 with 0xF0 read gives -16. A full 32 bits needs
        // no extension, and shifting by 32 would be undefined.
        if (bits < 0 && n < 32 && (v >> (n - 1) & 1))
            v |= ~0u << n;
        return int32_t(v);
    }
};

// Writes as MSG_WriteBits does in Huffman mode, a bit at a time.
struct RefWriter {
    uint8_t *data;
    int maxsize, bit = 0, cursize = 0;
    bool overflowed = false;

    // The first bit of a byte overwrites it, so the buffer need not be cleared beforehand. Bits
    // past maxsize are dropped but still counted, which is how Put notices the overflow.
    void Store(uint32_t b) {
        int idx = bit >> 3, off = bit & 7;
        if (idx < maxsize) {
            if (off == 0)
                data[idx] = uint8_t(b);
            else
                data[idx] |= uint8_t(b << off);
        }
        bit++;
    }
    void Put(int32_t value, int bits) {
        if (overflowed)
            return;
        int n = bits < 0 ? -bits : bits;
        // Bits above the field are cut off, so -1 in 8 bits becomes 0xFF; 32 is kept apart because
        // shifting by the full width is undefined.
        uint32_t v = n < 32 ? uint32_t(value) & ((1u << n) - 1) : uint32_t(value);
        for (int i = 0; i < (n & 7); i++, v >>= 1)
            Store(v & 1);
        for (int k = 0; k < (n >> 3); k++, v >>= 8) {
            uint16_t e = msg_hData[v & 0xff];
            for (int i = 0; i < (e & 15); i++)
                Store((e >> (4 + i)) & 1);
        }
        cursize = bit / 8 + 1;
        if (bit > maxsize * 8)
            overflowed = true;
    }
};

// Takes the raw 32 bits whatever the field's type, so deltas compare patterns: 0.0 and -0.0 count
// as different.
inline int32_t RefWord(const void *record, int offset) {
    int32_t w;
    memcpy(&w, static_cast<const uint8_t *>(record) + offset, 4);
    return w;
}

// A null to writes a removal, or nothing if from is null too; a null from means a delta against an
// all-zero entity.
inline void RefWriteDeltaEntity(RefWriter *w, const entityState *from, const entityState *to, bool force) {
    static const entityState zero{};
    if (!to) {
        if (from) {
            w->Put(from->number, GENTITYNUM_BITS);
            w->Put(1, 1);
        }
        return;
    }
    if (!from)
        from = &zero;
    // One past the last changed field. If only fields 2 and 5 differ, lc is 6: six fields get a
    // changed flag and the rest are not sent.
    int lc = 0;
    for (int i = 0; i < ENTITY_FIELD_COUNT; i++)
        if (RefWord(from, entityStateFields[i].offset) != RefWord(to, entityStateFields[i].offset))
            lc = i + 1;
    if (lc == 0) {
        if (force) {
            w->Put(to->number, GENTITYNUM_BITS);
            w->Put(0, 1);
            w->Put(0, 1);
        }
        return;
    }
    w->Put(to->number, GENTITYNUM_BITS);
    w->Put(0, 1);
    w->Put(1, 1);
    w->Put(lc, 8);
    for (int i = 0; i < lc; i++) {
        const NetField &f = entityStateFields[i];
        int32_t word = RefWord(to, f.offset);
        if (RefWord(from, f.offset) == word) {
            w->Put(0, 1);
            continue;
        }
        w->Put(1, 1);
        if (f.bits != 0) {
            if (word == 0) {
                w->Put(0, 1);
            } else {
                w->Put(1, 1);
                w->Put(word, f.bits);
            }
            continue;
        }
        float v;
        memcpy(&v, &word, 4);
        // Negative zero and NaN both go out as plain zero, so the reader stores 0.0 for them.
        if (v == 0.0f || v != v) {
            w->Put(0, 1);
            continue;
        }
        w->Put(1, 1);
        // The range test comes before the cast, which would be undefined for a huge value. Adding
        // 4096 maps -4096..4095 onto 0..8191, exactly 13 bits: -10 is sent as 4086.
        if (v >= -4096.0f && v <= 4095.0f && float(int(v)) == v) {
            w->Put(0, 1);
            w->Put(int(v) + 4096, 13);
        } else {
            w->Put(1, 1);
            w->Put(word, 32);
        }
    }
}

// The entity delta read as described; returns the drop error's text, or "" when
// the record was read.
inline std::string RefReadDeltaEntity(BitByBit *r, int cursize, const entityState *from, entityState *to,
                                      int number) {
    // The entity number must already have been taken from the stream; reading starts at the
    // removal bit. Unless that bit is set, from must not be null.
    if (number < 0 || number >= MAX_GENTITIES)
        return "Bad delta entity number: " + std::to_string(number);
    if (r->Field(1) == 1) {
        memset(to, 0, sizeof(*to));
        to->number = ENTITYNUM_NONE;
        return "";
    }
    if (r->Field(1) == 0) {
        *to = *from;
        to->number = number;
        return "";
    }
    int lc = int(r->Field(8));
    // Checked before the loop, since lc bounds the index into entityStateFields; on this error to
    // is left untouched.
    if (lc > ENTITY_FIELD_COUNT || r->readcount > cursize)
        return "invalid entityState field count";
    *to = *from;
    // Set after the copy, which would otherwise leave the old entity's number here.
    to->number = number;
    for (int i = 0; i < lc; i++) {
        const NetField &f = entityStateFields[i];
        if (r->Field(1) == 0)
            continue;
        // Stays 0 when the sender's nonzero flag is clear, so a field that changed to zero is
        // stored as zero.
        int32_t word = 0;
        if (f.bits != 0) {
            if (r->Field(1) == 1)
                word = r->Signed(f.bits);
        } else if (r->Field(1) == 1) {
            if (r->Field(1) == 0) {
                float v = float(int(r->Field(13)) - 4096);
                memcpy(&word, &v, 4);
            } else {
                word = int32_t(r->Field(32));
            }
        }
        memcpy(reinterpret_cast<uint8_t *>(to) + f.offset, &word, 4);
    }
    return "";
}
