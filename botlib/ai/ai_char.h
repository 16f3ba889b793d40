// Bot characters: numbered characteristics read per skill level from character
// files, interpolated between levels, filled from the default character and
// shared through cached handles (export slots 46 to 52).
#pragma once

#include "botlib/bl_local.h"

constexpr int MAX_CHARACTERISTICS = 80;
constexpr int MAX_CLIENTS_CHARACTERS = 128;
constexpr const char *DEFAULT_CHARACTER = "bots/default_c.c";

enum CharacteristicKind : unsigned char {
    CT_NONE = 0,
    CT_INTEGER = 1,
    CT_FLOAT = 2,
    CT_STRING = 3,
};

struct BotCharacteristic {
    unsigned char kind;
    union {
        int32_t integer;
        float   number;
        char   *string;
    } value;
};

struct BotCharacter {
    BotCharacteristic c[MAX_CHARACTERISTICS];
    char              fileName[64];
    float             skill;
    int               useCount;
    int               releaseTime;
};

int   BotCharacterLoad(const char *fileName, float skill);
void  BotCharacterFree(int handle);
float BotCharacteristicFloat(int handle, int index);
float BotCharacteristicBoundedFloat(int handle, int index, float minimum, float maximum);
int   BotCharacteristicInt(int handle, int index);
int   BotCharacteristicBoundedInt(int handle, int index, int minimum, int maximum);
void  BotCharacteristicString(int handle, int index, char *buffer, int size);
// The character behind a handle, null (and reported) when there is none.
BotCharacter *BotCharacterFromHandle(int handle);
