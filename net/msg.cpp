// Bit messages: raw and static-Huffman bit access and the typed readers and
// writers built on it. Delta coding of the game records lives in msg_delta.cpp.
#include "net/net_local.h"

#include <bit>
#include <cmath>
#include <cstring>

// ---------------------------------------------------------------------------
// [SECTION] The static code
// ---------------------------------------------------------------------------
constexpr uint16_t msg_hData[256] = {
    0x0022, 0x01B5, 0x0487, 0x06C7, 0x0A18, 0x0118, 0x0107, 0x03F6,
    0x0155, 0x0347, 0x0697, 0x00B7, 0x0137, 0x02D6, 0x0398, 0x0AC9,
    0x0257, 0x0589, 0x1F09, 0x1F89, 0x1DDA, 0x3F3A, 0x22BA, 0x323A,
    0x0F49, 0x18DA, 0x0ABA, 0x363A, 0x1EBA, 0x0438, 0x04F9, 0x0D48,
    0x0376, 0x0D3A, 0x0449, 0x2CDA, 0x3C5A, 0x3F9A, 0x30DA, 0x3CDA,
    0x0949, 0x1ACA, 0x033A, 0x014A, 0x271A, 0x2F0A, 0x1F49, 0x0788,
    0x0277, 0x0C38, 0x0EF8, 0x1979, 0x0538, 0x0B18, 0x00D9, 0x1619,
    0x0079, 0x0F19, 0x1999, 0x191A, 0x123A, 0x0BC9, 0x1449, 0x1F3A,
    0x0CF8, 0x0507, 0x07C7, 0x0047, 0x0218, 0x0518, 0x0809, 0x0709,
    0x13D9, 0x063A, 0x2D7A, 0x371A, 0x19D9, 0x2ABA, 0x1C7A, 0x333A,
    0x12C9, 0x09DA, 0x16BA, 0x36BA, 0x1D3A, 0x171A, 0x1E3A, 0x233A,
    0x0D7A, 0x2CBA, 0x1709, 0x0A89, 0x0C79, 0x1059, 0x0EB9, 0x0D88,
    0x0F39, 0x03C8, 0x1AB9, 0x18F9, 0x0979, 0x0307, 0x0418, 0x14F9,
    0x01C6, 0x0288, 0x0BD9, 0x0C49, 0x0988, 0x08F9, 0x00C8, 0x0B38,
    0x0858, 0x08C8, 0x0478, 0x0798, 0x0597, 0x0407, 0x0178, 0x0198,
    0x04B8, 0x0E18, 0x0A38, 0x0738, 0x06F8, 0x0687, 0x0087, 0x0657,
    0x01F6, 0x0297, 0x04C7, 0x07D7, 0x00F8, 0x0838, 0x0018, 0x0878,
    0x0678, 0x0E78, 0x0578, 0x0748, 0x1CB9, 0x1C49, 0x0819, 0x04D9,
    0x1319, 0x163A, 0x1809, 0x3D7A, 0x02BA, 0x145A, 0x06BA, 0x03DA,
    0x32BA, 0x0F9A, 0x0E3A, 0x245A, 0x12BA, 0x031A, 0x3EBA, 0x1B9A,
    0x1149, 0x1F9A, 0x133A, 0x02CA, 0x2DDA, 0x1C1A, 0x31DA, 0x1D1A,
    0x1389, 0x061A, 0x2E3A, 0x345A, 0x26BA, 0x0CDA, 0x0CBA, 0x14DA,
    0x0389, 0x3C1A, 0x23DA, 0x3BCA, 0x0C5A, 0x3ACA, 0x3E3A, 0x299A,
    0x3D3A, 0x214A, 0x203A, 0x1BCA, 0x29DA, 0x381A, 0x263A, 0x08DA,
    0x0548, 0x1039, 0x05D8, 0x0206, 0x0097, 0x3C7A, 0x307A, 0x0B88,
    0x1F19, 0x22CA, 0x045A, 0x003A, 0x11DA, 0x1C5A, 0x34DA, 0x01DA,
    0x0009, 0x3B9A, 0x0DDA, 0x181A, 0x10DA, 0x0B9A, 0x1CDA, 0x394A,
    0x1BDA, 0x194A, 0x38DA, 0x158A, 0x3BDA, 0x0C1A, 0x3DDA, 0x0F8A,
    0x0D19, 0x0919, 0x099A, 0x2F8A, 0x023A, 0x071A, 0x2D3A, 0x391A,
    0x0497, 0x231A, 0x107A, 0x261A, 0x223A, 0x0188, 0x205A, 0x2C1A,
    0x1D7A, 0x0F0A, 0x2C5A, 0x300A, 0x3D1A, 0x3A8A, 0x21DA, 0x500B,
    0x005A, 0x358A, 0x2F9A, 0x1A8A, 0x2B9A, 0x28DA, 0x02F7, 0x0246,
};

