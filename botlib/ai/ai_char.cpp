// Bot characters.
#include "botlib/ai/ai_char.h"

#include <string.h>

#include "botlib/script/script.h"

// Keeps loaded bot characters in a table whose index is the handle, and answers typed queries for
// their numbered characteristics. A load clamps the skill and takes the character from the cache
// or the file, with the default character as fallback and as filler for unset values; a skill
// between the fixed levels 1, 4 and 5 is mixed from its two neighbours. Use counts protect
// characters from eviction, and a released one normally stays cached with its release time until
// its slot is needed. Slot 0 stays empty because handle 0 means failure.
static BotCharacter *botCharacters[MAX_CLIENTS_CHARACTERS + 1];

// The copy belongs to the characteristic that stores it and is released by
// BotCharacterFreeCharacteristics.
static char *BotCharacterCopyString(const char *text) {
    int length = (int)strlen(text);
    char *copy = (char *)BotMemAlloc(length + 1);
    memcpy(copy, text, (size_t)length + 1);
    return copy;
}

// The kind is reset after a string is freed, so a second call on the same character finds nothing
// left to free.
static void BotCharacterFreeCharacteristics(BotCharacter *ch) {
    for (int i = 0; i < MAX_CHARACTERISTICS; i++) {
        if (ch->c[i].kind == CT_STRING)
            BotMemFree(ch->c[i].value.string);
        ch->c[i].kind = CT_NONE;
    }
}

// Does not look at the use count: eviction and BotCharacterFree check it beforehand, while
// shutdown frees regardless. An empty slot is accepted, which lets shutdown walk the whole table.
static void BotCharacterFreeHandle(int handle) {
    BotCharacter *ch = botCharacters[handle];
    if (!ch)
        return;
    BotCharacterFreeCharacteristics(ch);
    BotMemFree(ch);
    botCharacters[handle] = nullptr;
}

BotCharacter *BotCharacterFromHandle(int handle) {
    if (handle <= 0 || handle > MAX_CLIENTS_CHARACTERS) {
        botImport.Print(BOTLIB_PRINT_FATAL, "character handle %d out of range\n", handle);
        return nullptr;
    }
    if (!botCharacters[handle]) {
        botImport.Print(BOTLIB_PRINT_FATAL, "invalid character %d\n", handle);
        return nullptr;
    }
    return botCharacters[handle];
}

static void BotCharacterDump(const BotCharacter *ch) {
    BotLogPrintf("%s\n", ch->fileName);
    BotLogPrintf("skill %.1f\n", ch->skill);
    BotLogPrintf("{\n");
    for (int i = 0; i < MAX_CHARACTERISTICS; i++) {
        switch (ch->c[i].kind) {
        case CT_FLOAT: BotLogPrintf(" %4d %f\n", i, ch->c[i].value.number); break;
        case CT_STRING: BotLogPrintf(" %4d %s\n", i, ch->c[i].value.string); break;
        case CT_INTEGER: BotLogPrintf(" %4d %d\n", i, ch->c[i].value.integer); break;
        default: break;
        }
    }
    BotLogPrintf("}\n");
}

