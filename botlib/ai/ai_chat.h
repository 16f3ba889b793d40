// Bot chat text machinery: chat white space and words, synonyms, random
// strings, the message escape form and the match templates that recognise what
// other players said (export slots 65 to 69).
#pragma once

#include <stddef.h>

#include "botlib/bl_local.h"

constexpr int MAX_MESSAGE_SIZE = 256;
constexpr int MAX_MATCH_VARIABLES = 8;
constexpr int MAX_SYNONYM_CONTEXTS = 32;
constexpr char ESCAPE_CHAR = 0x01;

struct BotMatchVariableSpan {
    signed char offset;   // -1 when not set
    int32_t     length;
};

// Shared with game modules.
struct BotMatch {
    char                 string[MAX_MESSAGE_SIZE];
    int32_t              type;
    int32_t              subtype;
    BotMatchVariableSpan variables[MAX_MATCH_VARIABLES];
};
static_assert(sizeof(BotMatch) == 328 && offsetof(BotMatch, variables) == 264, "BotMatch layout");

int         BotChatIsWhiteSpace(char c);
int         BotStringContains(const char *text, const char *part, int caseSensitive);
const char *BotStringContainsWord(const char *text, const char *word, int caseSensitive);
void        BotStringReplaceWords(char *text, int size, const char *word, const char *replacement);
void        BotCollapseWhiteSpace(char *text);
void        BotSubstituteSynonyms(char *text, int context);
void        BotSubstituteWeightedSynonyms(char *text, int size, int context);
void        BotSubstituteReplySynonyms(char *text, int size, int context);
const char *BotRandomString(const char *name);
int         BotMatchTemplates(const char *text, BotMatch *match, int context);
void        BotMatchVariable(BotMatch *match, int variable, char *buffer, int size);
// Loaders, each giving 1 when the file was taken (tests load their variants).
int         BotSynonymsLoad(const char *fileName);
int         BotRandomStringsLoad(const char *fileName);
int         BotMatchTemplatesLoad(const char *fileName);
void        BotChatTextShutdown(void);
