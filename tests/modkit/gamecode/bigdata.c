/* Arrays past 64 KB (static, and one on the C stack) indexed far from their start, and
 * structs passed, returned and copied by value. */
#include "gamecode.h"

/* Fills large arrays with values computed from arg, reads them back at distant offsets, then
   pushes structs through calls that take and return them by value. Each stage folds what it read
   into an unsigned checksum, where wraparound is well defined. bigdata_main runs the stages in
   order, prints intermediate results and returns the three checksums XORed, so a wrong offset or a
   bad struct copy shows as a changed number. */
#define CELLS 20000                      /* 80 KB */
static int big[CELLS];
typedef struct {
    short height;
    unsigned char kind, light;
} Cell;
static Cell terrain[200][200];           /* 160 KB */

typedef struct {
    float x, y, z;
} Vec3;
typedef struct {
    Vec3 mins, maxs;
} Box;
typedef struct {
    char name[20];
    Vec3 origin;
    Box bounds;
    int flags;
    short frame;
    unsigned char team, alive;
} Entity;                                /* 64 bytes */

static Vec3 vec_add(Vec3 a, Vec3 b) {
    Vec3 r = {a.x + b.x, a.y + b.y, a.z + b.z};
    return r;
}

/* Changes its own copy of b, so the hull that spawn passes in keeps its values. */
static Box box_move(Box b, Vec3 by) {
    b.mins = vec_add(b.mins, by);
    b.maxs = vec_add(b.maxs, by);
    return b;
}

static Box box_union(Box a, Box b) {
    Box r = a;
    if (b.mins.x < r.mins.x) r.mins.x = b.mins.x;
    if (b.mins.y < r.mins.y) r.mins.y = b.mins.y;
    if (b.mins.z < r.mins.z) r.mins.z = b.mins.z;
    if (b.maxs.x > r.maxs.x) r.maxs.x = b.maxs.x;
    if (b.maxs.y > r.maxs.y) r.maxs.y = b.maxs.y;
    if (b.maxs.z > r.maxs.z) r.maxs.z = b.maxs.z;
    return r;
}

static Entity spawn(const char *name, Vec3 origin, int team) {
    Entity e;
    /* Zeroing first matters for the name: strncpy copies at most 19 characters, so the last byte
       stays 0. "a_much_longer_name_cut" becomes "a_much_longer_name_". */
    memset(&e, 0, sizeof(e));
    strncpy(e.name, name, sizeof(e.name) - 1);
    e.origin = origin;
    Box hull = {{-16.0f, -16.0f, -24.0f}, {16.0f, 16.0f, 32.0f}};
    e.bounds = box_move(hull, origin);
    e.flags = team * 0x100 + 1;
    e.frame = (short)(team * 3 - 40);
    e.team = (unsigned char)team;
    e.alive = 1;
    return e;
}

static unsigned entity_sum(Entity e) {          /* by value: the callee's copy */
    /* Touches the parameter copy only; the caller's entity keeps its frame. Frames start at team *
       3 - 40, so team 0 gives -40 + 1000 = 960. */
    e.frame += 1000;
    unsigned s = (unsigned)e.flags * 3u + (unsigned)e.frame + e.team + e.alive;
    for (int i = 0; e.name[i]; i++)
        s = s * 31u + (unsigned char)e.name[i];
    /* Converts through int because the difference can be negative: the first entity gives -84 -
       (-24) = -60, and converting a negative float straight to unsigned is undefined. */
    return s + (unsigned)(int)(e.bounds.maxs.x - e.bounds.mins.z);
}

static unsigned stack_array(int seed) {
    unsigned char local[70000];                  /* more than 64 KB on the C stack */
    for (int i = 0; i < 70000; i++)
        local[i] = (unsigned char)(i * 7 + seed);
    unsigned s = 0;
    /* Walks down from the last byte in steps of 997, ending at index 209; index 65536 is then read
       on its own, the first one that 16 bits can't hold. */
    for (int i = 69999; i >= 0; i -= 997)
        s = s * 13u + local[i];
    return s + local[65536] + local[69999];
}

int bigdata_main(int arg) {
    for (int i = 0; i < CELLS; i++)
        big[i] = i * 3 + arg;
    unsigned s = 0;
    /* Visits 19999, 18762 and 17525; element 16384 starts at byte 65536. */
    for (int i = CELLS - 1; i > 16384; i -= 1237)   /* offsets past 64 KB */
        s = s * 7u + (unsigned)big[i];
    /* For a nonnegative arg this lies in 19900 to 19999, so the write can't disturb big[17000],
       read next. */
    int far = CELLS - 1 - arg % 100;
    big[far] = -5;
    s += (unsigned)big[far] + (unsigned)big[17000];
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 200; x++) {
            Cell *c = &terrain[y][x];
            c->height = (short)((x * y + arg) % 400 - 200);
            c->kind = (unsigned char)(x ^ y);
            c->light = (unsigned char)(x + y);
        }
    int lowest = 0x7FFFFFFF, lx = 0, ly = 0;
    /* Starts at row 100, byte offset 80000. The strict comparison keeps the first of equal
       heights. */
    for (int y = 100; y < 200; y += 3)
        for (int x = 100; x < 200; x += 7)
            if (terrain[y][x].height < lowest) {
                lowest = terrain[y][x].height;
                lx = x;
                ly = y;
            }
    say("big: sum %x, lowest %d at %d,%d, last cell kind %d light %d", s, lowest, lx, ly, terrain[199][199].kind,
        terrain[199][199].light);

    Entity ents[6];
    static const char *const names[] = {"player", "rocket", "door", "item_health", "a_much_longer_name_cut", "light"};
    for (int i = 0; i < 6; i++) {
        Vec3 at = {(float)(i * 64 - 100), (float)(arg - i * 8), (float)(i * i)};
        ents[i] = spawn(names[i], at, i & 3);
    }
    Entity copy = ents[4];
    /* Replaces the "light" entity whole, so ents[5] now prints the shortened name and has team 0. */
    ents[5] = copy;
    Box all = ents[0].bounds;
    unsigned es = 0;
    for (int i = 0; i < 6; i++) {
        all = box_union(all, ents[i].bounds);
        es = es * 5u + entity_sum(ents[i]);
    }
    say("structs: %s / %s frame %d, bounds %.1f %.1f %.1f .. %.1f %.1f %.1f, sum %x", ents[5].name, ents[3].name,
        ents[2].frame, MODKIT_F(all.mins.x), MODKIT_F(all.mins.y), MODKIT_F(all.mins.z), MODKIT_F(all.maxs.x),
        MODKIT_F(all.maxs.y), MODKIT_F(all.maxs.z), es);
    unsigned st = stack_array(arg);
    say("stack array: %x", st);
    return (int)(s ^ es ^ st);
}
