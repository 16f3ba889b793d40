// Fuzzy weights: the weight-file reader, the configuration cache, ratings,
// mutation, interbreeding, scaling, and the ranking selection for breeding.
//
// [SECTION] Reading: BotWeightReadValue, BotWeightReadReturn, BotWeightReadSwitch, BotWeightLoadConfig
// [SECTION] Ratings: BotFuzzyWeight, BotFuzzyWeightUndecided
// [SECTION] Changing weights: evolve, interbreed, scale
// [SECTION] Genetic selection
#include "botlib/ai/ai_weights.h"

#include <string.h>

#include "botlib/script/script.h"

// Nested switches read recursively; a hostile file must not run the stack out.
constexpr int MAX_SWITCH_DEPTH = 32;

// Reads weight files into trees of switch cases, rates a weight by walking its tree against an
// inventory array, and changes the balance leaves of loaded trees. A WeightConfig owns its names
// and trees; next links the cases of one switch, and child leads to a nested switch. With caching
// on, this table owns the loaded configurations and a repeated load returns the same pointer, so
// evolving or scaling one is seen by each of its holders. The genetic selection works on plain
// rank arrays and touches no configuration.
static WeightConfig *weightFileList[MAX_WEIGHT_FILES];

// ---------------------------------------------------------------------------
// [SECTION] Reading

static void BotWeightFreeSeparators(FuzzySeparator *fs) {
    while (fs) {
        // The link must be read before fs is freed. Recursion is spent on children alone, so stack
        // use follows nesting and not the number of cases.
        FuzzySeparator *next = fs->next;
        if (fs->child)
            BotWeightFreeSeparators(fs->child);
        BotMemFree(fs);
        fs = next;
    }
}

// Releases trees and names but not config itself, which the callers free afterwards. It also
// serves half-read configurations: entries start zeroed, and a null firstSeparator ends the
// separator walk at once.
static void BotWeightFreeWeights(WeightConfig *config) {
    for (int i = 0; i < config->weightCount; i++) {
        BotWeightFreeSeparators(config->weights[i].firstSeparator);
        if (config->weights[i].name)
            BotMemFree(config->weights[i].name);
    }
}

static int BotWeightReadValue(PrecompilerSource *source, float *value) {
    ScriptToken token;
    int negative = 0;
    if (!PC_ExpectAny(source, &token))
        return 0;
    // The minus sign is a token of its own. The number after it is still read and checked, so "-5"
    // consumes both tokens, warns and stores 0, and loading goes on.
    if (!strcmp(token.text, "-")) {
        PC_SourceWarning(source, "negative value set to zero");
        negative = 1;
        if (!PC_ExpectAny(source, &token)) {
            PC_SourceError(source, "Missing return value");
            return 0;
        }
    }
    if (token.type != TOKEN_NUMBER) {
        PC_SourceError(source, "invalid return value %s", token.text);
        return 0;
    }
    *value = negative ? 0 : token.floatValue;
    return 1;
}

static int BotWeightReadReturn(PrecompilerSource *source, FuzzySeparator *fs) {
    if (PC_AcceptText(source, "balance")) {
        fs->kind = FUZZY_BALANCE;
        if (!PC_ExpectText(source, "(") || !BotWeightReadValue(source, &fs->weight) || !PC_ExpectText(source, ",") ||
            !BotWeightReadValue(source, &fs->minimum) || !PC_ExpectText(source, ",") ||
            !BotWeightReadValue(source, &fs->maximum) || !PC_ExpectText(source, ")"))
            return 0;
    } else {
        fs->kind = FUZZY_CONSTANT;
        if (!BotWeightReadValue(source, &fs->weight))
            return 0;
        // Equal bounds make BotWeightRandomIn return exactly the weight, so the undecided walk
        // needs no test of kind.
        fs->minimum = fs->weight;
        fs->maximum = fs->weight;
    }
    return PC_ExpectText(source, ";");
}

