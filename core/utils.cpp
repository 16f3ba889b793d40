// Wildcards, sorting, calendar time and the info-string listing.
#include "core/utils.h"
#include "core/core.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

// Matches names and paths against wildcard filters, sorts string arrays, reports local time and
// prints backslash-separated key/value strings. Both name matchers run one walker, which leans on
// the case-insensitive search to place the text after a '*'; the path matcher first copies filter
// and path into local buffers with unified separators, then uses the extended form. Sorting
// rearranges the caller's pointers and leaves the strings alone. The pair printer keeps its two
// field buffers between calls, so its calls must not overlap.
constexpr int WILDCARD_RUN_CHARS = 1024;   // a literal run after '*' is searched with at most 1023 characters
constexpr int WILDCARD_PATH_CHARS = 1024;  // whole paths are compared, never cut to a short prefix
constexpr int INFO_PRINT_CHARS = 8192;     // the largest info string the engine keeps

static inline int Util_Lower(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// patternLength must be the pattern's real length: it only limits the start positions, while the
// comparison itself runs to the pattern's terminator. An empty pattern of length 0 matches at the
// start of text.
const char *Com_FindPatternNoCase(const char *text, const char *pattern, int patternLength) {
    if (!text || !pattern)
        return nullptr;
    int textLength = (int)strlen(text);
    if (patternLength > textLength)
        return nullptr;
    for (int start = 0; start <= textLength - patternLength; start++) {
        int i = 0;
        while (pattern[i] && Util_Lower((unsigned char)pattern[i]) == Util_Lower((unsigned char)text[start + i]))
            i++;
        if (!pattern[i])
            return text + start;
    }
    return nullptr;
}

// Both matchers share this walk; the extended form adds sets and prefix matching.
static int Util_Wildcard(const char *filter, const char *name, bool extended) {
    while (*filter) {
        if (*filter == '*') {
            filter++;
            if (!*filter)
                return 1;
            char run[WILDCARD_RUN_CHARS];
            int n = 0;
            // A run that fills the buffer stops here, and its remaining characters are matched as
            // plain literals by later passes.
            while (*filter && *filter != '*' && *filter != '?' && n < WILDCARD_RUN_CHARS - 1)
                run[n++] = *filter++;
            run[n] = 0;
            if (n) {
                // the first occurrence is taken; there is no backtracking
                const char *found = Com_FindPatternNoCase(name, run, n);
                if (!found)
                    return 0;
                // Plain filter "*ab" on "abcab" takes the first "ab", leaves "cab" unmatched and
                // so returns 0.
                name = found + n;
            }
        } else if (*filter == '?') {
            if (!*name)
                return 0;
            filter++;
            name++;
        } else if (extended && *filter == '[') {
            while (*filter == '[')
                filter++;
            if (!*name)
                return 0;
            int c = Util_Lower((unsigned char)*name);
            bool found = false;
            while (*filter && *filter != ']') {
                int lo = Util_Lower((unsigned char)*filter);
                // A '-' forms a range only with an end character before ']', so "[a-c]" accepts
                // 'B' while "[a-]" lists 'a' and '-'.
                if (filter[1] == '-' && filter[2] && filter[2] != ']') {
                    int hi = Util_Lower((unsigned char)filter[2]);
                    if (c >= lo && c <= hi)
                        found = true;
                    filter += 3;
                } else {
                    if (c == lo)
                        found = true;
                    filter++;
                }
            }
            // The scan goes on after a hit so that filter ends up on ']'; an unclosed set fails
            // even if a member matched.
            if (*filter != ']' || !found)
                return 0;
            filter++;
            name++;
        } else {
            // At the end of name this compares against the terminator and fails, so name never
            // steps past it.
            if (Util_Lower((unsigned char)*filter) != Util_Lower((unsigned char)*name))
                return 0;
            filter++;
            name++;
        }
    }
    // With filter "map" and name "maps", the plain form returns 0 for the leftover 's' and the
    // extended form returns 1.
    return extended || !*name;
}

int Com_WildcardMatch(const char *filter, const char *name) { return Util_Wildcard(filter, name, false); }

int Com_WildcardMatchExt(const char *filter, const char *name) { return Util_Wildcard(filter, name, true); }

int Com_HasWildcards(const char *text) { return text && (strchr(text, '*') || strchr(text, '?')); }

static void Util_SlashPath(char *out, const char *in) {
    Y_strncpyz(out, in, WILDCARD_PATH_CHARS);
    for (char *p = out; *p; p++)
        if (*p == ':' || *p == '\\')
            *p = '/';
}

int Com_PathWildcardMatch(const char *filter, const char *path) {
    char f[WILDCARD_PATH_CHARS], p[WILDCARD_PATH_CHARS];
    Util_SlashPath(f, filter);
    Util_SlashPath(p, path);
    return Com_WildcardMatchExt(f, p);
}

static int Util_CompareStrings(const void *a, const void *b) {
    return strcmp(*(char *const *)a, *(char *const *)b);
}

// last is an inclusive index, hence the + 1 for qsort; 0 or less leaves the array untouched.
void Com_SortStrings(char **array, int last) {
    if (last > 0)
        qsort(array, (size_t)last + 1, sizeof(char *), Util_CompareStrings);
}

void Com_SortStringList(char **list, int count, int fast) {
    if (count > 1 && fast) {
        Com_SortStrings(list, count - 1);
        return;
    }
    // Descending on purpose: module listings have always come out in this order.
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (int i = 0; i + 1 < count; i++) {
            const signed char *a = (const signed char *)list[i];
            const signed char *b = (const signed char *)list[i + 1];
            while (*a && *b && *a == *b) {
                a++;
                b++;
            }
            // Strings where one is a prefix of the other count as equal and keep their order. The
            // signed bytes put values from 128 up below ASCII.
            if (*a && *b && *a < *b) {
                char *t = list[i];
                list[i] = list[i + 1];
                list[i + 1] = t;
                swapped = true;
            }
        }
    }
}

