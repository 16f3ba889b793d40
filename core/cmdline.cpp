// The program's command line: split into '+' lines once, read by the platform's
// early parse, by start-up and by the file system's start-up.
#include "core/common_local.h"

#include <stdlib.h>
#include <string.h>

// Cuts the process command line in place into a table of pointers, so the caller's buffer must
// outlive later reads of the lines. Text before the first '+' or line break is not stored. Later
// passes tokenize a stored line, act on it, and blank a line that must not be seen again by
// writing a zero at its start, which leaves the other indexes unchanged.
static char *commandLines[MAX_COMMAND_LINE_LINES];
static int commandLineCount;
static bool commandLineParsed;

// For example, "game +set a 1 +map b" stores "set a 1 " and "map b".
void Com_SplitCommandLine(char *commandLine) {
    com_rconPassword2[0] = '\0';
    commandLineCount = 0;
    bool inQuotes = false;
    for (char *s = commandLine; s && *s; s++) {
        // Quotes stay in the text. They keep a '+' from splitting, but a line break splits even
        // inside them.
        if (*s == '"') {
            inQuotes = !inQuotes;
            continue;
        }
        if ((*s == '+' && !inQuotes) || *s == '\n' || *s == '\r') {
            if (commandLineCount == MAX_COMMAND_LINE_LINES)
                break;   // the rest stays part of the last line
            *s = '\0';
            commandLines[commandLineCount++] = s + 1;
        }
    }
    commandLineParsed = true;
}

int Com_CommandLineLineCount(void) {
    return commandLineCount;
}

const char *Com_CommandLineLine(int index) {
    if (index < 0 || index >= commandLineCount)
        return "";
    return commandLines[index];
}

static bool IsSetToken(const char *token) {
    // Compares three characters, so "seta" and "sets" pass too, while Com_ApplyStartupVariables
    // accepts exactly "set".
    return !Y_strnicmp(token, "set", 3);
}

int Com_EarlyParseCommandLine(char *commandLine, char *title, int titleSize, int *vid_xpos, int *vid_ypos) {
    bool haveX = false, haveY = false;
    if (title && titleSize > 0)
        title[0] = '\0';
    // A second split would stop at the first zero byte written by the earlier one and lose the
    // remaining lines.
    if (!commandLineParsed)
        Com_SplitCommandLine(commandLine);
    for (int i = 0; i < commandLineCount; i++) {
        Cmd_Tokenize(commandLines[i]);
        int argc = Cmd_ArgumentCount();
        if (!argc)
            continue;
        bool set = IsSetToken(Cmd_Argument(0));
        int nameIndex = set ? 1 : 0;
        const char *name = Cmd_Argument(nameIndex);
        if (!Y_stricmp(name, "con_title")) {
            if (title && titleSize > 0) {
                title[0] = '\0';
                for (int t = nameIndex + 1; t < argc; t++) {
                    if (t > nameIndex + 1)
                        Y_strcat(title, titleSize, " ");
                    Y_strcat(title, titleSize, Cmd_Argument(t));
                }
            }
            // Blanked so that start-up neither applies the line as a variable nor queues it as a
            // command.
            commandLines[i][0] = '\0';
        } else if (!Y_stricmp(name, "vid_xpos")) {
            if (vid_xpos)
                *vid_xpos = atoi(Cmd_Argument(nameIndex + 1));
            haveX = true;
        } else if (!Y_stricmp(name, "vid_ypos")) {
            if (vid_ypos)
                *vid_ypos = atoi(Cmd_Argument(nameIndex + 1));
            haveY = true;
        } else if (set && !Y_stricmp(name, "rconPassword2")) {
            Y_strncpyz(com_rconPassword2, Cmd_Argument(2), sizeof(com_rconPassword2));
            // Blanking keeps the password from becoming a cvar in Com_ApplyStartupVariables.
            commandLines[i][0] = '\0';
        }
    }
    Cmd_ClearArguments();
    return haveX && haveY;
}

// A null name applies each "set" line, otherwise just those whose name matches with case.
void Com_ApplyStartupVariables(const char *name) {
    for (int i = 0; i < commandLineCount; i++) {
        Cmd_Tokenize(commandLines[i]);
        if (strcmp(Cmd_Argument(0), "set"))
            continue;
        char cvarName[MAX_STRING_CHARS];
        Y_strncpyz(cvarName, Cmd_Argument(1), sizeof(cvarName));
        if (name && strcmp(cvarName, name))
            continue;
        char value[MAX_TOKENIZE_CHARS];
        Y_strncpyz(value, Cmd_ArgumentsFrom(2), sizeof(value));
        if (!Cvar_Find(cvarName))
            Cvar_Get(cvarName, value, CVAR_USER_CREATED);
        else
            Cvar_UserSet(cvarName, value);
    }
}

int Com_SafeModeRequested(void) {
    for (int i = 0; i < commandLineCount; i++) {
        Cmd_Tokenize(commandLines[i]);
        if (!Y_stricmp(Cmd_Argument(0), "safe") || !Y_stricmp(Cmd_Argument(0), "cvar_restart")) {
            // The request is used up here, so the word is not queued as a command later.
            commandLines[i][0] = '\0';
            return 1;
        }
    }
    return 0;
}

int Com_CommandLineSplit(void) {
    return commandLineParsed;
}
