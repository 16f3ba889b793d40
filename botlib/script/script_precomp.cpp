// The script precompiler: a stack of lexer scripts per source (includes), the
// '#' and '$' directives, conditional sections, defines with parameters,
// stringizing and pasting, adjacent-string joining and the reading API every
// AI loader uses. Expressions and source handles are script_eval.cpp.
//
// [SECTION] Tokens and messages: PC_DuplicateToken, PC_FreeToken, PC_SourceError, PC_SourceWarning
// [SECTION] Defines: hash, lookup, copies, global macros
// [SECTION] Sources: PC_OpenSourceFile, PC_OpenSourceMemory, PC_CloseSource
// [SECTION] Raw and line tokens: PC_ReadSourceToken, PC_ReadLineToken
// [SECTION] Conditions and directives
// [SECTION] Expansion: arguments, stringizing, pasting
// [SECTION] Processed tokens and the reading API
#include "botlib/script/script.h"

#include <string.h>

#include "botlib/bl_local.h"

// Text turns into tokens through layered reads: PC_ReadSourceToken takes pushed tokens before it
// lexes the top script, PC_NextTokenUnjoined runs directives, drops skipped text and expands
// defines, and PC_NextToken joins strings. An expansion goes back onto source->tokens and is read
// again, which is how defines inside defines get expanded. A source owns its scripts, pushed
// tokens, defines and conditions until PC_CloseSource. This list holds the global defines; a
// source clones them when it is created, so a macro added later does not reach a source that is
// already open.
static PrecompilerDefine *pcGlobalDefines;

// ---------------------------------------------------------------------------
// [SECTION] Tokens and messages

ScriptToken *PC_DuplicateToken(const ScriptToken *token) {
    ScriptToken *t = (ScriptToken *)BotMemAlloc((int)sizeof(ScriptToken));
    // The copy below has no branch for a null block, so it relies on the fatal error not
    // returning.
    if (!t)
        Com_Error(ERROR_FATAL, "out of token space");
    memcpy(t, token, sizeof(ScriptToken));
    // The copy starts unlinked, so it can become the tail of a new list without dragging the
    // original's followers along.
    t->next = nullptr;
    return t;
}

void PC_FreeToken(ScriptToken *token) {
    BotMemFree(token);
}

static void PC_FreeTokenList(ScriptToken *list) {
    while (list) {
        // The link is read before the token is freed, because it lives inside the token.
        ScriptToken *next = list->next;
        PC_FreeToken(list);
        list = next;
    }
}

static void PC_SourceMessage(PrecompilerSource *source, int kind, const char *format, va_list args) {
    char text[1024];
    Y_vsnprintf(text, sizeof(text), format, args);
    BotScript *script = source->scriptStack;
    botImport.Print(kind, "file %s, line %d: %s\n", script ? script->fileName : source->fileName,
                    script ? script->line : 0, text);
}

void PC_SourceError(PrecompilerSource *source, const char *format, ...) {
    va_list args;
    va_start(args, format);
    PC_SourceMessage(source, BOTLIB_PRINT_ERROR, format, args);
    va_end(args);
}

void PC_SourceWarning(PrecompilerSource *source, const char *format, ...) {
    va_list args;
    va_start(args, format);
    PC_SourceMessage(source, BOTLIB_PRINT_WARNING, format, args);
    va_end(args);
}

// ---------------------------------------------------------------------------
// [SECTION] Defines

static int PC_DefineHash(const char *name) {
    // Each character is weighted by its position, so "ab" gives 97*119 + 98*120 = 23303 and "ba"
    // gives 23302. The unsigned sum wraps without undefined behaviour, and the signed char cast
    // gives the same result whether or not plain char is signed.
    int32_t h = 0;
    for (int i = 0; name[i]; i++)
        h = (int32_t)((uint32_t)h + (uint32_t)((int32_t)(signed char)name[i] * (i + 119)));
    // The mask keeps the index inside the table, even for a negative sum, and reaches every bucket
    // only if DEFINE_HASH_SIZE is a power of two.
    h = (h ^ (h >> 10) ^ (h >> 20)) & (DEFINE_HASH_SIZE - 1);
    return h;
}

PrecompilerDefine *PC_LookupDefine(PrecompilerSource *source, const char *name) {
    for (PrecompilerDefine *d = source->defineHash[PC_DefineHash(name)]; d; d = d->hashNext)
        if (!strcmp(d->name, name))
            return d;
    return nullptr;
}

// Links the define at the head of its bucket without looking for an equal name; PC_DefineName
// removes an older define before it calls this.
static void PC_InsertDefine(PrecompilerSource *source, PrecompilerDefine *define) {
    int h = PC_DefineHash(define->name);
    define->hashNext = source->defineHash[h];
    source->defineHash[h] = define;
}

// The name is stored in the same block, directly behind the struct, so one free releases both and
// the name must never be freed or replaced on its own. The cleared block means no parameters, no
// body and no links.
static PrecompilerDefine *PC_AllocateDefine(const char *name) {
    int length = (int)strlen(name);
    PrecompilerDefine *define = (PrecompilerDefine *)BotMemAllocCleared((int)sizeof(PrecompilerDefine) + length + 1);
    if (!define)
        Com_Error(ERROR_FATAL, "out of token space");
    define->name = (char *)(define + 1);
    memcpy(define->name, name, (size_t)length + 1);
    return define;
}

static void PC_FreeDefine(PrecompilerDefine *define) {
    PC_FreeTokenList(define->parameters);
    PC_FreeTokenList(define->body);
    BotMemFree(define);
}

static ScriptToken *PC_CopyTokenList(const ScriptToken *list) {
    ScriptToken *first = nullptr, *last = nullptr;
    for (; list; list = list->next) {
        ScriptToken *t = PC_DuplicateToken(list);
        if (last)
            last->next = t;
        else
            first = t;
        last = t;
    }
    return first;
}

