// Start-up and the frame loop: Com_Init, Com_Frame with its frame-time arithmetic,
// the configuration files, the game-directory restart, quitting and developer
// commands. This is the spine: it calls every subsystem directly (the command line
// itself is read in cmdline.cpp, below the file system, which needs it too).
//
// [SECTION] configuration files: Com_ExecuteConfigs
// [SECTION] CPU
// [SECTION] frame-time arithmetic: Com_FrameMinimum Com_ModifyFrameMsec
// [SECTION] start-up: Com_Init
// [SECTION] frame: Com_Frame
// [SECTION] restart, quit and developer commands
#include "core/common_local.h"
#include "core/events.h"
#include "core/sys.h"

#include "core/field.h"
#include "core/keys.h"

#include "client/client.h"
#include "collision/cm_public.h"
#include "filesystem/filesystem.h"
#include "net/net.h"
#include "server/server.h"
#include "vm/vm.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

// Brings the program up once, then runs frames: each waits until it is due, takes events, executes
// buffered commands, runs the server, then the client unless dedicated, and flushes queued
// packets. Com_Init has to finish before Com_Frame, which reads the cvar pointers set there. Both
// arm com_recoveryPoint, the place where an error lands. The clock passes from frame to frame in
// com_frameTime and lastFrameTime, and the pacing error in frameBias. A directory restart stops
// the server and file system, and the client on request, before starting the file system and
// running the configuration again.
static int FrameClock(void) { return Com_JournaledMilliseconds(); }
// Handles pending events and returns a time. Com_Frame stores that time as com_frameTime once per
// frame and ignores it in its other calls.
static int RunEvents(void) { return Com_EventLoop(); }

static int lastFrameTime;
// Milliseconds by which recent frames ran late (positive) or early (negative). It is zeroed when a
// frame is not paced by a rate, so no old debt is carried over.
static int frameBias;

static ConsoleVariable *com_affinityMask;
static ConsoleVariable *com_showtrace;
static ConsoleVariable *com_zoneMegs;
static ConsoleVariable *com_hunkMegs;

// [SECTION] configuration files

void Com_ExecuteConfigs(void) {
    // The buffer is drained after each file, so whatever one file queued has run before the next
    // starts and the later file has the last word.
    Cbuf_ExecuteText(EXEC_NOW, "exec default.cfg\n");
    Cbuf_Execute();
    // Safe mode stops after the defaults. The check uses up the request, so a later call, as in
    // Com_GameRestart, goes on to the other two files unless another such line remains.
    if (Com_SafeModeRequested())
        return;
    Cbuf_ExecuteText(EXEC_NOW, "exec k4config.cfg\n");
    Cbuf_Execute();
    Cbuf_ExecuteText(EXEC_NOW, "exec autoexec.cfg\n");
    Cbuf_Execute();
}

// [SECTION] CPU

int Com_DetectCPU(char *text, int size) {
    int features = 0;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    bool is64 = sizeof(void *) == 8;
    // Every x86-64 processor has these three, so they are set even if the queries below fail.
    if (is64)
        features = CPU_CMOV | CPU_SSE | CPU_SSE2;
    // Twelve characters and a terminator. It stays empty if leaf 0 cannot be read.
    char vendor[13] = {};
    if (__get_cpuid(0, &a, &b, &c, &d)) {
        // CPUID returns the vendor text in the register order EBX, EDX, ECX, hence b, d, c.
        memcpy(vendor, &b, 4);
        memcpy(vendor + 4, &d, 4);
        memcpy(vendor + 8, &c, 4);
    }
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        if (d & (1u << 15))
            features |= CPU_CMOV;
        if (d & (1u << 23))
            features |= CPU_MMX;
        if (d & (1u << 25))
            features |= CPU_SSE;
        if (d & (1u << 26))
            features |= CPU_SSE2;
        if (c & 1u)
            features |= CPU_SSE3;
    }
    if (text && size > 0) {
        if (is64) {
            Com_sprintf(text, size, "64-bit %s", vendor);
        } else {
            Com_sprintf(text, size, "%s w/ ", vendor);
            static constexpr struct {
                int         bit;
                const char *name;
            } names[] = {{CPU_CMOV, "CMOV"}, {CPU_MMX, "MMX"}, {CPU_SSE, "SSE"}, {CPU_SSE2, "SSE2"}};
            for (const auto &n : names)
                if (features & n.bit) {
                    Y_strcat(text, size, n.name);
                    Y_strcat(text, size, " ");
                }
        }
    }
