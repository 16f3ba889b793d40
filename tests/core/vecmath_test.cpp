// Shared math: the edge values callers rely on, and the invariants of the
// direction table and the angle/vector conversions.
#include "core/vecmath.h"

#include <gtest/gtest.h>

#include <cmath>

// The tolerance is absolute and applies to each component on its own, so an eps of 0 demands equal
// values, though -0 still equals 0. Just the first three components are read, which is why the
// Planes test can pass a Vec4 and check its fourth value separately.
static void ExpectVec(const Vec3 got, float x, float y, float z, float eps = 1e-5f) {
    EXPECT_NEAR(got[0], x, eps);
    EXPECT_NEAR(got[1], y, eps);
    EXPECT_NEAR(got[2], z, eps);
}

TEST(VecMath, Normalize) {
    Vec3 zero = {0, 0, 0};
    // A zero vector has no direction: the length comes back as 0 and the vector stays zero instead
    // of turning into NaN through a division by zero.
    EXPECT_EQ(Vec3_Normalize(zero), 0.0f);
    ExpectVec(zero, 0, 0, 0, 0);
    Vec3 v = {3, 0, 4};
    EXPECT_EQ(Vec3_Normalize(v), 5.0f);
    ExpectVec(v, 0.6f, 0, 0.8f);
    // Starting from sevens proves that a zero input still writes the output; a version that
    // returned early would leave 7 behind.
    Vec3 out = {7, 7, 7};
    EXPECT_EQ(Vec3_NormalizeTo(zero, out), 0.0f);
    ExpectVec(out, 0, 0, 0, 0);
}

TEST(VecMath, ToAngles) {
    struct {
        // Angles come out unreduced, with up as a negative pitch: straight down is -270 rather
        // than 90, and {1, 0, -1} gives -315, the same direction as 45. Straight up or down has no
        // yaw of its own and reports 0.
        Vec3 v;
        float pitch, yaw;
    } cases[] = {
        {{0, 0, 1}, -90, 0}, {{0, 0, -1}, -270, 0}, {{0, -1, 0}, 0, 270}, {{0, 1, 0}, 0, 90},
        {{1, 0, 0}, 0, 0},   {{-1, 0, 0}, 0, 180},  {{1, 1, 0}, 0, 45},   {{1, 0, 1}, -45, 0},
        {{1, 0, -1}, -315, 0},
    };
    for (const auto &c : cases) {
        Vec3 a;
        Vec3_ToAngles(c.v, a);
        SCOPED_TRACE(testing::Message() << c.v[0] << "," << c.v[1] << "," << c.v[2]);
        EXPECT_NEAR(a[0], c.pitch, 1e-4);
        EXPECT_NEAR(a[1], c.yaw, 1e-4);
        // A direction says nothing about roll, so it has to be exactly zero.
        EXPECT_EQ(a[2], 0.0f);
    }
}

TEST(VecMath, AnglesToVectorsIsRightHandedAndRoundTrips) {
    Vec3 f, r, u;
    Vec3 yaw90 = {0, 90, 0};
    Angles_ToVectors(yaw90, f, r, u);
    ExpectVec(f, 0, 1, 0);
    ExpectVec(r, 1, 0, 0);  // right of +y is +x
    ExpectVec(u, 0, 0, 1);
    Vec3 down = {45, 0, 0};  // positive pitch looks down
    // Null is accepted for vectors the caller does not want.
    Angles_ToVectors(down, f, nullptr, nullptr);
    EXPECT_LT(f[2], 0.0f);

    // Roll is 0 throughout because Vec3_ToAngles cannot recover it, and pitch stays short of 90
    // either way, where yaw would be lost.
    const Vec3 angles[] = {{10, 20, 0}, {-30, 200, 0}, {80, 359, 0}, {-5, 91, 0}};
    for (const auto &a : angles) {
        Axis3 axis;
        Angles_ToAxis(a, axis);
        Vec3 cross;
        Vec3_Cross(axis[0], axis[1], cross);  // forward x left = up
        ExpectVec(cross, axis[2][0], axis[2][1], axis[2][2]);
        Vec3 back;
        Vec3_ToAngles(axis[0], back);
        // Both sides need one common range: a pitch of 10 comes back as -350, which normalizes to
        // 10 again.
        EXPECT_NEAR(Angle_Normalize180(back[0]), a[0], 1e-2);
        EXPECT_NEAR(Angle_Normalize360(back[1]), Angle_Normalize360(a[1]), 1e-2);
    }
}

