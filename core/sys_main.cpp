// What every platform's program entry does once it has the command line: the early
// parse, the system console, the clock, start-up and the frame loop for ever.
#include "core/sys.h"

#include "client/client.h"
#include "core/core.h"
#include "net/net.h"

void Sys_Main(char *commandLine, void (*beforeStartUp)(void), void (*beforeFrame)(void)) {
    enum { CONSOLE_TITLE = 256 };
    char title[CONSOLE_TITLE] = "";
    int x = 0, y = 0;
    bool positionGiven = Com_EarlyParseCommandLine(commandLine, title, sizeof(title), &x, &y) != 0;
    Sys_CreateConsole(title, x, y, positionGiven);
    if (beforeStartUp)
        beforeStartUp();
    // The real renderer draws on the platform's GL window; a program built without
    // one keeps the null renderer.
    CL_SetRendererEntry(RE_GetInterface);
    CL_SetNullRendererEntry(RE_GetNullInterface);
    Sys_ElapsedMilliseconds();  // the clock counts from here

    Com_Init(commandLine);
    NET_Init();
    Com_Print("Working directory: %s\n", Sys_ExeDirectory());
    if (!Cvar_IntegerValue("dedicated") && !Cvar_IntegerValue("viewlog"))
        Sys_ShowConsole(0, false);

    for (;;) {
        if (beforeFrame)
            beforeFrame();
        Com_Frame(CL_WantsNoFrameDelay());
    }
}
