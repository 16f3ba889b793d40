// Command buffer, tokenizer and command table.
//
// [SECTION] command buffer: Cbuf_Init Cbuf_AddText Cbuf_InsertText Cbuf_ExecuteText Cbuf_Execute
// [SECTION] tokenizer: Cmd_TokenizeInternal Cmd_Argument Cmd_ArgumentsFrom ...
// [SECTION] command table: Cmd_AddCommand Cmd_RemoveCommand Cmd_Find Cmd_ExecuteString
// [SECTION] commands: cmdlist vstr echo wait
#include "core/common_local.h"
#include "core/utils.h"

#include <stdlib.h>
#include <string.h>

// [SECTION] command buffer

static char cbufText[MAX_CMD_BUFFER];   // not terminated
static int cbufSize;
static int cbufWait;

// Text that "exec" and "vstr" put in front of the buffer is one level of nesting
// until its last line has run, so a file that execs itself or a vstr that runs
// itself nests deeper on every turn and is stopped at the bound. The levels are
// prefixes of the buffer: each is kept as the number of bytes from the buffer's
// start to its end, outermost first.
static int cbufLevelEnd[MAX_CBUF_NESTING];
static int cbufLevels;
// exec and vstr texts since the outermost level began: a vstr that runs itself
// twice grows without nesting deeper than the bound allows.
static int cbufExpansions;
static bool cbufRunawayWarned;

// Lines typed at the console while the buffer waits: a wait loop in a script
// must not keep the user's commands, "quit" among them, from running.
static char cbufTyped[MAX_CBUF_TYPED];
static int cbufTypedSize;

void Cbuf_Init(void) {
    cbufSize = 0;
    cbufLevels = 0;
    cbufExpansions = 0;
    cbufRunawayWarned = false;
    cbufTypedSize = 0;
    cbufWait = 0;   // a wait of dropped text must not hold back what is typed next
}

int Cbuf_Wait(void) {
    return cbufWait;
}

int Cbuf_Nesting(void) {
    return cbufLevels;
}

void Cbuf_AddText(const char *text) {
    int len = (int)strlen(text);
    if (len + cbufSize >= MAX_CMD_BUFFER) {
        Com_Print("Cbuf_AddText: overflow\n");
        return;
    }
    memcpy(cbufText + cbufSize, text, (size_t)len);
    cbufSize += len;
}

void Cbuf_InsertText(const char *text) {
    int len = (int)strlen(text);
    if (len + cbufSize + 1 > MAX_CMD_BUFFER) {
        Com_Print("Cbuf_InsertText overflowed\n");
        return;
    }
    memmove(cbufText + len + 1, cbufText, (size_t)cbufSize);
    memcpy(cbufText, text, (size_t)len);
    cbufText[len] = '\n';
    cbufSize += len + 1;
    // The text runs as part of every level that is running now.
    for (int i = 0; i < cbufLevels; i++)
        cbufLevelEnd[i] += len + 1;
}

bool Cbuf_InsertNested(const char *text, const char *what) {
    const char *refusal = nullptr;
    if (cbufLevels >= MAX_CBUF_NESTING)
        refusal = Com_TempFormat("exec and vstr nested deeper than %i", MAX_CBUF_NESTING);
    else if (cbufExpansions >= MAX_CBUF_EXPANSIONS)
        refusal = Com_TempFormat("more than %i exec and vstr in one run", MAX_CBUF_EXPANSIONS);
    if (refusal) {
        // One warning per run: a growing loop would print thousands.
        if (!cbufRunawayWarned)
            Com_Print("^3WARNING: %s: %s, the rest of this run is skipped\n", what, refusal);
        cbufRunawayWarned = true;
        return false;
    }
    int before = cbufSize;
    Cbuf_InsertText(text);
    if (cbufSize == before)
        return false;
    cbufLevelEnd[cbufLevels++] = (int)strlen(text) + 1;
    cbufExpansions++;
    return true;
}

void Cbuf_AddConsoleText(const char *text) {
    if (cbufWait <= 0 && !cbufTypedSize) {
        Cbuf_AddText(text);
        Cbuf_AddText("\n");
        return;
    }
    int len = (int)strlen(text);
    if (len + 1 + cbufTypedSize > MAX_CBUF_TYPED) {
        Com_Print("Cbuf_AddText: overflow\n");
        return;
    }
    memcpy(cbufTyped + cbufTypedSize, text, (size_t)len);
    cbufTyped[cbufTypedSize + len] = '\n';
    cbufTypedSize += len + 1;
}

