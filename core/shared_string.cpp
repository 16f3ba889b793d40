// Bounded string copy, concatenation and formatting, comparisons, file-name helpers,
// field splitting, CRC-32 and byte order.
#include "core/core.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// [SECTION] tables

static constexpr unsigned char MakeLower(int c) {
    // Folds ASCII letters only; bytes 128 to 255 map to themselves.
    return (unsigned char)((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
}

// Builds a 256-entry byte map at compile time. The FileName form also turns '\' into '/', so both
// spellings of a path hash alike.
template <bool FileName>
static constexpr auto MakeFoldTable() {
    struct Table { unsigned char v[256]; } t{};
    for (int i = 0; i < 256; i++) {
        t.v[i] = MakeLower(i);
        if (FileName && i == '\\')
            t.v[i] = '/';
        if (FileName && i == '.')
            t.v[i] = 0;   // a name's hash ends at its first '.'
    }
    return t;
}

static constexpr auto lowerTable = MakeFoldTable<false>();
static constexpr auto fileNameTable = MakeFoldTable<true>();
// Holds the same values as lowerTable, spelled out as a plain array: each L64 expands to 64
// entries, so four of them cover bytes 0 to 255.
const unsigned char y_lowerTable[256] = {
#define L(i) MakeLower(i)
#define L8(i) L(i), L(i + 1), L(i + 2), L(i + 3), L(i + 4), L(i + 5), L(i + 6), L(i + 7)
#define L64(i) L8(i), L8(i + 8), L8(i + 16), L8(i + 24), L8(i + 32), L8(i + 40), L8(i + 48), L8(i + 56)
    L64(0), L64(64), L64(128), L64(192)
#undef L64
#undef L8
#undef L
};

// [SECTION] copy, concatenation, formatting

void Y_strncpyz(char *dst, const char *src, int size) {
    if (!dst)
        Com_Error(ERROR_FATAL, "Y_strncpyz: NULL dest");
    if (!src)
        Com_Error(ERROR_FATAL, "Y_strncpyz: NULL src");
    if (size < 1)
        Com_Error(ERROR_FATAL, "Y_strncpyz: destsize < 1");
    // The search stops at size - 1, so src needs no terminator within that range. With size 4,
    // "abcdef" gives n = 3 and dst becomes "abc".
    size_t n = strnlen(src, (size_t)size - 1);
    // memmove, so src may overlap dst, as when a string is shifted within its own buffer.
    memmove(dst, src, n);
    dst[n] = '\0';
}

// size is the whole buffer, not the room left. With size 8 and "abcde" in dst, len is 5 and
// Y_strncpyz gets 3, room for two characters and the terminator. Text that does not fit is cut.
void Y_strcat(char *dst, int size, const char *src) {
    int len = (int)strnlen(dst, (size_t)(size > 0 ? size : 0));
    // strnlen returns size when no terminator lies within the buffer, so an unterminated dst ends
    // here, as does a size of 0 or less.
    if (len >= size)
        Com_Error(ERROR_FATAL, "Y_strcat: already overflowed");
    Y_strncpyz(dst + len, src, size - len);
}

// Returns the address of the new terminator, so calls can be chained to append without rescanning.
// There is no bound: dst must hold strlen(src) + 1 bytes and must not overlap src.
char *Y_stpcpy(char *dst, const char *src) {
    size_t n = strlen(src);
    memcpy(dst, src, n + 1);
    return dst + n;
}

// Unlike vsnprintf, a cut result returns size rather than the full length needed, so callers test
// for a return value of at least size. A formatting failure gives an empty string and 0.
int Y_vsnprintf(char *buffer, size_t size, const char *format, va_list args) {
    if (size == 0)
        return 0;
    int len = vsnprintf(buffer, size, format, args);
    if (len < 0) {
        buffer[0] = '\0';
        return 0;
    }
    if ((size_t)len >= size) {
        buffer[size - 1] = '\0';
        return (int)size;
    }
    return len;
}

int Com_sprintf(char *dst, int size, const char *format, ...) {
    static char bigBuffer[COM_SPRINTF_BUFFER];
    if (!dst)
        Com_Error(ERROR_FATAL, "Com_sprintf: NULL dest");
    va_list args;
    va_start(args, format);
    // Formatting goes to bigBuffer first, so dst may itself be one of the arguments.
    int len = vsnprintf(bigBuffer, sizeof(bigBuffer), format, args);
    va_end(args);
    if (len < 0)
        len = 0, bigBuffer[0] = '\0';
    if (len >= (int)sizeof(bigBuffer))
        Com_Error(ERROR_FATAL, "Com_sprintf: overflowed bigbuffer");
    if (size < 1)
        return 0;
    // Too long for dst is only a warning and a cut, while outgrowing bigBuffer above is fatal.
    if (len >= size) {
        Com_Print("^3Com_sprintf: overflow of %i in %i\n", len, size);
        len = size - 1;
    }
    memcpy(dst, bigBuffer, (size_t)len);
    dst[len] = '\0';
    return len;
}

// Two buffers take turns, so two results can be used in one expression; a third call overwrites
// the first.
const char *Com_TempFormat(const char *format, ...) {
    static char buffers[2][COM_SPRINTF_BUFFER];
    static int index;
    char *buf = buffers[index & 1];
    index++;
    va_list args;
    va_start(args, format);
    Y_vsnprintf(buf, sizeof(buffers[0]), format, args);
    va_end(args);
    return buf;
}

// [SECTION] comparisons

int Y_stricmp(const char *a, const char *b) {
    // Null sorts before every string, and two nulls compare equal.
    if (!a)
        return b ? -1 : 0;
    if (!b)
        return 1;
    for (;;) {
        unsigned char c1 = lowerTable.v[(unsigned char)*a++];
        unsigned char c2 = lowerTable.v[(unsigned char)*b++];
        if (c1 != c2)
            return c1 < c2 ? -1 : 1;
        if (!c1)
            return 0;
    }
}

// The fold direction shows with '_' (95): here 'a' becomes 65 and sorts before it, while in
// Y_stricmp 'A' becomes 97 and sorts after it. Bytes from 128 up are negative here and sort before
// ASCII.
int Y_strnicmp(const char *a, const char *b, int n) {
    if (!a)
        return b ? -1 : 0;
    if (!b)
        return 1;
    while (n-- > 0) {
        // Folds to upper case and compares signed, unlike Y_stricmp; callers rely on the order.
        signed char c1 = (signed char)*a++;
        signed char c2 = (signed char)*b++;
        if (c1 >= 'a' && c1 <= 'z')
            c1 = (signed char)(c1 - ('a' - 'A'));
        if (c2 >= 'a' && c2 <= 'z')
            c2 = (signed char)(c2 - ('a' - 'A'));
        if (c1 != c2)
            return c1 < c2 ? -1 : 1;
        if (!c1)
            return 0;
    }
    return 0;
}

// Compares bytes as signed, so 0xE9 (-23) sorts before 'a'; the standard strncmp compares them as
// unsigned and gives the opposite order.
int Y_strncmp(const char *a, const char *b, int n) {
    if (!a)
        return b ? -1 : 0;
    if (!b)
        return 1;
    while (n-- > 0) {
        signed char c1 = (signed char)*a++;
        signed char c2 = (signed char)*b++;
        if (c1 != c2)
            return c1 < c2 ? -1 : 1;
        if (!c1)
            return 0;
    }
    return 0;
}

int Y_streq(const char *a, const char *b) {
    return strcmp(a, b) == 0;
}

const char *Y_stristr(const char *haystack, const char *needle) {
    if (!haystack || !needle)
        return nullptr;
    if (!*needle)
        return haystack;
    for (; *haystack; haystack++) {
        const char *h = haystack;
        const char *n = needle;
        // Needs no test for the end of haystack: its terminator folds to 0, which cannot equal a
        // nonzero *n.
        while (*n && lowerTable.v[(unsigned char)*h] == lowerTable.v[(unsigned char)*n])
            h++, n++;
        if (!*n)
            return haystack;
    }
    return nullptr;
}

int Y_StringEndsWithNoCase(const char *text, const char *suffix) {
    size_t lt = strlen(text), ls = strlen(suffix);
    // The length test must come first, or a suffix longer than text would put the pointer before
    // its start.
    return ls <= lt && Y_stricmp(text + lt - ls, suffix) == 0;
}

// [SECTION] in-place edits and character tests

char *Y_strlwr(char *text) {
    for (char *s = text; *s; s++)
        *s = (char)lowerTable.v[(unsigned char)*s];
    return text;
}

char *Y_strupr(char *text) {
    for (char *s = text; *s; s++)
        if (*s >= 'a' && *s <= 'z')
            *s = (char)(*s - ('a' - 'A'));
    return text;
}

int Y_IsPrint(int c) { return c >= 0x20 && c <= 0x7e; }
int Y_IsLower(int c) { return c >= 'a' && c <= 'z'; }
int Y_IsUpper(int c) { return c >= 'A' && c <= 'Z'; }
int Y_IsAlpha(int c) { return Y_IsLower(c) || Y_IsUpper(c); }

// Drops '^' pairs and unprintable bytes in place. In "^^1a" the first '^' is followed by another
// and is kept, then "^1" is dropped, leaving "^a".
char *Y_CleanString(char *text) {
    char *d = text;
    const char *s = text;
    while (*s) {
        if (s[0] == '^' && s[1] && s[1] != '^') {
            s += 2;
            continue;
        }
        signed char c = (signed char)*s;
        if (c >= 0x20 && c <= 0x7e)
            *d++ = *s;
        s++;
    }
    *d = '\0';
    return text;
}

// Skips the same '^' pairs as Y_CleanString, so "^1Red" counts 3, but it counts unprintable bytes,
// which Y_CleanString drops.
int Y_PrintStrlen(const char *text) {
    int len = 0;
    while (*text) {
        if (text[0] == '^' && text[1] && text[1] != '^') {
            text += 2;
            continue;
        }
        text++;
        len++;
    }
    return len;
}

int Y_CountChar(const char *text, char c) {
    int count = 0;
    for (; *text; text++)
        if (*text == c)
            count++;
    return count;
}

// Stops at the first replacement that would not fit and keeps those already made. With 10
// characters in a 12-byte buffer, replacing one character by two works once (10 + 1 + 1 = 12); the
// next would need 13.
int Y_ReplaceAll(const char *pattern, const char *replacement, char *buffer, int size) {
    int patLen = (int)strlen(pattern);
    int repLen = (int)strlen(replacement);
    if (patLen == 0)
        return 0;
    int count = 0;
    int textLen = (int)strlen(buffer);
    char *s = buffer;
    while ((s = strstr(s, pattern)) != nullptr) {
        int tail = textLen - (int)(s - buffer) - patLen;   // characters after the pattern
        if (repLen > patLen) {
            if (textLen + (repLen - patLen) + 1 > size)
                break;
        }
        // The extra byte moves the terminator along with the tail.
        memmove(s + repLen, s + patLen, (size_t)tail + 1);
        memcpy(s, replacement, (size_t)repLen);
        textLen += repLen - patLen;
        // Steps over the inserted text, so a replacement that contains the pattern is not matched
        // again.
        s += repLen;
        count++;
    }
    return count;
}

void Y_TruncateMiddle(char *out, const char *text) {
    constexpr int OUT_SIZE = 64;
    size_t len = strlen(text);
    if (len <= (size_t)OUT_SIZE) {
        Y_strncpyz(out, text, OUT_SIZE);
        return;
    }
    // Keeps both ends of a text of 65 characters or more: 28 + 5 + 29 = 62 characters, with the
    // terminator at index 62.
    memcpy(out, text, 28);
    memcpy(out + 28, " ... ", 5);
    memcpy(out + 33, text + len - 29, 29);
    out[62] = '\0';
}

const char *Y_SkipChars(const char *text, const char *set) {
    if (!text)
        return nullptr;
    // *text is tested first because strchr also finds the terminator of set, which would carry the
    // loop past the end.
    while (*text && strchr(set, *text))
        text++;
    return text;
}

// Returns the position after count runs of separators: "a  b c" with count 2 and a space gives
// "c". A leading run counts too. With fewer runs the original text comes back, not its end.
const char *Y_SkipTokens(const char *text, int count, const char *separators) {
    if (count <= 0)
        return text;
    const char *p = text;
    int fields = 0;
    while (*p) {
        if (strchr(separators, *p)) {
            while (*p && strchr(separators, *p))
                p++;
            if (++fields == count)
                return p;
            continue;
        }
        p++;
    }
    return text;
}

// Cuts text in place and points fields into it, so text must outlive them. "a, b,,c" with ','
// gives "a", "b", "" and "c"; blanks before a field are skipped, those after it stay.
int Y_SplitString(char *text, char **fields, int maxFields, char separator) {
    int count = 0;
    char *p = text;
    // A control-character separator such as a tab is itself a blank, so trimming would swallow it
    // and lose empty fields.
    bool trim = (unsigned char)separator >= 32;
    if (maxFields <= 0)
        return 0;
    for (;;) {
        if (trim)
            while (*p && (signed char)*p <= 32)
                p++;
        if (!*p)
            break;   // an empty last field is not counted
        fields[count++] = p;
        while (*p && *p != separator)
            p++;
        if (!*p)
            break;
        *p++ = '\0';
        if (count == maxFields) {
            *p = '\0';   // the rest is dropped
            break;
        }
    }
    // Unused entries point at an empty string at the end of the text, so callers may read all
    // maxFields entries.
    for (int i = count; i < maxFields; i++)
        fields[i] = p + strlen(p);
    return count;
}

int Y_IsNumeric(const char *text) {
    if (!text || !*text)
        return 0;
    char *end;
    // strtod skips leading blanks and takes exponents, so " 12" and "1e3" pass, while "12 " fails
    // on the character left over.
    strtod(text, &end);
    return *end == '\0';
}

int Y_IsIntegral(float value) {
    // Outside int range the conversion is undefined; such values are not integral here.
    if (!(value > -2147483648.0f && value < 2147483648.0f))
        return 0;
    return (float)(int)value == value;
}

// Note the order: the value comes last. A NaN fails both comparisons and returns maximum.
float Y_ClampFloat(float minimum, float maximum, float value) {
    if (value < minimum)
        return minimum;
    return value < maximum ? value : maximum;
}

// The "0x" prefix is required. For "0x1F" value goes 1, then 1 * 16 + 15 = 31.
int Y_HexToInt(const char *text) {
    if (!text || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return -1;
    unsigned value = 0;
    for (const char *s = text + 2; *s; s++) {
        int d;
        if (*s >= '0' && *s <= '9')
            d = *s - '0';
        else if (*s >= 'a' && *s <= 'f')
            d = *s - 'a' + 10;
        else if (*s >= 'A' && *s <= 'F')
            d = *s - 'A' + 10;
        else
            return -1;
        value = value * 16 + (unsigned)d;
    }
    return (int)value;
}

// [SECTION] file names

const char *Y_SkipPath(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

static const char *ExtensionDot(const char *name) {
    const char *dot = strrchr(name, '.');
    const char *slash = strrchr(name, '/');
    // A dot before the last slash belongs to a directory, so "maps.v2/arena" has no extension.
    if (!dot || (slash && slash > dot))
        return nullptr;
    return dot;
}

const char *Y_GetExtension(const char *name) {
    const char *dot = ExtensionDot(name);
    return dot ? dot + 1 : "";
}

void Y_StripExtension(const char *in, char *out, int size) {
    const char *dot = ExtensionDot(in);
    int len = dot ? (int)(dot - in) : (int)strlen(in);
    if (len > size - 1)
        len = size - 1;
    if (len < 0)
        return;
    // memmove lets out be the same buffer as in.
    memmove(out, in, (size_t)len);
    out[len] = '\0';
}

void Y_DefaultExtension(char *path, int size, const char *extension) {
    if (*Y_GetExtension(path))
        return;
    // Nothing inserts a dot, so extension must bring its own, as in ".cfg".
    Y_strcat(path, size, extension);
}

// size must be a power of two, because the result is masked with size - 1; 0 returns the full
// hash. For "ab", 97 * 101 + 98 = 9895, the shifts make it 9902, and size 256 gives 174.
uint32_t Y_HashFileName(const char *name, int size) {
    uint32_t h = 0;
    for (const unsigned char *s = (const unsigned char *)name;; s++) {
        unsigned char v = fileNameTable.v[*s];
        if (!v)
            break;
        h = h * 101 + v;
    }
    h = h ^ (h >> 10) ^ (h >> 20);
    if (size == 0)
        return h;
    return h & (uint32_t)(size - 1);
}

// [SECTION] CRC-32 and byte order

// Eight bytes a step (slicing by 8): a module's whole image is summed on every load.
uint32_t Y_Crc32(const void *data, size_t length) {
    static uint32_t table[8][256];
    static bool built;
    if (!built) {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[0][i] = c;
        }
        // table[t][i] is the effect of byte i followed by t zero bytes, which lets one step
        // combine eight separate lookups.
        for (int t = 1; t < 8; t++)
            for (int i = 0; i < 256; i++)
                table[t][i] = (table[t - 1][i] >> 8) ^ table[0][table[t - 1][i] & 0xff];
        built = true;
    }
    if (length == 0)
        return 0;
    uint32_t crc = 0xFFFFFFFFu;
    const unsigned char *p = (const unsigned char *)data;
    for (; length >= 8; p += 8, length -= 8) {
        // The running crc affects only the first four bytes. Building the words by shifts gives
        // the same sum on either byte order and needs no alignment.
        uint32_t a = crc ^ ((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
        uint32_t b = (uint32_t)p[4] | (uint32_t)p[5] << 8 | (uint32_t)p[6] << 16 | (uint32_t)p[7] << 24;
        // Earlier bytes have more bytes after them in the step, so the first uses table 7 and the
        // last table 0.
        crc = table[7][a & 0xff] ^ table[6][(a >> 8) & 0xff] ^ table[5][(a >> 16) & 0xff] ^ table[4][a >> 24] ^
              table[3][b & 0xff] ^ table[2][(b >> 8) & 0xff] ^ table[1][(b >> 16) & 0xff] ^ table[0][b >> 24];
    }
    for (; length; p++, length--)
        crc = table[0][(crc ^ *p) & 0xff] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Swaps the low two bytes and carries the upper half over unchanged: 0x1234 becomes 0x3412.
int Y_SwapShort(int value) {
    unsigned v = (unsigned)value;
    return (int)((v & 0xffff0000u) | ((v & 0xff) << 8) | ((v >> 8) & 0xff));
}

int32_t Y_SwapLong(int32_t value) {
    uint32_t v = (uint32_t)value;
    return (int32_t)((v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24));
}

int64_t Y_SwapLong64(int64_t value) {
    uint64_t v = (uint64_t)value;
    uint64_t r = 0;
    // The lowest byte is taken first and shifted up by each later pass, so it ends on top.
    for (int i = 0; i < 8; i++)
        r = (r << 8) | ((v >> (8 * i)) & 0xff);
    return (int64_t)r;
}

float Y_SwapFloat(float value) {
    int32_t i;
    // memcpy moves the bits without converting the number or breaking aliasing rules.
    memcpy(&i, &value, 4);
    i = Y_SwapLong(i);
    memcpy(&value, &i, 4);
    return value;
}

// Works by bytes, so neither pointer needs alignment. The buffers must not overlap: with dst equal
// to src, the first store would destroy the byte the second reads.
void Y_CopyShortSwap(void *dst, const void *src) {
    const unsigned char *s = (const unsigned char *)src;
    unsigned char *d = (unsigned char *)dst;
    d[0] = s[1];
    d[1] = s[0];
}

// Reverses four bytes under the same no-overlap rule as Y_CopyShortSwap: 11 22 33 44 is stored as
// 44 33 22 11.
void Y_CopyLongSwap(void *dst, const void *src) {
    const unsigned char *s = (const unsigned char *)src;
    unsigned char *d = (unsigned char *)dst;
    d[0] = s[3];
    d[1] = s[2];
    d[2] = s[1];
    d[3] = s[0];
}