#else
    if (text && size > 0)
        text[0] = '\0';
#endif
    // Stays 0 on other processor families, where no query is compiled in.
    com_cpuFeatures = features;
    return 1;
}

// [SECTION] frame-time arithmetic

int Com_FrameMinimum(int rate, int elapsed, int *bias) {
    // At rate 60 the minimum is 16 ms and the bias limit 8. If the last frame took 18 ms and the
    // bias was 0, the bias becomes 2 and the next wait is 14. A frame of 13 ms would give a bias
    // of -3 and a wait of 19.
    int minimum, maxBias;
    if (rate > 0) {
        minimum = 1000 / rate;
        maxBias = minimum / 2;
    } else {
        // Without a rate the wait is at least 1 ms, and lateness is never made up because the bias
        // cannot rise above 0.
        minimum = 1;
        maxBias = 0;
    }
    // The bias carries whole-millisecond rounding so the average matches the rate.
    *bias += elapsed - minimum;
    // Limits catching up after a stall to half a frame. At rate 125 a 500 ms stall leaves a bias
    // of 4, not 492, so the next wait is 4 ms and not far below zero.
    if (*bias > maxBias)
        *bias = maxBias;
    return minimum - *bias;
}

int Com_ModifyFrameMsec(int msec, float timescale, int fixedtime, int cameraMode, int dedicated, int serverRunning,
                        int *hitch) {
    if (hitch)
        *hitch = 0;
    // A fixed step replaces the measured time and ignores the timescale, but still passes through
    // the limits below.
    if (fixedtime) {
        msec = fixedtime;
    } else if (timescale != 0.0f) {
        // Clamped as a float first: a large timescale would overflow the conversion.
        double scaled = (double)msec * timescale;
        if (scaled > 1e6)
            scaled = 1e6;
        if (scaled < -1e6)
            scaled = -1e6;
        msec = (int)scaled;
    } else if (cameraMode) {
        // Reached only with a timescale of zero: camera mode then stops time, while without it the
        // measured time passes unscaled.
        msec = 0;
    }
    // Keeps time moving when scaling rounds down: 8 ms at timescale 0.1 becomes 0 and is raised to
    // 1. A zero timescale is exempt, so that camera mode can hold time still.
    if (msec < 1 && timescale != 0.0f)
        msec = 1;
    // The limits keep a stall from becoming one huge step. A 900 ms stall stays 900 on a dedicated
    // server and is reported as a hitch if a server runs. With a local server in a client it is
    // cut to 200, and in a client alone it stays 900.
    if (dedicated) {
        if (serverRunning && msec > 500 && hitch)
            *hitch = msec;
        if (msec > 5000)
            msec = 5000;
    } else {
        int clamp = serverRunning ? 200 : 5000;
        if (msec > clamp)
            msec = clamp;
    }
    return msec;
}

// [SECTION] start-up

static void Com_Error_f(void);
static void Com_Crash_f(void);
static void Com_Freeze_f(void);
static void Com_GameRestart_f(void);

static ConsoleVariable *IntegerCvar(const char *name, const char *value, uint32_t flags, const char *minimum,
                                    const char *maximum) {
    ConsoleVariable *cv = Cvar_Get(name, value, flags);
    Cvar_SetValidation(cv, minimum, maximum, CV_INTEGER);
    return cv;
}