void Cbuf_ExecuteText(ExecWhen when, const char *text) {
    switch (when) {
    case EXEC_NOW:
        if (text && text[0]) {
            Com_DeveloperPrint("^3EXEC_NOW %s\n", text);
            Cmd_ExecuteString(text);
        } else {
            Cbuf_Execute();
        }
        break;
    case EXEC_INSERT:
        Cbuf_InsertText(text);
        break;
    case EXEC_APPEND:
        Cbuf_AddText(text);
        break;
    default:
        Com_Error(ERROR_FATAL, "Cbuf_ExecuteText: bad exec_when");
    }
}

static bool IsLineBreak(char c) {
    return c == '\n' || c == '\r';
}

// Comment state carried from line to line within one run of a buffer.
struct LineScan {
    bool blockComment;
    bool lineComment;
};

// The index of the character that ends the first line of text, or size when no
// character ends it. A block comment ends at limit, the line break that closes the
// text of the innermost "exec" or "vstr", so an unclosed "/*" in a file does not
// swallow the commands queued after it.
static int FindLineEnd(const char *text, int size, int limit, LineScan *scan) {
    int quotes = 0;
    int i;
    for (i = 0; i < size; i++) {
        char c = text[i];
        if (scan->blockComment && i >= limit) {
            scan->blockComment = false;
            scan->lineComment = false;
            break;
        }
        if (c == '"')
            quotes++;
        if (quotes & 1) {
            if (IsLineBreak(c) && !scan->blockComment) {
                scan->lineComment = false;
                break;
            }
            continue;
        }
        if (scan->blockComment) {
            if (c == '*' && i + 1 < size && text[i + 1] == '/') {
                scan->blockComment = false;
                i++;   // the line ends just before the '/'
                break;
            }
            continue;
        }
        if (i < size - 1) {
            if (c == '/' && text[i + 1] == '/') {
                scan->lineComment = true;
            } else if (c == '/' && text[i + 1] == '*') {
                if (!scan->lineComment) {
                    scan->blockComment = true;
                    i++;   // "/*/" does not close itself
                }
            } else if (c == ';' && !scan->lineComment) {
                break;
            } else if (IsLineBreak(c)) {
                scan->lineComment = scan->blockComment = false;
                break;
            }
        } else if ((c == ';' && !scan->lineComment) || IsLineBreak(c)) {
            break;
        }
    }
    return i;
}

// Cuts the first line off text (at most 1023 characters are kept) and drops the
// separators that follow it; returns the number of bytes taken.
static int TakeLine(char *text, int *size, int limit, LineScan *scan, char *line) {
    int i = FindLineEnd(text, *size, limit, scan);
    int len = i < MAX_CMD_LINE - 1 ? i : MAX_CMD_LINE - 1;
    memcpy(line, text, (size_t)len);
    line[len] = '\0';

    int consumed = i < *size ? i + 1 : *size;
    while (consumed < *size && (IsLineBreak(text[consumed]) || text[consumed] == ';'))
        consumed++;
    *size -= consumed;
    memmove(text, text + consumed, (size_t)*size);
    return consumed;
}

// Levels whose text has been taken end once the line that took it has run.
static void PopFinishedLevels(void) {
    while (cbufLevels > 0 && cbufLevelEnd[cbufLevels - 1] <= 0)
        cbufLevels--;
    if (!cbufLevels) {
        cbufExpansions = 0;
        cbufRunawayWarned = false;
    }
}

static void RunTypedLines(void) {
    static char typed[MAX_CBUF_TYPED];   // the queue may grow while its lines run
    int size = cbufTypedSize;
    memcpy(typed, cbufTyped, (size_t)size);
    cbufTypedSize = 0;
    LineScan scan = {};
    char line[MAX_CMD_LINE];
    while (size > 0) {
        TakeLine(typed, &size, size, &scan, line);
        Cmd_ExecuteString(line);
    }
}

void Cbuf_Execute(void) {
    char line[MAX_CMD_LINE];
    LineScan scan = {};   // both flags carry from line to line within one call

    if (cbufTypedSize)
        RunTypedLines();
    for (;;) {
        PopFinishedLevels();
        if (cbufSize <= 0)
            break;
        if (cbufWait > 0) {
            cbufWait--;
            return;
        }
        int limit = cbufLevels ? cbufLevelEnd[cbufLevels - 1] - 1 : cbufSize;
        int consumed = TakeLine(cbufText, &cbufSize, limit, &scan, line);
        for (int l = 0; l < cbufLevels; l++)
            cbufLevelEnd[l] = cbufLevelEnd[l] > consumed ? cbufLevelEnd[l] - consumed : 0;

        Cmd_ExecuteString(line);
    }
}

// [SECTION] tokenizer

