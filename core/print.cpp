// Printing (consoles, redirect buffer, "yconsole.log") and the error path.
#include "core/common_local.h"
#include "core/sys.h"

#include "client/client.h"
#include "server/server.h"
#include "vm/vm.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#if __has_include("filesystem/filesystem.h")
#include "filesystem/filesystem.h"
#define CORE_HAS_FILESYSTEM 1
#else
#define CORE_HAS_FILESYSTEM 0
#endif

RecoveryPoint com_recoveryPoint;
int com_errorEntered;
FileHandle com_journalFile;
FileHandle com_journalDataFile;

static struct {
    char *buffer;
    int   size;
    void (*flush)(const char *buffer);
    int   flushing;
} redirect;

#if CORE_HAS_FILESYSTEM
static FileHandle logFile;
static int logOpening;
// Set once the logs are closed for quitting or a fatal error: text printed after
// that (the configuration written on the way out) must not reopen the log, which
// in an overwrite mode would truncate everything logged before.
static int logClosed;
#endif

static int errorFatalInProgress;
static int lastErrorTime;
static int errorCount;
static char errorText[MAX_PRINT_MSG];

int Com_ErrorEntered(void) { return com_errorEntered; }

// [SECTION] redirect

void Com_BeginRedirect(char *buffer, int size, void (*flush)(const char *buffer)) {
    if (!buffer || size <= 0 || !flush)
        return;
    redirect.buffer = buffer;
    redirect.size = size;
    redirect.flush = flush;
    buffer[0] = '\0';
}

static void FlushRedirect(void) {
    redirect.flushing = 1;
    redirect.flush(redirect.buffer);
    redirect.flushing = 0;
    redirect.buffer[0] = '\0';
}

void Com_EndRedirect(void) {
    if (redirect.flush && redirect.buffer) {
        redirect.flushing = 1;
        redirect.flush(redirect.buffer);
        redirect.flushing = 0;
    }
    redirect.buffer = nullptr;
    redirect.size = 0;
    redirect.flush = nullptr;
}

static void RedirectText(const char *text, int length) {
    int room = redirect.size - 1;
    if ((int)strlen(redirect.buffer) + length > room)
        FlushRedirect();
    // A single text larger than the buffer goes out in full pieces rather than being cut.
    while (length > room && room > 0) {
        memcpy(redirect.buffer, text, (size_t)room);
        redirect.buffer[room] = '\0';
        FlushRedirect();
        text += room;
        length -= room;
    }
    Y_strcat(redirect.buffer, redirect.size, text);
}

// [SECTION] log file

// `logfile` and `dedicated` exist from the command line's set lines on, long before
// start-up names them: until then they are looked up by name, or the log would miss
// the file system's start and the configuration files, and a dedicated start would
// print to the in-game console.
static const ConsoleVariable *StartupCvar(const ConsoleVariable *named, const char *name) {
    return named ? named : Cvar_Find(name);
}

#if CORE_HAS_FILESYSTEM
static void OpenLogFile(int mode) {
    logOpening = 1;
    time_t now = time(nullptr);
    const struct tm *local = localtime(&now);
    logFile = (mode == 3 || mode == 4) ? FS_FOpenFileAppend("yconsole.log") : FS_FOpenFileWrite("yconsole.log");
    if (logFile) {
        Com_Print("logfile opened on %s\n", local ? asctime(local) : "?\n");
        if (mode == 2 || mode == 4)
            FS_ForceFlush(logFile);
    } else {
        Com_Print("Opening yconsole.log failed!\n");
        Cvar_Set("logfile", "0");
    }
    logOpening = 0;
}
#endif

static void LogText(const char *text, int length) {
#if CORE_HAS_FILESYSTEM
    const ConsoleVariable *logfile = StartupCvar(com_logfile, "logfile");
    if (!logfile || !logfile->integer)
        return;
    if (!logFile && FS_Initialized() && !logOpening && !logClosed)
        OpenLogFile(logfile->integer);
    if (logFile && FS_Initialized())
        FS_Write(text, length, logFile);
#else
    (void)text;
    (void)length;
#endif
}

