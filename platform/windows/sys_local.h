// State and helpers shared by the files of the Windows platform layer.
#pragma once
#ifndef _WIN32
#error "platform/windows is built only for Windows targets"
#endif
// winnt.h has an enumerator named like the core's parser token type.
#define TokenType WindowsTokenType
#include <windows.h>
#undef TokenType

extern HINSTANCE sysInstance;  // given to WinMain; window classes register with it
extern HWND sysMainWindow;     // the game window, null while none exists
extern bool sysFullscreen;     // a full-screen display mode is in force
extern bool sysTimerPeriodSet; // timeBeginPeriod(1) was taken

LONG WINAPI Sys_ExceptionFilter(EXCEPTION_POINTERS *info);

// The console window, null when there is none (text then goes to stdout).
HWND Sys_ConsoleWindow(void);

// Input start-up and shut-down (win_input.cpp calls up into the client, so only the
// programs link it): filled in by WinMain, empty in programs without input.
struct SysInputEntries {
    void (*init)(void);
    void (*shutdown)(void);
    void (*restart)(void);
};
extern SysInputEntries sysInput;
// Set by the GL window once it saved a gamma ramp: the crash filter puts it back.
extern void (*sysRestoreGammaRamp)(void);
