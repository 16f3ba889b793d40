// Chat text: words, synonyms, random strings and match templates.
#include "botlib/ai/ai_chat.h"

#include <ctype.h>
#include <string.h>

#include "botlib/navigation/aas_local.h"
#include "botlib/script/script.h"

struct SynonymEntry {
    char         *text;
    float         weight;
    SynonymEntry *next;
};
struct SynonymList {
    int           context;
    float         totalWeight;
    SynonymEntry *first;
    SynonymList  *next;
};
struct RandomString {
    char         *text;
    RandomString *next;
};
struct RandomStringList {
    char             *name;
    int               count;
    RandomString     *first;
    RandomStringList *next;
};
enum MatchPieceKind : int { MT_VARIABLE = 1, MT_STRING = 2 };
struct MatchString {
    char        *text;
    MatchString *next;
};
struct MatchPiece {
    int          kind;
    int          variable;
    MatchString *first;
    MatchPiece  *next;
};
struct MatchTemplate {
    int            context;
    int            type;
    int            subtype;
    MatchPiece    *first;
    MatchTemplate *next;
};

static SynonymList      *synonyms;
static RandomStringList *randomStrings;
static MatchTemplate    *matchTemplates;

static char *ChatCopy(const char *text) {
    int length = (int)strlen(text);
    char *copy = (char *)BotMemAlloc(length + 1);
    memcpy(copy, text, (size_t)length + 1);
    return copy;
}

// ---------------------------------------------------------------------------
// [SECTION] Words

int BotChatIsWhiteSpace(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return 0;
    return !strchr("'()+,-./:=?[]_", c) || c == 0;
}

int BotStringContains(const char *text, const char *part, int caseSensitive) {
    if (!text || !part)
        return -1;
    int textLength = (int)strlen(text), partLength = (int)strlen(part);
    for (int i = 0; i + partLength <= textLength; i++) {
        int j = 0;
        for (; j < partLength; j++) {
            char a = text[i + j], b = part[j];
            if (!caseSensitive) {
                a = (char)toupper((unsigned char)a);
                b = (char)toupper((unsigned char)b);
            }
            if (a != b)
                break;
        }
        if (j == partLength)
            return i;
    }
    return -1;
}

// The first whole-word occurrence at or after start; word starts are judged
// against the whole text.
static const char *BotWordFrom(const char *text, const char *start, const char *word, int caseSensitive) {
    int length = (int)strlen(word);
    for (const char *p = start; *p; p++) {
        if (p != text && !strchr(" ,.!", p[-1]))
            continue;
        int j = 0;
        for (; j < length && p[j]; j++) {
            char a = p[j], b = word[j];
            if (!caseSensitive) {
                a = (char)toupper((unsigned char)a);
                b = (char)toupper((unsigned char)b);
            }
            if (a != b)
                break;
        }
        if (j == length && (p[j] == 0 || strchr(" !,.", p[j])))
            return p;
    }
    return nullptr;
}

const char *BotStringContainsWord(const char *text, const char *word, int caseSensitive) {
    return BotWordFrom(text, text, word, caseSensitive);
}

// Replaces whole words in place; a replacement that would not fit the buffer
// stops the replacing.
void BotStringReplaceWords(char *text, int size, const char *word, const char *replacement) {
    int wordLength = (int)strlen(word), replacementLength = (int)strlen(replacement);
    if (!wordLength)
        return;
    const char *found = BotStringContainsWord(text, word, 0);
    while (found) {
        char *at = text + (found - text);
        const char *inside = BotStringContainsWord(text, replacement, 0);
        int skip = 0;
        // an occurrence inside an occurrence of the replacement stays
        while (inside) {
            if (at >= inside && at < inside + replacementLength) {
                skip = 1;
                break;
            }
            inside = BotWordFrom(text, inside + 1, replacement, 0);
        }
        int next;
        if (skip) {
            next = (int)(at - text) + 1;
        } else {
            int textLength = (int)strlen(text);
            if (textLength - wordLength + replacementLength >= size)
                return;
            memmove(at + replacementLength, at + wordLength, (size_t)(textLength - (at - text) - wordLength + 1));
            memcpy(at, replacement, (size_t)replacementLength);
            next = (int)(at - text) + replacementLength;
        }
        if (next > (int)strlen(text))
            return;
        found = BotWordFrom(text, text + next, word, 0);
    }
}

