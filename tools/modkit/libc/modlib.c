/* The module C library: string and memory functions, a bounded formatter, qsort and
 * rand, written once for both forms of a module (bytecode through wasm, and native). */
#include "modkit.h"

/* Gives modules the C library routines they need without a host library or any allocation. The
   formatter is layered: modkit_vsnprintf parses the format, turns numbers into text in a small
   local buffer, and sends text through modlib_field and modlib_pad to modlib_put, the one place
   that stores formatted characters and enforces the size. The sort works in place by swapping
   bytes, so it takes elements of any size. The random generator's seed is the only state kept
   between calls. */
size_t strlen(const char *s) {
    size_t n = 0;
    while (s[n])
        n++;
    return n;
}

/* Bytes are compared as unsigned, so characters above 127 sort after ASCII even where char is
   signed. */
int strcmp(const char *a, const char *b) {
    while (*a && *a == *b) {
        a++;
        b++;
    }
    return (unsigned char)*a - (unsigned char)*b;
}

int strncmp(const char *a, const char *b, size_t n) {
    for (; n; n--, a++, b++) {
        if (*a != *b || !*a)
            return (unsigned char)*a - (unsigned char)*b;
    }
    return 0;
}

char *strcpy(char *dest, const char *src) {
    char *d = dest;
    while ((*d++ = *src++))
        ;
    return dest;
}

char *strcat(char *dest, const char *src) {
    strcpy(dest + strlen(dest), src);
    return dest;
}

char *strchr(const char *s, int c) {
    for (;; s++) {
        /* Tested before the end of the text, so searching for 0 returns the terminator's address
           instead of NULL. */
        if (*s == (char)c)
            return (char *)s;
        if (!*s)
            return NULL;
    }
}

int memcmp(const void *a, const void *b, size_t n) {
    const unsigned char *x = a, *y = b;
    for (; n; n--, x++, y++) {
        if (*x != *y)
            return *x - *y;
    }
    return 0;
}

void *memmove(void *dest, const void *src, size_t n) {
    unsigned char *d = dest;
    const unsigned char *s = src;
    /* Overlapping blocks need the right direction: forwards when dest is lower, backwards
       otherwise, so no source byte is overwritten before it is read. */
    if (d < s) {
        while (n--)
            *d++ = *s++;
    } else {
        while (n--)
            d[n] = s[n];
    }
    return dest;
}

/* Skips spaces and tabs, takes one optional sign and stops at the first non-digit: " -12abc" gives
   -12, and text without digits gives 0. */
int atoi(const char *s) {
    int sign = 1, v = 0;
    while (*s == ' ' || *s == '\t')
        s++;
    if (*s == '-' || *s == '+')
        sign = *s++ == '-' ? -1 : 1;
    while (*s >= '0' && *s <= '9')
        v = v * 10 + (*s++ - '0');
    return sign * v;
}

int abs(int x) { return x < 0 ? -x : x; }

float fabsf(float x) { return x < 0 ? -x : x; }

static unsigned modlib_seed = 1;

void srand(unsigned seed) { modlib_seed = seed; }

/* The state wraps at 32 bits and bits 16 to 30 are returned, so results run from 0 to 32767. From
   seed 1 the state becomes 1103527590 and the result is 16838. */
int rand(void) {
    modlib_seed = modlib_seed * 1103515245u + 12345u;
    return (int)((modlib_seed >> 16) & 0x7FFF);
}

/* Insertion sort for short runs, otherwise quicksort on the middle element: no
 * recursion deeper than the log of the count, no allocation. */
static void modlib_swap(char *a, char *b, size_t size) {
    while (size--) {
        char t = *a;
        *a++ = *b;
        *b++ = t;
    }
}

