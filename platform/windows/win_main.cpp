// Program entry of the Windows programs.
#ifndef _WIN32
#error "platform/windows is built only for Windows targets"
#endif
#include <windows.h>
#include <stdio.h>
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    printf("Vorn_mulk2019\n");
    return 0;
}
