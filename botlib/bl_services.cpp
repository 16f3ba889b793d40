// The bot library's small services: library variables, the optional log file,
// tagged memory over the engine's zone and hunk imports, the 16-bit CRC, and the
// random numbers and clock every module uses.
#include "botlib/bl_local.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "core/sys.h"

// ---------------------------------------------------------------------------
// [SECTION] Library variables: one list, newest first, names without case.

static BotLibVar *botlibVars;

static char *BotLibVarCopyText(const char *text) {
    int length = (int)strlen(text);
    char *copy = (char *)BotMemAlloc(length + 1);
    memcpy(copy, text, (size_t)length + 1);
    return copy;
}

// Digits with at most one point; anything else (signs, exponents) reads as 0.
float BotLibVarParseValue(const char *text) {
    float value = 0;
    float divisor = 1;
    int dot = 0;
    for (; *text; text++) {
        if (*text >= '0' && *text <= '9') {
            int digit = *text - '0';
            if (dot) {
                divisor *= 10;
                value += (float)digit / divisor;
            } else {
                value = (float)((double)value * 10.0 + digit);
            }
        } else if (*text == '.' && !dot) {
            dot = 1;
        } else {
            return 0;
        }
    }
    return value;
}

BotLibVar *BotLibVarFind(const char *name) {
    for (BotLibVar *v = botlibVars; v; v = v->next)
        if (!Y_stricmp(v->name, name))
            return v;
    return nullptr;
}

static BotLibVar *BotLibVarCreate(const char *name, const char *text) {
    BotLibVar *v = (BotLibVar *)BotMemAllocCleared((int)sizeof(BotLibVar));
    v->name = BotLibVarCopyText(name);
    v->string = BotLibVarCopyText(text);
    v->value = BotLibVarParseValue(text);
    v->modified = 1;
    v->next = botlibVars;
    botlibVars = v;
    return v;
}

const char *BotLibVarString(const char *name) {
    BotLibVar *v = BotLibVarFind(name);
    return v && v->string ? v->string : "";
}

float BotLibVarFloat(const char *name) {
    BotLibVar *v = BotLibVarFind(name);
    return v ? v->value : 0;
}

BotLibVar *BotLibVarGetOrCreate(const char *name, const char *defaultText) {
    BotLibVar *v = BotLibVarFind(name);
    return v ? v : BotLibVarCreate(name, defaultText);
}

const char *BotLibVarStringDefault(const char *name, const char *defaultText) {
    BotLibVar *v = BotLibVarGetOrCreate(name, defaultText);
    return v->string ? v->string : "";
}

float BotLibVarFloatDefault(const char *name, const char *defaultText) {
    return BotLibVarGetOrCreate(name, defaultText)->value;
}

void BotLibVarAssign(const char *name, const char *text) {
    BotLibVar *v = BotLibVarFind(name);
    if (!v) {
        BotLibVarCreate(name, text);
        return;
    }
    char *copy = BotLibVarCopyText(text);   // before freeing: text may be the old string
    if (v->string)
        BotMemFree(v->string);
    v->string = copy;
    v->value = BotLibVarParseValue(copy);
    v->modified = 1;
}

void BotLibVarDeAllocAll(void) {
    while (botlibVars) {
        BotLibVar *next = botlibVars->next;
        BotMemFree(botlibVars->name);
        if (botlibVars->string)
            BotMemFree(botlibVars->string);
        BotMemFree(botlibVars);
        botlibVars = next;
    }
}

// ---------------------------------------------------------------------------
// [SECTION] The log: bypasses the file system, truncated on every open.

static struct {
    FILE *file;
    char  name[1024];
} botLog;

void BotLogOpen(const char *fileName) {
    if (!BotLibVarFloatDefault("log", "0"))
        return;
    if (!fileName || !fileName[0]) {
        botImport.Print(BOTLIB_PRINT_MESSAGE, "openlog <filename>\n");
        return;
    }
    if (botLog.file) {
        botImport.Print(BOTLIB_PRINT_ERROR, "log file %s is already opened\n", botLog.name);
        return;
    }
    // Either separator is fine; the name may not climb out of the game folder.
    FILE *file = nullptr;
    if (!FS_IsUnsafePath(fileName))
        file = Sys_OpenFile(FS_MakeOSPath(Cvar_StringValue("fs_homepath"), "", fileName), "wb");
    if (!file) {
        botImport.Print(BOTLIB_PRINT_ERROR, "can't open the log file %s\n", fileName);
        return;
    }
    botLog.file = file;
    Y_strncpyz(botLog.name, fileName, sizeof(botLog.name));
    botImport.Print(BOTLIB_PRINT_MESSAGE, "Opened log %s\n", botLog.name);
}

