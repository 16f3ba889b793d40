// The text parser. Com_ParseTokenExt treats every byte up to 32, read as a
// signed char, as a blank (so bytes 128..255 separate tokens); the typed
// tokenizer keeps those bytes inside words. Both cut tokens to 1023 characters
// and consume the rest.
#include "core/parse.h"
#include "core/core.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

// Walks script text through a caller-held cursor, copies one token at a time into a shared static
// buffer and keeps a running line count for messages. Com_BeginParseSession belongs before the
// first token of a text, since it resets that count and stores the name messages print.
// MatchToken, Com_SkipBracedSection and the matrix readers are built on Com_ParseToken, so they
// need blanks between tokens; the typed tokenizer also splits at punctuation and reports a kind in
// com_tokenType. Com_CompressText stands apart: it rewrites its text in place and touches neither
// the session nor the token buffer.
constexpr int PARSE_MESSAGE_CHARS = 4096;  // one formatted parse message, cut beyond this

TokenType com_tokenType;

static struct {
    char name[1024];
    int  line;
    int  tokenLine;  // 0 when no token has been read
} parse_session = {"", 1, 0};

static char parse_token[MAX_TOKEN_CHARS];

void Com_BeginParseSession(const char *name) {
    Y_strncpyz(parse_session.name, name ? name : "", sizeof(parse_session.name));
    parse_session.line = 1;
    // A nonzero value left from the previous text would win over line in Com_ParseLine and put the
    // wrong line in messages.
    parse_session.tokenLine = 0;
}

int Com_ParseLine(void) { return parse_session.tokenLine ? parse_session.tokenLine : parse_session.line; }

// Prints and returns normally, so a caller that wants to stop parsing must do so itself.
void Com_ParseError(const char *format, ...) {
    char text[PARSE_MESSAGE_CHARS];
    va_list args;
    va_start(args, format);
    Y_vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    Com_Print("ERROR: %s, line %d: %s\n", parse_session.name, Com_ParseLine(), text);
}

void Com_ParseWarning(const char *format, ...) {
    char text[PARSE_MESSAGE_CHARS];
    va_list args;
    va_start(args, format);
    Y_vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    Com_Print("WARNING: %s, line %d: %s\n", parse_session.name, Com_ParseLine(), text);
}

// Appends one byte to the token, dropping it once 1023 are kept.
static inline void Parse_Put(int *len, char c) {
    if (*len < MAX_TOKEN_CHARS - 1)
        parse_token[(*len)++] = c;
}

const char *Com_ParseTokenExt(const char **cursor, bool allowLineBreaks) {
    // Cleared before the early returns, so a call that finds no token makes Com_ParseLine fall
    // back to the running line.
    parse_session.tokenLine = 0;
    parse_token[0] = 0;
    if (!cursor || !*cursor)
        return parse_token;

    const char *p = *cursor;
    bool crossedLines = false;
    for (;;) {
        while ((signed char)*p <= ' ') {
            // The null cursor tells the end of the text from an empty quoted string, which also
            // returns an empty token but leaves the cursor set.
            if (!*p) {
                *cursor = nullptr;
                return parse_token;
            }
            if (*p == '\n') {
                parse_session.line++;
                crossedLines = true;
            }
            p++;
        }
        // The cursor stops at the first nonblank character of the later line with the newlines
        // already counted, so the next call goes on from there without counting them twice.
        if (crossedLines && !allowLineBreaks) {
            *cursor = p;
            return parse_token;
        }
        if (p[0] == '/' && p[1] == '/') {
            while (*p && *p != '\n')
                p++;
            continue;
        }
        // Newlines in a block comment are counted but do not set crossedLines, so a token after
        // the comment is still returned when line breaks are not allowed.
        if (p[0] == '/' && p[1] == '*') {
            p += 2;
            while (*p && !(p[0] == '*' && p[1] == '/')) {
                if (*p == '\n')
                    parse_session.line++;
                p++;
            }
            // In an unterminated comment p stays on the terminator, and the blank loop then
            // reports the end of the text.
            if (*p)
                p += 2;
            continue;
        }
        break;
    }

    parse_session.tokenLine = parse_session.line;
    int len = 0;
    if (*p == '"') {
        p++;
        // There are no escapes: a backslash is an ordinary character and the next quote ends the
        // string.
        while (*p && *p != '"') {
            if (*p == '\n')
                parse_session.line++;
            Parse_Put(&len, *p++);
        }
        if (*p == '"')
            p++;
    } else {
        // Only a blank ends a word, so a//b and (1 each come back whole; comments and quotes are
        // recognized only where a token starts.
        while ((signed char)*p > ' ')
            Parse_Put(&len, *p++);
    }
    parse_token[len] = 0;
    *cursor = p;
    return parse_token;
}