void BotCollapseWhiteSpace(char *text) {
    if (!text)
        return;
    char *out = text;
    const char *in = text;
    while (*in && BotChatIsWhiteSpace(*in))
        in++;
    while (*in) {
        if (BotChatIsWhiteSpace(*in)) {
            while (*in && BotChatIsWhiteSpace(*in))
                in++;
            if (*in)
                *out++ = ' ';
        } else {
            *out++ = *in++;
        }
    }
    *out = 0;
}

// ---------------------------------------------------------------------------
// [SECTION] Synonyms

static void BotFreeSynonyms(SynonymList *list) {
    while (list) {
        SynonymList *next = list->next;
        for (SynonymEntry *e = list->first; e;) {
            SynonymEntry *n = e->next;
            BotMemFree(e->text);
            BotMemFree(e);
            e = n;
        }
        BotMemFree(list);
        list = next;
    }
}

int BotSynonymsLoad(const char *fileName) {
    PC_SetScriptFolder("botfiles");
    PrecompilerSource *source = PC_OpenSourceFile(fileName);
    if (!source) {
        botImport.Print(BOTLIB_PRINT_ERROR, "counldn't load %s\n", fileName);
        return 0;
    }
    SynonymList *head = nullptr, **tail = &head;
    int contextStack[MAX_SYNONYM_CONTEXTS];
    int depth = 0, context = 0;
    ScriptToken token;
    while (PC_NextToken(source, &token)) {
        if (token.type == TOKEN_NUMBER) {
            if (depth >= MAX_SYNONYM_CONTEXTS) {
                PC_SourceError(source, "more than 32 context levels");
                goto fail;
            }
            contextStack[depth++] = (int)token.intValue;
            context |= (int)token.intValue;
            if (!PC_ExpectText(source, "{"))
                goto fail;
        } else if (!strcmp(token.text, "}")) {
            if (depth <= 0) {
                PC_SourceError(source, "too many }");
                goto fail;
            }
            context &= ~contextStack[--depth];
        } else if (!strcmp(token.text, "[")) {
            SynonymList *list = (SynonymList *)BotMemAllocCleared((int)sizeof(SynonymList));
            list->context = context;
            *tail = list;
            tail = &list->next;
            SynonymEntry **entryTail = &list->first;
            int entries = 0;
            for (;;) {
                if (!PC_ExpectText(source, "(") || !PC_ExpectType(source, TOKEN_STRING, 0, &token))
                    goto fail;
                BotStripQuotes(token.text);
                if (!token.text[0]) {
                    PC_SourceError(source, "empty string");
                    goto fail;
                }
                SynonymEntry *e = (SynonymEntry *)BotMemAllocCleared((int)sizeof(SynonymEntry));
                e->text = ChatCopy(token.text);
                *entryTail = e;
                entryTail = &e->next;
                entries++;
                if (!PC_ExpectText(source, ",") || !PC_ExpectType(source, TOKEN_NUMBER, 0, &token))
                    goto fail;
                e->weight = token.floatValue;
                list->totalWeight += e->weight;
                if (!PC_ExpectText(source, ")") || !PC_ExpectAny(source, &token))
                    goto fail;
                if (!strcmp(token.text, "]"))
                    break;
                if (strcmp(token.text, ",")) {
                    PC_SourceError(source, "expected , found %s", token.text);
                    goto fail;
                }
            }
            if (entries < 2) {
                PC_SourceError(source, "synonym must have at least two entries");
                goto fail;
            }
        } else {
            PC_SourceError(source, "unexpected %s", token.text);
            goto fail;
        }
    }
    if (depth > 0) {
        PC_SourceError(source, "missing }");
        goto fail;
    }
    PC_CloseSource(source);
    BotFreeSynonyms(synonyms);
    synonyms = head;
    botImport.Print(BOTLIB_PRINT_MESSAGE, "loaded %s\n", fileName);
    return 1;
fail:
    PC_CloseSource(source);
    BotFreeSynonyms(head);
    return 0;
}

void BotSubstituteSynonyms(char *text, int context) {
    if (!text)
        return;
    // the slot carries no buffer size: replacements stay within a chat message
    int size = (int)strlen(text) + 1 > MAX_MESSAGE_SIZE ? (int)strlen(text) + 1 : MAX_MESSAGE_SIZE;
    for (SynonymList *list = synonyms; list; list = list->next) {
        if (!(list->context & context))
            continue;
        for (SynonymEntry *e = list->first->next; e; e = e->next)
            BotStringReplaceWords(text, size, e->text, list->first->text);
    }
}

