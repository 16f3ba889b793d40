// The game window's input under Wine: opens the GL window with the window
// procedure and the mouse layer, then writes every input event the engine's queue
// receives ("key N DOWN", "char N", "mouse DX DY") to OUT until Escape is released,
// the minimize hotkey (Ctrl+Alt+M) minimizes the window, or a minute passes.
// usage: platform_input_program IN_MOUSE OUT
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/engine_fixture.h"
#include "core/events.h"
#include "core/keys.h"
#include "platform/glw.h"
#include "platform/windows/win_glw.h"
#include "platform/windows/win_input.h"
#include "renderer/tr_public.h"

int main(int argc, char **argv) {
    if (argc < 3)
        return 2;
    FILE *out = fopen(argv[2], "w");
    if (!out)
        return 2;
    StartEngine();
    sysInstance = GetModuleHandleA(nullptr);
    sysInput = {IN_Init, IN_Shutdown, IN_Restart_f};
    sysWindowProcedure = Sys_MainWndProc;
    Cvar_Get("in_mouse", "1", CVAR_ARCHIVE | CVAR_LATCH);
    Cvar_Set("in_mouse", argv[1]);
    Cvar_Get("in_minimize", "", CVAR_ARCHIVE | CVAR_LATCH);
    Cvar_Set("in_minimize", "ctrl+alt+m");
    IN_Init();
    static GLConfiguration config;
    GLW_StartOpenGL(&config);
    RECT client = {0, 0, 0, 0};
    GetClientRect(sysMainWindow, &client);
    POINT origin = {0, 0};
    ClientToScreen(sysMainWindow, &origin);
    fprintf(out, "window up %ld %ld %ld %ld\n", origin.x, origin.y, client.right, client.bottom);
    fflush(out);
    DWORD end = GetTickCount() + 60000;
    bool done = false;
    while (!done && GetTickCount() < end) {
        IN_MouseFrame();
        SystemEvent e = Com_GetSystemEvent();
        switch (e.type) {
        case SE_KEY:
            fprintf(out, "key %d %d\n", e.value, e.value2);
            done = e.value == K_ESCAPE && !e.value2;
            break;
        case SE_CHAR:
            fprintf(out, "char %d\n", e.value);
            break;
        case SE_MOUSE:
            fprintf(out, "mouse %d %d\n", e.value, e.value2);
            break;
        case SE_NONE:
            Sleep(2);
            break;
        }
        if (e.data)
            Z_Free(e.data);
        if (sysMainWindow && IsIconic(sysMainWindow)) {
            fprintf(out, "minimized\n");
            done = true;
        }
        fflush(out);
    }
    fprintf(out, "r_fullscreen %s\n", Cvar_StringValue("r_fullscreen"));
    IN_Shutdown();
    GLW_ShutdownOpenGL(1);
    fprintf(out, "done\n");
    fclose(out);
    return done ? 0 : 1;
}
