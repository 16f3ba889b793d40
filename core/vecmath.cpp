// Shared math helpers. Angles go through double precision (pi / 180, sin, cos)
// and are stored as floats, so results match on every build.
#include "core/vecmath.h"

#include <cmath>
#include <cstring>

// Supplies the vector, plane, bounds, angle, colour and random arithmetic on caller-owned float
// arrays. Angles are in degrees and are multiplied by this factor before sin and cos. The larger
// operations are built from the small ones: rotation takes a perpendicular, a cross product and
// matrix products, and an axis from a direction adds that rotation. Planes need their sign bits
// set before a box is tested against a sloped one. The direction table serves both halves of the
// byte encoding, so its order fixes what each index means.
static constexpr double VEC_DEG2RAD = Y_PI / 180.0;

// Directions of a frequency-4 geodesic sphere (icosahedron based).
static const Vec3 vec_directions[NUM_VERTEX_NORMALS] = {
    {-0.525731f, 0, 0.850651f}, {-0.442863f, 0.238856f, 0.864188f}, {-0.295242f, 0, 0.955423f},
    {-0.309017f, 0.5f, 0.809017f}, {-0.16246f, 0.262866f, 0.951057f}, {0, 0, 1},
    {0.295242f, 0, 0.955423f}, {-0.16246f, -0.262866f, 0.951057f}, {0.16246f, -0.262866f, 0.951057f},
    {0.16246f, 0.262866f, 0.951057f}, {-0.442863f, -0.238856f, 0.864188f}, {0.442863f, -0.238856f, 0.864188f},
    {0.442863f, 0.238856f, 0.864188f}, {0, -0.525731f, 0.850651f}, {0.525731f, 0, 0.850651f},
    {0, 0.525731f, 0.850651f}, {-0.309017f, -0.5f, 0.809017f}, {0.309017f, -0.5f, 0.809017f},
    {0.309017f, 0.5f, 0.809017f}, {-0.681718f, -0.147621f, 0.716567f}, {0.681718f, -0.147621f, 0.716567f},
    {0.681718f, 0.147621f, 0.716567f}, {-0.681718f, 0.147621f, 0.716567f}, {-0.587785f, -0.425325f, 0.688191f},
    {0.587785f, -0.425325f, 0.688191f}, {0.587785f, 0.425325f, 0.688191f}, {-0.587785f, 0.425325f, 0.688191f},
    {-0.147621f, -0.716567f, 0.681718f}, {0.147621f, -0.716567f, 0.681718f}, {0.147621f, 0.716567f, 0.681718f},
    {-0.147621f, 0.716567f, 0.681718f}, {-0.425325f, -0.688191f, 0.587785f}, {0.425325f, -0.688191f, 0.587785f},
    {0.425325f, 0.688191f, 0.587785f}, {-0.425325f, 0.688191f, 0.587785f}, {0, -0.850651f, 0.525731f},
    {0.850651f, 0, 0.525731f}, {0, 0.850651f, 0.525731f}, {-0.850651f, 0, 0.525731f},
    {-0.809017f, -0.309017f, 0.5f}, {0.809017f, -0.309017f, 0.5f}, {0.809017f, 0.309017f, 0.5f},
    {-0.809017f, 0.309017f, 0.5f}, {-0.238856f, -0.864188f, 0.442863f}, {0.238856f, -0.864188f, 0.442863f},
    {0.238856f, 0.864188f, 0.442863f}, {-0.238856f, 0.864188f, 0.442863f}, {-0.688191f, -0.587785f, 0.425325f},
    {0.688191f, -0.587785f, 0.425325f}, {0.688191f, 0.587785f, 0.425325f}, {-0.688191f, 0.587785f, 0.425325f},
    {-0.5f, -0.809017f, 0.309017f}, {0.5f, -0.809017f, 0.309017f}, {0.5f, 0.809017f, 0.309017f},
    {-0.5f, 0.809017f, 0.309017f}, {0, -0.955423f, 0.295242f}, {0, 0.955423f, 0.295242f},
    {-0.951057f, -0.16246f, 0.262866f}, {0.951057f, -0.16246f, 0.262866f}, {0.951057f, 0.16246f, 0.262866f},
    {-0.951057f, 0.16246f, 0.262866f}, {-0.864188f, -0.442863f, 0.238856f}, {0.864188f, -0.442863f, 0.238856f},
    {0.864188f, 0.442863f, 0.238856f}, {-0.864188f, 0.442863f, 0.238856f}, {-0.262866f, -0.951057f, 0.16246f},
    {0.262866f, -0.951057f, 0.16246f}, {0.262866f, 0.951057f, 0.16246f}, {-0.262866f, 0.951057f, 0.16246f},
    {-0.716567f, -0.681718f, 0.147621f}, {0.716567f, -0.681718f, 0.147621f}, {0.716567f, 0.681718f, 0.147621f},
    {-0.716567f, 0.681718f, 0.147621f}, {-0.955423f, -0.295242f, 0}, {-0.850651f, -0.525731f, 0},
    {-0.525731f, -0.850651f, 0}, {0, -1, 0}, {0.525731f, -0.850651f, 0},
    {0.850651f, -0.525731f, 0}, {0.955423f, -0.295242f, 0}, {1, 0, 0},
    {0.955423f, 0.295242f, 0}, {0.850651f, 0.525731f, 0}, {0.525731f, 0.850651f, 0},
    {0, 1, 0}, {-0.525731f, 0.850651f, 0}, {-0.850651f, 0.525731f, 0},
    {-0.955423f, 0.295242f, 0}, {-1, 0, 0}, {-0.716567f, -0.681718f, -0.147621f},
    {0.716567f, -0.681718f, -0.147621f}, {0.716567f, 0.681718f, -0.147621f}, {-0.716567f, 0.681718f, -0.147621f},
    {-0.262866f, -0.951057f, -0.16246f}, {0.262866f, -0.951057f, -0.16246f}, {0.262866f, 0.951057f, -0.16246f},
    {-0.262866f, 0.951057f, -0.16246f}, {-0.864188f, -0.442863f, -0.238856f}, {0.864188f, -0.442863f, -0.238856f},
    {0.864188f, 0.442863f, -0.238856f}, {-0.864188f, 0.442863f, -0.238856f}, {-0.951057f, -0.16246f, -0.262866f},
    {0.951057f, -0.16246f, -0.262866f}, {0.951057f, 0.16246f, -0.262866f}, {-0.951057f, 0.16246f, -0.262866f},
    {0, -0.955423f, -0.295242f}, {0, 0.955423f, -0.295242f}, {-0.5f, -0.809017f, -0.309017f},
    {0.5f, -0.809017f, -0.309017f}, {0.5f, 0.809017f, -0.309017f}, {-0.5f, 0.809017f, -0.309017f},
    {0.688191f, -0.587785f, -0.425325f}, {0.688191f, 0.587785f, -0.425325f}, {-0.688191f, 0.587785f, -0.425325f},
    {-0.238856f, -0.864188f, -0.442863f}, {0.238856f, -0.864188f, -0.442863f}, {0.238856f, 0.864188f, -0.442863f},
    {-0.238856f, 0.864188f, -0.442863f}, {-0.809017f, -0.309017f, -0.5f}, {0.809017f, -0.309017f, -0.5f},
    {0.809017f, 0.309017f, -0.5f}, {-0.809017f, 0.309017f, -0.5f}, {0, -0.850651f, -0.525731f},
    {0.850651f, 0, -0.525731f}, {0, 0.850651f, -0.525731f}, {-0.850651f, 0, -0.525731f},
    {-0.425325f, -0.688191f, -0.587785f}, {0.425325f, -0.688191f, -0.587785f}, {0.425325f, 0.688191f, -0.587785f},
    {-0.425325f, 0.688191f, -0.587785f}, {-0.147621f, -0.716567f, -0.681718f}, {0.147621f, -0.716567f, -0.681718f},
    {0.147621f, 0.716567f, -0.681718f}, {-0.147621f, 0.716567f, -0.681718f}, {-0.587785f, -0.425325f, -0.688191f},
    {0.587785f, -0.425325f, -0.688191f}, {0.587785f, 0.425325f, -0.688191f}, {-0.587785f, 0.425325f, -0.688191f},
    {-0.681718f, -0.147621f, -0.716567f}, {0.681718f, -0.147621f, -0.716567f}, {0.681718f, 0.147621f, -0.716567f},
    {-0.681718f, 0.147621f, -0.716567f}, {-0.309017f, -0.5f, -0.809017f}, {0.309017f, -0.5f, -0.809017f},
    {0.309017f, 0.5f, -0.809017f}, {-0.309017f, 0.5f, -0.809017f}, {0, -0.525731f, -0.850651f},
    {0.525731f, 0, -0.850651f}, {0, 0.525731f, -0.850651f}, {-0.525731f, 0, -0.850651f},
    {-0.442863f, -0.238856f, -0.864188f}, {0.442863f, -0.238856f, -0.864188f}, {0.442863f, 0.238856f, -0.864188f},
    {-0.442863f, 0.238856f, -0.864188f}, {-0.16246f, -0.262866f, -0.951057f}, {0.16246f, -0.262866f, -0.951057f},
    {0.16246f, 0.262866f, -0.951057f}, {-0.16246f, 0.262866f, -0.951057f}, {0.295242f, 0, -0.955423f},
    {-0.295242f, 0, -0.955423f}, {0, 0, -1}, {-0.688191f, -0.587785f, -0.425325f},
};