void Com_Init(char *commandLine) {
    Com_InstallHooks();
    Com_Print("%s %s %s\n", ENGINE_VERSION, SYS_PLATFORM_TEXT, __DATE__);

    // Nonzero when an error brings control back here. Half-finished start-up has no frame to
    // return to, so the program ends.
    if (COM_TAKE_RECOVERY_POINT(com_recoveryPoint))
        Sys_FatalError("Error during initialization");
    com_recoveryPoint.valid = 1;
    com_recoveryPoint.cleanupDepth = Com_DropCleanupDepth();
    // Com_Frame restores this saved state when an error cuts a frame short.
    Com_SaveFloatControl();

    Com_InitPushedEvents();
    Com_InitSmallZone();
    Cvar_Init();
    // Set before the command line is applied, so a "+set fs_game" line is handled after this
    // default.
    Cvar_Set("fs_game", "tolvak");

    if (!Com_CommandLineSplit())
        Com_SplitCommandLine(commandLine);
    Cbuf_Init();
    // First pass, before the file system starts, so its start-up can see values given on the
    // command line.
    Com_ApplyStartupVariables(nullptr);

    // The zone is sized before any configuration file is read, so a value from such a file comes
    // too late for this call.
    com_zoneMegs = IntegerCvar("com_zoneMegs", "12", CVAR_ARCHIVE | CVAR_LATCH, "1", nullptr);
    Com_InitMainZone(com_zoneMegs->integer);

    Cmd_Init();

    Com_ApplyStartupVariables("developer");
    com_developer = IntegerCvar("developer", "0", CVAR_TEMP, nullptr, nullptr);
    Com_ApplyStartupVariables("vm_rtChecks");
    com_vm_rtChecks = IntegerCvar("vm_rtChecks", "15", CVAR_INIT | CVAR_PROTECTED, "0", "15");
    Cvar_SetDescription(com_vm_rtChecks, "Runtime checks in compiled vm code, bitmask:\n 1 - program stack overflow\n"
                                         " 2 - opcode stack overflow\n 4 - jump target range\n 8 - data read/write range");
    Com_ApplyStartupVariables("journal");
    com_journal = IntegerCvar("journal", "0", CVAR_INIT | CVAR_PROTECTED, "0", "2");
    // Created here so that the error path never has to create a cvar.
    Cvar_Get("com_errorCode", "0", CVAR_ROM);

    Key_InitCommands();
    // With fs_locked every pack keeps its stream open.
    Sys_RaiseStreamLimit(2048);
    FS_InitFilesystem();
    Com_OpenJournalFiles();

    Com_ExecuteConfigs();
    // Second pass, so that the command line overrides what the configuration files just set.
    Com_ApplyStartupVariables(nullptr);

    // Created after the files and the command line, so either can choose the mode. A later change
    // is latched until DedicatedChanged fetches the cvar again.
    com_dedicated = IntegerCvar("dedicated", "0", CVAR_LATCH, "0", "2");
    if (FS_LoadStack() != 0)
        Com_Error(ERROR_FATAL, "Hunk initialization failed. File system load stack not zero");

    // Unlike the zone size, this one can come from a configuration file, since those have run by
    // now.
    com_hunkMegs = IntegerCvar("com_hunkMegs", "512", CVAR_ARCHIVE | CVAR_LATCH, "128", nullptr);
    Cvar_SetDescription(com_hunkMegs, "The size of the hunk memory segment");
    Com_InitHunk(com_hunkMegs->integer);
    Cmd_AddCommand("meminfo", Com_Meminfo_f);

    // Loading the configuration marks archived cvars as changed. Clearing the bit keeps that from
    // counting as a user change that has to be written back.
    Cvar_ModifiedFlags &= ~CVAR_ARCHIVE;

    // Read-only for users and protected from modules: the competition runs at 125.
    com_maxfps = IntegerCvar("com_maxfps", "125", CVAR_ROM | CVAR_PROTECTED, "0", "125");
    com_maxfpsUnfocused = IntegerCvar("com_maxfpsUnfocused", "60", CVAR_ARCHIVE | CVAR_ARCHIVE_ND, "0", "1000");
    com_yieldCPU = IntegerCvar("com_yieldCPU", "0", CVAR_ARCHIVE | CVAR_ARCHIVE_ND, "0", "4");
    com_affinityMask = Cvar_Get("com_affinityMask", "0", CVAR_ARCHIVE | CVAR_ARCHIVE_ND);
    // The mask is applied further down. Left set, the flag would make the first Com_Frame apply it
    // again.
    com_affinityMask->modified = 0;
    Cvar_Get("com_blood", "1", CVAR_ARCHIVE | CVAR_ARCHIVE_ND);
    com_logfile = IntegerCvar("logfile", "0", CVAR_TEMP, "0", "4");
    Cvar_SetDescription(com_logfile, "System console logging:\n 0 - disabled\n 1 - overwrite mode, buffered\n"
                                     " 2 - overwrite mode, synced\n 3 - append mode, buffered\n 4 - append mode, synced\n");
    com_timescale = Cvar_Get("timescale", "1", CVAR_CHEAT | CVAR_SYSTEMINFO);
    Cvar_SetValidation(com_timescale, "0", nullptr, CV_FLOAT);
    com_fixedtime = Cvar_Get("fixedtime", "0", CVAR_CHEAT);
    com_showtrace = Cvar_Get("com_showtrace", "0", CVAR_CHEAT);
    com_viewlog = Cvar_Get("viewlog", "0", 0);
    com_speeds = Cvar_Get("com_speeds", "0", 0);
    com_cameraMode = Cvar_Get("com_cameraMode", "0", CVAR_CHEAT);
    Cvar_SetValidation(Cvar_Get("timedemo", "0", CVAR_CHEAT), nullptr, nullptr, CV_BOOLEAN);
    Cvar_Get("cl_paused", "0", CVAR_ROM);
    Cvar_Get("cl_packetdelay", "0", CVAR_CHEAT);
    com_cl_running = Cvar_Get("cl_running", "0", CVAR_ROM);
    Cvar_Get("sv_paused", "0", CVAR_ROM);
    Cvar_Get("sv_packetdelay", "0", CVAR_CHEAT);
    com_sv_running = Cvar_Get("sv_running", "0", CVAR_ROM);
    com_buildScript = Cvar_Get("com_buildScript", "0", 0);
    Cvar_Get("com_errorMessage", "", CVAR_ROM | CVAR_NORESTART);
    Cvar_Get("in_numpadbug", "1", CVAR_ARCHIVE);
    Cvar_Get("com_protocol", "68", CVAR_SERVERINFO | CVAR_INIT);
    Cvar_Get("com_introplayed", "0", CVAR_ARCHIVE);
    Cvar_Get("com_skipNerithLogo", "0", CVAR_ARCHIVE);

    if (com_dedicated->integer) {
        if (!com_viewlog->integer)
            Cvar_Set("viewlog", "1");
        // The wait loop in Com_Frame reads this flag and not the cvar, so the two have to change
        // together, as they also do in DedicatedChanged.
        com_dedicatedMode = 1;
        windowMinimized = 1;
    } else {
        com_dedicatedMode = 0;
    }

    // Decided once: switching developer on later does not register these commands here.
    if (com_developer->integer) {
        Cmd_AddCommand("error", Com_Error_f);
        Cmd_AddCommand("crash", Com_Crash_f);
        Cmd_AddCommand("freeze", Com_Freeze_f);
    }
    Cmd_AddCommand("quit", Com_Quit_f);
    Cmd_AddCommand("changeVectors", MSG_ReportChangeVectors);
    Cmd_AddCommand("writeconfig", Com_WriteConfig_f);
    Field_RegisterCompletions();
    Cmd_AddCommand("game_restart", Com_GameRestart_f);

    Cvar_Get("version", Com_TempFormat("%s %s %s", ENGINE_VERSION, SYS_PLATFORM_TEXT, __DATE__),
             CVAR_ROM | CVAR_SERVERINFO | CVAR_PROTECTED);
    Cvar_Get("//trap_GetValue", "700", CVAR_ROM | CVAR_PROTECTED);
    Sys_InitPlatform();

    ConsoleVariable *cpu = Cvar_Get("sys_cpustring", "detect", CVAR_ROM | CVAR_NORESTART | CVAR_PROTECTED);
    // The default value doubles as the request to probe. With any other text Com_DetectCPU is not
    // called here and so does not fill com_cpuFeatures.
    if (!Y_stricmp(cpu->string, "detect")) {
        char text[64];
        Com_Print("...detecting CPU, found ");
        Com_DetectCPU(text, sizeof(text));
        Cvar_Set("sys_cpustring", text);
    }
    Com_Print("%s\n", cpu->string);

    if (com_affinityMask->integer)
        Sys_SetAffinityMask(com_affinityMask->integer);

    // The first two bytes form a number from 0 to 65535: 0x34 and 0x12 give 0x1234. The other two
    // are not used.
    unsigned char random[4];
    Com_RandomBytes(random, sizeof(random));
    Netchan_Init(random[0] | random[1] << 8);
    VM_Init();
    SV_InitServer();
    // Otherwise the first Com_Frame would take the start-up value for a switch of mode and run
    // DedicatedChanged.
    com_dedicated->modified = 0;
    if (!com_dedicated->integer)
        CL_InitClient();

    // Starts the frame clock after the slow work, so the first frame's step does not include
    // start-up time.
    com_frameTime = FrameClock();

    bool added = false;
    for (int i = 0; i < Com_CommandLineLineCount(); i++) {
        const char *line = Com_CommandLineLine(i);
        // Skips blanked lines and the "set" lines applied above. The rest, such as "map x" or
        // "seta y 1", is queued as a command, and one such line is enough to suppress the
        // cinematics below.
        if (!line[0] || !Y_strnicmp(line, "set ", 4))
            continue;
        Cbuf_AddText(line);
        Cbuf_AddText("\n");
        added = true;
    }
    if (!added && !com_dedicated->integer) {
        if (!Cvar_IntegerValue("com_skipNerithLogo"))
            Cbuf_AddText("cinematic nerithlogo.RoQ\n");
        if (!Cvar_IntegerValue("com_introplayed")) {
            // The mark is archived, so the intro is chosen at one start and skipped at later ones.
            Cvar_Set("com_introplayed", "1");
            Cvar_Set("nextmap", "cinematic intro.RoQ");
        }
    }

    CL_StartModulesIfRunning();
    if (!com_errorEntered)
        Sys_ShowConsole(com_viewlog->integer, false);

    Cvar_Set("ui_singlePlayerActive", "0");
    // From here on Com_RequestGameRestart acts; earlier requests are ignored.
    com_fullyInitialized = 1;
    Com_Print("--- Common Initialization Complete ---\n");
    // Com_Init's frame ends here: an error outside any frame must not land in it.
    com_recoveryPoint.valid = 0;
}