void Com_CloseLogs(void) {
#if CORE_HAS_FILESYSTEM
    logClosed = 1;
    if (logFile) {
        FS_CloseFile(logFile);
        logFile = 0;
    }
    if (com_journalFile) {
        FS_CloseFile(com_journalFile);
        com_journalFile = 0;
    }
    if (com_journalDataFile) {
        FS_CloseFile(com_journalDataFile);
        com_journalDataFile = 0;
    }
#endif
}

// [SECTION] printing

static void PrintText(const char *text, int length) {
    if (redirect.buffer && !redirect.flushing) {
        RedirectText(text, length);
        return;
    }
    const ConsoleVariable *dedicated = StartupCvar(com_dedicated, "dedicated");
    if (!dedicated || !dedicated->integer)
        Con_PrintText(text);
    Sys_ConsolePrint(text);
    LogText(text, length);
}

void Com_Print(const char *format, ...) {
    char text[MAX_PRINT_MSG];
    va_list args;
    va_start(args, format);
    int length = Y_vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (length >= (int)sizeof(text))
        length = (int)sizeof(text) - 1;
    PrintText(text, length);
}

void Com_DeveloperPrint(const char *format, ...) {
    if (!com_developer || !com_developer->integer)
        return;
    char text[MAX_PRINT_MSG];
    va_list args;
    va_start(args, format);
    Y_vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    Com_Print("^5%s", text);
}

// [SECTION] floating-point control and the jump

static unsigned savedMxcsr = 0x1f80;
static unsigned short savedX87 = 0x037f;
static int floatControlSaved;

void Com_SaveFloatControl(void) {
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("stmxcsr %0" : "=m"(savedMxcsr));
    __asm__ volatile("fnstcw %0" : "=m"(savedX87));
    floatControlSaved = 1;
#endif
}

void Com_RestoreFloatControl(void) {
#if defined(__x86_64__) || defined(__i386__)
    // Modules and compiled code may leave other rounding or precision modes behind.
    if (floatControlSaved) {
        __asm__ volatile("ldmxcsr %0" : : "m"(savedMxcsr));
        __asm__ volatile("fldcw %0" : : "m"(savedX87));
    }
#endif
}

void Com_JumpToRecoveryPoint(void) {
#if defined(CORE_ASAN)
    // The skipped frames' stack poisoning would otherwise outlive them.
    __asan_handle_no_return();
#endif
    __builtin_longjmp(com_recoveryPoint.frame, 1);
}

// [SECTION] drop clean-up

constexpr int MAX_DROP_CLEANUPS = 32;            // loads nest a few deep; more is a missing pop
constexpr int MAX_STANDING_DROP_CLEANUPS = 16;   // one or two per subsystem

struct DropCleanupEntry {
    DropCleanup cleanup;
    void       *arg;
};

static struct {
    DropCleanupEntry pushed[MAX_DROP_CLEANUPS];
    int              depth;
    DropCleanupEntry standing[MAX_STANDING_DROP_CLEANUPS];
    int              standingCount;
} dropCleanups;

int Com_PushDropCleanup(DropCleanup cleanup, void *arg) {
    if (dropCleanups.depth == MAX_DROP_CLEANUPS)
        Com_Error(ERROR_FATAL, "Com_PushDropCleanup: more than %i entries", MAX_DROP_CLEANUPS);
    int depth = dropCleanups.depth;
    dropCleanups.pushed[depth] = DropCleanupEntry{cleanup, arg};
    dropCleanups.depth = depth + 1;
    return depth;
}

void Com_PopDropCleanup(int depth) {
    if (depth >= 0 && depth < dropCleanups.depth)
        dropCleanups.depth = depth;
}

int Com_DropCleanupDepth(void) { return dropCleanups.depth; }

void Com_AddStandingDropCleanup(DropCleanup cleanup, void *arg) {
    for (int i = 0; i < dropCleanups.standingCount; i++)
        if (dropCleanups.standing[i].cleanup == cleanup && dropCleanups.standing[i].arg == arg)
            return;
    if (dropCleanups.standingCount == MAX_STANDING_DROP_CLEANUPS)
        Com_Error(ERROR_FATAL, "Com_AddStandingDropCleanup: more than %i entries", MAX_STANDING_DROP_CLEANUPS);
    dropCleanups.standing[dropCleanups.standingCount++] = DropCleanupEntry{cleanup, arg};
}