void qsort(void *base, size_t count, size_t size, int (*compare)(const void *, const void *)) {
    char *b = base;
    while (count > 8) {
        size_t i = 0, j = count - 1;
        /* Parks the middle element at the front as the pivot, where it stays until the partition
           is done. */
        modlib_swap(b, b + (count / 2) * size, size);
        for (;;) {
            /* Needs the bound, since all other elements may be smaller than the pivot. The
               downward scan needs none: it stops at the pivot itself, which compares equal at
               index 0. */
            while (++i < count && compare(b + i * size, b) < 0)
                ;
            while (compare(b + j * size, b) > 0)
                j--;
            if (i >= j)
                break;
            modlib_swap(b + i * size, b + j * size, size);
        }
        /* j now marks the last element not greater than the pivot, so this swap puts the pivot in
           its final place, and neither part includes it again. */
        modlib_swap(b, b + j * size, size);
        /* Recursing into the smaller part and looping on the larger one is what keeps the stack
           depth logarithmic. */
        if (j < count - j - 1) {
            qsort(b, j, size, compare);
            b += (j + 1) * size;
            count -= j + 1;
        } else {
            qsort(b + (j + 1) * size, count - j - 1, size, compare);
            count = j;
        }
    }
    /* Finishes runs of up to 8 elements; with a count of 0 or 1 nothing is compared. */
    for (size_t i = 1; i < count; i++) {
        for (size_t k = i; k > 0 && compare(b + (k - 1) * size, b + k * size) > 0; k--)
            modlib_swap(b + (k - 1) * size, b + k * size, size);
    }
}

/* --- formatting ------------------------------------------------------------- */

typedef struct {
    char *buf;
    size_t size;
    /* Counts characters produced, including those that did not fit. */
    size_t len;
} ModlibOut;

static void modlib_put(ModlibOut *o, char c) {
    /* Leaves a byte for the terminator, and adding 1 on the left keeps a size of 0 from wrapping.
       With size 4, "abcdef" stores "abc" while len reaches 6. */
    if (o->len + 1 < o->size)
        o->buf[o->len] = c;
    o->len++;
}

static void modlib_pad(ModlibOut *o, int count, char c) {
    while (count-- > 0)
        modlib_put(o, c);
}

/* Text longer than width is written whole, because modlib_pad ignores a negative count. Padding on
   the right is always spaces, since zeros there would change a number. */
static void modlib_field(ModlibOut *o, const char *text, int len, int width, int left, char pad) {
    if (!left)
        modlib_pad(o, width - len, pad);
    for (int i = 0; i < len; i++)
        modlib_put(o, text[i]);
    if (left)
        modlib_pad(o, width - len, ' ');
}

static int modlib_utoa(char *out, unsigned v, unsigned radix) {
    char tmp[16];
    int n = 0, len = 0;
    /* Digits come out lowest first and are reversed below. The loop runs at least once so that 0
       gives "0"; no terminator is written. */
    do {
        tmp[n++] = "0123456789abcdef"[v % radix];
        v /= radix;
    } while (v);
    while (n)
        out[len++] = tmp[--n];
    return len;
}

static int modlib_ftoa(char *out, float f, int precision) {
    int len = 0;
    union { float f; unsigned u; } bits;
    bits.f = f;
    /* An exponent of all ones marks infinity or NaN, which must be caught before the conversions
       to unsigned below. */
    if ((bits.u & 0x7F800000u) == 0x7F800000u) {
        const char *s = (bits.u & 0x007FFFFFu) ? "nan" : (bits.u & 0x80000000u) ? "-inf" : "inf";
        while (*s)
            out[len++] = *s++;
        return len;
    }
    if (f < 0) {
        out[len++] = '-';
        f = -f;
    }
    if (precision > 7)
        precision = 7;
    float scale = 1;
    for (int i = 0; i < precision; i++)
        scale *= 10;
    unsigned ip, fp;
    /* Scaling first is possible only while the product fits an unsigned. 1.05 with precision 2
       becomes 105, split into 1 and 5; with precision 6 this branch ends near 2147.48. */
    if (f < 2147483648.0f / scale) {
        unsigned whole = (unsigned)(f * scale + 0.5f);
        ip = whole / (unsigned)scale;
        fp = whole % (unsigned)scale;
    } else if (f < 4294967296.0f) {
        /* a float this large has an exact integer part: whole and fraction apart */
        ip = (unsigned)f;
        fp = (unsigned)((f - (float)ip) * scale + 0.5f);
        if (fp >= (unsigned)scale) {
            ip++;
            fp -= (unsigned)scale;
        }
    } else {
        /* past 32 bits: the leading digit and its magnitude */
        int digits = 0;
        /* 5e9 is divided nine times, leaving 5, and prints as 5000000000. No point or fraction
           follows, whatever the precision. The longest result, a sign and 39 digits, fits the
           caller's 64 bytes. */
        while (f >= 10.0f && digits < 38) {
            f /= 10.0f;
            digits++;
        }
        out[len++] = (char)('0' + (int)f);
        while (digits--)
            out[len++] = '0';
        return len;
    }
    len += modlib_utoa(out + len, ip, 10);
    if (precision > 0) {
        char frac[16];
        int n = modlib_utoa(frac, fp, 10);
        out[len++] = '.';
        /* Restores the zeros that the integer conversion drops: a fraction of 5 at precision 2
           must read "05". */
        for (int i = n; i < precision; i++)
            out[len++] = '0';
        for (int i = 0; i < n; i++)
            out[len++] = frac[i];
    }
    return len;
}