static char cmdText[MAX_TOKENIZE_CHARS];       // the text last tokenised
static char cmdTokens[MAX_TOKENIZE_CHARS];     // tokens, each terminated
static int cmdTokensUsed;
static char *cmdArgv[MAX_STRING_TOKENS];
static int cmdArgc;
static char cmdJoined[MAX_TOKENIZE_CHARS];

static bool IsBlank(char c) {
    // Signed compare: bytes above 127 count as blanks.
    return c != 0 && (signed char)c <= ' ';
}

// "//" starts a comment unless a lower-case scheme name and ':' precede it ("http://").
static bool CommentStart(const char *text, const char *p) {
    if (p[0] != '/' || p[1] != '/')
        return false;
    if (p - text >= 2 && p[-1] == ':' && p[-2] >= 'a' && p[-2] <= 'z')
        return false;
    return true;
}

void Cmd_TokenizeInternal(const char *text, int flags) {
    if (!text)
        return;
    Y_strncpyz(cmdText, text, sizeof(cmdText));
    bool ignoreQuotes = (flags & 1) != 0;
    const char *p = cmdText;

    while (cmdArgc < MAX_STRING_TOKENS) {
        for (;;) {
            while (IsBlank(*p))
                p++;
            if (!*p)
                return;
            if (CommentStart(cmdText, p))
                return;
            if (p[0] == '/' && p[1] == '*') {
                const char *end = strstr(p + 2, "*/");
                if (!end)
                    return;
                p = end + 2;
                continue;
            }
            break;
        }

        // The token area is bounded too: a token that does not fit ends tokenising.
        char *out = cmdTokens + cmdTokensUsed;
        int room = (int)sizeof(cmdTokens) - cmdTokensUsed - 1;
        if (room <= 0)
            return;
        int n = 0;
        if (!ignoreQuotes && *p == '"') {
            p++;
            while (*p && *p != '"') {
                if (n >= room)
                    return;
                out[n++] = *p++;
            }
            if (*p == '"')
                p++;
        } else {
            while (*p && !IsBlank(*p)) {
                if (!ignoreQuotes && *p == '"')
                    break;
                if (CommentStart(cmdText, p) || (p[0] == '/' && p[1] == '*'))
                    break;
                if (n >= room)
                    return;
                out[n++] = *p++;
            }
        }
        out[n] = '\0';
        cmdArgv[cmdArgc++] = out;
        cmdTokensUsed += n + 1;
    }
}

static void ClearTokens(void) {
    cmdArgc = 0;
    cmdTokensUsed = 0;
    cmdText[0] = '\0';
}

void Cmd_Tokenize(const char *text) {
    ClearTokens();
    Cmd_TokenizeInternal(text, 0);
}

void Cmd_TokenizeIgnoringQuotes(const char *text) {
    ClearTokens();
    Cmd_TokenizeInternal(text, 1);
}

void Cmd_ClearArguments(void) {
    ClearTokens();
}

int Cmd_ArgumentCount(void) {
    return cmdArgc;
}

const char *Cmd_Argument(int n) {
    if (n < 0 || n >= cmdArgc)
        return "";
    return cmdArgv[n];
}

void Cmd_ArgumentToBuffer(int n, char *buffer, int size) {
    Y_strncpyz(buffer, Cmd_Argument(n), size);
}

const char *Cmd_ArgumentsFrom(int n) {
    if (n < 0)
        n = 0;
    cmdJoined[0] = '\0';
    for (int i = n; i < cmdArgc; i++) {
        Y_strcat(cmdJoined, sizeof(cmdJoined), cmdArgv[i]);
        if (i != cmdArgc - 1)
            Y_strcat(cmdJoined, sizeof(cmdJoined), " ");
    }
    return cmdJoined;
}

void Cmd_ArgumentsToBuffer(char *buffer, int size) {
    Y_strncpyz(buffer, Cmd_ArgumentsFrom(1), size);
}

const char *Cmd_CommandText(void) {
    return cmdText;
}

void Cmd_SanitizeArguments(const char *characters) {
    for (int i = 1; i < cmdArgc; i++)
        for (char *s = cmdArgv[i]; *s; s++)
            if (strchr(characters, *s))
                *s = ' ';
}

// [SECTION] command table

static ConsoleCommand *commandList;

ConsoleCommand *Cmd_Find(const char *name) {
    for (ConsoleCommand *c = commandList; c; c = c->next)
        if (!Y_stricmp(c->name, name))
            return c;
    return nullptr;
}

