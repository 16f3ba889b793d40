// Chat text: words, synonyms, random strings and match templates.
//
// [SECTION] Words: BotChatIsWhiteSpace BotStringContains BotStringContainsWord BotStringReplaceWords
// [SECTION] Synonyms: BotSynonymsLoad BotSubstituteSynonyms BotSubstituteWeightedSynonyms BotSubstituteReplySynonyms
// [SECTION] Messages and random strings: BotChatReadMessage BotRandomStringsLoad BotRandomString
// [SECTION] Match templates: BotMatchTemplatesLoad BotMatchTemplates BotMatchVariable
// [SECTION] Chat states and console messages: BotChatStateFromHandle BotChatStateAlloc BotChatStateFree BotConsoleMessageQueue
// [SECTION] Initial chats, reply chats and building a chat message: BotChatLoadFile BotReplyChatsLoad BotChatInitial BotChatInitialCount
// [SECTION] Set-up: BotChatTextShutdown BotSetupChatAI BotShutdownChatAI BotFillChatExports
#include "botlib/ai/ai_chat.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "botlib/ai/ai_actions.h"
#include "botlib/navigation/aas_local.h"
#include "botlib/script/script.h"

// Builds what a bot says and takes apart what it hears. Script files are parsed into lists of
// synonyms, random strings, match templates and reply chats, while initial chats belong to a chat
// state or to a shared cache. A chat call picks a line, expands its escape sequences with random
// strings and match variables, and leaves the text in the state's chatMessage until BotChatEnter
// or BotChatGetMessage takes it. Console messages wait in queues per state, drawn from one common
// pool. BotSetupChatAI loads the lists and creates that pool, so it has to come before queuing.
struct SynonymEntry {
    char         *text;
    float         weight;
    SynonymEntry *next;
};
// The first entry is the preferred wording: plain and reply substitution turn the others into it,
// while weighted substitution may choose another entry. The context is a bit mask, and a list
// applies when it shares at least one bit with the mask of the call.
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
// The count has to equal the length of the chain, because BotRandomString walks as many links as
// its index says without testing for the end.
struct RandomStringList {
    char             *name;
    int               count;
    RandomString     *first;
    RandomStringList *next;
};
enum MatchPieceKind : int { MT_VARIABLE = 1, MT_STRING = 2 };
// One alternative of a string piece. Alternatives are tried in file order and the first that fits
// is kept, so their order in the file matters.
struct MatchString {
    char        *text;
    MatchString *next;
};
// A variable piece uses the variable number and a string piece uses the list of alternatives; the
// field that does not apply stays zero from the cleared allocation.
struct MatchPiece {
    int          kind;
    int          variable;
    MatchString *first;
    MatchPiece  *next;
};
// Templates are tried in file order. Type and subtype are not interpreted here but handed back in
// the BotMatch of the template that fits.
struct MatchTemplate {
    int            context;
    int            type;
    int            subtype;
    MatchPiece    *first;
    MatchTemplate *next;
};

// A loader builds its list aside and swaps it in here after the whole file has parsed. A missing
// or broken file therefore leaves the previous list in use.
static SynonymList      *synonyms;
static RandomStringList *randomStrings;
static MatchTemplate    *matchTemplates;

// The copy is owned by the list node that receives it and is freed together with that node.
static char *ChatCopy(const char *text) {
    int length = (int)strlen(text);
    char *copy = (char *)BotMemAlloc(length + 1);
    memcpy(copy, text, (size_t)length + 1);
    return copy;
}

// ---------------------------------------------------------------------------
// [SECTION] Words

int BotChatIsWhiteSpace(char c) {
    // Works as a list of what counts as text: letters, digits and the punctuation below. The rest
    // is white space, which includes the exclamation mark, quotes and bytes outside ASCII.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return 0;
    // strchr also finds the terminator, so a zero byte needs its own test to count as white space.
    // Loops that skip white space must check for the end of the text themselves.
    return !strchr("'()+,-./:=?[]_", c) || c == 0;
}

// Returns the offset of the first occurrence or -1. An empty part is found at offset 0, and a part
// longer than the text is not found because the loop does not start.
int BotStringContains(const char *text, const char *part, int caseSensitive) {
    if (!text || !part)
        return -1;
    int textLength = (int)strlen(text), partLength = (int)strlen(part);
    for (int i = 0; i + partLength <= textLength; i++) {
        int j = 0;
        for (; j < partLength; j++) {
            char a = text[i + j], b = part[j];
            if (!caseSensitive) {
                // The cast keeps bytes above 127 from reaching toupper as negative numbers, for
                // which its behaviour is undefined.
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
        // A word may start at the beginning of the text or after a blank, comma, dot or
        // exclamation mark. Judging this against the whole text stops a search resumed in the
        // middle of a word from taking the remainder for a word.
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
        // The end needs the same kind of border, so "hi" is found in "oh hi!" but not in "this".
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
    // An empty word would be found in front of a separator, so there is nothing sensible to
    // replace.
    if (!wordLength)
        return;
    const char *found = BotStringContainsWord(text, word, 0);
    while (found) {
        char *at = text + (found - text);
        // Guards against growing a text that already holds the replacement. With "bot" to be
        // replaced by "my bot", the text "my bot" stays as it is instead of becoming "my my bot".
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
            // Moving one character on is enough, since the next search demands a word start again.
            next = (int)(at - text) + 1;
        } else {
            int textLength = (int)strlen(text);
            // The size includes the terminator. Replacing 3 characters by 5 in a text of 10 gives
            // 12, which needs a size of at least 13.
            if (textLength - wordLength + replacementLength >= size)
                return;
            // The tail moves together with its terminator, hence the plus 1. Source and target
            // overlap, which rules out memcpy.
            memmove(at + replacementLength, at + wordLength, (size_t)(textLength - (at - text) - wordLength + 1));
            memcpy(at, replacement, (size_t)replacementLength);
            // The search resumes behind the inserted text, so a replacement that contains the word
            // itself is not expanded again and the loop ends.
            next = (int)(at - text) + replacementLength;
        }
        if (next > (int)strlen(text))
            return;
        found = BotWordFrom(text, text + next, word, 0);
    }
}

// Rewrites the text in place, which works because the write position never passes the read
// position. Leading and trailing white space vanishes and a run in between becomes one blank. As
// an exclamation mark is white space here, "  hi!!  you " turns into "hi you".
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

// Reads context numbers followed by braces, which may be nested, with lists such as [("hello", 1),
// ("hi", 2)] inside them. Returns 1 after a complete load and 0 on a failure, which has been
// reported by then.
int BotSynonymsLoad(const char *fileName) {
    PC_SetScriptFolder("botfiles");
    PrecompilerSource *source = PC_OpenSourceFile(fileName);
    if (!source) {
        botImport.Print(BOTLIB_PRINT_ERROR, "counldn't load %s\n", fileName);
        return 0;
    }
    SynonymList *head = nullptr, **tail = &head;
    // Remembers which bits an open level added so that its closing brace can take them away.
    // Inside 1 { 2 { the context is 3, and after the inner brace closes it is 1 again.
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
            // The list is linked in before its entries are read, so a failure further on frees it
            // along with the others.
            list->context = context;
            *tail = list;
            tail = &list->next;
            // Appending through the address of the last link keeps file order, and that order
            // decides which entry is the preferred one.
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
                // The sum is the upper end of the range from which BotSubstituteWeightedSynonyms
                // draws.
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
            // A single entry would have nothing to be swapped with. The rule also ensures that a
            // stored list has a first entry, which the substitutions read without testing.
            if (entries < 2) {
                PC_SourceError(source, "synonym must have at least two entries");
                goto fail;
            }
        } else {
            PC_SourceError(source, "unexpected %s", token.text);
            goto fail;
        }
    }
    // The file ended inside a context, so the lists read so far are dropped rather than used in
    // part.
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
        // Later entries are turned into the first one. Lists work one after another on the same
        // text, so a word put in by one list can be replaced by the next.
        for (SynonymEntry *e = list->first->next; e; e = e->next)
            BotStringReplaceWords(text, size, e->text, list->first->text);
    }
}

