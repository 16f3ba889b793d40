// Command buffer, tokenizer and command table.
//
// [SECTION] command buffer: Cbuf_Init Cbuf_AddText Cbuf_InsertText Cbuf_ExecuteText Cbuf_Execute
// [SECTION] tokenizer: Cmd_TokenizeInternal Cmd_Argument Cmd_ArgumentsFrom ...
// [SECTION] command table: Cmd_AddCommand Cmd_RemoveCommand Cmd_Find Cmd_ExecuteString
// [SECTION] commands: cmdlist vstr echo wait
#include "core/common_local.h"

#include "client/client.h"
#include "server/server.h"

#include <stdlib.h>
#include <string.h>

#if __has_include("core/utils.h")
#include "core/utils.h"
#define CMD_HAS_WILDCARD 1
#else
#define CMD_HAS_WILDCARD 0
#endif

// [SECTION] command buffer

static char cbufText[MAX_CMD_BUFFER];   // not terminated
static int cbufSize;
static int cbufWait;

void Cbuf_Init(void) {
    cbufSize = 0;
    cbufWait = 0;   // a wait of dropped text must not hold back what is typed next
}

int Cbuf_Wait(void) {
    return cbufWait;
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

void Cbuf_Execute(void) {
    char line[MAX_CMD_LINE];
    bool blockComment = false;   // both carry from line to line within one call
    bool lineComment = false;

    while (cbufSize > 0) {
        if (cbufWait > 0) {
            cbufWait--;
            return;
        }
        const char *text = cbufText;
        int quotes = 0;
        int i;
        for (i = 0; i < cbufSize; i++) {
            char c = text[i];
            if (c == '"')
                quotes++;
            if (quotes & 1) {
                if (IsLineBreak(c) && !blockComment) {
                    lineComment = false;
                    break;
                }
                continue;
            }
            if (blockComment) {
                if (c == '*' && i + 1 < cbufSize && text[i + 1] == '/') {
                    blockComment = false;
                    i++;   // the line ends just before the '/'
                    break;
                }
                continue;
            }
            if (i < cbufSize - 1) {
                if (c == '/' && text[i + 1] == '/') {
                    lineComment = true;
                } else if (c == '/' && text[i + 1] == '*') {
                    if (!lineComment) {
                        blockComment = true;
                        i++;   // "/*/" does not close itself
                    }
                } else if (c == ';' && !lineComment) {
                    break;
                } else if (IsLineBreak(c)) {
                    lineComment = blockComment = false;
                    break;
                }
            } else if ((c == ';' && !lineComment) || IsLineBreak(c)) {
                break;
            }
        }

        int len = i < MAX_CMD_LINE - 1 ? i : MAX_CMD_LINE - 1;
        memcpy(line, text, (size_t)len);
        line[len] = '\0';

        int consumed = i < cbufSize ? i + 1 : cbufSize;
        while (consumed < cbufSize && (IsLineBreak(cbufText[consumed]) || cbufText[consumed] == ';'))
            consumed++;
        cbufSize -= consumed;
        memmove(cbufText, cbufText + consumed, (size_t)cbufSize);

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
    if (com_cl_running && com_cl_running->integer && CL_PassCommandToCGame())
        return;
    if (com_sv_running && com_sv_running->integer && SV_GameConsoleCommand())
        return;
    if (com_cl_running && com_cl_running->integer && CL_PassCommandToUI())
        return;
    CL_ForwardUnknownCommand(text);
}

// [SECTION] commands

static bool NameMatches(const char *filter, const char *name) {
#if CMD_HAS_WILDCARD
    return Com_WildcardMatchExt(filter, name);
#else
    // Until the wildcard helpers exist, a filter is a case-insensitive prefix.
    return !Y_strnicmp(filter, name, (int)strlen(filter));
#endif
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
    Cbuf_InsertText(Cvar_StringValue(Cmd_Argument(1)));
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