// Entry i holds the byte whose code of length n equals i mod 2^n, with that
// length in the high byte. The one index no code matches decodes as byte 0
// consuming all 11 bits.
static constexpr int HUFF_PEEK_BITS = 11;
static_assert(sizeof(HuffDecodeTable::entry) / sizeof(uint16_t) == 1 << HUFF_PEEK_BITS);
static constexpr HuffDecodeTable MSG_BuildDecodeTable(const uint16_t (&codes)[256]) {
    HuffDecodeTable t{};
    for (int i = 0; i < (1 << HUFF_PEEK_BITS); i++)
        t.entry[i] = HUFF_PEEK_BITS << 8;
    for (int b = 0; b < 256; b++) {
        int len = codes[b] & 15, code = codes[b] >> 4;
        for (int hi = 0; hi < (1 << (HUFF_PEEK_BITS - len)); hi++)
            t.entry[code | (hi << len)] = uint16_t(len << 8 | b);
    }
    return t;
}
// Derived at compile time, so the two tables can never disagree.
constexpr HuffDecodeTable msg_decode = MSG_BuildDecodeTable(msg_hData);

uint16_t MSG_DecodeEntry(int index) { return msg_decode.entry[index & ((1 << HUFF_PEEK_BITS) - 1)]; }

// Each entry is the first code of its 12 bits and, when the next code also ends
// inside them, that one too. The first byte comes from the low 11 bits exactly as
// in the table above, so the unmatched pattern still decodes as byte 0 in 11 bits.
static_assert(HUFF_PAIR_BITS == HUFF_PEEK_BITS + 1);
static constexpr HuffPairTable MSG_BuildPairTable(const HuffDecodeTable &single) {
    HuffPairTable t{};
    for (uint32_t i = 0; i < (1u << HUFF_PAIR_BITS); i++) {
        uint32_t first = single.entry[i & ((1u << HUFF_PEEK_BITS) - 1)];
        uint32_t len = first >> 8, e = (first & 0xff) | len << 16 | len << 20;
        uint32_t second = single.entry[(i >> len) & ((1u << HUFF_PEEK_BITS) - 1)];
        // Bits above the 12 read as 0 here, so a code that needs them is longer than the room left.
        if ((second >> 8) <= HUFF_PAIR_BITS - len)
            e = (first & 0xff) | (second & 0xff) << 8 | len << 16 | (len + (second >> 8)) << 20 | HUFF_PAIR;
        t.entry[i] = e;
    }
    return t;
}
constexpr HuffPairTable msg_decodePairs = MSG_BuildPairTable(msg_decode);

// Byte-value use counters of the "changeVectors" report; nothing counts into them.
static int msg_changeVectors[256];

void MSG_ReportChangeVectors(void) {
    for (int i = 0; i < 256; i++)
        if (msg_changeVectors[i])
            Com_Print("%d used %d\n", i, msg_changeVectors[i]);
}

// ---------------------------------------------------------------------------
// [SECTION] Bounded bit access
// A field's bits are gathered in a register and stored or loaded as one 8-byte
// word with one test of the byte index against maxsize; only near the buffer's
// end does the byte loop run, which drops bits beyond the buffer on writing and
// reads them as 0, so no message, however it was received, makes the coder touch
// memory outside its buffer.
// ---------------------------------------------------------------------------
static_assert(std::endian::native == std::endian::little, "the word-wide bit access is little-endian");

