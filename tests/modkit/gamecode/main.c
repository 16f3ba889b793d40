/*
 * Runs one program per call: the entry point uses the command as an index into a table, passes on
 * the first argument and returns the program's checksum, or -1 for an index out of range.
 */
#include "gamecode.h"

void say(const char *fmt, ...) {
    char line[256];
    __builtin_va_list ap;
    __builtin_va_start(ap, fmt);
    modkit_vsnprintf(line, sizeof(line), fmt, ap);
    __builtin_va_end(ap);
    trap_Print(line);
}

/* A zero state stays zero. */
unsigned next_random(unsigned *state) {
    unsigned x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return *state = x;
}

typedef int (*Program)(int);
static const Program programs[] = {
    lz77_main,      hashtab_main, sorts_main,    fixmath_main, floatmath_main, exprparse_main,
    statemachine_main, varprint_main, bigdata_main, bits_main,  divide_main,    recursion_main,
};

MODKIT_EXPORT modkit_word vmMain(int command, int arg0, int arg1, int arg2) {
    if (command < 0 || command >= (int)(sizeof(programs) / sizeof(programs[0])))
        return -1;
    return programs[command](arg0);
}
