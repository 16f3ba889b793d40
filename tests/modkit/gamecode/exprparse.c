/* A recursive descent parser and evaluator for the expressions of a console or a
 * config file: numbers, variables, unary operators, calls, comparisons, logic,
 * parentheses; with errors reported by position, and deep nesting. */
#include "gamecode.h"

/* Evaluates an expression while parsing it, with no tree in between. There is one function per
   precedence level, from parse_or down to parse_primary, which calls parse_or again for
   parentheses and arguments. They share one Parser, whose pos moves forward as tokens are
   accepted. An error doesn't unwind the recursion: fail records it and supplies 0, parsing goes
   on, and evaluate discards the value at the end. */
typedef struct {
    const char *text;
    int pos;
    int error;            /* position of the first error + 1, or 0 */
    int depth, deepest;
} Parser;

static int parse_or(Parser *p);

static void skip_space(Parser *p) {
    while (p->text[p->pos] == ' ' || p->text[p->pos] == '\t')
        p->pos++;
}

/* Leading blanks are consumed even without a match; the operator itself only on a match. This is a
   plain prefix test, so callers must try longer operators before shorter ones. */
static int accept(Parser *p, const char *op) {
    skip_space(p);
    int n = (int)strlen(op);
    if (strncmp(p->text + p->pos, op, (size_t)n) != 0)
        return 0;
    p->pos += n;
    return 1;
}

static int fail(Parser *p) {
    /* Keeps the first error, since later ones may just follow from it. The + 1 lets an error at
       position 0 differ from no error. */
    if (!p->error)
        p->error = p->pos + 1;
    return 0;
}

static int variable(const char *name, int len) {
    static const struct { const char *name; int value; } vars[] = {
        {"health", 100}, {"armor", 50}, {"frags", 7}, {"time", 1234}, {"g_speed", 320},
    };
    /* Comparing lengths first stops "arm" from matching "armor". The -1 for an unknown name works
       because the table holds no negative value. */
    for (int i = 0; i < 5; i++)
        if ((int)strlen(vars[i].name) == len && strncmp(vars[i].name, name, (size_t)len) == 0)
            return vars[i].value;
    return -1;
}

static int parse_primary(Parser *p) {
    skip_space(p);
    char c = p->text[p->pos];
    if (c >= '0' && c <= '9') {
        int v = 0;
        while (p->text[p->pos] >= '0' && p->text[p->pos] <= '9')
            v = v * 10 + (p->text[p->pos++] - '0');
        return v;
    }
    if (c == '(') {
        p->pos++;
        if (++p->depth > p->deepest)
            p->deepest = p->depth;
        int v = parse_or(p);
        p->depth--;
        if (!accept(p, ")"))
            return fail(p);
        return v;
    }
    if ((c >= 'a' && c <= 'z') || c == '_') {
        int start = p->pos;
        while ((p->text[p->pos] >= 'a' && p->text[p->pos] <= 'z') || p->text[p->pos] == '_')
            p->pos++;
        int len = p->pos - start;
        if (accept(p, "(")) {            /* min, max, abs, clamp */
            int args[3], n = 0;
            if (!accept(p, ")")) {
                do {
                    int v = parse_or(p);
                    /* Extra arguments are still parsed and counted but not stored, so a call with
                       four reaches the checks below with n = 4 and matches none. */
                    if (n < 3)
                        args[n] = v;
                    n++;
                } while (accept(p, ","));
                if (!accept(p, ")"))
                    return fail(p);
            }
            if (len == 3 && strncmp(p->text + start, "min", 3) == 0 && n == 2)
                return args[0] < args[1] ? args[0] : args[1];
            if (len == 3 && strncmp(p->text + start, "max", 3) == 0 && n == 2)
                return args[0] > args[1] ? args[0] : args[1];
            if (len == 3 && strncmp(p->text + start, "abs", 3) == 0 && n == 1)
                return abs(args[0]);
            if (len == 5 && strncmp(p->text + start, "clamp", 5) == 0 && n == 3)
                return args[0] < args[1] ? args[1] : args[0] > args[2] ? args[2] : args[0];
            /* Moves back so that a wrong name or argument count is reported where the name starts. */
            p->pos = start;
            return fail(p);
        }
        int v = variable(p->text + start, len);
        if (v < 0) {
            p->pos = start;
            return fail(p);
        }
        return v;
    }
    return fail(p);
}

/* Recursion lets prefixes stack and apply from the inside out: "- -4" gives 4. */
static int parse_unary(Parser *p) {
    if (accept(p, "-"))
        return -parse_unary(p);
    if (accept(p, "!"))
        return !parse_unary(p);
    if (accept(p, "~"))
        return ~parse_unary(p);
    return parse_primary(p);
}