TEST(VecMath, PerpendicularAndRotation) {
    // The inputs cover axis-aligned directions, one with a single zero component, and one whose
    // components are all equal, so none of them is the smallest.
    const Vec3 dirs[] = {{0, 0, 1}, {1, 0, 0}, {0.6f, 0, 0.8f}, {0.57735f, 0.57735f, 0.57735f}};
    for (const auto &d : dirs) {
        Vec3 p;
        Vec3_Perpendicular(p, d);
        EXPECT_NEAR(Vec3_Dot(p, d), 0.0f, 1e-5);
        EXPECT_NEAR(Vec3_Length(p), 1.0f, 1e-5);
        Vec3 right, up;
        Vec3_MakePerpendiculars(d, right, up);
        EXPECT_NEAR(Vec3_Dot(right, d), 0.0f, 1e-5);
        EXPECT_NEAR(Vec3_Dot(up, d), 0.0f, 1e-5);
        EXPECT_NEAR(Vec3_Dot(up, right), 0.0f, 1e-5);
    }
    Vec3 z = {0, 0, 1}, x = {1, 0, 0}, out;
    Vec3_RotateAroundAxis(out, z, x, 90);  // counter-clockwise seen from +z
    ExpectVec(out, 0, 1, 0);
    Vec3 p = {1, 2, 3};
    // A full turn must return the point to its start; the looser tolerance leaves room for
    // rounding on these larger coordinates.
    Vec3_RotateAroundAxis(out, z, p, 360);
    ExpectVec(out, 1, 2, 3, 1e-4f);
}

TEST(VecMath, Planes) {
    CollisionPlane plane = {{0, 0, 1}, 0, 2, 0, {0, 0}};
    const Vec3 mins1 = {0, 0, 0}, maxs1 = {10, 10, 10};
    const Vec3 mins2 = {0, 0, -10}, maxs2 = {10, 10, 0};
    const Vec3 mins3 = {0, 0, -5}, maxs3 = {10, 10, 5};
    // The result is a bit mask: 1 for in front, 2 for behind, and 1 | 2 = 3 for a box that crosses
    // the plane.
    EXPECT_EQ(Plane_BoxSide(mins1, maxs1, &plane), 1);  // touching counts as in front
    EXPECT_EQ(Plane_BoxSide(mins2, maxs2, &plane), 2);
    EXPECT_EQ(Plane_BoxSide(mins3, maxs3, &plane), 3);

    // the same plane tilted: the general path with sign bits
    CollisionPlane tilted = {{0.6f, -0.8f, 0}, 1, 3, 0, {0, 0}};
    Plane_SetSignBits(&tilted);
    // Each negative normal component sets the bit of its index. Only y is negative here, so bit 1
    // gives 2.
    EXPECT_EQ(tilted.signbits, 2);
    const Vec3 farMins = {10, -20, 0}, farMaxs = {12, -18, 1};
    const Vec3 backMins = {-12, 18, 0}, backMaxs = {-10, 20, 1};
    const Vec3 acrossMins = {-5, -5, 0}, acrossMaxs = {5, 5, 1};
    // The plane's distance is 1. The far box's lowest corner gives 0.6 * 10 + 0.8 * 18 = 20.4, in
    // front; the back box's highest gives -20.4, behind; the last box spans -7 to 7 and crosses.
    EXPECT_EQ(Plane_BoxSide(farMins, farMaxs, &tilted), 1);
    EXPECT_EQ(Plane_BoxSide(backMins, backMaxs, &tilted), 2);
    EXPECT_EQ(Plane_BoxSide(acrossMins, acrossMaxs, &tilted), 3);

    Vec4 pl;
    const Vec3 a = {0, 0, 5}, b = {0, 1, 5}, c = {1, 0, 5};
    // Point order decides which way the normal faces: (c - a) x (b - a) = (1,0,0) x (0,1,0) = +z.
    // Swapping b and c would flip it.
    ASSERT_TRUE(Plane_FromPoints(pl, a, b, c));
    ExpectVec(pl, 0, 0, 1);
    EXPECT_NEAR(pl[3], 5.0f, 1e-6);
    // Two equal points leave an edge of zero length, so no plane is defined and the call reports
    // false.
    EXPECT_FALSE(Plane_FromPoints(pl, a, a, c));
}

