// The parts of the system console and the program's end that every platform layer
// shares: the console as text streams (stdout, errors on stderr) with its level and
// status line, the queue of typed lines, Sys_FatalError and Sys_Quit. Each layer
// gives the primitives declared in core/sys_shared.h.
#include "core/sys_shared.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "core/core.h"

namespace {

enum {
    FATAL_TEXT = 4096,      // one fatal message
    TYPED_COMMANDS = 1024,  // typed lines not yet taken by the engine
    STATUS_TEXT = 256,
};

char typedCommands[TYPED_COMMANDS];
char takenCommands[TYPED_COMMANDS];
char consoleStatus[STATUS_TEXT];
int consoleLevel = 1;
bool consoleQuitOnClose;
bool inFatalError;
bool exitWithFailure;

}  // namespace

// ---- console -------------------------------------------------------------------
void Sys_ResetConsole(void) {
    consoleLevel = 1;
    Y_strncpyz(consoleStatus, "Server is not running", sizeof(consoleStatus));
}

void Sys_ConsoleAppend(const char *text) {
    static char plain[SYS_CONSOLE_TEXT_MAX + 1];
    int n = Sys_PlainConsoleText(text, plain, sizeof(plain));
    fwrite(plain, 1, (size_t)n, stdout);
    fflush(stdout);
    Sys_WindowConsoleAppend(text);
}

void Sys_ConsolePrint(const char *text) { Sys_ConsoleAppend(text); }

void Sys_ShowConsole(int level, bool quitOnClose) {
    consoleQuitOnClose = quitOnClose;
    if (level == consoleLevel)
        return;
    if (level < 0 || level > 2)
        Sys_FatalError("Invalid visLevel %d sent to Sys_ShowConsole\n", level);
    consoleLevel = level;
    Sys_WindowConsoleShow(level);
}

void Sys_SetConsoleStatus(const char *format, ...) {
    va_list args;
    va_start(args, format);
    consoleStatus[0] = ' ';
    Y_vsnprintf(consoleStatus + 1, sizeof(consoleStatus) - 1, format, args);
    va_end(args);
    Sys_WindowConsoleStatus(consoleStatus);
}

void Sys_ConsoleShowError(const char *text) {
    fprintf(stderr, "%s\n", text);
    fflush(stderr);
    Sys_WindowConsoleError(text);
}

int Sys_ConsoleLevel(void) { return consoleLevel; }

bool Sys_ConsoleQuitOnClose(void) { return consoleQuitOnClose; }

const char *Sys_ConsoleStatus(void) { return consoleStatus; }

void Sys_QueueTypedLine(const char *line) { Sys_TypedLine(line, typedCommands, sizeof(typedCommands)); }

void Sys_QueueConsoleCommand(const char *text) {
    size_t used = strlen(typedCommands), len = strlen(text);
    if (used + len + 1 >= sizeof(typedCommands))
        return;
    memcpy(typedCommands + used, text, len);
    typedCommands[used + len] = '\n';
    typedCommands[used + len + 1] = '\0';
}

const char *Sys_TakeConsoleInput(void) {
    Sys_PollConsoleInput();
    if (!typedCommands[0])
        return nullptr;
    Y_strncpyz(takenCommands, typedCommands, sizeof(takenCommands));
    typedCommands[0] = '\0';
    return takenCommands;
}

// ---- the end -------------------------------------------------------------------
void Sys_FatalError(const char *format, ...) {
    char text[FATAL_TEXT];
    va_list args;
    va_start(args, format);
    Y_vsnprintf(text, sizeof(text), format, args);
    va_end(args);

    exitWithFailure = true;
    if (inFatalError) {
        // Shutting down raised another fatal error: report it and stop here.
        Sys_ConsoleShowError(text);
        fflush(stdout);
        Sys_ExitAtOnce(1);
    }
    inFatalError = true;
    Sys_FatalErrorBegin();
    com_hooks.fatalShutdown(text);
    Sys_ConsoleAppend(text);
    Sys_ConsoleAppend("\n");
    Sys_ConsoleShowError(text);
    Sys_ShowConsole(1, true);
    Sys_FatalErrorWait();
    Cmd_ClearArguments();
    com_hooks.quit();
    Sys_Quit();
}

void Sys_Quit(void) {
    Sys_QuitPlatform();
    Sys_DestroyConsole();
    fflush(stdout);
    fflush(stderr);
    // A fatal error ends with a failure status so scripts and services see it.
    exit(exitWithFailure ? 1 : 0);
}