void BotSubstituteWeightedSynonyms(char *text, int size, int context) {
    for (SynonymList *list = synonyms; list; list = list->next) {
        if (!(list->context & context))
            continue;
        float r = BotLibRandomFraction() * list->totalWeight;
        if (r <= 0)
            continue;
        float sum = 0;
        SynonymEntry *chosen = list->first;
        for (SynonymEntry *e = list->first; e; e = e->next) {
            sum += e->weight;
            if (sum > r) {
                chosen = e;
                break;
            }
        }
        for (SynonymEntry *e = list->first; e; e = e->next) {
            if (e != chosen)
                BotStringReplaceWords(text, size, e->text, chosen->text);
        }
    }
}

static int BotWordAt(const char *p, const char *word) {
    int length = (int)strlen(word);
    if (Y_strnicmp(p, word, length))
        return 0;
    return p[length] == 0 || strchr(" !,.", p[length]) != nullptr;
}

void BotSubstituteReplySynonyms(char *text, int size, int context) {
    char *p = text;
    while (*p) {
        int replaced = 0;
        for (SynonymList *list = synonyms; list && !replaced; list = list->next) {
            if (!(list->context & context))
                continue;
            for (SynonymEntry *e = list->first->next; e; e = e->next) {
                if (!BotWordAt(p, e->text) || BotWordAt(p, list->first->text))
                    continue;
                int textLength = (int)strlen(text), from = (int)strlen(e->text), to = (int)strlen(list->first->text);
                if (textLength - from + to >= size)
                    continue;
                memmove(p + to, p + from, (size_t)(textLength - (p - text) - from + 1));
                memcpy(p, list->first->text, (size_t)to);
                replaced = 1;
                break;
            }
        }
        // on to the next word start
        while (*p && (unsigned char)*p >= 33 && (unsigned char)*p <= 127)
            p++;
        while (*p && ((unsigned char)*p < 33 || (unsigned char)*p > 127))
            p++;
    }
}

// ---------------------------------------------------------------------------
// [SECTION] Messages and random strings

// Reads one message up to ";" into escape form (size MAX_MESSAGE_SIZE).
int BotChatReadMessage(PrecompilerSource *source, char *message) {
    ScriptToken token;
    message[0] = 0;
    int length = 0;
    for (;;) {
        if (!PC_ExpectAny(source, &token))
            return 0;
        char piece[MAX_TOKEN + 16];
        if (token.type == TOKEN_STRING) {
            BotStripQuotes(token.text);
            Y_strncpyz(piece, token.text, sizeof(piece));
        } else if (token.type == TOKEN_NUMBER && (token.subtype & NUMBER_INTEGER)) {
            snprintf(piece, sizeof(piece), "%cv%u%c", ESCAPE_CHAR, token.intValue, ESCAPE_CHAR);
        } else if (token.type == TOKEN_NAME) {
            snprintf(piece, sizeof(piece), "%cr%s%c", ESCAPE_CHAR, token.text, ESCAPE_CHAR);
        } else {
            PC_SourceError(source, "unknown message component %s", token.text);
            return 0;
        }
        int pieceLength = (int)strlen(piece);
        if (length + pieceLength > MAX_MESSAGE_SIZE - 1) {
            PC_SourceError(source, "chat message too long");
            return 0;
        }
        memcpy(message + length, piece, (size_t)pieceLength + 1);
        length += pieceLength;
        if (PC_AcceptText(source, ";"))
            return 1;
        if (!PC_ExpectText(source, ","))
            return 0;
    }
}

static void BotFreeRandomStrings(RandomStringList *list) {
    while (list) {
        RandomStringList *next = list->next;
        for (RandomString *s = list->first; s;) {
            RandomString *n = s->next;
            BotMemFree(s->text);
            BotMemFree(s);
            s = n;
        }
        BotMemFree(list->name);
        BotMemFree(list);
        list = next;
    }
}

