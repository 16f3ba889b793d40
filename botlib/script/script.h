// The bot script reader: the lexer (script_lexer.cpp), the precompiler with its
// directives and defines (script_precomp.cpp), expressions and the source handles
// game modules read through (script_eval.cpp), and the structure reader and
// writer driven by field tables (script_struct.cpp).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "botlib/botlib.h"

constexpr int MAX_TOKEN = 1024;             // token text, terminating zero included
constexpr int MAX_SCRIPT_BASE_FOLDER = 64;
constexpr int MAX_SOURCE_HANDLES = 64;      // handles 1..63
constexpr int MAX_DEFINE_PARAMETERS = 128;
constexpr int DEFINE_HASH_SIZE = 1024;
// Define expansions allowed between two tokens taken from the script text; a
// cycle of defines would otherwise expand for ever.
constexpr int MAX_DEFINE_EXPANSIONS = 4096;

// Plain numbers, not bits, so types are compared for equality. None of them is 0, which keeps a
// cleared token from matching any type.
enum ScriptTokenType : int {
    TOKEN_STRING = 1,
    TOKEN_LITERAL = 2,
    TOKEN_NUMBER = 3,
    TOKEN_NAME = 4,
    TOKEN_PUNCTUATION = 5,
};

// Separate bits that combine in the subtype of a number token, so test them with a mask. For
// example 0x5008 says decimal, integer and unsigned at once.
enum ScriptNumberFlag : int {
    NUMBER_DECIMAL = 0x0008,
    NUMBER_HEX = 0x0100,
    NUMBER_OCTAL = 0x0200,
    NUMBER_BINARY = 0x0400,
    NUMBER_FLOAT = 0x0800,
    NUMBER_INTEGER = 0x1000,
    NUMBER_LONG = 0x2000,
    NUMBER_UNSIGNED = 0x4000,
};

// Bits for BotScriptSetFlags, which may be combined: 3 asks for neither errors nor warnings.
enum ScriptFlag : int {
    SCRIPT_NO_ERRORS = 1,
    SCRIPT_NO_WARNINGS = 2,
    SCRIPT_NO_CONCAT = 4,
    SCRIPT_NO_ESCAPES = 8,
};

// Punctuation identifiers the reader and the evaluator test by number.
enum ScriptPunctuationId : int {
    // Later names count on from this 1, so PUNCT_PASTE is 4 and PUNCT_COMMA is 40. Inserting a
    // name in the middle renumbers all that follow, and anything that stores the plain numbers
    // must change with it.
    PUNCT_RSHIFT_ASSIGN = 1, PUNCT_LSHIFT_ASSIGN, PUNCT_ELLIPSIS, PUNCT_PASTE, PUNCT_LOGIC_AND,
    PUNCT_LOGIC_OR, PUNCT_GE, PUNCT_LE, PUNCT_EQ, PUNCT_NE, PUNCT_MUL_ASSIGN, PUNCT_DIV_ASSIGN,
    PUNCT_MOD_ASSIGN, PUNCT_ADD_ASSIGN, PUNCT_SUB_ASSIGN, PUNCT_INC, PUNCT_DEC, PUNCT_AND_ASSIGN,
    PUNCT_OR_ASSIGN, PUNCT_XOR_ASSIGN, PUNCT_RSHIFT, PUNCT_LSHIFT, PUNCT_POINTER, PUNCT_SCOPE,
    PUNCT_MEMBER_POINTER, PUNCT_MUL, PUNCT_DIV, PUNCT_MOD, PUNCT_ADD, PUNCT_SUB, PUNCT_ASSIGN,
    PUNCT_BIN_AND, PUNCT_BIN_OR, PUNCT_BIN_XOR, PUNCT_BIN_NOT, PUNCT_LOGIC_NOT, PUNCT_GT, PUNCT_LT,
    PUNCT_DOT, PUNCT_COMMA, PUNCT_SEMICOLON, PUNCT_COLON, PUNCT_QUESTION, PUNCT_PAREN_OPEN,
    PUNCT_PAREN_CLOSE, PUNCT_BRACE_OPEN, PUNCT_BRACE_CLOSE, PUNCT_BRACKET_OPEN, PUNCT_BRACKET_CLOSE,
    PUNCT_BACKSLASH, PUNCT_HASH, PUNCT_DOLLAR,
};