int modkit_vsnprintf(char *buf, size_t size, const char *fmt, __builtin_va_list ap) {
    ModlibOut o = {buf, size, 0};
    for (; *fmt; fmt++) {
        if (*fmt != '%') {
            modlib_put(&o, *fmt);
            continue;
        }
        fmt++;
        int left = 0, width = 0, precision = -1;
        char pad = ' ';
        /* Flags are read before the width, so the first 0 in "%08x" selects zero padding and the 8
           is the width. */
        for (; *fmt == '-' || *fmt == '0'; fmt++) {
            if (*fmt == '-')
                left = 1;
            else
                pad = '0';
        }
        for (; *fmt >= '0' && *fmt <= '9'; fmt++)
            width = width * 10 + (*fmt - '0');
        if (*fmt == '.') {
            precision = 0;
            for (fmt++; *fmt >= '0' && *fmt <= '9'; fmt++)
                precision = precision * 10 + (*fmt - '0');
        }
        char tmp[64];
        int len = 0;
        switch (*fmt) {
        case 'd':
        case 'i': {
            int v = __builtin_va_arg(ap, int);
            /* Negating as unsigned also works for the lowest int, whose magnitude 2147483648 does
               not fit an int. */
            unsigned u = v < 0 ? 0u - (unsigned)v : (unsigned)v;
            if (v < 0)
                tmp[len++] = '-';
            len += modlib_utoa(tmp + len, u, 10);
            /* The sign has to precede the zeros: -42 with "%05d" writes '-', then "42" padded to
               4, giving "-0042". */
            if (v < 0 && pad == '0' && !left) {
                modlib_put(&o, '-');
                modlib_field(&o, tmp + 1, len - 1, width - 1, left, pad);
                continue;
            }
            break;
        }
        case 'u':
            len = modlib_utoa(tmp, __builtin_va_arg(ap, unsigned), 10);
            break;
        case 'x':
            len = modlib_utoa(tmp, __builtin_va_arg(ap, unsigned), 16);
            break;
        case 'c':
            tmp[0] = (char)__builtin_va_arg(ap, int);
            len = 1;
            break;
        case 'f': {
            union { int i; float f; } u;
            u.i = __builtin_va_arg(ap, int);
            len = modlib_ftoa(tmp, u.f, precision < 0 ? 6 : precision);
            break;
        }
        case 's': {
            const char *s = __builtin_va_arg(ap, const char *);
            if (!s)
                s = "(null)";
            int n = 0;
            /* With a precision the scan stops there, so the text needs no terminator within that
               many characters. It is written straight from the argument, so tmp does not limit its
               length. */
            while (s[n] && (precision < 0 || n < precision))
                n++;
            modlib_field(&o, s, n, width, left, ' ');
            continue;
        }
        case '%':
            tmp[0] = '%';
            len = 1;
            break;
        case '\0':
            /* A format ending inside a specification steps back, so that the loop's own increment
               lands on the terminator and does not pass it. */
            fmt--;
            continue;
        default:
            /* An unknown letter is printed with its percent sign and takes no argument. */
            tmp[0] = '%';
            tmp[1] = *fmt;
            len = 2;
            break;
        }
        modlib_field(&o, tmp, len, width, left, pad);
    }
    /* With size 0 nothing is written, so buf may then be NULL. Text that was cut ends at the last
       byte. */
    if (size)
        buf[o.len < size ? o.len : size - 1] = '\0';
    return (int)o.len;
}

int snprintf(char *buf, size_t size, const char *fmt, ...) {
    __builtin_va_list ap;
    __builtin_va_start(ap, fmt);
    int n = modkit_vsnprintf(buf, size, fmt, ap);
    __builtin_va_end(ap);
    return n;
}