const char *Com_ParseToken(const char **cursor) { return Com_ParseTokenExt(cursor, true); }

// The bytes that end a word of the typed tokenizer.
static bool Parse_IsDelimiter(unsigned char c) {
    // '/', '.' and '-' are not listed, so maps/a.cfg and -1.5 each stay one word. 0 must be
    // listed, or the word loop would run past the end of the text.
    switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '!': case '"': case '#': case '$':
    case '%': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ':':
    case ';': case '<': case '=': case '>': case '?': case '@': case '[': case ']': case '^':
    case '`': case '{': case '|': case '}': case '~': case 127:
        return true;
    default:
        return false;
    }
}

const char *Com_ParseComplexToken(const char **cursor, bool allowLineBreaks) {
    com_tokenType = TT_PUNCTUATION;
    parse_session.tokenLine = 0;
    parse_token[0] = 0;
    if (!cursor || !*cursor) {
        com_tokenType = TT_END_OF_TEXT;
        return parse_token;
    }

    const char *p = *cursor;
    for (;;) {
        char c = *p;
        if (c == ' ' || c == '\t') {
            p++;
            continue;
        }
        if (c == '\n' || c == '\r') {
            // A "\r\n" pair is one line end; stepping over both bytes keeps it from being counted
            // twice.
            p += (c == '\r' && p[1] == '\n') ? 2 : 1;
            parse_session.line++;
            // The line end is consumed before it is reported, so the next call starts on the
            // following line.
            if (!allowLineBreaks) {
                com_tokenType = TT_END_OF_LINE;
                *cursor = p;
                return parse_token;
            }
            continue;
        }
        // The cursor stays on the terminator instead of turning null, so callers detect the end by
        // TT_END_OF_TEXT, and a repeated call reports it again.
        if (c == 0) {
            com_tokenType = TT_END_OF_TEXT;
            *cursor = p;
            return parse_token;
        }
        if (c == '/' && p[1] == '/') {
            p += 2;
            while (*p && *p != '\n' && *p != '\r')
                p++;
            continue;  // the line end, or the end of the text, is taken above
        }
        if (c == '/' && p[1] == '*') {
            p += 2;
            while (*p && !(p[0] == '*' && p[1] == '/')) {
                if (*p == '\r') {
                    parse_session.line++;
                    if (p[1] == '\n')
                        p++;
                } else if (*p == '\n') {
                    parse_session.line++;
                }
                p++;
            }
            if (!*p) {
                com_tokenType = TT_END_OF_TEXT;
                *cursor = p;
                return parse_token;
            }
            p += 2;
            continue;
        }
        break;
    }

    parse_session.tokenLine = parse_session.line;
    int len = 0;
    char c = *p, next = p[1];
    static const struct {
        char      first, second;
        TokenType type;
    } pairs[] = {{'=', '=', TT_EQUAL}, {'!', '=', TT_NOT_EQUAL}, {'>', '=', TT_GREATER_EQUAL},
                 {'<', '=', TT_LESS_EQUAL}, {'|', '|', TT_OR}, {'&', '&', TT_AND}};

    if (c == '"') {
        com_tokenType = TT_STRING;
        p++;
        while (*p && *p != '"') {
            if (*p == '\n' || *p == '\r')
                parse_session.line++;
            Parse_Put(&len, *p++);
        }
        if (*p == '"')
            p++;
        parse_token[len] = 0;
        *cursor = p;
        return parse_token;
    }
    // Tried before the single characters, or ">=" would come back as ">" and then "=".
    for (const auto &pair : pairs) {
        if (c == pair.first && next == pair.second) {
            com_tokenType = pair.type;
            parse_token[0] = c;
            parse_token[1] = next;
            parse_token[2] = 0;
            *cursor = p + 2;
            return parse_token;
        }
    }
    switch (c) {
    case '>': com_tokenType = TT_GREATER; break;
    case '<': com_tokenType = TT_LESS; break;
    case '*': com_tokenType = TT_STAR; break;
    case '(': com_tokenType = TT_OPEN_PAREN; break;
    case ')': com_tokenType = TT_CLOSE_PAREN; break;
    // These keep the TT_PUNCTUATION set on entry; the token's text tells them apart.
    case '!': case '=': case '&': case '|': case '/': case '%': case '+': case ',': case ':':
    case ';': case '?': case '[': case ']': case '^': case '`': case '{': case '}': case '~':
        break;
    default:
        com_tokenType = TT_WORD;
        // Taken without the delimiter test, because '#', '$' and '@' are delimiters that still
        // reach this case: testing first would give an empty word and a cursor that never
        // advances. "#if" therefore reads as one word.
        Parse_Put(&len, *p++);
        while (!Parse_IsDelimiter((unsigned char)*p))
            Parse_Put(&len, *p++);
        parse_token[len] = 0;
        *cursor = p;
        return parse_token;
    }
    parse_token[0] = c;
    parse_token[1] = 0;
    *cursor = p + 1;
    return parse_token;
}

