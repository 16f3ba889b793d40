/* Hash tables as entity and config lookups use them: open addressing with tombstones
 * keyed by names, and chained buckets over a free list, both with deletes. */
#include "gamecode.h"

/* Drives two hash tables through inserts, deletes and lookups and folds what they return into one
   checksum. The first probes linearly through a fixed array, with one search routine serving
   inserts, deletes and lookups alike. The second hangs nodes on 64 chains, and a node is always
   either on a chain or on the free list. Both tables are static, so the driver resets each one
   before using it. */
#define SLOTS 512
#define EMPTY 0
#define USED 1
#define DELETED 2

typedef struct {
    char name[16];
    int value;
    unsigned char state;
} Slot;

static Slot slots[SLOTS];
/* Counts every slot looked at, which makes the probe path itself part of the printed result. */
static int probes;

static unsigned name_hash(const char *s) {
    unsigned h = 2166136261u;              /* FNV-1a */
    while (*s)
        h = (h ^ (unsigned char)*s++) * 16777619u;
    return h;
}

/* A deleted slot does not end the search, since the name may lie further on. The first one is
   remembered and handed to an insert only once an empty slot or a full circle proves the name
   absent; returning it earlier could store a name twice. */
static Slot *find(const char *name, int for_insert) {
    /* The mask works as a remainder only while SLOTS is a power of two. */
    unsigned i = name_hash(name) & (SLOTS - 1);
    Slot *tomb = NULL;
    for (int n = 0; n < SLOTS; n++, i = (i + 1) & (SLOTS - 1)) {
        Slot *s = &slots[i];
        probes++;
        if (s->state == EMPTY)
            return for_insert ? (tomb ? tomb : s) : NULL;
        if (s->state == DELETED) {
            if (!tomb)
                tomb = s;
        } else if (strcmp(s->name, name) == 0) {
            return s;
        }
    }
    return for_insert ? tomb : NULL;
}

static int put(const char *name, int value) {
    Slot *s = find(name, 1);
    if (!s)
        return 0;
    if (s->state != USED) {
        /* The name must fit in 15 characters plus the terminator; entity_name cuts its output to
           that size. */
        strcpy(s->name, name);
        s->state = USED;
    }
    s->value = value;
    return 1;
}

static int erase(const char *name) {
    Slot *s = find(name, 0);
    if (!s)
        return 0;
    /* Marking the slot empty instead would cut off names that were placed further along the same
       probe path. */
    s->state = DELETED;
    return 1;
}

/* n = 8 gives "item_56". n must not be negative, because n % 6 is an index. As 7 and 1000 share no
   factor, any 1000 consecutive values of n give different names. */
static void entity_name(char *out, int n) {
    static const char *const kinds[] = {"info", "func", "item", "weapon", "ammo", "trigger"};
    snprintf(out, 16, "%s_%d", kinds[n % 6], n * 7 % 1000);
}

/* chained buckets: nodes from a fixed pool, freed nodes reused first */
typedef struct Node {
    int key, value;
    struct Node *next;
} Node;

static Node pool[300];
static Node *free_list;
static Node *buckets[64];

static void chain_reset(void) {
    free_list = NULL;
    /* Counting down leaves pool[0] at the head, so fresh nodes are handed out in rising order. */
    for (int i = 299; i >= 0; i--) {
        pool[i].next = free_list;
        free_list = &pool[i];
    }
    for (int i = 0; i < 64; i++)
        buckets[i] = NULL;
}

static int chain_put(int key, int value) {
    /* The top six bits of the product pick a bucket from 0 to 63. The cast makes negative keys
       wrap in a defined way. */
    Node **b = &buckets[(unsigned)key * 2654435761u >> 26];
    for (Node *n = *b; n; n = n->next)
        if (n->key == key) {
            n->value = value;
            return 1;
        }
    /* Only a new key needs a node, so updating an existing key works even when the pool is used
       up. */
    Node *n = free_list;
    if (!n)
        return 0;
    free_list = n->next;
    n->key = key;
    n->value = value;
    n->next = *b;
    *b = n;
    return 1;
}

static int chain_erase(int key) {
    /* p points at the link that leads to the node, either the bucket or the previous node's next,
       so removing the first node needs no special case. */
    for (Node **p = &buckets[(unsigned)key * 2654435761u >> 26]; *p; p = &(*p)->next)
        if ((*p)->key == key) {
            Node *n = *p;
            *p = n->next;
            n->next = free_list;
            free_list = n;
            return 1;
        }
    return 0;
}

static int chain_get(int key, int missing) {
    for (Node *n = buckets[(unsigned)key * 2654435761u >> 26]; n; n = n->next)
        if (n->key == key)
            return n->value;
    return missing;
}

static char names[700][16];

int hashtab_main(int arg) {
    for (int i = 0; i < 700; i++)
        entity_name(names[i], i + arg);
    memset(slots, 0, sizeof(slots));
    probes = 0;
    int stored = 0, erased = 0, found = 0, sum = 0;
    for (int i = 0; i < 400; i++)
        stored += put(names[i], i * 3 + arg);
    /* Erases 134 of the 400 names. With the 100 added next, 366 remain when arg is not negative. */
    for (int i = 0; i < 400; i += 3)
        erased += erase(names[i]);
    for (int i = 0; i < 100; i++)             /* reuse the tombstones */
        stored += put(names[600 + i], -i);
    for (int i = 0; i < 700; i++) {
        Slot *s = find(names[i], 0);
        if (s) {
            found++;
            sum += s->value * (i + 1);
        }
    }
    say("hash: stored %d, erased %d, found %d, sum %d, probes %d", stored, erased, found, sum, probes);

    chain_reset();
    unsigned state = (unsigned)arg * 77u + 1u;
    int ops = 0, misses = 0;
    for (int round = 0; round < 2000; round++) {
        unsigned r = next_random(&state);
        int key = (int)(r % 400) - 200;
        /* The top three bits choose the action: three values in eight insert, two erase and three
           look up. Stored values are masked to 16 bits and never negative, so -1 can mean missing. */
        switch (r >> 29) {
        case 0: case 1: case 2:
            ops += chain_put(key, (int)(r >> 8) & 0xFFFF);
            break;
        case 3: case 4:
            ops += chain_erase(key);
            break;
        default:
            if (chain_get(key, -1) < 0)
                misses++;
            else
                sum ^= chain_get(key, 0) << (key & 7);
        }
    }
    int live = 0;
    for (int b = 0; b < 64; b++)
        for (Node *n = buckets[b]; n; n = n->next)
            live++;
    int free_count = 0;
    for (Node *n = free_list; n; n = n->next)
        free_count++;
    say("chain: %d changes, %d misses, %d live + %d free = 300", ops, misses, live, free_count);
    return sum + ops * 31 + misses;
}