static FuzzySeparator *BotWeightNewSeparator(int index, int value) {
    // The reader relies on cleared memory: child and next are null, kind is FUZZY_CONSTANT and the
    // weights are 0 until something is read.
    FuzzySeparator *fs = (FuzzySeparator *)BotMemAllocCleared((int)sizeof(FuzzySeparator));
    fs->index = index;
    fs->value = value;
    return fs;
}

// After "switch": "( index ) { cases }". The first case, or null after an error
// (everything read so far freed).
static FuzzySeparator *BotWeightReadSwitch(PrecompilerSource *source, int depth) {
    ScriptToken token;
    if (depth >= MAX_SWITCH_DEPTH) {
        PC_SourceError(source, "switch nested deeper than %d", MAX_SWITCH_DEPTH);
        return nullptr;
    }
    if (!PC_ExpectText(source, "(") || !PC_ExpectType(source, TOKEN_NUMBER, NUMBER_INTEGER, &token))
        return nullptr;
    // The walk indexes the inventory with this number and does not check it again, so 255 is the
    // highest accepted. The comparison is unsigned, so no test for negative values is needed.
    if (token.intValue >= (uint32_t)MAX_BOT_INVENTORY) {
        PC_SourceError(source, "inventory index %s out of range [0, %d]", token.text, MAX_BOT_INVENTORY - 1);
        return nullptr;
    }
    int index = (int)token.intValue;
    if (!PC_ExpectText(source, ")") || !PC_ExpectText(source, "{"))
        return nullptr;
    FuzzySeparator *first = nullptr, *last = nullptr;
    int foundDefault = 0;
    for (;;) {
        if (!PC_ExpectAny(source, &token))
            goto fail;
        if (!strcmp(token.text, "}"))
            break;
        FuzzySeparator *fs;
        if (!strcmp(token.text, "case")) {
            if (!PC_ExpectType(source, TOKEN_NUMBER, NUMBER_INTEGER, &token))
                goto fail;
            fs = BotWeightNewSeparator(index, (int)token.intValue);
        } else if (!strcmp(token.text, "default")) {
            if (foundDefault) {
                PC_SourceError(source, "switch already has a default");
                goto fail;
            }
            foundDefault = 1;
            fs = BotWeightNewSeparator(index, WEIGHT_DEFAULT_CASE);
        } else {
            PC_SourceError(source, "invalid name %s", token.text);
            goto fail;
        }
        // The case is linked before its body is read, so that a failure further on finds it
        // through first and frees it.
        if (last)
            last->next = fs;
        else
            first = fs;
        last = fs;
        if (!PC_ExpectText(source, ":") || !PC_ExpectAny(source, &token))
            goto fail;
        int braced = 0;
        if (!strcmp(token.text, "{")) {
            braced = 1;
            if (!PC_ExpectAny(source, &token))
                goto fail;
        }
        if (!strcmp(token.text, "return")) {
            if (!BotWeightReadReturn(source, fs))
                goto fail;
        } else if (!strcmp(token.text, "switch")) {
            // On error the nested call has freed its own cases and returns null, so the cleanup
            // below does not meet them a second time.
            fs->child = BotWeightReadSwitch(source, depth + 1);
            if (!fs->child)
                goto fail;
        } else {
            PC_SourceError(source, "invalid name %s", token.text);
            goto fail;
        }
        if (braced && !PC_ExpectText(source, "}"))
            goto fail;
    }
    // A missing default is added with a rating of 0. This also makes an empty switch yield a
    // non-null list, so a null result means an error and nothing else.
    if (!foundDefault) {
        PC_SourceWarning(source, "switch without default");
        FuzzySeparator *fs = BotWeightNewSeparator(index, WEIGHT_DEFAULT_CASE);
        fs->kind = FUZZY_CONSTANT;
        if (last)
            last->next = fs;
        else
            first = fs;
    }
    return first;
fail:
    BotWeightFreeSeparators(first);
    return nullptr;
}

static int BotWeightCaching(void) {
    // Ownership hangs on this answer, which is looked up anew on each call: the table keeps loaded
    // configurations while the variable is 0, otherwise the caller must free them.
    return BotLibVarFloatDefault("bot_reloadcharacters", "0") == 0;
}

