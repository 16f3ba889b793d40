/* Sorting through function pointers: the library's qsort with several comparators, a
 * merge sort and an insertion sort of our own taking the comparator as an argument. */
#include "gamecode.h"

/* Sorts records and integers through comparator pointers and folds the resulting orders into a
   checksum. The driver runs qsort over one array of players with each comparator in turn, checking
   neighbouring pairs after every pass, then insertion-sorts the same array by time. It goes on to
   merge-sort 600 integers and insertion-sort a sample of them. */
typedef struct {
    char name[12];
    int score;
    float time;
    int team;
} Player;

typedef int (*Compare)(const void *, const void *);

/* Swapping the operands puts high scores first. The subtraction cannot overflow, as scores run
   from -10 to 39. */
static int by_score_desc(const void *a, const void *b) {
    const Player *x = a, *y = b;
    return y->score - x->score;
}
static int by_name(const void *a, const void *b) { return strcmp(((const Player *)a)->name, ((const Player *)b)->name); }
/* Subtracting would not do: a difference of 0.25 becomes 0 when returned as int. */
static int by_time(const void *a, const void *b) {
    float x = ((const Player *)a)->time, y = ((const Player *)b)->time;
    return x < y ? -1 : x > y ? 1 : 0;
}
/* Players equal in both team and score compare as 0, and qsort does not promise any order among
   those. */
static int by_team_then_score(const void *a, const void *b) {
    const Player *x = a, *y = b;
    if (x->team != y->team)
        return x->team - y->team;
    return by_score_desc(a, b);
}
/* Gives 1, 0 or -1 without subtracting the values, so it holds for the whole range of int. */
static int int_compare(const void *a, const void *b) {
    int x = *(const int *)a, y = *(const int *)b;
    return (x > y) - (x < y);
}
static int int_compare_desc(const void *a, const void *b) { return int_compare(b, a); }

/* tmp needs room for n elements. The recursive calls can all share it, because each copies its
   merged result back to v before it returns. */
static void merge_sort(int *v, int *tmp, int n, Compare cmp) {
    if (n < 2)
        return;
    int half = n / 2;
    merge_sort(v, tmp, half, cmp);
    merge_sort(v + half, tmp, n - half, cmp);
    int i = 0, j = half, k = 0;
    while (i < half && j < n)
        tmp[k++] = cmp(&v[j], &v[i]) < 0 ? v[j++] : v[i++];   /* stable: ties keep the left */
    while (i < half)
        tmp[k++] = v[i++];
    while (j < n)
        tmp[k++] = v[j++];
    for (k = 0; k < n; k++)
        v[k] = tmp[k];
}

/* size may be at most 32, the room in hold; a Player takes 24 bytes. Elements move only past
   strictly greater ones, so equal ones keep their order. */
static void insertion_sort(void *base, int n, int size, Compare cmp) {
    char *b = base;
    char hold[32];
    for (int i = 1; i < n; i++) {
        memcpy(hold, b + i * size, (size_t)size);
        int j = i - 1;
        while (j >= 0 && cmp(b + j * size, hold) > 0) {
            memcpy(b + (j + 1) * size, b + j * size, (size_t)size);
            j--;
        }
        memcpy(b + (j + 1) * size, hold, (size_t)size);
    }
}

static unsigned checksum(const Player *p, int n) {
    unsigned sum = 0;
    /* Multiplying the running sum makes the position of each player count, not just the set of
       players. */
    for (int i = 0; i < n; i++)
        sum = sum * 31u + (unsigned)(p[i].score + p[i].name[2] + p[i].team * 7);
    return sum;
}

int sorts_main(int arg) {
    static Player players[24];
    static int values[600], tmp[600];
    static const Compare orders[] = {by_score_desc, by_name, by_time, by_team_then_score};
    unsigned state = (unsigned)arg + 99u;
    for (int i = 0; i < 24; i++) {
        unsigned r = next_random(&state);
        /* The index at the end makes each name unique, so sorting by name has no ties. */
        snprintf(players[i].name, sizeof(players[i].name), "%c%c%c%d", 'a' + (int)(r % 26), 'a' + (int)(r / 26 % 26),
                 'a' + (int)(r / 676 % 26), i);
        players[i].score = (int)(r >> 20) % 50 - 10;
        players[i].time = (float)(r >> 16 & 0xFFF) * 0.25f;
        players[i].team = (int)(r >> 12) & 1;
    }
    unsigned total = 0;
    for (int k = 0; k < 4; k++) {
        /* Each pass starts from the order the previous one left, so the sequence of comparators
           can affect how ties fall. */
        qsort(players, 24, sizeof(Player), orders[k]);
        int ok = 1;
        for (int i = 1; i < 24; i++)
            ok &= orders[k](&players[i - 1], &players[i]) <= 0;
        say("sort %d: first %s (%d), last %s (%d), %s", k, players[0].name, players[0].score, players[23].name,
            players[23].score, ok ? "ordered" : "bad");
        total += checksum(players, 24) * (unsigned)(k + 1);
    }
    insertion_sort(players, 24, sizeof(Player), by_time);
    total += checksum(players, 24);

    for (int i = 0; i < 600; i++)
        values[i] = (int)(next_random(&state) % 2000) - 1000;
    Compare c = (arg & 1) ? int_compare_desc : int_compare;
    merge_sort(values, tmp, 600, c);
    int ok = 1;
    for (int i = 1; i < 600; i++)
        ok &= c(&values[i - 1], &values[i]) <= 0;
    int ints[40];
    /* The sample comes from sorted data. With an odd arg it is already in descending order; with
       an even arg it is ascending, so insertion_sort has to reverse it. */
    for (int i = 0; i < 40; i++)
        ints[i] = values[i * 15];
    insertion_sort(ints, 40, sizeof(int), int_compare_desc);
    say("merge: %d .. %d %s; insertion: %d .. %d", values[0], values[599], ok ? "ordered" : "bad", ints[0], ints[39]);
    return (int)(total + (unsigned)(values[0] * 3 + values[599] + ints[17]));
}
