// MD4 and MD5 as the two RFCs define them, the folded block checksum and the
// keyed challenge hash. Digests are read as little-endian words on every host.
#include "core/checksum.h"
#include "core/core.h"
#include "core/sys.h"

#include <chrono>

#include <cstring>

// --- shared block plumbing ---

typedef void (*DigestTransform)(uint32_t state[4], const uint8_t block[64]);

// The count n must stay between 1 and 31, since a shift by 32 is undefined in C++; the tables here
// use 3 to 23.
static inline uint32_t Dg_Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Built byte by byte, so p needs no alignment and the result does not depend on the host's byte
// order.
static inline uint32_t Dg_Load32(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static inline void Dg_Store32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

// MD4 and MD5 start from the same four chaining words, so one start routine serves both. The block
// is left as it was, because bytes says how much of it counts.
static void Dg_Start(DigestState *ctx) {
    ctx->state[0] = 0x67452301u;
    ctx->state[1] = 0xefcdab89u;
    ctx->state[2] = 0x98badcfeu;
    ctx->state[3] = 0x10325476u;
    ctx->bytes = 0;
}

// Tops up a partly filled block first, then hashes whole blocks straight from the input, and keeps
// the tail for the next call. With 60 bytes pending and 10 new ones, 4 complete the block and 6
// are stored.
static void Dg_Update(DigestState *ctx, const void *data, size_t length, DigestTransform transform) {
    if (!length)
        return;
    const uint8_t *in = (const uint8_t *)data;
    size_t used = ctx->bytes & 63u;
    // This count may wrap at 2^32, but its low six bits still give the fill of the block, as 64
    // divides 2^32.
    ctx->bytes += (uint32_t)length;
    if (used) {
        size_t take = 64 - used;
        if (take > length)
            take = length;
        memcpy(ctx->block + used, in, take);
        in += take;
        length -= take;
        // Still short of a full block: the bytes are stored and nothing may be hashed yet.
        if (used + take < 64)
            return;
        transform(ctx->state, ctx->block);
    }
    while (length >= 64) {
        transform(ctx->state, in);
        in += 64;
        length -= 64;
    }
    // Here the block is empty or just hashed, so the tail of at most 63 bytes goes to its start.
    if (length)
        memcpy(ctx->block, in, length);
}

// Pads with 0x80, zeros and the bit length, then writes out the chaining words. The padding goes
// through the context itself, so it needs a new Init before it can take another message.
static void Dg_Final(DigestState *ctx, uint8_t digest[16], DigestTransform transform) {
    // the bit length is kept in 32 bits, so its upper word is always 0
    uint32_t bits = ctx->bytes << 3;
    size_t used = ctx->bytes & 63u;
    ctx->block[used++] = 0x80;
    // The last 8 bytes of the final block hold the length. A 55-byte message leaves used at 56 and
    // fits in one block; 56 bytes make it 57, so the padding runs into a second block.
    if (used > 56) {
        memset(ctx->block + used, 0, 64 - used);
        transform(ctx->state, ctx->block);
        used = 0;
    }
    memset(ctx->block + used, 0, 56 - used);
    Dg_Store32(ctx->block + 56, bits);
    Dg_Store32(ctx->block + 60, 0);
    transform(ctx->state, ctx->block);
    for (int i = 0; i < 4; i++)
        Dg_Store32(digest + 4 * i, ctx->state[i]);
}

// --- MD4 ---

static void MD4_Transform(uint32_t st[4], const uint8_t block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; i++)
        x[i] = Dg_Load32(block + 4 * i);
    uint32_t a = st[0], b = st[1], c = st[2], d = st[3];

#define MD4_F(x, y, z) (((x) & (y)) | (~(x) & (z)))
#define MD4_G(x, y, z) (((x) & (y)) | ((x) & (z)) | ((y) & (z)))
#define MD4_H(x, y, z) ((x) ^ (y) ^ (z))
// Each step changes only its first argument. The calls below rotate the argument order, which
// saves moving the four values around.
#define MD4_R1(a, b, c, d, k, s) a = Dg_Rotl(a + MD4_F(b, c, d) + x[k], s)
#define MD4_R2(a, b, c, d, k, s) a = Dg_Rotl(a + MD4_G(b, c, d) + x[k] + 0x5a827999u, s)
#define MD4_R3(a, b, c, d, k, s) a = Dg_Rotl(a + MD4_H(b, c, d) + x[k] + 0x6ed9eba1u, s)
    for (int i = 0; i < 16; i += 4) {
        MD4_R1(a, b, c, d, i + 0, 3);
        MD4_R1(d, a, b, c, i + 1, 7);
        MD4_R1(c, d, a, b, i + 2, 11);
        MD4_R1(b, c, d, a, i + 3, 19);
    }
    // The second round takes the words by column: 0, 4, 8, 12, then 1, 5, 9, 13 and so on.
    for (int i = 0; i < 4; i++) {
        MD4_R2(a, b, c, d, i + 0, 3);
        MD4_R2(d, a, b, c, i + 4, 5);
        MD4_R2(c, d, a, b, i + 8, 9);
        MD4_R2(b, c, d, a, i + 12, 13);
    }
    // With the offsets 0, 8, 4, 12 below, this gives the third round's word order: 0, 8, 4, 12, 2,
    // 10, 6, 14, 1, 9 and so on.
    static const int order3[4] = {0, 2, 1, 3};
    for (int j = 0; j < 4; j++) {
        int i = order3[j];
        MD4_R3(a, b, c, d, i + 0, 3);
        MD4_R3(d, a, b, c, i + 8, 9);
        MD4_R3(c, d, a, b, i + 4, 11);
        MD4_R3(b, c, d, a, i + 12, 15);
    }
#undef MD4_F
#undef MD4_G
#undef MD4_H
#undef MD4_R1
#undef MD4_R2
#undef MD4_R3
    st[0] += a;
    st[1] += b;
    st[2] += c;
    st[3] += d;
}