static inline uint32_t MSG_LoadByte(const msg_t *msg, int idx) {
    return (idx >= 0 && idx < msg->maxsize) ? msg->data[idx] : 0;
}

// Stores the low len (<= 56) bits of bits at the cursor. A bit that starts a byte
// replaces the whole byte, the others are ORed in, so buffers need no clearing.
static inline void MSG_StoreBits(msg_t *msg, uint64_t bits, int len) {
    int p = msg->bit, idx = p >> 3, off = p & 7;
    uint64_t v = bits << off;
    int nbytes = (off + len + 7) >> 3;
    if (idx >= 0 && idx <= msg->maxsize - 8) {
        uint64_t w;
        memcpy(&w, msg->data + idx, 8);
        uint64_t touched = nbytes >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * nbytes)) - 1;
        uint64_t first = off ? (w & 0xff) : 0;
        w = (w & ~touched) | first | v;
        memcpy(msg->data + idx, &w, 8);
    } else {
        if (idx >= 0 && idx < msg->maxsize) {
            if (off == 0)
                msg->data[idx] = uint8_t(v);
            else
                msg->data[idx] |= uint8_t(v);
        }
        for (int k = 1; k < nbytes; k++)
            if (idx + k >= 0 && idx + k < msg->maxsize)
                msg->data[idx + k] = uint8_t(v >> (8 * k));
    }
    msg->bit = p + len;
}

// The 57 bits from bit position p on, zeros beyond the buffer.
static inline uint64_t MSG_LoadBits(const msg_t *msg, int p) {
    int idx = p >> 3;
    uint64_t w = 0;
    if (idx >= 0 && idx <= msg->maxsize - 8) {
        memcpy(&w, msg->data + idx, 8);
    } else {
        for (int k = 0; k < 8; k++)
            w |= uint64_t(MSG_LoadByte(msg, idx + k)) << (8 * k);
    }
    return w >> (p & 7);
}

// ---------------------------------------------------------------------------
// [SECTION] Set-up
// ---------------------------------------------------------------------------
void MSG_Init(msg_t *msg, uint8_t *buffer, int size) {
    memset(msg, 0, sizeof(*msg));
    msg->data = buffer;
    msg->maxsize = size;
    msg->maxbits = size * 8;
}

void MSG_InitRaw(msg_t *msg, uint8_t *buffer, int size) {
    MSG_Init(msg, buffer, size);
    msg->oob = true;
}

void MSG_Clear(msg_t *msg) {
    msg->cursize = 0;
    msg->overflowed = false;
    msg->bit = 0;
}

void MSG_UseHuffman(msg_t *msg) { msg->oob = false; }

void MSG_BeginReadingRaw(msg_t *msg) {
    msg->readcount = 0;
    msg->bit = 0;
    msg->oob = true;
}

void MSG_Copy(msg_t *dst, uint8_t *buffer, int size, const msg_t *src) {
    if (size < src->cursize)
        Com_Error(ERROR_DROP, "MSG_Copy: can't copy into a smaller msg_t buffer");
    *dst = *src;
    dst->data = buffer;
    dst->maxsize = size;
    dst->maxbits = size * 8;
    // A Huffman writer that filled its buffer exactly reports one byte more
    // than it holds; never copy beyond the source buffer.
    int n = src->cursize < src->maxsize ? src->cursize : src->maxsize;
    if (n > 0)
        memcpy(buffer, src->data, size_t(n));
}

// ---------------------------------------------------------------------------
// [SECTION] Bits
// ---------------------------------------------------------------------------
void MSG_WriteBits(msg_t *msg, int32_t value, int bits) {
    if (bits == 0 || bits < -31 || bits > 32)
        Com_Error(ERROR_DROP, "MSG_WriteBits: bad bits %i", bits);
    if (msg->overflowed)
        return;
    int n = bits < 0 ? -bits : bits;
    uint32_t v = uint32_t(value);
    if (n < 32)
        v &= (1u << n) - 1;

    if (msg->oob) {
        if (n != 8 && n != 16 && n != 32)
            Com_Error(ERROR_DROP, "can't write %d bits", n);
        int nb = n >> 3;
        // Test before storing: a value that does not fit is not written at all.
        if (nb > msg->maxsize - msg->cursize) {
            msg->overflowed = true;
            return;
        }
        for (int k = 0; k < nb; k++)
            msg->data[msg->cursize + k] = uint8_t(v >> (8 * k));
        msg->cursize += nb;
        msg->bit += n;
        if (msg->bit > msg->maxbits)
            msg->overflowed = true;
        return;
    }

    int len;
    uint64_t wire = MSG_HuffmanWire(v, n, &len);
    MSG_StoreBits(msg, wire, len);
    msg->cursize = (msg->bit >> 3) + 1;
    if (msg->bit > msg->maxbits)
        msg->overflowed = true;
}