// A deep copy: tokens are duplicated and both links stay null. A source can therefore undefine or
// free its clone without touching the global define.
static PrecompilerDefine *PC_CloneDefine(const PrecompilerDefine *define) {
    PrecompilerDefine *copy = PC_AllocateDefine(define->name);
    copy->parameterCount = define->parameterCount;
    copy->parameters = PC_CopyTokenList(define->parameters);
    copy->body = PC_CopyTokenList(define->body);
    return copy;
}

// The index counts from 0 in declaration order and is also the index into the arguments array
// during expansion: for F(a, b), "b" gives 1. A name that is no parameter gives -1.
static int PC_FindParameter(const PrecompilerDefine *define, const char *name) {
    int i = 0;
    for (const ScriptToken *p = define->parameters; p; p = p->next, i++)
        if (!strcmp(p->text, name))
            return i;
    return -1;
}

static PrecompilerDefine *PC_DefineName(PrecompilerSource *source);

void PC_ClearGlobalMacros(void) {
    while (pcGlobalDefines) {
        PrecompilerDefine *next = pcGlobalDefines->next;
        PC_FreeDefine(pcGlobalDefines);
        pcGlobalDefines = next;
    }
}

// ---------------------------------------------------------------------------
// [SECTION] Sources

void PC_SetScriptFolder(const char *folder) {
    BotScriptSetBaseFolder(folder);
}

// Takes over the script, which PC_CloseSource later frees. PC_AddGlobalMacro passes 0 for
// withGlobals, so its temporary source holds nothing but the define being parsed.
static PrecompilerSource *PC_CreateSource(BotScript *script, const char *name, int withGlobals) {
    PrecompilerSource *source = (PrecompilerSource *)BotMemAllocCleared((int)sizeof(PrecompilerSource));
    Y_strncpyz(source->fileName, name, sizeof(source->fileName));
    source->scriptStack = script;
    source->defineHash = (PrecompilerDefine **)BotMemAllocCleared(DEFINE_HASH_SIZE * (int)sizeof(PrecompilerDefine *));
    if (withGlobals)
        for (PrecompilerDefine *d = pcGlobalDefines; d; d = d->next)
            PC_InsertDefine(source, PC_CloneDefine(d));
    return source;
}

PrecompilerSource *PC_OpenSourceFile(const char *name) {
    BotScript *script = BotScriptLoadFile(name);
    if (!script)
        return nullptr;
    return PC_CreateSource(script, name, 1);
}

PrecompilerSource *PC_OpenSourceMemory(const char *text, int length, const char *name) {
    BotScript *script = BotScriptLoadMemory(text, length, name);
    if (!script)
        return nullptr;
    return PC_CreateSource(script, name, 1);
}

// Releases everything the source owns, including pushed tokens nobody has read. The source pointer
// is invalid afterwards.
void PC_CloseSource(PrecompilerSource *source) {
    while (source->scriptStack) {
        BotScript *next = source->scriptStack->next;
        BotScriptFree(source->scriptStack);
        source->scriptStack = next;
    }
    PC_FreeTokenList(source->tokens);
    // Defines are freed through hashNext, so each one must be in exactly one bucket; a define that
    // is to survive has to be unhooked first, as PC_AddGlobalMacro does.
    for (int i = 0; i < DEFINE_HASH_SIZE; i++) {
        while (source->defineHash[i]) {
            PrecompilerDefine *next = source->defineHash[i]->hashNext;
            PC_FreeDefine(source->defineHash[i]);
            source->defineHash[i] = next;
        }
    }
    while (source->conditions) {
        PrecompilerCondition *next = source->conditions->next;
        BotMemFree(source->conditions);
        source->conditions = next;
    }
    BotMemFree(source->defineHash);
    BotMemFree(source);
}

// The text is what would follow '#define', for example "LIMIT 10", and only its first logical line
// is used. Returns 1 when the define was added. A define that failed halfway stays in the
// temporary source and is freed with it.
int PC_AddGlobalMacro(const char *text) {
    BotScript *script = BotScriptLoadMemory(text, (int)strlen(text), "*extern");
    PrecompilerSource *source = PC_CreateSource(script, "*extern", 0);
    PrecompilerDefine *define = PC_DefineName(source);
    if (define) {
        // unhook it from the temporary source before that is freed
        PrecompilerDefine **link = &source->defineHash[PC_DefineHash(define->name)];
        // The walk needs no null test: PC_DefineName inserted this define under the same name, so
        // it is in this bucket.
        while (*link != define)
            link = &(*link)->hashNext;
        *link = define->hashNext;
        define->hashNext = nullptr;
        define->next = pcGlobalDefines;
        // From here the global list owns the define, until PC_ClearGlobalMacros frees it.
        pcGlobalDefines = define;
    }
    PC_CloseSource(source);
    return define ? 1 : 0;
}

// ---------------------------------------------------------------------------
// [SECTION] Raw and line tokens

void PC_UnreadSourceToken(PrecompilerSource *source, const ScriptToken *token) {
    ScriptToken *t = PC_DuplicateToken(token);
    t->next = source->tokens;
    source->tokens = t;
}

static PrecompilerCondition *PC_PopCondition(PrecompilerSource *source);

