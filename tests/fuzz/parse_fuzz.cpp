// Fuzz entry for the text parser (both tokenizers, the compressor, brace and
// line skipping) and the info-string functions over arbitrary bytes.
#include "core/core.h"
#include "core/parse.h"
#include "core/utils.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Copies the input into one terminated buffer and starts every stage again from that text:
// tokenizing, skipping, compressing, then reading and editing it as an info string. A broken
// length or cursor bound aborts, which ends the run as a finding. Printed output is redirected
// here once and dropped.
static void Fuzz_DropPrint(const char *) {}

constexpr size_t FUZZ_MAX_INPUT = 16384;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static char printBuffer[4096];
    static bool redirected;
    if (!redirected) {
        Com_BeginRedirect(printBuffer, sizeof(printBuffer), Fuzz_DropPrint);
        redirected = true;
    }
    if (size > FUZZ_MAX_INPUT)
        return 0;
    static char text[FUZZ_MAX_INPUT + 1];
    memcpy(text, data, size);
    text[size] = 0;
    // An embedded zero ends the text early: the five bytes "ab", zero, "cd" give a length of 2, so
    // the bounds below use length, not size.
    size_t length = strlen(text);

    Com_BeginParseSession("fuzz");
    const char *p = text;
    for (int i = 0; p && i < 100000; i++) {
        const char *before = p;
        const char *token = Com_ParseTokenExt(&p, (i & 1) != 0);
        // A null cursor is accepted as the end; otherwise it may neither move back nor pass the
        // terminator at text + length.
        if (strlen(token) > MAX_TOKEN_CHARS - 1 || (p && p < before) || (p && p > text + length))
            abort();
    }
    p = text;
    for (int i = 0; i < 100000; i++) {
        const char *token = Com_ParseComplexToken(&p, (i % 3) != 0);
        if (strlen(token) > MAX_TOKEN_CHARS - 1 || p > text + length)
            abort();
        // The end is taken from com_tokenType here, not from a null cursor as in the loop above.
        if (com_tokenType == TT_END_OF_TEXT)
            break;
    }
    p = text;
    Com_SkipBracedSection(&p, 0);
    p = text;
    for (int i = 0; p && *p && i < 100000; i++)
        Com_SkipRestOfLine(&p);

    // Compression rewrites its buffer in place, so it gets a copy; text is still needed for the
    // info strings.
    static char copy[FUZZ_MAX_INPUT + 1];
    memcpy(copy, text, length + 1);
    int compressed = Com_CompressText(copy);
    if (compressed < 0 || (size_t)compressed > length || strlen(copy) != (size_t)compressed)
        abort();

    // info strings: the big form for reading, a plain one for editing
    static char info[BIG_INFO_STRING];
    Y_strncpyz(info, text, sizeof(info));
    char key[MAX_INFO_STRING], value[BIG_INFO_STRING];
    const char *cursor = info;
    for (int i = 0; *cursor && i < BIG_INFO_STRING; i++) {
        cursor = Info_NextPair(cursor, key, sizeof(key), value, sizeof(value));
        Info_ValueForKey(info, key);
    }
    Info_ValueForKey(info, "name");
    Info_ParseToCache(info);
    Info_CachedValue("name");
    Info_PrintPairs(info);
    static char small[MAX_INFO_STRING];
    Y_strncpyz(small, text, sizeof(small));
    Info_SetValueForKey(small, sizeof(small), "name", "player");
    if (strlen(small) >= sizeof(small))
        abort();
    Info_RemoveKey(small, "name");
    Info_SetValueForKey(small, sizeof(small), key[0] ? key : "k", value);
    if (strlen(small) >= sizeof(small))
        abort();
    return 0;
}