// Float to int that never hits undefined behaviour: NaN gives 0, out of range saturates.
static int Vec_FloatToInt(double x) {
    if (!(x == x))
        return 0;
    if (x >= 2147483647.0)
        return 2147483647;
    if (x <= -2147483648.0)
        return -2147483647 - 1;
    return (int)x;
}

// --- vectors and planes ---

float Vec3_Normalize(Vec3 v) {
    float length = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    if (length == 0.0f)
        return 0.0f;
    float ilength = 1.0f / sqrtf(length);
    // length still holds the squared sum here, and multiplying by the inverse root turns it into
    // the length: for (3, 4, 0), 25 * 0.2 = 5.
    length *= ilength;
    v[0] *= ilength;
    v[1] *= ilength;
    v[2] *= ilength;
    return length;
}

// Unlike the in-place form, this one must write zeros for a zero vector, because out may hold
// anything beforehand. v and out may be the same array.
float Vec3_NormalizeTo(const Vec3 v, Vec3 out) {
    float length = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    if (length == 0.0f) {
        out[0] = out[1] = out[2] = 0.0f;
        return 0.0f;
    }
    float ilength = 1.0f / sqrtf(length);
    length *= ilength;
    out[0] = v[0] * ilength;
    out[1] = v[1] * ilength;
    out[2] = v[2] * ilength;
    return length;
}