void BotLogClose(void) {
    if (!botLog.file)
        return;
    if (fclose(botLog.file)) {
        botImport.Print(BOTLIB_PRINT_ERROR, "can't close log file %s\n", botLog.name);
        return;
    }
    botLog.file = nullptr;
    botImport.Print(BOTLIB_PRINT_MESSAGE, "Closed log %s\n", botLog.name);
}

void BotLogShutdown(void) {
    if (botLog.file)
        BotLogClose();
}

void BotLogPrintf(const char *format, ...) {
    if (!botLog.file)
        return;
    va_list args;
    va_start(args, format);
    vfprintf(botLog.file, format, args);
    va_end(args);
    fflush(botLog.file);
}

FILE *BotLogFile(void) {
    return botLog.file;
}

// ---------------------------------------------------------------------------
// [SECTION] Tagged memory.
//
// The tag sits in the last 4 bytes of an 8-byte header, so the address handed
// out keeps the 8-byte alignment of zone and hunk blocks: library records hold
// pointers and doubles, which a 4-byte offset would misalign on 64-bit builds.

constexpr int BOTMEM_HEADER = 8;

static void *BotMemTag(void *block, uint32_t tag) {
    if (!block)
        return nullptr;
    unsigned char *p = (unsigned char *)block + BOTMEM_HEADER;
    memcpy(p - 4, &tag, 4);
    return p;
}

void *BotMemAlloc(int size) {
    if (size < 0 || size > INT_MAX - BOTMEM_HEADER)
        return nullptr;
    return BotMemTag(botImport.GetMemory(size + BOTMEM_HEADER), BOTMEM_ZONE_TAG);
}

void *BotMemAllocCleared(int size) {
    void *p = BotMemAlloc(size);
    if (p)
        memset(p, 0, (size_t)size);
    return p;
}

void *BotMemHunkAlloc(int size) {
    if (size < 0 || size > INT_MAX - BOTMEM_HEADER)
        return nullptr;
    return BotMemTag(botImport.HunkAlloc(size + BOTMEM_HEADER), BOTMEM_HUNK_TAG);
}

void *BotMemHunkAllocCleared(int size) {
    void *p = BotMemHunkAlloc(size);
    if (p)
        memset(p, 0, (size_t)size);
    return p;
}

void BotMemFree(void *block) {
    uint32_t tag;
    memcpy(&tag, (unsigned char *)block - 4, 4);
    if (tag == BOTMEM_ZONE_TAG)
        botImport.FreeMemory((unsigned char *)block - BOTMEM_HEADER);
    // hunk blocks go with the hunk
}

void BotMemPrintUsage(void) {}
void BotMemDumpBlocks(void) {}

// ---------------------------------------------------------------------------
// [SECTION] CRC-16/CCITT-FALSE (route cache files).

struct BotCrcTable {
    uint16_t v[256];
    constexpr BotCrcTable() : v() {
        for (int i = 0; i < 256; i++) {
            uint16_t c = (uint16_t)(i << 8);
            for (int b = 0; b < 8; b++)
                c = (uint16_t)((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
            v[i] = c;
        }
    }
};
static constexpr BotCrcTable botCrcTable;

uint16_t BotCrc16Buffer(const void *data, int length) {
    const unsigned char *p = (const unsigned char *)data;
    uint16_t crc = 0xffff;
    for (int i = 0; i < length; i++)
        crc = (uint16_t)((crc << 8) ^ botCrcTable.v[(crc >> 8) ^ p[i]]);
    return crc;
}

// ---------------------------------------------------------------------------
// [SECTION] Random numbers and the clock.
//
// The AI was written for a 15-bit rand; glibc's reaches 2^31 - 1, which would
// make "rand / 32767" fractions far above 1 and derived indexes run off tables.

int BotLibRandom(void) {
    return rand() & 0x7fff;
}

float BotLibRandomFraction(void) {
    return (float)BotLibRandom() / 32767.0f;
}

// The reachability calculation budgets in 1000 ticks a second; POSIX clock()
// counts a million.
clock_t (*bl_processClock)(void) = clock;

int BotLibClock(void) {
    return (int)((int64_t)bl_processClock() * 1000 / CLOCKS_PER_SEC);
}
