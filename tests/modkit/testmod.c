/* The test module: one of each kind of code a game module holds. The engine's tests
 * call vmMain with a command and compare what comes back (and what is printed) across
 * the native library and the bytecode image, interpreted and compiled. */
#include "test_syscalls.h"

/* The tests pass these by number, so a new command goes just before CMD_COUNT and the others keep
   their places. CMD_COUNT is itself a valid command and returns its own value, 13. */
enum {
    CMD_FIB, CMD_LOOP_SUM, CMD_SWITCH, CMD_STRUCTS, CMD_FLOAT, CMD_FUNCPTR, CMD_STRINGS,
    CMD_CALLBACK, CMD_SORT, CMD_FORMAT, CMD_DIVISION, CMD_SYSCALL_ARGS, CMD_MEMORY, CMD_COUNT
};

static int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

static int loop_sum(int n) {
    int sum = 0;
    for (int i = 0; i < n; i++) {
        if (i % 3 == 0)
            continue;
        /* Multiplication binds tighter than the exclusive or: i = 5 adds 25 ^ 1, which is 24. */
        sum += i * i ^ (i >> 2);
    }
    return sum;
}

static int classify(int v) {
    /* Cases 0 to 7 are dense and 100 stands alone, so both a jump table and a separate comparison
       have a use here. */
    switch (v) {
    case 0: return 10;
    case 1: return 21;
    case 2: return 32;
    case 3: return 43;
    case 4: return 54;
    case 5: return 65;
    case 6: return 76;
    case 7: return 87;
    case 100: return -1;
    default: return v * 2;
    }
}

typedef struct {
    short kind;
    unsigned char flags;
    signed char delta;
    int values[4];
    float weight;
    char name[12];
} Record;

static Record records[8];

static int structs(int seed) {
    int total = 0;
    for (int i = 0; i < 8; i++) {
        Record *r = &records[i];
        r->kind = (short)(seed * 1000 + i);
        /* These values reach 249, so loading the byte with its sign extended would change the
           total. */
        r->flags = (unsigned char)(200 + i * 7);
        /* From i = 6 the value no longer fits: -130 is stored as 126 and -135 as 121. */
        r->delta = (signed char)(-100 - i * 5);
        for (int k = 0; k < 4; k++)
            r->values[k] = seed * i - k;
        r->weight = (float)i * 0.5f;
        snprintf(r->name, sizeof(r->name), "rec%d", i);
    }
    /* Two whole-struct copies: record 7 ends up equal to record 3, so the sum below counts record
       3 twice. Index 7 & 3 picks values[3] for both. */
    Record copy = records[3];
    records[7] = copy;
    for (int i = 0; i < 8; i++)
        total += records[i].kind + records[i].flags + records[i].delta + records[i].values[i & 3] +
                 (int)(records[i].weight * 4) + records[i].name[3];
    return total;
}

static int floats(int a) {
    float x = (float)a / 7.0f;
    float y = sqrtf(x * x + 1.0f);
    float s = sinf(x) * 100.0f, c = cosf(x) * 100.0f;
    /* With a = 10 these round 4.71 down to 4 and -2.43 up to -2. */
    float f = floorf(x * 3.3f), g = ceilf(-x * 1.7f);
    float m = x < y ? x : y;
    float t = trap_ScaleFloat(x, 2.5f);
    unsigned u = (unsigned)(y * 1000.0f);
    return (int)(y * 1000.0f) + (int)s + (int)c + (int)f + (int)g + (int)(m * 10) + (int)t + (int)(u >> 3) +
           (int)fabsf(-x * 10.0f);
}

typedef int (*BinaryOp)(int, int);
static int op_add(int a, int b) { return a + b; }
static int op_sub(int a, int b) { return a - b; }
static int op_mul(int a, int b) { return a * b; }
static int op_xor(int a, int b) { return a ^ b; }
static const BinaryOp ops[] = {op_add, op_sub, op_mul, op_xor};

static int funcptrs(int a) {
    int v = a;
    /* The mask keeps the index within the four entries, even for a negative v. From a = 5 the
       first steps are 5 - 3 = 2, 2 ^ 4 = 6, 6 + 5 = 11 and 11 * 6 = 66. */
    for (int i = 0; i < 16; i++)
        v = ops[(v + i) & 3](v, i + 3);
    return v;
}

