// TEMPORARY: the system services the core calls that the platform layer does not
// provide yet. The platform layer's own definitions replace this file; delete it
// (and its line in core/foundation.cmake) when they land.
#include "core/sys.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

void Sys_FatalError(const char *format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    fprintf(stderr, "Sys_FatalError: %s\n", text);
    fflush(stdout);
    exit(1);
}

void Sys_Quit(void) {
    fflush(stdout);
    exit(0);
}

void Sys_ConsolePrint(const char *text) {
    for (const char *s = text; *s; s++) {
        if (s[0] == '^' && s[1] && s[1] != '^') {
            s++;
            continue;
        }
        fputc(*s, stdout);
    }
}

void Sys_ShowConsole(int, bool) {}
void Sys_InitPlatform(void) {}
void Sys_SetAffinityMask(int) {}
void Sys_Sleep(int) {}
void Sys_PumpMessages(void) {}
const char *Sys_TakeConsoleInput(void) { return nullptr; }