// Reads the block of the skill (any block for a negative skill).
static BotCharacter *BotCharacterReadFile(const char *fileName, int skill) {
    PC_SetScriptFolder("botfiles");
    PrecompilerSource *source = PC_OpenSourceFile(fileName);
    if (!source) {
        botImport.Print(BOTLIB_PRINT_ERROR, "counldn't load %s\n", fileName);
        return nullptr;
    }
    // Cleared memory matters here: it makes the kinds CT_NONE, which the duplicate check and the
    // cleanup after a failure both read.
    BotCharacter *ch = (BotCharacter *)BotMemAllocCleared((int)sizeof(BotCharacter));
    Y_strncpyz(ch->fileName, fileName, sizeof(ch->fileName));
    ScriptToken token;
    while (PC_NextToken(source, &token)) {
        if (strcmp(token.text, "skill")) {
            PC_SourceError(source, "unknown definition %s", token.text);
            goto fail;
        }
        if (!PC_ExpectType(source, TOKEN_NUMBER, 0, &token))
            goto fail;
        int blockSkill = (int)token.intValue;
        if (!PC_ExpectText(source, "{"))
            goto fail;
        // A block of another skill is skipped by counting braces. Depth starts at 1 for the brace
        // already read, an inner one raises it, and the loop ends when the matching brace brings
        // it back to 0. A file that ends inside the skipped block fails the read.
        if (skill >= 0 && blockSkill != skill) {
            int depth = 1;
            while (depth > 0) {
                if (!PC_NextToken(source, &token))
                    goto fail;
                if (!strcmp(token.text, "{"))
                    depth++;
                else if (!strcmp(token.text, "}"))
                    depth--;
            }
            continue;
        }
        ch->skill = (float)blockSkill;
        while (PC_NextToken(source, &token)) {
            if (!strcmp(token.text, "}"))
                break;
            if (token.type != TOKEN_NUMBER || !(token.subtype & NUMBER_INTEGER)) {
                PC_SourceError(source, "expected integer index, found %s", token.text);
                goto fail;
            }
            uint32_t index = token.intValue;
            if (index >= (uint32_t)MAX_CHARACTERISTICS) {
                PC_SourceError(source, "characteristic index out of range [0, %d]", MAX_CHARACTERISTICS);
                goto fail;
            }
            // Refusing a second value for an index also keeps a string already stored there from
            // being overwritten and lost.
            if (ch->c[index].kind != CT_NONE) {
                PC_SourceError(source, "characteristic %d already initialized", (int)index);
                goto fail;
            }
            if (!PC_ExpectAny(source, &token))
                goto fail;
            if (token.type == TOKEN_NUMBER) {
                // The way a number is written decides its kind: 5 becomes an integer and 5.0 a
                // float. That matters later, since interpolation mixes floats but takes integers
                // unchanged from the lower level.
                if (token.subtype & NUMBER_FLOAT) {
                    ch->c[index].kind = CT_FLOAT;
                    ch->c[index].value.number = token.floatValue;
                } else {
                    ch->c[index].kind = CT_INTEGER;
                    ch->c[index].value.integer = (int32_t)token.intValue;
                }
            } else if (token.type == TOKEN_STRING) {
                BotStripQuotes(token.text);
                ch->c[index].kind = CT_STRING;
                ch->c[index].value.string = BotCharacterCopyString(token.text);
            } else {
                PC_SourceError(source, "expected integer, float or string, found %s", token.text);
                goto fail;
            }
        }
        // The first block that fits ends the reading; blocks after it are not parsed.
        PC_CloseSource(source);
        return ch;
    }
// Reached on a parse error and also when the file ends without the wanted skill. Callers get null
// in both cases and go on to their next fallback.
fail:
    PC_CloseSource(source);
    BotCharacterFreeCharacteristics(ch);
    BotMemFree(ch);
    return nullptr;
}

static int BotCharacterFindCached(const char *fileName, float skill, int anySkill) {
    for (int h = 1; h <= MAX_CLIENTS_CHARACTERS; h++) {
        BotCharacter *ch = botCharacters[h];
        if (!ch || strcmp(ch->fileName, fileName))
            continue;
        float d = ch->skill - skill;
        if (anySkill || (d < 0.01f && d > -0.01f))
            return h;
    }
    return 0;
}

// Frees the unused character that was released longest ago: with ages of 500 and 9000 milliseconds
// the second one goes. Returns 0 when the whole table is in use.
static int BotCharacterEvict(void) {
    int now = botImport.ElapsedMilliseconds();
    int best = 0;
    int bestAge = 0;
    for (int h = 1; h <= MAX_CLIENTS_CHARACTERS; h++) {
        BotCharacter *ch = botCharacters[h];
        if (!ch || ch->useCount > 0)
            continue;
        int age = now - ch->releaseTime;
        // Testing best first accepts the first candidate even when its age is 0.
        if (!best || age > bestAge) {
            best = h;
            bestAge = age;
        }
    }
    if (best)
        BotCharacterFreeHandle(best);
    return best;
}

// Empty slots are preferred, so cached characters are given up only when the table is full.
static int BotCharacterFreeSlot(void) {
    for (int h = 1; h <= MAX_CLIENTS_CHARACTERS; h++) {
        if (!botCharacters[h])
            return h;
    }
    return BotCharacterEvict();
}

// The format has to agree with asFloat: a floating conversion when it is set, an integer one
// otherwise, followed by the file name.
static int BotCharacterStore(int handle, BotCharacter *ch, const char *format, const char *fileName, int skillInt,
                             float skill, int asFloat) {
    botCharacters[handle] = ch;
    if (asFloat)
        botImport.Print(BOTLIB_PRINT_MESSAGE, format, (double)skill, fileName);
    else
        botImport.Print(BOTLIB_PRINT_MESSAGE, format, skillInt, fileName);
    return handle;
}