static int strings(int a) {
    char buf[64];
    strcpy(buf, "alpha");
    strcat(buf, "-beta");
    int n = (int)strlen(buf);
    char *dash = strchr(buf, '-');
    int cmp = strcmp("abc", "abd") + strncmp("hello", "help", 3);
    char small[6];
    strncpy(small, "truncated", sizeof(small) - 1);
    /* strncpy has copied "trunc" and, as the source is longer, written no terminator; without this
       zero the strlen below would run off the array. */
    small[5] = 0;
    return n * 100 + (int)(dash - buf) * 10 + cmp + atoi(" -42") + (int)strlen(small) + a;
}

/* Each level enters the module afresh through the host, so its depth must survive the nested call.
   Depth 5 returns 5 + 4 + 3 + 2 + 1 + 1 = 16. */
static int callback(int depth) {
    if (depth <= 0)
        return 1;
    /* the engine calls vmMain again from inside this system call */
    return depth + trap_CallModule(CMD_CALLBACK, depth - 1, 0);
}

static int compare_ints(const void *a, const void *b) {
    int x = *(const int *)a, y = *(const int *)b;
    /* Comparing instead of subtracting avoids overflow for operands far apart. */
    return x < y ? -1 : x > y;
}

static int sorting(int seed) {
    int v[50];
    srand((unsigned)seed);
    for (int i = 0; i < 50; i++)
        v[i] = rand() % 1000 - 500;
    qsort(v, 50, sizeof(v[0]), compare_ints);
    int ok = 1;
    for (int i = 1; i < 50; i++)
        ok &= v[i - 1] <= v[i];
    /* ok stays 1 only if every neighbouring pair is in order; the smallest and largest values are
       mixed in as well. */
    return ok * 100000 + v[0] * 10 + v[49];
}

static int format(int a) {
    char buf[128];
    int n = snprintf(buf, sizeof(buf), "[%d|%5i|%-4u|%x|%c|%s|%.2f|%05d]", a, -a, 7u, 0xBEEFu, 'z', "str",
                     MODKIT_F(3.14159f), -42);
    trap_Print(buf);
    char tiny[8];
    /* snprintf returns the length it wanted, 11, while tiny holds only "overflo" and its
       terminator. With a = 77 the first text has 37 characters, so the command returns 3711. */
    int m = snprintf(tiny, sizeof(tiny), "%s", "overflowing");
    trap_Print(tiny);
    return n * 100 + m;
}

static int division(int a, int b) {
    if (b == 0)
        return 0;
    unsigned ua = (unsigned)a, ub = (unsigned)b;
    /* For -100 and 7 the signed quotient is -14 and the remainder -2, while the unsigned view,
       4294967196, gives 613566742 and 2. The signed shift gives -13 where it copies the sign bit. */
    return a / b + a % b * 3 + (int)(ua / ub) + (int)(ua % ub) + (a >> 3) + (int)(ua >> 5);
}

static int syscall_args(int a) {
    return trap_Add3(a, a * 2, a * 3) + trap_Add3(-1, -2, -3);
}

static unsigned char block[256];

static int memory(int a) {
    memset(block, a & 0xFF, sizeof(block));
    memcpy(block + 10, "copied", 6);
    /* Source and destination overlap, so memcpy would not do. "copied" moves from offset 10 to 11,
       which makes the memcmp below return 0. */
    memmove(block + 1, block, 20);
    int sum = 0;
    /* Weighting by position makes a byte in the wrong place change the sum. */
    for (int i = 0; i < 256; i++)
        sum += block[i] * (i + 1);
    return sum + memcmp(block + 11, "copied", 6);
}

MODKIT_EXPORT modkit_word vmMain(int command, int arg0, int arg1, int arg2) {
    switch (command) {
    case CMD_FIB: return fib(arg0);
    case CMD_LOOP_SUM: return loop_sum(arg0);
    case CMD_SWITCH: return classify(arg0);
    case CMD_STRUCTS: return structs(arg0);
    case CMD_FLOAT: return floats(arg0);
    case CMD_FUNCPTR: return funcptrs(arg0);
    case CMD_STRINGS: return strings(arg0);
    case CMD_CALLBACK: return callback(arg0);
    case CMD_SORT: return sorting(arg0);
    case CMD_FORMAT: return format(arg0);
    case CMD_DIVISION: return division(arg0, arg1);
    case CMD_SYSCALL_ARGS: return syscall_args(arg0);
    case CMD_MEMORY: return memory(arg0);
    case CMD_COUNT: return CMD_COUNT;
    }
    return -1;
}