// The next token from the pushed list or the scripts; an included script that
// ends is popped and reading goes on in the one that included it. A lexer error
// ends the read.
int PC_ReadSourceToken(PrecompilerSource *source, ScriptToken *token) {
    for (;;) {
        // Pushed tokens come first, whatever script is on top, and do not reset the expansion
        // counter.
        if (source->tokens) {
            ScriptToken *t = source->tokens;
            source->tokens = t->next;
            memcpy(token, t, sizeof(ScriptToken));
            token->next = nullptr;
            PC_FreeToken(t);
            return 1;
        }
        BotScript *script = source->scriptStack;
        // The lexer returns 0 both at the end of the text and on an error; comparing the error
        // count before and after tells the two apart.
        int errors = script->errors;
        if (BotScriptReadToken(script, token)) {
            // A token fresh from the text means that earlier expansions have been used up, so the
            // limit in PC_ExpandDefineInPlace applies to the chain started by one token, not to
            // the whole source.
            source->expansions = 0;
            return 1;
        }
        if (script->errors != errors)
            return 0;
        // Sections opened in this script must end with it. This has to run while the script is
        // still on top, because PC_PopCondition refuses entries of any other script.
        while (source->conditions && source->conditions->script == script) {
            PC_SourceWarning(source, "missing #endif");
            BotMemFree(PC_PopCondition(source));
        }
        // The outermost script is never popped here, so messages still have a file name and line
        // after the end, and a further read simply returns 0 again.
        if (!script->next)
            return 0;
        source->scriptStack = script->next;
        BotScriptFree(script);
    }
}

// Reads a token only if it is on the current logical line. A token from the next line is pushed
// back and 0 is returned, so 0 can mean the end of the line, the end of the text or an error.
int PC_ReadLineToken(PrecompilerSource *source, ScriptToken *token) {
    int crossLine = 0;
    do {
        if (!PC_ReadSourceToken(source, token))
            return 0;
        // At first no line break is allowed; after a '\' one is. With "1 + \" and "2" on the next
        // line, the 2 has linesCrossed 1 and is accepted, while a blank line in between would make
        // it 2 and end the line.
        if (token->linesCrossed > crossLine) {
            PC_UnreadSourceToken(source, token);
            return 0;
        }
        crossLine = 1;
    } while (token->type == TOKEN_PUNCTUATION && !strcmp(token->text, "\\"));
    return 1;
}

static void PC_SkipRestOfLine(PrecompilerSource *source) {
    ScriptToken token;
    while (PC_ReadLineToken(source, &token)) {
    }
}

// ---------------------------------------------------------------------------
// [SECTION] Conditions and directives

static void PC_PushCondition(PrecompilerSource *source, int kind, int skip, int taken) {
    PrecompilerCondition *c = (PrecompilerCondition *)BotMemAllocCleared((int)sizeof(PrecompilerCondition));
    c->kind = kind;
    c->skip = skip ? 1 : 0;
    c->taken = taken;
    c->script = source->scriptStack;
    c->next = source->conditions;
    source->conditions = c;
    source->skip += c->skip;
}

// The top entry, unlinked, when it belongs to the current top script; the
// caller frees it.
static PrecompilerCondition *PC_PopCondition(PrecompilerSource *source) {
    PrecompilerCondition *c = source->conditions;
    if (!c || c->script != source->scriptStack)
        return nullptr;
    source->conditions = c->next;
    // Takes back exactly what PC_PushCondition added, so the counter always matches the list.
    source->skip -= c->skip;
    return c;
}

// A nonzero value opens a section that is read and marked as taken; zero opens a skipped one that
// a later branch may replace. If the expression can't be evaluated nothing is pushed and the read
// fails.
static int PC_Directive_if(PrecompilerSource *source) {
    int32_t value;
    float f;
    if (!PC_EvaluateLine(source, &value, &f, 1))
        return 0;
    PC_PushCondition(source, CONDITION_IF, value == 0, value != 0);
    return 1;
}

static int PC_DirectiveIfdefKind(PrecompilerSource *source, int kind) {
    ScriptToken token;
    if (!PC_ReadLineToken(source, &token)) {
        PC_SourceError(source, "#ifdef without name");
        return 0;
    }
    if (token.type != TOKEN_NAME) {
        PC_UnreadSourceToken(source, &token);
        PC_SourceError(source, "expected name after #ifdef, found %s", token.text);
        return 0;
    }
    int defined = PC_LookupDefine(source, token.text) != nullptr;
    // The two kinds are mirror images: for a defined name #ifdef gives skip 0 and #ifndef gives
    // skip 1. The section counts as taken when it is not skipped.
    int skip = kind == CONDITION_IFDEF ? !defined : defined;
    PC_PushCondition(source, kind, skip, !skip);
    return 1;
}

static int PC_Directive_ifdef(PrecompilerSource *source) { return PC_DirectiveIfdefKind(source, CONDITION_IFDEF); }
static int PC_Directive_ifndef(PrecompilerSource *source) { return PC_DirectiveIfdefKind(source, CONDITION_IFNDEF); }

// A group remembers whether one of its branches was taken, so '#if 1' followed
// by '#elif 1' or '#else' skips the later branches.
static int PC_Directive_elif(PrecompilerSource *source) {
    // The previous branch is popped before the new one is pushed, so the depth and the skip
    // counter cover one branch per group at a time.
    PrecompilerCondition *c = PC_PopCondition(source);
    if (!c || c->kind == CONDITION_ELSE) {
        if (c)
            BotMemFree(c);
        PC_SourceError(source, "misplaced #elif");
        return 0;
    }
    int taken = c->taken;
    BotMemFree(c);
    int32_t value;
    float f;
    // The expression is evaluated even if an earlier branch was taken, because its tokens have to
    // be consumed; a malformed one therefore still fails the read.
    if (!PC_EvaluateLine(source, &value, &f, 1))
        return 0;
    // For '#if 0', '#elif 1', '#elif 1' the pairs of skip and taken are 1 and 0, then 0 and 1,
    // then 1 and 1, so only the middle branch is read.
    int skip = taken || value == 0;
    PC_PushCondition(source, CONDITION_ELIF, skip, taken || value != 0);
    return 1;
}