TEST(VecMath, Bounds) {
    Vec3 mins, maxs;
    // Cleared mins lie far above ordinary coordinates, so the first point added replaces them.
    Bounds_Clear(mins, maxs);
    ExpectVec(mins, 99999, 99999, 99999, 0);
    const Vec3 p1 = {-1, 2, -3}, p2 = {4, -5, 6};
    Bounds_AddPoint(p1, mins, maxs);
    Bounds_AddPoint(p2, mins, maxs);
    ExpectVec(mins, -1, -5, -3, 0);
    ExpectVec(maxs, 4, 2, 6, 0);
    // The radius reaches the farthest corner from the origin, taking the larger magnitude on each
    // axis: 4, 5 and 6.
    EXPECT_NEAR(Bounds_Radius(mins, maxs), sqrtf(16 + 25 + 36), 1e-5);
    const Vec3 inside = {0, 0, 0}, outside = {0, 3, 0};
    EXPECT_TRUE(Bounds_IntersectPoint(mins, maxs, inside));
    EXPECT_FALSE(Bounds_IntersectPoint(mins, maxs, outside));
    // The point is 1 above the box top at y = 2, so radius 1 just touches, which counts, and 0.5
    // falls short.
    EXPECT_TRUE(Bounds_IntersectSphere(mins, maxs, outside, 1.0f));
    EXPECT_FALSE(Bounds_IntersectSphere(mins, maxs, outside, 0.5f));
    const Vec3 m2 = {4, 2, 6}, x2 = {9, 9, 9}, m3 = {4.1f, 0, 0};
    EXPECT_TRUE(Bounds_Intersect(mins, maxs, m2, x2));  // sharing a corner
    EXPECT_FALSE(Bounds_Intersect(mins, maxs, m3, x2));
}

TEST(VecMath, AngleArithmetic) {
    EXPECT_FLOAT_EQ(Angle_Mod(-90), 270);
    EXPECT_FLOAT_EQ(Angle_Mod(360), 0);
    EXPECT_FLOAT_EQ(Angle_Normalize180(270), -90);
    // One step is 360/65536, about 0.0055 degrees. The nearest to 20 is 3641 steps, or 20.0006,
    // which the tolerance admits.
    EXPECT_NEAR(Angle_Delta(10, 350), 20, 1e-3);  // on the 16-bit circle
    EXPECT_FLOAT_EQ(Angle_Subtract(10, 350), 20);
    EXPECT_FLOAT_EQ(Angle_Subtract(350, 10), -20);
    // Interpolation takes the short way round and does not wrap its result: 350 to 370 gives 360,
    // and 10 to -10 gives 0.
    EXPECT_FLOAT_EQ(Angle_Lerp(350, 10, 0.5f), 360);
    EXPECT_FLOAT_EQ(Angle_Lerp(10, 350, 0.5f), 0);
    // values a module may pass: defined results, no endless loop
    EXPECT_GE(Angle_Mod(1e12f), 0.0f);
    EXPECT_LT(Angle_Mod(1e12f), 360.0f);
    EXPECT_EQ(Angle_Mod(NAN), 0.0f);
    // Neighbouring floats near 1e30 are about 7.6e22 apart, so subtracting 360 over and over would
    // never change the value.
    EXPECT_LE(fabsf(Angle_Subtract(1e30f, 0)), 180.0f);
    EXPECT_LE(fabsf(Angle_Subtract(INFINITY, 0)), 180.0f);
}