// Each component is read before it is written, so out may be a or b; Vec3_MakePerpendiculars
// relies on this.
void Vec3_MA(const Vec3 a, float scale, const Vec3 b, Vec3 out) {
    out[0] = a[0] + scale * b[0];
    out[1] = a[1] + scale * b[1];
    out[2] = a[2] + scale * b[2];
}

float Vec3_Dot(const Vec3 a, const Vec3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void Vec3_Subtract(const Vec3 a, const Vec3 b, Vec3 out) {
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}

void Vec3_Add(const Vec3 a, const Vec3 b, Vec3 out) {
    out[0] = a[0] + b[0];
    out[1] = a[1] + b[1];
    out[2] = a[2] + b[2];
}

void Vec3_Copy(const Vec3 in, Vec3 out) {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
}

void Vec3_Scale(const Vec3 in, float s, Vec3 out) {
    out[0] = in[0] * s;
    out[1] = in[1] * s;
    out[2] = in[2] * s;
}

void Vec4_Scale(const Vec4 in, float s, Vec4 out) {
    out[0] = in[0] * s;
    out[1] = in[1] * s;
    out[2] = in[2] * s;
    out[3] = in[3] * s;
}

// out must be a separate array, since out[0] is stored before a[0] and b[0] are read for the other
// components.
void Vec3_Cross(const Vec3 a, const Vec3 b, Vec3 out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

float Vec3_Length(const Vec3 v) { return sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Gives the coordinates of v along the three rows of axis. out must not be v, because every dot
// product needs all of v.
void Vec3_ToLocalAxis(const Vec3 v, const Axis3 axis, Vec3 out) {
    out[0] = Vec3_Dot(v, axis[0]);
    out[1] = Vec3_Dot(v, axis[1]);
    out[2] = Vec3_Dot(v, axis[2]);
}

// Removes from p its part along n, leaving a point on the plane through the origin. n must be unit
// length for the subtraction to be exact, and a zero n would divide by zero.
void Vec3_ProjectOnPlane(Vec3 out, const Vec3 p, const Vec3 n) {
    float inv_denom = 1.0f / Vec3_Dot(n, n);
    float d = Vec3_Dot(n, p) * inv_denom;
    Vec3 scaled = {n[0] * inv_denom, n[1] * inv_denom, n[2] * inv_denom};
    out[0] = p[0] - d * scaled[0];
    out[1] = p[1] - d * scaled[1];
    out[2] = p[2] - d * scaled[2];
}

void Vec3_Perpendicular(Vec3 out, const Vec3 v) {
    int pos = 0;
    // A unit vector's smallest component is at most about 0.577, so the search always finds one
    // below 1. Projecting that axis leaves a vector well away from zero: (0.6, 0.8, 0) picks z and
    // gives (0, 0, 1).
    float minelem = 1.0f;
    for (int i = 0; i < 3; i++) {
        if (fabsf(v[i]) < minelem) {
            pos = i;
            minelem = fabsf(v[i]);
        }
    }
    Vec3 axis = {0.0f, 0.0f, 0.0f};
    axis[pos] = 1.0f;
    Vec3_ProjectOnPlane(out, axis, v);
    Vec3_Normalize(out);
}

void Vec3_MakePerpendiculars(const Vec3 forward, Vec3 right, Vec3 up) {
    // a rotated copy of forward is never parallel to it
    right[1] = -forward[0];
    right[2] = forward[1];
    right[0] = forward[2];
    // Taking out the part along forward makes right perpendicular, given a unit forward. For
    // forward (1, 0, 0), right is (0, -1, 0) with d = 0, and up becomes (0, 0, 1).
    float d = Vec3_Dot(right, forward);
    Vec3_MA(right, -d, forward, right);
    Vec3_Normalize(right);
    Vec3_Cross(right, forward, up);
}

// out must not be a or b, as later elements still read the inputs after earlier ones are stored.
static void Vec_Matrix3Multiply(const float a[3][3], const float b[3][3], float out[3][3]) {
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
}

// Turns point into a frame whose third axis is dir, rotates about that axis and turns it back. dir
// must be unit length, and out must not be point, which is read again for each component.
void Vec3_RotateAroundAxis(Vec3 out, const Vec3 dir, const Vec3 point, float degrees) {
    Vec3 vr, vup;
    Vec3_Perpendicular(vr, dir);
    Vec3_Cross(vr, dir, vup);

    float m[3][3], im[3][3];
    for (int i = 0; i < 3; i++) {
        m[i][0] = vr[i];
        m[i][1] = vup[i];
        m[i][2] = dir[i];
    }
    // The frame's columns are orthonormal, so its transpose is its inverse.
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            im[i][j] = m[j][i];

    double rad = degrees * VEC_DEG2RAD;
    float c = (float)cos(rad), s = (float)sin(rad);
    // vup is vr x dir, and the sine signs go with that choice: about dir (0, 0, 1), 90 degrees
    // takes (1, 0, 0) to (0, 1, 0). Changing either one alone reverses the rotation.
    const float zrot[3][3] = {{c, s, 0.0f}, {-s, c, 0.0f}, {0.0f, 0.0f, 1.0f}};

    float tmp[3][3], rot[3][3];
    Vec_Matrix3Multiply(m, zrot, tmp);
    Vec_Matrix3Multiply(tmp, im, rot);
    for (int i = 0; i < 3; i++)
        out[i] = rot[i][0] * point[0] + rot[i][1] * point[1] + rot[i][2] * point[2];
}

void Vec3_Snap(Vec3 v) {
    for (int i = 0; i < 3; i++) {
        // the 32-bit program rounds halves to even, as its x87 code always did
        if constexpr (sizeof(void *) == 4)
            v[i] = nearbyintf(v[i]);
        else
            v[i] = roundf(v[i]);
    }
}

bool Plane_FromPoints(Vec4 plane, const Vec3 a, const Vec3 b, const Vec3 c) {
    Vec3 d1, d2;
    Vec3_Subtract(b, a, d1);
    Vec3_Subtract(c, a, d2);
    // The operand order sets which way the plane faces: (0,0,0), (1,0,0), (0,1,0) give normal (0,
    // 0, -1), so the points run clockwise when seen from the front.
    Vec3_Cross(d2, d1, plane);
    // Collinear or coinciding points give a zero cross product; the function then returns before
    // plane[3] is written.
    if (Vec3_Normalize(plane) == 0.0f)
        return false;
    plane[3] = Vec3_Dot(a, plane);
    return true;
}

// Must be rerun whenever the normal changes, because Plane_BoxSide picks box corners from these
// bits. A normal of (-1, 0, -0.5) gives 1 | 4 = 5.
void Plane_SetSignBits(CollisionPlane *plane) {
    int bits = 0;
    for (int i = 0; i < 3; i++)
        if (plane->normal[i] < 0.0f)
            bits |= 1 << i;
    plane->signbits = (uint8_t)bits;
}

int Plane_BoxSide(const Vec3 mins, const Vec3 maxs, const CollisionPlane *p) {
    // An axial plane needs one coordinate of the box, with type doubling as its index. A box that
    // merely touches the plane is reported on a single side.
    if (p->type < 3) {
        if (p->dist <= mins[p->type])
            return 1;
        if (p->dist >= maxs[p->type])
            return 2;
        return 3;
    }
    float d0 = 0.0f, d1 = 0.0f;
    if (p->signbits < 8) {
        for (int i = 0; i < 3; i++) {
            bool neg = (p->signbits >> i) & 1;
            // d0 takes the corner farthest along the normal and d1 the nearest. For normal (0.6,
            // -0.8, 0) with bits 2 and a box from 0 to 1, d0 is 0.6 and d1 is -0.8, so dist 0
            // gives 3 and dist -1 gives 1.
            d0 += p->normal[i] * (neg ? mins[i] : maxs[i]);
            d1 += p->normal[i] * (neg ? maxs[i] : mins[i]);
        }
    }
    int sides = 0;
    if (d0 >= p->dist)
        sides = 1;
    if (d1 < p->dist)
        sides |= 2;
    return sides;
}

// --- bounds ---

void Bounds_Clear(Vec3 mins, Vec3 maxs) {
    mins[0] = mins[1] = mins[2] = 99999.0f;
    maxs[0] = maxs[1] = maxs[2] = -99999.0f;
}

void Bounds_AddPoint(const Vec3 p, Vec3 mins, Vec3 maxs) {
    for (int i = 0; i < 3; i++) {
        if (p[i] < mins[i])
            mins[i] = p[i];
        // Not an else branch: the first point after a clear has to set the minimum and the maximum
        // alike.
        if (p[i] > maxs[i])
            maxs[i] = p[i];
    }
}

// Builds the corner farthest from the origin, so the sphere is centred on the origin and not on
// the box. Bounds (-3, -1, 0) to (2, 4, 0) give corner (3, 4, 0) and radius 5.
float Bounds_Radius(const Vec3 mins, const Vec3 maxs) {
    Vec3 corner;
    for (int i = 0; i < 3; i++) {
        float a = fabsf(mins[i]), b = fabsf(maxs[i]);
        corner[i] = a > b ? a : b;
    }
    return Vec3_Length(corner);
}

// One separated axis is enough to reject. Boxes that only touch count as intersecting.
bool Bounds_Intersect(const Vec3 mins1, const Vec3 maxs1, const Vec3 mins2, const Vec3 maxs2) {
    for (int i = 0; i < 3; i++)
        if (maxs1[i] < mins2[i] || mins1[i] > maxs2[i])
            return false;
    return true;
}

// Tests the cube around the sphere, which is conservative near corners: origin (1.9, 1.9, 1.9)
// with radius 1 passes against the box from 0 to 1, although its corner is about 1.56 away.
bool Bounds_IntersectSphere(const Vec3 mins, const Vec3 maxs, const Vec3 origin, float radius) {
    for (int i = 0; i < 3; i++)
        if (origin[i] - radius > maxs[i] || origin[i] + radius < mins[i])
            return false;
    return true;
}

bool Bounds_IntersectPoint(const Vec3 mins, const Vec3 maxs, const Vec3 p) {
    for (int i = 0; i < 3; i++)
        if (p[i] < mins[i] || p[i] > maxs[i])
            return false;
    return true;
}

// --- angles and axes ---

void Angles_ToVectors(const Vec3 angles, Vec3 forward, Vec3 right, Vec3 up) {
    double a = angles[1] * VEC_DEG2RAD;
    float sy = (float)sin(a), cy = (float)cos(a);
    a = angles[0] * VEC_DEG2RAD;
    float sp = (float)sin(a), cp = (float)cos(a);
    a = angles[2] * VEC_DEG2RAD;
    float sr = (float)sin(a), cr = (float)cos(a);

    if (forward) {
        forward[0] = cp * cy;
        forward[1] = cp * sy;
        forward[2] = -sp;
    }
    if (right) {
        right[0] = -1 * sr * sp * cy + -1 * cr * -sy;
        right[1] = -1 * sr * sp * sy + -1 * cr * cy;
        right[2] = -1 * sr * cp;
    }
    if (up) {
        up[0] = cr * sp * cy + -sr * -sy;
        up[1] = cr * sp * sy + -sr * cy;
        up[2] = cr * cp;
    }
}

// The middle row is left, not right, which makes the axis right-handed and turns zero angles into
// the identity.
void Angles_ToAxis(const Vec3 angles, Axis3 axis) {
    Vec3 right;
    Angles_ToVectors(angles, axis[0], right, axis[2]);
    axis[1][0] = -right[0];
    axis[1][1] = -right[1];
    axis[1][2] = -right[2];
}

void Axis_Clear(Axis3 axis) {
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            axis[i][j] = i == j ? 1.0f : 0.0f;
}

void Axis_Copy(const Axis3 in, Axis3 out) { memcpy(out, in, sizeof(Axis3)); }

// axis[0] must already be a unit vector. The other rows are derived in order, since the last is
// the cross product of the first two.
void Axis_FromDirection(Axis3 axis, float yaw) {
    Vec3_Perpendicular(axis[1], axis[0]);
    if (yaw != 0.0f) {
        // The rotation reads its point while writing its result, so it cannot write straight into
        // axis[1].
        Vec3 rotated;
        Vec3_RotateAroundAxis(rotated, axis[0], axis[1], yaw);
        Vec3_Copy(rotated, axis[1]);
    }
    Vec3_Cross(axis[0], axis[1], axis[2]);
}

void Matrix3_Multiply(const float a[3][3], const float b[3][3], float out[3][3]) {
    Vec_Matrix3Multiply(a, b, out);
}

void Vec3_ToAngles(const Vec3 v, Vec3 angles) {
    float yaw, pitch;
    if (v[1] == 0.0f && v[0] == 0.0f) {
        yaw = 0.0f;
        // Straight up ends as pitch -90 and straight down as -270; a zero vector takes the
        // downward case.
        pitch = v[2] > 0.0f ? 90.0f : 270.0f;
    } else {
        if (v[0] != 0.0f)
            yaw = (float)(atan2(v[1], v[0]) * 180.0 / Y_PI);
        else
            yaw = v[1] > 0.0f ? 90.0f : 270.0f;
        if (yaw < 0.0f)
            yaw += 360.0f;
        float forward = sqrtf(v[0] * v[0] + v[1] * v[1]);
        pitch = (float)(atan2(v[2], forward) * 180.0 / Y_PI);
        if (pitch < 0.0f)
            pitch += 360.0f;
    }
    // Negated to agree with Angles_ToVectors, where positive pitch looks down: (1, 0, 1) gives
    // -45, and (1, 0, -1) gives -315, the same direction as 45.
    angles[0] = -pitch;
    angles[1] = yaw;
    angles[2] = 0.0f;
}

// Rounds the angle toward zero to one of 65536 steps per turn and wraps it to 0 up to, but not
// including, 360.
float Angle_Mod(float a) {
    double t = a * (65536.0 / 360.0);
    // modules can pass any float: reduce before the int conversion so it stays defined
    if (!(t == t))
        return 0.0f;
    if (!(fabs(t) < 2147483647.0))
        t = fmod(t, 65536.0);
    // The mask also wraps negative steps: -90 is -16384, which masks to 49152 and comes out as
    // 270.
    return (float)((360.0 / 65536.0) * ((int)t & 65535));
}

float Angle_Normalize360(float a) { return Angle_Mod(a); }

float Angle_Normalize180(float a) {
    a = Angle_Mod(a);
    // The result lies above -180 and up to 180: 270 becomes -90, while 180 stays.
    if (a > 180.0f)
        a -= 360.0f;
    return a;
}

// The difference passes through the 65536-step rounding, so 10 and 350 give roughly 20;
// Angle_Subtract gives exactly 20 for the same pair.
float Angle_Delta(float a, float b) { return Angle_Normalize180(a - b); }

float Angle_Subtract(float a, float b) {
    float d = a - b;
    // huge or infinite input would never leave the loops below
    if (!(fabsf(d) < 1.0e6f))
        d = (d == d && !std::isinf(d)) ? fmodf(d, 360.0f) : 0.0f;
    // With the difference under a million this takes at most 2778 steps, and after fmodf at most
    // one. Both -180 and 180 are left as they are.
    while (d > 180.0f)
        d -= 360.0f;
    while (d < -180.0f)
        d += 360.0f;
    return d;
}

void Angles_Subtract(const Vec3 a, const Vec3 b, Vec3 out) {
    out[0] = Angle_Subtract(a[0], b[0]);
    out[1] = Angle_Subtract(a[1], b[1]);
    out[2] = Angle_Subtract(a[2], b[2]);
}

// Goes the short way round, with one correction of a full turn, so the inputs should be within
// about a turn of each other. From 350 to 10 at 0.5, to becomes 370 and the result is 360, not
// wrapped back to 0.
float Angle_Lerp(float from, float to, float frac) {
    if (to - from > 180.0f)
        to -= 360.0f;
    if (to - from < -180.0f)
        to += 360.0f;
    return from + frac * (to - from);
}

// --- numbers, colours and randomness ---

float Y_FastInverseSqrt(float x) {
    uint32_t bits;
    // memcpy moves the bits between float and integer without breaking the aliasing rules.
    // Shifting and subtracting them roughly halves and negates the exponent, which gives a first
    // guess at 1/sqrt(x).
    memcpy(&bits, &x, sizeof(bits));
    bits = 0x5f3759dfu - (bits >> 1);
    float y;
    memcpy(&y, &bits, sizeof(y));
    // One Newton step refines the guess: x = 4 gives about 0.499. Meant for positive x.
    return y * (1.5f - 0.5f * x * y * y);
}

float Y_Fabs(float x) { return fabsf(x); }

bool Y_IsNaN(float x) { return x != x; }

// Rounds down: 10 goes through 5 and 2 to 1, giving 3. Zero and negative values give 0.
int Y_Log2(int n) {
    int r = 0;
    while (n > 1) {
        n >>= 1;
        r++;
    }
    return r;
}

// The factor is 1 / ln 2, which turns the natural logarithm into base 2; Y_Exp2f uses ln 2 for the
// way back.
float Y_Log2f(float x) { return (float)(log(x) * 1.4426950408889634); }

float Y_Exp2f(float x) { return (float)exp(x * 0.6931471805599453); }

float Y_SafeArcCos(float x) {
    float r = (float)acos(x);
    // acos gives NaN outside -1..1, and a NaN fails both comparisons, so such input returns pi on
    // either side.
    if (r >= -Y_PI && r <= Y_PI)
        return r;
    return (float)Y_PI;
}

int Y_ClampChar(int n) { return n < -128 ? -128 : n > 127 ? 127 : n; }

// Symmetric range, one short of Y_ClampChar at the low end, so a clamped value can be negated and
// still fit.
int Y_ClampSignedByte(int n) { return n < -127 ? -127 : n > 127 ? 127 : n; }

int Y_ClampShort(int n) { return n < -32768 ? -32768 : n > 32767 ? 32767 : n; }

// Letters continue after the digits regardless of case: '9' is 9, 'a' and 'A' are 10, 'z' is 35.
// Other characters fall back to 7.
int Y_ColorIndexForChar(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 7;
}

// Red lands in the lowest byte and alpha in the highest. Components of 0..1 scale to 0..255 with
// truncation, so 0.5 becomes 127. Alpha needs no mask because the shift drops its upper bits.
uint32_t Y_PackColor(float r, float g, float b, float a) {
    return ((uint32_t)Vec_FloatToInt(r * 255.0f) & 0xffu) |
           (((uint32_t)Vec_FloatToInt(g * 255.0f) & 0xffu) << 8) |
           (((uint32_t)Vec_FloatToInt(b * 255.0f) & 0xffu) << 16) |
           ((uint32_t)Vec_FloatToInt(a * 255.0f) << 24);
}

uint32_t Y_PackColorRGB(float r, float g, float b) {
    return ((uint32_t)Vec_FloatToInt(r * 255.0f) & 0xffu) |
           (((uint32_t)Vec_FloatToInt(g * 255.0f) & 0xffu) << 8) |
           (((uint32_t)Vec_FloatToInt(b * 255.0f) & 0xffu) << 16);
}

// Scales so that the largest component becomes 1 and returns that component: (0.5, 0.25, 0) gives
// (1, 0.5, 0) and 0.5. Black stays black instead of dividing by zero.
float Y_NormalizeColor(const Vec3 in, Vec3 out) {
    float m = in[0];
    if (in[1] > m)
        m = in[1];
    if (in[2] > m)
        m = in[2];
    if (m == 0.0f) {
        out[0] = out[1] = out[2] = 0.0f;
    } else {
        out[0] = in[0] / m;
        out[1] = in[1] / m;
        out[2] = in[2] / m;
    }
    return m;
}

int Y_DirToByte(const Vec3 v) {
    if (!v)
        return 0;
    int best = 0;
    // Starting at 0 lets only directions on v's own side win. The length of v does not alter the
    // ranking, so it need not be normalized; a zero vector keeps index 0, and ties keep the lower
    // index.
    float bestd = 0.0f;
    for (int i = 0; i < NUM_VERTEX_NORMALS; i++) {
        float d = Vec3_Dot(v, vec_directions[i]);
        if (d > bestd) {
            bestd = d;
            best = i;
        }
    }
    return best;
}

void Y_ByteToDir(int index, Vec3 out) {
    // One byte can hold up to 255 but the table ends at 161, so an index such as 200 yields a zero
    // vector instead of reading past it.
    if (index < 0 || index >= NUM_VERTEX_NORMALS) {
        out[0] = out[1] = out[2] = 0.0f;
        return;
    }
    Vec3_Copy(vec_directions[index], out);
}

// A linear congruential step modulo 2^32 that stores the new state through seed, so equal seeds
// repeat the same sequence: 0 gives 1, then 69070.
uint32_t Y_Random(uint32_t *seed) {
    *seed = *seed * 69069u + 1u;
    return *seed;
}

// Uses the low 16 bits of the draw, giving multiples of 1/65536 from 0 to just below 1.
float Y_RandomFloat(uint32_t *seed) { return (float)(Y_Random(seed) & 0xffffu) / 65536.0f; }

// Stretches the same draw to -1 up to just below 1, advancing the seed once.
float Y_RandomSignedFloat(uint32_t *seed) { return 2.0f * (Y_RandomFloat(seed) - 0.5f); }
