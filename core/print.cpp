// Printing (consoles, redirect buffer, "yconsole.log") and the error path.
#include "core/common_local.h"
#include "core/sys.h"

#include <stdio.h>
#include <string.h>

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

// `dedicated` exists from the command line's set lines on, long before start-up
// names it: until then it is looked up by name, or a dedicated start would print
// to the in-game console.
static const ConsoleVariable *StartupCvar(const ConsoleVariable *named, const char *name) {
    return named ? named : Cvar_Find(name);
}

// [SECTION] printing

static void PrintText(const char *text, int length) {
    if (redirect.buffer && !redirect.flushing) {
        RedirectText(text, length);
        return;
    }
    const ConsoleVariable *dedicated = StartupCvar(com_dedicated, "dedicated");
    if (!dedicated || !dedicated->integer)
        com_hooks.consoleText(text);
    Sys_ConsolePrint(text);
    com_hooks.logText(text, length);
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
    com_hooks.errorShutdown(ERROR_FATAL, errorText);
    Com_EndRedirect();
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
    com_hooks.errorShutdown(kind, errorText);
    Com_EndRedirect();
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
