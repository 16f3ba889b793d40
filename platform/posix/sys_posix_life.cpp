// POSIX host layer: start-up, reading typed lines from stdin, sleeping, affinity
// and the host's steps of the fatal-error path and quitting.
#include "core/sys_shared.h"
#include "platform/posix/sys_local.h"

#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/core.h"

namespace {

enum {
    TYPED_LINE = 512,  // one typed line
};

bool consoleReadsInput;  // stdin is read only by the program, never by tests
bool stdinClosed;
char typedLine[TYPED_LINE];
int typedLineLength;

// Reads what stdin holds without blocking; complete lines become typed commands.
void PollStandardInput(void) {
    if (!consoleReadsInput || stdinClosed)
        return;
    for (;;) {
        struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
        if (poll(&pfd, 1, 0) <= 0 || !(pfd.revents & (POLLIN | POLLHUP)))
            return;
        char c;
        ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got <= 0) {
            if (got < 0 && errno == EINTR)
                continue;
            stdinClosed = true;
            return;
        }
        if (c == '\n') {
            typedLine[typedLineLength] = '\0';
            if (typedLineLength > 0 && typedLine[typedLineLength - 1] == '\r')
                typedLine[typedLineLength - 1] = '\0';
            Sys_QueueTypedLine(typedLine);
            typedLineLength = 0;
        } else if (typedLineLength < TYPED_LINE - 1) {
            typedLine[typedLineLength++] = c;
        }
    }
}

int CpuMaskBits(const cpu_set_t *set) {
    int mask = 0;
    for (int i = 0; i < 32; i++)
        if (CPU_ISSET(i, set))
            mask |= 1 << i;
    return mask;
}

}  // namespace

// ---- console -------------------------------------------------------------------
void Sys_CreateConsole(const char *title, int x, int y, bool positionGiven) {
    consoleReadsInput = true;
    Sys_ResetConsole();
}

void Sys_DestroyConsole(void) {
    fflush(stdout);
    consoleReadsInput = false;
}

void Sys_PollConsoleInput(void) { PollStandardInput(); }

// ---- life cycle ----------------------------------------------------------------
void Sys_InitPlatform(void) { Cvar_Set("arch", "linux"); }

void Sys_PumpMessages(void) {
    // No window: nothing to dispatch. Typed lines are read by Sys_TakeConsoleInput.
    lastMessageTime = Sys_ElapsedMilliseconds();
}

void Sys_FatalErrorBegin(void) {}

// There is no console window to wait on: go straight to quitting.
void Sys_FatalErrorWait(void) {}

void Sys_QuitPlatform(void) {}

// The terminal is the whole console here.
void Sys_WindowConsoleAppend(const char *text) {}
void Sys_WindowConsoleShow(int level) {}
void Sys_WindowConsoleStatus(const char *text) {}
void Sys_WindowConsoleError(const char *text) {}

void Sys_ExitAtOnce(int status) { _exit(status); }

// ---- sleeping and affinity -------------------------------------------------------
void Sys_Sleep(int msec) {
    if (msec > 0) {
        Sys_SleepMilliseconds(msec);
        return;
    }
    if (msec == 0)
        return;
    // A test program reads no console: nothing but a packet could wake it, and its
    // frames are driven by the test, so it only takes what is waiting.
    if (!consoleReadsInput) {
        com_hooks.waitOnSockets(0);
        return;
    }
    // Until a typed line or a packet arrives; the sockets are watched while waiting.
    for (;;) {
        if (consoleReadsInput && !stdinClosed) {
            struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
            if (poll(&pfd, 1, 0) > 0)
                return;
        }
        if (!com_hooks.waitOnSockets(300))
            return;  // a packet came in and was handled
    }
}

void Sys_SetAffinityMask(int mask) {
    static bool firstCall = true;
    static int processMask = 1;
    if (firstCall) {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof(set), &set) == 0 && CpuMaskBits(&set))
            processMask = CpuMaskBits(&set);
        firstCall = false;
    }
    if (mask == 0)
        mask = processMask;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < 32; i++)
        if ((unsigned)mask & (1u << i))
            CPU_SET(i, &set);
    if (sched_setaffinity(0, sizeof(set), &set) == 0) {
        sched_yield();
        Com_Print("setting CPU affinity mask to %i\n", mask);
    } else {
        Com_Print("^3error setting CPU affinity mask %i\n", mask);
    }
}

// ---- clipboard -----------------------------------------------------------------
char *Sys_GetClipboardText(void) { return nullptr; }  // no clipboard on a headless host

void Sys_SetClipboardBitmap(const uint8_t *bitmap, int length) {}