// [SECTION] frame

static int Stamp(void) {
    // The values are used only for the com_speeds report, so the clock is not read without it.
    return com_speeds->integer ? Sys_ElapsedMilliseconds() : 0;
}

// Runs between the server's and the client's part of a frame. Com_Frame tests the cvar again
// afterwards, so a client started here already runs in the same frame.
static void DedicatedChanged(void) {
    com_dedicated = Cvar_Get("dedicated", "0", 0);   // applies a latched value
    // Cleared after the fetch, or the next frame would repeat the whole switch.
    com_dedicated->modified = 0;
    if (!com_dedicated->integer) {
        SV_ShutdownServer("dedicated set to 0");
        SV_RemoveDedicatedCommands();
        CL_InitClient();
        Sys_ShowConsole(com_viewlog->integer, false);
        com_dedicatedMode = 0;
        windowMinimized = 0;
        CL_StartModulesIfRunning();
    } else {
        CL_ShutdownClient("", 0);
        CL_ClearClientHunk();
        Sys_ShowConsole(1, true);
        SV_AddDedicatedCommands();
        com_dedicatedMode = 1;
        windowMinimized = 1;
    }
}

void Com_Frame(int noDelay) {
    // Frames nest when the window system runs one from a modal loop: keep the outer point.
    const RecoveryPoint outer = com_recoveryPoint;
    // An error inside the frame returns here and abandons the rest of it, including the packet
    // flush and the frame count. The copy in outer is not written after the point is taken, so it
    // still holds its value on this path.
    if (COM_TAKE_RECOVERY_POINT(com_recoveryPoint)) {
        Com_RestoreFloatControl();
        com_recoveryPoint = outer;
        return;
    }
    com_recoveryPoint.valid = 1;
    com_recoveryPoint.cleanupDepth = Com_DropCleanupDepth();

    if (com_viewlog->modified) {
        if (!com_dedicated->integer)
            Sys_ShowConsole(com_viewlog->integer, false);
        com_viewlog->modified = 0;
    }
    if (com_affinityMask->modified) {
        com_affinityMask = Cvar_Get("com_affinityMask", "0", CVAR_ARCHIVE);
        com_affinityMask->modified = 0;
        Sys_SetAffinityMask(com_affinityMask->integer);
    }

    int timeBeforeFirstEvents = Stamp();

    int minimum = 0;
    bool wait = true;
    // com_frameTime is not renewed yet, so this is the length of the previous frame. Unsigned
    // subtraction stays right when the counter wraps: from 2147483647 to -2147483648 is 1 ms.
    int elapsed = (int)((unsigned)com_frameTime - (unsigned)lastFrameTime);
    if (com_dedicated->integer) {
        // The server's own schedule sets the wait here, not a frame rate.
        minimum = SV_MsecUntilNextFrame();
        frameBias = 0;
        if (noDelay)
            wait = false;
    } else if (noDelay) {
        frameBias = 0;
        wait = false;
    } else {
        // An unfocused window uses its own rate only if that is above zero. With the defaults the
        // minimum grows from 8 ms to 16.
        int rate = (!windowActive && com_maxfpsUnfocused->integer > 0) ? com_maxfpsUnfocused->integer
                                                                       : com_maxfps->integer;
        minimum = Com_FrameMinimum(rate, elapsed, &frameBias);
    }

    if (wait) {
        int now = FrameClock();
        // The body runs at least once, so the sockets are served even when the frame is already
        // due.
        do {
            // With a minimum of 8 and 5 ms gone, 3 remain. A late frame gives a negative number,
            // which is raised to 0 so that the sleep does not block.
            int remaining = minimum - (int)((unsigned)now - (unsigned)com_frameTime);
            if (remaining < 0)
                remaining = 0;
            int timeout = remaining;
            // A download that is due sooner shortens this sleep, not the frame: the loop goes on
            // until the minimum has passed.
            if (com_sv_running->integer) {
                int pace = SV_PaceDownloads();
                if (pace < timeout)
                    timeout = pace;
            }
            int sleep;
            if (!com_dedicatedMode) {
                // A client sleeps for at most com_yieldCPU ms per round and handles events between
                // rounds. With 6 ms left and a yield of 2 it sleeps 2 and runs events; with 1 ms
                // left it sleeps 1 and leaves events to the call after the loop. A yield of 0
                // polls without sleeping.
                sleep = timeout < com_yieldCPU->integer ? timeout : com_yieldCPU->integer;
                if (sleep < timeout)
                    RunEvents();
            } else {
                sleep = timeout;
            }
            // Waits on the sockets, handling packets the moment they arrive.
            NET_Sleep(sleep, -500);
            now = FrameClock();
        } while ((int)((unsigned)now - (unsigned)com_frameTime) < minimum);
    }

    // Must be saved before the next line overwrites it. The difference covers the whole frame,
    // with the wait included.
    lastFrameTime = com_frameTime;
    com_frameTime = RunEvents();
    int msec = (int)((unsigned)com_frameTime - (unsigned)lastFrameTime);

    Cbuf_Execute();

    int hitch = 0;
    msec = Com_ModifyFrameMsec(msec, com_timescale->value, com_fixedtime->integer, com_cameraMode->integer,
                               com_dedicated->integer, com_sv_running->integer, &hitch);
    if (hitch)
        Com_Print("Hitch warning: %i msec frame time\n", hitch);

    int timeBeforeServer = Stamp();
    SV_RunFrame(msec);

    if (com_dedicated->modified)
        DedicatedChanged();

    int timeBeforeEvents = 0, timeBeforeClient = 0, timeAfter = 0;
    if (!com_dedicated->integer) {
        timeBeforeEvents = Stamp();
        // Picks up input that arrived while the server ran, so the client sees it in this frame
        // and not the next.
        RunEvents();
        Cbuf_Execute();
        timeBeforeClient = Stamp();
        CL_RunFrame(msec);
        timeAfter = Stamp();
    } else {
        // No client part: the frame's figures end with the server's.
        timeBeforeEvents = timeBeforeClient = timeAfter = Stamp();
    }

    NET_FlushPacketQueue();

    if (com_speeds->integer) {
        // With stamps 92 before the first events, 100 before the server, 106 before the second
        // events, 107 before the client and 115 at the end, and game 2, front end 3 and back end
        // 1, this prints all 15, sv 4, ev 9 and cl 4. The wait for the frame counts under ev, and
        // is not part of all.
        int all = timeAfter - timeBeforeServer;
        int sv = timeBeforeEvents - timeBeforeServer - com_timeGame;
        int ev = (timeBeforeServer - timeBeforeFirstEvents) + (timeBeforeClient - timeBeforeEvents);
        int cl = timeAfter - timeBeforeClient - (com_timeFrontEnd + com_timeBackEnd);
        Com_Print("frame:%i all:%3i sv:%3i ev:%3i cl:%3i gm:%3i rf:%3i bk:%3i\n", com_frameNumber, all, sv, ev, cl,
                  com_timeGame, com_timeFrontEnd, com_timeBackEnd);
    }
    if (com_showtrace->integer) {
        Com_Print("%4i traces  (%ib %ip) %4i points\n", c_traces, c_brush_traces, c_patch_traces, c_pointcontents);
        // Cleared after printing, so each report covers the work since the one before.
        c_traces = 0;
        c_brush_traces = 0;
        c_patch_traces = 0;
        c_pointcontents = 0;
    }

    com_frameNumber++;
    // The point taken above dies when this function returns, so a jump to it must no longer be
    // possible. A surrounding frame gets its own point back.
    com_recoveryPoint = outer;
}

