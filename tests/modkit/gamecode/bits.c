/* The bit idioms of flags, masks and packed data: counting loops that compilers turn
 * into single instructions, the builtins, rotations, swaps, reversals, bit fields. */
#include "gamecode.h"

/* Implements common bit operations in plain C and checks three of them, the counting loops,
   against the compiler's builtins. bits_main runs a table of edge-case words through them, prints
   some known answers, then updates a bit-field struct from random words. Both halves fold their
   results into checksums that are XORed for the return value. */
static int count_loop(unsigned x) {
    int n = 0;
    while (x) {
        x &= x - 1;
        n++;
    }
    return n;
}

static int leading_loop(unsigned x) {
    int n = 0;
    /* Zero has no set bit to stop the loop below, so it is answered here; trailing_loop does the
       same. */
    if (!x)
        return 32;
    while (!(x & 0x80000000u)) {
        x <<= 1;
        n++;
    }
    return n;
}

static int trailing_loop(unsigned x) {
    int n = 0;
    if (!x)
        return 32;
    while (!(x & 1)) {
        x >>= 1;
        n++;
    }
    return n;
}

/* Masking both counts avoids a shift by 32, which is undefined: for k = 0 both become 0 and x
   comes back unchanged. */
static unsigned rotl(unsigned x, int k) { return (x << (k & 31)) | (x >> ((32 - k) & 31)); }
static unsigned bswap(unsigned x) {
    return (x >> 24) | ((x >> 8) & 0xFF00u) | ((x << 8) & 0xFF0000u) | (x << 24);
}
/* Swaps neighbouring bits, then pairs, then nibbles, then bytes: 1 becomes 2, 8, 0x80 and finally
   0x80000000. */
static unsigned reverse(unsigned x) {
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
    return bswap(x);
}
static unsigned next_pow2(unsigned x) {
    /* The decrement makes a power of two map to itself. 1000 becomes 999, fills to 1023 and
       returns 1024; 0 wraps around and returns 0. */
    x--;
    x |= x >> 1;
    x |= x >> 2;
    x |= x >> 4;
    x |= x >> 8;
    x |= x >> 16;
    return x + 1;
}
static int parity(unsigned x) {
    x ^= x >> 16;
    x ^= x >> 8;
    x ^= x >> 4;
    /* The constant is a 16-entry table whose bit n is the parity of n; the folds above reduce x to
       four bits. */
    return (0x6996 >> (x & 15)) & 1;
}
static unsigned morton(unsigned x, unsigned y) {
    unsigned r = 0;
    for (int i = 0; i < 16; i++)
        r |= ((x >> i) & 1u) << (2 * i) | ((y >> i) & 1u) << (2 * i + 1);
    return r;
}
static int sign_extend(unsigned v, int bits) {
    unsigned m = 1u << (bits - 1);
    /* Needs v without bits above the field. With 6 bits, 0x3F ^ 0x20 = 0x1F, minus 0x20 is -1. */
    return (int)((v ^ m) - m);
}

typedef struct {
    unsigned solid : 1;
    unsigned water : 1;
    unsigned lava : 1;
    unsigned light : 5;
    signed delta : 6;
    unsigned team : 2;
    unsigned count : 16;
} Packed;

int bits_main(int arg) {
    static const unsigned samples[] = {0u, 1u, 2u, 3u, 0x80000000u, 0xFFFFFFFFu, 0x12345678u, 0x00F00000u,
                                       0x7FFFFFFFu, 0x100u, 0xAAAAAAAAu, 0x00010000u};
    unsigned sum = 0;
    int agree = 1;
    for (int i = 0; i < 12; i++) {
        unsigned x = samples[i] ^ (unsigned)(arg & 0x10);
        int pc = count_loop(x), lz = leading_loop(x), tz = trailing_loop(x);
        /* The builtins are undefined for 0, so 32 stands in, as in the loops. */
        int bpc = __builtin_popcount(x), blz = x ? __builtin_clz(x) : 32, btz = x ? __builtin_ctz(x) : 32;
        agree &= pc == bpc && lz == blz && tz == btz;
        sum = sum * 33u + (unsigned)(pc * 10000 + lz * 100 + tz);
        sum ^= rotl(x, i * 5) + bswap(x) + reverse(x) + next_pow2(x | 1) + (unsigned)parity(x);
    }
    say("bits: loops agree with builtins %d, sum %x", agree, sum);
    say("bits: rotl %x bswap %x reverse %x pow2 %u parity %d morton %x", rotl(0x80000001u, 4), bswap(0x11223344u),
        reverse(1u), next_pow2(1000u), parity(7u), morton(0xFFFFu, 0u));
    say("bits: sign_extend %d %d, lowest set %x, clear lowest %x", sign_extend(0x3Fu, 6), sign_extend(0x1Fu, 6),
        0x50u & (0u - 0x50u), 0x50u & (0x50u - 1u));
    Packed p = {0};
    unsigned state = (unsigned)arg | 1u;
    unsigned ps = 0;
    for (int i = 0; i < 200; i++) {
        unsigned r = next_random(&state);
        p.solid = r & 1;
        p.water ^= (r >> 1) & 1;
        /* Wraps modulo 32 in its five bits, while count below reaches at most 200 * 255 = 51000
           and fits. */
        p.light += r >> 27;
        p.delta = (int)(r >> 10 & 63) - 32;
        p.team = r >> 30;
        p.count += r & 0xFF;
        ps = ps * 3u + p.solid + p.water * 2u + p.light * 4u + (unsigned)(p.delta + 32) * 128u + p.team + p.count;
    }
    say("bits: packed %d %d %d %d %d %d, %x", p.solid, p.water, p.light, p.delta, p.team, p.count, ps);
    return (int)(sum ^ ps);
}