TEST(VecMath, NumbersAndColours) {
    // Red sits in the lowest byte and alpha in the highest.
    EXPECT_EQ(Y_PackColor(1, 0, 0, 1), 0xFF0000FFu);
    EXPECT_EQ(Y_PackColorRGB(0, 0, 1), 0x00FF0000u);
    // Scaling truncates: 0.5 * 255 = 127.5 becomes 0x7F, and 0.25 * 255 = 63.75 becomes 0x3F.
    EXPECT_EQ(Y_PackColor(0.5f, 0.25f, 0, 0), 0x00003F7Fu);
    // Digits map to 0-9 and letters of either case to 10-35; '#', which is neither, falls back to
    // 7.
    const struct {
        int c, index;
    } colours[] = {{'7', 7}, {'0', 0}, {'a', 10}, {'A', 10}, {'z', 35}, {'Z', 35}, {'#', 7}};
    for (const auto &c : colours)
        EXPECT_EQ(Y_ColorIndexForChar(c.c), c.index) << (char)c.c;
    // The logarithm rounds down, and 0 yields 0 although it has no logarithm.
    const int logs[][2] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {1023, 9}, {1024, 10}};
    for (const auto &l : logs)
        EXPECT_EQ(Y_Log2(l[0]), l[1]) << l[0];
    // The signed byte range is symmetric and stops at -127, while Y_ClampChar goes down to -128.
    EXPECT_EQ(Y_ClampSignedByte(-200), -127);
    EXPECT_EQ(Y_ClampSignedByte(200), 127);
    EXPECT_EQ(Y_ClampChar(-200), -128);
    EXPECT_EQ(Y_ClampShort(40000), 32767);
    EXPECT_NEAR(Y_FastInverseSqrt(4.0f), 0.5f, 1e-3);
    EXPECT_FLOAT_EQ(Y_SafeArcCos(2.0f), 3.14159274f);
    EXPECT_NEAR(Y_SafeArcCos(0.0f), 1.5707963f, 1e-6);
    EXPECT_TRUE(Y_IsNaN(NAN));
    EXPECT_FALSE(Y_IsNaN(INFINITY));
    Vec3 c = {0.2f, 0.8f, 0.4f}, n;
    // The largest component is returned and divides the others: 0.2 / 0.8 = 0.25 and 0.4 / 0.8 =
    // 0.5.
    EXPECT_FLOAT_EQ(Y_NormalizeColor(c, n), 0.8f);
    ExpectVec(n, 0.25f, 1, 0.5f);

    uint32_t seed = 1;
    // Each step is seed * 69069 + 1, and the new seed is also the result, so a given seed always
    // replays the same sequence.
    EXPECT_EQ(Y_Random(&seed), 69070u);
    EXPECT_EQ(seed, 69070u);
    float f = Y_RandomFloat(&seed);
    // Only the low 16 bits of the next state are used, which keeps the result at or above 0 and
    // below 1.
    EXPECT_FLOAT_EQ(f, (float)((69070u * 69069u + 1u) & 0xffff) / 65536.0f);
    for (int i = 0; i < 1000; i++) {
        float s = Y_RandomSignedFloat(&seed);
        ASSERT_GE(s, -1.0f);
        ASSERT_LT(s, 1.0f);
    }
}

TEST(VecMath, DirectionTable) {
    Vec3 d;
    // Valid indices run from 0 to 161; one past either end decodes to the zero vector.
    Y_ByteToDir(162, d);
    ExpectVec(d, 0, 0, 0, 0);
    Y_ByteToDir(-1, d);
    ExpectVec(d, 0, 0, 0, 0);
    Y_ByteToDir(0, d);
    ExpectVec(d, -0.525731f, 0, 0.850651f);
    Y_ByteToDir(161, d);
    ExpectVec(d, -0.688191f, -0.587785f, -0.425325f);
    const Vec3 up = {0, 0, 1}, null = {0, 0, 0};
    EXPECT_EQ(Y_DirToByte(up), 5);
    // Zero and null encode to 0, which is a real entry, so a zero vector does not survive a round
    // trip.
    EXPECT_EQ(Y_DirToByte(null), 0);
    EXPECT_EQ(Y_DirToByte(nullptr), 0);
    // every entry is a unit vector that encodes to itself and stays apart from the others
    for (int i = 0; i < NUM_VERTEX_NORMALS; i++) {
        Vec3 a;
        Y_ByteToDir(i, a);
        EXPECT_NEAR(Vec3_Length(a), 1.0f, 2e-6) << i;
        EXPECT_EQ(Y_DirToByte(a), i);
        // The dot product is symmetric, so each pair is tested once. A limit of 0.99 keeps entries
        // at least about 8 degrees apart.
        for (int j = i + 1; j < NUM_VERTEX_NORMALS; j++) {
            Vec3 b;
            Y_ByteToDir(j, b);
            ASSERT_LT(Vec3_Dot(a, b), 0.99f) << i << " " << j;
        }
    }
}

TEST(VecMath, Snap) {
    Vec3 v = {1.4f, -1.6f, 2.5f};
    Vec3_Snap(v);
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[1], -2.0f);
    EXPECT_EQ(v[2], sizeof(void *) == 4 ? 2.0f : 3.0f);  // the 32-bit program rounds halves to even
    // Exact halves separate the two rounding rules: away from zero gives -3, 1, -1, and to even
    // gives -2, 0, 0.
    Vec3 h = {-2.5f, 0.5f, -0.5f};
    Vec3_Snap(h);
    if (sizeof(void *) == 8)
        ExpectVec(h, -3, 1, -1, 0);
    else
        ExpectVec(h, -2, 0, 0, 0);
}