// [SECTION] restart, quit and developer commands

void Com_GameRestart(int checksumFeed, int clientRestart) {
    // While this is set, Com_RequestGameRestart ignores further requests, so a restart cannot
    // start another through it.
    com_gameRestarting = 1;
    // The client's modules are stopped before the file system they were loaded from goes away.
    if (clientRestart) {
        CL_DisconnectFromServer(0);
        CL_ShutdownModules();
        CL_ClearClientHunk();
    }
    // The pointer is null until Com_Init has created the cvar.
    if (com_sv_running && com_sv_running->integer)
        SV_ShutdownServer("Game directory changed");
    History_Reset();
    FS_Shutdown(false);
    Cvar_Restart(1);
    // Placed after the cvar reset, which could otherwise undo the values applied here, and before
    // the file system starts with them.
    if (CL_GameDirRestartPending())
        CL_ApplySystemInfo(0);
    FS_Startup(checksumFeed);
    Com_ExecuteConfigs();
    if (clientRestart)
        CL_StartModulesIfRunning();
    com_gameRestarting = 0;
}

void Com_RequestGameRestart(int checksumFeed, int clientRestart) {
    if (!com_gameRestarting && com_fullyInitialized)
        Com_GameRestart(checksumFeed, clientRestart);
}

static void Com_GameRestart_f(void) {
    Cvar_Set("fs_game", Cmd_Argument(1));
    Com_RequestGameRestart(0, 1);
}