static int PC_Directive_else(PrecompilerSource *source) {
    PrecompilerCondition *c = PC_PopCondition(source);
    if (!c) {
        PC_SourceError(source, "misplaced #else");
        return 0;
    }
    int kind = c->kind, taken = c->taken;
    BotMemFree(c);
    if (kind == CONDITION_ELSE) {
        PC_SourceError(source, "#else after #else");
        return 0;
    }
    // The branch is skipped exactly when an earlier one was taken. Its kind is kept so that a
    // second #else or a later #elif can be refused.
    PC_PushCondition(source, CONDITION_ELSE, taken, 1);
    return 1;
}

// Closes the section and, through PC_PopCondition, lowers the skip counter if it was skipped. An
// #endif can't close a section opened in the file that included this one.
static int PC_Directive_endif(PrecompilerSource *source) {
    PrecompilerCondition *c = PC_PopCondition(source);
    if (!c) {
        PC_SourceError(source, "misplaced #endif");
        return 0;
    }
    BotMemFree(c);
    return 1;
}

// Runs of separators become one '\'.
static void PC_NormalizePath(char *path) {
    char *out = path;
    for (char *in = path; *in; in++) {
        if (*in == '/' || *in == '\\') {
            if (out > path && out[-1] == '\\')
                continue;
            *out++ = '\\';
        } else {
            *out++ = *in;
        }
    }
    *out = 0;
}

// Names compare without case and with either separator: the file opened first
// was named as given, included ones after normalising.
static int PC_EnterScript(PrecompilerSource *source, BotScript *script) {
    // The whole stack is searched, so an indirect cycle such as a including b including a is
    // caught too. A file that has ended is off the stack and can be included again.
    for (BotScript *s = source->scriptStack; s; s = s->next) {
        if (!FS_FilenameCompare(s->fileName, script->fileName)) {
            PC_SourceError(source, "%s recursively included", script->fileName);
            BotScriptFree(script);
            // The unwanted script is freed but success is returned, so reading goes on behind the
            // #include. In either case the script no longer belongs to the caller.
            return 1;
        }
    }
    script->next = source->scriptStack;
    source->scriptStack = script;
    return 1;
}

// The name is read as raw tokens, so a define can't supply it. On success the new script is on top
// of the stack and the next lexed token comes from it.
static int PC_Directive_include(PrecompilerSource *source) {
    ScriptToken token;
    char path[MAX_QPATH];
    if (!PC_ReadSourceToken(source, &token) || token.linesCrossed > 0) {
        PC_SourceError(source, "#include without file name");
        return 0;
    }
    if (token.type == TOKEN_STRING) {
        BotStripQuotes(token.text);
        Y_strncpyz(path, token.text, sizeof(path));
    } else if (token.type == TOKEN_PUNCTUATION && token.subtype == PUNCT_LT) {
        path[0] = 0;
        // The name between < and > is put together from separate tokens, so <inc/items.h> is
        // collected piece by piece and white space between the pieces is lost. A missing '>' is
        // only a warning, and what was collected so far is used.
        for (;;) {
            if (!PC_ReadSourceToken(source, &token)) {
                PC_SourceWarning(source, "#include missing trailing >");
                break;
            }
            if (token.linesCrossed > 0) {
                PC_UnreadSourceToken(source, &token);
                PC_SourceWarning(source, "#include missing trailing >");
                break;
            }
            if (token.type == TOKEN_PUNCTUATION && token.subtype == PUNCT_GT)
                break;
            Y_strcat(path, sizeof(path), token.text);
        }
        if (!path[0]) {
            PC_SourceError(source, "#include without file name between < >");
            return 0;
        }
    } else {
        PC_SourceError(source, "#include without file name");
        return 0;
    }
    PC_NormalizePath(path);
    BotScript *script = BotScriptLoadFile(path);
    if (!script) {
        PC_SourceError(source, "file %s not found", path);
        return 0;
    }
    return PC_EnterScript(source, script);
}

// PC_DefineName also uses this to drop an old define, after pushing the name back so that it can
// be read here. Undefining an unknown name is not an error.
static int PC_Directive_undef(PrecompilerSource *source) {
    ScriptToken token;
    if (!PC_ReadLineToken(source, &token)) {
        PC_SourceError(source, "undef without name");
        return 0;
    }
    if (token.type != TOKEN_NAME) {
        PC_UnreadSourceToken(source, &token);
        PC_SourceError(source, "expected name, found %s", token.text);
        return 0;
    }
    // Walking the address of each link lets the first entry of a bucket and a later one be removed
    // in the same way.
    PrecompilerDefine **link = &source->defineHash[PC_DefineHash(token.text)];
    for (; *link; link = &(*link)->hashNext) {
        if (!strcmp((*link)->name, token.text)) {
            PrecompilerDefine *define = *link;
            *link = define->hashNext;
            PC_FreeDefine(define);
            break;
        }
    }
    return 1;
}

// Both pointers must start as null, and t must have a null next, since it becomes the tail.
// Tracking the tail keeps the order of the tokens without a walk over the list.
static void PC_AppendToken(ScriptToken **first, ScriptToken **last, ScriptToken *t) {
    if (*last)
        (*last)->next = t;
    else
        *first = t;
    *last = t;
}

static ScriptToken *PC_DefineCopy(const ScriptToken *token) {
    ScriptToken *t = PC_DuplicateToken(token);
    // A define can outlive the script it was read from, so its tokens keep no white space
    // pointers.
    t->whiteSpaceStart = nullptr;
    t->whiteSpaceEnd = nullptr;
    // A body continued with '\' has tokens with a line count of 1. Left in place, it would make
    // the expansion look like a new line and cut short a later line read.
    t->linesCrossed = 0;
    return t;
}

