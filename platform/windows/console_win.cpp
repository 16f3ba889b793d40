// The system console until its window is built: text goes to stdout (which Wine
// hands to the starting shell), errors to stderr, and no lines are typed.
#include "core/sys_shared.h"
#include "platform/windows/sys_local.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

HWND Sys_ConsoleWindow(void) { return nullptr; }

void Sys_CreateConsole(const char *title, int x, int y, bool positionGiven) {
    // Line ends are already "\n"; keep the runtime from adding "\r".
    _setmode(_fileno(stdout), _O_BINARY);
    Sys_ResetConsole();
}

void Sys_DestroyConsole(void) { fflush(stdout); }

// No console window: nothing is typed.
void Sys_PollConsoleInput(void) {}
