/* Float vectors, 4x4 matrices and quaternions as a renderer or physics step uses them,
 * and the NaN and infinity tests such code leans on. */
#include "gamecode.h"

/* Runs a fixed series of float calculations and folds the exact bit patterns of the results into a
   checksum, so a one-bit difference in rounding changes the returned value. The driver at the end
   inverts a matrix and multiplies it back to measure the error, then turns one quaternion through
   a hundred steps, blending it and rotating a point at each step. After that it tests comparisons
   with NaN and infinity and converts floats to integers. Vectors and quaternions travel by value,
   matrices by pointer. */
typedef struct { float x, y, z; } Vec3;
typedef struct { float m[4][4]; } Mat4;
typedef struct { float w, x, y, z; } Quat;

static float bits_to_float(unsigned u) {
    union { unsigned u; float f; } c;
    c.u = u;
    return c.f;
}

static unsigned float_bits(float f) {
    union { unsigned u; float f; } c;
    c.f = f;
    return c.u;
}

/* A zero vector comes back unchanged, because the length test skips the division. A NaN length
   fails the same test. */
static Vec3 vec_normalize(Vec3 v) {
    float len = sqrtf(v.x * v.x + v.y * v.y + v.z * v.z);
    if (len > 0.0f) {
        float inv = 1.0f / len;
        v.x *= inv;
        v.y *= inv;
        v.z *= inv;
    }
    return v;
}

static Vec3 vec_cross(Vec3 a, Vec3 b) {
    Vec3 r = {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    return r;
}

/* The product is built in a local matrix and copied at the end, so out may point to the same
   matrix as a or b. */
static void mat_mul(Mat4 *out, const Mat4 *a, const Mat4 *b) {
    Mat4 r;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            float s = 0.0f;
            for (int k = 0; k < 4; k++)
                s += a->m[i][k] * b->m[k][j];
            r.m[i][j] = s;
        }
    *out = r;
}

/* Gauss-Jordan with partial pivoting; 0 when singular */
static int mat_invert(Mat4 *out, const Mat4 *in) {
    /* The left half starts as the input and the right half as the identity. Row operations that
       turn the left half into the identity turn the right half into the inverse. */
    float a[4][8];
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 8; j++)
            a[i][j] = j < 4 ? in->m[i][j] : (j - 4 == i ? 1.0f : 0.0f);
    for (int c = 0; c < 4; c++) {
        int pivot = c;
        for (int r = c + 1; r < 4; r++)
            if (fabsf(a[r][c]) > fabsf(a[pivot][c]))
                pivot = r;
        /* The limit is absolute, not scaled to the size of the entries. out is written only on
           success. */
        if (fabsf(a[pivot][c]) < 1e-6f)
            return 0;
        for (int j = 0; j < 8; j++) {
            float t = a[c][j];
            a[c][j] = a[pivot][j];
            a[pivot][j] = t;
        }
        float inv = 1.0f / a[c][c];
        for (int j = 0; j < 8; j++)
            a[c][j] *= inv;
        for (int r = 0; r < 4; r++)
            if (r != c) {
                /* The factor must be copied first: the loop clears a[r][c] when j reaches c, and
                   the later columns would then be reduced by nothing. */
                float f = a[r][c];
                for (int j = 0; j < 8; j++)
                    a[r][j] -= f * a[c][j];
            }
    }
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            out->m[i][j] = a[i][j + 4];
    return 1;
}

/* The half angle is needed because quat_rotate in effect applies the quaternion twice. The axis
   may have any non-zero length, as it is normalized here. */
static Quat quat_from_axis(Vec3 axis, float angle) {
    Vec3 n = vec_normalize(axis);
    float s = sinf(angle * 0.5f);
    Quat q = {cosf(angle * 0.5f), n.x * s, n.y * s, n.z * s};
    return q;
}