// The rest of a '#define' line; the define, or null after an error (a define
// that failed after it was inserted stays in the hash as far as it was built).
static PrecompilerDefine *PC_DefineName(PrecompilerSource *source) {
    ScriptToken token;
    if (!PC_ReadLineToken(source, &token)) {
        PC_SourceError(source, "#define without name");
        return nullptr;
    }
    if (token.type != TOKEN_NAME) {
        PC_UnreadSourceToken(source, &token);
        PC_SourceError(source, "expected name after #define, found %s", token.text);
        return nullptr;
    }
    // A second definition replaces the first with a warning. The old one goes before the new one
    // is inserted, so a name has one entry in the hash.
    if (PC_LookupDefine(source, token.text)) {
        PC_SourceWarning(source, "redefinition of %s", token.text);
        PC_UnreadSourceToken(source, &token);
        if (!PC_Directive_undef(source))
            return nullptr;
    }
    PrecompilerDefine *define = PC_AllocateDefine(token.text);
    PC_InsertDefine(source, define);
    if (!PC_ReadLineToken(source, &token))
        return define;

    // A parameter list needs its '(' directly behind the name: "F(a) a" has one parameter, while
    // "F (a)" has none and its body is "(a)".
    if (token.whiteSpaceStart == token.whiteSpaceEnd && !strcmp(token.text, "(")) {
        ScriptToken *last = nullptr;
        // The empty list is tested on the raw line: a processed read here would run
        // directives and expansions, and a '#define' of the same name would free
        // the define being built.
        int empty = 0;
        if (PC_ReadLineToken(source, &token)) {
            empty = !strcmp(token.text, ")");
            if (!empty)
                PC_UnreadSourceToken(source, &token);
        }
        if (!empty) {
            for (;;) {
                if (!PC_ReadLineToken(source, &token)) {
                    PC_SourceError(source, "expected define parameter");
                    return nullptr;
                }
                if (token.type != TOKEN_NAME) {
                    PC_SourceError(source, "invalid define parameter");
                    return nullptr;
                }
                // Names must differ because PC_FindParameter returns the first match, so a second
                // parameter of the same name could never be reached.
                if (PC_FindParameter(define, token.text) >= 0) {
                    PC_SourceError(source, "two the same define parameters");
                    return nullptr;
                }
                // The list and the count grow together; expansion uses both and expects them to
                // agree.
                PC_AppendToken(&define->parameters, &last, PC_DefineCopy(&token));
                define->parameterCount++;
                if (!PC_ReadLineToken(source, &token)) {
                    PC_SourceError(source, "define parameters not terminated");
                    return nullptr;
                }
                if (!strcmp(token.text, ")"))
                    break;
                if (strcmp(token.text, ",")) {
                    PC_SourceError(source, "define not terminated");
                    return nullptr;
                }
            }
        }
        if (!PC_ReadLineToken(source, &token))
            return define;
    }

    ScriptToken *last = nullptr;
    // The define's own name is left out of the body, so "A A + 1" keeps just "+ 1". The continue
    // jumps to the loop condition, which reads the next token. Cycles through other defines are
    // not seen here; the expansion limit stops those.
    do {
        if (token.type == TOKEN_NAME && !strcmp(token.text, define->name)) {
            PC_SourceError(source, "recursive define (removed recursion)");
            continue;
        }
        PC_AppendToken(&define->body, &last, PC_DefineCopy(&token));
    } while (PC_ReadLineToken(source, &token));

    // Pasting needs a token on each side, so '##' may be neither first nor last. When the body is
    // not empty, last is set as well.
    if (define->body && (!strcmp(define->body->text, "##") || !strcmp(last->text, "##"))) {
        PC_SourceError(source, "define with misplaced ##");
        return nullptr;
    }
    return define;
}

static int PC_Directive_define(PrecompilerSource *source) {
    return PC_DefineName(source) ? 1 : 0;
}

static int PC_Directive_line(PrecompilerSource *source) {
    PC_SourceError(source, "#line directive not supported");
    return 0;
}

static int PC_Directive_error(PrecompilerSource *source) {
    ScriptToken token;
    // Keeps the message printable if no token can be read.
    token.text[0] = 0;
    PC_ReadSourceToken(source, &token);
    PC_SourceError(source, "#error directive: %s", token.text);
    // The failure ends the current read, which is how #error stops the caller.
    return 0;
}

static int PC_Directive_pragma(PrecompilerSource *source) {
    PC_SourceWarning(source, "#pragma directive not supported");
    PC_SkipRestOfLine(source);
    return 1;
}

// The handler can't return a token: after a success PC_NextTokenUnjoined just reads again, so the
// value has to reach it through the source. The last argument chooses the integer result and must
// be the same in both calls; the float variants pass 0.
static int PC_Directive_eval(PrecompilerSource *source) {
    int32_t value;
    float f;
    if (!PC_EvaluateLine(source, &value, &f, 1))
        return 0;
    PC_PushEvaluationResult(source, value, f, 1);
    return 1;
}

static int PC_Directive_evalfloat(PrecompilerSource *source) {
    int32_t value;
    float f;
    if (!PC_EvaluateLine(source, &value, &f, 0))
        return 0;
    PC_PushEvaluationResult(source, value, f, 0);
    return 1;
}

// The counterpart of PC_Directive_eval for an expression written in the middle of other text,
// evaluated by PC_EvaluateDollarCall instead of as the rest of a line.
static int PC_Dollar_evalint(PrecompilerSource *source) {
    int32_t value;
    float f;
    if (!PC_EvaluateDollarCall(source, &value, &f, 1))
        return 0;
    PC_PushEvaluationResult(source, value, f, 1);
    return 1;
}

static int PC_Dollar_evalfloat(PrecompilerSource *source) {
    int32_t value;
    float f;
    if (!PC_EvaluateDollarCall(source, &value, &f, 0))
        return 0;
    PC_PushEvaluationResult(source, value, f, 0);
    return 1;
}

// One row of a dispatch table. A handler returns 1 to let reading go on and 0 to fail the read; a
// null name ends the table.
struct PrecompilerDirective {
    const char *name;
    int (*handler)(PrecompilerSource *source);
    int conditional;   // acts inside skipped sections too
};

