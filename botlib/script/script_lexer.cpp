// The script lexer: one script (a file under the base folder or a copy of a
// buffer) read as strings, literals, numbers, names and punctuation. Directives
// and defines are the precompiler's (script_precomp.cpp).
//
// [SECTION] Scripts: BotScriptSetBaseFolder, BotScriptLoadFile, BotScriptLoadMemory, BotScriptFree
// [SECTION] Messages: BotScriptError, BotScriptWarning
// [SECTION] Reading: white space, strings, escapes, names, numbers, punctuation, BotScriptReadToken
// [SECTION] Helpers: expect, check, unread, skip, signed numbers, reset
#include "botlib/script/script.h"

#include <string.h>

#include "botlib/bl_local.h"

// Cuts the text of a script into tokens, one per call, with a cursor that moves through a
// zero-terminated copy held right behind the BotScript header. BotScriptReadToken is the centre:
// it skips blanks and comments, picks a reader by the first character and keeps a copy of the
// token, which the unread calls can offer again. The expect, check, skip and signed number helpers
// are built on it, so they share its cursor, line count and single unread slot. Readers return 0
// both at the end of the text and after an error; the error count tells the two apart. The base
// folder is shared by all scripts and matters only while a file is being loaded.
static char botScriptBaseFolder[MAX_SCRIPT_BASE_FOLDER];

// The identifier of each entry is its position from 1 (ScriptPunctuationId).
static ScriptPunctuation botDefaultPunctuations[] = {
    {">>=", 1, nullptr}, {"<<=", 2, nullptr}, {"...", 3, nullptr}, {"##", 4, nullptr},
    {"&&", 5, nullptr},  {"||", 6, nullptr},  {">=", 7, nullptr},  {"<=", 8, nullptr},
    {"==", 9, nullptr},  {"!=", 10, nullptr}, {"*=", 11, nullptr}, {"/=", 12, nullptr},
    {"%=", 13, nullptr}, {"+=", 14, nullptr}, {"-=", 15, nullptr}, {"++", 16, nullptr},
    {"--", 17, nullptr}, {"&=", 18, nullptr}, {"|=", 19, nullptr}, {"^=", 20, nullptr},
    {">>", 21, nullptr}, {"<<", 22, nullptr}, {"->", 23, nullptr}, {"::", 24, nullptr},
    {".*", 25, nullptr}, {"*", 26, nullptr},  {"/", 27, nullptr},  {"%", 28, nullptr},
    {"+", 29, nullptr},  {"-", 30, nullptr},  {"=", 31, nullptr},  {"&", 32, nullptr},
    {"|", 33, nullptr},  {"^", 34, nullptr},  {"~", 35, nullptr},  {"!", 36, nullptr},
    {">", 37, nullptr},  {"<", 38, nullptr},  {".", 39, nullptr},  {",", 40, nullptr},
    {";", 41, nullptr},  {":", 42, nullptr},  {"?", 43, nullptr},  {"(", 44, nullptr},
    {")", 45, nullptr},  {"{", 46, nullptr},  {"}", 47, nullptr},  {"[", 48, nullptr},
    {"]", 49, nullptr},  {"\\", 50, nullptr}, {"#", 51, nullptr},  {"$", 52, nullptr},
    {nullptr, 0, nullptr},
};