// Strips comments and reduces each run of blanks to one separator, a newline if the run held a
// line end, else a space. "a  // x", two line ends and "  b" become "a", one newline and "b".
int Com_CompressText(char *text) {
    if (!text)
        return 0;
    const char *in = text;
    char *out = text;
    enum { SEP_NONE, SEP_SPACE, SEP_LINE } pending = SEP_NONE;

    while (*in) {
        char c = *in;
        if (c == '/' && in[1] == '/') {
            while (*in && *in != '\n' && *in != '\r')
                in++;
            continue;
        }
        if (c == '/' && in[1] == '*') {
            in += 2;
            while (*in && !(in[0] == '*' && in[1] == '/'))
                in++;
            if (!*in)
                break;
            in += 2;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (c == '\r' || c == '\n')
                pending = SEP_LINE;
            else if (pending == SEP_NONE)
                pending = SEP_SPACE;
            in++;
            continue;
        }
        // Written only once more text follows, so trailing blanks vanish. Each separator stands
        // for at least one byte already read, so out cannot overtake in.
        if (pending != SEP_NONE) {
            *out++ = pending == SEP_LINE ? '\n' : ' ';
            pending = SEP_NONE;
        }
        // Quoted text is copied whole, which keeps blanks and "//" inside strings.
        if (c == '"') {
            *out++ = *in++;
            while (*in && *in != '"')
                *out++ = *in++;
            if (*in)
                *out++ = *in++;
            continue;
        }
        *out++ = *in++;
    }
    *out = 0;
    return (int)(out - text);
}

void MatchToken(const char **cursor, const char *expected) {
    const char *token = Com_ParseToken(cursor);
    if (strcmp(token, expected) != 0)
        Com_Error(ERROR_DROP, "MatchToken: %s != %s", token, expected);
}

// depth is the number of braces already open: pass 1 after reading the '{', or 0 when it is the
// next token. From 0, "{ a { b } }" goes 1, 2, 1, 0 and returns true; false means the text ran out
// first. With 0, a first token other than a brace returns true at once.
bool Com_SkipBracedSection(const char **cursor, int depth) {
    for (;;) {
        const char *token = Com_ParseToken(cursor);
        if (token[0] && !token[1]) {
            if (token[0] == '{')
                depth++;
            else if (token[0] == '}')
                depth--;
        }
        if (depth == 0)
            return true;
        if (!*cursor)
            return false;
    }
}

// Stops just past the newline, so the next token comes from the following line. At the end of the
// text the cursor rests on the terminator and is not set to null.
void Com_SkipRestOfLine(const char **cursor) {
    if (!cursor || !*cursor)
        return;
    const char *p = *cursor;
    while (*p) {
        if (*p++ == '\n') {
            parse_session.line++;
            break;
        }
    }
    *cursor = p;
}

// Too few numbers are caught by the closing MatchToken: for "( 1 2 )" with count 3, the ")" is
// read as 0 and the token after it fails the match.
void Parse1DMatrix(const char **cursor, int count, float *values) {
    MatchToken(cursor, "(");
    for (int i = 0; i < count; i++)
        values[i] = (float)atof(Com_ParseToken(cursor));
    MatchToken(cursor, ")");
}

// Fills values row by row: with 4 columns, row 2 starts at values[8].
void Parse2DMatrix(const char **cursor, int rows, int columns, float *values) {
    MatchToken(cursor, "(");
    for (int i = 0; i < rows; i++)
        Parse1DMatrix(cursor, columns, values + i * columns);
    MatchToken(cursor, ")");
}

// Planes follow each other in values: with 3 rows of 4 columns, plane 1 starts at index 12 and its
// row 2 at 20.
void Parse3DMatrix(const char **cursor, int planes, int rows, int columns, float *values) {
    MatchToken(cursor, "(");
    for (int i = 0; i < planes; i++)
        Parse2DMatrix(cursor, rows, columns, values + i * rows * columns);
    MatchToken(cursor, ")");
}