static Quat quat_mul(Quat a, Quat b) {
    Quat r = {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
              a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
    return r;
}

/* q and -q stand for the same rotation, so b is negated when the dot product is negative, which
   blends along the shorter arc. For unit inputs and t from 0 to 1 this also keeps the blended
   length at about 0.7 or more, well away from a division by zero. */
static Quat quat_nlerp(Quat a, Quat b, float t) {
    float dot = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
    float sign = dot < 0.0f ? -1.0f : 1.0f;
    Quat r = {a.w + (b.w * sign - a.w) * t, a.x + (b.x * sign - a.x) * t, a.y + (b.y * sign - a.y) * t,
              a.z + (b.z * sign - a.z) * t};
    float len = sqrtf(r.w * r.w + r.x * r.x + r.y * r.y + r.z * r.z);
    r.w /= len;
    r.x /= len;
    r.y /= len;
    r.z /= len;
    return r;
}

/* Computes v + 2w(u x v) + 2u x (u x v), which equals the product q v q* with less arithmetic. It
   holds only for a unit quaternion. */
static Vec3 quat_rotate(Quat q, Vec3 v) {
    Vec3 u = {q.x, q.y, q.z};
    Vec3 t = vec_cross(u, v);
    t.x *= 2.0f;
    t.y *= 2.0f;
    t.z *= 2.0f;
    Vec3 c = vec_cross(u, t);
    Vec3 r = {v.x + q.w * t.x + c.x, v.y + q.w * t.y + c.y, v.z + q.w * t.z + c.z};
    return r;
}

/* The NaN tests that game code writes by hand. */
static int is_nan(float f) { return f != f; }
/* NaN fails both comparisons and is returned as it came. */
static float clamp01(float f) { return f < 0.0f ? 0.0f : f > 1.0f ? 1.0f : f; }

static int nan_checks(float nan, float one, float inf) {
    int r = 0, bit = 0;
/* Each use takes the next bit, so the order of the checks fixes the meaning of the result. With
   real NaN, 1 and infinity the sixteen checks give 0xBDCA. */
#define CHECK(c) (r |= (c) ? 1 << bit : 0, bit++)
    CHECK(nan == nan);
    CHECK(nan != nan);
    CHECK(nan == one);
    CHECK(one != nan);
    CHECK(nan < one);
    CHECK(nan >= one);
    CHECK(!(nan > one));
    CHECK(is_nan(nan));
    CHECK(is_nan(inf - inf));
    CHECK(is_nan(one));
    CHECK(inf > 1e30f);
    CHECK(-inf < -1e30f);
    CHECK(inf == inf);
    CHECK(0.0f == -0.0f);
    CHECK(clamp01(nan) == clamp01(nan));
    CHECK(is_nan(0.0f * inf));
    /* The same comparisons now steer branches instead of yielding values. With NaN only the 2000
       is added, giving 0xC59A, and the loop body never runs. */
    if (nan == one)
        r += 1000;
    if (nan != one)
        r += 2000;
    for (int k = 0; k < 3 && !(nan != nan); k++)
        r += 4000;
#undef CHECK
    return r;
}

int floatmath_main(int arg) {
    unsigned sum = 0;
    Mat4 m, inv, id;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            m.m[i][j] = (float)((i * 4 + j + arg) % 7) - 2.5f + (i == j ? 6.0f : 0.0f);
    int invertible = mat_invert(&inv, &m);
    mat_mul(&id, &m, &inv);
    float err = 0.0f;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            err += fabsf(id.m[i][j] - (i == j ? 1.0f : 0.0f));
    say("float: inverse %d, error below 1e-5: %d, inv[0][0] %.6f", invertible, err < 1e-5f, MODKIT_F(inv.m[0][0]));
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            sum = sum * 7u + float_bits(inv.m[i][j]);

    Vec3 axis = {1.0f, 2.0f, (float)arg};
    Quat q = quat_from_axis(axis, 0.7f), spin = quat_from_axis(vec_cross(axis, (Vec3){0.0f, 0.0f, 1.0f}), 0.05f);
    Vec3 p = {3.0f, -1.0f, 0.5f};
    for (int step = 0; step < 100; step++) {
        /* q is not renormalized between steps, so its rounding error carries forward into the
           checksum. The blended quaternion is normalized by quat_nlerp before it rotates the
           point. */
        q = quat_mul(q, spin);
        Quat half = quat_nlerp(q, spin, 0.25f);
        Vec3 r = quat_rotate(half, p);
        sum = sum * 31u + float_bits(r.x) + float_bits(r.y) * 3u + float_bits(r.z);
    }
    say("float: q %.5f %.5f %.5f %.5f", MODKIT_F(q.w), MODKIT_F(q.x), MODKIT_F(q.y), MODKIT_F(q.z));

    float nan = bits_to_float(0x7FC00000u), inf = bits_to_float(0x7F800000u), one = (float)(arg > -1000);
    int checks = nan_checks(nan, one, inf);
    say("float: NaN checks %x", checks);
    /* conversions: truncation toward zero, unsigned above 2^31, small fractions */
    float values[] = {-2.75f, -0.5f, 0.999f, 3000000000.0f, 16777217.0f, -2147483648.0f, 1e-3f};
    for (int i = 0; i < 7; i++) {
        float f = values[i];
        /* Casting a float outside the target's range is undefined in C, so such values become 0
           instead. For example 3000000000 gives int 0 and unsigned 3000000000, while -2.75 gives
           int -2 and unsigned 0. */
        int as_int = f >= -2147483648.0f && f < 2147483648.0f ? (int)f : 0;
        unsigned as_unsigned = f >= 0.0f && f < 4294967296.0f ? (unsigned)f : 0u;
        sum = sum * 5u + (unsigned)as_int + as_unsigned;
        say("float: %d -> int %d unsigned %u back %.3f", i, as_int, as_unsigned, MODKIT_F((float)as_unsigned));
    }
    return (int)(sum ^ (unsigned)checks);
}
