// Windows platform start-up, the message pump, sleeping, affinity, the clipboard,
// this platform's steps of the fatal-error path and quitting, and the crash filter.
#include "core/sys_shared.h"
#include "platform/windows/sys_local.h"

#include <mmsystem.h>
#include <string.h>

#include "core/core.h"

namespace {

enum {
    CLIPBOARD_TEXT = 4096,  // pasted into edit lines: more is never used
};
constexpr ULONG FINEST_TIMER_RESOLUTION = 5000;  // 0.5 ms in 100 ns units

typedef LONG(NTAPI *NtQueryTimerResolutionFn)(PULONG coarsest, PULONG finest, PULONG current);
typedef LONG(NTAPI *NtSetTimerResolutionFn)(ULONG wanted, BOOLEAN set, PULONG current);

void SetFinestTimerResolution(void) {
    HMODULE ntdll = LoadLibraryA("ntdll");
    if (!ntdll)
        return;
    auto query = (NtQueryTimerResolutionFn)(void *)GetProcAddress(ntdll, "NtQueryTimerResolution");
    auto set = (NtSetTimerResolutionFn)(void *)GetProcAddress(ntdll, "NtSetTimerResolution");
    if (query && set) {
        ULONG coarsest = 0, finest = 0, current = 0;
        query(&coarsest, &finest, &current);
        if (finest < FINEST_TIMER_RESOLUTION)
            finest = FINEST_TIMER_RESOLUTION;
        set(finest, TRUE, &current);
    }
    FreeLibrary(ntdll);
}

void InputShutdown(void) {
    if (sysInput.shutdown)
        sysInput.shutdown();
}

void InputRestart(void) {
    if (sysInput.restart)
        sysInput.restart();
}

void EndTimerPeriod(void) {
    if (sysTimerPeriodSet) {
        timeEndPeriod(1);
        sysTimerPeriodSet = false;
    }
}

}  // namespace

void Sys_InitPlatform(void) {
    timeBeginPeriod(1);
    sysTimerPeriodSet = true;
    SetFinestTimerResolution();
    Cmd_AddCommand("in_restart", InputRestart);
    Cvar_Set("arch", "winnt");
    if (sysInput.init)
        sysInput.init();
}

void Sys_PumpMessages(void) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
        if (GetMessageA(&msg, nullptr, 0, 0) <= 0) {
            Cmd_ClearArguments();
            com_hooks.quit();
            Sys_Quit();
        }
        lastMessageTime = Sys_ElapsedMilliseconds();
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

void Sys_FatalErrorBegin(void) { InputShutdown(); }

void Sys_FatalErrorWait(void) {
    EndTimerPeriod();
    // Wait for the user to close the console; without a console window nobody
    // could, so go straight on.
    if (Sys_ConsoleWindow()) {
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
}

void Sys_QuitPlatform(void) {
    EndTimerPeriod();
    InputShutdown();
}

void Sys_ExitAtOnce(int status) { ExitProcess((UINT)status); }

LONG WINAPI Sys_ExceptionFilter(EXCEPTION_POINTERS *info) {
    if (sysRestoreGammaRamp)
        sysRestoreGammaRamp();
    if (sysMainWindow && sysFullscreen)
        ShowWindow(sysMainWindow, SW_HIDE);
    return EXCEPTION_CONTINUE_SEARCH;
}

void Sys_Sleep(int msec) {
    if (msec > 0) {
        Sleep((DWORD)msec);
        return;
    }
    if (msec == 0)
        return;
    // Without the console window nothing can be typed and only a packet could end the
    // wait: take what is waiting and return (the frame keeps its pace).
    if (!Sys_ConsoleWindow()) {
        com_hooks.waitOnSockets(0);
        return;
    }
    // Until a window message or a packet arrives.
    for (;;) {
        if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 300, QS_ALLINPUT) != WAIT_TIMEOUT)
            return;
        if (!com_hooks.waitOnSockets(10))
            return;   // it handled a packet
    }
}

void Sys_SetAffinityMask(int mask) {
    static bool firstCall = true;
    static DWORD_PTR processMask = 1, systemMask = 1;
    if (firstCall) {
        if (!GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask)) {
            processMask = 1;
            systemMask = 1;
        }
        if (!processMask)
            processMask = systemMask;
        firstCall = false;
    }
    DWORD_PTR wanted = mask ? (DWORD_PTR)(intptr_t)mask : processMask;
    if (SetProcessAffinityMask(GetCurrentProcess(), wanted)) {
        Sleep(0);
        Com_Print("setting CPU affinity mask to %i\n", (int)wanted);
    } else {
        Com_Print("^3error setting CPU affinity mask %i\n", (int)wanted);
    }
}

char *Sys_GetClipboardText(void) {
    if (!OpenClipboard(nullptr))
        return nullptr;
    char *text = nullptr;
    HANDLE data = GetClipboardData(CF_TEXT);
    if (data) {
        const char *locked = (const char *)GlobalLock(data);
        if (locked) {
            // Another program's block: bounded by its size, and by what a paste can use.
            SIZE_T size = GlobalSize(data);
            size_t len = 0;
            while (len < size && len < CLIPBOARD_TEXT && locked[len])
                len++;
            text = (char *)Z_MallocGeneral((int)len + 1);
            memcpy(text, locked, len);
            text[len] = '\0';
            Sys_CutAtLineBreak(text);
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

void Sys_SetClipboardBitmap(const uint8_t *bitmap, int length) {
    if (!sysMainWindow || length <= 0 || !OpenClipboard(sysMainWindow))
        return;
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, (SIZE_T)length);
    if (block) {
        void *p = GlobalLock(block);
        if (p) {
            memcpy(p, bitmap, (size_t)length);
            GlobalUnlock(block);
            if (!SetClipboardData(CF_DIB, block))
                GlobalFree(block);
        } else {
            GlobalFree(block);
        }
    }
    CloseClipboard();
}