void Com_RunDropCleanups(void) {
    // Entries older than the recovery point belong to a frame that goes on (an outer
    // frame, when a window's modal loop ran this one).
    int floor = com_recoveryPoint.valid ? com_recoveryPoint.cleanupDepth : 0;
    if (floor < 0 || floor > dropCleanups.depth)
        floor = 0;
    // Each entry leaves the table before it runs: one that raises is not run twice.
    while (dropCleanups.depth > floor) {
        DropCleanupEntry e = dropCleanups.pushed[--dropCleanups.depth];
        e.cleanup(e.arg);
    }
    for (int i = 0; i < dropCleanups.standingCount; i++)
        dropCleanups.standing[i].cleanup(dropCleanups.standing[i].arg);
}

// [SECTION] errors

static void FatalPath(void) Y_NORETURN;
static void FatalPath(void) {
    VM_BeginForcedUnload();
    CL_ShutdownClient(Com_TempFormat("Server fatal crashed: %s", errorText), 1);
    SV_ShutdownServer(Com_TempFormat("Server fatal crashed: %s", errorText));
    Com_EndRedirect();
    VM_EndForcedUnload();
    Com_CloseLogs();
    errorFatalInProgress = 1;
    Sys_FatalError("%s", errorText);
}

void Com_Error(ErrorKind kind, const char *format, ...) {
    if (com_errorEntered && !errorFatalInProgress) {
        errorFatalInProgress = 1;
        Sys_FatalError("recursive error after: %s", errorText);
    }
    com_errorEntered = 1;
    // The error path creates no cvars: both exist from start-up or are skipped.
    if (Cvar_Find("com_errorCode")) {
        // Not Com_TempFormat: the arguments may still sit in its buffers.
        char code[16];
        Com_sprintf(code, sizeof(code), "%i", (int)kind);
        Cvar_Set("com_errorCode", code);
    }

    if (com_buildScript && com_buildScript->integer)
        kind = ERROR_FATAL;

    va_list args;
    int now = Sys_ElapsedMilliseconds();
    // Differences in unsigned arithmetic: the clock may wrap.
    if ((int)((unsigned)now - (unsigned)lastErrorTime) < 100) {
        if (++errorCount > 3) {
            lastErrorTime = now;
            va_start(args, format);
            Y_vsnprintf(errorText, sizeof(errorText), format, args);
            va_end(args);
            Cbuf_Init();
            FatalPath();
        }
    } else {
        errorCount = 0;
    }
    lastErrorTime = now;
    va_start(args, format);
    Y_vsnprintf(errorText, sizeof(errorText), format, args);
    va_end(args);

    if (kind != ERROR_DROP && kind != ERROR_SERVER_DISCONNECT && kind != ERROR_DISCONNECT) {
        Cbuf_Init();
        FatalPath();
    }
    if (kind != ERROR_DISCONNECT && Cvar_Find("com_errorMessage"))
        Cvar_Set("com_errorMessage", errorText);
    Cbuf_Init();

    if (kind == ERROR_DROP)
        Com_Print("********************\nERROR: %s\n********************\n", errorText);
    // What the abandoned frame holds goes back before anything is shut down.
    Com_RunDropCleanups();
    VM_BeginForcedUnload();
    if (kind == ERROR_DROP)
        SV_ShutdownServer(Com_TempFormat("Server crashed: %s", errorText));
    else
        SV_ShutdownServer("Server disconnected");
    Com_EndRedirect();
    CL_DisconnectFromServer(0);
    CL_RestartModules();
    VM_EndForcedUnload();
#if CORE_HAS_FILESYSTEM
    if (FS_Initialized())
        FS_SetPureList("", "");
#endif
    com_errorEntered = 0;
    if (!com_recoveryPoint.valid) {
        // Nothing to land on: no frame or start-up has taken the point yet.
        errorFatalInProgress = 1;
        Sys_FatalError("%s", errorText);
    }
    Com_JumpToRecoveryPoint();
}

const char *Com_LastErrorText(void) { return errorText; }

void Com_ResetErrorState(void) {
    com_errorEntered = 0;
    errorFatalInProgress = 0;
    errorCount = 0;
    lastErrorTime = Sys_ElapsedMilliseconds() - 1000;   // the next error starts a new series
    errorText[0] = '\0';
}