WeightConfig *BotWeightLoadConfig(const char *fileName) {
    int slot = -1;
    if (BotWeightCaching()) {
        for (int i = 0; i < MAX_WEIGHT_FILES; i++) {
            if (!weightFileList[i]) {
                if (slot < 0)
                    slot = i;
                continue;
            }
            if (!strcmp(weightFileList[i]->fileName, fileName))
                return weightFileList[i];
        }
        if (slot < 0) {
            botImport.Print(BOTLIB_PRINT_ERROR, "weightFileList was full trying to load %s\n", fileName);
            return nullptr;
        }
    }
    PC_SetScriptFolder("botfiles");
    PrecompilerSource *source = PC_OpenSourceFile(fileName);
    if (!source) {
        botImport.Print(BOTLIB_PRINT_ERROR, "counldn't load %s\n", fileName);
        return nullptr;
    }
    WeightConfig *config = (WeightConfig *)BotMemAllocCleared((int)sizeof(WeightConfig));
    Y_strncpyz(config->fileName, fileName, sizeof(config->fileName));
    ScriptToken token;
    while (PC_NextToken(source, &token)) {
        if (strcmp(token.text, "weight")) {
            PC_SourceError(source, "invalid name %s", token.text);
            goto fail;
        }
        // The 129th weight stops the reading with a warning and the first 128 are kept, whereas a
        // syntax error discards the whole file.
        if (config->weightCount >= MAX_WEIGHTS) {
            PC_SourceWarning(source, "too many fuzzy weights");
            break;
        }
        if (!PC_ExpectType(source, TOKEN_STRING, 0, &token))
            goto fail;
        BotStripQuotes(token.text);
        // The count goes up before the name and tree exist, so the fail path covers this entry
        // too.
        Weight *w = &config->weights[config->weightCount++];
        int length = (int)strlen(token.text);
        w->name = (char *)BotMemAlloc(length + 1);
        memcpy(w->name, token.text, (size_t)length + 1);
        if (!PC_ExpectAny(source, &token))
            goto fail;
        int braced = 0;
        if (!strcmp(token.text, "{")) {
            braced = 1;
            if (!PC_ExpectAny(source, &token))
                goto fail;
        }
        if (!strcmp(token.text, "switch")) {
            w->firstSeparator = BotWeightReadSwitch(source, 0);
            if (!w->firstSeparator)
                goto fail;
        } else if (!strcmp(token.text, "return")) {
            // A weight without a switch becomes a lone default. Index 0 merely gives the walk an
            // element to read: any count below 999999 ends at this separator's weight.
            w->firstSeparator = BotWeightNewSeparator(0, WEIGHT_DEFAULT_CASE);
            if (!BotWeightReadReturn(source, w->firstSeparator))
                goto fail;
        } else {
            PC_SourceError(source, "invalid name %s", token.text);
            goto fail;
        }
        if (braced && !PC_ExpectText(source, "}"))
            goto fail;
    }
    PC_CloseSource(source);
    botImport.Print(BOTLIB_PRINT_MESSAGE, "loaded %s\n", fileName);
    // The table is filled after the whole file was read, so a file that failed is parsed again at
    // the next request.
    if (BotWeightCaching())
        weightFileList[slot] = config;
    return config;
fail:
    BotWeightFreeWeights(config);
    BotMemFree(config);
    PC_CloseSource(source);
    return nullptr;
}

void BotWeightFreeConfig(WeightConfig *config) {
    // With caching on this does nothing, because other holders may have the same pointer;
    // BotWeightShutdown releases the memory.
    if (!config || BotWeightCaching())
        return;
    BotWeightFreeWeights(config);
    BotMemFree(config);
}

void BotWeightShutdown(void) {
    // Frees the entries whatever the caching variable says now, and clears each slot so that a
    // later set-up starts empty. Pointers handed out from the table are dead afterwards.
    for (int i = 0; i < MAX_WEIGHT_FILES; i++) {
        if (weightFileList[i]) {
            BotWeightFreeWeights(weightFileList[i]);
            BotMemFree(weightFileList[i]);
            weightFileList[i] = nullptr;
        }
    }
}