struct ScriptPunctuation {
    const char        *text;
    int                id;
    // The order matters because the first match wins: with ">" ahead of ">>=", the longer sign
    // would be read in pieces. As the link is part of the record, a record can be in one chain at
    // a time.
    ScriptPunctuation *next;   // chain of the same first character, longest first
};

// Holds its text inline, so a token takes more than a kilobyte, which counts when tokens are kept
// on the stack. Assigning one copies the text, but the white space pointers and next still refer
// to the same places as before.
struct ScriptToken {
    char         text[MAX_TOKEN];
    int          type;             // ScriptTokenType, 0 in a cleared token
    int          subtype;          // length, number flags or punctuation id
    // Unsigned, so a minus sign cannot be part of the value; the signed readers return int32_t
    // instead.
    uint32_t     intValue;
    float        floatValue;
    char        *whiteSpaceStart;
    char        *whiteSpaceEnd;
    int          line;
    int          linesCrossed;
    // Chains tokens into lists, such as a define's parameters and body or the tokens pushed back
    // to a source. One link means one list at a time.
    ScriptToken *next;
};

// One opened text with its reading position. Because text points behind the record itself, a
// BotScript must not be copied by assignment: the copy would go on using the first one's text.
struct BotScript {
    char               fileName[1024];
    char              *text;        // directly behind the record, zero-terminated
    char              *cursor;
    char              *end;
    char              *readStart;
    char              *whiteSpaceStart;
    char              *whiteSpaceEnd;
    int                length;
    int                line;
    int                lastLine;
    int                tokenAvailable;
    int                flags;
    int                errors;      // lexer errors so far; tells a failed read from the end
    ScriptPunctuation *punctuations;
    // Index with an unsigned char. Where plain char is signed, byte 0xE9 would become -23 and read
    // ahead of the array.
    ScriptPunctuation **chains;     // 256 heads, one per first character
    // Room for a single token, unlike the list a PrecompilerSource has for tokens given back.
    ScriptToken        lastToken;
    BotScript         *next;        // include stack link
};

// --- lexer ---------------------------------------------------------------------------
void        BotScriptSetBaseFolder(const char *name);
BotScript  *BotScriptLoadFile(const char *name);   // null when missing or outside the game folders
BotScript  *BotScriptLoadMemory(const char *buffer, int length, const char *name);
void        BotScriptFree(BotScript *script);
void        BotScriptSetFlags(BotScript *script, int flags);
int         BotScriptGetFlags(BotScript *script);
int         BotScriptReadToken(BotScript *script, ScriptToken *token);
int         BotScriptExpectTokenString(BotScript *script, const char *text);
// What subtype means depends on type: a punctuation id such as PUNCT_COMMA for TOKEN_PUNCTUATION,
// number flag bits for TOKEN_NUMBER.
int         BotScriptExpectTokenType(BotScript *script, int type, int subtype, ScriptToken *token);
int         BotScriptExpectAnyToken(BotScript *script, ScriptToken *token);
int         BotScriptCheckTokenString(BotScript *script, const char *text);
int         BotScriptCheckTokenType(BotScript *script, int type, int subtype, ScriptToken *token);
int         BotScriptSkipUntilString(BotScript *script, const char *text);
// Takes no token, so it concerns the one held in lastToken. The next function is for a token the
// caller has kept.
void        BotScriptUnreadLastToken(BotScript *script);
void        BotScriptUnreadToken(BotScript *script, const ScriptToken *token);
char        BotScriptNextWhiteSpaceChar(BotScript *script);
float       BotScriptReadSignedFloat(BotScript *script);
int32_t     BotScriptReadSignedInt(BotScript *script);
void        BotScriptReset(BotScript *script);
int         BotScriptLinesCrossed(BotScript *script);
int         BotScriptSkipTo(BotScript *script, const char *text);
// The table is not const because the chains are linked through the next field of its records. It
// has to outlive the script's use of it.
void        BotScriptSetPunctuations(BotScript *script, ScriptPunctuation *table);
const char *BotScriptPunctuationText(BotScript *script, int id);
int         BotScriptEndOfScript(BotScript *script);
// The numbers 2 and 3 are the positions of the format and of its first argument, counted from 1,
// and must follow any change to the parameters. Text taken from a script belongs in an argument
// under "%s", not in the format.
void        BotScriptError(BotScript *script, const char *format, ...) Y_PRINTF(2, 3);
void        BotScriptWarning(BotScript *script, const char *format, ...) Y_PRINTF(2, 3);
// Works on the caller's buffer, so a string literal must not be passed.
void        BotStripQuotes(char *text);
void        BotStripSingleQuotes(char *text);
const char *BotScriptTypeName(int type);
void        BotScriptNumberDescription(int subtype, char *out, int size);

