// Text parser: the shared tokenizer for scripts and data files, the typed
// expression tokenizer, comment stripping, brace skipping and matrix parsing.
// One process-wide parse session names the text and counts lines for messages.
// Tokens live in one static 1024-byte buffer shared by both tokenizers: valid
// until the next call, so nested parsing must copy them.
#pragma once

constexpr int MAX_TOKEN_CHARS = 1024;  // a token keeps at most 1023 characters

enum TokenType {
    TT_PUNCTUATION    = 0,
    TT_WORD           = 1,
    TT_STRING         = 2,
    TT_EQUAL          = 3,   // ==
    TT_NOT_EQUAL      = 4,   // !=
    TT_GREATER        = 5,   // >
    TT_GREATER_EQUAL  = 6,   // >=
    TT_LESS           = 7,   // <
    TT_LESS_EQUAL     = 8,   // <=
    TT_STAR           = 9,   // *
    TT_OR             = 10,  // ||
    TT_AND            = 11,  // &&
    TT_OPEN_PAREN     = 12,
    TT_CLOSE_PAREN    = 13,
    TT_END_OF_LINE    = 14,
    TT_END_OF_TEXT    = 15,
};

extern TokenType com_tokenType;  // type of the last Com_ParseComplexToken result

// --- session and messages ---
void        Com_BeginParseSession(const char *name);
int         Com_ParseLine(void);                          // line of the last token, else the current line
void        Com_ParseError(const char *format, ...);      // "ERROR: %s, line %d: %s\n"
void        Com_ParseWarning(const char *format, ...);    // "WARNING: %s, line %d: %s\n"

// --- tokenizers: the cursor walks a NUL-terminated text and becomes null at its end ---
const char *Com_ParseTokenExt(const char **cursor, bool allowLineBreaks);
const char *Com_ParseToken(const char **cursor);
const char *Com_ParseComplexToken(const char **cursor, bool allowLineBreaks);  // sets com_tokenType

int         Com_CompressText(char *text);                 // in place; returns the new length
void        MatchToken(const char **cursor, const char *expected);  // ERROR_DROP on a mismatch
bool        Com_SkipBracedSection(const char **cursor, int depth);
void        Com_SkipRestOfLine(const char **cursor);
void        Parse1DMatrix(const char **cursor, int count, float *values);    // ERROR_DROP via MatchToken
void        Parse2DMatrix(const char **cursor, int rows, int columns, float *values);
void        Parse3DMatrix(const char **cursor, int planes, int rows, int columns, float *values);