// The conditional entries have to run in skipped text to keep nesting right: in '#if 0', '#if 1',
// '#endif', '#endif' the first #endif would otherwise close the outer section.
static const PrecompilerDirective pcHashDirectives[] = {
    {"if", PC_Directive_if, 1},           {"ifdef", PC_Directive_ifdef, 1},
    {"ifndef", PC_Directive_ifndef, 1},   {"elif", PC_Directive_elif, 1},
    {"else", PC_Directive_else, 1},       {"endif", PC_Directive_endif, 1},
    {"include", PC_Directive_include, 0}, {"define", PC_Directive_define, 0},
    {"undef", PC_Directive_undef, 0},     {"line", PC_Directive_line, 0},
    {"error", PC_Directive_error, 0},     {"pragma", PC_Directive_pragma, 0},
    {"eval", PC_Directive_eval, 0},       {"evalfloat", PC_Directive_evalfloat, 0},
    {nullptr, nullptr, 0},
};

static const PrecompilerDirective pcDollarDirectives[] = {
    {"evalint", PC_Dollar_evalint, 0},
    {"evalfloat", PC_Dollar_evalfloat, 0},
    {nullptr, nullptr, 0},
};

// Called with the mark already consumed. The name is read raw and must be on the same line, so a
// define with the name of a directive can't change it.
static int PC_RunDirective(PrecompilerSource *source, const PrecompilerDirective *table, char mark) {
    ScriptToken token;
    if (!PC_ReadSourceToken(source, &token)) {
        PC_SourceError(source, "found %c without name", mark);
        return 0;
    }
    if (token.linesCrossed > 0) {
        PC_UnreadSourceToken(source, &token);
        PC_SourceError(source, "found %c at end of line", mark);
        return 0;
    }
    if (token.type == TOKEN_NAME) {
        for (const PrecompilerDirective *d = table; d->name; d++) {
            if (strcmp(d->name, token.text))
                continue;
            if (source->skip > 0 && !d->conditional)
                return 1;   // the rest of the line is dropped as skipped tokens
            return d->handler(source);
        }
    }
    if (mark == '$')
        PC_UnreadSourceToken(source, &token);
    PC_SourceError(source, "unknown precompiler directive %s", token.text);
    return 0;
}

// ---------------------------------------------------------------------------
// [SECTION] Expansion

static int PC_GatherArguments(PrecompilerSource *source, PrecompilerDefine *define, ScriptToken **arguments) {
    ScriptToken token;
    if (!PC_ReadSourceToken(source, &token)) {
        PC_SourceError(source, "define %s missing parms", define->name);
        return 0;
    }
    if (define->parameterCount > MAX_DEFINE_PARAMETERS) {
        PC_SourceError(source, "define with more than %d parameters", MAX_DEFINE_PARAMETERS);
        return 0;
    }
    if (strcmp(token.text, "(")) {
        PC_UnreadSourceToken(source, &token);
        PC_SourceError(source, "define %s missing parms", define->name);
        return 0;
    }
    int depth = 0;
    for (int index = 0;; index++) {
        if (index >= MAX_DEFINE_PARAMETERS) {
            PC_SourceError(source, "define %s with too many parms", define->name);
            return 0;
        }
        // A comma moves on to the next index, so calling a define of one parameter with (1, 2)
        // fails here at index 1, before the 2 is read.
        if (index >= define->parameterCount) {
            PC_SourceWarning(source, "define %s has too many parms", define->name);
            return 0;
        }
        ScriptToken *last = nullptr;
        int lastComma = 1;
        for (;;) {
            if (!PC_ReadSourceToken(source, &token)) {
                PC_SourceError(source, "define %s incomplete", define->name);
                return 0;
            }
            // Only a comma outside nested parentheses separates arguments: F((a, b), c) gives
            // "(a,b)" and "c", because the first comma is met at depth 1.
            if (!strcmp(token.text, ",") && depth <= 0) {
                if (lastComma)
                    PC_SourceWarning(source, "too many comma's");
                break;
            }
            lastComma = 0;
            if (!strcmp(token.text, "(")) {
                depth++;
            } else if (!strcmp(token.text, ")")) {
                // At depth 0 this is the closing parenthesis of the call and is not stored. If the
                // last argument is empty there is a warning, but the expansion goes on with
                // nothing in its place.
                if (depth <= 0) {
                    if (!arguments[define->parameterCount - 1])
                        PC_SourceWarning(source, "too few define parms");
                    return 1;
                }
                depth--;
            }
            PC_AppendToken(&arguments[index], &last, PC_DuplicateToken(&token));
        }
    }
}

// Writes the tokens between quotes without spaces, so the argument a + b becomes "a+b". An empty
// argument gives an empty pair of quotes.
static int PC_StringizeArgument(const ScriptToken *argument, ScriptToken *out) {
    memset(out, 0, sizeof(*out));
    int length = 0;
    out->text[length++] = '"';
    for (const ScriptToken *t = argument; t; t = t->next) {
        int n = (int)strlen(t->text);
        // length - 1 is the text so far without the opening quote. Limiting the text to MAX_TOKEN
        // - 3 leaves room for two quotes and the terminator.
        if (length - 1 + n > MAX_TOKEN - 3)
            return 0;
        memcpy(out->text + length, t->text, (size_t)n);
        length += n;
    }
    out->text[length++] = '"';
    out->text[length] = 0;
    out->type = TOKEN_STRING;
    // For a string the subtype is the length including the quotes: 5 for "a+b".
    out->subtype = length;
    return 1;
}