int32_t MSG_ReadBits(msg_t *msg, int bits) {
    if (bits == 0 || bits < -32 || bits > 32)
        Com_Error(ERROR_DROP, "MSG_ReadBits: bad bits %i", bits);
    int n = bits < 0 ? -bits : bits;
    if (msg->oob && n != 8 && n != 16 && n != 32)
        Com_Error(ERROR_DROP, "can't read %d bits", n);
    if (msg->bit >= msg->maxbits)
        return 0;

    uint32_t v = 0;
    if (msg->oob) {
        int nb = n >> 3;
        for (int k = 0; k < nb; k++)
            v |= MSG_LoadByte(msg, msg->readcount + k) << (8 * k);
        msg->readcount += nb;
        msg->bit += n;
        if (n == 16 || (n == 8 && bits < 0)) {
            uint32_t sign = 1u << (n - 1);
            v = (v ^ sign) - sign;
        }
        return int32_t(v);
    }

    // At most 7 raw bits and 4 codes of up to 11 bits: all within one loaded word.
    uint64_t w = MSG_LoadBits(msg, msg->bit);
    int nbits = n & 7;
    v = uint32_t(w) & ((1u << nbits) - 1);
    // One code (bytes, entity numbers) is the common case: tested before the dispatch.
    int k = n >> 3;
    if (k == 1) {
        uint32_t acc = 0;
        msg->bit += MSG_DecodeCodesN<1>(w, nbits, &acc);
        v |= acc << nbits;
    } else {
        msg->bit += MSG_DecodeCodes(w, nbits, k, nbits, &v);
    }
    msg->readcount = (msg->bit >> 3) + 1;
    if (bits < 0 && n < 32) {
        uint32_t sign = 1u << (n - 1);
        v = (v ^ sign) - sign;
    }
    return int32_t(v);
}

// ---------------------------------------------------------------------------
// [SECTION] Typed writers
// ---------------------------------------------------------------------------
void MSG_WriteByte(msg_t *msg, int c) { MSG_WriteBits(msg, c, 8); }
void MSG_WriteShort(msg_t *msg, int c) { MSG_WriteBits(msg, c, 16); }
void MSG_WriteLong(msg_t *msg, int32_t c) { MSG_WriteBits(msg, c, 32); }

void MSG_WriteFloat(msg_t *msg, float f) {
    int32_t v;
    memcpy(&v, &f, 4);
    MSG_WriteBits(msg, v, 32);
}

void MSG_WriteData(msg_t *msg, const void *data, int length) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (int i = 0; i < length; i++)
        MSG_WriteByte(msg, p[i]);
}

static void MSG_WriteStringLimited(msg_t *msg, const char *text, int limit, const char *warning) {
    if (!text) {
        MSG_WriteByte(msg, 0);
        return;
    }
    size_t len = strlen(text);
    if (len >= size_t(limit)) {
        Com_Print("%s", warning);
        MSG_WriteByte(msg, 0);
        return;
    }
    for (size_t i = 0; i < len; i++) {
        uint8_t c = uint8_t(text[i]);
        if (c == '%' || c >= 0x80)
            c = '.';
        MSG_WriteByte(msg, c);
    }
    MSG_WriteByte(msg, 0);
}

void MSG_WriteString(msg_t *msg, const char *text) {
    MSG_WriteStringLimited(msg, text, MAX_STRING_CHARS, "MSG_WriteString: MAX_STRING_CHARS\n");
}

void MSG_WriteBigString(msg_t *msg, const char *text) {
    MSG_WriteStringLimited(msg, text, BIG_INFO_STRING, "MSG_WriteBigString: BIG_INFO_STRING\n");
}

