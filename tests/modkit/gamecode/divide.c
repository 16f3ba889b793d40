/* Division at its edges: signs, the smallest integer, powers of two (shifts for the
 * compiler), constants, unsigned operands past 2^31, and float quotients truncated. */
#include "gamecode.h"

static int noinline_div(int a, int b) { return a / b; }
static int noinline_mod(int a, int b) { return a % b; }
typedef int (*IntOp)(int, int);
/* through a pointer, so no form can fold the operands */
static volatile IntOp div_op = noinline_div, mod_op = noinline_mod;

int divide_main(int arg) {
    static const int dividends[] = {7, -7, 0, 1, -1, 100, -100, 2147483647, -2147483647 - 1, 65536, -65537, 12345};
    static const int divisors[] = {1, -1, 2, -2, 3, -3, 7, 16, -16, 1000, 65536, 2147483647};
    unsigned sum = 0;
    int checked = 0;
    for (int i = 0; i < 12; i++)
        for (int j = 0; j < 12; j++) {
            int a = dividends[i], b = divisors[j];
            if (a == -2147483647 - 1 && b == -1)
                continue;                       /* undefined in C */
            int q = div_op(a, b), r = mod_op(a, b);
            checked += q * b + r == a;
            sum = sum * 31u + (unsigned)q * 3u + (unsigned)r;
        }
    int x = arg - 1000;                         /* negative, known only at run time */
    say("div: %d of 143 identities hold, sum %x", checked, sum);
    say("div: %d/8=%d %d%%8=%d %d/16=%d %d>>4=%d %d/7=%d %d%%7=%d %d/1000=%d", x, x / 8, x, x % 8, x, x / 16, x,
        x >> 4, x, x / 7, x, x % 7, x, x / 1000);
    unsigned u = 0xFFFFFFF0u - (unsigned)arg, d = 3u + (unsigned)arg % 5u;
    say("div: unsigned %u/%u=%u %%=%u, /2^31 %u, %u/10=%u", u, d, u / d, u % d, u / 0x80000000u, u, u / 10u);
    int m = -2147483647 - 1 + arg % 3;
    say("div: min %d/2=%d %%3=%d /-2=%d, max/-1=%d", m, m / 2, m % 3, m / -2, (2147483647 - arg % 3) / -1);
    float fa = (float)x / 3.0f, fb = 7.0f / (float)(arg % 4 + 1);
    say("div: float %d/3 truncates to %d, 7/%d=%.4f, -0.9 -> %d, -1.5/2 -> %d", x, (int)fa, arg % 4 + 1, MODKIT_F(fb),
        (int)(-0.9f + (float)(arg & 0)), (int)(-1.5f / 2.0f * (float)(arg | 1) / (float)(arg | 1)));
    return (int)(sum + (unsigned)checked + u / d + (unsigned)(m / 2));
}