int BotRandomStringsLoad(const char *fileName) {
    PC_SetScriptFolder("botfiles");
    PrecompilerSource *source = PC_OpenSourceFile(fileName);
    if (!source) {
        botImport.Print(BOTLIB_PRINT_ERROR, "counldn't load %s\n", fileName);
        return 0;
    }
    RandomStringList *head = nullptr, **tail = &head;
    ScriptToken token;
    char message[MAX_MESSAGE_SIZE];
    while (PC_NextToken(source, &token)) {
        if (token.type != TOKEN_NAME) {
            PC_SourceError(source, "unknown random %s", token.text);
            goto fail;
        }
        RandomStringList *list = (RandomStringList *)BotMemAllocCleared((int)sizeof(RandomStringList));
        list->name = ChatCopy(token.text);
        *tail = list;
        tail = &list->next;
        if (!PC_ExpectText(source, "=") || !PC_ExpectText(source, "{"))
            goto fail;
        while (!PC_AcceptText(source, "}")) {
            if (!BotChatReadMessage(source, message))
                goto fail;
            RandomString *s = (RandomString *)BotMemAllocCleared((int)sizeof(RandomString));
            s->text = ChatCopy(message);
            s->next = list->first;   // reverse file order
            list->first = s;
            list->count++;
        }
    }
    PC_CloseSource(source);
    BotFreeRandomStrings(randomStrings);
    randomStrings = head;
    botImport.Print(BOTLIB_PRINT_MESSAGE, "loaded %s\n", fileName);
    return 1;
fail:
    PC_CloseSource(source);
    BotFreeRandomStrings(head);
    return 0;
}

