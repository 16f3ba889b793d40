/* Recursion that keeps values across its own calls, the kind that holds partial
 * results on the VM's operand stack unless they are moved to the frame. */
#include "gamecode.h"

static int weigh(int n) { return (n * 7) & 15; }

/* the value of weigh() is live across the recursive call */
static unsigned chain(int n) {
    if (n == 0)
        return 1;
    unsigned here = (unsigned)weigh(n);
    return here + chain(n - 1) * 3u;
}

static int is_odd(int n);
static int is_even(int n) { return n == 0 ? 1 : is_odd(n - 1); }
static int is_odd(int n) { return n == 0 ? 0 : is_even(n - 1); }

static int ackermann(int m, int n) {
    if (m == 0)
        return n + 1;
    if (n == 0)
        return ackermann(m - 1, 1);
    return ackermann(m - 1, ackermann(m, n - 1));
}

/* several partial results pending at each level */
static int tree(int depth, int seed) {
    if (depth == 0)
        return seed & 7;
    return seed % 5 + tree(depth - 1, seed * 3 + 1) * 2 - tree(depth - 1, seed + 7) + (seed & 3) * tree(depth - 1, seed ^ 5);
}

static float float_chain(int n, float x) {
    if (n == 0)
        return x;
    float here = x * 0.5f + 1.0f;
    return here - float_chain(n - 1, here) * 0.25f;
}

int recursion_main(int arg) {
    int c = (int)chain(3000);
    int e = is_even(2001 + arg % 2);
    int a = ackermann(2, 3 + arg % 3);
    int t = tree(7, arg);
    float f = float_chain(1500, (float)arg);
    say("recursion: chain %d, even %d, ackermann %d, tree %d, float %.5f", c, e, a, t, MODKIT_F(f));
    return c ^ e ^ a ^ t ^ (int)(f * 1000.0f);
}