int BotWeightFindIndex(const WeightConfig *config, const char *name) {
    for (int i = 0; i < config->weightCount; i++)
        if (!strcmp(config->weights[i].name, name))
            return i;
    return -1;
}

// ---------------------------------------------------------------------------
// [SECTION] Ratings
//
// Cases are in increasing value order; a value at or above a case interpolates
// toward the following one. Indexes were checked against MAX_BOT_INVENTORY at load.

static float BotWeightRandomIn(const FuzzySeparator *fs) {
    return fs->minimum + BotLibRandomFraction() * (fs->maximum - fs->minimum);
}

// Finds the two neighbouring cases that enclose the inventory count and mixes their ratings,
// rating a case through recursion when it holds a child. Below the first case there is nothing to
// mix, so that case applies alone. With undecided set, the leaves used on these paths give a
// random value from their range instead of their weight.
static float BotFuzzyWeightWalk(const int *inventory, const FuzzySeparator *fs, int undecided) {
    for (;;) {
        int v = inventory[fs->index];
        if (v < fs->value) {
            if (fs->child) {
                fs = fs->child;
                continue;
            }
            return undecided ? BotWeightRandomIn(fs) : fs->weight;
        }
        if (!fs->next)
            return fs->weight;
        if (v < fs->next->value) {
            float w1, w2;
            if (fs->child)
                w1 = BotFuzzyWeightWalk(inventory, fs->child, undecided);
            else
                w1 = undecided ? BotWeightRandomIn(fs) : fs->weight;
            if (fs->next->child)
                w2 = BotFuzzyWeightWalk(inventory, fs->next->child, undecided);
            else
                w2 = undecided ? BotWeightRandomIn(fs->next) : fs->next->weight;
            // The default is not a point to blend toward: its rating applies unmixed from the last
            // case's value upward. With case 5 rated 10 and the default 50, a count of 4 gives 10
            // and a count of 5 gives 50.
            if (fs->next->value == WEIGHT_DEFAULT_CASE)
                return w2;
            // Here v is at least fs->value and below the next value, so the divisor is above zero.
            // Cases 10 and 20 rated 20 and 40 give f = 0.5 and a rating of 30 at a count of 15.
            float f = (float)(v - fs->value) / (float)(fs->next->value - fs->value);
            return (1 - f) * w1 + f * w2;
        }
        fs = fs->next;
    }
}

float BotFuzzyWeight(const int *inventory, const WeightConfig *config, int index) {
    // An index out of range, such as the -1 from BotWeightFindIndex, rates 0 without reading the
    // inventory. Otherwise the array must hold MAX_BOT_INVENTORY ints, since tree indexes go up to
    // 255.
    if (index < 0 || index >= config->weightCount || !config->weights[index].firstSeparator)
        return 0;
    return BotFuzzyWeightWalk(inventory, config->weights[index].firstSeparator, 0);
}

float BotFuzzyWeightUndecided(const int *inventory, const WeightConfig *config, int index) {
    if (index < 0 || index >= config->weightCount || !config->weights[index].firstSeparator)
        return 0;
    return BotFuzzyWeightWalk(inventory, config->weights[index].firstSeparator, 1);
}

// ---------------------------------------------------------------------------
// [SECTION] Changing weights

