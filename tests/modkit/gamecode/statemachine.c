/* A goto-driven tokenizer for entity text, a mover's state machine stepped by frames,
 * and a recursive flood fill over a 48x48 map to find its open areas. */
#include "gamecode.h"

/* Works through three kinds of control flow and combines their results: a tokenizer whose states
   are labels, a switch stepped once per frame, and a deep recursion over a grid. The driver runs
   them in that order. One random state carries on from the mover's frames to the placing of the
   pillars, so changing the number of frames also changes the map. */
typedef struct {
    int keys, strings, numbers, braces, errors;
    unsigned hash;
} TokenCount;

/* The counters are added to, so the caller must zero them first; the hash is overwritten at the
   end. */
static void tokenize(const char *s, TokenCount *t) {
    const char *start;
    unsigned h = 5381;
next:
    switch (*s) {
    case 0: goto done;
    case ' ': case '\t': case '\n': s++; goto next;
    case '{': case '}': t->braces++; h = h * 33u + (unsigned char)*s; s++; goto next;
    case '"': s++; start = s; goto in_string;
    case '/': if (s[1] == '/') goto comment; goto bad;
    default:
        if ((*s >= '0' && *s <= '9') || *s == '-') { start = s; s++; goto in_number; }
        if ((*s >= 'a' && *s <= 'z') || *s == '_') { start = s; goto in_key; }
        goto bad;
    }
in_string:
    /* A string cut off by the end of the text counts as an error, not as a string. The scan stops
       on the terminator instead of stepping over it. */
    if (*s == 0) { t->errors++; goto done; }
    /* An escaped character is skipped together with its backslash, and neither enters the hash.
       Testing s[1] keeps the skip from jumping over the terminator. */
    if (*s == '\\' && s[1]) { s += 2; goto in_string; }
    if (*s != '"') { h = h * 33u + (unsigned char)*s; s++; goto in_string; }
    t->strings++;
    h ^= (unsigned)(s - start);
    s++;
    goto next;
in_number:
    if (*s >= '0' && *s <= '9') { s++; goto in_number; }
    if (*s == '.') { s++; goto in_number; }
    t->numbers++;
    /* Only the length of a number enters the hash: "-2.25" adds 5 whatever its digits are. */
    h = h * 33u + (unsigned)(s - start);
    goto next;
in_key:
    if ((*s >= 'a' && *s <= 'z') || *s == '_' || (*s >= '0' && *s <= '9')) { h = h * 33u + (unsigned char)*s; s++; goto in_key; }
    t->keys++;
    goto next;
comment:
    while (*s && *s != '\n')
        s++;
    goto next;
bad:
    /* Skips a single character and carries on, so "$bad" gives one error and then the key "bad". */
    t->errors++;
    s++;
    goto next;
done:
    t->hash = h;
}

enum { MOVER_BOTTOM, MOVER_UP, MOVER_TOP, MOVER_DOWN, MOVER_BLOCKED };

typedef struct {
    int state, pos, wait, reversals, blocked_frames;
} Mover;

static void mover_frame(Mover *m, int pressed, int obstacle) {
    switch (m->state) {
    case MOVER_BOTTOM:
        if (!pressed)
            break;
        m->state = MOVER_UP;
        /* fall through - it starts moving this frame */
    case MOVER_UP:
        /* Tested before the move, so a blocked mover keeps its position. */
        if (obstacle) {
            m->state = MOVER_BLOCKED;
            m->blocked_frames = 0;
            break;
        }
        /* A free run from 0 takes 16 frames to reach 128; going down at 4 per frame takes 32. */
        m->pos += 8;
        if (m->pos >= 128) {
            m->pos = 128;
            m->state = MOVER_TOP;
            m->wait = 20;
        }
        break;
    case MOVER_TOP:
        /* With wait at 20, the twentieth frame at the top switches to going down, and the movement
           starts on the next one. */
        if (--m->wait <= 0)
            m->state = MOVER_DOWN;
        break;
    case MOVER_DOWN:
        /* A press on the way down only turns the mover round; it does not move in that frame. */
        if (pressed) {
            m->state = MOVER_UP;
            m->reversals++;
            break;
        }
        m->pos -= 4;
        if (m->pos <= 0) {
            m->pos = 0;
            m->state = MOVER_BOTTOM;
        }
        break;
    case MOVER_BLOCKED:
        /* The mover stays blocked for at least six frames and then until the obstacle is gone.
           Above the halfway mark it goes back down, otherwise it resumes going up. */
        if (++m->blocked_frames > 5 && !obstacle)
            m->state = m->pos > 64 ? MOVER_DOWN : MOVER_UP;
        break;
    }
}