// Appends t2 to t1 and leaves t2 to the caller. Just a name with a name or number, or two strings,
// can be joined: item and 3 give the name item3. Other pairs, and results that don't fit, return 0
// with t1 unchanged.
static int PC_PasteTokens(ScriptToken *t1, const ScriptToken *t2) {
    int l1 = (int)strlen(t1->text), l2 = (int)strlen(t2->text);
    if (t1->type == TOKEN_NAME && (t2->type == TOKEN_NAME || t2->type == TOKEN_NUMBER)) {
        if (l1 + l2 > MAX_TOKEN - 1)
            return 0;
        memcpy(t1->text + l1, t2->text, (size_t)l2 + 1);
        t1->subtype = l1 + l2;
        return 1;
    }
    if (t1->type == TOKEN_STRING && t2->type == TOKEN_STRING) {
        if (l1 - 1 + l2 - 1 > MAX_TOKEN - 1)
            return 0;
        // Starts on the closing quote of t1 and skips the opening quote of t2. For "ab" and "cd",
        // both of length 4, four bytes go to index 3: c, d, the quote and the terminator. The
        // length is 4 + 4 - 2 = 6.
        memcpy(t1->text + l1 - 1, t2->text + 1, (size_t)l2);
        t1->subtype = l1 + l2 - 2;
        return 1;
    }
    return 0;
}

// Builds the expansion as a new list in three steps: gather the arguments, copy the body with
// parameters replaced, then paste. On success the caller owns the list; on failure everything is
// freed and the outputs are not written.
static int PC_ExpandDefine(PrecompilerSource *source, PrecompilerDefine *define, ScriptToken **firstOut,
                           ScriptToken **lastOut) {
    ScriptToken *arguments[MAX_DEFINE_PARAMETERS];
    memset(arguments, 0, sizeof(arguments));
    // The number of parameters is not limited when a define is read, so the cleanup loop needs
    // this cap to stay inside the array.
    int count = define->parameterCount < MAX_DEFINE_PARAMETERS ? define->parameterCount : MAX_DEFINE_PARAMETERS;
    int ok = 1;
    ScriptToken *first = nullptr, *last = nullptr;
    // Arguments are gathered only for a define with parameters, which also keeps parameterCount -
    // 1 a valid index in PC_GatherArguments.
    if (define->parameterCount > 0 && !PC_GatherArguments(source, define, arguments))
        ok = 0;
    for (ScriptToken *dt = ok ? define->body : nullptr; dt; dt = dt->next) {
        int parameter = dt->type == TOKEN_NAME ? PC_FindParameter(define, dt->text) : -1;
        if (parameter >= 0) {
            // The argument is copied, not moved, since the body may name the same parameter
            // several times.
            for (ScriptToken *a = arguments[parameter]; a; a = a->next)
                PC_AppendToken(&first, &last, PC_DuplicateToken(a));
            continue;
        }
        if (dt->type == TOKEN_PUNCTUATION && !strcmp(dt->text, "#")) {
            parameter = dt->next ? PC_FindParameter(define, dt->next->text) : -1;
            if (parameter < 0) {
                PC_SourceWarning(source, "stringizing operator without define parameter");
                continue;
            }
            // Steps over the parameter's name, so it is not also replaced by its plain argument in
            // the next round.
            dt = dt->next;
            ScriptToken string;
            if (!PC_StringizeArgument(arguments[parameter], &string)) {
                PC_SourceError(source, "can't stringize tokens");
                ok = 0;
                break;
            }
            PC_AppendToken(&first, &last, PC_DuplicateToken(&string));
            continue;
        }
        PC_AppendToken(&first, &last, PC_DuplicateToken(dt));
    }
    // pasting: "a ## b" becomes one token, and the result is examined again
    for (ScriptToken *t = ok ? first : nullptr; t;) {
        // After a merge t stays where it is, so "a ## b ## c" first becomes ab and is then merged
        // with c. Substitution is finished by now, so the neighbours are the actual argument
        // tokens.
        ScriptToken *paste = t->next;
        if (paste && paste->type == TOKEN_PUNCTUATION && !strcmp(paste->text, "##") && paste->next) {
            ScriptToken *t2 = paste->next;
            if (!PC_PasteTokens(t, t2)) {
                PC_SourceError(source, "can't merge %s with %s", t->text, t2->text);
                ok = 0;
                break;
            }
            t->next = t2->next;
            // The caller links more tokens behind last, so it must not keep pointing at the token
            // freed below.
            if (t2 == last)
                last = t;
            PC_FreeToken(paste);
            PC_FreeToken(t2);
            continue;
        }
        t = t->next;
    }
    for (int i = 0; i < count; i++)
        PC_FreeTokenList(arguments[i]);
    if (!ok) {
        PC_FreeTokenList(first);
        return 0;
    }
    *firstOut = first;
    *lastOut = last;
    return 1;
}

// Puts the expansion in front of the tokens still waiting, where it is read next and any define in
// it is expanded in turn.
int PC_ExpandDefineInPlace(PrecompilerSource *source, ScriptToken *token, PrecompilerDefine *define) {
    // Counts expansions since the last token taken from a script. If A expands to B and B to A, no
    // new text is ever read, so the count climbs until this limit ends the loop.
    if (++source->expansions > MAX_DEFINE_EXPANSIONS) {
        PC_SourceError(source, "define %s expands more than %d times", token->text, MAX_DEFINE_EXPANSIONS);
        return 0;
    }
    ScriptToken *first = nullptr, *last = nullptr;
    if (!PC_ExpandDefine(source, define, &first, &last))
        return 0;
    if (!first)
        return 0;
    last->next = source->tokens;
    source->tokens = first;
    return 1;
}

// ---------------------------------------------------------------------------
// [SECTION] Processed tokens and the reading API