// --- precompiler ---------------------------------------------------------------------
struct PrecompilerDefine {
    char              *name;
    int                parameterCount;
    // Head of a list linked through ScriptToken::next, as is the body.
    ScriptToken       *parameters;
    ScriptToken       *body;
    // Two links let a define be in a hash bucket and in the global list at once. Buckets are
    // headed by PrecompilerSource::defineHash.
    PrecompilerDefine *hashNext;
    PrecompilerDefine *next;      // global list
};

// Separate bits, so several kinds can be tested with one mask: CONDITION_IFDEF | CONDITION_IFNDEF
// is 24.
enum PrecompilerConditionKind : int {
    CONDITION_IF = 1,
    CONDITION_ELSE = 2,
    CONDITION_ELIF = 4,
    CONDITION_IFDEF = 8,
    CONDITION_IFNDEF = 16,
};

struct PrecompilerCondition {
    int                   kind;
    int                   skip;
    // Needed for groups such as a true #if followed by a true #elif and an #else: once the first
    // branch has been taken, the others must be skipped whatever their own condition says.
    int                   taken;    // a branch of this group was taken already
    // Tells which script the condition belongs to, since a source can have several on its include
    // stack.
    BotScript            *script;
    PrecompilerCondition *next;
};

struct PrecompilerSource {
    char                  fileName[1024];
    // Scripts linked through BotScript::next, so an included file can be read to its end before
    // the including one goes on.
    BotScript            *scriptStack;
    ScriptToken          *tokens;       // pushed back, read first
    PrecompilerDefine   **defineHash;
    PrecompilerCondition *conditions;
    int                   skip;
    // Measured against MAX_DEFINE_EXPANSIONS. If A is defined as B and B as A, expansion yields no
    // new token from the text, so the count climbs to 4096 instead of starting over.
    int                   expansions;   // since the last token taken from a script
    ScriptToken           lastToken;
};

void               PC_SetScriptFolder(const char *folder);
// The source is ended with PC_CloseSource.
PrecompilerSource *PC_OpenSourceFile(const char *name);
// A source over text in memory (tests, fuzzing); global defines apply as to files.
PrecompilerSource *PC_OpenSourceMemory(const char *text, int length, const char *name);
void               PC_CloseSource(PrecompilerSource *source);
int                PC_AddGlobalMacro(const char *text);
void               PC_ClearGlobalMacros(void);
int                PC_NextToken(PrecompilerSource *source, ScriptToken *token);
int                PC_ExpectText(PrecompilerSource *source, const char *text);
// Type and subtype pair up as in BotScriptExpectTokenType.
int                PC_ExpectType(PrecompilerSource *source, int type, int subtype, ScriptToken *token);
int                PC_ExpectAny(PrecompilerSource *source, ScriptToken *token);
int                PC_AcceptText(PrecompilerSource *source, const char *text);
int                PC_AcceptType(PrecompilerSource *source, int type, int subtype, ScriptToken *token);
int                PC_SkipPast(PrecompilerSource *source, const char *text);
// Concerns the token in the source's lastToken; PC_PushBackToken takes any token and leaves the
// caller's unchanged.
void               PC_GiveBackLastToken(PrecompilerSource *source);
void               PC_PushBackToken(PrecompilerSource *source, const ScriptToken *token);
void               PC_SourceError(PrecompilerSource *source, const char *format, ...) Y_PRINTF(2, 3);
void               PC_SourceWarning(PrecompilerSource *source, const char *format, ...) Y_PRINTF(2, 3);