void MD4_Init(DigestState *ctx) { Dg_Start(ctx); }
void MD4_Update(DigestState *ctx, const void *data, size_t length) { Dg_Update(ctx, data, length, MD4_Transform); }
void MD4_Final(DigestState *ctx, uint8_t digest[16]) { Dg_Final(ctx, digest, MD4_Transform); }

// A zero or negative length never touches buffer and yields the folded digest of the empty
// message.
uint32_t Com_MD4BlockChecksum(const void *buffer, int length) {
    DigestState ctx;
    uint8_t digest[16];
    MD4_Init(&ctx);
    if (length > 0)
        MD4_Update(&ctx, buffer, (size_t)length);
    MD4_Final(&ctx, digest);
    return Dg_Load32(digest) ^ Dg_Load32(digest + 4) ^ Dg_Load32(digest + 8) ^ Dg_Load32(digest + 12);
}

// --- MD5 ---

static void MD5_Transform(uint32_t st[4], const uint8_t block[64]) {
    static const uint32_t K[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    // One row per round, one column per step modulo 4.
    static const int S[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
    uint32_t x[16];
    for (int i = 0; i < 16; i++)
        x[i] = Dg_Load32(block + 4 * i);
    uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
    for (int i = 0; i < 64; i++) {
        uint32_t f;
        int g, round = i >> 4;
        // g picks the message word. Round 1 starts at i = 16 with (80 + 1) & 15 = 1, then 6, 11,
        // 0; round 2 starts with 5, 8, 11; round 3 with 0, 7, 14. Each round uses all 16 words
        // once.
        switch (round) {
        case 0: f = (b & c) | (~b & d); g = i; break;
        case 1: f = (d & b) | (~d & c); g = (5 * i + 1) & 15; break;
        case 2: f = b ^ c ^ d; g = (3 * i + 5) & 15; break;
        default: f = c ^ (b | ~d); g = (7 * i) & 15; break;
        }
        // The order matters: d and c take their neighbours' old values before b changes, and a is
        // read for the sum before it is replaced.
        uint32_t t = d;
        d = c;
        c = b;
        b = b + Dg_Rotl(a + f + K[i] + x[g], S[round][i & 3]);
        a = t;
    }
    st[0] += a;
    st[1] += b;
    st[2] += c;
    st[3] += d;
}

void MD5_Init(DigestState *ctx) { Dg_Start(ctx); }
void MD5_Update(DigestState *ctx, const void *data, size_t length) { Dg_Update(ctx, data, length, MD5_Transform); }
void MD5_Final(DigestState *ctx, uint8_t digest[16]) { Dg_Final(ctx, digest, MD5_Transform); }

// --- keyed challenge hash ---

constexpr int CHALLENGE_KEY_BYTES = 64;  // one MD5 block of key per state

// Both states are kept just after absorbing their key block, so a hash continues from a copy and
// needs no key bytes.
static struct {
    DigestState inner;
    DigestState outer;
    bool        ready;
} chal;

// Used only when the system's random source fails: the keys must still not be
// guessable from the calendar time, so clock readings, addresses and the previous
// keys are all folded through MD5.
static void Chal_FallbackBytes(uint8_t *out, int length) {
    DigestState ctx;
    uint8_t digest[16];
    int stackMarker = 0;
    for (int filled = 0; filled < length; filled += 16) {
        MD5_Init(&ctx);
        for (int i = 0; i < 8; i++) {
            int64_t t = std::chrono::high_resolution_clock::now().time_since_epoch().count();
            MD5_Update(&ctx, &t, sizeof(t));
            int64_t steady = std::chrono::steady_clock::now().time_since_epoch().count();
            MD5_Update(&ctx, &steady, sizeof(steady));
        }
        int ms = Sys_ElapsedMilliseconds();
        const void *addresses[3] = {&stackMarker, &chal, (const void *)&Chal_FallbackBytes};
        MD5_Update(&ctx, &ms, sizeof(ms));
        MD5_Update(&ctx, addresses, sizeof(addresses));
        // Brings in the previous keys when keys are remade; on the first call this part is still
        // all zero.
        MD5_Update(&ctx, &chal, sizeof(chal));
        MD5_Update(&ctx, &filled, sizeof(filled));
        MD5_Final(&ctx, digest);
        int take = length - filled < 16 ? length - filled : 16;
        memcpy(out + filled, digest, (size_t)take);
        MD5_Update(&chal.inner, digest, 16);  // the next block depends on this one
    }
}

void Com_InitChallengeKeys(void) {
    uint8_t key[2 * CHALLENGE_KEY_BYTES];
    if (!Sys_RandomBytes(key, (int)sizeof(key))) {
        Com_Print("^3WARNING: no system random source, challenge keys made from clock readings\n");
        Chal_FallbackBytes(key, (int)sizeof(key));
    }
    // Must follow the fallback, which reads the old inner state and stirs it; this start discards
    // that stirring.
    MD5_Init(&chal.inner);
    MD5_Update(&chal.inner, key, CHALLENGE_KEY_BYTES);
    MD5_Init(&chal.outer);
    MD5_Update(&chal.outer, key + CHALLENGE_KEY_BYTES, CHALLENGE_KEY_BYTES);
    chal.ready = true;
    memset(key, 0, sizeof(key));
}

uint32_t Com_ChallengeHashBytes(const uint8_t *addressBytes, int addressLength, const uint8_t port[2], int value) {
    if (!chal.ready)
        Com_InitChallengeKeys();
    // Working on copies leaves the keyed states unchanged, so the same input gives the same hash
    // until the keys are remade.
    DigestState inner = chal.inner, outer = chal.outer;
    uint8_t digest[16], le[4];
    if (addressLength > 0)
        MD5_Update(&inner, addressBytes, (size_t)addressLength);
    // No separator is needed: with 16, 4 or 0 address bytes the message after the key is 22, 10 or
    // 6 bytes long, so address types cannot run into each other.
    MD5_Update(&inner, port, 2);
    Dg_Store32(le, (uint32_t)value);
    MD5_Update(&inner, le, 4);
    MD5_Final(&inner, digest);
    // The outer key block is followed by the 16-byte inner digest, and only the first 4 bytes of
    // the result are returned.
    MD5_Update(&outer, digest, 16);
    MD5_Final(&outer, digest);
    return Dg_Load32(digest);
}