// One processed token: directives run, skipped sections dropped, defines
// expanded. Strings are not joined here.
static int PC_NextTokenUnjoined(PrecompilerSource *source, ScriptToken *token) {
    for (;;) {
        if (!PC_ReadSourceToken(source, token))
            return 0;
        // Directives are handled before the skip test, because an #else or #endif inside a skipped
        // section has to be seen for the section to end.
        if (token->type == TOKEN_PUNCTUATION && token->text[0] == '#') {
            if (!PC_RunDirective(source, pcHashDirectives, '#'))
                return 0;
            continue;
        }
        if (token->type == TOKEN_PUNCTUATION && token->text[0] == '$') {
            if (!PC_RunDirective(source, pcDollarDirectives, '$'))
                return 0;
            continue;
        }
        // Comes before the define lookup, so names in skipped text are not expanded.
        if (source->skip > 0)
            continue;
        if (token->type == TOKEN_NAME) {
            PrecompilerDefine *define = PC_LookupDefine(source, token->text);
            if (define) {
                if (!PC_ExpandDefineInPlace(source, token, define))
                    return 0;
                continue;
            }
        }
        return 1;
    }
}

// Adjacent strings are joined in a loop, not by recursion: a long run of
// strings must not grow the stack.
int PC_NextToken(PrecompilerSource *source, ScriptToken *token) {
    if (!PC_NextTokenUnjoined(source, token))
        return 0;
    if (token->type == TOKEN_STRING) {
        ScriptToken next;
        // The look ahead is a processed read, so directives after a string run before that string
        // is returned. If no further token can be read, the string is still returned as it stands.
        while (PC_NextTokenUnjoined(source, &next)) {
            if (next.type != TOKEN_STRING) {
                PC_UnreadSourceToken(source, &next);
                break;
            }
            int l1 = (int)strlen(token->text), l2 = (int)strlen(next.text);
            // The joined text has l1 + l2 - 2 characters, since one closing and one opening quote
            // disappear. It must be shorter than MAX_TOKEN - 1.
            if (l1 - 1 + l2 - 1 >= MAX_TOKEN - 1) {
                PC_SourceError(source, "string longer than MAX_TOKEN %d", MAX_TOKEN);
                return 0;
            }
            memcpy(token->text + l1 - 1, next.text + 1, (size_t)l2);
            token->subtype = l1 + l2 - 2;
        }
    }
    // Kept for PC_GiveBackLastToken, after joining, so a run of strings is given back as one
    // token.
    memcpy(&source->lastToken, token, sizeof(ScriptToken));
    return 1;
}

// Requires the next token to be exactly this text. A token that doesn't match is reported and
// stays consumed, unlike in PC_AcceptText.
int PC_ExpectText(PrecompilerSource *source, const char *text) {
    ScriptToken token;
    if (!PC_NextToken(source, &token)) {
        PC_SourceError(source, "couldn't find expected %s", text);
        return 0;
    }
    if (strcmp(token.text, text)) {
        PC_SourceError(source, "expected %s, found %s", text, token.text);
        return 0;
    }
    return 1;
}

// The meaning of subtype depends on the type: numbers treat it as a set of flags, punctuation
// needs the exact value, and for other types it is ignored. The token is filled in even when the
// check fails.
int PC_ExpectType(PrecompilerSource *source, int type, int subtype, ScriptToken *token) {
    if (!PC_NextToken(source, token)) {
        PC_SourceError(source, "couldn't read expected token");
        return 0;
    }
    if (token->type != type) {
        PC_SourceError(source, "expected a %s, found %s", BotScriptTypeName(type), token->text);
        return 0;
    }
    // Every requested flag must be present and extra ones are allowed, so a subtype of 0 accepts
    // any number.
    if (token->type == TOKEN_NUMBER && (token->subtype & subtype) != subtype) {
        char description[128];
        BotScriptNumberDescription(subtype, description, sizeof(description));
        PC_SourceError(source, "expected %s, found %s", description, token->text);
        return 0;
    }
    if (token->type == TOKEN_PUNCTUATION && token->subtype != subtype) {
        PC_SourceError(source, "found %s", token->text);
        return 0;
    }
    return 1;
}

int PC_ExpectAny(PrecompilerSource *source, ScriptToken *token) {
    if (!PC_NextToken(source, token)) {
        PC_SourceError(source, "couldn't read expected token");
        return 0;
    }
    return 1;
}

// Consumes the next token only if it matches, for optional parts of a file. Returns 0 both for
// another token and at the end, without an error message of its own.
int PC_AcceptText(PrecompilerSource *source, const char *text) {
    ScriptToken token;
    if (!PC_NextToken(source, &token))
        return 0;
    if (!strcmp(token.text, text))
        return 1;
    PC_UnreadSourceToken(source, &token);
    return 0;
}

// A subtype of 0 accepts any token of the type. For strings and pasted names the subtype holds a
// length, so 0 is the useful value there. The output is written only on a match.
int PC_AcceptType(PrecompilerSource *source, int type, int subtype, ScriptToken *out) {
    ScriptToken token;
    if (!PC_NextToken(source, &token))
        return 0;
    if (token.type == type && (token.subtype & subtype) == subtype) {
        memcpy(out, &token, sizeof(ScriptToken));
        return 1;
    }
    PC_UnreadSourceToken(source, &token);
    return 0;
}

// Drops tokens up to and including the text, so the next read starts behind it. These are
// processed reads, so directives on the way still take effect.
int PC_SkipPast(PrecompilerSource *source, const char *text) {
    ScriptToken token;
    while (PC_NextToken(source, &token))
        if (!strcmp(token.text, text))
            return 1;
    return 0;
}

// Works for one token, directly after a read that consumed it. A failed PC_AcceptText or
// PC_AcceptType has already put its token back and left it in lastToken, so calling this then
// would deliver it twice.
void PC_GiveBackLastToken(PrecompilerSource *source) {
    PC_UnreadSourceToken(source, &source->lastToken);
}

// Stores a copy, so the caller's token may be a local. It passes through the processed read again,
// and a name that has been defined since then is expanded.
void PC_PushBackToken(PrecompilerSource *source, const ScriptToken *token) {
    PC_UnreadSourceToken(source, token);
}
