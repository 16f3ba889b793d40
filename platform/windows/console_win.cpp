// The system console until its window is built: text goes to stdout (which Wine
// hands to the starting shell), errors to stderr, and no lines are typed.
#include "core/sys_shared.h"
#include "platform/windows/sys_local.h"

#include <fcntl.h>
#include <io.h>
#include <stdarg.h>
#include <stdio.h>

#include "core/core.h"

namespace {

enum { STATUS_TEXT = 256 };

char consoleStatus[STATUS_TEXT];
int consoleLevel = 1;
bool consoleQuitOnClose;

}  // namespace

HWND Sys_ConsoleWindow(void) { return nullptr; }

void Sys_CreateConsole(const char *title, int x, int y, bool positionGiven) {
    // Line ends are already "\n"; keep the runtime from adding "\r".
    _setmode(_fileno(stdout), _O_BINARY);
    consoleLevel = 1;
    Y_strncpyz(consoleStatus, "Server is not running", sizeof(consoleStatus));
}

void Sys_DestroyConsole(void) { fflush(stdout); }

void Sys_ConsoleAppend(const char *text) {
    static char plain[SYS_CONSOLE_TEXT_MAX + 1];
    int n = Sys_PlainConsoleText(text, plain, sizeof(plain));
    fwrite(plain, 1, (size_t)n, stdout);
    fflush(stdout);
}

void Sys_ConsolePrint(const char *text) { Sys_ConsoleAppend(text); }

void Sys_ShowConsole(int level, bool quitOnClose) {
    consoleQuitOnClose = quitOnClose;
    if (level == consoleLevel)
        return;
    if (level < 0 || level > 2)
        Sys_FatalError("Invalid visLevel %d sent to Sys_ShowConsole\n", level);
    consoleLevel = level;
}

void Sys_SetConsoleStatus(const char *format, ...) {
    va_list args;
    va_start(args, format);
    consoleStatus[0] = ' ';
    Y_vsnprintf(consoleStatus + 1, sizeof(consoleStatus) - 1, format, args);
    va_end(args);
}

void Sys_ConsoleShowError(const char *text) {
    fprintf(stderr, "%s\n", text);
    fflush(stderr);
}

const char *Sys_TakeConsoleInput(void) { return nullptr; }