void Com_StrncpyOverlapping(char *dest, const char *source, uint32_t count) {
    // The length is measured before anything is written, since the move may overwrite the source's
    // terminator. Zeros go in last for the same reason. A source of count or more characters
    // leaves dest unterminated.
    size_t n = strnlen(source, count);
    memmove(dest, source, n);
    memset(dest + n, 0, count - n);
}

int Com_LocalTime(BrokenDownTime *out) {
    time_t now = time(nullptr);
    if (out) {
        // localtime returns storage shared with later calls, so the fields are copied out at once.
        const struct tm *t = localtime(&now);
        if (t) {
            out->seconds = t->tm_sec;
            out->minutes = t->tm_min;
            out->hours = t->tm_hour;
            out->dayOfMonth = t->tm_mday;
            out->month = t->tm_mon;
            out->year = t->tm_year;
            out->dayOfWeek = t->tm_wday;
            out->dayOfYear = t->tm_yday;
            out->daylightSaving = t->tm_isdst;
        } else {
            memset(out, 0, sizeof(*out));
        }
    }
    return (int)(int64_t)now;
}

// Copies one field up to the next backslash; longer fields are cut, the walk still passes them.
static const char *Util_InfoField(const char *s, char *out, int size) {
    int n = 0;
    while (*s && *s != '\\') {
        if (n < size - 1)
            out[n++] = *s;
        s++;
    }
    out[n] = 0;
    return s;
}

void Info_PrintPairs(const char *info) {
    static char key[INFO_PRINT_CHARS], value[INFO_PRINT_CHARS];
    const char *s = info;
    if (*s == '\\')
        s++;
    while (*s) {
        s = Util_InfoField(s, key, sizeof(key));
        Com_Print("%-20s ", key);
        // A key that ends the string has no value part; "\name\Bob" instead stops at the backslash
        // after "name" and goes on to print "Bob".
        if (!*s) {
            Com_Print("MISSING VALUE\n");
            return;
        }
        s = Util_InfoField(s + 1, value, sizeof(value));
        Com_Print("%s\n", value);
        if (*s)
            s++;
    }
}
