// Windows system services.
#ifndef _WIN32
#error "platform/windows is built only for Windows targets"
#endif
#include <windows.h>

int Sys_ElapsedMilliseconds(void) {
    static DWORD base;
    if (!base)
        base = GetTickCount();
    return (int)(GetTickCount() - base);
}