#define SIZE 48
static unsigned char map[SIZE][SIZE];

static int fill(int x, int y, unsigned char area) {
    if (x < 0 || y < 0 || x >= SIZE || y >= SIZE || map[y][x] != 0)
        return 0;
    /* The cell must be marked before the recursion, or neighbouring cells would call each other
       without end. That is also why area must not be 0. */
    map[y][x] = area;
    return 1 + fill(x + 1, y, area) + fill(x - 1, y, area) + fill(x, y + 1, area) + fill(x, y - 1, area);
}

int statemachine_main(int arg) {
    static const char text[] =
        "{\n \"classname\" \"func_door\"\n \"angle\" \"-1\"\n speed 300 lip 8.5\n}\n"
        "// a comment with \"quotes\"\n{ \"classname\" \"light\" \"light\" \"300\" origin \"0 -64 128\" }\n"
        "{ \"message\" \"escaped \\\" quote\" wait -2.25 $bad }\n{ \"unterminated";
    TokenCount t = {0, 0, 0, 0, 0, 0};
    tokenize(text, &t);
    say("tokens: %d keys, %d strings, %d numbers, %d braces, %d errors, hash %x", t.keys, t.strings, t.numbers,
        t.braces, t.errors, t.hash);

    Mover m = {MOVER_BOTTOM, 0, 0, 0, 0};
    unsigned trace = 0;
    unsigned state = (unsigned)arg + 5u;
    for (int frame = 0; frame < 400; frame++) {
        unsigned r = next_random(&state);
        mover_frame(&m, (r & 31) == 0, (r >> 8 & 63) == 0);
        /* pos never exceeds 128, so multiplying the state by 1000 keeps the two values distinct. */
        trace = trace * 7u + (unsigned)(m.state * 1000 + m.pos);
    }
    say("mover: state %d pos %d reversals %d trace %x", m.state, m.pos, m.reversals, trace);

    /* walls: a frame, a cross with gaps and scattered pillars; the big area first so
     * the fill goes deep */
    memset(map, 0, sizeof(map));
    /* Only the right and bottom edges need walls here; fill's range check closes the other two. */
    for (int i = 0; i < SIZE; i++) {
        map[SIZE - 1][i] = 255;
        map[i][SIZE - 1] = 255;
    }
    for (int i = 0; i < 40; i++) {
        map[30][i + 4] = 255;
        map[i][24] = 255;
    }
    /* Opens one gap in each arm of the cross. The pillars come later and may close a gap again. */
    map[30][10] = 0;
    map[15][24] = 0;
    for (int i = 0; i < 30; i++) {
        unsigned r = next_random(&state);
        /* The remainder of 47 keeps pillars off the two edge walls. */
        map[r % 47][(r >> 8) % 47] = 255;
    }
    int areas = 0, largest = 0;
    unsigned sizes = 0;
    for (int y = 0; y < SIZE; y++)
        for (int x = 0; x < SIZE; x++)
            if (map[y][x] == 0) {
                /* Incrementing first makes the numbers start at 1, since 0 marks a cell not yet
                   visited. */
                int n = fill(x, y, (unsigned char)(++areas));
                if (n > largest)
                    largest = n;
                sizes = sizes * 31u + (unsigned)n;
            }
    say("fill: %d areas, largest %d, sizes %x", areas, largest, sizes);
    return (int)(t.hash ^ trace ^ sizes);
}