// Works through fallbacks from best to worst: the file at the wanted skill, the default character
// at that skill, the file at whatever skill it has, then the default at whatever skill it has. The
// cache is asked before the disk at each stage unless reload is set. The use count is left to the
// caller.
static int BotCharacterLoadCached(const char *fileName, float skill, int reload) {
    // Nothing is put into this slot until BotCharacterStore, so a cache hit leaves it empty.
    int handle = BotCharacterFreeSlot();
    if (!handle)
        return 0;
    // Blocks in the files carry whole skills, so the wanted one is rounded: 2.6 plus 0.5 is cut to
    // 3.
    int rounded = (int)(skill + 0.5f);
    BotCharacter *ch;
    int cached;
    if (!reload && (cached = BotCharacterFindCached(fileName, skill, 0))) {
        botImport.Print(BOTLIB_PRINT_MESSAGE, "loaded cached skill %f from %s\n", (double)skill, fileName);
        return cached;
    }
    if ((ch = BotCharacterReadFile(fileName, rounded)))
        return BotCharacterStore(handle, ch, "loaded skill %d from %s\n", fileName, rounded, 0, 0);
    botImport.Print(BOTLIB_PRINT_WARNING, "couldn't find skill %d in %s\n", rounded, fileName);
    if (!reload && (cached = BotCharacterFindCached(DEFAULT_CHARACTER, skill, 0))) {
        botImport.Print(BOTLIB_PRINT_MESSAGE, "loaded cached default skill %d from %s\n", rounded, fileName);
        return cached;
    }
    if ((ch = BotCharacterReadFile(DEFAULT_CHARACTER, rounded)))
        return BotCharacterStore(handle, ch, "loaded default skill %d from %s\n", fileName, rounded, 0, 0);
    // From here on the skill no longer has to fit. The last argument makes the cache search ignore
    // it, and -1 makes the file reader take the first block.
    if (!reload && (cached = BotCharacterFindCached(fileName, skill, 1))) {
        botImport.Print(BOTLIB_PRINT_MESSAGE, "loaded cached skill %f from %s\n", (double)botCharacters[cached]->skill,
                        fileName);
        return cached;
    }
    if ((ch = BotCharacterReadFile(fileName, -1)))
        return BotCharacterStore(handle, ch, "loaded skill %f from %s\n", fileName, 0, ch->skill, 1);
    if (!reload && (cached = BotCharacterFindCached(DEFAULT_CHARACTER, skill, 1))) {
        botImport.Print(BOTLIB_PRINT_MESSAGE, "loaded cached default skill %f from %s\n",
                        (double)botCharacters[cached]->skill, fileName);
        return cached;
    }
    if ((ch = BotCharacterReadFile(DEFAULT_CHARACTER, -1)))
        return BotCharacterStore(handle, ch, "loaded default skill %f from %s\n", fileName, 0, ch->skill, 1);
    botImport.Print(BOTLIB_PRINT_WARNING, "couldn't load any skill from %s\n", fileName);
    return 0;
}

// Unlike BotCharacterFree this keeps the character cached whatever bot_reloadcharacters says, and
// it passes over an empty slot without a message.
static void BotCharacterRelease(int handle) {
    BotCharacter *ch = botCharacters[handle];
    if (!ch)
        return;
    if (ch->useCount > 0)
        ch->useCount--;
    if (ch->useCount == 0)
        ch->releaseTime = botImport.ElapsedMilliseconds();
}

static int BotCharacterLoadSkill(const char *fileName, float skill) {
    // The default character is loaded first and held by a use count, so that finding a slot for
    // the second character cannot evict it before its values are copied.
    int defaultHandle = BotCharacterLoadCached(DEFAULT_CHARACTER, skill, 0);
    if (defaultHandle)
        botCharacters[defaultHandle]->useCount++;
    // Reloading applies to the requested file; the default character above may still come from the
    // cache.
    int handle = BotCharacterLoadCached(fileName, skill, (int)BotLibVarFloatDefault("bot_reloadcharacters", "0"));
    if (handle) {
        botCharacters[handle]->useCount++;
        // Both handles are the same when the file fell back to the default character, and then
        // there is nothing to fill in.
        if (defaultHandle && defaultHandle != handle) {
            BotCharacter *ch = botCharacters[handle];
            BotCharacter *def = botCharacters[defaultHandle];
            for (int i = 0; i < MAX_CHARACTERISTICS; i++) {
                if (ch->c[i].kind != CT_NONE || def->c[i].kind == CT_NONE)
                    continue;
                // The plain copy shares the string pointer for a moment; the duplicate made next
                // gives the character its own string, so either one can be freed without harming
                // the other.
                ch->c[i] = def->c[i];
                if (def->c[i].kind == CT_STRING)
                    ch->c[i].value.string = BotCharacterCopyString(def->c[i].value.string);
            }
        }
    }
    if (defaultHandle)
        BotCharacterRelease(defaultHandle);
    return handle;
}