// Plain range tests give 0 for a negative char, so bytes above 127 can be passed as they are and
// the result does not depend on the locale.
static int BotScriptIsDigit(int c) { return c >= '0' && c <= '9'; }
static int BotScriptIsAlpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static int BotScriptIsHex(int c) { return BotScriptIsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that BotScriptIsHex accepts, since anything else is treated as a capital
// letter.
static int BotScriptHexValue(int c) {
    if (BotScriptIsDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

// ---------------------------------------------------------------------------
// [SECTION] Scripts

void BotScriptSetBaseFolder(const char *name) {
    Y_strncpyz(botScriptBaseFolder, name, sizeof(botScriptBaseFolder));
}

// Each chain runs from the longest text to the shortest; equal lengths keep
// table order. The links live in the table itself, so every build gives the
// same chains.
static void BotScriptBuildPunctuationChains(BotScript *script) {
    // The 256 list heads, one for each possible first byte, are allocated once per script and
    // reused when the table changes. That is why they are cleared before the lists are built
    // again.
    if (!script->chains) {
        script->chains = (ScriptPunctuation **)BotMemAlloc(256 * (int)sizeof(ScriptPunctuation *));
    }
    memset(script->chains, 0, 256 * sizeof(ScriptPunctuation *));
    for (ScriptPunctuation *p = script->punctuations; p->text; p++) {
        int length = (int)strlen(p->text);
        // link points at the pointer to be changed, so inserting at the head and in the middle is
        // the same step. For ">" the table order ">>=", ">=", ">>", ">" is already by length and
        // stays as it is.
        ScriptPunctuation **link = &script->chains[(unsigned char)p->text[0]];
        while (*link && (int)strlen((*link)->text) >= length)
            link = &(*link)->next;
        p->next = *link;
        *link = p;
    }
}

// A null table selects the default one. A table passed in is kept by pointer and its entries are
// linked in place, so it must be writable, outlive the script and end with an entry whose text is
// null.
void BotScriptSetPunctuations(BotScript *script, ScriptPunctuation *table) {
    script->punctuations = table ? table : botDefaultPunctuations;
    BotScriptBuildPunctuationChains(script);
}

static BotScript *BotScriptAllocate(const char *name, int length) {
    // Header and text share one block, so one free releases both; the extra byte is for the
    // closing zero. The block has to start cleared, because the chain builder decides by a null
    // pointer whether to allocate, and the flags and the unread marker must begin at 0.
    BotScript *script = (BotScript *)BotMemAllocCleared((int)sizeof(BotScript) + length + 1);
    if (!script)
        return nullptr;
    Y_strncpyz(script->fileName, name, sizeof(script->fileName));
    script->text = (char *)(script + 1);
    script->cursor = script->text;
    script->readStart = script->text;
    script->end = script->text + length;
    script->length = length;
    script->line = 1;
    script->lastLine = 1;
    // Comes last because a script can't read punctuation without its chains, and loaded scripts
    // start with the default table.
    BotScriptSetPunctuations(script, nullptr);
    return script;
}

// The script keeps the name as it was passed, without the base folder, so messages show the short
// form. Once the file is open, it is closed on each way out.
BotScript *BotScriptLoadFile(const char *name) {
    char path[MAX_QPATH];
    if (botScriptBaseFolder[0])
        Com_sprintf(path, sizeof(path), "%s/%s", botScriptBaseFolder, name);
    else
        Com_sprintf(path, sizeof(path), "%s", name);
    // Names come from script text and modules: either separator, never a way out.
    if (FS_IsUnsafePath(path))
        return nullptr;
    FileHandle file = 0;
    int length = botImport.FOpenFile(path, &file, FS_READ);
    if (!file)
        return nullptr;
    if (length < 0)
        length = 0;
    BotScript *script = BotScriptAllocate(name, length);
    if (!script) {
        botImport.CloseFile(file);
        return nullptr;
    }
    int got = botImport.Read(script->text, length, file);
    if (got < 0)
        got = 0;
    // The zero goes behind the bytes really read, so a short or failed read ends the text there.
    script->text[got] = 0;
    botImport.CloseFile(file);
    return script;
}

// The text is copied, so the caller may release or change the buffer afterwards. A negative length
// is taken as empty, and then the buffer is not touched.
BotScript *BotScriptLoadMemory(const char *buffer, int length, const char *name) {
    if (length < 0)
        length = 0;
    BotScript *script = BotScriptAllocate(name, length);
    if (!script)
        return nullptr;
    if (length)
        memcpy(script->text, buffer, (size_t)length);
    script->text[length] = 0;
    return script;
}

void BotScriptFree(BotScript *script) {
    // The chains are a block of their own and are reached through the script, so they go first.
    // The text needs no call, as it is part of the script's block.
    if (script->chains)
        BotMemFree(script->chains);
    BotMemFree(script);
}

void BotScriptSetFlags(BotScript *script, int flags) { script->flags = flags; }
int  BotScriptGetFlags(BotScript *script) { return script->flags; }

// Looks at the cursor alone. A script with nothing but blanks left still gives 0 here, although
// the next read will find no token, and a token waiting in the unread slot is not considered.
int BotScriptEndOfScript(BotScript *script) {
    return script->cursor >= script->end;
}

// ---------------------------------------------------------------------------
// [SECTION] Messages

void BotScriptError(BotScript *script, const char *format, ...) {
    // Counted before the flag is tested, so a caller that silences messages can still see that
    // something failed. The line shown is where the cursor stands now, not where the token began.
    // Warnings are not counted.
    script->errors++;
    if (script->flags & SCRIPT_NO_ERRORS)
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    Y_vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    botImport.Print(BOTLIB_PRINT_ERROR, "file %s, line %d: %s\n", script->fileName, script->line, text);
}

void BotScriptWarning(BotScript *script, const char *format, ...) {
    if (script->flags & SCRIPT_NO_WARNINGS)
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    Y_vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    botImport.Print(BOTLIB_PRINT_WARNING, "file %s, line %d: %s\n", script->fileName, script->line, text);
}

// ---------------------------------------------------------------------------
// [SECTION] Reading

// 1 with the cursor on the first character of a token, 0 at the end of the text.
// Bytes 128..255 count as blanks (compared as signed bytes).
static int BotScriptSkipWhiteSpace(BotScript *script) {
    for (;;) {
        // The closing zero is also not above ' ', so the end of the text is found inside this loop
        // and the cursor never moves past it.
        while ((signed char)*script->cursor <= ' ') {
            if (!*script->cursor)
                return 0;
            if (*script->cursor == '\n')
                script->line++;
            script->cursor++;
        }
        if (script->cursor[0] == '/' && script->cursor[1] == '/') {
            // Moves to the second slash, so that the first step of the loop lands on the first
            // character of the comment. The newline that ends it is consumed and counted here.
            script->cursor++;
            do {
                script->cursor++;
                if (!*script->cursor)
                    return 0;
            } while (*script->cursor != '\n');
            script->line++;
            script->cursor++;
            if (!*script->cursor)
                return 0;
            continue;
        }
        if (script->cursor[0] == '/' && script->cursor[1] == '*') {
            script->cursor++;
            do {
                script->cursor++;
                if (!*script->cursor)
                    return 0;
                if (*script->cursor == '\n')
                    script->line++;
            } while (!(script->cursor[0] == '*' && script->cursor[1] == '/'));
            script->cursor += 2;
            if (!*script->cursor)
                return 0;
            // Blanks or another comment may follow, so the scan starts over.
            continue;
        }
        return 1;
    }
}

// Escape after a backslash at the cursor; leaves the cursor behind it.
static int BotScriptReadEscape(BotScript *script, char *out) {
    script->cursor++;
    int c;
    switch (*script->cursor) {
    case '\\': c = '\\'; break;
    case 'n': c = '\n'; break;
    case 'r': c = '\r'; break;
    case 't': c = '\t'; break;
    case 'v': c = '\v'; break;
    case 'b': c = '\b'; break;
    case 'f': c = '\f'; break;
    case 'a': c = '\a'; break;
    case '\'': c = '\''; break;
    case '"': c = '"'; break;
    case '?': c = '?'; break;
    case 'x':
        c = 0;
        // Looks one character ahead, so the cursor stays on the last digit, as it stays on the
        // letter in the simple cases. The single step at the end then works for all of them.
        while (BotScriptIsHex(script->cursor[1])) {
            script->cursor++;
            c = c * 16 + BotScriptHexValue(*script->cursor);
            if (c > 256)
                c = 256;   // long digit runs must not overflow; anything above 255 warns
        }
        break;
    default:
        if (!BotScriptIsDigit(*script->cursor)) {
            BotScriptError(script, "unknown escape char");
            return 0;
        }
        c = 0;
        // Steps back so that the look-ahead loop sees the first digit as well. The digits are
        // decimal, not octal as in C: "\065" gives 65, which is "A".
        script->cursor--;
        while (BotScriptIsDigit(script->cursor[1])) {
            script->cursor++;
            c = c * 10 + (*script->cursor - '0');
            if (c > 256)
                c = 256;
        }
        break;
    }
    // Numeric escapes were held at 256 while reading, so "\300" arrives here as 256, warns and is
    // stored as 255. The read still succeeds.
    if (c > 0xff) {
        BotScriptWarning(script, "too large value in escape character");
        c = 0xff;
    }
    script->cursor++;
    *out = (char)c;
    return 1;
}

// A string (double quotes) or literal (single quotes). Adjacent pieces with the
// same quote join unless concatenation is off. A bad escape fails the read: the
// other choice would end the token's text early at a stored zero byte.
static int BotScriptReadString(BotScript *script, ScriptToken *token, int quote) {
    // The quotes stay in the text, and length runs on across joined pieces. "ab" followed by "cd"
    // becomes one token with the text "abcd" inside one pair of quotes and the subtype 6.
    int length = 0;
    token->text[length++] = *script->cursor++;
    for (;;) {
        for (;;) {
            char c = *script->cursor;
            // With escapes off a backslash is an ordinary character, so a quote right behind it
            // ends the string.
            if (c == '\\' && !(script->flags & SCRIPT_NO_ESCAPES)) {
                char e;
                if (!BotScriptReadEscape(script, &e)) {
                    token->text[length] = 0;
                    return 0;
                }
                token->text[length++] = e;
            } else if (c == quote) {
                script->cursor++;
                break;
            } else if (!c) {
                token->text[length] = 0;
                BotScriptError(script, "missing trailing quote");
                return 0;
            } else if (c == '\n') {
                token->text[length] = 0;
                BotScriptError(script, "newline inside string %s", token->text);
                return 0;
            } else {
                token->text[length++] = *script->cursor++;
            }
            // Checked after every stored character, so there is still room for the closing quote
            // and the zero when the loop ends normally.
            if (length >= MAX_TOKEN - 2) {
                token->text[length] = 0;
                BotScriptError(script, "string longer than MAX_TOKEN = %d", MAX_TOKEN);
                return 0;
            }
        }
        if (script->flags & SCRIPT_NO_CONCAT)
            break;
        // The next piece can be found only by skipping blanks and comments. When there is none,
        // cursor and line both go back; otherwise the next read would miss that white space and
        // its line breaks.
        char *cursor = script->cursor;
        int line = script->line;
        if (!BotScriptSkipWhiteSpace(script) || *script->cursor != quote) {
            script->cursor = cursor;
            script->line = line;
            break;
        }
        script->cursor++;
    }
    token->text[length++] = (char)quote;
    token->text[length] = 0;
    token->type = quote == '"' ? TOKEN_STRING : TOKEN_LITERAL;
    token->subtype = length;
    return 1;
}

static int BotScriptReadName(BotScript *script, ScriptToken *token) {
    int length = 0;
    // The caller has already checked the first character, so it is taken without a test. That is
    // what keeps a digit from starting a name while later characters may be digits.
    do {
        token->text[length++] = *script->cursor++;
        if (length >= MAX_TOKEN) {
            // The buffer is full at this point, so the last stored character gives way to the
            // zero. The longest name that is accepted has MAX_TOKEN - 1 characters.
            token->text[MAX_TOKEN - 1] = 0;
            BotScriptError(script, "name longer than MAX_TOKEN = %d", MAX_TOKEN);
            return 0;
        }
    } while (BotScriptIsAlpha(*script->cursor) || BotScriptIsDigit(*script->cursor) || *script->cursor == '_');
    token->text[length] = 0;
    token->type = TOKEN_NAME;
    token->subtype = length;
    return 1;
}

// Float-to-unsigned without the undefined cases (huge values).
static uint32_t BotScriptTruncate(float value) {
    // The limits lie just inside the 64-bit signed range, and not-a-number fails both comparisons.
    // Within them the value wraps to 32 bits: 5000000000 gives 705032704.
    if (!(value > -9.2e18f && value < 9.2e18f))
        return 0;
    return (uint32_t)(int64_t)value;
}

static void BotScriptNumberValue(const char *text, int subtype, uint32_t *intValue, float *floatValue) {
    *intValue = 0;
    *floatValue = 0;
    // Must be tested before the bases, because a number such as "0.5" starts with a zero and is
    // marked octal as well as float.
    if (subtype & NUMBER_FLOAT) {
        float value = 0;
        while (*text && *text != '.') {
            value = (float)((double)value * 10.0 + (*text - '0'));
            text++;
        }
        if (*text == '.') {
            text++;
            // The divisor grows tenfold with each digit. "3.25" starts with 3, adds 2 / 10 and
            // then 5 / 100.
            float divisor = 1;
            for (; *text; text++) {
                if (*text == '.') {   // a second point ends the conversion
                    *floatValue = value;
                    return;
                }
                divisor *= 10;
                value += (float)(*text - '0') / divisor;
            }
        }
        *floatValue = value;
        *intValue = BotScriptTruncate(value);
        return;
    }
    // Integers wrap at 32 bits without a message, so 4294967296 gives 0. Prefixes are stepped over
    // first: "0x1F" gives 1 * 16 + 15 = 31, "0b101" gives 5 and "010" gives 8. A lone "0" counts
    // as octal and has no digits left, which gives 0.
    uint32_t value = 0;
    if (subtype & NUMBER_DECIMAL) {
        for (; *text; text++)
            value = value * 10 + (uint32_t)(*text - '0');
    } else if (subtype & NUMBER_HEX) {
        for (text += 2; *text; text++)
            value = value * 16 + (uint32_t)BotScriptHexValue(*text);
    } else if (subtype & NUMBER_OCTAL) {
        for (text += 1; *text; text++)
            value = value * 8 + (uint32_t)(*text - '0');
    } else if (subtype & NUMBER_BINARY) {
        for (text += 2; *text; text++)
            value = value * 2 + (uint32_t)(*text - '0');
    }
    *intValue = value;
    *floatValue = (float)value;
}

// Reads no sign; a minus in front is a punctuation token of its own, which the signed helpers
// below combine with the number.
static int BotScriptReadNumber(BotScript *script, ScriptToken *token) {
    int length = 0;
    char c = script->cursor[0], c2 = script->cursor[1];
    token->type = TOKEN_NUMBER;
    if (c == '0' && (c2 == 'x' || c2 == 'X')) {
        token->text[length++] = *script->cursor++;
        token->text[length++] = *script->cursor++;
        while (BotScriptIsHex(*script->cursor)) {
            if (length >= MAX_TOKEN - 1) {   // this digit would be the 1024th character
                token->text[length] = 0;
                BotScriptError(script, "hexadecimal number longer than MAX_TOKEN = %d", MAX_TOKEN);
                return 0;
            }
            token->text[length++] = *script->cursor++;
        }
        token->subtype = NUMBER_HEX;
    } else if (c == '0' && (c2 == 'b' || c2 == 'B')) {
        token->text[length++] = *script->cursor++;
        token->text[length++] = *script->cursor++;
        while (*script->cursor == '0' || *script->cursor == '1') {
            if (length >= MAX_TOKEN - 1) {   // this digit would be the 1024th character
                token->text[length] = 0;
                BotScriptError(script, "binary number longer than MAX_TOKEN = %d", MAX_TOKEN);
                return 0;
            }
            token->text[length++] = *script->cursor++;
        }
        token->subtype = NUMBER_BINARY;
    } else {
        // A leading zero means octal until an 8 or 9 turns up: "017" is 15, while "089" is the
        // decimal 89.
        int octal = c == '0';
        int dot = 0;
        while (BotScriptIsDigit(*script->cursor) || *script->cursor == '.') {
            if (*script->cursor == '.')
                dot = 1;
            else if (*script->cursor == '8' || *script->cursor == '9')
                octal = 0;
            token->text[length++] = *script->cursor++;
            if (length >= MAX_TOKEN - 1) {
                token->text[length] = 0;
                BotScriptError(script, "number longer than MAX_TOKEN = %d", MAX_TOKEN);
                return 0;
            }
        }
        token->subtype = octal ? NUMBER_OCTAL : NUMBER_DECIMAL;
        if (dot)
            token->subtype |= NUMBER_FLOAT;
    }
    // Two rounds accept the suffixes in either order, as in "10ul" and "10LU". A suffix already
    // seen is not taken twice, so the second "l" of "10ll" is left for the next token, and a float
    // takes no "u". The suffixes are not stored in the text, which lets the conversion treat the
    // text as digits.
    for (int i = 0; i < 2; i++) {
        c = *script->cursor;
        if ((c == 'l' || c == 'L') && !(token->subtype & NUMBER_LONG)) {
            script->cursor++;
            token->subtype |= NUMBER_LONG;
        } else if ((c == 'u' || c == 'U') && !(token->subtype & (NUMBER_UNSIGNED | NUMBER_FLOAT))) {
            script->cursor++;
            token->subtype |= NUMBER_UNSIGNED;
        }
    }
    token->text[length] = 0;
    BotScriptNumberValue(token->text, token->subtype, &token->intValue, &token->floatValue);
    if (!(token->subtype & NUMBER_FLOAT))
        token->subtype |= NUMBER_INTEGER;
    return 1;
}

static int BotScriptReadPunctuation(BotScript *script, ScriptToken *token) {
    // The chain runs from long to short, so the first match is the longest one: ">>=" is tried
    // before ">>" and ">". Without a match the cursor does not move.
    for (ScriptPunctuation *p = script->chains[(unsigned char)*script->cursor]; p; p = p->next) {
        int length = (int)strlen(p->text);
        if (script->cursor + length <= script->end && !strncmp(script->cursor, p->text, (size_t)length)) {
            memcpy(token->text, p->text, (size_t)length + 1);
            script->cursor += length;
            token->type = TOKEN_PUNCTUATION;
            token->subtype = p->id;
            return 1;
        }
    }
    return 0;
}

// The fields a read fills; the text is cleared only as far as the readers need.
static void BotScriptClearToken(ScriptToken *token) {
    // One zero byte is enough to empty the text, so the rest of the large buffer is not touched on
    // each read.
    token->text[0] = 0;
    token->type = 0;
    token->subtype = 0;
    token->intValue = 0;
    token->floatValue = 0;
    token->whiteSpaceStart = nullptr;
    token->whiteSpaceEnd = nullptr;
    token->line = 0;
    token->linesCrossed = 0;
    token->next = nullptr;
}

int BotScriptReadToken(BotScript *script, ScriptToken *token) {
    // An unread token is returned whole, and cursor and line stay put because they already stand
    // behind it.
    if (script->tokenAvailable) {
        script->tokenAvailable = 0;
        memcpy(token, &script->lastToken, sizeof(ScriptToken));
        return 1;
    }
    // Remembers where this read begins, before any white space. The check helpers return the
    // cursor to this point, and the line saved with it is the base for counting crossed lines.
    script->readStart = script->cursor;
    script->lastLine = script->line;
    BotScriptClearToken(token);
    script->whiteSpaceStart = script->cursor;
    token->whiteSpaceStart = script->cursor;
    if (!BotScriptSkipWhiteSpace(script))
        return 0;
    script->whiteSpaceEnd = script->cursor;
    token->whiteSpaceEnd = script->cursor;
    token->line = script->line;
    token->linesCrossed = script->line - script->lastLine;

    char c = *script->cursor;
    int ok;
    if (c == '"' || c == '\'') {
        ok = BotScriptReadString(script, token, c);
    } else if (BotScriptIsDigit(c) || (c == '.' && BotScriptIsDigit(script->cursor[1]))) {
        ok = BotScriptReadNumber(script, token);
    } else if (BotScriptIsAlpha(c) || c == '_') {
        ok = BotScriptReadName(script, token);
    } else {
        ok = BotScriptReadPunctuation(script, token);
        if (!ok)
            BotScriptError(script, "can't read token");
    }
    if (!ok)
        return 0;
    // The copy is made only after success, so after a failed read the unread call still refers to
    // the last good token.
    memcpy(&script->lastToken, token, sizeof(ScriptToken));
    return 1;
}

// ---------------------------------------------------------------------------
// [SECTION] Helpers

const char *BotScriptTypeName(int type) {
    switch (type) {
    case TOKEN_STRING: return "string";
    case TOKEN_LITERAL: return "literal";
    case TOKEN_NUMBER: return "number";
    case TOKEN_NAME: return "name";
    case TOKEN_PUNCTUATION: return "punctuation";
    default: return "";
    }
}

// The base words replace the text and the others are added behind them, so the base must be
// handled first. Hex and long together give "hex long".
void BotScriptNumberDescription(int subtype, char *out, int size) {
    Y_strncpyz(out, "", size);
    if (subtype & NUMBER_DECIMAL) Y_strncpyz(out, "decimal", size);
    if (subtype & NUMBER_HEX) Y_strncpyz(out, "hex", size);
    if (subtype & NUMBER_OCTAL) Y_strncpyz(out, "octal", size);
    if (subtype & NUMBER_BINARY) Y_strncpyz(out, "binary", size);
    if (subtype & NUMBER_LONG) Y_strcat(out, size, " long");
    if (subtype & NUMBER_UNSIGNED) Y_strcat(out, size, " unsigned");
    if (subtype & NUMBER_FLOAT) Y_strcat(out, size, " float");
    if (subtype & NUMBER_INTEGER) Y_strcat(out, size, " integer");
}

const char *BotScriptPunctuationText(BotScript *script, int id) {
    // Walks the table, not the chains, since the chains are ordered by text and an identifier says
    // nothing about the first character.
    for (ScriptPunctuation *p = script->punctuations; p->text; p++)
        if (p->id == id)
            return p->text;
    return "unknown punctuation";
}

// The token is consumed even when it is the wrong one. The comparison covers the whole token text,
// and strings and literals carry their quotes in it.
int BotScriptExpectTokenString(BotScript *script, const char *text) {
    ScriptToken token;
    if (!BotScriptReadToken(script, &token)) {
        BotScriptError(script, "couldn't find expected %s", text);
        return 0;
    }
    if (strcmp(token.text, text)) {
        BotScriptError(script, "expected %s, found %s", text, token.text);
        return 0;
    }
    return 1;
}

int BotScriptExpectTokenType(BotScript *script, int type, int subtype, ScriptToken *token) {
    if (!BotScriptReadToken(script, token)) {
        BotScriptError(script, "couldn't read expected token");
        return 0;
    }
    if (token->type != type) {
        BotScriptError(script, "expected a %s, found %s", BotScriptTypeName(type), token->text);
        return 0;
    }
    if (token->type == TOKEN_NUMBER) {
        // For numbers the subtype is a set of flags that must all be present, and extra flags do
        // no harm: asking for NUMBER_INTEGER accepts decimal and hex alike. Punctuation needs the
        // exact identifier, and for the other types the subtype is ignored.
        if ((token->subtype & subtype) != subtype) {
            char description[128];
            BotScriptNumberDescription(subtype, description, sizeof(description));
            BotScriptError(script, "expected %s, found %s", description, token->text);
            return 0;
        }
    } else if (token->type == TOKEN_PUNCTUATION) {
        if (subtype < 0) {
            BotScriptError(script, "BUG: wrong punctuation subtype");
            return 0;
        }
        if (token->subtype != subtype) {
            BotScriptError(script, "expected %s, found %s", BotScriptPunctuationText(script, subtype), token->text);
            return 0;
        }
    }
    return 1;
}

int BotScriptExpectAnyToken(BotScript *script, ScriptToken *token) {
    if (!BotScriptReadToken(script, token)) {
        BotScriptError(script, "couldn't read expected token");
        return 0;
    }
    return 1;
}

// Asks without complaint: a match consumes the token, and anything else returns the cursor to
// where the read began, so the same text can be read again.
int BotScriptCheckTokenString(BotScript *script, const char *text) {
    ScriptToken token;
    if (!BotScriptReadToken(script, &token))
        return 0;
    if (!strcmp(token.text, text))
        return 1;
    script->cursor = script->readStart;
    return 0;
}

int BotScriptCheckTokenType(BotScript *script, int type, int subtype, ScriptToken *out) {
    ScriptToken token;
    if (!BotScriptReadToken(script, &token))
        return 0;
    // The caller's token is filled only on a match. A subtype of 0 sets no further condition on a
    // number.
    if (token.type == type && (token.subtype & subtype) == subtype) {
        memcpy(out, &token, sizeof(ScriptToken));
        return 1;
    }
    script->cursor = script->readStart;
    return 0;
}

// Compares whole tokens, so the text is not found inside strings, comments or longer names. The
// matching token is consumed, and a token that can't be read ends the search just like the end of
// the text.
int BotScriptSkipUntilString(BotScript *script, const char *text) {
    ScriptToken token;
    while (BotScriptReadToken(script, &token))
        if (!strcmp(token.text, text))
            return 1;
    return 0;
}

void BotScriptUnreadLastToken(BotScript *script) {
    // There is one slot. The token stored by the last good read is simply marked as waiting, and a
    // second call before the next read changes nothing.
    script->tokenAvailable = 1;
}

void BotScriptUnreadToken(BotScript *script, const ScriptToken *token) {
    // Replaces whatever the slot held, so a token that is already waiting there is lost.
    memcpy(&script->lastToken, token, sizeof(ScriptToken));
    script->tokenAvailable = 1;
}

// Hands out the text skipped before the last token one character per call, comments included, by
// moving the script's own start pointer. The pointers kept in the token do not move. 0 means that
// nothing is left.
char BotScriptNextWhiteSpaceChar(BotScript *script) {
    if (script->whiteSpaceStart && script->whiteSpaceStart < script->whiteSpaceEnd)
        return *script->whiteSpaceStart++;
    return 0;
}

// Returns 0 on failure, which looks like a real 0; the failure shows in the error count. Blanks
// may stand between the minus and the number.
float BotScriptReadSignedFloat(BotScript *script) {
    ScriptToken token;
    float sign = 1;
    if (!BotScriptExpectAnyToken(script, &token))
        return 0;
    if (!strcmp(token.text, "-")) {
        sign = -1;
        if (!BotScriptReadToken(script, &token)) {
            BotScriptError(script, "Missing float value");
            return 0;
        }
    }
    if (token.type != TOKEN_NUMBER) {
        BotScriptError(script, "expected float value, found %s", token.text);
        return 0;
    }
    return sign * token.floatValue;
}

int32_t BotScriptReadSignedInt(BotScript *script) {
    ScriptToken token;
    int32_t sign = 1;
    if (!BotScriptExpectAnyToken(script, &token))
        return 0;
    if (!strcmp(token.text, "-")) {
        sign = -1;
        if (!BotScriptReadToken(script, &token)) {
            BotScriptError(script, "Missing integer value");
            return 0;
        }
    }
    // The float flag is refused explicitly, so "2.0" is an error and is not cut down to 2.
    if (token.type != TOKEN_NUMBER || (token.subtype & NUMBER_FLOAT)) {
        BotScriptError(script, "expected integer value, found %s", token.text);
        return 0;
    }
    // Multiplying as unsigned makes -1 act as 4294967295, which wraps to the negative value, so
    // "-5" gives -5 and "-2147483648" works without signed overflow.
    return (int32_t)((uint32_t)sign * token.intValue);
}

// Rewinds to the first character and drops a waiting token. Flags, punctuation and the error count
// stay as they are.
void BotScriptReset(BotScript *script) {
    script->cursor = script->text;
    script->readStart = script->text;
    script->whiteSpaceStart = nullptr;
    script->whiteSpaceEnd = nullptr;
    script->line = 1;
    script->lastLine = 1;
    script->tokenAvailable = 0;
    memset(&script->lastToken, 0, sizeof(ScriptToken));
}

// Also counts line breaks passed while joining string pieces, which the token's own linesCrossed
// leaves out because it is set before the string is read.
int BotScriptLinesCrossed(BotScript *script) {
    return script->line - script->lastLine;
}

// Compares raw characters at each position outside blanks and comments, so unlike
// BotScriptSkipUntilString it also stops inside a longer word: "end" is found in "bend". The
// cursor is left on the match, not behind it.
int BotScriptSkipTo(BotScript *script, const char *text) {
    int length = (int)strlen(text);
    for (;;) {
        if (!BotScriptSkipWhiteSpace(script))
            return 0;
        if (!strncmp(script->cursor, text, (size_t)length))
            return 1;
        script->cursor++;
    }
}

void BotStripQuotes(char *text) {
    // The areas overlap, hence memmove. From the second character on, the old length is just
    // enough to bring the closing zero along.
    if (*text == '"')
        memmove(text, text + 1, strlen(text));
    size_t length = strlen(text);
    // Each end is handled on its own, so text with one quote loses that one. The length test
    // covers text that is empty, or has become so after a lone quote was removed.
    if (length && text[length - 1] == '"')
        text[length - 1] = 0;
}

// The same as BotStripQuotes for the quotes of literals: 'a' becomes a, and text in double quotes
// is left alone.
void BotStripSingleQuotes(char *text) {
    if (*text == '\'')
        memmove(text, text + 1, strlen(text));
    size_t length = strlen(text);
    if (length && text[length - 1] == '\'')
        text[length - 1] = 0;
}