// Chooses one entry per list by weight and turns the other entries found in the text into it. The
// same line can so come out worded differently each time.
void BotSubstituteWeightedSynonyms(char *text, int size, int context) {
    for (SynonymList *list = synonyms; list; list = list->next) {
        if (!(list->context & context))
            continue;
        float r = BotLibRandomFraction() * list->totalWeight;
        // Covers lists whose weights add up to nothing: they leave the text alone.
        if (r <= 0)
            continue;
        float sum = 0;
        // Starting with the first entry gives a defined choice even if rounding leaves no running
        // sum above r.
        SynonymEntry *chosen = list->first;
        for (SynonymEntry *e = list->first; e; e = e->next) {
            // The chosen entry is the first whose running sum exceeds r. With weights 1 and 3 the
            // total is 4; a draw of 2.5 is not below 1 but is below 4, so the second entry wins,
            // as it does for about three draws in four.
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

// Checks the end of the word but not its start: the caller has to stand at a word start already.
static int BotWordAt(const char *p, const char *word) {
    int length = (int)strlen(word);
    if (Y_strnicmp(p, word, length))
        return 0;
    return p[length] == 0 || strchr(" !,.", p[length]) != nullptr;
}

// Goes through the text word by word and replaces at most once per word, so a word put in by one
// list is not changed again by another. BotSubstituteSynonyms differs in running list after list
// over the whole text.
void BotSubstituteReplySynonyms(char *text, int size, int context) {
    char *p = text;
    while (*p) {
        int replaced = 0;
        for (SynonymList *list = synonyms; list && !replaced; list = list->next) {
            if (!(list->context & context))
                continue;
            for (SynonymEntry *e = list->first->next; e; e = e->next) {
                // The second test leaves a place alone where the preferred text already stands.
                // With "hi" to be turned into "hi there", the text "hi there" does not grow into
                // "hi there there".
                if (!BotWordAt(p, e->text) || BotWordAt(p, list->first->text))
                    continue;
                int textLength = (int)strlen(text), from = (int)strlen(e->text), to = (int)strlen(list->first->text);
                // A replacement that would not fit is passed over, and the following entries and
                // lists still get their try.
                if (textLength - from + to >= size)
                    continue;
                // Closes or opens the gap for the new word; the terminator moves along with the
                // tail.
                memmove(p + to, p + from, (size_t)(textLength - (p - text) - from + 1));
                memcpy(p, list->first->text, (size_t)to);
                replaced = 1;
                break;
            }
        }
        // on to the next word start
        while (*p && (unsigned char)*p >= 33 && (unsigned char)*p <= 127)
            p++;
        // For this walk the bytes 33 to 127 form words, so punctuation belongs to the word it
        // touches. In "hello,friend" no replacement is tried at "friend".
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
        // Leaves room beyond a full token for the two escape characters and the letter put around
        // it.
        char piece[MAX_TOKEN + 16];
        if (token.type == TOKEN_STRING) {
            BotStripQuotes(token.text);
            Y_strncpyz(piece, token.text, sizeof(piece));
        } else if (token.type == TOKEN_NUMBER && (token.subtype & NUMBER_INTEGER)) {
            // A number becomes the letter v and its digits between two escape characters; a name
            // gets the letter r instead. Plain strings go in without markers.
            snprintf(piece, sizeof(piece), "%cv%u%c", ESCAPE_CHAR, token.intValue, ESCAPE_CHAR);
        } else if (token.type == TOKEN_NAME) {
            snprintf(piece, sizeof(piece), "%cr%s%c", ESCAPE_CHAR, token.text, ESCAPE_CHAR);
        } else {
            PC_SourceError(source, "unknown message component %s", token.text);
            return 0;
        }
        int pieceLength = (int)strlen(piece);
        // The last byte is kept for the terminator, so a message holds at most MAX_MESSAGE_SIZE -
        // 1 characters, counted with the escape sequences not yet expanded.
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

// Reads lists of the form name = { "one"; "two"; }. An empty list is accepted and keeps a count of
// 0, for which BotRandomString returns null as it does for an unknown name.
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

// The text returned belongs to the list and is good until random strings are loaded again or shut
// down. If a name occurs twice in the file, the first list is used.
const char *BotRandomString(const char *name) {
    for (RandomStringList *list = randomStrings; list; list = list->next) {
        if (strcmp(list->name, name))
            continue;
        if (list->count <= 0)
            return nullptr;
        // With 5 strings a fraction of 0.6 gives index 3.
        int index = (int)(BotLibRandomFraction() * (float)list->count);
        // A fraction of 1, or a product rounded up, would give an index one past the last string.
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

// Pieces up to the terminator ("=" in templates, ")" in reply keys); null on an error (with a message).
static MatchPiece *BotMatchPiecesRead(PrecompilerSource *source, int *failed, const char *terminator = "=") {
    MatchPiece *head = nullptr, **tail = &head;
    // Tracks whether the text read so far may end in a variable. A following variable would then
    // have no text in front of it to mark where the earlier one stops.
    int lastWasVariable = 0;
    ScriptToken token;
    *failed = 0;
    for (;;) {
        if (!PC_ExpectAny(source, &token))
            goto fail;
        if (token.type == TOKEN_NUMBER && (token.subtype & NUMBER_INTEGER)) {
            // The number later indexes the variables array of a BotMatch without another check, so
            // it has to be in range here.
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
            // The piece is linked in before its strings are read, so that the cleanup at fail
            // finds it together with the strings read by then.
            MatchPiece *piece = (MatchPiece *)BotMemAllocCleared((int)sizeof(MatchPiece));
            piece->kind = MT_STRING;
            *tail = piece;
            tail = &piece->next;
            MatchString **stringTail = &piece->first;
            int anyEmpty = 0;
            // Collects alternatives such as "hi"|"hello" into one piece. An empty string among
            // them makes the piece optional when matching.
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
        // Tested after a piece has been read, so a successful result has at least one piece.
        if (PC_AcceptText(source, terminator))
            return head;
        if (!PC_ExpectText(source, ","))
            goto fail;
    }
fail:
    BotFreeMatchPieces(head);
    *failed = 1;
    return nullptr;
}

// Reads blocks of the form 4 { 0, " is ", 1 = (2, 0); } in which the leading number is the context
// mask, the pieces stand before the equals sign, and type and subtype follow in brackets.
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
            // The template takes over the pieces and joins the list before the rest is parsed. A
            // failure in the type or subtype then frees them through the list.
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

// Walks the pieces along the string, with p as the reading position and pending as the variable
// whose end is still unknown. "Bob is here" against 0, " is ", 1 finds the string at 3, so
// variable 0 gets offset 0 and length 3, p moves to 7, and variable 1 takes the last 4 characters.
// There is no backtracking: a place once taken for a string is not revised when a later piece
// fails.
static int BotMatchPiecesMatch(const MatchPiece *pieces, BotMatch *match) {
    int p = 0;
    int pending = -1;
    int end = (int)strlen(match->string);
    for (const MatchPiece *piece = pieces; piece; piece = piece->next) {
        if (piece->kind == MT_VARIABLE) {
            // the offset is one byte: a variable cannot start past 127
            if (p > 127)
                return 0;
            // The offset can be stored now, but the length has to wait for the next string found
            // or for the end of the text.
            match->variables[piece->variable].offset = (signed char)p;
            pending = piece->variable;
            continue;
        }
        int taken = 0;
        for (const MatchString *s = piece->first; s; s = s->next) {
            // An empty alternative succeeds without moving p and leaves a pending variable open.
            // Alternatives listed after it are not tried.
            if (!s->text[0]) {
                taken = 1;
                break;
            }
            int at = BotStringContains(match->string + p, s->text, 0);
            // Without a pending variable there is nothing to absorb skipped text, so the string
            // has to stand exactly at p.
            if (at < 0 || (pending < 0 && at != 0))
                continue;
            if (pending >= 0) {
                match->variables[pending].length = at;
                pending = -1;
            }
            // The search began at p, so the text skipped by the variable and the string itself are
            // both added.
            p += at + (int)strlen(s->text);
            taken = 1;
            break;
        }
        // Offsets written for earlier variables stay in the record after a failure;
        // BotMatchTemplates clears them before its next try.
        if (!taken)
            return 0;
    }
    if (pending >= 0) {
        // A variable at the end takes the whole rest, which may be empty.
        match->variables[pending].length = end - p;
        return 1;
    }
    // Without a variable at the end, the pieces have to use up the whole string.
    return p == end;
}

// Returns 1 for the first template that shares a context bit and fits, so special templates belong
// before general ones in the file. Without a match, type and subtype keep what the caller had in
// them.
int BotMatchTemplates(const char *text, BotMatch *match, int context) {
    if (!text || !match)
        return 0;
    Y_strncpyz(match->string, text, MAX_MESSAGE_SIZE);
    int length = (int)strlen(match->string);
    // A trailing newline would otherwise stop a template ending in a string from reaching the end
    // of the text.
    while (length > 0 && match->string[length - 1] == '\n')
        match->string[--length] = 0;
    for (const MatchTemplate *t = matchTemplates; t; t = t->next) {
        if (!(t->context & context))
            continue;
        // An offset of -1 marks a variable as unset. It is restored for each template because a
        // failed try may have set some of them.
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

// Copies the text of one variable out of a match. The buffer is emptied first, so an unset
// variable or a refused number yields an empty string.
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
    // Bounded, so a string without a terminator is not read past its array.
    int available = (int)strnlen(match->string, MAX_MESSAGE_SIZE - 1);
    if (offset > available)
        return;
    if (length < 0 || length > available - offset)
        length = available - offset;
    // Text too long for the buffer is cut: from "Bob is here" with offset 7 and length 4, a buffer
    // of 3 bytes receives "he".
    if (length > size - 1)
        length = size - 1;
    memcpy(buffer, match->string + offset, (size_t)length);
    buffer[length] = 0;
}

// ---------------------------------------------------------------------------
// [SECTION] Chat states and console messages

static ChatState      *chatStates[MAX_CHAT_STATES + 1];
// Declared ahead because BotChatStateFree has to release the chat, while the types it works on
// follow further down.
static void            BotReleaseInitialChat(ChatState *cs);
static ConsoleMessage *consoleHeap;       // one block of max_messages records
// Unused records are chained through next. A record is either in this chain or in the queue of one
// chat state.
static ConsoleMessage *freeConsoleMessages;

// Frees the old block without looking at the queues, so no chat state may still hold records from
// it. BotSetupChatAI ensures this by shutting down first.
static void BotInitConsoleMessageHeap(void) {
    if (consoleHeap)
        BotMemFree(consoleHeap);
    float wanted = BotLibVarFloatDefault("max_messages", "1024");
    // the records are allocated together: a count that would not fit one block is refused
    int count = wanted >= (float)(INT32_MAX / (int)sizeof(ConsoleMessage)) ? 1024 : (int)wanted;
    // A max_messages of 0 or less gives no block at all; the loop below then does not run, and
    // queuing reports an empty heap.
    consoleHeap = count > 0 ? (ConsoleMessage *)BotMemAllocCleared(count * (int)sizeof(ConsoleMessage)) : nullptr;
    freeConsoleMessages = nullptr;
    // Going backwards puts record 0 at the head, so fresh records are handed out from the start of
    // the block.
    for (int i = count - 1; i >= 0; i--) {
        consoleHeap[i].next = freeConsoleMessages;
        freeConsoleMessages = &consoleHeap[i];
    }
}

// Puts a record back at the head of the free chain and overwrites its links. The caller must have
// read the next pointer already and must not leave the record reachable from a queue.
static void BotFreeConsoleMessage(ConsoleMessage *m) {
    m->prev = nullptr;
    m->next = freeConsoleMessages;
    freeConsoleMessages = m;
}

// Valid handles run from 1 to MAX_CHAT_STATES; 0 is free to mean that none was allocated. A bad
// handle is reported and gives null, which the callers take as a reason to do nothing.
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

// Returns the lowest free handle, or 0 when all states are taken. The cleared record starts with
// an empty queue, no initial chat and no message.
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
        // Read before the record is given back, because BotFreeConsoleMessage points next into the
        // free chain.
        ConsoleMessage *next = m->next;
        BotFreeConsoleMessage(m);
        m = next;
    }
    // The chat has to go while the state still exists, as the state holds the pointer to it.
    BotReleaseInitialChat(cs);
    BotMemFree(cs);
    chatStates[handle] = nullptr;
}

// Appends at the tail, so messages are read in the order they came. Queuing allocates nothing: the
// record is taken from the common pool, for which the chat states compete.
void BotConsoleMessageQueue(int chatState, int type, const char *text) {
    ChatState *cs = BotChatStateFromHandle(chatState);
    if (!cs)
        return;
    ConsoleMessage *m = freeConsoleMessages;
    // With the pool used up the new message is dropped and the queued ones stay.
    if (!m) {
        botImport.Print(BOTLIB_PRINT_ERROR, "empty console message heap\n");
        return;
    }
    freeConsoleMessages = m->next;
    cs->handleCounter++;
    // Handles run from 1 to MAX_CONSOLE_HANDLES and then start over at 1. Zero is left out because
    // BotConsoleMessageNext returns it for an empty queue.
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

// Unlinks the first message with this handle and gives its record back to the pool. A handle that
// is not in the queue is ignored.
void BotConsoleMessageRemove(int chatState, int handle) {
    ChatState *cs = BotChatStateFromHandle(chatState);
    if (!cs)
        return;
    for (ConsoleMessage *m = cs->firstMessage; m; m = m->next) {
        if (m->handle != handle)
            continue;
        // Without a neighbour on one side, the head or tail pointer of the state has to move
        // instead; a message that is alone in the queue changes both.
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
    // The oldest message is copied but stays queued. To go on, the caller passes the returned
    // handle to BotConsoleMessageRemove; otherwise the next call delivers the same message.
    memcpy(record, cs->firstMessage, (size_t)CONSOLE_RECORD_SIZE);
    return cs->firstMessage->handle;
}

int BotConsoleMessageCount(int chatState) {
    ChatState *cs = BotChatStateFromHandle(chatState);
    return cs ? cs->messageCount : 0;
}

// Counts the text as it is stored, with the tildes that are dropped on delivery, so the delivered
// text can be shorter.
int BotChatLength(int chatState) {
    ChatState *cs = BotChatStateFromHandle(chatState);
    return cs ? (int)strlen(cs->chatMessage) : 0;
}

// Delivers the built message once: the stored text is emptied afterwards, even if no buffer was
// given.
void BotChatGetMessage(int chatState, char *buffer, int size) {
    ChatState *cs = BotChatStateFromHandle(chatState);
    if (!cs)
        return;
    char *out = cs->chatMessage;
    // Tildes are squeezed out in place; the write position cannot overtake the read position.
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
    // A value that is neither female nor male is stored as genderless, so the gender keys of the
    // reply chats meet one of three known values.
    cs->gender = (gender == CHAT_GENDERFEMALE || gender == CHAT_GENDERMALE) ? gender : CHAT_GENDERLESS;
}

// The client number is the one in whose name BotChatEnter issues its commands; the name is what
// the name keys of reply chats are compared with.
void BotChatSetName(int chatState, const char *name, int client) {
    ChatState *cs = BotChatStateFromHandle(chatState);
    if (!cs)
        return;
    cs->client = client;
    Y_strncpyz(cs->name, name ? name : "", sizeof(cs->name));
}

// ---------------------------------------------------------------------------
// [SECTION] Initial chats, reply chats and building a chat message

struct ChatLine {
    // Points into the common block for an initial chat but is an allocation of its own for a reply
    // chat. For that reason BotFreeChatLines is meant for reply chats alone.
    char     *message;
    float     time;   // library time from which it may be used again
    ChatLine *next;
};
struct InitialChatType {
    char             name[32];
    int              count;
    ChatLine        *first;
    InitialChatType *next;
};
struct InitialChat {   // one block: this header, the types, the lines and their texts
    InitialChatType *first;
};
// The first two values are prefixes combined with the kind of the key. A key without a prefix can
// select its chat when it is true, AND makes its truth a condition, and NOT rules the chat out
// when it is true.
enum ReplyKeyFlag : int {
    RCKFL_AND = 1, RCKFL_NOT = 2, RCKFL_NAME = 4, RCKFL_STRING = 8, RCKFL_VARIABLES = 0x10,
    RCKFL_BOTNAMES = 0x20, RCKFL_GENDERFEMALE = 0x40, RCKFL_GENDERMALE = 0x80, RCKFL_GENDERLESS = 0x100
};
// String keys and lists of bot names use the text, template keys use the pieces. Name and gender
// keys need neither and leave both null.
struct ReplyChatKey {
    int           flags;
    char         *text;
    MatchPiece   *pieces;
    ReplyChatKey *next;
};
// The keys decide whether the chat applies to a message, and the priority decides between several
// that do.
struct ReplyChat {
    ReplyChatKey *keys;
    float         priority;
    ChatLine     *messages;
    ReplyChat    *next;
};

constexpr int MAX_CHAT_CACHE = 64;
// An entry owns its chat, and several chat states may point to it. A null chat marks a free entry.
struct InitialChatCacheEntry {
    InitialChat *chat;
    char         fileName[64];
    char         chatName[64];
};
static InitialChatCacheEntry chatCache[MAX_CHAT_CACHE];
static ReplyChat            *replyChats;

// Asked afresh at each call, so the answer may change between the loading of a chat and its
// release.
static int BotChatsCached(void) { return BotLibVarFloatDefault("bot_reloadcharacters", "0") == 0; }

// Reports random lists that are missing and escape bytes of no known kind.
static void BotCheckChatMessageIntegrety(const char *message, char reported[][MAX_MESSAGE_SIZE], int *reportedCount) {
    // Follows the escape form written by BotChatReadMessage. After a known letter the scan stops
    // on the closing escape character, which the step of the outer loop then passes over.
    for (const char *p = message; *p; p++) {
        if (*p != ESCAPE_CHAR)
            continue;
        p++;
        if (*p == 'v') {
            while (*p && *p != ESCAPE_CHAR)
                p++;
        } else if (*p == 'r') {
            char name[MAX_MESSAGE_SIZE];
            int n = 0;
            for (p++; *p && *p != ESCAPE_CHAR; p++)
                if (n < MAX_MESSAGE_SIZE - 1)
                    name[n++] = *p;
            name[n] = 0;
            if (!BotRandomString(name)) {
                // Remembers up to 64 missing names so that a name used in many lines is logged
                // once. Names beyond that number are logged at each use.
                int seen = 0;
                for (int i = 0; i < *reportedCount && !seen; i++)
                    seen = !strcmp(reported[i], name);
                if (!seen) {
                    if (*reportedCount < 64)
                        Y_strncpyz(reported[(*reportedCount)++], name, MAX_MESSAGE_SIZE);
                    BotLogPrintf("%s = {\"%s\"} //MISSING RANDOM\r\n", name, name);
                }
            }
        } else {
            botImport.Print(BOTLIB_PRINT_FATAL, "BotCheckChatMessageIntegrety: message \"%s\" invalid escape char\n",
                            message);
        }
        // An unfinished sequence leaves p on the terminator, and the step of the loop would carry
        // it past the end.
        if (!*p)
            break;
    }
}

static void BotCheckInitialChatIntegrety(const InitialChat *chat) {
    // Static because the table takes 64 full messages, a lot for a stack. The count starts at 0
    // for each check, so names left from an earlier one are ignored.
    static char reported[64][MAX_MESSAGE_SIZE];
    int count = 0;
    for (const InitialChatType *t = chat->first; t; t = t->next)
        for (const ChatLine *l = t->first; l; l = l->next)
            BotCheckChatMessageIntegrety(l->message, reported, &count);
}

static void BotCheckReplyChatIntegrety(const ReplyChat *chats) {
    static char reported[64][MAX_MESSAGE_SIZE];
    int count = 0;
    for (const ReplyChat *rc = chats; rc; rc = rc->next)
        for (const ChatLine *l = rc->messages; l; l = l->next)
            BotCheckChatMessageIntegrety(l->message, reported, &count);
}

// Appends what fits of text, always terminated.
static void ChatCat(char *dst, int size, const char *text) {
    // The size must be at least 1, since one byte is set aside for the terminator.
    int length = (int)strnlen(dst, (size_t)size - 1);
    while (*text && length < size - 1)
        dst[length++] = *text++;
    dst[length] = 0;
}

// Rounds up to a multiple of 8: 13 becomes 16 and 16 stays 16. It keeps the records placed one
// after another in a chat block aligned for their pointers.
static int ChatAlign(int size) { return (size + 7) & ~7; }

// One reading of the file: with block null it only sizes (into *size); 1 when the chat was found.
static int BotInitialChatRead(const char *fileName, const char *chatName, char *block, int *size) {
    PC_SetScriptFolder("botfiles");
    PrecompilerSource *source = PC_OpenSourceFile(fileName);
    if (!source) {
        botImport.Print(BOTLIB_PRINT_ERROR, "counldn't load %s\n", fileName);
        return 0;
    }
    // Counts the bytes in the same order and with the same rounding in both readings. A change to
    // what is placed in the block has to change this count alike, with and without a block.
    int used = ChatAlign((int)sizeof(InitialChat));
    InitialChat *chat = block ? (InitialChat *)block : nullptr;
    if (chat)
        chat->first = nullptr;
    int found = 0;
    ScriptToken token;
    char message[MAX_MESSAGE_SIZE];
    while (PC_NextToken(source, &token)) {
        if (strcmp(token.text, "chat")) {
            PC_SourceError(source, "unknown definition %s", token.text);
            goto fail;
        }
        if (!PC_ExpectType(source, TOKEN_STRING, 0, &token))
            goto fail;
        BotStripQuotes(token.text);
        if (!PC_ExpectText(source, "{"))
            goto fail;
        // The token still holds the chat's name, since expecting a fixed text does not fill it.
        // Other chats, and a second one of the same name, are skipped by counting braces until the
        // matching one is reached.
        if (found || Y_stricmp(token.text, chatName)) {
            for (int depth = 1; depth > 0;) {
                if (!PC_NextToken(source, &token)) {
                    PC_SourceError(source, "missing } in chat %s", chatName);
                    goto fail;
                }
                if (!strcmp(token.text, "{"))
                    depth++;
                else if (!strcmp(token.text, "}"))
                    depth--;
            }
            continue;
        }
        found = 1;
        while (!PC_AcceptText(source, "}")) {
            if (!PC_ExpectAny(source, &token))
                goto fail;
            if (strcmp(token.text, "type")) {
                PC_SourceError(source, "expected type found %s", token.text);
                goto fail;
            }
            if (!PC_ExpectType(source, TOKEN_STRING, 0, &token) || !PC_ExpectText(source, "{"))
                goto fail;
            BotStripQuotes(token.text);
            InitialChatType *type = nullptr;
            if (chat) {
                type = (InitialChatType *)(block + used);
                memset(type, 0, sizeof(*type));
                Y_strncpyz(type->name, token.text, sizeof(type->name));
                // New types and lines go to the front, so both chains run opposite to the file. Of
                // two types with the same name, the later one in the file is found.
                type->next = chat->first;
                chat->first = type;
            }
            used += ChatAlign((int)sizeof(InitialChatType));
            while (!PC_AcceptText(source, "}")) {
                if (!BotChatReadMessage(source, message))
                    goto fail;
                int length = (int)strlen(message);
                if (chat) {
                    ChatLine *line = (ChatLine *)(block + used);
                    // The text lies directly behind its line record, in the same block.
                    line->message = block + used + ChatAlign((int)sizeof(ChatLine));
                    memcpy(line->message, message, (size_t)length + 1);
                    // A time before 0 makes the line ready from the first moment of the library
                    // clock.
                    line->time = -40;
                    line->next = type->first;
                    type->first = line;
                    type->count++;
                }
                // A message of 12 characters needs 13 bytes with its terminator and adds 16 here,
                // besides the rounded size of the line record.
                used += ChatAlign((int)sizeof(ChatLine)) + ChatAlign(length + 1);
            }
        }
    }
    PC_CloseSource(source);
    if (!found) {
        botImport.Print(BOTLIB_PRINT_ERROR, "couldn't find chat %s in %s\n", chatName, fileName);
        return 0;
    }
    // the second reading must fill exactly what the first one sized
    if (block && used > *size)
        return 0;
    *size = used;
    return 1;
fail:
    PC_CloseSource(source);
    return 0;
}

// Reads the file twice: once to learn the size, then to fill one block of that size. Header,
// types, lines and texts all lie in it, so a single BotMemFree releases the chat.
static InitialChat *BotInitialChatLoad(const char *fileName, const char *chatName) {
    int size = 0;
    if (!BotInitialChatRead(fileName, chatName, nullptr, &size))
        return nullptr;
    char *block = (char *)BotMemAllocCleared(size);
    if (!BotInitialChatRead(fileName, chatName, block, &size)) {
        BotMemFree(block);
        return nullptr;
    }
    botImport.Print(BOTLIB_PRINT_MESSAGE, "loaded %s from %s\n", chatName, fileName);
    if (botDeveloper)
        BotCheckInitialChatIntegrety((InitialChat *)block);
    return (InitialChat *)block;
}

// A chat in the cache belongs to it, whatever bot_reloadcharacters says now.
static void BotReleaseInitialChat(ChatState *cs) {
    if (!cs->initialChat)
        return;
    // Ownership is decided by looking for the pointer in the cache: a chat found there is merely
    // detached, one not found belongs to this state and is freed.
    int cached = 0;
    for (int i = 0; i < MAX_CHAT_CACHE && !cached; i++)
        cached = chatCache[i].chat == cs->initialChat;
    if (!cached)
        BotMemFree(cs->initialChat);
    cs->initialChat = nullptr;
}

int BotChatLoadFile(int chatState, const char *chatFile, const char *chatName) {
    ChatState *cs = BotChatStateFromHandle(chatState);
    if (!cs)
        return BOTLIB_ERR_CHAT;
    // The old chat goes before the new one is looked for, so a failed load leaves the state
    // without an initial chat.
    BotReleaseInitialChat(cs);
    if (!chatFile || !chatName)
        return BOTLIB_ERR_CHAT;
    // Asked once and kept, so the decision to store the chat below agrees with the search that
    // found a slot for it.
    int cached = BotChatsCached();
    int slot = -1;
    if (cached) {
        for (int i = 0; i < MAX_CHAT_CACHE; i++) {
            if (!chatCache[i].chat) {
                // Notes the first free slot but goes on searching, because the chat may be cached
                // in a later one.
                if (slot < 0)
                    slot = i;
                continue;
            }
            if (!strcmp(chatCache[i].fileName, chatFile) && !strcmp(chatCache[i].chatName, chatName)) {
                cs->initialChat = chatCache[i].chat;
                return BOTLIB_OK;
            }
        }
        // Refused before the file is read. Entries are not evicted; they stay until
        // BotChatConstructionShutdown empties the table.
        if (slot < 0) {
            botImport.Print(BOTLIB_PRINT_FATAL, "ichatdata table full; couldn't load chat %s from %s\n", chatName,
                            chatFile);
            return BOTLIB_ERR_CHAT;
        }
    }
    InitialChat *chat = BotInitialChatLoad(chatFile, chatName);
    if (!chat) {
        botImport.Print(BOTLIB_PRINT_FATAL, "couldn't load chat %s from %s\n", chatName, chatFile);
        return BOTLIB_ERR_CHAT;
    }
    cs->initialChat = chat;
    if (cached) {
        // From here on the cache owns the chat, and BotReleaseInitialChat finds it there and
        // leaves it alone.
        chatCache[slot].chat = chat;
        Y_strncpyz(chatCache[slot].fileName, chatFile, sizeof(chatCache[slot].fileName));
        Y_strncpyz(chatCache[slot].chatName, chatName, sizeof(chatCache[slot].chatName));
    }
    return BOTLIB_OK;
}

static void BotFreeChatLines(ChatLine *line) {
    while (line) {
        ChatLine *next = line->next;
        BotMemFree(line->message);
        BotMemFree(line);
        line = next;
    }
}

static void BotFreeReplyChats(ReplyChat *rc) {
    while (rc) {
        ReplyChat *next = rc->next;
        for (ReplyChatKey *k = rc->keys; k;) {
            ReplyChatKey *n = k->next;
            // Name and gender keys have no text, so the pointer may be null.
            if (k->text)
                BotMemFree(k->text);
            BotFreeMatchPieces(k->pieces);
            BotMemFree(k);
            k = n;
        }
        BotFreeChatLines(rc->messages);
        BotMemFree(rc);
        rc = next;
    }
}

// Does any alternative of the string pieces contain text (case-insensitive)?
static int BotPiecesContain(const MatchPiece *pieces, const char *text, int anyVariable) {
    for (const MatchPiece *p = pieces; p; p = p->next) {
        // A variable can take up whatever text stands in its place, so with anyVariable set it
        // counts as containing the text.
        if (p->kind == MT_VARIABLE) {
            if (anyVariable)
                return 1;
            continue;
        }
        for (const MatchString *s = p->first; s; s = s->next)
            if (BotStringContains(s->text, text, 0) >= 0)
                return 1;
    }
    return 0;
}

// Compares the keys of one chat with each other and warns about combinations that cannot work
// together. Warnings do not stop the load.
static void BotReplyChatCheckKeys(PrecompilerSource *source, const ReplyChat *rc) {
    int allPrefixed = 1, templateVariables = 0, plainString = 0;
    for (const ReplyChatKey *k = rc->keys; k; k = k->next) {
        if (!(k->flags & (RCKFL_AND | RCKFL_NOT)))
            allPrefixed = 0;
        if ((k->flags & RCKFL_VARIABLES) && !(k->flags & (RCKFL_AND | RCKFL_NOT))) {
            for (const MatchPiece *p = k->pieces; p; p = p->next)
                if (p->kind == MT_VARIABLE)
                    templateVariables = 1;
        }
        if ((k->flags & RCKFL_STRING) && !(k->flags & (RCKFL_AND | RCKFL_NOT)))
            plainString = 1;
        // Text with the & prefix has to occur in a message that also fits the template. A template
        // made of "hello" alone leaves no room for & "bot", while one with a variable does.
        if ((k->flags & RCKFL_STRING) && (k->flags & RCKFL_AND)) {
            for (const ReplyChatKey *o = rc->keys; o; o = o->next) {
                if ((o->flags & RCKFL_VARIABLES) && !(o->flags & RCKFL_NOT) && !BotPiecesContain(o->pieces, k->text, 1))
                    PC_SourceWarning(source,
                                     "one of the match templates does not leave space for the key %s with the & prefix",
                                     k->text);
            }
        }
        // Text with the ! prefix that lies inside another key works against that key: with ! "hi"
        // next to "hi there", a message holding the second also holds the first and is ruled out.
        if ((k->flags & RCKFL_STRING) && (k->flags & RCKFL_NOT)) {
            for (const ReplyChatKey *o = rc->keys; o; o = o->next) {
                if (o == k || (o->flags & RCKFL_NOT))
                    continue;
                if ((o->flags & RCKFL_STRING) && BotStringContains(o->text, k->text, 0) >= 0)
                    PC_SourceWarning(source, "the key %s with prefix ! is inside the key %s", k->text, o->text);
                if (o->flags & RCKFL_VARIABLES) {
                    for (const MatchPiece *p = o->pieces; p; p = p->next)
                        for (const MatchString *s = p->kind == MT_STRING ? p->first : nullptr; s; s = s->next)
                            if (BotStringContains(s->text, k->text, 0) >= 0)
                                PC_SourceWarning(source, "the key %s with prefix ! is inside the match template string %s",
                                                 k->text, s->text);
                }
            }
        }
    }
    // BotChatReply needs a true key without a prefix to select a chat, so a chat with prefixed
    // keys alone could not be chosen.
    if (allPrefixed)
        PC_SourceWarning(source, "all keys have a & or ! prefix");
    // A plain string key can select the chat without the template having matched, and then the
    // template's variables need not be set.
    if (templateVariables && plainString)
        PC_SourceWarning(source,
                         "variables from the match template(s) could be invalid when outputting one of the chat messages");
}

// Reads chats of the form [& "bot", (0, " is ", 1)] = 5 { "really"; } with the keys in square
// brackets, then the priority, then the lines.
int BotReplyChatsLoad(const char *fileName) {
    PC_SetScriptFolder("botfiles");
    PrecompilerSource *source = PC_OpenSourceFile(fileName);
    if (!source) {
        botImport.Print(BOTLIB_PRINT_ERROR, "counldn't load %s\n", fileName);
        return 0;
    }
    ReplyChat *head = nullptr;
    ScriptToken token;
    char message[MAX_MESSAGE_SIZE];
    while (PC_NextToken(source, &token)) {
        if (strcmp(token.text, "[")) {
            PC_SourceError(source, "expected [, found %s", token.text);
            goto fail;
        }
        ReplyChat *rc = (ReplyChat *)BotMemAllocCleared((int)sizeof(ReplyChat));
        rc->next = head;   // the last chat of the file first
        head = rc;
        for (;;) {
            if (!PC_ExpectAny(source, &token))
                goto fail;
            if (!strcmp(token.text, "]"))
                break;
            // Commas between keys are simply passed over, so neither a missing nor an extra one is
            // an error.
            if (!strcmp(token.text, ","))
                continue;
            ReplyChatKey *key = (ReplyChatKey *)BotMemAllocCleared((int)sizeof(ReplyChatKey));
            // Linked in at once, so that a failure while its text or pieces are read still frees
            // the key.
            key->next = rc->keys;   // last key first
            rc->keys = key;
            // The prefix is a token of its own, and the key it applies to has to be read next.
            if (!strcmp(token.text, "&") || !strcmp(token.text, "!")) {
                key->flags |= token.text[0] == '&' ? RCKFL_AND : RCKFL_NOT;
                if (!PC_ExpectAny(source, &token))
                    goto fail;
            }
            if (!strcmp(token.text, "name")) {
                key->flags |= RCKFL_NAME;
            } else if (!strcmp(token.text, "female")) {
                key->flags |= RCKFL_GENDERFEMALE;
            } else if (!strcmp(token.text, "male")) {
                key->flags |= RCKFL_GENDERMALE;
            } else if (!strcmp(token.text, "it")) {
                key->flags |= RCKFL_GENDERLESS;
            } else if (!strcmp(token.text, "(")) {
                key->flags |= RCKFL_VARIABLES;
                int failed;
                key->pieces = BotMatchPiecesRead(source, &failed, ")");
                if (failed)
                    goto fail;
            } else if (!strcmp(token.text, "<")) {
                key->flags |= RCKFL_BOTNAMES;
                // Several names are joined into one string with a backslash between them, and
                // BotReplyKeyTrue takes it apart again. What exceeds a message's length is cut
                // off.
                char names[MAX_MESSAGE_SIZE] = "";
                for (;;) {
                    if (!PC_ExpectType(source, TOKEN_STRING, 0, &token))
                        goto fail;
                    BotStripQuotes(token.text);
                    if (names[0])
                        ChatCat(names, sizeof(names), "\\");
                    ChatCat(names, sizeof(names), token.text);
                    if (PC_AcceptText(source, ">"))
                        break;
                    if (!PC_ExpectText(source, ","))
                        goto fail;
                }
                key->text = ChatCopy(names);
            } else if (token.type == TOKEN_STRING) {
                key->flags |= RCKFL_STRING;
                BotStripQuotes(token.text);
                key->text = ChatCopy(token.text);
            } else {
                PC_SourceError(source, "key %s has no type", token.text);
                goto fail;
            }
        }
        // Runs once the key list is complete, because a key may conflict with one read after it.
        BotReplyChatCheckKeys(source, rc);
        if (!PC_ExpectText(source, "=") || !PC_ExpectType(source, TOKEN_NUMBER, 0, &token))
            goto fail;
        rc->priority = token.floatValue;
        if (!PC_ExpectText(source, "{"))
            goto fail;
        while (!PC_AcceptText(source, "}")) {
            if (!BotChatReadMessage(source, message))
                goto fail;
            ChatLine *line = (ChatLine *)BotMemAllocCleared((int)sizeof(ChatLine));
            line->message = ChatCopy(message);
            line->time = -40;
            line->next = rc->messages;
            rc->messages = line;
        }
    }
    PC_CloseSource(source);
    BotFreeReplyChats(replyChats);
    replyChats = head;
    botImport.Print(BOTLIB_PRINT_MESSAGE, "loaded %s\n", fileName);
    // The check looks names up among the random strings, so these have to be loaded before the
    // reply chats.
    if (botDeveloper)
        BotCheckReplyChatIntegrety(replyChats);
    if (!replyChats)
        botImport.Print(BOTLIB_PRINT_MESSAGE, "no rchats\n");
    return 1;
fail:
    PC_CloseSource(source);
    BotFreeReplyChats(head);
    return 0;
}

// Appends text to out (length *length, room MAX_MESSAGE_SIZE); 0 when it does not fit.
static int ChatAppend(char *out, int *length, const char *text) {
    int n = (int)strlen(text);
    if (*length + n > MAX_MESSAGE_SIZE - 1)
        return 0;
    memcpy(out + *length, text, (size_t)n + 1);
    *length += n;
    return 1;
}

// One expansion pass of message into output; 1 when a random string was put in.
static int BotConstructChat(char *output, const char *message, int messageContext, BotMatch *match,
                            int variableContext, int reply) {
    // expanded tells the caller whether another pass is needed, because a random string may itself
    // contain escape sequences. An error returns 0 as well, which also ends the passes.
    int length = 0, expanded = 0;
    output[0] = 0;
    for (const char *p = message; *p;) {
        if (*p != ESCAPE_CHAR) {
            if (length >= MAX_MESSAGE_SIZE - 1) {
                botImport.Print(BOTLIB_PRINT_ERROR, "BotConstructChat: message \"%s\" too long\n", message);
                output[length] = 0;
                return 0;
            }
            output[length++] = *p++;
            output[length] = 0;
            continue;
        }
        p++;
        if (*p == 'r' || *p == 'v') {
            char kind = *p++;
            char name[MAX_MESSAGE_SIZE];
            int n = 0;
            while (*p && *p != ESCAPE_CHAR) {
                // Characters that do not fit the name are dropped, but p still moves to the
                // closing escape character so that the rest of the message is read correctly.
                if (n < MAX_MESSAGE_SIZE - 1)
                    name[n++] = *p;
                p++;
            }
            name[n] = 0;
            if (*p)
                p++;
            if (kind == 'r') {
                const char *text = BotRandomString(name);
                if (!text) {
                    botImport.Print(BOTLIB_PRINT_ERROR, "BotConstructChat: unknown random string %s\n", name);
                    return 0;
                }
                if (!ChatAppend(output, &length, text)) {
                    botImport.Print(BOTLIB_PRINT_ERROR, "BotConstructChat: message \"%s\" too long\n", message);
                    return 0;
                }
                expanded = 1;
            } else {
                // The digits written by BotChatReadMessage are turned back into a number and
                // checked again before they index the variables.
                int variable = atoi(name);
                if (variable < 0 || variable >= MAX_MATCH_VARIABLES) {
                    botImport.Print(BOTLIB_PRINT_ERROR, "BotConstructChat: message %s variable %d out of range\n",
                                    message, variable);
                    return 0;
                }
                // An unset variable expands to nothing and the line is built without it.
                if (match && match->variables[variable].offset >= 0) {
                    char text[MAX_MESSAGE_SIZE];
                    BotMatchVariable(match, variable, text, sizeof(text));
                    // Synonyms are applied to the variable's own text, in a context separate from
                    // that of the message around it. A reply uses the word-by-word version, which
                    // takes the buffer size.
                    if (reply)
                        BotSubstituteReplySynonyms(text, sizeof(text), variableContext);
                    else
                        BotSubstituteSynonyms(text, variableContext);
                    if (!ChatAppend(output, &length, text)) {
                        botImport.Print(BOTLIB_PRINT_ERROR, "BotConstructChat: message %s too long\n", message);
                        return 0;
                    }
                }
            }
        } else {
            botImport.Print(BOTLIB_PRINT_FATAL, "BotConstructChat: message \"%s\" invalid escape char\n", message);
        }
    }
    // Runs over the finished text of the pass, so random strings and variables put in above are
    // reworded too.
    BotSubstituteWeightedSynonyms(output, MAX_MESSAGE_SIZE, messageContext);
    return expanded;
}

static void BotBuildChatMessage(ChatState *cs, const char *message, int messageContext, BotMatch *match,
                                int variableContext, int reply) {
    // Each pass reads from this copy while it writes to chatMessage, as one buffer could not serve
    // for both.
    char source[MAX_MESSAGE_SIZE];
    Y_strncpyz(source, message, sizeof(source));
    int pass;
    // A line with a random string that contains another needs two passes to expand and a third
    // that finds nothing left. The limit of 10 stops random strings that lead back to themselves.
    for (pass = 0; pass < 10; pass++) {
        if (!BotConstructChat(cs->chatMessage, source, messageContext, match, variableContext, reply))
            break;
        Y_strncpyz(source, cs->chatMessage, sizeof(source));
    }
    if (pass >= 10) {
        botImport.Print(BOTLIB_PRINT_WARNING, "too many expansions in chat message\n");
        botImport.Print(BOTLIB_PRINT_WARNING, "%s\n", cs->chatMessage);
    }
}

static InitialChatType *BotFindChatType(ChatState *cs, const char *type) {
    if (!cs->initialChat || !type)
        return nullptr;
    for (InitialChatType *t = ((InitialChat *)cs->initialChat)->first; t; t = t->next)
        if (!Y_stricmp(t->name, type))
            return t;
    return nullptr;
}

// Among the lines whose time has come, a random one (and its time moves on 20 seconds); else the earliest one.
static ChatLine *BotPickChatLine(ChatLine *first, int noneReadyGivesFirst) {
    // Times are only read here; the callers move the chosen line's time on. A line is ready once
    // its time is not later than now.
    float now = AAS_CurrentTime();
    int ready = 0;
    for (ChatLine *l = first; l; l = l->next)
        if (l->time <= now)
            ready++;
    if (ready > 0) {
        // The index counts ready lines: with 3 of them, a fraction of 0.5 gives 1 and so picks the
        // second ready one.
        int index = (int)((float)ready * BotLibRandomFraction());
        // Keeps a fraction of 1 from pointing behind the last ready line.
        if (index >= ready)
            index = ready - 1;
        for (ChatLine *l = first; l; l = l->next) {
            if (l->time > now)
                continue;
            // Counts down over ready lines and leaves the others out, matching the way the index
            // was drawn.
            if (index-- == 0)
                return l;
        }
    }
    // With no line ready, reply chats fall back on the first line of the list, while initial chats
    // get the one that is ready soonest.
    if (noneReadyGivesFirst)
        return first;
    ChatLine *earliest = first;
    for (ChatLine *l = first; l; l = l->next)
        if (l->time < earliest->time)
            earliest = l;
    return earliest;
}

static ChatLine *BotPickInitialChatMessage(ChatState *cs, const char *type) {
    InitialChatType *t = BotFindChatType(cs, type);
    if (!t || !t->first)
        return nullptr;
    float now = AAS_CurrentTime();
    // Counted before the pick, because the chosen line alone does not show whether it was ready.
    // Its time moves on only if it was; a line taken early keeps its time.
    int ready = 0;
    for (ChatLine *l = t->first; l; l = l->next)
        ready += l->time <= now;
    ChatLine *line = BotPickChatLine(t->first, 0);
    if (ready > 0)
        line->time = now + 20;
    return line;
}

// The texts become variables 0 to 7 after what the match string holds; a text that would start past
// the one-byte offset leaves its variable unset.
static void BotMatchAppendTexts(BotMatch *match, const char *const texts[MAX_MATCH_VARIABLES]) {
    for (int i = 0; i < MAX_MATCH_VARIABLES; i++) {
        // A null text leaves the variable as it was, so what a match template captured from the
        // message survives in a reply.
        if (!texts[i])
            continue;
        int offset = (int)strlen(match->string);
        // In an empty match, "Bob" and "red" give the string "Bobred", with offset 0 and length 3
        // for the first and offset 3 and length 3 for the second.
        ChatCat(match->string, MAX_MESSAGE_SIZE, texts[i]);
        // The text has been appended already, so it still takes up room even though its variable
        // is left unset.
        if (offset > 127) {
            match->variables[i].offset = -1;
            match->variables[i].length = 0;
            continue;
        }
        match->variables[i].offset = (signed char)offset;
        // Measured after appending, so a text cut off for lack of room gets the length that really
        // went in.
        match->variables[i].length = (int)strlen(match->string) - offset;
    }
}

// Zeroed offsets would look like variables that start at the beginning of the string, hence the -1
// for unset.
static void BotClearMatch(BotMatch *match) {
    memset(match, 0, sizeof(*match));
    for (int i = 0; i < MAX_MATCH_VARIABLES; i++)
        match->variables[i].offset = -1;
}

// Picks a line of the given type and builds it into the state's message, from where BotChatEnter
// sends it. A missing chat or type leaves an earlier message as it was.
void BotChatInitial(int chatState, const char *type, int messageContext, const char *var0, const char *var1,
                    const char *var2, const char *var3, const char *var4, const char *var5, const char *var6,
                    const char *var7) {
    ChatState *cs = BotChatStateFromHandle(chatState);
    if (!cs || !cs->initialChat)
        return;
    ChatLine *line = BotPickInitialChatMessage(cs, type);
    if (!line)
        return;
    BotMatch match;
    BotClearMatch(&match);
    const char *texts[MAX_MATCH_VARIABLES] = {var0, var1, var2, var3, var4, var5, var6, var7};
    BotMatchAppendTexts(&match, texts);
    // The variable context of 0 shares no bit with a synonym list, so the passed texts go in
    // unchanged.
    BotBuildChatMessage(cs, line->message, messageContext, &match, 0, 0);
}

// Counts the lines of the type whether they are ready or not. With bot_testichat set the count is
// printed as well.
int BotChatInitialCount(int chatState, const char *type) {
    ChatState *cs = BotChatStateFromHandle(chatState);
    if (!cs || !cs->initialChat)
        return 0;
    InitialChatType *t = BotFindChatType(cs, type);
    if (!t)
        return 0;
    if (BotLibVarFloatDefault("bot_testichat", "0") != 0) {
        botImport.Print(BOTLIB_PRINT_MESSAGE, "%s has %d chat lines\n", type, t->count);
        botImport.Print(BOTLIB_PRINT_MESSAGE, "-------------------\n");
    }
    return t->count;
}

// Tests one key without regard to its prefix: 1 for true, 0 for false, -1 for a key with no known
// kind. The prefixes are weighed by BotChatReply.
static int BotReplyKeyTrue(const ChatState *cs, const ReplyChatKey *key, const char *message, BotMatch *match) {
    // The bot's name may occur anywhere in the message, even inside a longer word, whereas string
    // keys are searched for as whole words.
    if (key->flags & RCKFL_NAME)
        return BotStringContains(message, cs->name, 0) >= 0;
    if (key->flags & RCKFL_BOTNAMES) {
        // the names are joined with backslashes: compare whole names only
        for (const char *p = key->text; *p;) {
            const char *end = strchr(p, '\\');
            int n = end ? (int)(end - p) : (int)strlen(p);
            // Comparing the lengths first keeps the bot name "Bob" from being taken for the listed
            // name "Bobby".
            if (n == (int)strlen(cs->name) && !Y_strnicmp(p, cs->name, n))
                return 1;
            if (!end)
                break;
            p = end + 1;
        }
        return 0;
    }
    if (key->flags & RCKFL_GENDERFEMALE)
        return cs->gender == CHAT_GENDERFEMALE;
    if (key->flags & RCKFL_GENDERMALE)
        return cs->gender == CHAT_GENDERMALE;
    if (key->flags & RCKFL_GENDERLESS)
        return cs->gender == CHAT_GENDERLESS;
    // This test also writes the variables of the match, which BotChatReply later uses to build the
    // answer.
    if (key->flags & RCKFL_VARIABLES)
        return BotMatchPiecesMatch(key->pieces, match);
    if (key->flags & RCKFL_STRING)
        return BotStringContainsWord(message, key->text, 0) != nullptr;
    return -1;   // no kind
}

// Looks for the reply chat with the highest priority whose keys accept the message, then builds
// one of its lines. Returns 1 when a chat was found and 0 otherwise, in which case the state's
// message is not touched.
int BotChatReply(int chatState, const char *message, int messageContext, int variableContext, const char *var0,
                 const char *var1, const char *var2, const char *var3, const char *var4, const char *var5,
                 const char *var6, const char *var7) {
    ChatState *cs = BotChatStateFromHandle(chatState);
    if (!cs || !replyChats || !message)
        return 0;
    BotMatch match, bestMatch;
    BotClearMatch(&match);
    Y_strncpyz(match.string, message, MAX_MESSAGE_SIZE);
    // Starts below 0, so a chat with priority 0 can still be chosen.
    int bestPriority = -1;
    ReplyChat *best = nullptr;
    ChatLine *bestLine = nullptr;
    for (ReplyChat *rc = replyChats; rc; rc = rc->next) {
        int found = 0, out = 0;
        // A key that rules the chat out ends the loop at once. A plain key that is true does not,
        // since a later & or ! key may still rule the chat out.
        for (ReplyChatKey *key = rc->keys; key && !out; key = key->next) {
            int truth = BotReplyKeyTrue(cs, key, match.string, &match);
            if (truth < 0) {
                out = (key->flags & RCKFL_AND) != 0;
                continue;
            }
            if ((key->flags & RCKFL_AND) && !truth)
                out = 1;
            else if ((key->flags & RCKFL_NOT) && truth)
                out = 1;
            else if (!(key->flags & (RCKFL_AND | RCKFL_NOT)) && truth)
                found = 1;
        }
        // Besides being accepted, a chat needs a higher priority than the best so far and at least
        // one line. Between equal whole priorities the one met first stays, which is the later one
        // in the file.
        if (out || !found || !(rc->priority > (float)bestPriority) || !rc->messages)
            continue;
        bestPriority = (int)rc->priority;
        best = rc;
        bestLine = BotPickChatLine(rc->messages, 1);
        // Copied because the template keys of later chats write to the same record and would spoil
        // the variables that belong to this chat.
        bestMatch = match;
    }
    if (!best)
        return 0;
    const char *texts[MAX_MATCH_VARIABLES] = {var0, var1, var2, var3, var4, var5, var6, var7};
    // The texts go behind the received message in the same string. With a message of 20 characters
    // the first text starts at offset 20.
    BotMatchAppendTexts(&bestMatch, texts);
    // In this test mode the lines of the chosen chat are built and printed one after another.
    // BotChatGetMessage empties the message each time, so nothing is left to send.
    if (BotLibVarFloatDefault("bot_testrchat", "0") != 0) {
        for (ChatLine *l = best->messages; l; l = l->next) {
            BotBuildChatMessage(cs, l->message, messageContext, &bestMatch, variableContext, 1);
            char shown[MAX_MESSAGE_SIZE];
            BotChatGetMessage(chatState, shown, sizeof(shown));
            botImport.Print(BOTLIB_PRINT_MESSAGE, "%s\n", shown);
        }
    } else {
        // Moved on whether or not the line was ready, unlike for initial chats.
        bestLine->time = AAS_CurrentTime() + 20;
        BotBuildChatMessage(cs, bestLine->message, messageContext, &bestMatch, variableContext, 1);
    }
    return 1;
}

// Sends the built message and empties it, so a second call does nothing until another is built.
// The client argument is the receiver of a private message; the sender is the client stored by
// BotChatSetName.
void BotChatEnter(int chatState, int client, int sendTo) {
    ChatState *cs = BotChatStateFromHandle(chatState);
    if (!cs || !cs->chatMessage[0])
        return;
    char *out = cs->chatMessage;
    for (const char *in = cs->chatMessage; *in; in++)
        if (*in != '~')
            *out++ = *in;
    *out = 0;
    // In test mode the text is printed instead of being sent, but it is used up all the same.
    if (BotLibVarFloatDefault("bot_testichat", "0") != 0) {
        botImport.Print(BOTLIB_PRINT_MESSAGE, "%s\n", cs->chatMessage);
    } else if (sendTo == 1) {
        BotActionCommand(cs->client, Com_TempFormat("say_team %s", cs->chatMessage));
    } else if (sendTo == 2) {
        BotActionCommand(cs->client, Com_TempFormat("tell %d %s", client, cs->chatMessage));
    } else {
        BotActionCommand(cs->client, Com_TempFormat("say %s", cs->chatMessage));
    }
    cs->chatMessage[0] = 0;
}

// Frees the cached chats without regard to who points at them, so the chat states have to be gone
// by then.
static void BotChatConstructionShutdown(void) {
    for (int i = 0; i < MAX_CHAT_CACHE; i++) {
        if (chatCache[i].chat)
            BotMemFree(chatCache[i].chat);
        memset(&chatCache[i], 0, sizeof(chatCache[i]));
    }
    BotFreeReplyChats(replyChats);
    replyChats = nullptr;
}

// ---------------------------------------------------------------------------
// [SECTION] Set-up

void BotChatTextShutdown(void) {
    // States go first: they return their messages to the pool freed below, and they need the cache
    // still filled to tell shared chats from their own. In another order a shared chat could be
    // freed twice.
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
    BotChatConstructionShutdown();
}

// May be called again to reload, since it starts by dropping everything, including the chat states
// and their handles. The results of the loaders are not looked at: a missing file is reported, its
// list stays empty, and the setup still succeeds.
int BotSetupChatAI(void) {
    BotChatTextShutdown();
    BotSynonymsLoad(BotLibVarStringDefault("synfile", "syn.c"));
    // Has to come before the reply chats, whose developer check looks up random strings by name.
    BotRandomStringsLoad(BotLibVarStringDefault("rndfile", "rnd.c"));
    BotMatchTemplatesLoad(BotLibVarStringDefault("matchfile", "match.c"));
    BotReplyChatsLoad(BotLibVarStringDefault("rchatfile", "rchat.c"));
    // Safe to build at this point because the shutdown above left no state holding records from an
    // older block.
    BotInitConsoleMessageHeap();
    return BOTLIB_OK;
}

void BotShutdownChatAI(void) { BotChatTextShutdown(); }

static void BotSubstituteSynonymsSlot(char *text, int context) { BotSubstituteSynonyms(text, context); }

// The loaders for synonyms, random strings, templates and reply chats are not entered here, as
// BotSetupChatAI runs them; BotChatLoadFile is, because initial chats are chosen per chat state.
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
    e->BotChatInitial = BotChatInitial;
    e->BotChatInitialCount = BotChatInitialCount;
    e->BotChatReply = BotChatReply;
    e->BotChatEnter = BotChatEnter;
    e->BotChatLoadFile = BotChatLoadFile;
    e->BotStringContains = BotStringContains;
    e->BotMatchTemplates = BotMatchTemplates;
    e->BotMatchVariable = BotMatchVariable;
    e->BotCollapseWhiteSpace = BotCollapseWhiteSpace;
    e->BotSubstituteSynonyms = BotSubstituteSynonymsSlot;
}
