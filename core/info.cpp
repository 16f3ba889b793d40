// Info strings: "\key\value" pairs carrying user, server and system settings.
// Keys compare without case; keys and values never hold '\\', '"' or ';'.
#include "core/common_local.h"

#include <string.h>

// Searches and edits the pair text in place, and keeps one parsed copy for repeated lookups.
// Info_SetValueForKey cuts out the old pair with Info_RemoveKey and appends the new one, so a
// changed key moves to the end. Info_CachedValue answers from the string last given to
// Info_ParseToCache. Looked-up values lie in static buffers that later calls overwrite.
constexpr int INFO_CACHE_PAIRS = 343;   // a 1023-character info string holds at most 341 pairs

bool Info_ValidText(const char *text) {
    return !strpbrk(text, "\\\";");
}

// The first key has no terminator of its own inside the info string, so the lengths are settled
// before any character is compared.
static bool KeyEquals(const char *key, int keyLen, const char *wanted, int wantedLen) {
    if (keyLen != wantedLen)
        return false;
    for (int i = 0; i < keyLen; i++)
        if (y_lowerTable[(unsigned char)key[i]] != y_lowerTable[(unsigned char)wanted[i]])
            return false;
    return true;
}

// An absent key and an empty value both give an empty string. The first match wins.
const char *Info_ValueForKey(const char *info, const char *key) {
    static char values[2][BIG_INFO_STRING];
    static int index;
    if (!info || !key || !key[0])
        return "";
    int keyLen = (int)strlen(key);
    const char *s = info;
    if (*s == '\\')
        s++;
    while (*s) {
        const char *k = s;
        while (*s && *s != '\\')
            s++;
        if (!*s)
            return "";   // a key without a value ends the search
        int kl = (int)(s - k);
        s++;
        const char *v = s;
        while (*s && *s != '\\')
            s++;
        if (KeyEquals(k, kl, key, keyLen)) {
            int vl = (int)(s - v);
            if (vl > BIG_INFO_STRING - 1)
                Com_Error(ERROR_DROP, "Info_ValueForKey: oversize infostring");
            // Two buffers take turns, so two results can be used together; a third hit overwrites
            // the first.
            char *out = values[index++ & 1];
            memcpy(out, v, (size_t)vl);
            out[vl] = '\0';
            return out;
        }
        if (*s)
            s++;
    }
    return "";
}

// The returned cursor rests on the next pair's backslash or on the terminator; callers pass it
// back in until it reaches the terminator. Both sizes must be at least 1.
const char *Info_NextPair(const char *cursor, char *key, int keySize, char *value, int valueSize) {
    // Outputs are bounded by their sizes; a longer key or value is cut.
    int n = 0;
    value[0] = '\0';
    if (*cursor == '\\')
        cursor++;
    while (*cursor && *cursor != '\\') {
        if (n < keySize - 1)
            key[n++] = *cursor;
        cursor++;
    }
    key[n] = '\0';
    if (!*cursor)
        return cursor;
    cursor++;
    n = 0;
    while (*cursor && *cursor != '\\') {
        if (n < valueSize - 1)
            value[n++] = *cursor;
        cursor++;
    }
    value[n] = '\0';
    return cursor;
}

// Removes the first match only and returns the number of characters taken out, 0 when none:
// cutting "a" from "\a\1\b\2" moves "\b\2" to the front and returns 4.
int Info_RemoveKey(char *info, const char *key) {
    int keyLen = (int)strlen(key);
    char *s = info;
    while (*s) {
        char *start = s;
        if (*s == '\\')
            s++;
        const char *k = s;
        while (*s && *s != '\\')
            s++;
        int kl = (int)(s - k);
        if (!*s)
            return 0;
        s++;
        while (*s && *s != '\\')
            s++;
        if (KeyEquals(k, kl, key, keyLen)) {
            int removed = (int)(s - start);
            memmove(start, s, strlen(s) + 1);
            return removed;
        }
    }
    return 0;
}

bool Info_SetValueForKey(char *info, int size, const char *key, const char *value) {
    if ((int)strnlen(info, (size_t)size) >= size) {
        Com_Print("^3Info_SetValueForKey(%s): oversize infostring\n", key ? key : "");
        return false;
    }
    if (!key || !key[0] || !Info_ValidText(key)) {
        Com_Print("^3Invalid key name: '%s'\n", key ? key : "");
        return false;
    }
    if (!value) {
        Info_RemoveKey(info, key);
        return true;
    }
    if (!Info_ValidText(value)) {
        Com_Print("^3Invalid value name: '%s'\n", value);
        return false;
    }
    // Going first, the removal frees the old pair's room for the new one; if that still does not
    // fit, the key ends up without a pair.
    Info_RemoveKey(info, key);
    if (!value[0])
        return true;
    int length = (int)strlen(info);
    int pair = (int)strlen(key) + (int)strlen(value) + 2;
    // The pair counts its two backslashes, and one byte must stay for the terminator: with size 16
    // and length 8, a pair of 7 fits and one of 8 is refused.
    if (pair >= size - length) {
        Com_Print("^3Info string length exceeded for key '%s'\n", key);
        return false;
    }
    char *end = info + length;
    *end++ = '\\';
    end = Y_stpcpy(end, key);
    *end++ = '\\';
    Y_stpcpy(end, value);
    return true;
}

static struct {
    char        text[MAX_INFO_STRING];
    const char *keys[INFO_CACHE_PAIRS];
    const char *values[INFO_CACHE_PAIRS];
    int         count;
} infoCache;

void Info_ParseToCache(const char *info) {
    // Bounded here, not by the callers: the text may come from the network.
    infoCache.count = 0;
    int used = 0;
    const char *s = info;
    constexpr int room = (int)sizeof(infoCache.text);
    while (*s && infoCache.count < INFO_CACHE_PAIRS) {
        while (*s == '\\')
            s++;
        if (!*s)
            break;
        const char *part[2] = {nullptr, nullptr};
        // The count grows only after both parts are stored, so a buffer filled by the key leaves
        // no half pair. A key without a value gets an empty one here, while Info_ValueForKey stops
        // there.
        for (int p = 0; p < 2; p++) {
            if (used >= room)
                return;
            char *out = infoCache.text + used;
            part[p] = out;
            while (*s && *s != '\\' && used < room - 1) {
                infoCache.text[used++] = *s++;
            }
            infoCache.text[used++] = '\0';
            if (p == 0 && *s == '\\')
                s++;
            (void)out;
        }
        infoCache.keys[infoCache.count] = part[0];
        infoCache.values[infoCache.count] = part[1];
        infoCache.count++;
        while (*s && *s != '\\')
            s++;   // the rest of a value cut by the buffer
    }
}

const char *Info_CachedValue(const char *key) {
    for (int i = 0; i < infoCache.count; i++)
        if (!Y_stricmp(infoCache.keys[i], key))
            return infoCache.values[i];
    return "";
}