// Builds a new character from two levels. The callers' use counts on both handles keep them from
// being evicted while the slot is chosen. The result starts with a use count of 0, which
// BotCharacterLoad raises.
static int BotCharacterInterpolate(int handle1, int handle2, float skill) {
    int handle = BotCharacterFreeSlot();
    if (!handle)
        return 0;
    const BotCharacter *a = botCharacters[handle1];
    const BotCharacter *b = botCharacters[handle2];
    if (!a || !b)
        return 0;
    BotCharacter *out = (BotCharacter *)BotMemAllocCleared((int)sizeof(BotCharacter));
    out->skill = skill;
    memcpy(out->fileName, a->fileName, sizeof(out->fileName));
    float span = b->skill - a->skill;
    for (int i = 0; i < MAX_CHARACTERISTICS; i++) {
        const BotCharacteristic &c1 = a->c[i];
        const BotCharacteristic &c2 = b->c[i];
        if (c1.kind == CT_FLOAT) {
            // A float whose partner is unset or a string has nothing to be mixed with and stays
            // unset in the result.
            if (c2.kind != CT_INTEGER && c2.kind != CT_FLOAT)
                continue;
            float f2 = c2.kind == CT_INTEGER ? (float)c2.value.integer : c2.value.number;
            // equal block skills give the first value rather than a division by zero
            float t = span != 0 ? (skill - a->skill) / span : 0;
            out->c[i].kind = CT_FLOAT;
            // Skill 2 between levels 1 and 4 gives t = 1/3, so the values 0.3 and 0.9 become 0.5.
            out->c[i].value.number = c1.value.number + t * (f2 - c1.value.number);
        } else if (c1.kind == CT_INTEGER) {
            // Integers and strings are not mixed: the value of the lower level is taken as it is.
            out->c[i] = c1;
        } else if (c1.kind == CT_STRING) {
            out->c[i].kind = CT_STRING;
            out->c[i].value.string = BotCharacterCopyString(c1.value.string);
        }
    }
    botCharacters[handle] = out;
    return handle;
}

// A returned handle carries one use count for the caller, to be given back through
// BotCharacterFree. Skills outside 1 to 5 are clamped, so 0 loads as 1 and 9 as 5.
int BotCharacterLoad(const char *fileName, float skill) {
    if (!fileName)
        return 0;
    if (skill < 1)
        skill = 1;
    else if (skill > 5)
        skill = 5;
    if (skill == 1 || skill == 4 || skill == 5)
        return BotCharacterLoadSkill(fileName, skill);
    // Finds a mix made earlier for the same file and skill, so its two levels need not be loaded
    // again.
    int cached = BotCharacterFindCached(fileName, skill, 0);
    if (cached) {
        botImport.Print(BOTLIB_PRINT_MESSAGE, "loaded cached skill %f from %s\n", (double)skill, fileName);
        botCharacters[cached]->useCount++;
        return cached;
    }
    // Skill 2.5 is mixed from levels 1 and 4, skill 4.5 from 4 and 5.
    int low = BotCharacterLoadSkill(fileName, skill < 4 ? 1.0f : 4.0f);
    if (!low)
        return 0;
    int high = BotCharacterLoadSkill(fileName, skill < 4 ? 4.0f : 5.0f);
    // The low level already carries its use count, so it can be handed to the caller in place of a
    // mix.
    if (!high)
        return low;
    int handle = BotCharacterInterpolate(low, high, skill);
    // The mix owns copies of what it took, so both levels can be released; they stay cached for
    // the next skill in between.
    BotCharacterRelease(low);
    BotCharacterRelease(high);
    if (!handle)
        return 0;
    botCharacters[handle]->useCount++;
    BotCharacterDump(botCharacters[handle]);
    return handle;
}

void BotCharacterFree(int handle) {
    BotCharacter *ch = BotCharacterFromHandle(handle);
    if (!ch)
        return;
    if (ch->useCount > 0)
        ch->useCount--;
    if (ch->useCount > 0)
        return;
    // With reloading on, the memory goes at once and the next load reads the file again. Otherwise
    // the release time is noted, from which eviction works out the character's age.
    if (BotLibVarFloatDefault("bot_reloadcharacters", "0"))
        BotCharacterFreeHandle(handle);
    else
        ch->releaseTime = botImport.ElapsedMilliseconds();
}