/* The loop makes equal operators group from the left: "armor / 3 % 7" is 50 / 3 = 16, then 16 % 7
   = 2. */
static int parse_product(Parser *p) {
    int v = parse_unary(p);
    for (;;) {
        if (accept(p, "*")) {
            v *= parse_unary(p);
        } else if (accept(p, "/")) {
            int d = parse_unary(p);
            /* The divisor has been consumed by now, so "100 / (frags - 7)" reports position 17,
               the end of the text. */
            if (d == 0)
                return fail(p);
            /* The smallest int divided by -1 overflows, which is undefined in C, so the dividend
               is kept; the remainder below has the same case and gives 0. */
            v = (v == -2147483647 - 1 && d == -1) ? v : v / d;
        } else if (accept(p, "%")) {
            int d = parse_unary(p);
            if (d == 0)
                return fail(p);
            v = d == -1 ? 0 : v % d;
        } else {
            return v;
        }
    }
}

static int parse_sum(Parser *p) {
    int v = parse_product(p);
    for (;;) {
        if (accept(p, "+"))
            v += parse_product(p);
        else if (accept(p, "-"))
            v -= parse_product(p);
        else
            return v;
    }
}

static int parse_compare(Parser *p) {
    int v = parse_sum(p);
    for (;;) {
        /* Two-character operators come first; otherwise "<" would match the start of "<=" and
           leave "=" to fail as an operand. Results chain from the left: "3 > 2 > 1" becomes 1 > 1,
           which is 0. */
        if (accept(p, "<="))
            v = v <= parse_sum(p);
        else if (accept(p, ">="))
            v = v >= parse_sum(p);
        else if (accept(p, "=="))
            v = v == parse_sum(p);
        else if (accept(p, "!="))
            v = v != parse_sum(p);
        else if (accept(p, "<"))
            v = v < parse_sum(p);
        else if (accept(p, ">"))
            v = v > parse_sum(p);
        else
            return v;
    }
}

static int parse_and(Parser *p) {
    int v = parse_compare(p);
    while (accept(p, "&&")) {
        /* Parsed into w before the logic: writing the call after && would skip it when v is 0 and
           leave its text unread. A division by zero on the right is therefore an error even after
           a false left side. parse_or does the same. */
        int w = parse_compare(p);
        v = v && w;
    }
    return v;
}

static int parse_or(Parser *p) {
    int v = parse_and(p);
    while (accept(p, "||")) {
        int w = parse_and(p);
        v = v || w;
    }
    return v;
}

static int evaluate(const char *text, int *error, int *deepest) {
    Parser p = {text, 0, 0, 0, 0};
    int v = parse_or(&p);
    skip_space(&p);
    /* Text left over after a complete expression is an error too, unless an earlier one is already
       recorded. */
    if (!p.error && text[p.pos])
        fail(&p);
    *error = p.error;
    *deepest = p.deepest;
    return p.error ? 0 : v;
}

/* Holds the 300 opening and 300 closing parentheses, 100 minus signs, the digit and the
   terminator: 702 bytes. */
static char nested[3 * 300 + 16];

int exprparse_main(int arg) {
    static const char *const exprs[] = {
        "1 + 2 * 3",
        "(1 + 2) * 3 - -4",
        "health - armor / 3 % 7",
        "max(frags, 3) * min(10, abs(-12)) + clamp(time, 0, 999)",
        "health > 50 && armor >= 50 || frags == 0",
        "!0 + !5 + ~7 + (3 < 2) + (2 != 2)",
        "g_speed * (time / 100) - 17 * -(3 - 8)",
        "100 / (frags - 7)",
        "2 + * 3",
        "missing + 1",
        "((1 + 2)",
        "-2147483647 - 1",
    };
    unsigned sum = (unsigned)arg;
    for (int i = 0; i < 12; i++) {
        int error, deepest;
        int v = evaluate(exprs[i], &error, &deepest);
        say("expr %d: %d%s%d", i, v, error ? " error at " : " depth ", error ? error - 1 : deepest);
        sum = sum * 131u + (unsigned)v + (unsigned)error;
    }
    /* 300 parentheses, seven procedures a level: most of the program stack at -O0 */
    int levels = 300, n = 0;
    for (int i = 0; i < levels; i++) {
        nested[n++] = '(';
        /* Adds 100 minus signs, an even number, so they cancel: the expected value is 7 at depth
           300. */
        if (i % 3 == 0)
            nested[n++] = '-';
    }
    nested[n++] = '7';
    for (int i = 0; i < levels; i++)
        nested[n++] = ')';
    nested[n] = 0;
    int error, deepest;
    int v = evaluate(nested, &error, &deepest);
    say("expr nested: %d, error %d, depth %d", v, error, deepest);
    return (int)(sum + (unsigned)v * 7u + (unsigned)deepest);
}