static void BotWeightEvolveSeparators(FuzzySeparator *fs) {
    for (; fs; fs = fs->next) {
        if (fs->child) {
            BotWeightEvolveSeparators(fs->child);
        } else if (fs->kind == FUZZY_BALANCE) {
            double range = (double)fs->maximum - fs->minimum;
            // The first draw picks the step size, the second the step. With a range of 15 the
            // usual step is at most 7.5 either way and the rare one 15; weight 10 and a second
            // draw of 0.9 usually give 10 + 0.4 * 15 = 16.
            if (BotLibRandomFraction() < 0.01)
                fs->weight = (float)(fs->weight + (BotLibRandomFraction() - 0.5) * 2 * range);
            else
                fs->weight = (float)(fs->weight + (BotLibRandomFraction() - 0.5) * range);
            // The bounds give way to the weight: a weight of 25 over a maximum of 20 raises the
            // maximum to 25, and the wider range makes later steps larger. Equal bounds mean a
            // range of 0, so such a leaf stays put.
            if (fs->weight < fs->minimum)
                fs->minimum = fs->weight;
            else if (fs->weight > fs->maximum)
                fs->maximum = fs->weight;
        }
    }
}

void BotWeightEvolveConfig(WeightConfig *config) {
    for (int i = 0; i < config->weightCount; i++)
        BotWeightEvolveSeparators(config->weights[i].firstSeparator);
}

// 0 when the trees differ; the walk of that weight stops there.
static int BotWeightInterbreedSeparators(FuzzySeparator *fs1, FuzzySeparator *fs2, FuzzySeparator *out) {
    // The three lists advance in step, led by fs1. out must already be a tree of the same shape:
    // it receives the averaged balance weights and keeps its own constants and case values.
    // Averages written before a mismatch stay in out.
    for (; fs1; fs1 = fs1->next, fs2 = fs2->next, out = out->next) {
        if (fs1->child) {
            if (!fs2->child || !out->child) {
                botImport.Print(BOTLIB_PRINT_ERROR, "cannot interbreed weight configs, unequal child\n");
                return 0;
            }
            if (!BotWeightInterbreedSeparators(fs1->child, fs2->child, out->child))
                return 0;
        }
        if (fs1->kind == FUZZY_BALANCE) {
            if (fs2->kind != FUZZY_BALANCE || out->kind != FUZZY_BALANCE) {
                botImport.Print(BOTLIB_PRINT_ERROR, "cannot interbreed weight configs, unequal balance\n");
                return 0;
            }
            out->weight = (fs1->weight + fs2->weight) / 2;
            if (out->weight > out->maximum)
                out->maximum = out->weight;
            if (out->weight < out->minimum)
                out->minimum = out->weight;
        }
        // The loop step follows next in all three lists but the loop tests fs1 alone, so the other
        // two are checked here before they can become null.
        if (fs1->next && (!fs2->next || !out->next)) {
            botImport.Print(BOTLIB_PRINT_ERROR, "cannot interbreed weight configs, unequal next\n");
            return 0;
        }
    }
    return 1;
}

void BotWeightInterbreedConfigs(WeightConfig *config1, WeightConfig *config2, WeightConfig *configOut) {
    if (config1->weightCount != config2->weightCount || config1->weightCount != configOut->weightCount) {
        botImport.Print(BOTLIB_PRINT_ERROR, "cannot interbreed weight configs, unequal numweights\n");
        return;
    }
    // Weights are paired by position, not by name. A mismatch ends the breeding of that weight,
    // and the following ones are still done.
    for (int i = 0; i < config1->weightCount; i++)
        if (config1->weights[i].firstSeparator && config2->weights[i].firstSeparator &&
            configOut->weights[i].firstSeparator)
            BotWeightInterbreedSeparators(config1->weights[i].firstSeparator, config2->weights[i].firstSeparator,
                                          configOut->weights[i].firstSeparator);
}

static void BotWeightScaleSeparators(FuzzySeparator *fs, float fraction) {
    for (; fs; fs = fs->next) {
        if (fs->child) {
            BotWeightScaleSeparators(fs->child, fraction);
        } else if (fs->kind == FUZZY_BALANCE) {
            // The fraction applies to the sum of the bounds, and the result is held between them.
            // For 10 to 30, a fraction of 0.5 gives 20, 0.25 or less gives 10, and 0.75 or more
            // gives 30.
            fs->weight = (fs->maximum + fs->minimum) * fraction;
            if (fs->weight < fs->minimum)
                fs->weight = fs->minimum;
            else if (fs->weight > fs->maximum)
                fs->weight = fs->maximum;
        }
    }
}

