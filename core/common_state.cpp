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

// The calls up before Com_InstallHooks, and in programs without the spine.
static void NoText(const char *) {}
static void NoLogText(const char *, int) {}
static void NoErrorShutdown(ErrorKind, const char *) {}
static void NoCall(void) {}
static void NoGameRestart(int, int) {}
static void NoCompletion(const char *, const char *, bool, int) {}
static void NoPacketReceiver(const NetAddress *, msg_t *, int) {}
static int  SleepWithoutSockets(int msec) {
    if (msec > 0)
        Sys_Sleep(msec);
    return 1;
}
static void NoDisconnect(int) {}
static void NoFieldHistory(EditField *, int) {}
static void NoFieldCompletion(EditField *) {}

CoreHooks com_hooks = {
    .consoleText = NoText,
    .logText = NoLogText,
    .errorShutdown = NoErrorShutdown,
    .hunkClearing = NoCall,
    .unknownCommand = NoText,
    .gameRestart = NoGameRestart,
    .writeConfiguration = NoCall,
    .completeFilename = NoCompletion,
    .deliverPacket = NoPacketReceiver,
    .fatalShutdown = NoText,
    .quit = NoCall,
    .waitOnSockets = SleepWithoutSockets,
    .localMapLoading = NoCall,
    .localDisconnect = NoDisconnect,
    .milliseconds = Sys_ElapsedMilliseconds,
    .localServerQuit = NoText,
    .fieldHistory = NoFieldHistory,
    .fieldComplete = NoFieldCompletion,
};

int Com_Milliseconds(void) { return com_hooks.milliseconds(); }

void Com_RandomBytes(unsigned char *buffer, int length) {
    if (Sys_RandomBytes(buffer, length))
        return;
    Com_Print("^3Com_RandomBytes: using weak randomization\n");
    srand((unsigned)time(nullptr));
    for (int i = 0; i < length; i++)
        buffer[i] = (unsigned char)(rand() % 256);
}
