/* A host for a test module linked straight in, with no engine: the reference that the
 * translated image is checked against. Arguments come in fours (command and three
 * arguments); prints one line per call, after what the call printed. */
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

intptr_t (*modkit_syscall)(intptr_t, ...);
intptr_t vmMain(int, int, int, int);

static float F(intptr_t w) {
    union { int i; float f; } u;
    u.i = (int)w;
    return u.f;
}

static intptr_t W(float f) {
    union { int i; float f; } u;
    u.f = f;
    return u.i;
}

static intptr_t sc(intptr_t n, ...) {
    va_list ap;
    va_start(ap, n);
    intptr_t a[3];
    for (int i = 0; i < 3; i++)
        a[i] = va_arg(ap, intptr_t);
    va_end(ap);
    switch (n) {
    case 0: printf("PRINT: %s\n", (char *)a[0]); return 0;
    case 1: printf("ERROR: %s\n", (char *)a[0]); exit(1);
    case 3: return vmMain((int)a[0], (int)a[1], (int)a[2], 0);
    case 4: return (int)a[0] + (int)a[1] + (int)a[2];
    case 5: return W(F(a[0]) * F(a[1]));
    case 100: return (intptr_t)memset((void *)a[0], (int)a[1], (size_t)a[2]);
    case 101: return (intptr_t)memcpy((void *)a[0], (void *)a[1], (size_t)a[2]);
    case 102: return (intptr_t)strncpy((char *)a[0], (char *)a[1], (size_t)a[2]);
    case 103: return W(sinf(F(a[0])));
    case 104: return W(cosf(F(a[0])));
    case 106: return W(sqrtf(F(a[0])));
    case 110: return W(floorf(F(a[0])));
    case 111: return W(ceilf(F(a[0])));
    }
    printf("bad syscall %d\n", (int)n);
    return 0;
}

/* decimal or 0x hex, negative or past INT_MAX: the 32 bits as given */
static int arg(const char *s) { return (int)(unsigned)strtoul(s, NULL, 0); }

int main(int argc, char **argv) {
    modkit_syscall = sc;
    for (int i = 1; i + 3 < argc; i += 4) {
        int c = arg(argv[i]);
        printf("%d %d\n", c, (int)vmMain(c, arg(argv[i + 1]), arg(argv[i + 2]), arg(argv[i + 3])));
    }
    return 0;
}
