// Fuzzy weights: weight files read into trees of switches on inventory values,
// their ratings, mutation and interbreeding, and the ranking selection used to
// pick parents and a child for breeding.
#pragma once

#include "botlib/bl_local.h"

constexpr int MAX_WEIGHTS = 128;
constexpr int MAX_WEIGHT_FILES = 128;
constexpr int WEIGHT_DEFAULT_CASE = 999999;
// Inventory arrays handed in by the game hold this many ints; switch indexes
// outside it are refused when a file is read, since the array is module memory.
constexpr int MAX_BOT_INVENTORY = 256;

enum FuzzyKind : int {
    FUZZY_CONSTANT = 0,
    FUZZY_BALANCE = 1,
};

struct FuzzySeparator {
    int             index;       // inventory element the switch tests
    int             value;       // case value; WEIGHT_DEFAULT_CASE for the default
    int             kind;        // FuzzyKind
    float           weight;
    float           minimum;
    float           maximum;
    FuzzySeparator *child;
    FuzzySeparator *next;
};

struct Weight {
    char           *name;
    FuzzySeparator *firstSeparator;
};

struct WeightConfig {
    int    weightCount;
    Weight weights[MAX_WEIGHTS];
    char   fileName[MAX_QPATH];
};

WeightConfig *BotWeightLoadConfig(const char *fileName);
void          BotWeightFreeConfig(WeightConfig *config);
void          BotWeightShutdown(void);
int           BotWeightFindIndex(const WeightConfig *config, const char *name);
float         BotFuzzyWeight(const int *inventory, const WeightConfig *config, int index);
float         BotFuzzyWeightUndecided(const int *inventory, const WeightConfig *config, int index);
void          BotWeightEvolveConfig(WeightConfig *config);
void          BotWeightInterbreedConfigs(WeightConfig *config1, WeightConfig *config2, WeightConfig *configOut);
void          BotWeightScale(WeightConfig *config, const char *name, float fraction);
void          BotWeightScaleBalanceRange(WeightConfig *config, float factor);
int           BotGeneticSelection(int count, const float *ranks);
int           GeneticParentsAndChildSelection(int count, float *ranks, int *parent1, int *parent2, int *child);