// The integer part of x, wrapped to 32 bits; NaN and values beyond 2^63 give 0
// (converting those to an integer type directly is undefined).
int32_t MSG_TruncToInt(double x) {
    if (!(x > -9.2e18 && x < 9.2e18))
        return 0;
    return int32_t(uint32_t(uint64_t(int64_t(x))));
}

void MSG_WriteAngle(msg_t *msg, float degrees) {
    MSG_WriteByte(msg, MSG_TruncToInt(double(degrees) * 256.0 / 360.0) & 255);
}

void MSG_WriteAngle16(msg_t *msg, float degrees) {
    MSG_WriteShort(msg, MSG_TruncToInt(double(degrees) * 65536.0 / 360.0) & 65535);
}

// ---------------------------------------------------------------------------
// [SECTION] Typed readers
// A read that starts at the buffer's end moves nothing, so it is tested
// separately from readcount > cursize (a raw message read to its last byte).
// ---------------------------------------------------------------------------
static inline bool MSG_PastEnd(const msg_t *msg, bool startedAtEnd) {
    return startedAtEnd || msg->readcount > msg->cursize;
}

int MSG_ReadChar(msg_t *msg) {
    bool atEnd = msg->bit >= msg->maxbits;
    int c = int8_t(MSG_ReadBits(msg, -8));
    return MSG_PastEnd(msg, atEnd) ? -1 : c;
}

int MSG_ReadByte(msg_t *msg) {
    bool atEnd = msg->bit >= msg->maxbits;
    int c = uint8_t(MSG_ReadBits(msg, 8));
    return MSG_PastEnd(msg, atEnd) ? -1 : c;
}

int MSG_ReadShort(msg_t *msg) {
    bool atEnd = msg->bit >= msg->maxbits;
    int c = int16_t(MSG_ReadBits(msg, -16));
    return MSG_PastEnd(msg, atEnd) ? -1 : c;
}

int32_t MSG_ReadLong(msg_t *msg) {
    bool atEnd = msg->bit >= msg->maxbits;
    int32_t c = MSG_ReadBits(msg, 32);
    return MSG_PastEnd(msg, atEnd) ? -1 : c;
}

float MSG_ReadFloat(msg_t *msg) {
    bool atEnd = msg->bit >= msg->maxbits;
    int32_t c = MSG_ReadBits(msg, 32);
    if (MSG_PastEnd(msg, atEnd))
        return -1.0f;
    float f;
    memcpy(&f, &c, 4);
    return f;
}

float MSG_ReadAngle16(msg_t *msg) {
    return float(MSG_ReadShort(msg) * (360.0 / 65536));
}

void MSG_ReadData(msg_t *msg, void *buffer, int length) {
    uint8_t *p = static_cast<uint8_t *>(buffer);
    for (int i = 0; i < length; i++)
        p[i] = uint8_t(MSG_ReadByte(msg));
}

// Reads until a 0, the end, a newline (when asked) or a full buffer; after the
// last slot is filled one more byte is read and dropped.
static const char *MSG_ReadStringInto(msg_t *msg, char *buf, int size, bool stopAtNewline) {
    int l = 0;
    for (;;) {
        int c = MSG_ReadByte(msg);
        if (c == -1 || c == 0)
            break;
        if (stopAtNewline && c == '\n')
            break;
        if (c == '%' || c > 127)
            c = '.';
        buf[l++] = char(c);
        if (l == size - 1) {
            MSG_ReadByte(msg);
            break;
        }
    }
    buf[l] = 0;
    return buf;
}

const char *MSG_ReadString(msg_t *msg) {
    static char buf[MAX_STRING_CHARS];
    return MSG_ReadStringInto(msg, buf, sizeof(buf), false);
}

const char *MSG_ReadBigString(msg_t *msg) {
    static char buf[BIG_INFO_STRING];
    return MSG_ReadStringInto(msg, buf, sizeof(buf), false);
}

const char *MSG_ReadStringLine(msg_t *msg) {
    static char buf[MAX_STRING_CHARS];
    return MSG_ReadStringInto(msg, buf, sizeof(buf), true);
}
