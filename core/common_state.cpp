// The engine state that start-up (common.cpp) sets and the lower layers read: the
// frame counters, the engine's own cvars and the table of calls up. Defined here,
// below everything, so that reading them never ties a lower library to the spine.
#include "core/common_local.h"
#include "core/sys.h"

#include <stdlib.h>
#include <time.h>

int com_dedicatedMode;
int com_fullyInitialized;
int com_gameRestarting;
char com_rconPassword2[MAX_RCON_PASSWORD2];
int com_frameTime;
int com_frameNumber;
int com_cpuFeatures;
int com_timeGame, com_timeFrontEnd, com_timeBackEnd;

ConsoleVariable *com_developer;
ConsoleVariable *com_dedicated;
ConsoleVariable *com_logfile;
ConsoleVariable *com_buildScript;
ConsoleVariable *com_timescale;
ConsoleVariable *com_fixedtime;
ConsoleVariable *com_cameraMode;
ConsoleVariable *com_maxfps;
ConsoleVariable *com_maxfpsUnfocused;
ConsoleVariable *com_yieldCPU;
ConsoleVariable *com_speeds;
ConsoleVariable *com_viewlog;
ConsoleVariable *com_sv_running;
ConsoleVariable *com_cl_running;
ConsoleVariable *com_vm_rtChecks;
ConsoleVariable *com_journal;

CoreHooks com_hooks;

int Com_Milliseconds(void) {
    return com_hooks.milliseconds ? com_hooks.milliseconds() : Sys_ElapsedMilliseconds();
}

void Com_RandomBytes(unsigned char *buffer, int length) {
    if (Sys_RandomBytes(buffer, length))
        return;
    Com_Print("^3Com_RandomBytes: using weak randomization\n");
    srand((unsigned)time(nullptr));
    for (int i = 0; i < length; i++)
        buffer[i] = (unsigned char)(rand() % 256);
}
