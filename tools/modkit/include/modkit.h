/* Module kit: what every test module includes. A module is built two ways from the
 * same source: for wasm32 (then translated into a bytecode image; MODKIT_WASM set),
 * or as a native library for the host, entered through dllEntry and vmMain. */
#pragma once

typedef __SIZE_TYPE__ size_t;
typedef __INTPTR_TYPE__ modkit_word;
#define NULL ((void *)0)

#ifdef MODKIT_WASM
#define MODKIT_EXPORT __attribute__((visibility("default")))
#else
#if defined(_WIN32)
#define MODKIT_EXPORT __declspec(dllexport)
#else
#define MODKIT_EXPORT __attribute__((visibility("default")))
#endif
/* The engine's variadic system-call entry, received by dllEntry. */
extern modkit_word (*modkit_syscall)(modkit_word number, ...);
/* Floats cross the boundary as their 32-bit pattern, as in the bytecode form. */
static inline modkit_word modkit_pass_float(float f) {
    union { float f; int i; } u;
    u.f = f;
    return (modkit_word)u.i;
}
static inline float modkit_take_float(modkit_word w) {
    union { float f; int i; } u;
    u.i = (int)w;
    return u.f;
}
#endif

/* Every module defines its entry; the engine passes a call number and three arguments.
 * The result is pointer-wide: a native module may answer a host address (a text). */
MODKIT_EXPORT modkit_word vmMain(int command, int arg0, int arg1, int arg2);

/* The module C library (libc/modlib.c), the same code in both forms. */
size_t strlen(const char *s);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
char *strcpy(char *dest, const char *src);
char *strcat(char *dest, const char *src);
char *strchr(const char *s, int c);
int memcmp(const void *a, const void *b, size_t n);
void *memmove(void *dest, const void *src, size_t n);
int atoi(const char *s);
int abs(int x);
float fabsf(float x);
int rand(void);
void srand(unsigned seed);
void qsort(void *base, size_t count, size_t size, int (*compare)(const void *, const void *));
/* Bounded formatting: %i %d %u %x %s %c %f (with width, '-', '0' and a precision for
 * %f and %s); always terminated; returns the length it would have written. */
int modkit_vsnprintf(char *buf, size_t size, const char *fmt, __builtin_va_list ap);
int snprintf(char *buf, size_t size, const char *fmt, ...);

/* Variadic calls promote float to double, which the bytecode cannot hold: %f takes the
 * float's bit pattern, passed with MODKIT_F(x). */
static inline int modkit_float_bits(float f) {
    union { float f; int i; } u;
    u.f = f;
    return u.i;
}
#define MODKIT_F(x) modkit_float_bits(x)