void Cmd_AddCommand(const char *name, CommandFunction function) {
    if (Cmd_Find(name)) {
        if (function)
            Com_Print("Cmd_AddCommand: %s already defined\n", name);
        return;
    }
    ConsoleCommand *c = (ConsoleCommand *)Z_MallocSmall((int)sizeof(ConsoleCommand));
    c->name = Z_CopyString(name);
    c->function = function;
    c->complete = nullptr;
    c->next = commandList;
    commandList = c;
}

void Cmd_SetCompletion(const char *name, CompletionFunction complete) {
    ConsoleCommand *c = Cmd_Find(name);
    if (c)
        c->complete = complete;
}

static void Unlink(ConsoleCommand **link) {
    ConsoleCommand *c = *link;
    *link = c->next;
    Z_Free(c->name);
    Z_Free(c);
}

void Cmd_RemoveCommand(const char *name) {
    for (ConsoleCommand **link = &commandList; *link; link = &(*link)->next)
        if (!Y_stricmp((*link)->name, name)) {
            Unlink(link);
            return;
        }
}

void Cmd_RemoveCommandRestricted(const char *name) {
    ConsoleCommand *c = Cmd_Find(name);
    if (!c)
        return;
    if (c->function)
        Com_Error(ERROR_DROP, "Restricted source tried to remove system command \"%s\"", name);
    Cmd_RemoveCommand(name);
}

void Cmd_RemoveVMCommands(void) {
    for (ConsoleCommand **link = &commandList; *link;) {
        if (!(*link)->function)
            Unlink(link);
        else
            link = &(*link)->next;
    }
}

void Cmd_ForEachName(void (*callback)(const char *name)) {
    for (ConsoleCommand *c = commandList; c; c = c->next)
        callback(c->name);
}

int Cmd_CompleteArgument(const char *command, const char *args, int argNum) {
    ConsoleCommand *c = Cmd_Find(command);
    if (!c)
        return 0;
    if (c->complete)
        c->complete(args, argNum);
    return 1;
}

// The competition edition refuses "varcommand" however it is written: by the line's
// first characters and, so that a leading blank, quote or comment does not get it
// past, by the first token too.
static bool IsVarCommand(const char *text) {
    return !Y_strnicmp(text, "varcommand", 10);
}

void Cmd_ExecuteString(const char *text) {
    if (IsVarCommand(text)) {
        Com_Print("^3Warning: 'varcommand' disabled for MULK\n");
        return;
    }
    Cmd_Tokenize(text);
    if (!cmdArgc)
        return;
    if (IsVarCommand(cmdArgv[0])) {
        Com_Print("^3Warning: 'varcommand' disabled for MULK\n");
        return;
    }

    for (ConsoleCommand **link = &commandList; *link; link = &(*link)->next) {
        ConsoleCommand *c = *link;
        if (Y_stricmp(c->name, cmdArgv[0]))
            continue;
        *link = c->next;   // found: move to the front
        c->next = commandList;
        commandList = c;
        if (c->function) {
            c->function();
            return;
        }
        break;
    }

    if (Cvar_Command())
        return;
    // The game modules' own commands, then the client's forwarding to the server.
    com_hooks.unknownCommand(text);
}

// [SECTION] commands

static bool NameMatches(const char *filter, const char *name) {
    return Com_WildcardMatchExt(filter, name);
}

static void Cmd_List_f(void) {
    const char *filter = Cmd_ArgumentCount() > 1 ? Cmd_Argument(1) : nullptr;
    int count = 0;
    for (ConsoleCommand *c = commandList; c; c = c->next) {
        if (filter && !NameMatches(filter, c->name))
            continue;
        Com_Print("%s\n", c->name);
        count++;
    }
    Com_Print("%i commands\n", count);
}

static void Cmd_Vstr_f(void) {
    if (Cmd_ArgumentCount() != 2) {
        Com_Print("vstr <variablename> : execute a variable command\n");
        return;
    }
    Cbuf_InsertNested(Cvar_StringValue(Cmd_Argument(1)), "vstr");
}

static void Cmd_Echo_f(void) {
    Com_Print("%s\n", Cmd_ArgumentsFrom(1));
}

static void Cmd_Wait_f(void) {
    if (Cmd_ArgumentCount() == 2) {
        cbufWait = atoi(Cmd_Argument(1));
        if (cbufWait < 0)
            cbufWait = 1;
    } else {
        cbufWait = 1;
    }
}

void Cmd_Init(void) {
    Cmd_AddCommand("cmdlist", Cmd_List_f);
    Cmd_AddCommand("vstr", Cmd_Vstr_f);
    Cmd_AddCommand("echo", Cmd_Echo_f);
    Cmd_AddCommand("wait", Cmd_Wait_f);
    // "exec" and "execq" are registered by the file system, which reads the files.
}
