// Program entry of the Windows programs.
#include "core/sys.h"
#include "platform/windows/sys_local.h"
#include "platform/windows/win_glw.h"
#include "platform/windows/win_input.h"

#include <string.h>

namespace {

enum {
    COMMAND_LINE = 1024,  // the command line handed to Com_Init, cut there
};

char commandLine[COMMAND_LINE];

typedef BOOL(WINAPI *SetThreadDpiAwarenessContextFn)(HANDLE context);
typedef HRESULT(WINAPI *SetProcessDpiAwarenessFn)(int awareness);

// Both are looked up by name: older systems lack them.
void BecomeDpiAware(void) {
    // GetModuleHandleA takes no reference on user32, so nothing is freed here, while the
    // LoadLibraryA below is paired with FreeLibrary.
    HMODULE user32 = GetModuleHandleA("user32");
    if (user32) {
        auto setThread = (SetThreadDpiAwarenessContextFn)(void *)GetProcAddress(
            user32, "SetThreadDpiAwarenessContext");
        if (setThread)
            setThread((HANDLE)(intptr_t)-2);  // system aware
    }
    HMODULE shcore = LoadLibraryA("shcore");
    if (shcore) {
        auto setProcess = (SetProcessDpiAwarenessFn)(void *)GetProcAddress(shcore, "SetProcessDpiAwareness");
        if (setProcess)
            setProcess(2);  // per-monitor aware
        FreeLibrary(shcore);
    }
}

void InstallCrashHandling(void) {
    // Critical errors, such as a drive with no disk, go back to the failing call instead of
    // opening a system dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS);
    SetUnhandledExceptionFilter(Sys_ExceptionFilter);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR cmdLine, int show) {
    if (previous)
        return 0;
    // Comes before Sys_Main because Windows wants the awareness chosen before the process creates
    // its first window.
    BecomeDpiAware();

    sysInstance = instance;
    size_t len = cmdLine ? strlen(cmdLine) : 0;
    // Leaves one byte for the terminator: of a 1500-character line, 1023 are copied and the zero
    // goes to index 1023.
    if (len > sizeof(commandLine) - 1)
        len = sizeof(commandLine) - 1;
    if (len)
        memcpy(commandLine, cmdLine, len);
    commandLine[len] = '\0';

    // The entries and the window procedure are in place before Sys_Main takes over control.
    sysInput = {IN_Init, IN_Shutdown, IN_Restart_f};
    sysWindowProcedure = Sys_MainWndProc;
    Sys_Main(commandLine, InstallCrashHandling, IN_MouseFrame);
}