// Shared by the precompiler's files only.
int                PC_ReadLineToken(PrecompilerSource *source, ScriptToken *token);
int                PC_ReadSourceToken(PrecompilerSource *source, ScriptToken *token);
void               PC_UnreadSourceToken(PrecompilerSource *source, const ScriptToken *token);
PrecompilerDefine *PC_LookupDefine(PrecompilerSource *source, const char *name);
int                PC_ExpandDefineInPlace(PrecompilerSource *source, ScriptToken *token, PrecompilerDefine *define);
// Lists need tokens of their own, since next can hold one list's link. Release the duplicate with
// PC_FreeToken.
ScriptToken       *PC_DuplicateToken(const ScriptToken *token);
void               PC_FreeToken(ScriptToken *token);

// --- expressions and source handles ---------------------------------------------------
int  PC_EvaluateExpression(PrecompilerSource *source, ScriptToken *tokens, int32_t *intValue,
                           float *floatValue, int integerMode);
int  PC_EvaluateLine(PrecompilerSource *source, int32_t *intValue, float *floatValue, int integerMode);
int  PC_EvaluateDollarCall(PrecompilerSource *source, int32_t *intValue, float *floatValue, int integerMode);
// Takes both values, and integerMode says which one counts, so pass the mode the expression was
// evaluated with.
void PC_PushEvaluationResult(PrecompilerSource *source, int32_t intValue, float floatValue, int integerMode);
// Handles let game modules name a source by number instead of by pointer. With 1 to 63 in use, 0
// is free to mean none.
int  PC_OpenSourceHandle(const char *file);
int  PC_CloseSourceHandle(int handle);
// Fills a token type of its own, so the pointers inside ScriptToken stay within the library.
int  PC_ReadHandleToken(int handle, PrecompilerHandleToken *token);
// No size is passed, so the file buffer must hold the longest name; file names in this header have
// 1024 characters, zero included.
int  PC_HandleFileAndLine(int handle, char *file, int *line);
void PC_ReportOpenHandles(void);

// --- structures ----------------------------------------------------------------------
// Field types (low byte) and flags (second byte), combined in typeAndFlags.
constexpr int FIELD_CHAR = 1;
// Types are numbers in the low byte, to be compared after masking with 0xff, while the flags above
// are single bits. A bounded array of integers is 2 + 0x100 + 0x200 = 0x302.
constexpr int FIELD_INT = 2;
constexpr int FIELD_FLOAT = 3;
constexpr int FIELD_STRING = 4;
constexpr int FIELD_STRUCT = 6;
constexpr int FIELD_ARRAY = 0x100;
constexpr int FIELD_BOUNDED = 0x200;
constexpr int FIELD_UNSIGNED = 0x400;
constexpr int MAX_STRUCT_STRING = 80;

struct StructDescription;
struct StructFieldDescription {
    const char        *name;
    // Byte offset from the start of the record, as offsetof gives it. It must be kept in step with
    // the C++ structure, since records are passed as void pointers.
    int                offset;
    int                typeAndFlags;   // StructFieldType in the low byte, StructFieldFlag above
    int                arrayLength;
    // Bounds are floats for integer fields too, so whole numbers above 16777216 may be rounded:
    // 16777217 becomes 16777216.
    float              lowerBound;
    float              upperBound;
    // Describes the nested record of a FIELD_STRUCT field, which is why the type is declared
    // ahead.
    StructDescription *subStructure;
};
struct StructDescription {
    int                     size;
    // The table carries no count, so leaving out the closing entry would let a search run past its
    // end.
    StructFieldDescription *fields;   // ends with a null name
};

// The compiler cannot check that record has the layout described, so the caller must pair them
// correctly.
int                     BotStructRead(PrecompilerSource *source, const StructDescription *description, void *record);
// The destination is passed separately because the field's offset alone gives no address.
int                     BotStructReadNumber(PrecompilerSource *source, const StructFieldDescription *field, void *destination);
int                     BotStructReadChar(PrecompilerSource *source, const StructFieldDescription *field, void *destination);
int                     BotStructReadString(PrecompilerSource *source, const StructFieldDescription *field, void *destination);
StructFieldDescription *BotStructFindField(StructFieldDescription *fields, const char *name);
int                     BotStructWrite(FILE *file, const StructDescription *description, const void *record);
// depth is the nesting level, so structures inside structures can be indented further.
int                     BotStructWriteIndented(FILE *file, const StructDescription *description, const void *record, int depth);
int                     BotStructWriteFloat(FILE *file, float value);
