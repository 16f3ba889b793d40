/* Cases for the translator's own check (check_translator.py): built for wasm at -O0,
 * -O2 and -Os and run by the reference runner, and linked natively as the reference.
 * Commands: 0 float comparisons of two bit patterns, 1 bit counts of a value, 2 deep
 * recursion with live values, 3 a flood fill of an open grid, 4 recursion with a large
 * C frame (for the C stack limit), 5 recursion with no end in sight. */
#include "test_syscalls.h"

static float from_bits(int bits) {
    union { int i; float f; } u;
    u.i = bits;
    return u.f;
}

/* every comparison as a value and as a branch; x != x is the NaN test */
static int compare_floats(float x, float y) {
    int r = (x == y) | (x != y) << 1 | (x < y) << 2 | (x <= y) << 3 | (x > y) << 4 | (x >= y) << 5 |
            (x != x) << 6 | (y != y) << 7;
    if (x == y)
        r |= 1 << 8;
    if (x != y)
        r |= 1 << 9;
    if (!(x == y))
        r |= 1 << 10;
    if (!(x != y))
        r |= 1 << 11;
    if (!(x < y))
        r |= 1 << 12;
    if (!(x >= y))
        r |= 1 << 13;
    return r;
}

static int popcount_loop(unsigned x) {
    int n = 0;
    while (x) {
        x &= x - 1;
        n++;
    }
    return n;
}

static int bit_counts(unsigned x) {
    int pop = __builtin_popcount(x), lead = x ? __builtin_clz(x) : 32, trail = x ? __builtin_ctz(x) : 32;
    return popcount_loop(x) << 24 | pop << 16 | lead << 8 | trail;
}

__attribute__((noinline)) static int weigh(int n) { return (n * 7) & 15; }

/* the value of weigh() is live across the recursive call */
static unsigned chain(int n) {
    if (n == 0)
        return 1;
    unsigned here = (unsigned)weigh(n);
    return here + chain(n - 1) * 3u;
}

static unsigned char grid[48][48];

static int fill(int x, int y) {
    if (x < 0 || y < 0 || x >= 48 || y >= 48 || grid[y][x])
        return 0;
    grid[y][x] = 1;
    return 1 + fill(x + 1, y) + fill(x - 1, y) + fill(x, y + 1) + fill(x, y - 1);
}

static int big_frames(int n) {
    volatile char buf[1000];
    buf[n % 1000] = (char)n;
    if (n == 0)
        return buf[0];
    return big_frames(n - 1) + buf[n % 1000];
}

/* not an accumulation that the compiler could turn into a loop */
static int endless(int n) { return n < 0 ? 0 : weigh(n) - endless(n + 1); }

MODKIT_EXPORT modkit_word vmMain(int command, int a, int b, int c) {
    switch (command) {
    case 0: return compare_floats(from_bits(a), from_bits(b));
    case 1: return bit_counts((unsigned)a);
    case 2: return (int)chain(a);
    case 3:
        for (int y = 0; y < 48; y++)
            for (int x = 0; x < 48; x++)
                grid[y][x] = 0;
        return fill(a, b);
    case 4: return big_frames(a);
    case 5: return endless(a);
    }
    return -1;
}
