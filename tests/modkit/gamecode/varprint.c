/* Variadic functions as module code writes them: a logger passing its va_list on, a
 * sum over a counted list, va_copy, and the formats the module library knows. */
#include "gamecode.h"

/* Formats text through several ways of handling variable arguments and hashes what comes out. The
   logger appends each message to one shared buffer at a running length, which the driver resets at
   the start. The driver hashes the whole buffer before splitting it into lines, because splitting
   overwrites the newlines. */
static char log_buf[512];
static int log_len;

static void log_printf(int level, const char *fmt, ...) {
    static const char *const names[] = {"debug", "info", "warn"};
    int n = snprintf(log_buf + log_len, sizeof(log_buf) - (size_t)log_len, "[%s] ", names[level % 3]);
    if (n > 0)
        log_len += n;
    __builtin_va_list ap;
    __builtin_va_start(ap, fmt);
    n = modkit_vsnprintf(log_buf + log_len, sizeof(log_buf) - (size_t)log_len, fmt, ap);
    __builtin_va_end(ap);
    if (n > 0)
        log_len += n;
    /* snprintf returns the length it wanted, which may be more than fitted. Capping at 511 makes
       the next call start inside the buffer. */
    if (log_len > (int)sizeof(log_buf) - 1)
        log_len = (int)sizeof(log_buf) - 1;
}

static int sum_ints(int count, ...) {
    __builtin_va_list ap, again;
    __builtin_va_start(ap, count);
    /* The copy is taken before any argument is read, so the second loop starts again from the
       first one. sum_ints(1, 7) gives 7 * 1000 + 7 = 7007, and a count of 0 gives 0. */
    __builtin_va_copy(again, ap);
    int sum = 0, weighted = 0;
    for (int i = 0; i < count; i++)
        sum += __builtin_va_arg(ap, int);
    for (int i = 0; i < count; i++)
        weighted += __builtin_va_arg(again, int) * (i + 1);
    __builtin_va_end(again);
    __builtin_va_end(ap);
    return sum * 1000 + weighted;
}

typedef struct {
    const char *name;
    int x, y;
} Spot;

/* The arguments must be a Spot pointer, an int and a string, in that order, and fmt must take a
   string, two ints and a string. With arg 3 the call below gives "spawn at 131,-67 (team)". */
static int describe(char *out, int size, const char *fmt, ...) {
    __builtin_va_list ap;
    __builtin_va_start(ap, fmt);
    const Spot *s = __builtin_va_arg(ap, const Spot *);
    int extra = __builtin_va_arg(ap, int);
    const char *tag = __builtin_va_arg(ap, const char *);
    __builtin_va_end(ap);
    return snprintf(out, (size_t)size, fmt, s->name, s->x + extra, s->y - extra, tag);
}

int varprint_main(int arg) {
    log_len = 0;
    log_printf(1, "client %d connected from %s:%u\n", arg, "10.0.0.7", 27960u);
    log_printf(2, "%-8s|%8s|%c%c|%5d|%-5d|%05d\n", "left", "right", 'o', 'k', -42, 42, -42);
    log_printf(0, "hex %x %x, float %f %.1f %.4f\n", 0xDEADBEEFu, 255u, MODKIT_F(2.5f), MODKIT_F(-0.04f),
               MODKIT_F(1234.56789f));
    log_printf(1, "%s %s %.3s|%d%%\n", "", "plain", "truncated", 100);
    unsigned hash = 0;
    for (int i = 0; i < log_len; i++)
        hash = hash * 31u + (unsigned char)log_buf[i];
    int start = 0;
    for (int i = 0; i < log_len; i++)
        if (log_buf[i] == '\n') {
            log_buf[i] = 0;
            say("%s", log_buf + start);
            start = i + 1;
        }
    int s = sum_ints(5, 1, -2, 3, arg, 100) + sum_ints(0) + sum_ints(1, 7);
    char out[64];
    Spot spot = {"spawn", 128, -64};
    int n = describe(out, sizeof(out), "%s at %d,%d (%s)", &spot, arg, "team");
    say("varargs: sums %d, described %d: %s", s, n, out);
    char tiny[10];
    /* The full text does not fit: with arg 5 it needs 12 characters, and tiny keeps the first
       nine, "123456-78". */
    int wanted = snprintf(tiny, sizeof(tiny), "%d-%d-%d", 123456, 789, arg);
    say("varargs: wanted %d, kept \"%s\"", wanted, tiny);
    return (int)(hash + (unsigned)(s + n * 100 + wanted));
}