void Com_Quit_f(void) {
    // When an error is already being handled, the orderly shutdown is skipped and the process just
    // exits.
    if (!com_errorEntered) {
        char reason[MAX_STRING_CHARS];
        // Copied first, because the shutdown calls below may tokenize other commands and replace
        // the arguments.
        Y_strncpyz(reason, Cmd_ArgumentsFrom(1), sizeof(reason));
        VM_BeginForcedUnload();
        SV_ShutdownServer(reason[0] ? reason : "Server quit");
        CL_ShutdownClient(reason[0] ? reason : "Client quit", 1);
        VM_EndForcedUnload();
        VM_Shutdown();
        Com_CloseLogs();
        // The file system goes last, after the modules and logs that use files.
        FS_Shutdown(true);   // writes the configuration when an archived cvar changed
    }
    Sys_Quit();
}

static void Com_Error_f(void) {
    // Without an argument the error is fatal; any argument gives a drop. Com_Error does not
    // return, so no else is needed.
    if (Cmd_ArgumentCount() < 2)
        Com_Error(ERROR_FATAL, "Testing fatal error");
    Com_Error(ERROR_DROP, "Testing drop error");
}

static void Com_Freeze_f(void) {
    if (Cmd_ArgumentCount() != 2) {
        Com_Print("freeze <seconds>\n");
        return;
    }
    // Spins without handling events, so the program really hangs. "freeze 2" ends once more than
    // 2000 ms have passed, and text that is not a number counts as 0.
    int start = FrameClock();
    float seconds = (float)atof(Cmd_Argument(1));
    while ((float)(int)((unsigned)FrameClock() - (unsigned)start) <= seconds * 1000.0f)
        ;
}

static void Com_Crash_f(void) {
    // Exercises the crash filter: a write through a null pointer.
    *(volatile int *)nullptr = 0x12345678;
}
