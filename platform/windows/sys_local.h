// State and helpers shared by the files of the Windows platform layer.
#pragma once
#ifndef _WIN32
#error "platform/windows is built only for Windows targets"
#endif
#include <windows.h>

extern HINSTANCE sysInstance;  // given to WinMain; window classes register with it
extern HWND sysMainWindow;     // the game window, null while none exists
extern bool sysFullscreen;     // a full-screen display mode is in force
extern bool sysTimerPeriodSet; // timeBeginPeriod(1) was taken

LONG WINAPI Sys_ExceptionFilter(EXCEPTION_POINTERS *info);
