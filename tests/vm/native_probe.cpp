// The probe module as a native library: the same vmMain as
// tests/vm/programs/probe.asm for the calls both forms share (0 to 49).
#include <cstdint>
#include <cstring>

// The host is called through varargs, where nothing converts the arguments, so callers cast each
// one to intptr_t to pass its full width.
typedef intptr_t (*ProbeSyscall)(intptr_t number, ...);
// Filled by dllEntry, which must run before any command that calls the host.
static ProbeSyscall probeSyscall;

// Copies the bits rather than converting the number: 0x3F800000 becomes 1.0f.
static float F(int32_t bits) {
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

static int32_t I(float f) {
    int32_t bits;
    memcpy(&bits, &f, 4);
    return bits;
}

// Adds 1 to n, so 4 gives 10. The addition after the inner call makes each level keep its own n.
static int32_t Recurse(int32_t n) { return n <= 0 ? 0 : Recurse(n - 1) + n; }

extern "C" void dllEntry(ProbeSyscall syscall) { probeSyscall = syscall; }

extern "C" intptr_t vmMain(int command, int a, int b, int c) {
    const uint32_t ua = (uint32_t)a, ub = (uint32_t)b;
    const float fa = F(a), fb = F(b);
    switch (command) {
    // Unsigned arithmetic wraps where signed overflow would be undefined.
    case 0: return (int32_t)(ua + ub);
    case 1: return (int32_t)(ua - ub);
    // Negating in unsigned keeps INT32_MIN / -1 defined; it wraps back to INT32_MIN.
    case 2: return b == 0 ? 0 : b == -1 ? (int32_t)(0u - ua) : a / b;
    case 3: return b == 0 ? 0 : (int32_t)(ua / ub);
    case 4: return b == 0 || b == -1 ? 0 : a % b;
    case 5: return b == 0 ? 0 : (int32_t)(ua % ub);
    case 6:
    // The low 32 bits of a product are the same signed or unsigned, so both commands share it.
    case 7: return (int32_t)(ua * ub);
    case 8: return a & b;
    case 9: return a | b;
    case 10: return a ^ b;
    // The mask keeps the count in 0 to 31: 33 shifts by 1.
    case 11: return (int32_t)(ua << (b & 31));
    case 12: return a >> (b & 31);
    case 13: return (int32_t)(ua >> (b & 31));
    case 14: return ~a;
    case 15: return (int32_t)(0u - ua);
    case 16: return (int8_t)a;
    case 17: return (int16_t)a;
    case 18: return I(fa + fb);
    case 19: return I(fa - fb);
    case 20: return I(fa * fb);
    case 21: return I(fa / fb);
    case 22: return (int32_t)(ua ^ 0x80000000u);
    case 23: return I((float)a);
    // NaN fails both comparisons and, like any value out of range, gives INT32_MIN instead of an
    // undefined cast.
    case 24: return fa >= -2147483648.0f && fa < 2147483648.0f ? (int32_t)fa : INT32_MIN;
    case 25: return a == b;
    case 26: return a != b;
    case 27: return a < b;
    case 28: return a <= b;
    case 29: return a > b;
    case 30: return a >= b;
    case 31: return ua < ub;
    case 32: return ua <= ub;
    case 33: return ua > ub;
    case 34: return ua >= ub;
    // Unordered operands count as equal: with a NaN this gives 1 and the next case 0.
    case 35: return !(fa < fb || fa > fb);
    case 36: return fa < fb || fa > fb;
    case 37: return fa < fb;
    case 38: return fa <= fb;
    case 39: return fa > fb;
    case 40: return fa >= fb;
    case 41: return Recurse(a);
    // Here a is needed again after the host returns, so it must survive the call.
    case 42: return (int32_t)probeSyscall(1, (intptr_t)43, (intptr_t)a) + a;
    case 43: return a * 2 + 1;
    case 44:
        // Fifteen different values, a - 1 down to a - 15, so a lost or swapped argument shows.
        return (int32_t)probeSyscall(2, (intptr_t)a - 1, (intptr_t)a - 2, (intptr_t)a - 3,
                                     (intptr_t)a - 4, (intptr_t)a - 5, (intptr_t)a - 6,
                                     (intptr_t)a - 7, (intptr_t)a - 8, (intptr_t)a - 9,
                                     (intptr_t)a - 10, (intptr_t)a - 11, (intptr_t)a - 12,
                                     (intptr_t)a - 13, (intptr_t)a - 14, (intptr_t)a - 15);
    case 45: return probeSyscall(3, (intptr_t)-5);
    case 46: return (intptr_t) "denied by probe";  // a host pointer, full width
    case 47: return (int32_t)probeSyscall(0, (intptr_t)a);
    case 48: return (int32_t)probeSyscall(106, (intptr_t)a);
    default: return -1;
    }
}
