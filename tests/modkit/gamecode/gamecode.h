/* Programs of the kind game code holds, built as one module by the kit. Each takes one
 * argument, prints what it found through say() and returns a checksum; every form of
 * the module (native library, bytecode interpreted and compiled) must agree on both. */
#pragma once
#include "test_syscalls.h"

/* Formats one line (modkit_vsnprintf's conversions) and prints it. */
void say(const char *fmt, ...);
/* A small deterministic generator, the same in every form. */
unsigned next_random(unsigned *state);

int lz77_main(int arg);
int hashtab_main(int arg);
int sorts_main(int arg);
int fixmath_main(int arg);
int floatmath_main(int arg);
int exprparse_main(int arg);
int statemachine_main(int arg);
int varprint_main(int arg);
int bigdata_main(int arg);
int bits_main(int arg);
int divide_main(int arg);
int recursion_main(int arg);