// Common gate of the typed queries: handle, index and an initialized value are checked, with a
// message on failure. The pointer leads into the character and is good until that is freed.
static BotCharacteristic *BotCharacteristicCheck(int handle, int index) {
    BotCharacter *ch = BotCharacterFromHandle(handle);
    if (!ch)
        return nullptr;
    if (index < 0 || index >= MAX_CHARACTERISTICS) {
        botImport.Print(BOTLIB_PRINT_ERROR, "characteristic %d does not exist\n", index);
        return nullptr;
    }
    if (ch->c[index].kind == CT_NONE) {
        botImport.Print(BOTLIB_PRINT_ERROR, "characteristic %d is not initialized\n", index);
        return nullptr;
    }
    return &ch->c[index];
}

float BotCharacteristicFloat(int handle, int index) {
    BotCharacteristic *c = BotCharacteristicCheck(handle, index);
    if (!c)
        return 0;
    if (c->kind == CT_INTEGER)
        return (float)c->value.integer;
    if (c->kind == CT_FLOAT)
        return c->value.number;
    botImport.Print(BOTLIB_PRINT_ERROR, "characteristic %d is not a float\n", index);
    return 0;
}

// A failed lookup gives 0, which is then clamped too: a missing value with bounds 2 and 5 comes
// back as 2. Swapped bounds are refused and give 0.
float BotCharacteristicBoundedFloat(int handle, int index, float minimum, float maximum) {
    if (minimum > maximum) {
        botImport.Print(BOTLIB_PRINT_ERROR, "cannot bound characteristic %d between %f and %f\n", index,
                        (double)minimum, (double)maximum);
        return 0;
    }
    float value = BotCharacteristicFloat(handle, index);
    return value < minimum ? minimum : (value > maximum ? maximum : value);
}

int BotCharacteristicInt(int handle, int index) {
    BotCharacteristic *c = BotCharacteristicCheck(handle, index);
    if (!c)
        return 0;
    if (c->kind == CT_INTEGER)
        return c->value.integer;
    if (c->kind == CT_FLOAT) {
        // As a float, 2147483647.0f is rounded to 2147483648, the first value that does not fit,
        // so the comparison below catches that value as well.
        float f = c->value.number;
        // outside the int range the conversion is undefined: saturate
        if (f >= 2147483647.0f)
            return INT32_MAX;
        if (f <= -2147483648.0f)
            return INT32_MIN;
        // The fraction is cut off toward zero: 3.9 gives 3 and -3.9 gives -3.
        return (int)f;
    }
    botImport.Print(BOTLIB_PRINT_ERROR, "characteristic %d is not an integer\n", index);
    return 0;
}

int BotCharacteristicBoundedInt(int handle, int index, int minimum, int maximum) {
    if (minimum > maximum) {
        botImport.Print(BOTLIB_PRINT_ERROR, "cannot bound characteristic %d between %d and %d\n", index, minimum,
                        maximum);
        return 0;
    }
    int value = BotCharacteristicInt(handle, index);
    return value < minimum ? minimum : (value > maximum ? maximum : value);
}

// The buffer is left untouched when the lookup fails or the value is not a string, so a caller
// should give it a defined content first.
void BotCharacteristicString(int handle, int index, char *buffer, int size) {
    BotCharacteristic *c = BotCharacteristicCheck(handle, index);
    if (!c || !buffer || size < 1)
        return;
    if (c->kind != CT_STRING) {
        botImport.Print(BOTLIB_PRINT_ERROR, "characteristic %d is not a string\n", index);
        return;
    }
    Y_strncpyz(buffer, c->value.string, size);
}

// Frees characters whatever their use counts, so handles given out earlier are invalid afterwards.
void BotShutdownCharacters(void) {
    for (int h = 1; h <= MAX_CLIENTS_CHARACTERS; h++)
        BotCharacterFreeHandle(h);
}

void BotFillCharacterExports(BotLibExportTable *e) {
    e->BotCharacterLoad = BotCharacterLoad;
    e->BotCharacterFree = BotCharacterFree;
    e->BotCharacteristicFloat = BotCharacteristicFloat;
    e->BotCharacteristicBoundedFloat = BotCharacteristicBoundedFloat;
    e->BotCharacteristicInt = BotCharacteristicInt;
    e->BotCharacteristicBoundedInt = BotCharacteristicBoundedInt;
    e->BotCharacteristicString = BotCharacteristicString;
}