void BotWeightScale(WeightConfig *config, const char *name, float fraction) {
    int index = BotWeightFindIndex(config, name);
    if (index < 0)
        return;
    fraction = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
    BotWeightScaleSeparators(config->weights[index].firstSeparator, fraction);
}

static void BotWeightScaleRangeSeparators(FuzzySeparator *fs, float factor) {
    for (; fs; fs = fs->next) {
        if (fs->child) {
            BotWeightScaleRangeSeparators(fs->child, factor);
        } else if (fs->kind == FUZZY_BALANCE) {
            // Both ends move about the middle: for 10 to 30, factor 2 gives 0 to 40, 0.5 gives 15
            // to 25, and 0 puts both at 20. The weight itself is not moved.
            float middle = (fs->minimum + fs->maximum) * 0.5f;
            fs->minimum = middle + (fs->minimum - middle) * factor;
            fs->maximum = middle + (fs->maximum - middle) * factor;
            if (fs->maximum < fs->minimum)
                fs->maximum = fs->minimum;
        }
    }
}

void BotWeightScaleBalanceRange(WeightConfig *config, float factor) {
    factor = factor < 0 ? 0 : factor > 100 ? 100 : factor;
    for (int i = 0; i < config->weightCount; i++)
        BotWeightScaleRangeSeparators(config->weights[i].firstSeparator, factor);
}

// ---------------------------------------------------------------------------
// [SECTION] Genetic selection

int BotGeneticSelection(int count, const float *ranks) {
    if (count <= 0) {
        BotLibRandom();
        return 0;
    }
    float sum = 0;
    for (int i = 0; i < count; i++)
        if (ranks[i] >= 0)
            sum += ranks[i];
    if (sum > 0) {
        for (int i = 0; i < count; i++) {
            if (ranks[i] < 0)
                continue;
            sum -= ranks[i];
            if (sum <= 0)
                return i;
        }
    }
    // With no rank above zero, the search starts at a random index and steps forward, wrapping
    // round, to the first rank that is not negative: for ranks -1, 0, -1 a start at 2 tries 2, 0
    // and 1 and returns 1.
    int index = (int)(BotLibRandomFraction() * (float)count);
    if (index >= count)
        index = 0;
    for (int i = 0; i < count; i++) {
        if (ranks[index] >= 0)
            return index;
        index = (index + 1) % count;
    }
    return 0;
}

int GeneticParentsAndChildSelection(int count, float *ranks, int *parent1, int *parent2, int *child) {
    *parent1 = *parent2 = *child = 0;
    if (count > 256) {
        botImport.Print(BOTLIB_PRINT_WARNING, "GeneticParentsAndChildSelection: too many bots\n");
        return 0;
    }
    int valid = 0;
    for (int i = 0; i < count; i++)
        if (ranks[i] >= 0)
            valid++;
    // Two parents and a child must be three different entries, and a negative rank rules an entry
    // out.
    if (valid < 3) {
        botImport.Print(BOTLIB_PRINT_WARNING, "GeneticParentsAndChildSelection: too few valid bots\n");
        return 0;
    }
    // Chosen parents are crossed out with -1 in a copy, so that later picks pass over them and the
    // caller's ranks stay as they were.
    float work[256];
    memcpy(work, ranks, (size_t)count * sizeof(float));
    *parent1 = BotGeneticSelection(count, work);
    work[*parent1] = -1;
    *parent2 = BotGeneticSelection(count, work);
    work[*parent2] = -1;
    // The ranks are turned round for the child: 2, 5 and 3 become 3, 0 and 2, so the lowest counts
    // most. Crossed-out entries stay negative. If the rest are equal they all become 0, and the
    // random start in BotGeneticSelection decides.
    float most = 0;
    for (int i = 0; i < count; i++)
        if (work[i] >= 0 && work[i] > most)
            most = work[i];
    for (int i = 0; i < count; i++)
        if (work[i] >= 0)
            work[i] = most - work[i];
    *child = BotGeneticSelection(count, work);
    return 1;
}