const char *BotRandomString(const char *name) {
    for (RandomStringList *list = randomStrings; list; list = list->next) {
        if (strcmp(list->name, name))
            continue;
        if (list->count <= 0)
            return nullptr;
        int index = (int)(BotLibRandomFraction() * (float)list->count);
        if (index >= list->count)
            index = list->count - 1;
        RandomString *s = list->first;
        for (int i = 0; i < index; i++)
            s = s->next;
        return s->text;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// [SECTION] Match templates

static void BotFreeMatchPieces(MatchPiece *piece) {
    while (piece) {
        MatchPiece *next = piece->next;
        for (MatchString *s = piece->first; s;) {
            MatchString *n = s->next;
            BotMemFree(s->text);
            BotMemFree(s);
            s = n;
        }
        BotMemFree(piece);
        piece = next;
    }
}

static void BotFreeMatchTemplates(MatchTemplate *t) {
    while (t) {
        MatchTemplate *next = t->next;
        BotFreeMatchPieces(t->first);
        BotMemFree(t);
        t = next;
    }
}

// Pieces up to "="; null on an error (with a message).
static MatchPiece *BotMatchPiecesRead(PrecompilerSource *source, int *failed) {
    MatchPiece *head = nullptr, **tail = &head;
    int lastWasVariable = 0;
    ScriptToken token;
    *failed = 0;
    for (;;) {
        if (!PC_ExpectAny(source, &token))
            goto fail;
        if (token.type == TOKEN_NUMBER && (token.subtype & NUMBER_INTEGER)) {
            if (token.intValue >= (uint32_t)MAX_MATCH_VARIABLES) {
                PC_SourceError(source, "can't have more than %d match variables", MAX_MATCH_VARIABLES);
                goto fail;
            }
            if (lastWasVariable) {
                PC_SourceError(source, "not allowed to have adjacent variables");
                goto fail;
            }
            lastWasVariable = 1;
            MatchPiece *piece = (MatchPiece *)BotMemAllocCleared((int)sizeof(MatchPiece));
            piece->kind = MT_VARIABLE;
            piece->variable = (int)token.intValue;
            *tail = piece;
            tail = &piece->next;
        } else if (token.type == TOKEN_STRING) {
            MatchPiece *piece = (MatchPiece *)BotMemAllocCleared((int)sizeof(MatchPiece));
            piece->kind = MT_STRING;
            *tail = piece;
            tail = &piece->next;
            MatchString **stringTail = &piece->first;
            int anyEmpty = 0;
            for (;;) {
                BotStripQuotes(token.text);
                MatchString *s = (MatchString *)BotMemAllocCleared((int)sizeof(MatchString));
                s->text = ChatCopy(token.text);
                *stringTail = s;
                stringTail = &s->next;
                if (!token.text[0])
                    anyEmpty = 1;
                if (!PC_AcceptText(source, "|"))
                    break;
                if (!PC_ExpectType(source, TOKEN_STRING, 0, &token))
                    goto fail;
            }
            // an empty alternative can put two variables side by side
            if (!anyEmpty)
                lastWasVariable = 0;
        } else {
            PC_SourceError(source, "invalid token %s", token.text);
            goto fail;
        }
        if (PC_AcceptText(source, "="))
            return head;
        if (!PC_ExpectText(source, ","))
            goto fail;
    }
fail:
    BotFreeMatchPieces(head);
    *failed = 1;
    return nullptr;
}

int BotMatchTemplatesLoad(const char *fileName) {
    PC_SetScriptFolder("botfiles");
    PrecompilerSource *source = PC_OpenSourceFile(fileName);
    if (!source) {
        botImport.Print(BOTLIB_PRINT_ERROR, "counldn't load %s\n", fileName);
        return 0;
    }
    MatchTemplate *head = nullptr, **tail = &head;
    ScriptToken token;
    while (PC_NextToken(source, &token)) {
        if (token.type != TOKEN_NUMBER || !(token.subtype & NUMBER_INTEGER)) {
            PC_SourceError(source, "expected integer, found %s", token.text);
            goto fail;
        }
        int context = (int)token.intValue;
        if (!PC_ExpectText(source, "{"))
            goto fail;
        while (!PC_AcceptText(source, "}")) {
            int failed;
            MatchPiece *pieces = BotMatchPiecesRead(source, &failed);
            if (failed)
                goto fail;
            MatchTemplate *t = (MatchTemplate *)BotMemAllocCleared((int)sizeof(MatchTemplate));
            t->context = context;
            t->first = pieces;
            *tail = t;
            tail = &t->next;
            if (!PC_ExpectText(source, "(") || !PC_ExpectType(source, TOKEN_NUMBER, NUMBER_INTEGER, &token))
                goto fail;
            t->type = (int)token.intValue;
            if (!PC_ExpectText(source, ",") || !PC_ExpectType(source, TOKEN_NUMBER, NUMBER_INTEGER, &token))
                goto fail;
            t->subtype = (int)token.intValue;
            if (!PC_ExpectText(source, ")") || !PC_ExpectText(source, ";"))
                goto fail;
        }
    }
    PC_CloseSource(source);
    BotFreeMatchTemplates(matchTemplates);
    matchTemplates = head;
    botImport.Print(BOTLIB_PRINT_MESSAGE, "loaded %s\n", fileName);
    return 1;
fail:
    PC_CloseSource(source);
    BotFreeMatchTemplates(head);
    return 0;
}

static int BotMatchPiecesMatch(const MatchPiece *pieces, BotMatch *match) {
    int p = 0;
    int pending = -1;
    int end = (int)strlen(match->string);
    for (const MatchPiece *piece = pieces; piece; piece = piece->next) {
        if (piece->kind == MT_VARIABLE) {
            // the offset is one byte: a variable cannot start past 127
            if (p > 127)
                return 0;
            match->variables[piece->variable].offset = (signed char)p;
            pending = piece->variable;
            continue;
        }
        int taken = 0;
        for (const MatchString *s = piece->first; s; s = s->next) {
            if (!s->text[0]) {
                taken = 1;
                break;
            }
            int at = BotStringContains(match->string + p, s->text, 0);
            if (at < 0 || (pending < 0 && at != 0))
                continue;
            if (pending >= 0) {
                match->variables[pending].length = at;
                pending = -1;
            }
            p += at + (int)strlen(s->text);
            taken = 1;
            break;
        }
        if (!taken)
            return 0;
    }
    if (pending >= 0) {
        match->variables[pending].length = end - p;
        return 1;
    }
    return p == end;
}

int BotMatchTemplates(const char *text, BotMatch *match, int context) {
    if (!text || !match)
        return 0;
    Y_strncpyz(match->string, text, MAX_MESSAGE_SIZE);
    int length = (int)strlen(match->string);
    while (length > 0 && match->string[length - 1] == '\n')
        match->string[--length] = 0;
    for (const MatchTemplate *t = matchTemplates; t; t = t->next) {
        if (!(t->context & context))
            continue;
        for (int i = 0; i < MAX_MATCH_VARIABLES; i++) {
            match->variables[i].offset = -1;
            match->variables[i].length = 0;
        }
        if (BotMatchPiecesMatch(t->first, match)) {
            match->type = t->type;
            match->subtype = t->subtype;
            return 1;
        }
    }
    return 0;
}

void BotMatchVariable(BotMatch *match, int variable, char *buffer, int size) {
    if (!buffer || size < 1)
        return;
    buffer[0] = 0;
    if (variable < 0 || variable >= MAX_MATCH_VARIABLES) {
        botImport.Print(BOTLIB_PRINT_FATAL, "BotMatchVariable: variable out of range\n");
        return;
    }
    if (!match)
        return;
    // the record comes from the module: its offset and length are checked against the string
    int offset = match->variables[variable].offset;
    int length = match->variables[variable].length;
    if (offset < 0)
        return;
    int available = (int)strnlen(match->string, MAX_MESSAGE_SIZE - 1);
    if (offset > available)
        return;
    if (length < 0 || length > available - offset)
        length = available - offset;
    if (length > size - 1)
        length = size - 1;
    memcpy(buffer, match->string + offset, (size_t)length);
    buffer[length] = 0;
}

// ---------------------------------------------------------------------------
// [SECTION] Chat states and console messages

static ChatState      *chatStates[MAX_CHAT_STATES + 1];
static ConsoleMessage *consoleHeap;       // one block of max_messages records
static ConsoleMessage *freeConsoleMessages;

static void BotInitConsoleMessageHeap(void) {
    if (consoleHeap)
        BotMemFree(consoleHeap);
    float wanted = BotLibVarFloatDefault("max_messages", "1024");
    // the records are allocated together: a count that would not fit one block is refused
    int count = wanted >= (float)(INT32_MAX / (int)sizeof(ConsoleMessage)) ? 1024 : (int)wanted;
    consoleHeap = count > 0 ? (ConsoleMessage *)BotMemAllocCleared(count * (int)sizeof(ConsoleMessage)) : nullptr;
    freeConsoleMessages = nullptr;
    for (int i = count - 1; i >= 0; i--) {
        consoleHeap[i].next = freeConsoleMessages;
        freeConsoleMessages = &consoleHeap[i];
    }
}

static void BotFreeConsoleMessage(ConsoleMessage *m) {
    m->prev = nullptr;
    m->next = freeConsoleMessages;
    freeConsoleMessages = m;
}

ChatState *BotChatStateFromHandle(int handle) {
    if (handle <= 0 || handle > MAX_CHAT_STATES) {
        botImport.Print(BOTLIB_PRINT_FATAL, "chat state handle %d out of range\n", handle);
        return nullptr;
    }
    if (!chatStates[handle]) {
        botImport.Print(BOTLIB_PRINT_FATAL, "invalid chat state %d\n", handle);
        return nullptr;
    }
    return chatStates[handle];
}

int BotChatStateAlloc(void) {
    for (int i = 1; i <= MAX_CHAT_STATES; i++) {
        if (!chatStates[i]) {
            chatStates[i] = (ChatState *)BotMemAllocCleared((int)sizeof(ChatState));
            return i;
        }
    }
    return 0;
}

void BotChatStateFree(int handle) {
    ChatState *cs = BotChatStateFromHandle(handle);
    if (!cs)
        return;
    for (ConsoleMessage *m = cs->firstMessage; m;) {
        ConsoleMessage *next = m->next;
        BotFreeConsoleMessage(m);
        m = next;
    }
    BotMemFree(cs);
    chatStates[handle] = nullptr;
}

void BotConsoleMessageQueue(int chatState, int type, const char *text) {
    ChatState *cs = BotChatStateFromHandle(chatState);
    if (!cs)
        return;
    ConsoleMessage *m = freeConsoleMessages;
    if (!m) {
        botImport.Print(BOTLIB_PRINT_ERROR, "empty console message heap\n");
        return;
    }
    freeConsoleMessages = m->next;
    cs->handleCounter++;
    if (cs->handleCounter <= 0 || cs->handleCounter > MAX_CONSOLE_HANDLES)
        cs->handleCounter = 1;
    m->handle = cs->handleCounter;
    m->time = AAS_CurrentTime();
    m->type = type;
    Y_strncpyz(m->message, text ? text : "", MAX_MESSAGE_SIZE);
    m->next = nullptr;
    m->prev = cs->lastMessage;
    if (cs->lastMessage)
        cs->lastMessage->next = m;
    else
        cs->firstMessage = m;
    cs->lastMessage = m;
    cs->messageCount++;
}

void BotConsoleMessageRemove(int chatState, int handle) {
    ChatState *cs = BotChatStateFromHandle(chatState);
    if (!cs)
        return;
    for (ConsoleMessage *m = cs->firstMessage; m; m = m->next) {
        if (m->handle != handle)
            continue;
        if (m->prev)
            m->prev->next = m->next;
        else
            cs->firstMessage = m->next;
        if (m->next)
            m->next->prev = m->prev;
        else
            cs->lastMessage = m->prev;
        BotFreeConsoleMessage(m);
        cs->messageCount--;
        return;
    }
}

// Only the record's first four fields are written: that is all a module holds.
int BotConsoleMessageNext(int chatState, ConsoleMessage *record) {
    ChatState *cs = BotChatStateFromHandle(chatState);
    if (!cs || !cs->firstMessage || !record)
        return 0;
    memcpy(record, cs->firstMessage, (size_t)CONSOLE_RECORD_SIZE);
    return cs->firstMessage->handle;
}

int BotConsoleMessageCount(int chatState) {
    ChatState *cs = BotChatStateFromHandle(chatState);
    return cs ? cs->messageCount : 0;
}

int BotChatLength(int chatState) {
    ChatState *cs = BotChatStateFromHandle(chatState);
    return cs ? (int)strlen(cs->chatMessage) : 0;
}

void BotChatGetMessage(int chatState, char *buffer, int size) {
    ChatState *cs = BotChatStateFromHandle(chatState);
    if (!cs)
        return;
    char *out = cs->chatMessage;
    for (const char *in = cs->chatMessage; *in; in++) {
        if (*in != '~')
            *out++ = *in;
    }
    *out = 0;
    if (buffer && size >= 1)
        Y_strncpyz(buffer, cs->chatMessage, size);
    cs->chatMessage[0] = 0;
}

void BotChatSetGender(int chatState, int gender) {
    ChatState *cs = BotChatStateFromHandle(chatState);
    if (!cs)
        return;
    cs->gender = (gender == CHAT_GENDERFEMALE || gender == CHAT_GENDERMALE) ? gender : CHAT_GENDERLESS;
}

void BotChatSetName(int chatState, const char *name, int client) {
    ChatState *cs = BotChatStateFromHandle(chatState);
    if (!cs)
        return;
    cs->client = client;
    Y_strncpyz(cs->name, name ? name : "", sizeof(cs->name));
}

// ---------------------------------------------------------------------------
// [SECTION] Set-up

void BotChatTextShutdown(void) {
    for (int i = 1; i <= MAX_CHAT_STATES; i++) {
        if (chatStates[i])
            BotChatStateFree(i);
    }
    if (consoleHeap)
        BotMemFree(consoleHeap);
    consoleHeap = nullptr;
    freeConsoleMessages = nullptr;
    BotFreeSynonyms(synonyms);
    synonyms = nullptr;
    BotFreeRandomStrings(randomStrings);
    randomStrings = nullptr;
    BotFreeMatchTemplates(matchTemplates);
    matchTemplates = nullptr;
}

int BotSetupChatAI(void) {
    BotChatTextShutdown();
    BotSynonymsLoad(BotLibVarStringDefault("synfile", "syn.c"));
    BotRandomStringsLoad(BotLibVarStringDefault("rndfile", "rnd.c"));
    BotMatchTemplatesLoad(BotLibVarStringDefault("matchfile", "match.c"));
    BotInitConsoleMessageHeap();
    return BOTLIB_OK;
}

void BotShutdownChatAI(void) { BotChatTextShutdown(); }

static void BotSubstituteSynonymsSlot(char *text, int context) { BotSubstituteSynonyms(text, context); }

void BotFillChatExports(BotLibExportTable *e) {
    e->BotChatStateAlloc = BotChatStateAlloc;
    e->BotChatStateFree = BotChatStateFree;
    e->BotConsoleMessageQueue = BotConsoleMessageQueue;
    e->BotConsoleMessageRemove = BotConsoleMessageRemove;
    e->BotConsoleMessageNext = BotConsoleMessageNext;
    e->BotConsoleMessageCount = BotConsoleMessageCount;
    e->BotChatLength = BotChatLength;
    e->BotChatGetMessage = BotChatGetMessage;
    e->BotChatSetGender = BotChatSetGender;
    e->BotChatSetName = BotChatSetName;
    e->BotStringContains = BotStringContains;
    e->BotMatchTemplates = BotMatchTemplates;
    e->BotMatchVariable = BotMatchVariable;
    e->BotCollapseWhiteSpace = BotCollapseWhiteSpace;
    e->BotSubstituteSynonyms = BotSubstituteSynonymsSlot;
}
