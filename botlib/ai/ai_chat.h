// Bot chat text machinery: chat white space and words, synonyms, random
// strings, the message escape form and the match templates that recognise what
// other players said (export slots 65 to 69).
#pragma once

#include <stddef.h>

#include "botlib/bl_local.h"

// Declares the fixed limits, the shared records and the function set of the bot chat code. Chat
// states are named by integer handles, and a state carries its speaker's name and gender, one chat
// message buffer, a loaded chat and a linked queue of console messages. The text functions take
// plain character buffers, and a BotMatch carries a message together with the spans of its
// variables from BotMatchTemplates to BotMatchVariable.
constexpr int MAX_MESSAGE_SIZE = 256;
constexpr int MAX_MATCH_VARIABLES = 8;
constexpr int MAX_SYNONYM_CONTEXTS = 32;
constexpr char ESCAPE_CHAR = 0x01;

// A piece of BotMatch::string given by start and length instead of a copy. Three bytes of padding
// follow the offset, so a span takes 8 bytes.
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
// The record crosses into game modules, so its layout must not drift. The text takes 256 bytes and
// the two type fields 8, which puts the variables at 264, and eight spans of 8 bytes end the
// record at 328.
static_assert(sizeof(BotMatch) == 328 && offsetof(BotMatch, variables) == 264, "BotMatch layout");

constexpr int MAX_CHAT_STATES = 64;
constexpr int MAX_CONSOLE_HANDLES = 8192;

enum ChatGender : int { CHAT_GENDERLESS = 0, CHAT_GENDERFEMALE = 1, CHAT_GENDERMALE = 2 };

// The first four fields are the record a game module receives from slot 57.
struct ConsoleMessage {
    int32_t         handle;
    float           time;
    int32_t         type;
    char            message[MAX_MESSAGE_SIZE];
    // The links come after the message so that the part a game module receives stays one unbroken
    // run from the start of the record.
    ConsoleMessage *prev;
    ConsoleMessage *next;
};
// Three four-byte fields and 256 bytes of text make 268 bytes. The two list links are left out,
// since they are pointers of this library only.
constexpr int CONSOLE_RECORD_SIZE = (int)offsetof(ConsoleMessage, message) + MAX_MESSAGE_SIZE;

// The queue is held by its two ends and a count, so adding or removing a message has to keep all
// three in agreement.
struct ChatState {
    int             gender;
    int             client;
    char            name[32];
    char            chatMessage[MAX_MESSAGE_SIZE];
    int             handleCounter;
    ConsoleMessage *firstMessage;
    ConsoleMessage *lastMessage;
    int             messageCount;
    void           *initialChat;   // the loaded chat's block, shared through the cache
};

int  BotChatStateAlloc(void);
void BotChatStateFree(int handle);
ChatState *BotChatStateFromHandle(int handle);
void BotConsoleMessageQueue(int chatState, int type, const char *text);
void BotConsoleMessageRemove(int chatState, int handle);
int  BotConsoleMessageNext(int chatState, ConsoleMessage *record);
int  BotConsoleMessageCount(int chatState);
int  BotChatLength(int chatState);
void BotChatGetMessage(int chatState, char *buffer, int size);
void BotChatSetGender(int chatState, int gender);
void BotChatSetName(int chatState, const char *name, int client);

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
int         BotReplyChatsLoad(const char *fileName);
void        BotChatTextShutdown(void);
void BotChatInitial(int chatState, const char *type, int messageContext, const char *var0, const char *var1,
                    const char *var2, const char *var3, const char *var4, const char *var5, const char *var6,
                    const char *var7);
int  BotChatInitialCount(int chatState, const char *type);
int  BotChatReply(int chatState, const char *message, int messageContext, int variableContext, const char *var0,
                  const char *var1, const char *var2, const char *var3, const char *var4, const char *var5,
                  const char *var6, const char *var7);
void BotChatEnter(int chatState, int client, int sendTo);
int  BotChatLoadFile(int chatState, const char *chatFile, const char *chatName);
