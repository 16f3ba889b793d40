// Shared math: vectors, angles, planes, bounds, colours and the caller-seeded
// random helpers used by collision, server, client and the module system calls.
// Free functions on plain float arrays; nothing here keeps state or reaches Com_Error.
#pragma once

#include <cstdint>

typedef float Vec3[3];
typedef float Vec4[4];
typedef Vec3  Axis3[3];  // three rows

// A plane as the collision model and traces keep it; shared with game modules
// through TraceResult, so the layout is pinned.
struct CollisionPlane {
    Vec3    normal;
    float   dist;
    uint8_t type;      // 0..2 axial (normal is +1 on that axis), 3 otherwise
    uint8_t signbits;  // bit i set when normal[i] < 0
    uint8_t pad[2];
};
static_assert(sizeof(CollisionPlane) == 20, "CollisionPlane is part of the module ABI");

constexpr int    NUM_VERTEX_NORMALS = 162;  // directions that travel as one byte
constexpr double Y_PI               = 3.14159265358979323846;

// --- vectors and planes ---
float    Vec3_Normalize(Vec3 v);                                  // returns the former length; zero stays zero
float    Vec3_NormalizeTo(const Vec3 v, Vec3 out);
void     Vec3_MA(const Vec3 a, float scale, const Vec3 b, Vec3 out);
float    Vec3_Dot(const Vec3 a, const Vec3 b);
void     Vec3_Subtract(const Vec3 a, const Vec3 b, Vec3 out);
void     Vec3_Add(const Vec3 a, const Vec3 b, Vec3 out);
void     Vec3_Copy(const Vec3 in, Vec3 out);
void     Vec3_Scale(const Vec3 in, float s, Vec3 out);
void     Vec4_Scale(const Vec4 in, float s, Vec4 out);
void     Vec3_Cross(const Vec3 a, const Vec3 b, Vec3 out);
float    Vec3_Length(const Vec3 v);
void     Vec3_ToLocalAxis(const Vec3 v, const Axis3 axis, Vec3 out);
void     Vec3_ProjectOnPlane(Vec3 out, const Vec3 p, const Vec3 n);
void     Vec3_Perpendicular(Vec3 out, const Vec3 v);             // v must be unit length
void     Vec3_MakePerpendiculars(const Vec3 forward, Vec3 right, Vec3 up);
void     Vec3_RotateAroundAxis(Vec3 out, const Vec3 dir, const Vec3 point, float degrees);
void     Vec3_Snap(Vec3 v);                                       // to whole numbers (utils.cpp)
bool     Plane_FromPoints(Vec4 plane, const Vec3 a, const Vec3 b, const Vec3 c);
void     Plane_SetSignBits(CollisionPlane *plane);
int      Plane_BoxSide(const Vec3 mins, const Vec3 maxs, const CollisionPlane *plane);  // 1 front, 2 back, 3 both

// --- bounds ---
void     Bounds_Clear(Vec3 mins, Vec3 maxs);
void     Bounds_AddPoint(const Vec3 p, Vec3 mins, Vec3 maxs);
float    Bounds_Radius(const Vec3 mins, const Vec3 maxs);
bool     Bounds_Intersect(const Vec3 mins1, const Vec3 maxs1, const Vec3 mins2, const Vec3 maxs2);
bool     Bounds_IntersectSphere(const Vec3 mins, const Vec3 maxs, const Vec3 origin, float radius);
bool     Bounds_IntersectPoint(const Vec3 mins, const Vec3 maxs, const Vec3 p);

// --- angles (degrees; pitch, yaw, roll) and axes ---
void     Angles_ToVectors(const Vec3 angles, Vec3 forward, Vec3 right, Vec3 up);  // outputs may be null
void     Angles_ToAxis(const Vec3 angles, Axis3 axis);
void     Axis_Clear(Axis3 axis);
void     Axis_Copy(const Axis3 in, Axis3 out);
void     Axis_FromDirection(Axis3 axis, float yaw);                // axis[0] given
void     Matrix3_Multiply(const float a[3][3], const float b[3][3], float out[3][3]);
void     Vec3_ToAngles(const Vec3 v, Vec3 angles);
float    Angle_Mod(float a);
float    Angle_Normalize360(float a);
float    Angle_Normalize180(float a);
float    Angle_Delta(float a, float b);
float    Angle_Subtract(float a, float b);
void     Angles_Subtract(const Vec3 a, const Vec3 b, Vec3 out);
float    Angle_Lerp(float from, float to, float frac);

// --- numbers, colours and randomness ---
float    Y_FastInverseSqrt(float x);
float    Y_Fabs(float x);
bool     Y_IsNaN(float x);
int      Y_Log2(int n);
float    Y_Log2f(float x);
float    Y_Exp2f(float x);
float    Y_SafeArcCos(float x);
int      Y_ClampChar(int n);
int      Y_ClampSignedByte(int n);
int      Y_ClampShort(int n);
int      Y_ColorIndexForChar(int c);
uint32_t Y_PackColor(float r, float g, float b, float a);
uint32_t Y_PackColorRGB(float r, float g, float b);
float    Y_NormalizeColor(const Vec3 in, Vec3 out);
int      Y_DirToByte(const Vec3 v);
void     Y_ByteToDir(int index, Vec3 out);
uint32_t Y_Random(uint32_t *seed);
float    Y_RandomFloat(uint32_t *seed);
float    Y_RandomSignedFloat(uint32_t *seed);
