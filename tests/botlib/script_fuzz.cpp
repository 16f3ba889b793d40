// Fuzz entry for the script reader: the bytes are one script, read by the lexer
// alone (flags from the first byte), then as a precompiler source (with the
// fixture tree as its include folder) and as a structure record. Every block
// the reader takes must be given back.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "bl_standin.h"
#include "botlib/bl_local.h"
#include "botlib/script/script.h"

constexpr size_t FUZZ_MAX_INPUT = 65536;
constexpr int FUZZ_MAX_TOKENS = 200000;

static StructFieldDescription fuzzSubFields[] = {
    {"a", 0, FIELD_INT, 0, 0, 0, nullptr},
    {"s", 4, FIELD_STRING, 0, 0, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};
static StructDescription fuzzSub = {4 + MAX_STRUCT_STRING, fuzzSubFields};
static StructFieldDescription fuzzFields[] = {
    {"c", 0, FIELD_CHAR, 0, 0, 0, nullptr},
    {"u", 1, FIELD_CHAR | FIELD_UNSIGNED, 0, 0, 0, nullptr},
    {"i", 4, FIELD_INT | FIELD_BOUNDED, 0, -5, 5, nullptr},
    {"f", 8, FIELD_FLOAT | FIELD_ARRAY, 3, 0, 0, nullptr},
    {"sub", 20, FIELD_STRUCT | FIELD_ARRAY, 2, 0, 0, &fuzzSub},
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};
static StructDescription fuzzRecord = {20 + 2 * (4 + MAX_STRUCT_STRING), fuzzFields};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool bound;
    if (!bound) {
        StandIn_Reset();
        StandIn_Bind();
        bound = true;
    }
    if (size > FUZZ_MAX_INPUT)
        return 0;
    standIn.prints.clear();
    int blocks = standIn.liveBlocks;
    const char *text = (const char *)data;

    BotScript *script = BotScriptLoadMemory(text, (int)size, "fuzz");
    BotScriptSetFlags(script, size ? data[0] & 0xf : 0);
    ScriptToken token;
    for (int i = 0; i < FUZZ_MAX_TOKENS; i++) {
        char *before = script->cursor;
        if (!BotScriptReadToken(script, &token)) {
            if (script->cursor == before)
                break;
            continue;
        }
        if (strlen(token.text) >= (size_t)MAX_TOKEN || script->cursor > script->end)
            abort();
    }
    BotScriptFree(script);

    PC_SetScriptFolder("botfiles");
    PrecompilerSource *source = PC_OpenSourceMemory(text, (int)size, "fuzz");
    for (int i = 0; i < FUZZ_MAX_TOKENS && PC_NextToken(source, &token); i++)
        if (strlen(token.text) >= (size_t)MAX_TOKEN)
            abort();
    PC_CloseSource(source);

    static unsigned char record[20 + 2 * (4 + MAX_STRUCT_STRING)];
    source = PC_OpenSourceMemory(text, (int)size, "fuzz");
    while (BotStructRead(source, &fuzzRecord, record)) {
    }
    PC_CloseSource(source);
    PC_ClearGlobalMacros();

    if (standIn.liveBlocks != blocks || standIn.badFrees)
        abort();
    return 0;
}
