/* Benchmark kernels: the same C runs as a native library and as bytecode, so the
 * engine's forms of a module can be timed against each other. */
#include "test_syscalls.h"

/* The benchmark's kernel table passes these as plain numbers, 0 to 4, so the order here has to
   stay in step with it. */
enum { KERNEL_INTEGER, KERNEL_FLOAT, KERNEL_MEMORY, KERNEL_CALLS, KERNEL_SYSCALLS };

static int integer_kernel(int n) {
    unsigned h = 2166136261u;
    for (int i = 0; i < n; i++) {
        h ^= (unsigned)i;
        h *= 16777619u;
        h += (h >> 7) ^ (unsigned)(i % 13);
    }
    return (int)h;
}

static float positions[64][3], velocities[64][3];

static int float_kernel(int n) {
    /* Both arrays keep their contents between calls, so they are refilled here and the result
       depends on n alone. */
    for (int i = 0; i < 64; i++) {
        positions[i][0] = (float)i;
        positions[i][1] = (float)(i * 3 % 17);
        positions[i][2] = (float)(i * 7 % 23);
        velocities[i][0] = velocities[i][1] = velocities[i][2] = 0;
    }
    for (int step = 0; step < n; step++) {
        for (int i = 0; i < 64; i++) {
            float *p = positions[i], *v = velocities[i];
            float dx = 32.0f - p[0], dy = 8.0f - p[1], dz = 11.0f - p[2];
            /* The added 0.01 keeps the divisor above zero when a point lands exactly on the centre
               (32, 8, 11). */
            float d2 = dx * dx + dy * dy + dz * dz + 0.01f;
            float k = 0.001f / d2;
            v[0] += dx * k;
            v[1] += dy * k;
            v[2] += dz * k;
            p[0] += v[0];
            p[1] += v[1];
            p[2] += v[2];
        }
    }
    float sum = 0;
    for (int i = 0; i < 64; i++)
        sum += positions[i][0] + positions[i][1] + positions[i][2];
    return (int)(sum * 100.0f);
}

static unsigned char src_block[4096], dst_block[4096];

static int memory_kernel(int n) {
    for (int i = 0; i < 4096; i++)
        src_block[i] = (unsigned char)(i * 31);
    int sum = 0;
    /* Round r writes the block rotated by r places, wrapping at 4096. The byte read back came from
       src_block[0], which is 0, so it equals the low eight bits of r: 40 rounds add 0 to 39 and
       return 780. */
    for (int r = 0; r < n; r++) {
        for (int i = 0; i < 4096; i++)
            dst_block[(i + r) & 4095] = src_block[i] ^ (unsigned char)r;
        sum += dst_block[r & 4095];
    }
    return sum;
}

/* The benchmark's fib(22) is 17711, reached through 57313 calls when none is folded away. */
static int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

/* The host answers i + 3 each time, so a round costs one crossing out of the module and back. */
static int syscall_kernel(int n) {
    int sum = 0;
    for (int i = 0; i < n; i++)
        sum += trap_Add3(i, 1, 2);
    return sum;
}

MODKIT_EXPORT modkit_word vmMain(int command, int arg0, int arg1, int arg2) {
    switch (command) {
    case KERNEL_INTEGER: return integer_kernel(arg0);
    case KERNEL_FLOAT: return float_kernel(arg0);
    case KERNEL_MEMORY: return memory_kernel(arg0);
    case KERNEL_CALLS: return fib(arg0);
    case KERNEL_SYSCALLS: return syscall_kernel(arg0);
    }
    return -1;
}
