/* 16.16 fixed point without 64-bit integers: products from 16-bit halves, quotients by
 * long division, a square root, a sine table, and the 3x3 matrices and quaternions of
 * a fixed-point physics step. */
#include "gamecode.h"

/* Builds fixed-point arithmetic from 32-bit integer operations and stacks a small rotation library
   on it. fix_mul carries nearly everything above it, from the sine series to the matrix and
   quaternion products, so its rounding reaches every later result. fixmath_main must call
   make_sines before it reads the table. It then turns one orientation through 64 steps, applies
   each to the same point and folds the outcome into a checksum. */
typedef int fixed;
#define FIX_ONE 65536
#define FIX(x) ((fixed)((x) * 65536.0f))

/* (a * b) >> 16, rounded toward minus infinity as a 64-bit product would be */
static fixed fix_mul(fixed a, fixed b) {
    int negative = (a < 0) != (b < 0);
    /* Negating as unsigned gives the magnitude even of the smallest int, whose signed negation
       would overflow. */
    unsigned ua = a < 0 ? 0u - (unsigned)a : (unsigned)a;
    unsigned ub = b < 0 ? 0u - (unsigned)b : (unsigned)b;
    unsigned ah = ua >> 16, al = ua & 0xFFFF, bh = ub >> 16, bl = ub & 0xFFFF;
    unsigned lo = al * bl;
    unsigned mid1 = ah * bl, mid2 = al * bh;
    unsigned hi = ah * bh;
    /* 64-bit value hi:lo + (mid1 + mid2) << 16, shifted right by 16 */
    unsigned low_part = lo >> 16;
    unsigned carry_lo = lo & 0xFFFF;
    /* Bits beyond 32 are dropped, so too large a product wraps. For 1.5 * 2.25 the terms are
       0x20000 + 0x4000 + 0x10000 + 0x2000 = 0x36000, or 3.375. */
    unsigned result = (hi << 16) + mid1 + mid2 + low_part;
    if (negative) {
        result = 0u - result;
        /* Discarded fraction bits mean the negated magnitude lies above the true value, so step
           down one: -1 times 1 in raw units gives -1, not 0. */
        if (carry_lo)
            result -= 1;
    }
    return (fixed)result;
}

/* (a << 16) / b by shift and subtract; b != 0 */
static fixed fix_div(fixed a, fixed b) {
    int negative = (a < 0) != (b < 0);
    unsigned ua = a < 0 ? 0u - (unsigned)a : (unsigned)a;
    unsigned ub = b < 0 ? 0u - (unsigned)b : (unsigned)b;
    /* The whole part comes from ordinary division; the loop then adds 16 fraction bits, one each
       round. r stays below ub, at most 2^31, so doubling it fits. The result truncates toward
       zero, unlike fix_mul: -7/3 gives -152917. */
    unsigned q = ua / ub, r = ua % ub;
    for (int i = 0; i < 16; i++) {
        r <<= 1;
        q <<= 1;
        if (r >= ub) {
            r -= ub;
            q |= 1;
        }
    }
    return negative ? (fixed)(0u - q) : (fixed)q;
}

static fixed fix_sqrt(fixed a) {
    if (a <= 0)
        return 0;
    unsigned op = (unsigned)a, res = 0, one = 1u << 30;
    /* Starts at the largest power of four not above the operand; each round of the next loop
       settles one bit of the root. */
    while (one > op)
        one >>= 2;
    while (one) {
        if (op >= res + one) {
            op -= res + one;
            res = (res >> 1) + one;
        } else {
            res >>= 1;
        }
        one >>= 2;
    }
    /* For 2.0 the raw value 131072 has the integer root 362, giving 92672, so the low eight bits
       of a result are zero. */
    return (fixed)(res << 8);      /* sqrt of a 16.16 value: 8 more fraction bits */
}

static fixed sine_table[256];

static void make_sines(void) {
    /* quarter wave by a Taylor series in fixed point, mirrored */
    for (int i = 0; i <= 64; i++) {
        fixed x = fix_mul(i * FIX_ONE / 64, 102944);     /* i/64 * pi/2 */
        fixed x2 = fix_mul(x, x);
        fixed term = x, sum = x;
        for (int k = 1; k < 6; k++) {
            term = fix_mul(term, x2);
            /* Turns each term into the next of x - x^3/6 + x^5/120 and so on; the minus alternates
               the signs, and k = 5 ends at x^11. */
            term = -term / ((2 * k) * (2 * k + 1));
            sum += term;
        }
        sine_table[i] = sum;
        sine_table[128 - i] = sum;
        /* A full turn is 256 entries. The mask brings index 256 back to 0 when i is 0, where the
           sine is 0 anyway. */
        sine_table[(128 + i) & 255] = -sum;
        sine_table[(256 - i) & 255] = -sum;
    }
}

typedef struct { fixed m[3][3]; } Mat3;
typedef struct { fixed w, x, y, z; } Quat;
typedef struct { fixed x, y, z; } Vec3;

static Mat3 mat_mul(const Mat3 *a, const Mat3 *b) {
    /* Built in a local, so a and b may be the same matrix, as in the call that squares m. */
    Mat3 r;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            r.m[i][j] = fix_mul(a->m[i][0], b->m[0][j]) + fix_mul(a->m[i][1], b->m[1][j]) +
                        fix_mul(a->m[i][2], b->m[2][j]);
    return r;
}

