/* LZ77 with hash chains over a 4 KB window, the way level and demo data get packed,
 * checked by a CRC-32 of the input and of what comes back out. */
#include "gamecode.h"

/* Builds text-like input, packs it, unpacks it and compares both ends by CRC-32 and byte by byte,
   then alters the packed bytes and unpacks them again. The packer links earlier positions with the
   same three-byte hash from newest to oldest and replaces repeated text with back references. The
   unpacker replays the tokens and checks its bounds as it goes. The CRC table must be filled
   before the first checksum is taken. */
#define WINDOW 4096
#define MIN_MATCH 3
/* A length is stored less MIN_MATCH in four bits, so 3 + 15 = 18 is the longest match. A reference
   costs two bytes, so three is the shortest that saves anything. */
#define MAX_MATCH 18
#define HASH_SIZE 1024
#define INPUT_SIZE 3000

static unsigned crc_table[256];
static unsigned char input[INPUT_SIZE];
/* Incompressible input needs one flag byte for every eight literals: 3000 + 375, plus 16 spare. */
static unsigned char packed[INPUT_SIZE + INPUT_SIZE / 8 + 16];
static unsigned char unpacked[INPUT_SIZE];
static short head[HASH_SIZE];
/* chain[pos] is the previous position with the same hash, or -1. Positions fit in a short because
   INPUT_SIZE is below 32768. */
static short chain[INPUT_SIZE];

static void crc_init(void) {
    for (unsigned n = 0; n < 256; n++) {
        unsigned c = n;
        for (int k = 0; k < 8; k++)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[n] = c;
    }
}

/* A length of 0 gives 0, which is what the driver gets when unpacking fails. */
static unsigned crc32(const unsigned char *p, int len) {
    unsigned c = 0xFFFFFFFFu;
    while (len-- > 0)
        c = crc_table[(c ^ *p++) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

/* Reads three bytes, so callers first check that pos + MIN_MATCH is within the input. "abc" hashes
   to 819. */
static int hash3(const unsigned char *p) { return ((p[0] << 6) ^ (p[1] << 3) ^ p[2]) & (HASH_SIZE - 1); }

/* Tokens in groups of eight behind a flag byte: a set bit is a literal byte, a clear bit
 * a 12-bit distance and a 4-bit length in two bytes. */
static int compress(const unsigned char *src, int len, unsigned char *dst) {
    int out = 0, pos = 0;
    for (int i = 0; i < HASH_SIZE; i++)
        head[i] = -1;
    while (pos < len) {
        /* The flag byte's place is reserved now and filled in once the group's tokens are known. */
        int flag_at = out++;
        unsigned char flags = 0;
        for (int bit = 0; bit < 8 && pos < len; bit++) {
            int best_len = 0, best_dist = 0;
            if (pos + MIN_MATCH <= len) {
                int h = hash3(src + pos);
                int tries = 16;
                /* Candidates only get older along the chain, so the first one outside the window
                   ends the search. The limit of 16 tries bounds the work on repetitive input. */
                for (int cand = head[h]; cand >= 0 && pos - cand < WINDOW && tries-- > 0; cand = chain[cand]) {
                    int n = 0;
                    /* The match may run past pos into the bytes being matched, which is how a run
                       of one character becomes a reference with distance 1. */
                    while (n < MAX_MATCH && pos + n < len && src[cand + n] == src[pos + n])
                        n++;
                    /* A tie keeps the earlier find, which is the nearer one. */
                    if (n > best_len) {
                        best_len = n;
                        best_dist = pos - cand;
                        if (n == MAX_MATCH)
                            break;
                    }
                }
            }
            int step = best_len >= MIN_MATCH ? best_len : 1;
            if (best_len >= MIN_MATCH) {
                /* Distance 20 and length 5 store 19 and 2, giving the bytes 0x01 and 0x32. */
                dst[out++] = (unsigned char)(((best_dist - 1) >> 4) & 0xFF);
                dst[out++] = (unsigned char)((((best_dist - 1) & 15) << 4) | (best_len - MIN_MATCH));
            } else {
                flags |= (unsigned char)(1 << bit);
                dst[out++] = src[pos];
            }
            /* Positions inside a match are indexed too, so later matches can start there. This
               loop is also what advances pos. */
            for (int k = 0; k < step; k++, pos++) {
                if (pos + MIN_MATCH <= len) {
                    int h = hash3(src + pos);
                    chain[pos] = head[h];
                    head[h] = (short)pos;
                }
            }
        }
        dst[flag_at] = flags;
    }
    return out;
}

static int decompress(const unsigned char *src, int len, unsigned char *dst, int cap) {
    int in = 0, out = 0;
    while (in < len) {
        unsigned flags = src[in++];
        for (int bit = 0; bit < 8 && in < len; bit++) {
            if (flags & (1u << bit)) {
                if (out >= cap)
                    return -1;
                dst[out++] = src[in++];
                continue;
            }
            if (in + 1 >= len)
                return -1;
            int dist = ((src[in] << 4) | (src[in + 1] >> 4)) + 1;
            int n = (src[in + 1] & 15) + MIN_MATCH;
            in += 2;
            /* The first test stops a copy from before the start of the output, the second a write
               beyond its end. */
            if (dist > out || out + n > cap)
                return -1;
            /* Copying must go byte by byte, as the source may overlap bytes written by this same
               loop. */
            for (int k = 0; k < n; k++, out++)
                dst[out] = dst[out - dist];
        }
    }
    return out;
}

static void make_input(unsigned seed) {
    static const char *const words[] = {"door", "trigger", "spawn", "light", "origin", "target",
                                        "angle", "speed", "wait", "health", "model", "sound"};
    /* Setting the low bit keeps the state from being zero, which next_random would return forever. */
    unsigned state = seed | 1;
    int pos = 0;
    while (pos < INPUT_SIZE) {
        unsigned r = next_random(&state);
        if ((r & 7) == 0) {                       /* a run */
            int n = 3 + (int)(r >> 8) % 20;
            while (n-- > 0 && pos < INPUT_SIZE)
                input[pos++] = (unsigned char)'=';
        } else if ((r & 7) == 1) {                /* noise */
            input[pos++] = (unsigned char)(r >> 16);
        } else {
            const char *w = words[(r >> 4) % 12];
            while (*w && pos < INPUT_SIZE)
                input[pos++] = (unsigned char)*w++;
            if (pos < INPUT_SIZE)
                input[pos++] = (unsigned char)((r >> 12) % 3 ? ' ' : '\n');
        }
    }
}

int lz77_main(int arg) {
    crc_init();
    make_input((unsigned)arg);
    unsigned before = crc32(input, INPUT_SIZE);
    int size = compress(input, INPUT_SIZE, packed);
    int back = decompress(packed, size, unpacked, INPUT_SIZE);
    unsigned after = crc32(unpacked, back < 0 ? 0 : back);
    say("lz77: %d bytes -> %d, crc %x, %s", INPUT_SIZE, size, before,
        back == INPUT_SIZE && after == before && memcmp(input, unpacked, INPUT_SIZE) == 0 ? "round trip ok" : "bad");
    /* a damaged stream must be refused, not run past the buffer */
    packed[1] = 0xFF;
    packed[2] = 0xF0;
    packed[0] &= 0xFE;
    int damaged = decompress(packed, size, unpacked, INPUT_SIZE);
    say("lz77: damaged stream gives %d", damaged);
    /* The standard check value for this CRC is cbf43926. */
    say("lz77: crc of \"123456789\" is %x", crc32((const unsigned char *)"123456789", 9));
    return (int)(before ^ (unsigned)size);
}