static Quat quat_mul(Quat a, Quat b) {
    Quat r;
    r.w = fix_mul(a.w, b.w) - fix_mul(a.x, b.x) - fix_mul(a.y, b.y) - fix_mul(a.z, b.z);
    r.x = fix_mul(a.w, b.x) + fix_mul(a.x, b.w) + fix_mul(a.y, b.z) - fix_mul(a.z, b.y);
    r.y = fix_mul(a.w, b.y) - fix_mul(a.x, b.z) + fix_mul(a.y, b.w) + fix_mul(a.z, b.x);
    r.z = fix_mul(a.w, b.z) + fix_mul(a.x, b.y) - fix_mul(a.y, b.x) + fix_mul(a.z, b.w);
    return r;
}

static Quat quat_normalize(Quat q) {
    fixed len = fix_sqrt(fix_mul(q.w, q.w) + fix_mul(q.x, q.x) + fix_mul(q.y, q.y) + fix_mul(q.z, q.z));
    /* Avoids dividing by zero. Components below 1/256 square to 0 in fix_mul, so a tiny quaternion
       also returns unchanged. */
    if (len == 0)
        return q;
    q.w = fix_div(q.w, len);
    q.x = fix_div(q.x, len);
    q.y = fix_div(q.y, len);
    q.z = fix_div(q.z, len);
    return q;
}

/* Expects a unit quaternion, because the diagonal formula relies on the squares summing to one.
   The starting orientation (1, 0, 0, 0) gives the identity matrix. */
static Mat3 quat_to_mat(Quat q) {
    Mat3 m;
    fixed xx = fix_mul(q.x, q.x), yy = fix_mul(q.y, q.y), zz = fix_mul(q.z, q.z);
    fixed xy = fix_mul(q.x, q.y), xz = fix_mul(q.x, q.z), yz = fix_mul(q.y, q.z);
    fixed wx = fix_mul(q.w, q.x), wy = fix_mul(q.w, q.y), wz = fix_mul(q.w, q.z);
    m.m[0][0] = FIX_ONE - 2 * (yy + zz);
    m.m[0][1] = 2 * (xy - wz);
    m.m[0][2] = 2 * (xz + wy);
    m.m[1][0] = 2 * (xy + wz);
    m.m[1][1] = FIX_ONE - 2 * (xx + zz);
    m.m[1][2] = 2 * (yz - wx);
    m.m[2][0] = 2 * (xz - wy);
    m.m[2][1] = 2 * (yz + wx);
    m.m[2][2] = FIX_ONE - 2 * (xx + yy);
    return m;
}

static Vec3 mat_apply(const Mat3 *m, Vec3 v) {
    Vec3 r = {fix_mul(m->m[0][0], v.x) + fix_mul(m->m[0][1], v.y) + fix_mul(m->m[0][2], v.z),
              fix_mul(m->m[1][0], v.x) + fix_mul(m->m[1][1], v.y) + fix_mul(m->m[1][2], v.z),
              fix_mul(m->m[2][0], v.x) + fix_mul(m->m[2][1], v.y) + fix_mul(m->m[2][2], v.z)};
    return r;
}

int fixmath_main(int arg) {
    make_sines();
    say("fixed: 1.5*-2.25 = %d, -7/3 = %d, sqrt 2 = %d, sqrt 10000 = %d", fix_mul(98304, -147456),
        fix_div(-7 * FIX_ONE, 3 * FIX_ONE), fix_sqrt(2 * FIX_ONE), fix_sqrt(10000 * FIX_ONE));
    say("fixed: (-1)*(-1/65536) = %d, 32767.99*0.5 = %d, sin 64 = %d, sin 200 = %d", fix_mul(-FIX_ONE, -1),
        fix_mul(0x7FFFFFFF, FIX_ONE / 2), sine_table[64], sine_table[200]);
    unsigned sum = 0;
    Quat orientation = {FIX_ONE, 0, 0, 0};
    Vec3 point = {10 * FIX_ONE, -3 * FIX_ONE, FIX_ONE / 2};
    for (int step = 0; step < 64; step++) {
        int a = (step * 5 + arg) & 255, b = (step * 11) & 255;
        /* An offset of 64 entries is a quarter turn and yields the cosine. The constant last
           component keeps the length above zero for quat_normalize. */
        Quat spin = {sine_table[(a + 64) & 255] >> 1, sine_table[a] >> 1, sine_table[b] >> 2, FIX_ONE / 8};
        /* Normalizing again each step keeps rounding errors from building up in the length. */
        orientation = quat_normalize(quat_mul(orientation, quat_normalize(spin)));
        Mat3 m = quat_to_mat(orientation);
        Mat3 m2 = mat_mul(&m, &m);
        Vec3 p = mat_apply(&m2, point);
        /* The two indices pass through all nine matrix entries every nine steps. */
        sum = sum * 17u + (unsigned)(p.x ^ p.y ^ p.z) + (unsigned)m2.m[step % 3][(step / 3) % 3];
    }
    say("fixed: orientation %d %d %d %d", orientation.w, orientation.x, orientation.y, orientation.z);
    return (int)sum;
}
